// Messages for what the system refused, with the system's own reason:
// "cannot listen on port 80: permission denied" rather than a guess.
// Inline: the system's texts come from the program's own OS layer
// (ovms_os_tools), which this archive does not link.
#ifndef TOOLS_COMMON_FAILURES_H
#define TOOLS_COMMON_FAILURES_H

#include <string>

#include "os/tools.h"

namespace tools {

// what + ": " + the system's text for error; what alone for 0 (no cause known).
inline std::string WithCause(const std::string& what, int error) {
    return error == 0 ? what : what + ": " + os::SystemErrorText(error);
}

// Why a lock file of the data directory could not be taken, from
// os::LockFileUtf8's result and error number (kLockHeld is the caller's to
// word: it names who holds it).
inline std::string LockFailure(const std::string& path, int result, int error) {
    if (result == os::kLockNotPlain)
        return "cannot lock " + path +
               ": something other than a plain file is there (a link, a folder or a pipe); "
               "remove it and start again";
    return WithCause("cannot lock " + path, error);
}

}  // namespace tools

#endif  // TOOLS_COMMON_FAILURES_H
