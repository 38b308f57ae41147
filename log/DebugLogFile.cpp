#include "log/DebugLogFile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "log/WideFormat.h"

namespace {

// The directory part of a path: everything before its last separator.
void CreateParentDirectory(const char* path) {
    char parent[CDebugLogFile::kPathSize];
    std::snprintf(parent, sizeof parent, "%s", path);
    char* last = std::strrchr(parent, OS_SEP_CHAR);
    if (last == nullptr || last == parent) return;
    *last = 0;
    os::MakeDirectory(parent);
}

bool IsHighSurrogate(os::wchar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(os::wchar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

int Utf16ToUtf8Cut(const os::wchar* text, int length, char* out, int capacity) {
    if (capacity <= 0) return 0;
    // Measure whole characters with the conversion's own sizes: a lone
    // surrogate becomes U+FFFD, three bytes.
    int units = 0;
    int bytes = 0;
    while (units < length) {
        const os::wchar unit = text[units];
        int step = 1;
        int size;
        if (unit < 0x80)
            size = 1;
        else if (unit < 0x800)
            size = 2;
        else if (IsHighSurrogate(unit) && units + 1 < length && IsLowSurrogate(text[units + 1])) {
            size = 4;
            step = 2;
        } else
            size = 3;
        if (bytes + size > capacity - 1) break;
        bytes += size;
        units += step;
    }
    const int written = units > 0 ? os::Utf16ToUtf8(text, units, out, capacity - 1) : 0;
    out[written > 0 ? written : 0] = 0;
    return written > 0 ? written : 0;
}

CDebugLogFile::CDebugLogFile(const char* name)
    : m_file(nullptr), m_lock(nullptr), m_name(nullptr), m_pid(os::CurrentProcessId()) {
    m_path[0] = 0;
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    m_name = new (std::nothrow) char[length + 1];
    if (m_name != nullptr) {
        if (length > 0) std::memcpy(m_name, name, length);
        m_name[length] = 0;
    }
    if (length > 0 && length < static_cast<std::size_t>(kPathSize)) {
        std::memcpy(m_path, name, length + 1);
        m_file = os::OpenFile(m_path, "a");
        if (m_file == nullptr) {
            CreateParentDirectory(m_path);
            m_file = os::OpenFile(m_path, "a");
        }
    }
    m_lock = os::NewMutex();
    if (m_lock == nullptr && m_file != nullptr) {
        // Without the lock lines from two threads could interleave.
        std::fclose(m_file);
        m_file = nullptr;
    }
}

CDebugLogFile::~CDebugLogFile() {
    Close();
    delete[] m_name;
    m_name = nullptr;
}

void CDebugLogFile::Close() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    os::FreeMutex(m_lock);
    m_lock = nullptr;
}

void CDebugLogFile::Write(const char* text) {
    if (m_file == nullptr) return;
    os::MutexLock lock(m_lock);
    os::LocalTime now;
    os::NowLocal(&now);
    char line[kLineSize];
    // snprintf cuts at 1023 characters; a cut line has no line feed.
    std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d:%03d \t[%d][%d] %s\n", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, now.millisecond,
                  static_cast<int>(m_pid), static_cast<int>(os::CurrentThreadId()),
                  text != nullptr ? text : "");
    std::fputs(line, m_file);
    std::fflush(m_file);
}

void CDebugLogFile::WriteW(const os::wchar* text) {
    if (m_file == nullptr) return;
    static const os::wchar kEmpty[] = {0};
    os::MutexLock lock(m_lock);
    os::LocalTime now;
    os::NowLocal(&now);
    os::wchar line[kLineSize];
    const int units =
        FormatWide(line, kLineSize, OS_W("%04d/%02d/%02d %02d:%02d:%02d:%03d \t[%d][%d] %s\n"),
                   now.year, now.month, now.day, now.hour, now.minute, now.second, now.millisecond,
                   static_cast<int>(m_pid), static_cast<int>(os::CurrentThreadId()),
                   text != nullptr ? text : kEmpty);
    char utf8[kUtf8LineSize];
    Utf16ToUtf8Cut(line, units, utf8, kUtf8LineSize);
    std::fputs(utf8, m_file);
    std::fflush(m_file);
}
