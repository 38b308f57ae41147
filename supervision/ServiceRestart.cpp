// The restart request: the agent's service side creates a named event and
// restarts the agent when it is set.  This side only opens and sets it, once
// per failed connection, and never waits for the agent to come back.
#include "supervision/ServiceRestart.h"

#include <cstdio>
#include <cstring>

#include "log/DebugLog.h"
#include "os/os.h"
#include "supervision/CommonSettings.h"

namespace {

// "Yes" in any letter case switches restart requests on.
bool IsYesIgnoringCase(const char* value) {
    const char yes[] = "yes";
    for (int i = 0; i < 3; ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != yes[i]) return false;
    }
    return value[3] == 0;
}

}  // namespace

void RestartMediaServer() {
    DebugLog("[CClientMediaServer] RestartMediaServer Enter");

    char path[kCommonSettingsPathSize];
    CommonSettingsPath(path);
    char service_name[kServiceNameSize];
    os::ReadProfileString(kSettingsSection, kServiceNameKey, kDefaultServiceName, service_name,
                          kServiceNameSize, path);
    char restart[kTimeOutRestartSize];
    os::ReadProfileString(kSettingsSection, kTimeOutRestartKey, kDefaultTimeOutRestart, restart,
                          kTimeOutRestartSize, path);
    if (!IsYesIgnoringCase(restart)) return;  // switched off: no "End" line either

    // The event lives in the global namespace so that the service and every
    // logged-on user's processes meet at the same object.
    char event_name[sizeof("Global\\EventTimeOut ") + kServiceNameSize];
    const std::size_t prefix = std::strlen(kRestartEventPrefix);
    std::memcpy(event_name, kRestartEventPrefix, prefix);
    std::snprintf(event_name + prefix, sizeof event_name - prefix, "%s", service_name);

    const int error = os::SignalNamedEvent(event_name);
    if (error != 0) DebugLog("[CClientMediaServer] RestartMediaServer OpenEvent error:%d", error);
    DebugLog("[CClientMediaServer] RestartMediaServer End");
}
