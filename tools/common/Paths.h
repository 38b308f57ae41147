// Path rules the tools share, on canonical paths.  On Windows both
// separators count and letter case is ignored.
#ifndef TOOLS_COMMON_PATHS_H
#define TOOLS_COMMON_PATHS_H

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// path is folder itself or lies below it.
bool PathWithin(std::string_view path, std::string_view folder);
// path lies within rule as given or, when rule names something that exists,
// within its canonical form (links resolved).
bool WithinRule(const std::string& path, const std::string& rule);
// Whether final, the path of an opened file with every link resolved, is a
// file of the shared folder whose canonical root is root: inside it and in
// none of its exclusions.  The agent serves by this rule, and the panel
// reads pictures by it.
bool InShare(const std::string& final, const std::string& root,
             const std::vector<std::string>& exclusions);
// Whether a path names ".." anywhere: a path that climbs out of where it
// seems to lie.
bool ClimbsUp(const std::string& path);

// The exclusion list of ShareFolderEx: folders separated by '|' (a
// character no Windows path holds), each absolute or relative to the
// shared folder.
std::vector<std::string> SplitExclusions(const std::string& list, const std::string& folder);
std::string JoinExclusions(const std::vector<std::string>& exclusions);

}  // namespace tools

#endif  // TOOLS_COMMON_PATHS_H
