// xdg-open, started with posix_spawnp and no shell, so the URL is one
// argument whatever it holds.  The child is not waited for: xdg-open hands
// the URL to the desktop's browser and ends by itself.
#include <signal.h>
#include <spawn.h>

#include "os/tools.h"

extern char** environ;

namespace os {

bool OpenInBrowser(const char* url) {
    if (url == nullptr || url[0] == '\0') return false;
    // Children that end are reaped by the system, not left as zombies.
    ::signal(SIGCHLD, SIG_IGN);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url), nullptr};
    pid_t child = 0;
    return ::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) == 0;
}

}  // namespace os
