// Test fixtures for the settings the supervision and log code reads:
// "Common.ini" next to the test program (in the test program the library's
// directory and the executable's are one), and the registry switches of the
// debug log with the log file they turn on.
#ifndef TESTS_SUPPORT_SETTINGSSCOPE_H
#define TESTS_SUPPORT_SETTINGSSCOPE_H

#include <cstdint>
#include <string>

// Whole-file helpers, binary (CR LF stays CR LF).
bool ReadWholeFile(const std::string& path, std::string* out);
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// The directory of the running program, without a trailing separator.
std::string ProgramDirectory();

// Replaces "Common.ini" of the program's directory for one scope; the file
// is absent while `present` is false.  The earlier file comes back after.
class CommonIniScope {
public:
    explicit CommonIniScope(const std::string& content, bool present = true);
    ~CommonIniScope();
    static std::string Path();

private:
    bool m_had_file;
    std::string m_saved;
};

// Sets "DumpMsg" and "DumpAutoTestLog" under the key of the default service
// name and reloads the switches; afterwards deletes the key and reloads, so
// the rest of the suite runs with the log off.  Construct it while
// "Common.ini" names no other service or registry path.
class DebugLogScope {
public:
    explicit DebugLogScope(std::uint32_t dump_msg, std::uint32_t auto_test_log = 0);
    ~DebugLogScope();
    // The log file of this program: the drive root and "<exe>(exe).log".
    static std::string FilePath();
    // What the log file gained since the scope began.
    std::string NewText() const;

private:
    std::size_t m_start;
};

#endif  // TESTS_SUPPORT_SETTINGSSCOPE_H
