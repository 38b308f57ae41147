// The debug log's file: one line per message, time-stamped, with the process
// and thread ids, appended and flushed at once.  Lines of the UTF-16 entry
// are written in UTF-8.
#ifndef LOG_DEBUGLOGFILE_H
#define LOG_DEBUGLOGFILE_H

#include <cstdint>
#include <cstdio>

#include "os/os.h"

class CDebugLogFile {
public:
    static const int kPathSize = 260;
    static const int kLineSize = 1024;      // narrow line: 1023 characters at most
    static const int kUtf8LineSize = 2048;  // UTF-8 form of a UTF-16 line

    // Opens `name` for appending in text mode; when that fails, creates the
    // directory part (one level) and tries once more.  A name that does not
    // fit kPathSize is not opened: a cut name would be another file.
    explicit CDebugLogFile(const char* name);
    ~CDebugLogFile();

    // One line each.  A line longer than 1023 characters is cut, its line
    // feed with it.  Without an open file they return at once.
    void Write(const char* text);
    // When the UTF-8 form of the line does not fit its 2048 bytes, it is cut
    // at the last whole character that fits (never inside a sequence or a
    // surrogate pair) and has no line feed, like a cut narrow line.
    void WriteW(const os::wchar* text);
    // Closes the file and frees the lock; later writes do nothing.
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    const char* Path() const { return m_path; }

private:
    CDebugLogFile(const CDebugLogFile&);
    CDebugLogFile& operator=(const CDebugLogFile&);

    std::FILE* m_file;
    os::mutex_t m_lock;
    char* m_name;
    char m_path[kPathSize];
    std::uint32_t m_pid;
};

// The UTF-8 form of `text` (length units) into `out` of `capacity` bytes,
// cut at the last whole character that fits; always terminated.  Returns the
// bytes written, terminator excluded.
int Utf16ToUtf8Cut(const os::wchar* text, int length, char* out, int capacity);

#endif  // LOG_DEBUGLOGFILE_H
