// No Service Control Manager on POSIX: systemd runs the agent from the units
// that the installation puts in place (see docs/agent-guide.md).
#include <pwd.h>
#include <unistd.h>

#include "os/tools.h"

namespace os {

namespace {

int Unsupported(std::string* error) {
    if (error != nullptr)
        *error =
            "there is no Service Control Manager on this system: systemd runs the agent "
            "(systemctl enable --now ovms-agent)";
    return kServiceUnsupported;
}

}  // namespace

int InstallService(const CServiceConfig&, std::string* error, std::string*) {
    return Unsupported(error);
}
int UninstallService(const char*, std::string* error) { return Unsupported(error); }
int StartServiceByName(const char*, int, std::string* error) { return Unsupported(error); }
int StopServiceByName(const char*, int, std::string* error) { return Unsupported(error); }
int QueryService(const char*, CServiceStatus*, std::string* error) { return Unsupported(error); }

std::string CurrentAccount() {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[16384];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return std::string();
    return found->pw_name;
}

bool GrantDirectory(const char*, const char*, std::string*) { return true; }

}  // namespace os
