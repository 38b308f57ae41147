// Where the debug log's switches and lines live: the registry key named by
// the "Common.ini" of the host executable's directory, and the file at the
// root of drive C named after the host executable.  A program that shows or
// sets the switches uses the same two functions as the log itself.
#ifndef LOG_LOGLOCATIONS_H
#define LOG_LOGLOCATIONS_H

#include "os/os.h"

// Room for the key path: "ServiceRegPath", a backslash and "ServiceName",
// each of at most 2047 characters.
const int kLogSwitchKeySize = 2 * 2048 + 2;
// Room for the log file's name.
const int kLogFileNameSize = 2048 + 64;

// "ServiceRegPath" (default "Software\Ostravine\MediaServer2.2"), a
// backslash and "ServiceName" (default "Ostravine Media Server Service") of
// section "Settings" of the executable directory's "Common.ini", read with
// the UTF-16 calls, into `capacity` units.
void LogSwitchKey(os::wchar* key, int capacity);

// "<drive root><exe base name>(exe).log" into `capacity` bytes.
void LogFileName(char* out, int capacity);

#endif  // LOG_LOGLOCATIONS_H
