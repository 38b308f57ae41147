// Files the agent creates in the data directory, a directory that other
// people may write: each one new (never a name that exists, never through
// a link planted there) and under a name nobody can guess, so that no one
// can plant a link at it beforehand or read a file being written there.
#ifndef TOOLS_AGENT_NEWFILES_H
#define TOOLS_AGENT_NEWFILES_H

#include <cstdio>
#include <string>

namespace agent {

// 32 hexadecimal digits from the system's random source; "" when it fails.
std::string RandomName();

// Creates prefix + RandomName() + suffix for writing and sets *path; null
// when no such file can be made (a name taken is tried anew a few times).
std::FILE* CreateUniqueFile(const std::string& prefix, const std::string& suffix,
                            std::string* path);

}  // namespace agent

#endif  // TOOLS_AGENT_NEWFILES_H
