// Result codes by name and meaning, as ovms prints them: the library's own
// codes, and the status numbers of the reference agent that reach the host
// unchanged, read from the C++ layer's list (OVRUDidado/Results.hpp).
#ifndef TOOLS_OVMS_RESULTS_H
#define TOOLS_OVMS_RESULTS_H

#include <string>

namespace ovms {

// "MS_RC_OK" ... for the library's codes, "" for an agent's status.
const char* ResultName(int code);
// What the code means, in a few words; for an agent's status the reference
// agent's meaning, "" for a number neither knows.
const char* ResultMeaning(int code);
// What a user can do about it, "" when nothing is known.
const char* ResultRemedy(int code);
// "MS_RC_NAME_TOO_LONG (29): SetFriendlyName over 260 characters" or
// "agent status 404: not found ..." in one line; own_meaning, when given,
// stands in place of the general words.
std::string DescribeResult(int code, const std::string& own_meaning = std::string());
// What a result means for this command in particular ("this folder is not
// shared" for unshare's 404, the check that priority 0 fails), "" when the
// general meaning says it all.  wide: the UTF-16 variant ran.
const char* CommandMeaning(const std::string& command, int code, bool wide);

}  // namespace ovms

#endif  // TOOLS_OVMS_RESULTS_H
