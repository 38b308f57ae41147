// The restart request: when the agent cannot be reached, the agent's service
// is asked to restart it by setting a named event that the service creates
// and watches.
#ifndef SUPERVISION_SERVICERESTART_H
#define SUPERVISION_SERVICERESTART_H

// Sets "Global\EventTimeOut <service name>" when "TimeOutRestart" of the
// common settings file (CommonSettings.h) is "Yes" in any letter case; the
// file is read anew on every call.  Returns at once: it neither waits for
// the agent to come back nor retries anything, and keeps no state.
void RestartMediaServer();

#endif  // SUPERVISION_SERVICERESTART_H
