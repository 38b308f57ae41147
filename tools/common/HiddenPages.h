// The reference agent's list of hidden paths, read a page at a time with
// its extension command kExtListHidden: each page is "N|entry|entry...",
// N the length of the whole list.  ovms and the tests read it with this
// one parser.
#ifndef TOOLS_COMMON_HIDDENPAGES_H
#define TOOLS_COMMON_HIDDENPAGES_H

#include <cstddef>
#include <string>
#include <vector>

namespace tools {

// Appends the page's entries to *entries and sets *total; false (nothing
// appended) when the page does not begin with a count of up to 9 digits.
bool ParseHiddenPage(const std::string& page, std::size_t* total,
                     std::vector<std::string>* entries);

}  // namespace tools

#endif  // TOOLS_COMMON_HIDDENPAGES_H
