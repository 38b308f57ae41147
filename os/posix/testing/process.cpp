// Child processes for the tests: posix_spawn and a bounded wait.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "os/testing.h"

extern char** environ;

namespace os {

// arguments ends with a null pointer, and its first entry is used as a path, without a search of
// PATH. The child inherits this process's environment.
int RunProcess(const char* const* arguments, int milliseconds, std::uint32_t* exit_code) {
    if (arguments == nullptr || arguments[0] == nullptr) return kProcessNotStarted;
    std::vector<char*> argv;
    for (const char* const* a = arguments; *a != nullptr; ++a)
        argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return kProcessNotStarted;
    // Polls every 5 ms, counting sleeps rather than reading a clock: a limit of 12 is checked at
    // 0, 5, 10 and 15, and the child is killed at 15. The blocking waitpid() after the kill reaps
    // it, leaving no zombie.
    for (int waited = 0;; waited += 5) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFSIGNALED(status)) return kProcessCrashed;
            if (exit_code != nullptr) *exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
            return kProcessExited;
        }
        if (done < 0) return kProcessNotStarted;
        if (waited >= milliseconds) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return kProcessHung;
        }
        const timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Skips atexit handlers and stdio flushing. A parent sees only the low 8 bits: 259 arrives as 3.
void EndProcess(std::uint32_t code) { ::_exit(static_cast<int>(code)); }

bool FreezeProcess(std::uint32_t pid) {
    // For kill(), pid 0 would mean the caller's whole process group.
    return pid != 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0;
}

std::size_t ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    // The second field counts resident pages, so 300 pages of 4096 bytes give 1228800.
    const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
    std::fclose(f);
    const long page = ::sysconf(_SC_PAGESIZE);
    return read && page > 0 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(page)
                            : 0;
}

}  // namespace os
