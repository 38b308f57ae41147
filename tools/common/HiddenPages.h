// The reference agent's list of hidden paths, read a page at a time with
// its extension command kExtListHidden: each page is "N|entry|entry...",
// N the length of the whole list.  An entry is its path with '%', '|', CR
// and LF written as %25, %7C, %0D and %0A, so that any path reads back
// whole, and a path without them is written as it is.  The agent writes
// entries and ovms and the tests read pages with these two functions.
#ifndef TOOLS_COMMON_HIDDENPAGES_H
#define TOOLS_COMMON_HIDDENPAGES_H

#include <cstddef>
#include <string>
#include <vector>

namespace tools {

// A path as a page's entry, without the '|' before it.
std::string HiddenEntry(const std::string& path);

// Appends the page's entries, read back into their paths, to *entries and
// sets *total; false (nothing appended) when the page does not begin with a
// count of up to 9 digits.  A '%' that begins none of the four codes is
// kept as it is (an agent before the codes listed such paths unchanged).
bool ParseHiddenPage(const std::string& page, std::size_t* total,
                     std::vector<std::string>* entries);

}  // namespace tools

#endif  // TOOLS_COMMON_HIDDENPAGES_H
