// Helpers shared by the Win32 twins of the tools' extras (not part of tools.h): the
// UTF-8 and UTF-16 copies of a path and the final path of an open handle.
#ifndef OS_WIN32_TOOLS_INTERNAL_H
#define OS_WIN32_TOOLS_INTERNAL_H

#include <string>

namespace os {
namespace win32 {

std::wstring Wide(const char* text);  // UTF-8 to UTF-16; "" for null or empty
std::string Narrow(const wchar_t* text);
// GetFinalPathNameByHandleW of a HANDLE, in the usual "C:\..." or
// "\\server\..." form, UTF-8.
bool FinalPath(void* handle, std::string* out);

}  // namespace win32
}  // namespace os

#endif  // OS_WIN32_TOOLS_INTERNAL_H
