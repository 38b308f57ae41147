// The service's own side on POSIX: systemd starts the program in the
// foreground and stops it with SIGTERM; its standard error goes to the
// journal.
#include <unistd.h>

#include "os/tools.h"

namespace os {

bool RunService(const char*, IServiceWork* work) {
    static volatile int s_stop = 0;
    s_stop = 0;
    CatchStopSignals(&s_stop);
    if (!work->Start()) return true;
    while (!s_stop) SleepMs(100);
    work->Stop();
    return true;
}

void ReportServiceEvent(const char* name, int kind, const std::string& text) {
    static const char* const kKinds[] = {"", "warning: ", "error: "};
    const char* prefix = kind >= kLogInformation && kind <= kLogError ? kKinds[kind] : "";
    WriteStandard(2, std::string(name != nullptr ? name : "") + ": " + prefix + text + "\n");
}

}  // namespace os
