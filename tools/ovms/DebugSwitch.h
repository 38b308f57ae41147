// --verbose: the library's debug log switched on for one run.  The log's
// switch is the registry value "DumpMsg", which the library reads when it is
// loaded; it is set before the load and put back as it was when the run ends
// (a key that did not exist is removed again).  While the run lasts, other
// hosts that load the library log too.
#ifndef TOOLS_OVMS_DEBUGSWITCH_H
#define TOOLS_OVMS_DEBUGSWITCH_H

#include <cstdint>
#include <string>

#include "os/tools.h"

namespace ovms {

// The switches as they stand, for ovms info.
struct CLogSwitches {
    bool key_found = false;
    bool dump_msg_found = false;
    std::uint32_t dump_msg = 0;
    std::uint32_t auto_test_log = 0;
};
CLogSwitches ReadLogSwitches();

class CDebugSwitch {
public:
    CDebugSwitch() = default;
    ~CDebugSwitch();
    CDebugSwitch(const CDebugSwitch&) = delete;
    CDebugSwitch& operator=(const CDebugSwitch&) = delete;

    // Sets "DumpMsg" to 1.  False, with *error saying why, when the key
    // cannot be written (on Windows, HKEY_LOCAL_MACHINE needs an
    // administrator).
    bool On(std::string* error);

private:
    std::basic_string<os::wchar> m_key;
    bool m_on = false;
    CLogSwitches m_before;
};

}  // namespace ovms

#endif  // TOOLS_OVMS_DEBUGSWITCH_H
