// A file that outside input names, checked by its letters before anything
// is opened and then as the one handle that was opened: its final path must
// be the directory's final path followed by the very names asked for (so no
// link or junction was followed on the way), and the read and the delete go
// through that handle.  The handle denies others the right to rename or
// delete the file while it is held.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "os/os.h"

namespace os {

namespace {

const DWORD kPathSize = MAX_PATH * 4;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The reserved names that open a device in any folder ("C:\x\NUL.txt" is
// the NUL device), compared without regard to case and up to the first dot.
bool IsDeviceName(const char* name, std::size_t length) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    static const char* const kNumbered[] = {"COM", "LPT"};
    std::size_t base = 0;
    while (base < length && name[base] != '.') ++base;
    while (base > 0 && name[base - 1] == ' ') --base;
    for (const char* device : kDevices)
        if (base == std::strlen(device) && ::_strnicmp(name, device, base) == 0) return true;
    for (const char* device : kNumbered)
        if (base == 4 && ::_strnicmp(name, device, 3) == 0 && name[3] >= '0' && name[3] <= '9')
            return true;
    return false;
}

// A path of the form "X:\..." with "." and ".." resolved (GetFullPathName
// works on the letters alone and opens nothing).  Refused: UNC and device
// paths ("\\server\share", "\\.\", "\\?\"), paths relative to a current
// folder, streams ("file:stream") and reserved device names.
bool LocalFullPath(const char* path, char* out) {
    if (path == nullptr || !IsLetter(path[0]) || path[1] != ':' || !IsSeparator(path[2]))
        return false;
    const DWORD length = ::GetFullPathNameA(path, kPathSize, out, nullptr);
    if (length == 0 || length >= kPathSize) return false;
    if (!IsLetter(out[0]) || out[1] != ':' || out[2] != '\\') return false;
    const char* name = out + 3;
    for (const char* p = name;; ++p) {
        if (*p == ':') return false;
        if (*p == '\\' || *p == 0) {
            if (IsDeviceName(name, static_cast<std::size_t>(p - name))) return false;
            if (*p == 0) break;
            name = p + 1;
        }
    }
    return true;
}

// The library's own directory, which is no outside input: any path that
// the system makes into a full local path ("X:\..."), a path rooted at the
// current drive ("\dir") included, as the tests' folders under Wine are.
bool DirectoryFullPath(const char* path, char* out) {
    if (path == nullptr) return false;
    const bool drive = IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
    const bool rooted = IsSeparator(path[0]) && !IsSeparator(path[1]);
    if (!drive && !rooted) return false;  // relative, UNC or device forms
    const DWORD length = ::GetFullPathNameA(path, kPathSize, out, nullptr);
    return length > 0 && length < kPathSize && IsLetter(out[0]) && out[1] == ':' && out[2] == '\\';
}

bool ToWide(const char* text, wchar_t* out, int capacity) {
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, out, capacity);
    return units > 0 && units <= capacity && out[units - 1] == 0;
}

// The final path of an open handle without its "\\?\" prefix; false for a
// network path ("\\?\UNC\...") or one that does not fit.
bool FinalPath(HANDLE handle, wchar_t* out) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, out, kPathSize, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= kPathSize) return false;
    if (std::wcsncmp(out, L"\\\\?\\", 4) != 0) return true;
    if (std::wcsncmp(out + 4, L"UNC\\", 4) == 0) return false;
    std::memmove(out, out + 4, (length - 4 + 1) * sizeof(wchar_t));
    return true;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
    return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Wine answers the final path of a handle from the name it was opened by,
// looked up anew, not from what the handle reached: a link swapped in for
// the open and out again before the question goes unseen.  So the name is
// looked up again and must reach the very file of the handle (volume and
// file index), and the final path is asked again after that, three times:
// a swapper must put its link in and out again for every round.  This
// narrows the window there; it cannot close it (docs/linux-port.md).  On
// Windows itself the final path is the handle's own and these agree.
bool NameStillReaches(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& opened) {
    HANDLE again = ::CreateFileW(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (again == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool same = ::GetFileInformationByHandle(again, &info) &&
                      info.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                      info.nFileIndexHigh == opened.nFileIndexHigh &&
                      info.nFileIndexLow == opened.nFileIndexLow &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    ::CloseHandle(again);
    return same;
}

bool StillTheSameFile(HANDLE handle, const wchar_t* path, const wchar_t* expected,
                      const BY_HANDLE_FILE_INFORMATION& opened) {
    const int kRounds = 3;
    wchar_t final_path[kPathSize];
    for (int round = 0; round < kRounds; ++round)
        if (!NameStillReaches(path, opened) || !FinalPath(handle, final_path) ||
            !SameText(final_path, expected))
            return false;
    return true;
}

}  // namespace

inside_file_t OpenFileInside(const char* directory, const char* path) {
    char folder[kPathSize];
    char file[kPathSize];
    if (!DirectoryFullPath(directory, folder) || !LocalFullPath(path, file)) return nullptr;
    std::size_t folder_length = std::strlen(folder);
    if (folder[folder_length - 1] == '\\') folder[--folder_length] = 0;
    // Inside by the letters, compared as the file system compares names.
    if (std::strlen(file) <= folder_length + 1 || file[folder_length] != '\\') return nullptr;
    wchar_t folder_w[kPathSize];
    wchar_t file_w[kPathSize];
    wchar_t prefix_w[kPathSize];
    char prefix[kPathSize];
    std::memcpy(prefix, file, folder_length);
    prefix[folder_length] = 0;
    if (!ToWide(folder, folder_w, kPathSize) || !ToWide(prefix, prefix_w, kPathSize) ||
        !SameText(folder_w, prefix_w) || !ToWide(file, file_w, kPathSize))
        return nullptr;

    // Only now is anything opened: the directory, to learn its final path.
    HANDLE folder_handle =
        ::CreateFileW(folder_w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder_handle == INVALID_HANDLE_VALUE) return nullptr;
    wchar_t expected[kPathSize];
    const bool folder_known = FinalPath(folder_handle, expected);
    ::CloseHandle(folder_handle);
    if (!folder_known) return nullptr;
    // The final path of the file must be the folder's and then the names
    // that were asked for, letter for letter but for case.
    wchar_t rest_w[kPathSize];
    if (!ToWide(file + folder_length, rest_w, kPathSize)) return nullptr;
    const std::size_t expected_length = std::wcslen(expected);
    if (expected_length + std::wcslen(rest_w) >= kPathSize) return nullptr;
    std::memcpy(expected + expected_length, rest_w, (std::wcslen(rest_w) + 1) * sizeof(wchar_t));

    // No FILE_SHARE_DELETE: while the handle is held the file can be
    // neither renamed nor deleted by anyone else.  A link as the last name
    // is opened itself, and refused below.
    HANDLE handle = ::CreateFileW(file_w, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    wchar_t final_path[kPathSize];
    const DWORD refused =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & refused) != 0 || info.nNumberOfLinks != 1 ||
        !FinalPath(handle, final_path) || !SameText(final_path, expected) ||
        !StillTheSameFile(handle, file_w, expected, info)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

std::size_t ReadInsideText(inside_file_t file, void* buffer, std::size_t size) {
    if (file == nullptr || buffer == nullptr) return 0;
    // The C runtime's text mode over a second handle to the same file, from
    // its start; closing the stream closes that handle only.
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, static_cast<HANDLE>(file), process, &copy, GENERIC_READ, FALSE,
                           0))
        return 0;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    const int fd =
        ::SetFilePointerEx(copy, start, nullptr, FILE_BEGIN)
            ? ::_open_osfhandle(reinterpret_cast<std::intptr_t>(copy), _O_RDONLY | _O_TEXT)
            : -1;
    if (fd < 0) {
        ::CloseHandle(copy);
        return 0;
    }
    std::FILE* stream = ::_fdopen(fd, "r");
    if (stream == nullptr) {
        ::_close(fd);
        return 0;
    }
    const std::size_t read = std::fread(buffer, 1, size, stream);
    std::fclose(stream);
    return read;
}

bool RemoveInsideFile(inside_file_t file) {
    if (file == nullptr) return false;
    // Marked for deletion through the handle; it goes when the handle closes.
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(static_cast<HANDLE>(file), FileDispositionInfo,
                                        &disposition, sizeof disposition) != FALSE;
}

namespace {

bool IsOneName(const char* name) {
    if (name == nullptr || name[0] == 0 || std::strpbrk(name, "\\/:") != nullptr) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strlen(name) < MAX_PATH - 32 && !IsDeviceName(name, std::strlen(name));
}

// Opens `path` as a folder that is no link or junction, for as long as the
// handle is held neither renamed nor deleted (no FILE_SHARE_DELETE).
HANDLE OpenPlainFolder(const wchar_t* path) {
    HANDLE folder = ::CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return folder;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

bool Append(wchar_t* path, const wchar_t* tail) {
    const std::size_t length = std::wcslen(path);
    if (length + std::wcslen(tail) + 1 >= kPathSize) return false;
    std::memcpy(path + length, tail, (std::wcslen(tail) + 1) * sizeof(wchar_t));
    return true;
}

void DeleteThroughHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

bool WriteNewFileInside(const char* directory, const char* folder, const char* name,
                        const void* data, std::size_t size) {
    char top[kPathSize];
    if (!DirectoryFullPath(directory, top) || !IsOneName(folder) || !IsOneName(name) ||
        (data == nullptr && size > 0) || size > 0x7FFFFFFF)
        return false;
    wchar_t top_w[kPathSize], folder_w[kPathSize], name_w[MAX_PATH];
    if (!ToWide(top, top_w, kPathSize) || !ToWide(name, name_w, MAX_PATH) ||
        !ToWide(folder, folder_w, kPathSize))
        return false;
    // The folder's final path must be the directory's and then its one name.
    HANDLE top_handle =
        ::CreateFileW(top_w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (top_handle == INVALID_HANDLE_VALUE) return false;
    wchar_t expected[kPathSize];
    const bool top_known = FinalPath(top_handle, expected);
    ::CloseHandle(top_handle);
    if (!top_known || !Append(expected, L"\\") || !Append(expected, folder_w)) return false;
    HANDLE folder_handle = OpenPlainFolder(expected);
    wchar_t folder_final[kPathSize];
    if (folder_handle == INVALID_HANDLE_VALUE) return false;
    if (!FinalPath(folder_handle, folder_final) || !SameText(folder_final, expected)) {
        ::CloseHandle(folder_handle);
        return false;
    }
    static LONG s_serial = 0;
    wchar_t temporary[kPathSize];
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
        char tail[MAX_PATH + 48];
        wchar_t tail_w[MAX_PATH + 48];
        std::snprintf(tail, sizeof tail, "\\.%s.%lu.%ld.tmp", name,
                      static_cast<unsigned long>(::GetCurrentProcessId()),
                      static_cast<long>(::InterlockedIncrement(&s_serial)));
        std::memcpy(temporary, expected, (std::wcslen(expected) + 1) * sizeof(wchar_t));
        if (!ToWide(tail, tail_w, MAX_PATH + 48) || !Append(temporary, tail_w)) break;
        // CREATE_NEW: never a name that exists, a link included.
        file = ::CreateFileW(temporary, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    bool ok = file != INVALID_HANDLE_VALUE;
    wchar_t file_final[kPathSize];
    ok = ok && FinalPath(file, file_final) && SameText(file_final, temporary);
    DWORD written = 0;
    ok =
        ok && (size == 0 || (::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
                             written == size));
    if (ok) {
        // Renamed through the handle, replacing what has the name.
        wchar_t target[kPathSize];
        std::memcpy(target, expected, (std::wcslen(expected) + 1) * sizeof(wchar_t));
        ok = Append(target, L"\\") && Append(target, name_w);
        const std::size_t units = std::wcslen(target);
        const std::size_t bytes = sizeof(FILE_RENAME_INFO) + units * sizeof(wchar_t);
        FILE_RENAME_INFO* rename =
            ok ? static_cast<FILE_RENAME_INFO*>(::operator new(bytes, std::nothrow)) : nullptr;
        ok = rename != nullptr;
        if (ok) {
            std::memset(rename, 0, bytes);
            rename->ReplaceIfExists = TRUE;
            rename->RootDirectory = nullptr;
            rename->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
            std::memcpy(rename->FileName, target, (units + 1) * sizeof(wchar_t));
            ok = ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                              static_cast<DWORD>(bytes)) != FALSE;
            ::operator delete(rename);
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        if (!ok) DeleteThroughHandle(file);
        ::CloseHandle(file);
    }
    ::CloseHandle(folder_handle);
    return ok;
}

void CloseInsideFile(inside_file_t file) {
    if (file != nullptr) ::CloseHandle(static_cast<HANDLE>(file));
}

}  // namespace os
