/*
 * Keeps the DumpMsg registry value set to 1 for the life of one object, then puts back the earlier
 * state. On() takes a snapshot through ReadLogSwitches() before it writes, and the destructor
 * works from that snapshot alone.
 */
#include "tools/ovms/DebugSwitch.h"

#include "common/Text.h"
#include "log/LogLocations.h"

namespace ovms {

namespace {

const os::wchar kDumpMsg[] = OS_W("DumpMsg");
const os::wchar kAutoTestLog[] = OS_W("DumpAutoTestLog");

std::basic_string<os::wchar> Key() {
    os::wchar key[kLogSwitchKeySize];
    LogSwitchKey(key, kLogSwitchKeySize);
    return key;
}

}  // namespace

CLogSwitches ReadLogSwitches() {
    const std::basic_string<os::wchar> key = Key();
    const os::wchar* const names[2] = {kDumpMsg, kAutoTestLog};
    // A missing value leaves its output as it was: two readings with
    // different starting values tell a missing value from a present one.
    std::uint32_t first[2] = {0, 0};
    std::uint32_t second[2] = {1, 0};
    CLogSwitches switches;
    switches.key_found = os::ReadMachineDwords(key.c_str(), names, first, 2);
    if (!switches.key_found) return switches;
    os::ReadMachineDwords(key.c_str(), names, second, 2);
    // A missing DumpMsg keeps the starting values 0 and 1, which differ, so it counts as not
    // found; a stored 5 reads as 5 both times and counts as found.
    switches.dump_msg_found = first[0] == second[0];
    switches.dump_msg = first[0];
    switches.auto_test_log = first[1];
    return switches;
}

bool CDebugSwitch::On(std::string* error) {
    m_key = Key();
    // Must come before the write, or the snapshot would hold our own 1.
    m_before = ReadLogSwitches();
    if (!os::WriteMachineDword(m_key.c_str(), kDumpMsg, 1)) {
        *error = "cannot set DumpMsg of HKEY_LOCAL_MACHINE\\" + ToUtf8(m_key.c_str()) +
                 " (on Windows this needs an administrator)";
        return false;
    }
    // Set only after a successful write, so a failed On() leaves the destructor nothing to undo.
    m_on = true;
    return true;
}

CDebugSwitch::~CDebugSwitch() {
    if (!m_on) return;
    if (!m_before.key_found)
        os::DeleteMachineKey(m_key.c_str());
    else
        os::WriteMachineDword(m_key.c_str(), kDumpMsg,
                              m_before.dump_msg_found ? m_before.dump_msg : 0);
}

}  // namespace ovms
