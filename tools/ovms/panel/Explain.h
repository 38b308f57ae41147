// What the numbers mean, in words a user can act on: the library's result
// codes and the reference agent's status numbers, and the event types with
// their status values.
#ifndef TOOLS_OVMS_PANEL_EXPLAIN_H
#define TOOLS_OVMS_PANEL_EXPLAIN_H

#include <string>

namespace panel {

struct CMeaning {
    const char* name;     // "MS_RC_NOT_CONNECTED", "" for a number of the agent's
    std::string meaning;  // what happened
    std::string action;   // what to do about it
};

CMeaning ExplainResult(int code);

struct CEventMeaning {
    const char* name;     // MS_EVENT_PATH_1 ...
    const char* handler;  // OnNotifyPath1 ...
    std::string meaning;
    std::string status;  // the status value in words
};

CEventMeaning ExplainEvent(int type, int status);

// The words for a server, scan and log state.
const char* ServerStateText(int state);
const char* ScanStateText(int state);

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_EXPLAIN_H
