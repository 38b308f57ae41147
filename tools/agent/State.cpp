#include "tools/agent/State.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>

#include "os/tools.h"

namespace agent {

const char kStateFileName[] = "OVMSAgentState.json";

namespace {

using nlohmann::json;

template <typename T>
void Take(const json& object, const char* key, T* out) {
    auto found = object.find(key);
    if (found != object.end() && !found->is_null()) *out = found->get<T>();
}

bool IsSeparator(char c) { return c == '/' || c == OS_SEP_CHAR; }

char Fold(char c) {
#ifdef _WIN32
    // Windows file names compare without regard to case.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#else
    return c;
#endif
}

std::string Lower(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string Extension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return std::string();
    for (std::size_t i = dot; i < path.size(); ++i)
        if (IsSeparator(path[i])) return std::string();
    return Lower(path.substr(dot + 1));
}

struct CMediaType {
    const char* extension;
    int kind;
    const char* mime;
};

const CMediaType kMediaTypes[] = {
    {"mp3", kKindAudio, "audio/mpeg"},      {"flac", kKindAudio, "audio/flac"},
    {"wav", kKindAudio, "audio/wav"},       {"ogg", kKindAudio, "audio/ogg"},
    {"m4a", kKindAudio, "audio/mp4"},       {"aac", kKindAudio, "audio/aac"},
    {"wma", kKindAudio, "audio/x-ms-wma"},  {"mp4", kKindVideo, "video/mp4"},
    {"m4v", kKindVideo, "video/mp4"},       {"mkv", kKindVideo, "video/x-matroska"},
    {"avi", kKindVideo, "video/x-msvideo"}, {"mov", kKindVideo, "video/quicktime"},
    {"wmv", kKindVideo, "video/x-ms-wmv"},  {"mpg", kKindVideo, "video/mpeg"},
    {"mpeg", kKindVideo, "video/mpeg"},     {"ts", kKindVideo, "video/mp2t"},
    {"webm", kKindVideo, "video/webm"},     {"jpg", kKindImage, "image/jpeg"},
    {"jpeg", kKindImage, "image/jpeg"},     {"png", kKindImage, "image/png"},
    {"gif", kKindImage, "image/gif"},       {"bmp", kKindImage, "image/bmp"},
    {"webp", kKindImage, "image/webp"},
};

const CMediaType* FindMediaType(const std::string& path) {
    const std::string extension = Extension(path);
    for (const CMediaType& type : kMediaTypes)
        if (extension == type.extension) return &type;
    return nullptr;
}

}  // namespace

std::string StateToJson(const CAgentState& state) {
    json folders = json::array();
    for (const CSharedFolder& folder : state.folders)
        folders.push_back({{"path", folder.path}, {"exclusions", folder.exclusions}});
    json services = json::array();
    for (const CService& service : state.services)
        services.push_back({{"type", service.type},
                            {"protocol", service.protocol},
                            {"port", service.port},
                            {"url", service.url}});
    json ports = json::array();
    for (const CClientPort& port : state.client_ports)
        ports.push_back({{"ip", port.ip}, {"port", port.port}});
    const json document = {
        {"server_state", state.server_state},
        {"folders", folders},
        {"hidden", state.hidden},
        {"audio_min", state.audio_min},
        {"video_min", state.video_min},
        {"image_min", state.image_min},
        {"quality", state.quality},
        {"away_mode", state.away_mode},
        {"services", services},
        {"friendly_name", state.friendly_name},
        {"udn", state.udn},
        {"sim_path", state.sim_path},
        {"priority", state.priority},
        {"log_state", state.log_state},
        {"scan_paused", state.scan_paused},
        {"authorization_changes", state.authorization_changes},
        {"client_ports", ports},
    };
    // Paths that are not UTF-8 must not make the dump throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool StateFromJson(const std::string& text, CAgentState* state) {
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return false;
    CAgentState loaded;
    try {
        Take(document, "server_state", &loaded.server_state);
        Take(document, "hidden", &loaded.hidden);
        Take(document, "audio_min", &loaded.audio_min);
        Take(document, "video_min", &loaded.video_min);
        Take(document, "image_min", &loaded.image_min);
        Take(document, "quality", &loaded.quality);
        Take(document, "away_mode", &loaded.away_mode);
        Take(document, "friendly_name", &loaded.friendly_name);
        Take(document, "udn", &loaded.udn);
        Take(document, "sim_path", &loaded.sim_path);
        Take(document, "priority", &loaded.priority);
        Take(document, "log_state", &loaded.log_state);
        Take(document, "scan_paused", &loaded.scan_paused);
        Take(document, "authorization_changes", &loaded.authorization_changes);
        for (const json& item : document.value("folders", json::array())) {
            CSharedFolder folder;
            Take(item, "path", &folder.path);
            Take(item, "exclusions", &folder.exclusions);
            loaded.folders.push_back(folder);
        }
        for (const json& item : document.value("services", json::array())) {
            CService service;
            Take(item, "type", &service.type);
            Take(item, "protocol", &service.protocol);
            Take(item, "port", &service.port);
            Take(item, "url", &service.url);
            loaded.services.push_back(service);
        }
        for (const json& item : document.value("client_ports", json::array())) {
            CClientPort port;
            Take(item, "ip", &port.ip);
            Take(item, "port", &port.port);
            loaded.client_ports.push_back(port);
        }
    } catch (const json::exception&) {
        return false;  // a member of the wrong type: the file is not ours
    }
    *state = std::move(loaded);
    return true;
}

bool LoadState(const std::string& path, CAgentState* state) {
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return StateFromJson(text, state);
}

bool SaveState(const std::string& path, const CAgentState& state) {
    const std::string text = StateToJson(state);
    const std::string temporary = path + ".tmp";
    std::FILE* file = os::OpenFileUtf8(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed || !os::ReplaceFileUtf8(temporary.c_str(), path.c_str())) {
        os::RemoveFileUtf8(temporary.c_str());
        return false;
    }
    return true;
}

int MediaKind(const std::string& path) {
    const CMediaType* type = FindMediaType(path);
    return type != nullptr ? type->kind : kKindNone;
}

const char* MimeType(const std::string& path) {
    const CMediaType* type = FindMediaType(path);
    return type != nullptr ? type->mime : "application/octet-stream";
}

bool PathWithin(const std::string& path, const std::string& folder) {
    std::size_t length = folder.size();
    while (length > 1 && IsSeparator(folder[length - 1])) --length;
    if (length == 0 || path.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const bool both_separators = IsSeparator(path[i]) && IsSeparator(folder[i]);
        if (!both_separators && Fold(path[i]) != Fold(folder[i])) return false;
    }
    return path.size() == length || IsSeparator(path[length]) || IsSeparator(folder[length - 1]);
}

std::vector<std::string> SplitExclusions(const std::string& list, const std::string& folder) {
    std::vector<std::string> exclusions;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        std::string item = list.substr(start, bar - start);
        if (!item.empty()) {
            const bool absolute = IsSeparator(item[0]) || (item.size() > 1 && item[1] == ':');
            if (!absolute) {
                std::string base = folder;
                if (!base.empty() && !IsSeparator(base[base.size() - 1])) base += OS_SEP_CHAR;
                item = base + item;
            }
            exclusions.push_back(item);
        }
        start = bar + 1;
    }
    return exclusions;
}

std::string JoinExclusions(const std::vector<std::string>& exclusions) {
    std::string text;
    for (const std::string& item : exclusions) {
        if (!text.empty()) text += '|';
        text += item;
    }
    return text;
}

}  // namespace agent
