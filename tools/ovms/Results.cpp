#include "tools/ovms/Results.h"

#include "OVRUDidado.h"

namespace ovms {

namespace {

struct CResult {
    int code;
    const char* name;  // "" for an agent's status
    const char* meaning;
};

const CResult kResults[] = {
    {MS_RC_OK, "MS_RC_OK", "success"},
    {MS_RC_TYPE_CONFLIC, "MS_RC_TYPE_CONFLIC",
     "an argument failed the library's check (empty, a line break, too long); nothing was sent"},
    {MS_RC_FAIL, "MS_RC_FAIL", "the library could not create its object or start its event thread"},
    {MS_RC_NOT_CONNECTED, "MS_RC_NOT_CONNECTED",
     "the agent did not answer: no connection, or it broke before a reply"},
    {MS_RC_REPLY_TOO_LARGE, "MS_RC_REPLY_TOO_LARGE",
     "the agent's reply was too large (header over 8192 bytes or body over 64 MiB)"},
    {MS_RC_NO_ART_FOLDER, "MS_RC_NO_ART_FOLDER",
     "a thumbnail was given but the data directory has no album-art folder"},
    {MS_RC_NAME_TOO_LONG, "MS_RC_NAME_TOO_LONG", "the friendly name is over 260 characters"},
    {MS_RC_OUT_OF_RANGE, "MS_RC_OUT_OF_RANGE", "a minimum size is over 1073741824 bytes"},
    {MS_RC_VALUE_TOO_LONG, "MS_RC_VALUE_TOO_LONG",
     "the agent's answer does not fit the host's buffer"},
    // The reference agent's statuses.
    {400, "", "not a request (the agent closed the connection)"},
    {401, "", "the agent does not know this function"},
    {402, "", "an argument of the request is missing"},
    {403, "", "a bad argument value (not a number, empty, out of range)"},
    {404, "", "not found: a folder that is not shared, or a file missing or outside the shares"},
    {405, "", "not a folder"},
    {406, "", "the thumbnail file cannot be read"},
    {407, "", "the media server is stopped (start it with: ovms start)"},
    {409, "", "more than 256 shared folders"},
    {410, "",
     "the path holds ',' '|' or a line break, which the shared-folder lists cannot carry; "
     "rename the folder or share a folder above it"},
    {411, "", "not an absolute path: the agent takes no path relative to its own directory"},
    {413, "", "the request header is too large (the agent closed the connection)"},
    {414, "", "the agent does not know this extension command"},
    {415, "", "the reply would not fit the client's 8192 bytes"},
    {500, "", "the agent could not save the change"},
};

const CResult* Find(int code) {
    for (const CResult& result : kResults)
        if (result.code == code) return &result;
    return nullptr;
}

}  // namespace

const char* ResultName(int code) {
    const CResult* result = Find(code);
    return result != nullptr ? result->name : "";
}

const char* ResultMeaning(int code) {
    const CResult* result = Find(code);
    return result != nullptr ? result->meaning : "";
}

std::string DescribeResult(int code) {
    const std::string name = ResultName(code);
    const std::string meaning = ResultMeaning(code);
    std::string text = name.empty() ? "agent status " + std::to_string(code)
                                    : name + " (" + std::to_string(code) + ")";
    if (!meaning.empty()) text += ": " + meaning;
    return text;
}

}  // namespace ovms
