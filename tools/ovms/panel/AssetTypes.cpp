/*
 * Picks a Content-Type by comparing the end of a path, letter case included, with a short table of
 * extensions.
 */
#include <cstring>

#include "tools/ovms/panel/Assets.h"

namespace panel {

const char* AssetType(const std::string& path) {
    struct CRow {
        const char* extension;
        const char* type;
    };
    static const CRow kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    };
    for (const CRow& row : kTypes) {
        const std::size_t length = std::strlen(row.extension);
        // The size test comes first: for "/a" and ".html" the subtraction 2 - 5 would wrap around.
        if (path.size() >= length && path.compare(path.size() - length, length, row.extension) == 0)
            return row.type;
    }
    return "application/octet-stream";
}

}  // namespace panel
