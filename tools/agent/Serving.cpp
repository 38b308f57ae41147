// What the agent lets out of the shared folders, and the thumbnails it
// reads.  A path is never judged and then opened again by name: the file
// is opened once, the path of what was opened (every link resolved) is
// judged, and the bytes come from that same open file.  A folder swapped
// for a link between the two steps therefore changes nothing.  Every
// refusal looks the same from outside, whether the path names a file or
// not.
#include <cstdio>

#include "os/tools.h"
#include "supervision/RSHash.h"
#include "tools/agent/Agent.h"

namespace agent {

namespace {

std::string Relative(const std::string& path, const std::string& folder) {
    std::string rest = path.substr(folder.size());
    while (!rest.empty() && (rest[0] == '/' || rest[0] == OS_SEP_CHAR)) rest.erase(0, 1);
    for (char& c : rest)
        if (c == OS_SEP_CHAR) c = '/';
    return rest;
}

}  // namespace

int FolderId(const std::string& canonical) {
    return RSHash(canonical.data(), static_cast<int>(canonical.size()));
}

bool CAgent::ServerStarted() const {
    CLock lock(m_mutex);
    return m_state.server_state == 1;
}

// final: the path of an opened file with its links resolved.  Inside a
// shared folder whose root is still the directory that was shared, in none
// of its exclusions and not hidden.
bool CAgent::Servable(const std::string& final) const { return Servable(final, CurrentShares()); }

std::vector<CAgent::CCurrentShare> CAgent::CurrentShares() const {
    std::vector<CCurrentShare> shares;
    for (const CSharedFolder& folder : m_state.folders) {
        std::string root;
        if (CurrentRoot(folder, &root)) shares.push_back({root, &folder.exclusions});
    }
    return shares;
}

// shares: CurrentShares() of this same state, taken once for many files.
bool CAgent::Servable(const std::string& final, const std::vector<CCurrentShare>& shares) const {
    bool inside = false;
    for (const CCurrentShare& share : shares)
        if (tools::InShare(final, share.root, *share.exclusions)) inside = true;
    for (const std::string& hidden : m_state.hidden)
        if (tools::WithinRule(final, hidden)) inside = false;
    return inside;
}

namespace {

// A rule as given and, when it names something that exists, its
// canonical form: a path within either is within the rule.
void AddForms(const std::string& rule, std::vector<std::string>* forms) {
    forms->push_back(rule);
    std::string canonical;
    if (os::CanonicalPathUtf8(rule.c_str(), &canonical) && canonical != rule)
        forms->push_back(canonical);
}

bool WithinAny(const std::string& path, const std::vector<std::string>& forms) {
    for (const std::string& form : forms)
        if (PathWithin(path, form)) return true;
    return false;
}

}  // namespace

CAgent::CServableRules CAgent::ServableRules(const std::vector<CCurrentShare>& shares) const {
    CServableRules rules;
    for (const CCurrentShare& share : shares) {
        CServableRules::CShare prepared;
        prepared.root = share.root;
        for (const std::string& exclusion : *share.exclusions)
            AddForms(exclusion, &prepared.exclusions);
        rules.shares.push_back(std::move(prepared));
    }
    for (const std::string& hidden : m_state.hidden) AddForms(hidden, &rules.hidden);
    return rules;
}

// As Servable(final, shares), with the rules' forms found beforehand.
bool CAgent::Servable(const std::string& final, const CServableRules& rules) {
    if (WithinAny(final, rules.hidden)) return false;
    for (const CServableRules::CShare& share : rules.shares)
        if (!share.root.empty() && PathWithin(final, share.root) &&
            !WithinAny(final, share.exclusions))
            return true;
    return false;
}

std::FILE* CAgent::OpenServable(const std::string& path, std::string* final,
                                std::int64_t* size) const {
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), final, size);
    if (file == nullptr) return nullptr;
    {
        CLock lock(m_mutex);
        if (Servable(*final)) return file;
    }
    std::fclose(file);
    return nullptr;
}

std::string CAgent::FileUrl(const std::string& canonical) const {
    for (const CSharedFolder& folder : m_state.folders) {
        std::string root;
        if (CurrentRoot(folder, &root) && PathWithin(canonical, root))
            return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/files/" +
                   std::to_string(FolderId(root)) + "/" + PercentEncode(Relative(canonical, root));
    }
    return std::string();
}

std::string CAgent::VirtualUrl(const std::string& canonical) {
    const int id = FolderId(canonical);
    m_virtual[id] = canonical;
    const std::size_t dot = canonical.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : canonical.substr(dot);
    return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/virtual/" + std::to_string(id) +
           PercentEncode(extension);
}

// The URL's path, decoded: "/files/<folder id>/<path below it>" or
// "/virtual/<id>.<ext>".  Whatever it names must pass the sharing rules
// now, on the file opened: "..", links out of the folder and unshared,
// excluded, hidden or missing files all get 404.
tools::CHttpResponse CAgent::ServeUrl(const tools::CHttpRequest& request) {
    const std::string& target = request.path;
    // Only on the addresses chosen, and under an address, not a name.
    if (!m_media->LocalAllowed(request.local_ip)) return tools::CHttpResponse::Error(404);
    if (request.Header("host") != nullptr && !m_media->HostAllowed(request))
        return tools::CHttpResponse::Error(400);
    // A folder's URL: players may ask for the folder of a file they play
    // (Kodi, for audio tracks or subtitles beside a video), but folders are
    // listed by Browse only.  Refused at once, no refusal logged: nothing is
    // wrong.
    if (!target.empty() && target.back() == '/') return tools::CHttpResponse::Error(404);
    std::string path;
    bool art = false;
    {
        CLock lock(m_mutex);
        if (m_state.server_state != 1) return tools::CHttpResponse::Error(503);
        if (target.compare(0, 7, "/files/") == 0) {
            path = FilesPath(target.substr(7));
        } else if (target.compare(0, 5, "/art/") == 0) {
            path = FilesPath(target.substr(5));
            art = true;
        } else if (target.compare(0, 9, "/virtual/") == 0) {
            int id = 0;
            const std::string name = target.substr(9);
            if (ParseNumber(name.substr(0, name.find('.')), &id)) {
                auto found = m_virtual.find(id);
                if (found != m_virtual.end()) path = found->second;
            }
        }
    }
    if (path.empty()) return tools::CHttpResponse::Error(404);
    if (art) return ServeArt(path, request);
    std::string final;
    std::int64_t size = 0;
    std::FILE* stream = OpenServable(path, &final, &size);
    if (stream == nullptr) {
        Log("HTTP refused " + target);
        return tools::CHttpResponse::Error(404);
    }
    tools::CHttpResponse response;
    response.SetFile(stream, size);
    response.content_type = MimeType(final);
    response.headers = m_media->FileHeaders(request, final, MediaKind(final));
    if (m_media->StreamingLog()) Log("streaming " + final);
    return response;
}

// "<folder id>/<path below it>" (decoded): the path in that shared folder,
// or "" when no folder has the id.
std::string CAgent::FilesPath(const std::string& rest_of_target) const {
    const std::size_t slash = rest_of_target.find('/');
    int id = 0;
    if (slash == std::string::npos || !ParseNumber(rest_of_target.substr(0, slash), &id))
        return std::string();
    for (const CSharedFolder& folder : m_state.folders) {
        std::string root;
        if (CurrentRoot(folder, &root) && FolderId(root) == id) {
            std::string rest = rest_of_target.substr(slash + 1);
            for (char& c : rest)
                if (c == '/') c = OS_SEP_CHAR;
            return root + (root.back() == OS_SEP_CHAR ? "" : OS_SEP) + rest;
        }
    }
    return std::string();
}

// The album art of a media file that is servable now: the thumbnail a host
// handed over for it, opened once, still a JPEG or PNG in the album-art
// folder.  Byte ranges as for any file.
tools::CHttpResponse CAgent::ServeArt(const std::string& media_path,
                                      const tools::CHttpRequest& request) {
    std::string final;
    std::int64_t size = 0;
    std::FILE* media = OpenServable(media_path, &final, &size);
    if (media == nullptr) return tools::CHttpResponse::Error(404);
    std::fclose(media);
    std::string thumbnail;
    {
        CLock lock(m_mutex);
        auto found = m_thumbnails.find(final);
        if (found != m_thumbnails.end()) thumbnail = found->second.path;
    }
    std::string art_final;
    std::FILE* art =
        thumbnail.empty() ? nullptr : os::OpenCheckedFileUtf8(thumbnail.c_str(), &art_final, &size);
    if (art == nullptr) return tools::CHttpResponse::Error(404);
    const CPicture picture = ProbePicture(FileReader(art), size);
    if (m_album_art.empty() || !PathWithin(art_final, m_album_art) || picture.mime.empty() ||
        size < 0 || static_cast<std::uint64_t>(size) > kMaxThumbnailBytes) {
        std::fclose(art);
        return tools::CHttpResponse::Error(404);
    }
    tools::CHttpResponse response;
    response.SetFile(art, size);
    response.content_type = picture.mime;
    response.headers = m_media->PictureHeaders(request, picture);
    return response;
}

// The thumbnail a client left in the album-art folder: read only when what
// opens is a regular file there (links resolved) of at most
// kMaxThumbnailBytes.  *bytes: how many it holds.
bool CAgent::ReadThumbnail(const std::string& path, long long* bytes, CPicture* picture) const {
    std::string final;
    std::int64_t size = 0;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final, &size);
    if (file == nullptr) return false;
    bool ok = !m_album_art.empty() && PathWithin(final, m_album_art) &&
              final.size() > m_album_art.size() && size >= 0 &&
              static_cast<std::uint64_t>(size) <= kMaxThumbnailBytes;
    if (ok && picture != nullptr) {
        *picture = ProbePicture(FileReader(file), size);
        ok = os::SeekFile64(file, 0);
    }
    long long total = 0;
    char buffer[65536];
    std::size_t n;
    // Bounded by what was read, not by the size seen at the open: the file
    // may grow meanwhile.
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        total += static_cast<long long>(n);
        if (static_cast<std::uint64_t>(total) > kMaxThumbnailBytes) ok = false;
    }
    if (std::ferror(file) != 0) ok = false;
    std::fclose(file);
    if (ok) *bytes = total;
    return ok;
}

}  // namespace agent
