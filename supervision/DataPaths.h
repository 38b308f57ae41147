// The per-user data directory shared by the agent and this library:
//   <common documents> S Ostravine S HearthSuite S <service name> S <hash> S
// with S the separator (OS_SEP: a backslash on Windows), where <hash> is
// RSHash over the UTF-8 bytes of an account name, written in decimal: the
// LocalSystem account's when "RunBySystem" of the service's "GeneralInfo.ini"
// is exactly "Yes", otherwise the user of the calling thread.
//
// Choices where the system leaves the behaviour open:
// - No common documents folder (the shell's folder function is missing or
//   gives nothing), a folder whose narrow form does not fit 260 bytes, an
//   account name that cannot be determined or converted, or a formatted
//   directory longer than 259 characters: the data directory is left EMPTY
//   rather than formed from a part-empty or cut text, which would name some
//   other directory (a drive root, or a sibling shared by everyone).  With
//   an empty data directory the settings files are not found (no port, so no
//   connection) and the operations that write into the directory fail with
//   their own result codes (GetResfromPath gives MS_RC_NO_ART_FOLDER).
// - CreatePath builds its prefixes in 256 bytes, as the system does: in a
//   path longer than 255 characters only the levels that fit are created
//   and nothing beyond the 255th character, so a cut path never becomes a
//   directory of its own.  A data directory of 256 to 259 characters is
//   therefore formed but its last level is not created by the library.
#ifndef SUPERVISION_DATAPATHS_H
#define SUPERVISION_DATAPATHS_H

// Size of the data directory text, terminator included (m_data_dir).
const int kDataDirectorySize = 260;
// Size of a special folder's narrow path, terminator included.
const int kSpecialFolderSize = 260;
// CreatePath's prefix buffer: paths of up to 255 characters.
const int kCreatePathSize = 256;

extern const char kGeneralInfoFile[];  // "GeneralInfo.ini"
extern const char kRunBySystemKey[];   // "RunBySystem"

// The special folder `csidl` (os::kCsidlCommonDocuments ...) in the narrow
// code page into `out` (kSpecialFolderSize bytes), created when missing.
// `out` is "" when the folder cannot be found or its narrow form does not fit.
void GetSpecialFolder(int csidl, char* out);

// Creates every level of `path` (either separator; none directly after a
// colon, so a drive is never created), then the whole path.  Null or empty
// creates nothing; existing levels and failures are ignored.
void CreatePath(const char* path);

// Computes the data directory by the rules above without a client object,
// into `out` of `capacity` bytes (at most kDataDirectorySize are used).  The
// result ends in the separator.  False, with `out` holding "", when it
// cannot be determined (see the choices above).  Creates nothing but the
// common documents folder itself, as the shell does.
bool ComputeDataDirectory(char* out, int capacity);

#endif  // SUPERVISION_DATAPATHS_H
