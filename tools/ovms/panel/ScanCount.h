// How many files a scan found, by the agent's own count of media files taken
// with every look the panel has at the scan's state: a scan starts from the
// count of the last look that saw the agent idle, so it is counted per scan
// whenever the page was opened, and events sent by other means (an
// extension's test event, a repeated datagram) do not count.  Only scans add
// files to the count, so one that began and ended between two looks is seen
// by the count alone.
#ifndef TOOLS_OVMS_PANEL_SCANCOUNT_H
#define TOOLS_OVMS_PANEL_SCANCOUNT_H

namespace panel {

class CScanCount {
public:
    // A look: the scan's state (0 idle, 1 scanning, 2 paused) and the agent's
    // file count then (-1 when it did not say).
    void Seen(int scan_state, long long count);
    // The files found by the scan under way, or by the last one once idle;
    // -1 when not known (no scan seen yet, or none seen to start from an
    // idle look).  Never below 0: unsharing during a scan lowers the count.
    long long Found() const { return m_found; }

private:
    int m_state = -1;  // none seen yet
    long long m_idle_count = -1;
    long long m_start = -1;
    long long m_found = -1;
};

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_SCANCOUNT_H
