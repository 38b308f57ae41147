// Standard output and error of the programs: UTF-8 bytes as they are, the
// terminal's own encoding on the systems this port runs on.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "os/tools.h"

namespace os {

void WriteStandard(int stream, const std::string& text) {
    std::FILE* file = stream == 2 ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

bool IsTerminal(int stream) { return ::isatty(stream == 2 ? 2 : 1) == 1; }

}  // namespace os
