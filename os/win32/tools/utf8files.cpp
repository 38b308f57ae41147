// UTF-8 paths for programs on the library (the reference agent): converted
// to UTF-16 for the wide Win32 calls, so that any file name works, not only
// those of the system's narrow code page.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "os/no_throw.h"
#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

namespace win32 {

// An empty result stands for null, empty and unconvertible text alike, so callers test empty()
// before they hand the path to Windows. The string allocation can throw.
std::wstring Wide(const char* text) {
    if (text == nullptr || text[0] == 0) return std::wstring();
    // With length -1 the count includes the terminating zero: "abc" gives 4 units, and the resize
    // at the end brings the string back to 3.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], units);
    wide.resize(static_cast<std::size_t>(units - 1));
    return wide;
}

// Measures first, then converts, as Wide does. An empty text needs 1 byte for its terminator and
// ends as a string of size 0.
std::string Narrow(const wchar_t* text) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], bytes, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(bytes - 1));
    return narrow;
}

// The handle stays the caller's and is not closed here. The buffer and the strings can throw, so a
// caller that has to close the handle catches that first.
bool FinalPath(void* handle, std::string* out) {
    const DWORD kUnits = 32768;  // the longest path Windows knows
    std::vector<wchar_t> final_path(kUnits);
    const DWORD length =
        ::GetFinalPathNameByHandleW(static_cast<HANDLE>(handle), final_path.data(), kUnits,
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success the length leaves out the terminator; for a buffer too small it is the size
    // needed, hence the test against kUnits as well as 0.
    if (length == 0 || length >= kUnits) return false;
    // "\\?\C:\..." and "\\?\UNC\server\..." back to the usual forms.
    std::wstring result = final_path.data();
    // The longer prefix has to be tested first, since it also begins with the shorter one.
    // "\\?\UNC\server\share" loses 8 characters and gains two separators, giving "\\server\share";
    // cut by 4 it would become "UNC\server\share".
    if (result.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        result = L"\\\\" + result.substr(8);
    else if (result.compare(0, 4, L"\\\\?\\") == 0)
        result = result.substr(4);
    *out = Narrow(result.c_str());
    return !out->empty();
}

}  // namespace win32

namespace {

using win32::Narrow;
using win32::Wide;

// GetFullPathNameW of a UTF-8 path: false for null, empty or too long.
bool FullPath(const char* path, std::wstring* out) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return false;
    const DWORD kUnits = 32768;  // the longest path Windows knows
    std::vector<wchar_t> full(kUnits);
    // Works on the text and the current directory alone, so the path need not exist: "logs" under
    // "C:\app" becomes "C:\app\logs".
    const DWORD length = ::GetFullPathNameW(wide.c_str(), kUnits, full.data(), nullptr);
    if (length == 0 || length >= kUnits) return false;
    out->assign(full.data(), length);
    return true;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::int64_t SizeOf(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

}  // namespace

bool ListDirectoryUtf8(const char* path, DirectoryVisitor visit, void* context) {
    if (path == nullptr || visit == nullptr) return false;
    std::wstring pattern = Wide(path);
    if (pattern.empty()) return false;
    // Exactly one separator has to stand before the star: "C:\logs" and "C:\logs\" both become
    // "C:\logs\*".
    if (pattern[pattern.size() - 1] != L'\\' && pattern[pattern.size() - 1] != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW
    // is asked for another.
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) continue;
        const bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Symbolic links and junctions are reparse points; the size found
        // is the link's, so the caller asks for the target's.
        const bool is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // The name is a temporary that lasts only for this call; a visitor that wants to keep it
        // has to copy it.
        visit(context, Narrow(found.cFileName).c_str(), is_directory, is_link,
              is_directory ? 0 : SizeOf(found.nFileSizeHigh, found.nFileSizeLow));
    } while (::FindNextFileW(search, &found) != FALSE);
    ::FindClose(search);
    return true;
}

// The path has to exist, because the answer comes from an open handle. Access 0 is enough to ask
// for the name, and sharing everything keeps other users of the file undisturbed.
bool CanonicalPathUtf8(const char* path, std::string* out) {
    return detail::NoThrow(false, [&] {
        std::wstring full;
        if (out == nullptr || !FullPath(path, &full)) return false;
        // Opening resolves links; backup semantics let a directory open.
        HANDLE file =
            ::CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        // The inner NoThrow turns an exception from FinalPath into false here, so that the handle
        // is still closed; the outer one alone would skip CloseHandle.
        const bool found = detail::NoThrow(false, [&] { return win32::FinalPath(file, out); });
        ::CloseHandle(file);
        return found;
    });
}

// Unlike CanonicalPathUtf8 this opens nothing: a path that does not exist is accepted, and links
// stay in the result as they are.
bool AbsolutePathUtf8(const char* path, std::string* out) {
    return detail::NoThrow(false, [&] {
        std::wstring result;
        if (out == nullptr || !FullPath(path, &result)) return false;
        // A trailing separator goes, but not the root's: "C:\" and "\\server\share\".
        std::size_t root = 3;
        if (result.compare(0, 2, L"\\\\") == 0) {
            const std::size_t server_end = result.find(L'\\', 2);
            // A missing server end is passed on as npos; adding 1 to it would wrap to 0 and the
            // search would find the leading separator.
            const std::size_t share_end =
                server_end == std::wstring::npos ? server_end : result.find(L'\\', server_end + 1);
            root = share_end == std::wstring::npos ? result.size() : share_end;
        }
        // "C:\logs\" shrinks to "C:\logs", while "C:\" already has the root's 3 characters and
        // stays whole.
        while (result.size() > root && (result.back() == L'\\' || result.back() == L'/'))
            result.pop_back();
        *out = Narrow(result.c_str());
        return !out->empty();
    });
}

// Looks at the text only. "C:logs" and "\logs" are not absolute, as both still depend on a current
// drive or directory. Each byte is read only after the one before it proved not to be the
// terminator, so short strings are not overrun.
bool IsAbsolutePathUtf8(const char* path) {
    if (path == nullptr) return false;
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (separator(path[0])) return separator(path[1]);  // "\\server\share"
    // Setting bit 0x20 folds upper case to lower, 'C' (0x43) to 'c' (0x63); no byte other than a
    // letter lands in a to z.
    const char drive = static_cast<char>(path[0] | 0x20);
    return drive >= 'a' && drive <= 'z' && path[1] == ':' && separator(path[2]);
}

// A null error is pointed at a local, so the code below can write through it without asking.
int PathKindUtf8(const char* path, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    std::wstring wide;
    // Caught by hand rather than through NoThrow, because the caller is to learn that memory ran
    // out.
    try {
        wide = Wide(path);
    } catch (...) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return kPathMissing;
    }
    if (wide.empty()) {
        *error = ERROR_INVALID_NAME;
        return kPathMissing;
    }
    // For a link these are the link's own attributes, not its target's.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = static_cast<int>(::GetLastError());
        return kPathMissing;
    }
    // A device counts as missing although no call failed, so *error stays 0 here.
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return kPathMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kPathDirectory : kPathFile;
}

int PathKindUtf8(const char* path) { return PathKindUtf8(path, nullptr); }

// Every failure gives -1, and so do directories and devices; 0 is therefore an existing, empty
// file.
std::int64_t FileSizeUtf8(const char* path) {
    // The return type is spelled out because the plain -1 and SizeOf's result would deduce two
    // different types.
    return detail::NoThrow(std::int64_t{-1}, [&]() -> std::int64_t {
        const std::wstring wide = Wide(path);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (wide.empty() ||
            ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == FALSE ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
            return -1;
        return SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    });
}

std::FILE* OpenFileUtf8(const char* path, const char* mode) {
    return OpenFileUtf8(path, mode, nullptr);
}

// _wfopen leaves the Win32 error of its CreateFileW in _doserrno (errno is
// the C runtime's own, coarser number).  A name that cannot be converted
// for want of memory is out of memory, not a bad name.
std::FILE* OpenFileUtf8(const char* path, const char* mode, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (path == nullptr || mode == nullptr) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    try {
        const std::wstring wide = Wide(path);
        const std::wstring wide_mode = Wide(mode);
        if (wide.empty() || wide_mode.empty()) {
            *error = ERROR_INVALID_NAME;
            return nullptr;
        }
        // Both are cleared first, so that a number left by an earlier call is not taken for the
        // cause of this failure.
        _doserrno = 0;
        errno = 0;
        std::FILE* file = ::_wfopen(wide.c_str(), wide_mode.c_str());
        if (file == nullptr) {
            // The Win32 number wins when there is one. At 0 the runtime gave up without a system
            // error: ENOMEM is passed on as lack of memory, anything else as a bad name.
            const unsigned long system = _doserrno;
            *error = system != 0       ? static_cast<int>(system)
                     : errno == ENOMEM ? static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)
                                       : static_cast<int>(ERROR_INVALID_NAME);
        }
        return file;
    } catch (...) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

// The offset counts from the start of the file. The 64-bit call is needed because long has 32 bits
// on Windows, which would end fseek at 2 GB.
bool SeekFile64(std::FILE* file, std::int64_t offset) {
    return file != nullptr && offset >= 0 && ::_fseeki64(file, offset, SEEK_SET) == 0;
}

// An existing target is overwritten, and the call returns only once the move is on disk. Copying
// is not allowed as a fallback, so moving a file to another volume fails.
bool ReplaceFileUtf8(const char* from, const char* to) {
    return detail::NoThrow(false, [&] {
        const std::wstring source = Wide(from);
        const std::wstring target = Wide(to);
        return !source.empty() && !target.empty() &&
               ::MoveFileExW(source.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    });
}

// Creates the last component only: false if the parent is missing or the directory already exists.
bool MakeDirectoryUtf8(const char* path) {
    return detail::NoThrow(false, [&] {
        const std::wstring wide = Wide(path);
        return !wide.empty() && ::CreateDirectoryW(wide.c_str(), nullptr) != FALSE;
    });
}

bool RemoveFileUtf8(const char* path) {
    return detail::NoThrow(false, [&] {
        const std::wstring wide = Wide(path);
        return !wide.empty() && ::DeleteFileW(wide.c_str()) != FALSE;
    });
}

// The directory has to be empty; nothing below it is removed.
bool RemoveDirectoryUtf8(const char* path) {
    return detail::NoThrow(false, [&] {
        const std::wstring wide = Wide(path);
        return !wide.empty() && ::RemoveDirectoryW(wide.c_str()) != FALSE;
    });
}

// Two paths name the same object when both volume and file agree, as with two hard links to one
// file. *out is written only on success.
bool FileIdentityUtf8(const char* path, FileIdentity* out) {
    return detail::NoThrow(false, [&] {
        if (path == nullptr || out == nullptr) return false;
        const std::wstring wide = Wide(path);
        if (wide.empty()) return false;
        // The object at the path itself: a link or junction is not followed.
        HANDLE file = ::CreateFileW(
            wide.c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = ::GetFileInformationByHandle(file, &info) != FALSE;
        ::CloseHandle(file);
        // Tested after the handle is closed, so both ways out release it.
        if (!known) return false;
        out->volume = info.dwVolumeSerialNumber;
        out->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return true;
    });
}

// A fixed answer for the platform; no volume is asked.
bool FileNamesIgnoreCase() { return true; }

}  // namespace os
