#include "tools/agent/service/Worker.h"

#include <cstdio>
#include <string>

#include "os/tools.h"
#include "tools/agent/service/Supervisor.h"

namespace agent {

int RunWorker(CAgentOptions options) {
    options.supervised = true;
    CAgent server(options);
    if (!server.Start()) {
        os::WriteStandard(2, "ovms-agent worker: " + server.Error() + "\n");
        return 1;
    }
    std::string line;
    char buffer[256];
    for (;;) {
        const int n = os::ReadStandardInput(buffer, sizeof buffer);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                // Only the supervisor writes here; a runaway line is dropped.
                if (line.size() < 64) line += buffer[i];
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Both reopen what is down: after sleep the listener may be gone.
            if (line == kWorkerRestart || line == kWorkerResume) server.RequestRestart();
            line.clear();
        }
    }
    server.Stop();
    return 0;
}

}  // namespace agent
