// The daemon's own log: lines with the local time, written to two files in
// turn, each holding at most m_log_limit bytes, the older one overwritten
// when the current one fills.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "libsrc/Daemon.h"

namespace {

// Created while the library loads, so that it exists before the first line
// of any thread, and freed when it unloads (unless a thread may still log).
struct LogMutex {
    os::mutex_t handle;
    LogMutex() : handle(os::NewMutex()) {}
    ~LogMutex() {
        os::FreeMutex(handle);
        handle = 0;
    }
};
os::ProcessWide<LogMutex> s_log_mutex_holder;
os::mutex_t& s_log_mutex = s_log_mutex_holder->handle;
char s_log_line[CDaemon::kLogLineSize];

char* CopyText(const char* text) {
    if (!text) return 0;
    const std::size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

bool CDaemon::OpenLog(const char* path_a, const char* path_b, std::int64_t limit) {
    CloseLog();
    if (!path_a) return false;
    os::MutexLock lock(s_log_mutex);
    m_log_path_a = CopyText(path_a);
    m_log_path_b = CopyText(path_b);
    m_log_use_b = false;
    m_log_written = 0;
    m_log_limit = limit;
    if (m_log_path_a && (!path_b || m_log_path_b)) m_log_fd.store(os::OpenLogFile(m_log_path_a));
    return m_log_fd.load() >= 0;
}

void CDaemon::CloseLog() {
    os::MutexLock lock(s_log_mutex);
    const int fd = m_log_fd.exchange(-1);
    if (fd >= 0) os::CloseDescriptor(fd);
    delete[] m_log_path_a;
    delete[] m_log_path_b;
    m_log_path_a = m_log_path_b = 0;
}

void CDaemon::DaemonLog(const char* format, ...) {
    if (m_log_fd.load() < 0 || !format) return;
    os::MutexLock lock(s_log_mutex);
    int fd = m_log_fd.load();
    if (fd >= 0) {
        os::LocalTime now;
        os::NowLocal(&now);
        int length =
            std::snprintf(s_log_line, sizeof s_log_line, "%04d/%02d/%02d %02d:%02d:%02d | ",
                          now.year, now.month, now.day, now.hour, now.minute, now.second);
        if (length < 0) length = 0;
        va_list args;
        va_start(args, format);
        const int message =
            std::vsnprintf(s_log_line + length, sizeof s_log_line - length, format, args);
        va_end(args);
        if (message > 0) length += message;
        if (length > static_cast<int>(sizeof s_log_line) - 1)
            length = static_cast<int>(sizeof s_log_line) - 1;

        if (m_log_written + length > m_log_limit) {
            os::CloseDescriptor(fd);
            m_log_use_b = !m_log_use_b;
            const char* path = m_log_use_b && m_log_path_b ? m_log_path_b : m_log_path_a;
            fd = os::OpenLogFile(path);
            m_log_fd.store(fd);
            m_log_written = 0;
        }
        if (fd >= 0) {
            m_log_written += length;
            os::WriteDescriptor(fd, s_log_line, length);
        }
    }
}
