// Mistakes that the C++ layer turns into compiler diagnostics.  Built once
// per case by check-misuse.sh with -DCASE=<name>; CASE=none must compile
// without a warning, so that each diagnostic comes from its own mistake.
#include "OVRUDidado.hpp"

int Use(OVRUDidado::MediaServer& server) {
#if CASE_dropped_result
    server.StartMediaServer();
#elif CASE_dropped_outcome
    server.GetServerState();
#elif CASE_dropped_request
    server.RequestResource("/media/a.mp3");
#elif CASE_outcome_as_int
    int state = server.GetServerState();
    return state;
#elif CASE_result_as_int
    int result = server.StartMediaServer();
    return result;
#elif CASE_state_as_int
    int state = server.GetServerState().value;
    return state;
#endif
    const OVRUDidado::Result started = server.StartMediaServer();
    if (!server.GetServerState()) return 1;
    auto request = server.RequestResource("/media/a.mp3");
    return started == OVRUDidado::Result::Ok && request.Get().ok() ? 0 : 1;
}
