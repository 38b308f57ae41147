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
    host.content = [this](std::vector<upnp::CSharedRoot>* roots,
                          std::vector<upnp::CContentFile>* files) { MediaContent(roots, files); };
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

// The shared folders and the files of the catalog that the sharing rules
// let out now: a file hidden or excluded since the last scan is already
// left out.
void CAgent::MediaContent(std::vector<upnp::CSharedRoot>* roots,
                          std::vector<upnp::CContentFile>* files) {
    const std::vector<CMediaFile> catalog =
        m_scanner ? m_scanner->Catalog() : std::vector<CMediaFile>();
    CLock lock(m_mutex);
    // Each root checked once for all the files (a share swapped since it
    // was shared is left out).
    const std::vector<CCurrentShare> shares = CurrentShares();
    for (const CCurrentShare& share : shares)
        roots->push_back({std::to_string(FolderId(share.root)), share.root, Title(share.root)});
    files->reserve(catalog.size());
    for (const CMediaFile& file : catalog) {
        if (!Servable(file.path, shares)) continue;
        upnp::CContentFile content(file.path, file.kind, file.size);
        content.info = file.info;
        auto art = m_thumbnails.find(file.path);
        if (art != m_thumbnails.end()) {
            content.art_type = art->second.picture.mime;
            content.art_profile = upnp::ThumbnailProfile(art->second.picture);
        }
        files->push_back(std::move(content));
    }
}

}  // namespace agent
