// The page's files, built into the program from tools/ovms/panel/web/.
#ifndef TOOLS_OVMS_PANEL_ASSETS_H
#define TOOLS_OVMS_PANEL_ASSETS_H

#include <cstddef>
#include <string>

namespace panel {

struct CAsset {
    const char* path;  // "/index.html", "/panel.js" ...
    const unsigned char* data;
    std::size_t size;
};

// Null for a path that names no file of the page.
const CAsset* FindAsset(const std::string& path);
// The Content-Type for an asset's name.
const char* AssetType(const std::string& path);

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_ASSETS_H
