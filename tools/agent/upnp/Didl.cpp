/*
 * Turns tree objects into DIDL-Lite text at the end of a buffer the caller owns. CFilter splits
 * the Filter argument into names, and CDidlWriter asks it about each optional property once, in
 * its constructor, keeping the answers as flags. The constructor also opens the document, so the
 * order is construct, Object for each entry, then Close.
 */
#include "tools/agent/upnp/Didl.h"

#include "tools/agent/Common.h"
#include "tools/agent/upnp/Dlna.h"
#include "tools/agent/upnp/Xml.h"

namespace agent {
namespace upnp {

// For "dc:title, res@size" the comma at 8 ends the first name, and the second is trimmed of its
// space. After the last name start is one past the size, which ends the loop. Empty names, as from
// a trailing comma, are dropped, so an empty text wants nothing optional.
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

// Names match exactly, case included. Asking for "res" brings the element but not its size,
// duration or resolution, which must be named themselves.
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

namespace {

void Append(std::string* out, const char* text) { out->append(text); }

void AppendNumber(std::int64_t number, std::string* out) {
    if (number < 0) out->push_back('-');
    // The sign is taken off in unsigned arithmetic, because negating the smallest 64-bit value as
    // signed would overflow.
    std::uint64_t value =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    // Room for the longest unsigned 64-bit number, 20 digits. They come out lowest first and are
    // copied backwards; the do loop makes 0 give one digit.
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) out->push_back(digits[--count]);
}

// The parent's id is the id up to its last slash; shares are children of
// "0", and "0" the child of "-1".
void AppendParentId(const std::string& id, std::string* out) {
    if (id == "0") return Append(out, "-1");
    const std::size_t slash = id.find_last_of('/');
    if (slash == std::string::npos) return Append(out, "0");
    // The cut is made in the raw id and only the part before it is escaped: "3/a/b.mp3" gives
    // "3/a".
    AppendXmlEscaped(id.data(), slash, out);
}

}  // namespace

// The filter is used only here and may go afterwards, but out must outlive the writer. The base
// URL is escaped once for all objects.
CDidlWriter::CDidlWriter(const CFilter& filter, const std::string& base_url, std::string* out)
    : m_out(out),
      m_base_url(XmlEscape(base_url)),
      m_child_count(filter.Wants("@childCount")),
      m_searchable(filter.Wants("@searchable")),
      m_album_art(filter.Wants("upnp:albumArtURI")),
      m_res(filter.Wants("res")),
      m_res_size(filter.Wants("res@size")),
      m_res_duration(filter.Wants("res@duration")),
      m_res_resolution(filter.Wants("res@resolution")) {
    Append(m_out,
           "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
           "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">");
}

void CDidlWriter::Close() { Append(m_out, "</DIDL-Lite>"); }

const std::string& CDidlWriter::ProtocolInfoOf(const CObject& item) {
    // Its text depends on the extension and the kind alone (an item's id
    // ends with its file's name).
    const std::string& name = item.id;
    // The last dot or slash decides: in "1/a.b/c" it is a slash, so the dot in the folder's name
    // does not count as an extension.
    const std::size_t cut = name.find_last_of("./\\");
    const bool dotted = cut != std::string::npos && name[cut] == '.';
    const std::size_t from = dotted ? cut + 1 : name.size();
    // The dotted flag tells "a." from "a", whose extensions are both empty. The comparison minds
    // case, so "MP3" and "mp3" take an entry each.
    for (const CProtocolInfo& known : m_protocol_infos)
        if (known.kind == item.kind && known.dotted == dotted &&
            name.compare(from, std::string::npos, known.extension) == 0)
            return known.escaped;
    // Keeps the list short to search: at 16 entries the one made first goes.
    if (m_protocol_infos.size() == 16) m_protocol_infos.erase(m_protocol_infos.begin());
    CProtocolInfo made;
    made.extension = name.substr(from);
    made.dotted = dotted;
    made.kind = item.kind;
    made.escaped = XmlEscape(ProtocolInfo(name, item.kind));
    m_protocol_infos.push_back(std::move(made));
    // The reference points into the vector, and a later call may move or erase its elements, so it
    // must be used before the next call, as Object does.
    return m_protocol_infos.back().escaped;
}

void CDidlWriter::Object(const CObject& object) {
    std::string* out = m_out;
    Append(out, object.container ? "<container id=\"" : "<item id=\"");
    AppendXmlEscaped(object.id, out);
    Append(out, "\" parentID=\"");
    AppendParentId(object.id, out);
    Append(out, "\" restricted=\"1\"");
    if (object.container) {
        if (m_child_count) {
            Append(out, " childCount=\"");
            // Counts direct children only, not what lies deeper.
            AppendNumber(static_cast<std::int64_t>(object.children.size()), out);
            out->push_back('"');
        }
        // The same for every container, since Search takes any container as its scope.
        if (m_searchable) Append(out, " searchable=\"1\"");
    }
    Append(out, "><dc:title>");
    AppendXmlEscaped(object.title, out);
    Append(out, "</dc:title><upnp:class>");
    Append(out, ObjectClass(object));
    Append(out, "</upnp:class>");
    if (object.art != Art::kNone && m_album_art) {
        Append(out, "<upnp:albumArtURI");
        const char* profile = ArtProfile(object.art);
        // Art that fits no thumbnail profile is still offered, only without the attribute.
        if (*profile != '\0') {
            Append(out, " dlna:profileID=\"");
            Append(out, profile);
            out->push_back('"');
        }
        out->push_back('>');
        out->append(m_base_url);
        Append(out, "/art/");
        AppendPercentEncoded(object.id, out);  // nothing in it to escape
        Append(out, "</upnp:albumArtURI>");
    }
    if (!object.container && m_res) {
        Append(out, "<res protocolInfo=\"");
        out->append(ProtocolInfoOf(object));
        out->push_back('"');
        if (m_res_size) {
            Append(out, " size=\"");
            AppendNumber(object.size, out);
            out->push_back('"');
        }
        // A negative duration is left out, while 0 is written. Images get none.
        if (object.info.duration_ms >= 0 && object.kind != kKindImage && m_res_duration) {
            Append(out, " duration=\"");
            out->append(DurationText(object.info.duration_ms));
            out->push_back('"');
        }
        // The width decides for both numbers, so width and height must be set together.
        if (object.info.width > 0 && object.kind != kKindAudio && m_res_resolution) {
            Append(out, " resolution=\"");
            AppendNumber(object.info.width, out);
            out->push_back('x');
            AppendNumber(object.info.height, out);
            out->push_back('"');
        }
        out->push_back('>');
        out->append(m_base_url);
        Append(out, "/files/");
        AppendPercentEncoded(object.id, out);
        Append(out, "</res>");
    }
    Append(out, object.container ? "</container>" : "</item>");
}

}  // namespace upnp
}  // namespace agent
