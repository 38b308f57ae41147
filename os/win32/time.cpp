#include <windows.h>
#include <mmsystem.h>

#include "os/os.h"

#include <ctime>

namespace os {

std::uint32_t TickCount() { return ::timeGetTime(); }

void NowLocal(LocalTime* out) {
    if (out == nullptr) return;
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    out->year = now.wYear;
    out->month = now.wMonth;
    out->day = now.wDay;
    out->hour = now.wHour;
    out->minute = now.wMinute;
    out->second = now.wSecond;
    out->millisecond = now.wMilliseconds;
}

std::int64_t UnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace os
