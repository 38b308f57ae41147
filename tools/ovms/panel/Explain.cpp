#include "tools/ovms/panel/Explain.h"

#include "OVRUDidado.h"

namespace panel {

namespace {

struct CResultRow {
    int code;
    const char* name;
    const char* meaning;
    const char* action;
};

// The library's own codes, then the numbers that the reference agent
// (ovms-agent) answers with; other agents have numbers of their own.
const CResultRow kResults[] = {
    {MS_RC_OK, "MS_RC_OK", "Done.", ""},
    {MS_RC_TYPE_CONFLIC, "MS_RC_TYPE_CONFLIC",
     "The library refused an argument before anything was sent.", "Check the value you entered."},
    {MS_RC_FAIL, "MS_RC_FAIL", "The library could not start its event channel.",
     "Restart the panel; if it happens again, check that UDP sockets are allowed."},
    {MS_RC_NOT_CONNECTED, "MS_RC_NOT_CONNECTED",
     "The agent cannot be reached: it is not running or it stopped answering.",
     "Start the agent (ovms-agent, or the media server's service). The panel tries again by "
     "itself and recovers when the agent is back."},
    {MS_RC_REPLY_TOO_LARGE, "MS_RC_REPLY_TOO_LARGE", "The agent's answer was too large to take.",
     "Share fewer folders or shorter paths; if it persists, the agent is misbehaving."},
    {MS_RC_NO_ART_FOLDER, "MS_RC_NO_ART_FOLDER",
     "The album-art folder for thumbnails does not exist.",
     "Start the agent once: it creates the folder in the data directory."},
    {MS_RC_NAME_TOO_LONG, "MS_RC_NAME_TOO_LONG", "The name is longer than 260 characters.",
     "Choose a shorter name."},
    {MS_RC_OUT_OF_RANGE, "MS_RC_OUT_OF_RANGE", "A size is larger than 1073741824 bytes.",
     "Enter a smaller size."},
    {MS_RC_VALUE_TOO_LONG, "MS_RC_VALUE_TOO_LONG",
     "The agent answered with a text too long for the library's buffer.",
     "Use shorter names or paths; if it persists, the agent is misbehaving."},
    {400, "", "The agent did not understand the request.", "Check the library and agent versions."},
    {401, "", "The agent does not know this request.", "Update the agent."},
    {402, "", "The request lacked a value the agent needs.", "Fill in every field."},
    {403, "", "The agent refused a value (empty, or not a number).", "Check what you entered."},
    {404, "",
     "Not found: the folder is not shared, or the file is not in the shared content "
     "(hidden, excluded, or not a media file).",
     "Check the path and the folder list."},
    {405, "", "The path is not a folder, or it does not exist on the agent's machine.",
     "Enter the full path of an existing folder."},
    {406, "", "The agent could not read the thumbnail file.",
     "Check the data directory's album-art folder."},
    {407, "", "The media server is stopped, so it serves no files.",
     "Start the server (Server: Start)."},
    {409, "", "The agent already shares 256 folders, all it can list.", "Remove a folder first."},
    {413, "", "The request was too long for the agent.", "Use shorter paths."},
    {414, "", "The agent does not know this extension command.", "Update the agent."},
    {415, "", "The answer would be too large for the library.", "Share fewer folders."},
    {500, "", "The agent could not save the change to its state file.",
     "Check the free space and the rights of the agent's data directory."},
};

}  // namespace

CMeaning ExplainResult(int code) {
    for (const CResultRow& row : kResults)
        if (row.code == code) return CMeaning{row.name, row.meaning, row.action};
    return CMeaning{"", "The agent answered with its own status " + std::to_string(code) + ".",
                    "See the agent's documentation for this number."};
}

CEventMeaning ExplainEvent(int type, int status) {
    switch (type) {
        case MS_EVENT_PATH_1: {
            static const char* const kKinds[] = {"other", "audio", "video", "image"};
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
            return CEventMeaning{
                "MS_EVENT_PATH_RESULT", "OnNotifyPathResult",
                "The answer to a resource request, with the file's details.",
                status == 0 ? "success" : "failed, status " + std::to_string(status)};
        default:
            return CEventMeaning{"", "", "An event of an unknown type.",
                                 "status " + std::to_string(status)};
    }
}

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
