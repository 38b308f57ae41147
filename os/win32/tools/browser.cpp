// ShellExecuteW "open": the URL goes to the user's default browser.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "os/os.h"
#include "os/tools.h"

namespace os {

bool OpenInBrowser(const char* url) {
    if (url == nullptr || url[0] == '\0') return false;
    const int units = Utf8ToUtf16(url, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    Utf8ToUtf16(url, -1, &wide[0], units);
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace os
