// The device's icons, drawn by the agent itself: a play sign on a rounded
// square, as PNG and JPEG in the sizes control points ask for.
#ifndef TOOLS_AGENT_UPNP_ICONS_H
#define TOOLS_AGENT_UPNP_ICONS_H

#include <string>
#include <vector>

namespace agent {
namespace upnp {

struct CIcon {
    const char* file_name;  // below /upnp/icon/
    const char* mime_type;
    int size;  // width and height in pixels
};

const std::vector<CIcon>& IconList();
const CIcon* FindIcon(const std::string& file_name);  // nullptr: not in the list
// The icon's bytes, or "" for a name not in the list.
std::string IconBytes(const std::string& file_name);
// A PNG (8-bit RGB, stored deflate blocks) of the picture at size pixels.
std::string DrawPng(int size);
// The same picture as a baseline JPEG.
std::string DrawJpeg(int size);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_ICONS_H
