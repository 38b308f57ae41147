// Shared objects carry no version resource: the caller falls back on what it
// knows of its own build.
#include <string>

#include "os/tools.h"

namespace os {

bool FileVersion(const char*, std::string*) { return false; }

}  // namespace os
