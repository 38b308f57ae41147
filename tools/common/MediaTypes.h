// The media kinds and types the tools know, by file extension (letter case
// ignored): one table for the agent's scan and file serving and the panel's
// lists.
#ifndef TOOLS_COMMON_MEDIATYPES_H
#define TOOLS_COMMON_MEDIATYPES_H

#include <string>
#include <vector>

namespace tools {

// 1 audio, 2 video, 3 image, 0 none: the numbers of the agent's events.
const int kKindNone = 0;
const int kKindAudio = 1;
const int kKindVideo = 2;
const int kKindImage = 3;
int MediaKind(const std::string& path);
// "application/octet-stream" for a file of no kind.
const char* MimeType(const std::string& path);
// Every extension of the table, in its order, without the dot.
std::vector<std::string> MediaExtensions();

}  // namespace tools

#endif  // TOOLS_COMMON_MEDIATYPES_H
