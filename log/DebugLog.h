// The debug log: printf-style narrow and UTF-16 entry points that do nothing
// unless the registry switch "DumpMsg" is on.
#ifndef LOG_DEBUGLOG_H
#define LOG_DEBUGLOG_H

#include <cstdint>

#include "os/os.h"

void DebugLog(const char* format, ...);
// UTF-16 format; %s and %ls take UTF-16 texts, %hs narrow ones, %d %u %x ints.
void DebugLogW(const os::wchar* format, ...);
// Reads the switches and creates the selected test-log mutexes; runs once
// while the library loads.  Tests call it again after changing the switches.
void LoadLogSwitches();

extern std::uint32_t s_dump_msg;
extern std::uint32_t s_auto_test_log;

#endif  // LOG_DEBUGLOG_H
