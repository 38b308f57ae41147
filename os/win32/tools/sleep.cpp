/*
 * Negative times sleep 0, because -1 cast to DWORD would mean INFINITE.
 */
#include <windows.h>

#include "os/tools.h"

namespace os {

void SleepMs(int milliseconds) { ::Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds)); }

}  // namespace os
