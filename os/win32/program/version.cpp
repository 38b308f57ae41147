// The version resource of a file (GetFileVersionInfoW): a program that loads
// the library reports which build it loaded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/tools.h"

namespace os {

bool FileVersion(const char* path, std::string* version) {
    if (path == nullptr || version == nullptr) return false;
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (units <= 0) return false;
    std::vector<wchar_t> wide(static_cast<std::size_t>(units));
    ::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), units);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide.data(), &ignored);
    if (size == 0) return false;
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(wide.data(), 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
        info == nullptr || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu",
                  static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)));
    *version = text;
    return true;
}

}  // namespace os
