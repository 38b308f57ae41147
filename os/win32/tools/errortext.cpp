// The system's own words for an error number (FormatMessageW, in the
// user's language, as UTF-8), shaped to follow a colon in a message:
// "cannot lock X: access is denied".
#include <windows.h>

#include <string>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

#include "os/error_text.inc"

namespace os {

std::string SystemErrorText(int error) {
    wchar_t buffer[512] = {};
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    return ShapeErrorText(length > 0 ? win32::Narrow(buffer).c_str() : "", error);
}

}  // namespace os
