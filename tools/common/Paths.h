// Path rules the tools share, on canonical paths.  On Windows both
// separators count and letter case is ignored.
#ifndef TOOLS_COMMON_PATHS_H
#define TOOLS_COMMON_PATHS_H

#include <string>
#include <vector>

namespace tools {

// path is folder itself or lies below it.
bool PathWithin(const std::string& path, const std::string& folder);
// The exclusion list of ShareFolderEx: folders separated by '|' (a
// character no Windows path holds), each absolute or relative to the
// shared folder.
std::vector<std::string> SplitExclusions(const std::string& list, const std::string& folder);
std::string JoinExclusions(const std::vector<std::string>& exclusions);

}  // namespace tools

#endif  // TOOLS_COMMON_PATHS_H
