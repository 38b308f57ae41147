/*
 * Finds a file's media kind and MIME type from its extension alone, without opening the file.
 * MediaKind and MimeType both go through FindMediaType, which takes the lowered extension and
 * scans one constant table, so the two answers for a path come from the same row. The table is
 * never written, so calls may come in any order.
 */
#include "tools/common/MediaTypes.h"

#include <cctype>

#include "os/os.h"

namespace tools {

namespace {

// Empty when there is no dot or a separator follows the last one: "/a.b/song" has no extension,
// "/a.b/song.MP3" gives "mp3".
std::string Extension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return std::string();
    std::string lower;
    for (std::size_t i = dot + 1; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == OS_SEP_CHAR) return std::string();
        // The cast keeps bytes above 127 (UTF-8 names) from reaching tolower as negative numbers,
        // which it does not accept.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    }
    return lower;
}

struct CMediaType {
    const char* extension;
    int kind;
    const char* mime;
};

// Extensions must stand here in lower case: the lookup compares them exactly with an already
// lowered one.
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

int MediaKind(const std::string& path) {
    const CMediaType* type = FindMediaType(path);
    return type != nullptr ? type->kind : kKindNone;
}

std::vector<std::string> MediaExtensions() {
    std::vector<std::string> extensions;
    for (const CMediaType& type : kMediaTypes) extensions.push_back(type.extension);
    return extensions;
}

const char* MimeType(const std::string& path) {
    const CMediaType* type = FindMediaType(path);
    return type != nullptr ? type->mime : "application/octet-stream";
}

}  // namespace tools
