// Arguments as the user typed them, made into what the agent needs: paths
// absolute from ovms's own current directory (the agent runs elsewhere),
// and the agent's address checked before anything is loaded.
#ifndef TOOLS_OVMS_ARGUMENTS_H
#define TOOLS_OVMS_ARGUMENTS_H

#include <string>

namespace ovms {

// The absolute form of a path argument, without a trailing separator
// ("media/" in /home/u is "/home/u/media").  The text as given when it has
// no absolute form (an empty text).
std::string AbsolutePath(const std::string& path);

// An exclusion of `share --exclude`: one that is relative names a folder
// below the shared one and stays as it is; an absolute one is normalised.
std::string ExclusionPath(const std::string& path);

// Whether text is an address the library can use: "a.b.c.d" with four
// decimal numbers of 0 to 255, optionally ":PORT" with a port of 1 to 65535.
// False with what is wrong in *error.
bool CheckAddress(const std::string& text, std::string* error);
// The accepted forms, for the usage error.
extern const char kAddressForms[];

}  // namespace ovms

#endif  // TOOLS_OVMS_ARGUMENTS_H
