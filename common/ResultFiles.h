// The one name form of a result file: the file an agent writes into a
// client's data directory and names in an event datagram, which the client
// reads and, after type 1006, deletes.  "OVMSResult", 32 lower-case
// hexadecimal digits (128 random bits), ".txt", directly in the data
// directory.  No other file of the directory (the settings files, the
// agent's lock and state, the album-art folder and its pictures) has a name
// of this form, so a forged event can name none of them.
#ifndef COMMON_RESULTFILES_H
#define COMMON_RESULTFILES_H

#include <cstddef>

extern const char kResultFilePrefix[];  // "OVMSResult"
extern const char kResultFileSuffix[];  // ".txt"
const std::size_t kResultFileDigits = 32;

// True when `name` (a file name, no folder) has the form above.
bool IsResultFileName(const char* name);

// True when `path` is `data_dir` (which ends in its separator), letter for
// letter, followed by a result file's name: nothing in a folder below it,
// no "." or "..", no second spelling of the directory.
bool NamesResultFile(const char* data_dir, const char* path);

#endif  // COMMON_RESULTFILES_H
