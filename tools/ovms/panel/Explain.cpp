/*
 * Turns result codes, event types and state numbers into words for a user. ExplainResult looks a
 * code up in the C++ layer's list and otherwise builds a text around the bare number, while
 * ExplainEvent and the two state functions choose from fixed cases. An unknown number gets a text
 * too, so callers need no check of their own. Nothing is kept between calls.
 */
#include "tools/ovms/panel/Explain.h"

#include "OVRUDidado.hpp"

namespace panel {

namespace {

// "a few words" -> "A few words."
std::string Sentence(const char* words) {
    // words must not be null, since a std::string is built from it. An empty text stays empty
    // instead of becoming a lone full stop.
    std::string text = words;
    if (text.empty()) return text;
    // Only a to z is changed; a capital, a digit or the first byte of a multi-byte character stays
    // as it is.
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

}  // namespace

// The words come from the C++ layer's one list of result codes: the
// library's own, and the numbers that the reference agent (ovms-agent)
// answers with; other agents have numbers of their own.
CMeaning ExplainResult(int code) {
    const OVRUDidado::ResultCode* row = OVRUDidado::FindResultCode(code);
    if (row != nullptr) return CMeaning{row->name, Sentence(row->meaning), Sentence(row->remedy)};
    // The empty name marks a code that the list does not hold.
    return CMeaning{"", "The agent answered with its own status " + std::to_string(code) + ".",
                    "See the agent's documentation for this number."};
}

CEventMeaning ExplainEvent(int type, int status) {
    switch (type) {
        case MS_EVENT_PATH_1: {
            static const char* const kKinds[] = {"other", "audio", "video", "image"};
            // The range is tested before the array is read: status 2 gives "kind: video", 7 gives
            // "status 7".
            return CEventMeaning{"MS_EVENT_PATH_1", "OnNotifyPath1", "The scan found a media file.",
                                 status >= 0 && status <= 3 ? std::string("kind: ") + kKinds[status]
                                                            : "status " + std::to_string(status)};
        }
        case MS_EVENT_PATH_2:
            return CEventMeaning{"MS_EVENT_PATH_2", "OnNotifyPath2", "A path notice (second kind).",
                                 "status " + std::to_string(status)};
        case MS_EVENT_PATH_3:
            return CEventMeaning{"MS_EVENT_PATH_3", "OnNotifyPath3", "A path notice (third kind).",
                                 "status " + std::to_string(status)};
        case MS_EVENT_PATH_4:
            return CEventMeaning{"MS_EVENT_PATH_4", "OnNotifyPath4", "A path notice (fourth kind).",
                                 "status " + std::to_string(status)};
        case MS_EVENT_SERVER_WAKEUP:
            return CEventMeaning{"MS_EVENT_SERVER_WAKEUP", "OnNotifyServerWakeUP",
                                 "The media server started or woke up.",
                                 std::string("server ") + ServerStateText(status)};
        case MS_EVENT_PATH_RESULT:
            // Any status but 0 counts as a failure and keeps its number: 3 gives "failed, status
            // 3".
            return CEventMeaning{
                "MS_EVENT_PATH_RESULT", "OnNotifyPathResult",
                "The answer to a resource request, with the file's details.",
                status == 0 ? "success" : "failed, status " + std::to_string(status)};
        default:
            return CEventMeaning{"", "", "An event of an unknown type.",
                                 "status " + std::to_string(status)};
    }
}

// ExplainEvent puts "server " in front, so the words must read on from it: 1 gives "server
// running", 5 gives "server in an unknown state".
const char* ServerStateText(int state) {
    switch (state) {
        case 0:
            return "stopped";
        case 1:
            return "running";
        default:
            return "in an unknown state";
    }
}

const char* ScanStateText(int state) {
    switch (state) {
        case 0:
            return "idle";
        case 1:
            return "scanning";
        case 2:
            return "paused";
        default:
            return "unknown";
    }
}

}  // namespace panel
