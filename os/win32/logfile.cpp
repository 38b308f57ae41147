#include "os/os.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace os {

int OpenLogFile(const char* path) {
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

}  // namespace os
