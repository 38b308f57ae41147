/*
 * Tells whether a path names anything, file or folder alike.
 */
#include <windows.h>

#include "os/tools.h"

namespace os {

bool PathExists(const char* path) {
    return path != nullptr && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace os
