#include "tools/agent/upnp/Didl.h"

#include "tools/agent/Common.h"
#include "tools/agent/upnp/Dlna.h"
#include "tools/agent/upnp/Xml.h"

namespace agent {
namespace upnp {

CFilter::CFilter(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string name = text.substr(start, comma - start);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "*") m_all = true;
        if (!name.empty()) m_names.insert(name);
        start = comma + 1;
    }
}

bool CFilter::Wants(const char* property) const {
    if (m_all || m_names.count(property) != 0) return true;
    // "res" alone is asked for by naming any of its attributes.
    const std::string name = property;
    if (name == "res")
        for (const std::string& asked : m_names)
            if (asked.compare(0, 4, "res@") == 0) return true;
    // An attribute of containers or items may be named with or without its
    // element ("@childCount", "container@childCount").
    if (name[0] == '@')
        return m_names.count("container" + name) != 0 || m_names.count("item" + name) != 0;
    return false;
}

std::string DidlOpen() {
    return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
           "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
}

std::string DidlClose() { return "</DIDL-Lite>"; }

std::string DidlObject(const CContentTree&, const CObject& object, const CFilter& filter,
                       const std::string& base_url) {
    std::string xml = object.container ? "<container" : "<item";
    xml += " id=\"" + XmlEscape(object.id) + "\" parentID=\"" + XmlEscape(ParentId(object.id)) +
           "\" restricted=\"1\"";
    if (object.container) {
        if (filter.Wants("@childCount"))
            xml += " childCount=\"" + std::to_string(object.children.size()) + "\"";
        if (filter.Wants("@searchable")) xml += " searchable=\"1\"";
    }
    xml += "><dc:title>" + XmlEscape(object.title) + "</dc:title><upnp:class>" +
           ObjectClass(object) + "</upnp:class>";
    if (object.art != Art::kNone && filter.Wants("upnp:albumArtURI")) {
        xml += "<upnp:albumArtURI";
        const std::string profile = ArtProfile(object.art);
        if (!profile.empty()) xml += " dlna:profileID=\"" + profile + "\"";
        xml += ">" + XmlEscape(base_url + ArtPath(object)) + "</upnp:albumArtURI>";
    }
    if (!object.container && filter.Wants("res")) {
        xml += "<res protocolInfo=\"" + XmlEscape(ProtocolInfo(object.path, object.kind)) + "\"";
        if (filter.Wants("res@size")) xml += " size=\"" + std::to_string(object.size) + "\"";
        if (object.info.duration_ms >= 0 && object.kind != kKindImage &&
            filter.Wants("res@duration"))
            xml += " duration=\"" + DurationText(object.info.duration_ms) + "\"";
        if (object.info.width > 0 && object.kind != kKindAudio && filter.Wants("res@resolution"))
            xml += " resolution=\"" + std::to_string(object.info.width) + "x" +
                   std::to_string(object.info.height) + "\"";
        xml += ">" + XmlEscape(base_url + FilePath(object)) + "</res>";
    }
    xml += object.container ? "</container>" : "</item>";
    return xml;
}

}  // namespace upnp
}  // namespace agent
