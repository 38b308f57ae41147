#include "log/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "log/DebugLogFile.h"
#include "log/LogLocations.h"
#include "log/WideFormat.h"

// Atomic: every thread reads it on each log call, and a reload of the
// switches (the tests make one while an event thread runs) writes it.
std::atomic<std::uint32_t> s_dump_msg(0);
std::uint32_t s_auto_test_log = 0;

namespace {

// The test-log mutexes, in the order in which they are created.  The first
// name is spelt "Haredware" while its failure text says "Hardware": other
// processes open these objects by exactly these names.
struct TestLogMutex {
    std::uint32_t bit;
    const char* name;
    const char* failure;
};
const int kTestLogMutexCount = 5;
const TestLogMutex kTestLogMutexes[kTestLogMutexCount] = {
    {0x00001, "Global\\HaredwareTest_WriteMutex", "CreateMutexA hMutex_WriteHardwareLog FAIL"},
    {0x00010, "Global\\M3u8Test_WriteMutex", "CreateMutexA hMutex_WriteM3u8Log FAIL"},
    {0x00100, "Global\\SharingTest_WriteMutex", "CreateMutexA hMutex_WriteSharingLog FAIL"},
    {0x01000, "Global\\RTSPTest_WriteMutex", "CreateMutexA hMutex_WriteRTSPLog FAIL"},
    {0x10000, "Global\\ZozoduTest_WriteMutex", "CreateMutexA hMutex_WriteZozoduLog FAIL"},
};
void* s_test_mutexes[kTestLogMutexCount] = {};

std::atomic<CDebugLogFile*> s_log_file(nullptr);
std::mutex s_log_file_creation;
bool s_log_unloaded = false;  // guarded by s_log_file_creation

// The log file object, created by the first message while the log is on;
// one creation even when several threads log their first message together.
CDebugLogFile* LogFile() {
    CDebugLogFile* file = s_log_file.load(std::memory_order_acquire);
    if (file != nullptr) return file;
    std::lock_guard<std::mutex> hold(s_log_file_creation);
    file = s_log_file.load(std::memory_order_acquire);
    if (file == nullptr && !s_log_unloaded) {
        char name[kLogFileNameSize];
        LogFileName(name, static_cast<int>(sizeof name));
        file = new (std::nothrow) CDebugLogFile(name);
        s_log_file.store(file, std::memory_order_release);
    }
    return file;
}

void SelectTestLogMutexes(std::uint32_t bits) {
    for (int i = 0; i < kTestLogMutexCount; ++i) {
        const bool selected = (bits & kTestLogMutexes[i].bit) != 0;
        if (selected && s_test_mutexes[i] == nullptr) {
            s_test_mutexes[i] = os::CreateGlobalMutex(kTestLogMutexes[i].name);
            // Not through the debug log: this is the log's own set-up.
            if (s_test_mutexes[i] == nullptr) os::DebuggerOutput(kTestLogMutexes[i].failure);
        } else if (!selected && s_test_mutexes[i] != nullptr) {
            os::CloseGlobalMutex(s_test_mutexes[i]);
            s_test_mutexes[i] = nullptr;
        }
    }
}

// Reads the switches while the library loads, and closes the log file when
// it unloads, unless a thread of the library may still log (the process
// ends without Release): the file is then left to the system.  The test-log mutexes stay open until the process ends.
struct LogLifetime {
    LogLifetime() { LoadLogSwitches(); }
    ~LogLifetime() {
        if (os::UnloadLeavesState()) return;
        std::lock_guard<std::mutex> hold(s_log_file_creation);
        s_log_unloaded = true;
        CDebugLogFile* file = s_log_file.exchange(nullptr);
        if (file != nullptr) {
            file->Close();
            delete file;
        }
    }
};
LogLifetime s_log_lifetime;

}  // namespace

void LoadLogSwitches() {
    s_dump_msg = 0;
    s_auto_test_log = 0;

    os::wchar key[kLogSwitchKeySize];
    LogSwitchKey(key, kLogSwitchKeySize);

    static const os::wchar* const kNames[2] = {OS_W("DumpMsg"), OS_W("DumpAutoTestLog")};
    std::uint32_t values[2] = {0, 0};
    if (os::ReadMachineDwords(key, kNames, values, 2)) {
        s_dump_msg = values[0];
        s_auto_test_log = values[1];
    }
    SelectTestLogMutexes(s_auto_test_log);
}

void DebugLog(const char* format, ...) {
    if (s_dump_msg == 0 || format == nullptr) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0) message[0] = 0;
    os::DebuggerOutput(message);
    CDebugLogFile* file = LogFile();
    if (file != nullptr) file->Write(message);
}

void DebugLogW(const os::wchar* format, ...) {
    if (s_dump_msg == 0 || format == nullptr) return;
    os::wchar message[1024];
    va_list args;
    va_start(args, format);
    FormatWideV(message, 1024, format, args);
    va_end(args);
    os::DebuggerOutputW(message);
    CDebugLogFile* file = LogFile();
    if (file != nullptr) file->WriteW(message);
}
