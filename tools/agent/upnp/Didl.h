// DIDL-Lite, the XML that Browse and Search answer with, and the Filter
// argument that chooses the optional properties.
#ifndef TOOLS_AGENT_UPNP_DIDL_H
#define TOOLS_AGENT_UPNP_DIDL_H

#include <set>
#include <string>
#include <vector>

#include "tools/agent/upnp/Content.h"

namespace agent {
namespace upnp {

// "*" wants everything; otherwise a comma-separated list of property
// names.  The required ones (id, parentID, restricted, dc:title,
// upnp:class, res@protocolInfo) are written whatever it says.
class CFilter {
public:
    explicit CFilter(const std::string& text);
    bool Wants(const char* property) const;

private:
    bool m_all = false;
    std::set<std::string> m_names;
};

// Writes DIDL-Lite at the end of one buffer, reserved once by its owner:
// no string is made per object, per escape or per attribute.
class CDidlWriter {
public:
    // base_url: "http://<address>:<port>", where the player reaches this
    // agent.  Opens the document.
    CDidlWriter(const CFilter& filter, const std::string& base_url, std::string* out);
    // One container or item.
    void Object(const CObject& object);
    // Closes the document; nothing more is written.
    void Close();

private:
    struct CProtocolInfo {
        std::string extension;  // the bytes after the file name's last dot
        bool dotted = false;    // false: the name has no extension
        int kind = 0;
        std::string escaped;
    };
    const std::string& ProtocolInfoOf(const CObject& item);

    std::string* m_out;
    std::string m_base_url;  // escaped
    bool m_child_count, m_searchable, m_album_art, m_res, m_res_size, m_res_duration,
        m_res_resolution;
    std::vector<CProtocolInfo> m_protocol_infos;  // the few a page needs, made once each
};

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_DIDL_H
