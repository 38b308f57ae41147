// The library's directory and its common settings file "Common.ini", which
// the service restart, the window thread and the data paths read.  The debug
// log reads a file of the same name in the host executable's directory
// instead (log/DebugLog.cpp).
#ifndef SUPERVISION_COMMONSETTINGS_H
#define SUPERVISION_COMMONSETTINGS_H

// Room for the library's path as the system reports it (2047 characters).
const int kLibraryPathSize = 2048;
// Room for the common settings path: the directory and OS_SEP "Common.ini".
const int kCommonSettingsPathSize = kLibraryPathSize + 16;
// Room for "ServiceName" (at most 2047 characters).
const int kServiceNameSize = 2048;
// Room for "TimeOutRestart".
const int kTimeOutRestartSize = 1024;

extern const char kSettingsSection[];        // "Settings"
extern const char kServiceNameKey[];         // "ServiceName"
extern const char kDefaultServiceName[];     // "Ostravine Media Server Service"
extern const char kTimeOutRestartKey[];      // "TimeOutRestart"
extern const char kDefaultTimeOutRestart[];  // "Yes"
// The restart event is this prefix followed by the service name; it keeps
// its closing blank even when the service name is empty.
extern const char kRestartEventPrefix[];  // "Global\EventTimeOut "

// Cuts `path` in place before its last separator (OS_SEP_CHAR), dropping the
// separator; a path without one stays whole.  Returns the new length.
int CutBeforeLastSeparator(char* path);

// The directory of the library's own file: its full path, cut before the
// last separator.  `out` holds kLibraryPathSize bytes; on failure it is "".
void LibraryDirectory(char* out);

// The library directory followed by OS_SEP "Common.ini", into
// kCommonSettingsPathSize bytes.
void CommonSettingsPath(char* out);

// "ServiceName" of section "Settings" of the common settings file, into
// `capacity` bytes (kServiceNameSize is the size the system uses).  A key
// present with an empty value gives "", not the default.
void ReadServiceName(char* out, int capacity);

#endif  // SUPERVISION_COMMONSETTINGS_H
