// What DLNA players read beside the bytes: the protocolInfo of a resource,
// contentFeatures.dlna.org and the transfer mode of a response.  A profile
// name is given only where the file's kind makes it certain (MP3); a wrong
// one makes players refuse files they could play.
#ifndef TOOLS_AGENT_UPNP_DLNA_H
#define TOOLS_AGENT_UPNP_DLNA_H

#include <string>

#include "tools/agent/MediaInfo.h"

namespace agent {
namespace upnp {

// The fourth field of protocolInfo, also the value of
// contentFeatures.dlna.org: profile (where certain), OP=01 (byte ranges)
// and the flags of the kind (streaming for audio and video, interactive
// for images; background always; DLNA 1.5).
std::string ContentFeatures(const std::string& path, int kind);
// The same for a thumbnail picture of the given profile ("" for none).
std::string PictureFeatures(const std::string& profile);
// JPEG_TN for a baseline JPEG and PNG_TN for a PNG of at most 160 x 160
// pixels, the thumbnail profiles; "" for anything else.
std::string ThumbnailProfile(const CPicture& picture);
// "http-get:*:<type>:<features>"
std::string ProtocolInfo(const std::string& path, int kind);

// The transferMode.dlna.org value of a response: the one asked for when it
// is one of Streaming, Interactive and Background (letter case ignored;
// answered as asked, never refused), else the kind's own.
std::string TransferMode(const std::string* requested, int kind);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_DLNA_H
