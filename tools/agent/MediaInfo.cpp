/*
 * Works out playing times and picture sizes by reading a few header bytes through a caller's read
 * function. ProbeMedia picks one format probe from the first 12 bytes, and ProbePicture picks from
 * the first two. The probe then walks the file by offsets, and the reads share the budget of one
 * CSource, the leading read included. Results go through SetSize and SetDuration, which check the
 * raw numbers before CMediaInfo is touched. A probe that returns false makes ProbeMedia hand back
 * a blank CMediaInfo, so callers test the fields, not an error code.
 */
#include "tools/agent/MediaInfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "os/tools.h"

namespace agent {

namespace {

// The file through the probe's budget: every read counts, and a read that
// would go over it fails.
class CSource {
public:
    // A negative size becomes 0, and then Get refuses each request, so the probes fail without
    // special handling.
    CSource(const ReadAt& read, std::int64_t size) : m_read(read), m_size(size < 0 ? 0 : size) {}
    std::int64_t Size() const { return m_size; }
    // Exactly n bytes at offset, or false.
    bool Get(std::int64_t offset, std::size_t n, unsigned char* out) {
        // The order matters: once offset is known to lie within the file, m_size - offset can't be
        // negative and its cast is exact. Asking for no bytes counts as a failure, too.
        if (offset < 0 || n == 0 ||
            static_cast<std::uint64_t>(offset) > static_cast<std::uint64_t>(m_size) ||
            n > static_cast<std::uint64_t>(m_size - offset))
            return false;
        // m_bytes never passes kMaxProbeBytes, because of this very test, so the unsigned
        // subtraction can't wrap.
        if (m_reads >= kMaxProbeReads || n > kMaxProbeBytes - m_bytes) return false;
        // Charged before the read, so a read that fails or comes up short still uses up budget.
        // Requests refused above cost nothing.
        ++m_reads;
        m_bytes += n;
        return m_read(offset, out, n) == n;
    }

private:
    // Held by reference: the reader must outlive the CSource, which the probes ensure by making it
    // a local of the function that was given the reader.
    const ReadAt& m_read;
    std::int64_t m_size;
    int m_reads = 0;
    std::size_t m_bytes = 0;
};

// Returns 32 bits, not 16, so that Be32 can shift the upper half left by 16 without running into a
// sign bit.
std::uint32_t Be16(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
}
std::uint32_t Be32(const unsigned char* p) { return (Be16(p) << 16) | Be16(p + 2); }
std::uint64_t Be64(const unsigned char* p) {
    return (static_cast<std::uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}
std::uint32_t Le16(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}
std::uint32_t Le32(const unsigned char* p) { return (Le16(p + 2) << 16) | Le16(p); }

// Picture sizes beyond this are no picture of this world: a field says so
// only when it lies.
const std::uint32_t kMaxSide = 1u << 16;

// Sets both sides or neither, which keeps the rule that width and height are 0 together. A side of
// exactly 65536 still passes.
bool SetSize(std::uint32_t width, std::uint32_t height, CMediaInfo* info) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    info->width = static_cast<int>(width);
    info->height = static_cast<int>(height);
    return true;
}

// units over a rate per second, in milliseconds, if it fits a day's worth
// of years (and no overflow on the way).
bool SetDuration(std::uint64_t units, std::uint64_t per_second, CMediaInfo* info) {
    // A zero rate comes from the file itself, for example a WAV whose data chunk precedes its
    // format chunk, and must be stopped before the division.
    if (per_second == 0) return false;
    const std::uint64_t seconds = units / per_second;
    if (seconds > 100ull * 365 * 24 * 3600) return false;
    const std::uint64_t rest = units % per_second;
    // Whole seconds and remainder are scaled apart so that units * 1000 is never formed, which
    // could overflow for a 64-bit count. 1000000 units at 44100 give 22 s and a rest of 29800,
    // thus 22000 + 675 = 22675 ms.
    info->duration_ms = static_cast<std::int64_t>(seconds * 1000 + rest * 1000 / per_second);
    return true;
}

bool ProbePng(CSource& source, CMediaInfo* info) {
    unsigned char head[24];
    if (!source.Get(0, sizeof head, head) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 ||
        std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    // IHDR has to be the first chunk: its length is at 8, its name at 12, then width and height,
    // both big-endian.
    return SetSize(Be32(head + 16), Be32(head + 20), info);
}

bool ProbeGif(CSource& source, CMediaInfo* info) {
    unsigned char head[10];
    if (!source.Get(0, sizeof head, head) ||
        (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
        return false;
    // The logical screen size, little-endian, unlike PNG and JPEG.
    return SetSize(Le16(head + 6), Le16(head + 8), info);
}

// The markers up to the first frame header; segments are stepped over by
// their length, not read (an EXIF block costs one read of its length).
bool ProbeJpeg(CSource& source, CMediaInfo* info, bool* baseline = nullptr) {
    unsigned char two[2];
    if (!source.Get(0, 2, two) || two[0] != 0xFF || two[1] != 0xD8) return false;
    std::int64_t at = 2;
    // The cap ends the walk through a file made of endless tiny segments. A fill byte uses up a
    // turn as well.
    for (int markers = 0; markers < 128; ++markers) {
        unsigned char marker[4];
        if (!source.Get(at, 2, marker) || marker[0] != 0xFF) return false;
        const unsigned char type = marker[1];
        if (type == 0xFF) {  // fill byte
            // Moves one byte only, since the second 0xFF may itself be the start of the real
            // marker.
            ++at;
            continue;
        }
        at += 2;
        if (type == 0x01 || (type >= 0xD0 && type <= 0xD7)) continue;  // no length
        if (type == 0xD9 || type == 0xDA) return false;  // the end, or the picture data
        unsigned char length[2];
        // The length counts its own two bytes, so less than 2 is impossible and would keep the
        // walk from advancing properly.
        if (!source.Get(at, 2, length) || Be16(length) < 2) return false;
        // C0 to CF are frame headers except C4, C8 and CC, which hold Huffman tables, a reserved
        // extension and arithmetic coding conditions. Reading a size from those would give
        // nonsense.
        const bool frame =
            type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
        if (frame) {
            unsigned char header[5];  // precision, height, width
            // 7 is the two length bytes plus the five read here. Height comes before width in the
            // header, hence the swapped offsets below.
            if (Be16(length) < 7 || !source.Get(at + 2, sizeof header, header)) return false;
            if (baseline != nullptr) *baseline = type == 0xC0 && header[0] == 8;
            return SetSize(Be16(header + 3), Be16(header + 1), info);
        }
        // at still points to the length field, so adding the length lands on the next marker: a
        // length of 16 at offset 4 leads to 20.
        at += Be16(length);
    }
    return false;
}

bool ProbeWav(CSource& source, CMediaInfo* info) {
    unsigned char head[12];
    if (!source.Get(0, sizeof head, head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    std::int64_t at = 12;
    std::uint32_t byte_rate = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8];
        if (!source.Get(at, sizeof chunk, chunk)) return false;
        const std::uint32_t length = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char format[12];
            if (length < 16 || !source.Get(at + 8, sizeof format, format)) return false;
            // Average bytes per second, at offset 8 of the format chunk. It stays 0 until that
            // chunk is met, and SetDuration then refuses.
            byte_rate = Le32(format + 8);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A stream still being written may say more than it holds.
            std::uint64_t bytes = length;
            // Can't go negative: the chunk's 8 header bytes were just read at this offset. With
            // 441000 bytes left at 176400 per second the result is 2500 ms, whatever larger length
            // the chunk claims.
            const std::uint64_t there = static_cast<std::uint64_t>(source.Size() - at - 8);
            if (bytes > there) bytes = there;
            return SetDuration(bytes, byte_rate, info);
        }
        // Chunks are padded to an even length that the length field leaves out: length 5 moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + static_cast<std::int64_t>(length) + (length & 1);
    }
    return false;
}

// One MPEG audio frame header: its bit rate (bits/s), sample rate,
// samples per frame, length in bytes and side-information length.
struct CFrame {
    // bytes covers the whole frame, header and padding included, so adding it to a frame's offset
    // gives the next frame's.
    std::uint32_t bitrate = 0, sample_rate = 0, samples = 0, bytes = 0;
    int version = 0;  // 1, 2 or 25 (2.5)
    bool mono = false;
};

// Needs four readable bytes at h. Besides decoding, it serves as the filter for false syncs, so
// the reserved values are refused.
bool ParseFrame(const unsigned char* h, CFrame* frame) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version_bits = (h[1] >> 3) & 3, layer_bits = (h[1] >> 1) & 3;
    const int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // Also guards the tables: kBitrates has 15 columns and kRates 3 entries, so index 15 or 3
    // would read past them. Bit rate index 0 means "free format", which gives no frame length.
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3)
        return false;
    static const std::uint16_t kRates[3] = {44100, 48000, 32000};
    static const std::uint16_t kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    const int layer = 4 - layer_bits;  // 1, 2 or 3
    frame->version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
    const int table = frame->version == 1 ? 0 : 1;
    frame->bitrate = kBitrates[table][layer - 1][bitrate_index] * 1000u;
    // Version 2 halves the rate and 2.5 quarters it: 44100, 22050, 11025.
    frame->sample_rate = kRates[rate_index] >> (frame->version == 1   ? 0
                                                : frame->version == 2 ? 1
                                                                      : 2);
    frame->samples = layer == 1 ? 384 : (layer == 3 && frame->version != 1) ? 576 : 1152;
    frame->mono = (h[3] >> 6) == 3;
    // Layer 1 counts in slots of four bytes, the others in single bytes. Layer 3 of version 1 at
    // 128000 bits/s and 44100 Hz gives 144 * 128000 / 44100 = 417, or 418 with padding.
    if (layer == 1)
        frame->bytes = (12 * frame->bitrate / frame->sample_rate + padding) * 4;
    else
        frame->bytes = frame->samples / 8 * frame->bitrate / frame->sample_rate + padding;
    return frame->bytes >= 4;
}

bool ProbeMp3(CSource& source, CMediaInfo* info) {
    std::int64_t start = 0;
    unsigned char tag[10];
    if (source.Get(0, sizeof tag, tag) && std::memcmp(tag, "ID3", 3) == 0) {
        if ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) return false;  // not syncsafe
        // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the audio starts at 267. The
        // tag's size leaves out its 10-byte header and the footer.
        start = 10 + ((tag[6] << 21) | (tag[7] << 14) | (tag[8] << 7) | tag[9]);
        if (tag[5] & 0x10) start += 10;  // a footer
    }
    // The first frame whose successor is where its length says: a lone
    // sync pattern in a picture of the tag is no frame.
    const std::size_t window = 16384;
    std::vector<unsigned char> bytes(window);
    const std::int64_t left = source.Size() - start;
    // A tag that claims more than the file holds makes this negative, which must be caught before
    // the cast to size_t.
    if (left < 4) return false;
    const std::size_t got =
        left < static_cast<std::int64_t>(window) ? static_cast<std::size_t>(left) : window;
    if (!source.Get(start, got, bytes.data())) return false;
    CFrame frame;
    std::size_t at = 0;
    for (;; ++at) {
        if (at + 4 > got) return false;
        CFrame next;
        // If the next header would lie past the bytes read, the frame is accepted without that
        // check, so a file of a single frame still passes.
        if (ParseFrame(&bytes[at], &frame) &&
            (at + frame.bytes + 4 > got || ParseFrame(&bytes[at + frame.bytes], &next)))
            break;
    }
    const std::int64_t audio = start + static_cast<std::int64_t>(at);
    // Xing or Info (after the side information), or VBRI (32 bytes in).
    const std::size_t side = frame.version == 1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
    unsigned char header[18];
    if (source.Get(audio + 4 + static_cast<std::int64_t>(side), 12, header) &&
        (std::memcmp(header, "Xing", 4) == 0 || std::memcmp(header, "Info", 4) == 0)) {
        // Bit 0 of the flags says that the frame count follows. Without it the probe gives up, and
        // the constant-rate sum below isn't tried.
        if ((Be32(header + 4) & 1) == 0) return false;  // no frame count
        // Frames times samples per frame over the sample rate: 1000 frames of 1152 at 44100 Hz are
        // 26122 ms.
        return SetDuration(static_cast<std::uint64_t>(Be32(header + 8)) * frame.samples,
                           frame.sample_rate, info);
    }
    // 36 is the 4-byte frame header plus 32, whatever the version or channel mode. The frame count
    // is at 14, the last four of the 18 bytes.
    if (source.Get(audio + 36, sizeof header, header) && std::memcmp(header, "VBRI", 4) == 0)
        return SetDuration(static_cast<std::uint64_t>(Be32(header + 14)) * frame.samples,
                           frame.sample_rate, info);
    // Constant bit rate: the bytes after the first frame's start, less an
    // ID3v1 tag at the end.
    std::int64_t length = source.Size() - audio;
    unsigned char last[3];
    // The test on length keeps the subtraction from going below zero when the first frame starts
    // inside the last 128 bytes.
    if (source.Size() >= 128 && source.Get(source.Size() - 128, 3, last) &&
        std::memcmp(last, "TAG", 3) == 0 && length >= 128)
        length -= 128;
    // Bytes to bits, as the rate is in bits: 1600000 bytes at 128000 bits/s are 100 s.
    return SetDuration(static_cast<std::uint64_t>(length) * 8, frame.bitrate, info);
}

// An MP4/QuickTime box: where its content starts and ends.
struct CBox {
    // The fifth byte stays zero, as ReadBox copies only four, so strcmp can be used on the type.
    char type[5] = {0, 0, 0, 0, 0};
    std::int64_t content = 0, end = 0;
};

// Reads the header at at; limit is the end of the enclosing box, or of the file at the top level.
// False also serves as the normal end of a walk, when fewer than 8 bytes are left.
bool ReadBox(CSource& source, std::int64_t at, std::int64_t limit, CBox* box) {
    unsigned char head[16];
    if (at + 8 > limit || !source.Get(at, 8, head)) return false;
    std::memcpy(box->type, head + 4, 4);
    std::uint64_t size = Be32(head);
    box->content = at + 8;
    // Size 1 announces a 64-bit size after the type, making the header 16 bytes; size 0 means the
    // box runs to limit.
    if (size == 1) {
        if (!source.Get(at + 8, 8, head + 8)) return false;
        size = Be64(head + 8);
        box->content = at + 16;
    } else if (size == 0) {
        size = static_cast<std::uint64_t>(limit - at);
    }
    // A box at least as long as its header puts end beyond at, so the walks always move forward;
    // one no longer than what is left keeps children within their parent. A size of 4 is refused,
    // for instance.
    if (size < static_cast<std::uint64_t>(box->content - at) ||
        size > static_cast<std::uint64_t>(limit - at))
        return false;
    box->end = at + static_cast<std::int64_t>(size);
    return true;
}

// The track header's size (16.16 fixed point) when the track has one.
void ProbeTrack(CSource& source, const CBox& trak, CMediaInfo* info) {
    CBox box;
    for (std::int64_t at = trak.content; ReadBox(source, at, trak.end, &box); at = box.end) {
        if (std::strcmp(box.type, "tkhd") != 0) continue;
        unsigned char version;
        if (!source.Get(box.content, 1, &version)) return;
        // Version 1 has three 64-bit fields where version 0 has 32-bit ones, which moves the size
        // by 12 bytes.
        const std::int64_t size_at = box.content + (version == 1 ? 88 : 76);
        unsigned char size[8];
        if (size_at + 8 > box.end || !source.Get(size_at, 8, size)) return;
        // The upper 16 bits are the whole pixels: 0x07800000 is 1920. The result is ignored on
        // purpose of the walk: an audio track's zero size leaves width at 0, and ProbeMp4 goes on
        // to the next track.
        SetSize(Be32(size) >> 16, Be32(size + 4) >> 16, info);
        return;
    }
}

bool ProbeMp4(CSource& source, CMediaInfo* info) {
    CBox box;
    if (!ReadBox(source, 0, source.Size(), &box) || std::strcmp(box.type, "ftyp") != 0)
        return false;
    // The movie box may come after the media data: boxes are stepped over.
    for (std::int64_t at = box.end; ReadBox(source, at, source.Size(), &box); at = box.end) {
        if (std::strcmp(box.type, "moov") != 0) continue;
        // Copied because the inner walk reuses box, while moov.end must stay its limit.
        const CBox moov = box;
        for (std::int64_t in = moov.content; ReadBox(source, in, moov.end, &box); in = box.end) {
            if (std::strcmp(box.type, "mvhd") == 0) {
                unsigned char head[32];
                // Leaves the inner walk only, so a size already found from an earlier track is
                // still returned.
                if (!source.Get(box.content, 1, head)) break;
                const bool wide = head[0] == 1;
                // Just enough to reach the end of the duration: time scale at 12 and duration at
                // 16 in version 0, at 20 and 24 in version 1.
                const std::size_t length = wide ? 32 : 20;
                if (box.content + static_cast<std::int64_t>(length) > box.end ||
                    !source.Get(box.content, length, head))
                    break;
                const std::uint32_t scale = Be32(head + (wide ? 20 : 12));
                const std::uint64_t duration = wide ? Be64(head + 24) : Be32(head + 16);
                // All ones means the duration is unknown. Zero is kept as a real duration.
                if (duration != (wide ? ~0ull : 0xFFFFFFFFull)) SetDuration(duration, scale, info);
            } else if (std::strcmp(box.type, "trak") == 0 && info->width == 0) {
                ProbeTrack(source, box, info);
            }
        }
        // One of the two facts is enough, and only the first movie box counts.
        return info->duration_ms >= 0 || info->width > 0;
    }
    return false;
}

std::string Extension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot in a folder name is no extension: "a.b/c" gives "", while "a.b/c.MP3" gives "mp3".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

}  // namespace

// Keeps the bare pointer and doesn't close it, so the file must stay open as long as the reader is
// used.
ReadAt FileReader(std::FILE* file) {
    return [file](std::int64_t offset, unsigned char* buffer, std::size_t n) -> std::size_t {
        return os::SeekFile64(file, offset) ? std::fread(buffer, 1, n, file) : 0;
    };
}

CMediaInfo ProbeMedia(const ReadAt& read, std::int64_t size, const std::string& path) {
    CMediaInfo info;
    CSource source(read, size);
    unsigned char magic[12];
    // Files under 12 bytes are left unknown, even those with a known signature.
    if (!source.Get(0, sizeof magic, magic)) return info;
    // The first match decides: if its probe fails, no other is tried. An MP3 frame can't be taken
    // for a JPEG, as its second byte has the top three bits set and 0xD8 doesn't.
    bool ok = false;
    if (magic[0] == 0x89 && magic[1] == 'P')
        ok = ProbePng(source, &info);
    else if (magic[0] == 0xFF && magic[1] == 0xD8)
        ok = ProbeJpeg(source, &info);
    else if (magic[0] == 'G' && magic[1] == 'I')
        ok = ProbeGif(source, &info);
    else if (std::memcmp(magic, "RIFF", 4) == 0)
        ok = ProbeWav(source, &info);
    else if (std::memcmp(magic + 4, "ftyp", 4) == 0)
        ok = ProbeMp4(source, &info);
    else if (Extension(path) == "mp3")
        ok = ProbeMp3(source, &info);
    return ok ? info : CMediaInfo();
}

// A non-empty mime is the sign of success: it is set only after the matching probe has found a
// valid size.
CPicture ProbePicture(const ReadAt& read, std::int64_t size) {
    CMediaInfo info;
    CSource source(read, size);
    unsigned char magic[2];
    CPicture picture;
    if (source.Get(0, 2, magic)) {
        if (magic[0] == 0x89 && magic[1] == 'P' && ProbePng(source, &info))
            picture.mime = "image/png";
        else if (magic[0] == 0xFF && magic[1] == 0xD8 &&
                 ProbeJpeg(source, &info, &picture.baseline))
            picture.mime = "image/jpeg";
    }
    if (!picture.mime.empty()) {
        picture.width = info.width;
        picture.height = info.height;
    }
    return picture;
}

// Hours are neither padded nor wrapped into days: 3723004 gives "1:02:03.004". A negative value,
// such as the -1 for unknown, gives "0:00:00.000", so callers must test for it first if the
// difference matters.
std::string DurationText(std::int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const std::int64_t seconds = milliseconds / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(milliseconds % 1000));
    return text;
}

}  // namespace agent
