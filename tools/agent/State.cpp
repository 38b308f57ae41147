#include "tools/agent/State.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "os/tools.h"
#include "tools/agent/NewFiles.h"

namespace agent {

const char kStateFileName[] = "OVMSAgentState.json";

namespace {

bool IsSeparator(char c) { return c == '/' || c == OS_SEP_CHAR; }

// Letters compare alike in either case where the file system takes them so.
char Fold(char c) {
    static const bool kIgnoreCase = os::FileNamesIgnoreCase();
    return kIgnoreCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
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

bool LoadState(const std::string& path, CAgentState* state, std::string* error) {
    std::string final_path, reason;
    std::int64_t size = 0;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final_path, &size);
    if (file == nullptr) {
        if (error != nullptr)
            *error = os::PathExists(path.c_str()) ? "it is not a regular file that can be read"
                                                  : "it cannot be opened";
        return false;
    }
    // Read one byte past the bound, whatever the size said: the file may grow.
    std::string text;
    char buffer[65536];
    std::size_t n;
    while (text.size() <= kMaxStateFileBytes &&
           (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error != nullptr) *error = "it cannot be read";
        return false;
    }
    return StateFromJson(text, state, error);
}

namespace {

struct CTemporaries {
    std::string prefix;  // the state file's name and "."
    std::vector<std::string> names;
};

// prefix, 32 lower-case hexadecimal digits, ".tmp": the names SaveState uses.
void CollectTemporary(void* context, const char* name, bool is_directory, bool is_link,
                      std::int64_t) {
    CTemporaries* found = static_cast<CTemporaries*>(context);
    const std::string text = name;
    const std::size_t digits = 32;
    if (is_directory || is_link || text.size() != found->prefix.size() + digits + 4 ||
        text.compare(0, found->prefix.size(), found->prefix) != 0 ||
        text.compare(text.size() - 4, 4, ".tmp") != 0)
        return;
    for (std::size_t i = found->prefix.size(); i < found->prefix.size() + digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            std::isupper(static_cast<unsigned char>(text[i])))
            return;
    found->names.push_back(text);
}

}  // namespace

void RemoveStateTemporaries(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return;
    CTemporaries found;
    found.prefix = path.substr(cut + 1) + ".";
    const std::string folder = path.substr(0, cut + 1);
    os::ListDirectoryUtf8(folder.c_str(), &CollectTemporary, &found);
    for (const std::string& name : found.names) os::RemoveFileUtf8((folder + name).c_str());
}

bool SaveState(const std::string& path, const CAgentState& state) {
    const std::string text = StateToJson(state);
    if (text.size() > kMaxStateFileBytes) return false;  // it could not be read back
    std::string temporary;
    std::FILE* file = CreateUniqueFile(path + ".", ".tmp", &temporary);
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
