// Child processes of the service's supervisor: posix_spawn with a pipe for
// standard input; every other descriptor of ours is close-on-exec or closed
// by the spawn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <vector>

#include "os/tools.h"

extern char** environ;

namespace os {

struct CChild {
    pid_t pid = 0;
    int input = -1;  // our end of the child's standard input
    bool reaped = false;
    int status = 0;
};

CChild* StartChild(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return nullptr;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return nullptr;
    CChild* child = new (std::nothrow) CChild;
    if (child == nullptr) {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return nullptr;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy: only standard input is passed.
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // The child starts with the default signal actions and none blocked.
    sigset_t all, none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed =
        ::posix_spawn(&child->pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(pipe_ends[0]);
    if (failed != 0) {
        ::close(pipe_ends[1]);
        delete child;
        return nullptr;
    }
    child->input = pipe_ends[1];
    return child;
}

std::uint32_t ChildId(const CChild* child) {
    return child == nullptr ? 0 : static_cast<std::uint32_t>(child->pid);
}

bool TellChild(CChild* child, const std::string& line) {
    if (child == nullptr || child->input < 0) return false;
    const std::string text = line + "\n";
    // A child that has gone closes the pipe: the write fails with EPIPE
    // rather than raising SIGPIPE in the supervisor.
    sigset_t pipe_signal, old;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t written = ::write(child->input, text.data(), text.size());
    if (written < 0 && errno == EPIPE) {
        const timespec none = {0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written == static_cast<ssize_t>(text.size());
}

void CloseChildInput(CChild* child) {
    if (child == nullptr || child->input < 0) return;
    ::close(child->input);
    child->input = -1;
}

int WaitChild(CChild* child, int milliseconds, std::uint32_t* exit_code) {
    if (child == nullptr) return kChildExited;
    for (int waited = 0; !child->reaped; waited += 5) {
        const pid_t done = ::waitpid(child->pid, &child->status, WNOHANG);
        if (done == child->pid || (done < 0 && errno == ECHILD)) {
            child->reaped = true;
            break;
        }
        if (waited >= milliseconds) return kChildRunning;
        const timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (WIFSIGNALED(child->status)) {
        if (exit_code != nullptr) *exit_code = static_cast<std::uint32_t>(WTERMSIG(child->status));
        return kChildCrashed;
    }
    if (exit_code != nullptr) *exit_code = static_cast<std::uint32_t>(WEXITSTATUS(child->status));
    return kChildExited;
}

void KillChild(CChild* child) {
    if (child != nullptr && !child->reaped) ::kill(child->pid, SIGKILL);
}

void FreeChild(CChild* child) {
    if (child == nullptr) return;
    if (!child->reaped) {
        KillChild(child);
        while (::waitpid(child->pid, &child->status, 0) < 0 && errno == EINTR) {
        }
    }
    CloseChildInput(child);
    delete child;
}

bool KillProcessById(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool ProcessRuns(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string OwnProgramPath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string();
}

int ReadStandardInput(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -1;
    for (;;) {
        const ssize_t n = ::read(0, buffer, static_cast<std::size_t>(size));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

namespace {

volatile int* s_stop_flag = nullptr;

extern "C" void OnStopSignal(int) {
    if (s_stop_flag != nullptr) *s_stop_flag = 1;
}

}  // namespace

void CatchStopSignals(volatile int* flag) {
    s_stop_flag = flag;
    struct sigaction action;
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace os
