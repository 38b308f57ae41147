// The debug log: printf-style narrow and UTF-16 entry points that do nothing
// unless the registry switch "DumpMsg" is on.  When it is on, each message
// goes to the debugger output and, time-stamped with the process and thread
// ids, to the file os::DriveRoot() + "<exe>(exe).log", where <exe> is the
// host executable's file name without directory and extension.
//
// Choices where the system leaves the behaviour open:
// - The file name has one form only.  The system knows a second form,
//   "<exe>(exe)<dll>(dll).log", chosen when a module handle reserved for the
//   log is set; this library never sets it, so every host process has one
//   log file, whichever library writes to it.
// - A UTF-16 line whose UTF-8 form does not fit its 2048 bytes is cut at the
//   last whole character that fits and, like a cut narrow line, loses its
//   line feed (CDebugLogFile::WriteW).
// - Messages logged after the library has started unloading (static
//   destructors of other modules) go to the debugger output only; the file
//   object is not created again once it has been closed.
#ifndef LOG_DEBUGLOG_H
#define LOG_DEBUGLOG_H

#include <atomic>
#include <cstdint>

#include "os/os.h"

// The message is formatted into 1024 bytes: at most 1023 characters.
void DebugLog(const char* format, ...) OS_PRINTF(1, 2);
// UTF-16 format; %s and %ls take UTF-16 texts, %hs narrow ones, %d %u %x ints
// (log/WideFormat.h lists every conversion).  At most 1023 units.
void DebugLogW(const os::wchar* format, ...);
// Reads the switches and creates the selected test-log mutexes; runs once
// while the library loads.  Tests call it again after changing the switches:
// a later call makes the held mutexes match the new bits, closing those no
// longer selected (the first call has none to close).
void LoadLogSwitches();

extern std::atomic<std::uint32_t> s_dump_msg;
extern std::uint32_t s_auto_test_log;

#endif  // LOG_DEBUGLOG_H
