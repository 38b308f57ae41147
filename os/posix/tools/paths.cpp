#include <sys/stat.h>

#include "os/tools.h"

namespace os {

bool PathExists(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0;
}

}  // namespace os
