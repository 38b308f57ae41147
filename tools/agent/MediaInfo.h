// What a media file tells about itself cheaply: the playing time of MP3
// (Xing/Info or VBRI header, else the bit rate of a constant-rate file),
// WAV and MP4/QuickTime (mvhd), and the picture size of PNG, JPEG, GIF and
// MP4 video (the first track with one).  A probe reads at most
// kMaxProbeBytes in at most kMaxProbeReads reads, wherever in the file; it
// believes no length field further than the file's size and gives up on
// anything it does not recognise.  The format is told by the bytes, except
// MP3, whose frame sync is too weak a sign to trust without the name.
#ifndef TOOLS_AGENT_MEDIAINFO_H
#define TOOLS_AGENT_MEDIAINFO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace agent {

const std::size_t kMaxProbeBytes = 256 * 1024;
const int kMaxProbeReads = 256;

struct CMediaInfo {
    std::int64_t duration_ms = -1;  // -1: not known
    int width = 0;                  // 0: not known (then height is 0 too)
    int height = 0;
    bool operator==(const CMediaInfo& other) const {
        return duration_ms == other.duration_ms && width == other.width && height == other.height;
    }
    bool operator!=(const CMediaInfo& other) const { return !(*this == other); }
};

// Reads up to n bytes at offset into buffer; how many it got (fewer at the
// end of the file, 0 on an error).
typedef std::function<std::size_t(std::int64_t offset, unsigned char* buffer, std::size_t n)>
    ReadAt;

// Reads from an open file (its position moves).
ReadAt FileReader(std::FILE* file);

// path: only its extension counts (for MP3).  size: the file's size.
CMediaInfo ProbeMedia(const ReadAt& read, std::int64_t size, const std::string& path);

// A picture that a host handed over as a thumbnail: JPEG or PNG, its size,
// and for JPEG whether it is baseline (what the DLNA JPEG profiles ask).
struct CPicture {
    std::string mime;  // "image/jpeg", "image/png", or "" for anything else
    int width = 0, height = 0;
    bool baseline = false;
};
CPicture ProbePicture(const ReadAt& read, std::int64_t size);

// "H:MM:SS.mmm", the form of res@duration.
std::string DurationText(std::int64_t milliseconds);

}  // namespace agent

#endif  // TOOLS_AGENT_MEDIAINFO_H
