/*
 * Turns result codes into words. Two sources are used: a table here for what a code means to one
 * command, and the C++ layer's list, searched by code, for names, general meanings and remedies.
 * The lookups return "" and not null when they find nothing, so callers can test for emptiness or
 * build a std::string from the answer directly. DescribeResult joins name, number and meaning into
 * the line that is shown.
 */
#include "tools/ovms/Results.h"

#include "OVRUDidado.hpp"

namespace ovms {

// The words come from the C++ layer's one list of result codes.

namespace {

// Per command: what a result means there, beside the list's general words.
// variant 0 either variant, 1 the narrow one only, 2 the UTF-16 one only.
struct CCommandResult {
    const char* command;
    int code;
    int variant;
    const char* meaning;
};

// The first matching row wins, so a row for variant 0 placed above a narrower one for the same
// command and code would hide it. Codes of the library and status numbers of the agent stand side
// by side, as both arrive in the same result.
const CCommandResult kCommandResults[] = {
    {"unshare", 404, 0, "this folder is not shared: ovms folders lists the shared ones"},
    {"url", 404, 0,
     "the file is missing, or not in a shared folder, or hidden or left out by an exclusion"},
    {"res", 404, 0,
     "the file is missing, or not in a shared folder, or hidden or left out by an exclusion"},
    {"remove-service", 404, 0, "no service of this type was added"},
    {"unhide", 404, 0, "this path is not hidden: ovms hidden lists the hidden paths as they are"},
    {"hidden", 414, 0, "this agent keeps no list of hidden paths (only the reference agent does)"},
    {"ext", 414, 0,
     "the agent does not know this extension command: ovms ext --help lists the reference "
     "agent's"},
    {"unhide", 414, 0, "this agent cannot show hidden paths again (only the reference agent can)"},
    {"set-min-size", 403, 0, "a size is negative: give 0 or more bytes for each kind"},
    {"add-service", 403, 0, "the agent takes a port of 1 to 65535 and a type of 0 or more"},
    {"priority", MS_RC_TYPE_CONFLIC, 0,
     "the library refuses priority 0 and sends nothing; any other number is sent"},
    {"add-service", MS_RC_TYPE_CONFLIC, 0,
     "the library takes a port of 1 or more and a type of 0 or more, and sends nothing else"},
    {"set-name", MS_RC_TYPE_CONFLIC, 0,
     "the name is empty or holds a line break; the library sent nothing"},
    {"set-name", MS_RC_NAME_TOO_LONG, 1,
     "the name is over 260 bytes of UTF-8 (a letter outside ASCII takes 2 to 4 bytes); --wide "
     "counts 260 UTF-16 units instead"},
    {"set-name", MS_RC_NAME_TOO_LONG, 2, "the name is over 260 UTF-16 units"},
};

}  // namespace

// The variant that ran is 2 for wide and 1 otherwise: set-name with MS_RC_NAME_TOO_LONG speaks of
// bytes for the narrow call and of UTF-16 units for the wide one. The command must be spelled
// exactly as in the table.
const char* CommandMeaning(const std::string& command, int code, bool wide) {
    for (const CCommandResult& row : kCommandResults)
        if (command == row.command && code == row.code &&
            (row.variant == 0 || row.variant == (wide ? 2 : 1)))
            return row.meaning;
    return "";
}

const char* ResultName(int code) {
    const OVRUDidado::ResultCode* row = OVRUDidado::FindResultCode(code);
    return row != nullptr ? row->name : "";
}

const char* ResultRemedy(int code) {
    const OVRUDidado::ResultCode* row = OVRUDidado::FindResultCode(code);
    return row != nullptr ? row->remedy : "";
}

const char* ResultMeaning(int code) {
    const OVRUDidado::ResultCode* row = OVRUDidado::FindResultCode(code);
    return row != nullptr ? row->meaning : "";
}

// A code without a name is taken for an agent's status: 404 with the meaning "not shared" gives
// "agent status 404: not shared". With no meaning from either source the text ends after the
// number.
std::string DescribeResult(int code, const std::string& own_meaning) {
    const std::string name = ResultName(code);
    const std::string meaning = own_meaning.empty() ? ResultMeaning(code) : own_meaning;
    std::string text = name.empty() ? "agent status " + std::to_string(code)
                                    : name + " (" + std::to_string(code) + ")";
    if (!meaning.empty()) text += ": " + meaning;
    return text;
}

}  // namespace ovms
