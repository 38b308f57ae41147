// The agent's side of the media server: which interfaces it is seen on,
// what the content tree holds (the shared folders and the catalog, through
// the same sharing rules as file URLs) and the routes it adds to the file
// server.
#include "os/tools.h"
#include "tools/agent/Agent.h"
#include "tools/agent/upnp/Dlna.h"

namespace agent {

namespace {

std::string Title(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && (path[end - 1] == '/' || path[end - 1] == OS_SEP_CHAR)) --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != OS_SEP_CHAR) --start;
    return start < end ? path.substr(start, end - start) : path;
}

}  // namespace

bool CAgent::PrepareMediaServer() {
    std::vector<std::string> names;
    {
        CLock lock(m_mutex);
        if (m_options.upnp_interfaces_given &&
            m_state.upnp_interfaces != m_options.upnp_interfaces) {
            m_state.upnp_interfaces = m_options.upnp_interfaces;
            if (!SaveState(m_state_path, m_state)) {
                m_error = "cannot write the state file " + m_state_path;
                return false;
            }
            m_saved_state = m_state;
        }
        names = m_state.upnp_interfaces;
    }
    m_networks.clear();
    std::string bad;
    if (!upnp::ResolveNetworks(names, &m_networks, &bad)) {
        m_error = "no IPv4 interface or address \"" + bad +
                  "\" here for the media server (see --upnp-interface)";
        return false;
    }
    if (m_media) return true;  // the routes are in place already
    upnp::CMediaHost host;
    host.started = [this] { return ServerStarted(); };
    host.identity = [this](std::string* name, std::string* udn) {
        CLock lock(m_mutex);
        *name = m_state.friendly_name;
        *udn = m_state.udn;
    };
    host.generation = [this] {
        return m_state_generation.load() + (m_scanner ? m_scanner->Version() : 0u);
    };
    host.content_key = [this] { return MediaContentKey(); };
    host.content = [this](upnp::CContentSource* source) { MediaContent(source); };
    host.log_state = [this] {
        CLock lock(m_mutex);
        return m_state.log_state;
    };
    host.log = [this](const std::string& line) { Log(line); };
    host.http_port = [this] { return HttpPort(); };
    host.version = kAgentVersion;
    m_media.reset(new upnp::CMediaServer(host));
    m_media->AddRoutes(&m_routes);
    return true;
}

void CAgent::MediaChanged() {
    ++m_state_generation;
    if (m_media) m_media->Wake();
}

namespace {

void AddKeyField(std::string* key, const std::string& field) {
    *key += std::to_string(field.size());
    *key += ':';
    *key += field;
}

}  // namespace

// The shares as they resolve now, with their exclusions, the hidden paths
// and the versions of the catalog and of the album art: what MediaContent
// reads, without the files.
std::string CAgent::MediaContentKey() const {
    std::string key = std::to_string(m_scanner ? m_scanner->Version() : 0u);
    CLock lock(m_mutex);
    key += ',' + std::to_string(m_art_version);
    for (const CCurrentShare& share : CurrentShares()) {
        AddKeyField(&key, share.root);
        key += std::to_string(share.exclusions->size());
        for (const std::string& exclusion : *share.exclusions) AddKeyField(&key, exclusion);
    }
    key += ';' + std::to_string(m_state.hidden.size());
    for (const std::string& hidden : m_state.hidden) AddKeyField(&key, hidden);
    return key;
}

// The shared folders and the files of the catalog that the sharing rules
// let out now: a file hidden or excluded since the last scan is already
// left out.  The files are views of the catalog, which the source keeps.
void CAgent::MediaContent(upnp::CContentSource* source) {
    std::shared_ptr<const CCatalog> catalog =
        m_scanner ? m_scanner->Catalog() : std::make_shared<const CCatalog>();
    CLock lock(m_mutex);
    // Each root checked once for all the files (a share swapped since it
    // was shared is left out), each rule's forms found once.
    const std::vector<CCurrentShare> shares = CurrentShares();
    const CServableRules rules = ServableRules(shares);
    for (const CCurrentShare& share : shares)
        source->roots.push_back(
            {std::to_string(FolderId(share.root)), share.root, Title(share.root)});
    source->files.reserve(catalog->size());
    for (const CMediaFile& file : *catalog) {
        if (!Servable(file.path, rules)) continue;
        upnp::CFileView view;
        view.path = file.path;
        view.kind = file.kind;
        view.size = file.size;
        view.info = file.info;
        if (!m_thumbnails.empty()) {
            auto art = m_thumbnails.find(file.path);
            if (art != m_thumbnails.end())
                view.art = upnp::ArtOf(art->second.picture.mime,
                                       upnp::ThumbnailProfile(art->second.picture));
        }
        source->files.push_back(view);
    }
    source->keep = std::move(catalog);
}

}  // namespace agent
