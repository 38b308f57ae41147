// An event handler that ignores every event, for the host programs that
// need one registered (so that the event thread runs) and count nothing.
#ifndef TESTS_HOSTS_QUIETHANDLER_H
#define TESTS_HOSTS_QUIETHANDLER_H

#include "OVRUDidado.h"

class QuietHandler : public IOV_MS_EventHandler {
public:
    void OnNotifyPath1(int, const OV_WCHAR*) override {}
    void OnNotifyPath2(int, const OV_WCHAR*) override {}
    void OnNotifyPath3(int, const OV_WCHAR*) override {}
    void OnNotifyPath4(int, const OV_WCHAR*) override {}
    void OnNotifyServerWakeUP(int) override {}
    void OnNotifyReserved(int) override {}
    void OnNotifyPathResult(int, const OV_WCHAR*, const OV_WCHAR*) override {}
};

#endif  // TESTS_HOSTS_QUIETHANDLER_H
