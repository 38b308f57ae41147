/*
 * Makes the DLNA texts that go with a file or picture: the features field, the whole protocolInfo,
 * a thumbnail's profile and the transfer mode. Files and pictures both pass through Features, so
 * their fields differ only by profile and kind. Each result depends on the arguments alone.
 */
#include "tools/agent/upnp/Dlna.h"

#include "tools/agent/Common.h"

namespace agent {
namespace upnp {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Extension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

std::string Features(const std::string& profile, int kind) {
    std::string features;
    if (!profile.empty()) features = "DLNA.ORG_PN=" + profile + ";";
    features += "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=";
    // Flags: tm-s (streaming) or tm-i (interactive), tm-b, DLNA 1.5; a
    // stream may also stall.
    features += kind == kKindImage ? "00D00000" : "01700000";
    // Fills the eight digits above up to 32.
    features += "000000000000000000000000";
    return features;
}

}  // namespace

std::string ContentFeatures(const std::string& path, int kind) {
    // The kind must agree as well: a video named .mp3 gets no profile.
    return Features(kind == kKindAudio && Extension(path) == "mp3" ? "MP3" : "", kind);
}

std::string PictureFeatures(const std::string& profile) { return Features(profile, kKindImage); }

std::string ThumbnailProfile(const CPicture& picture) {
    // Both sides must be 1 to 160: 160x120 passes, 161x90 does not.
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 160 || picture.height > 160)
        return "";
    if (picture.mime == "image/jpeg" && picture.baseline) return "JPEG_TN";
    if (picture.mime == "image/png") return "PNG_TN";
    return "";
}

std::string ProtocolInfo(const std::string& path, int kind) {
    return std::string("http-get:*:") + MimeType(path) + ":" + ContentFeatures(path, kind);
}

// The mode asked for is granted whatever the kind, in fixed spelling: "STREAMING" gives
// "Streaming". A null or unknown one falls back to the kind's default.
std::string TransferMode(const std::string* requested, int kind) {
    if (requested != nullptr) {
        const std::string asked = Lower(*requested);
        if (asked == "streaming") return "Streaming";
        if (asked == "interactive") return "Interactive";
        if (asked == "background") return "Background";
    }
    return kind == kKindImage ? "Interactive" : "Streaming";
}

}  // namespace upnp
}  // namespace agent
