// The folder picker behind "Browse": the folders inside one folder of the
// machine, as the panel's own user may read them, so that a folder to share
// can be chosen instead of typed.  The panel opens nothing a user could not
// list in a shell: a folder it may not read is refused by the system and
// said so.
#ifndef TOOLS_OVMS_PANEL_FOLDERPICKER_H
#define TOOLS_OVMS_PANEL_FOLDERPICKER_H

#include <nlohmann/json.hpp>

#include <string>

namespace panel {

// At most this many folders are listed; the answer says when there are more.
const std::size_t kMaxPickerFolders = 1000;

// {"ok", "path", "parent", "folders": [{"name", "path"}], "truncated"} for
// the absolute form of path ("" or a relative path: from the panel's own
// directory), folders in natural order; {"ok": false, "error"} when the
// folder cannot be read.
nlohmann::json BrowseFolders(const std::string& path);

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_FOLDERPICKER_H
