// What files tell of themselves: playing time and picture size from
// headers of MP3, WAV, MP4, PNG, JPEG and GIF, made here byte by byte
// (large files are virtual: their bytes after the headers are zeros or
// repeated frames).  Every probe stays within its read bounds, and lying
// length fields give nothing rather than a wrong value.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/agent/MediaInfo.h"
#include "tools/agent/upnp/Icons.h"

using namespace agent;

namespace {

// A file of size bytes: head, then fill(offset) for every byte after it.
struct CVirtualFile {
    // Covers offsets 0 to head.size() - 1. A head shorter than size leaves the rest to fill, so a
    // 2 MB file costs only the memory of its headers.
    std::string head;
    std::int64_t size = 0;
    // Takes the offset from the start of the file, not from the end of head. Null means zeros.
    std::function<unsigned char(std::int64_t)> fill;
};

std::string Be32(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The braces matter: they make a string of these two bytes. With parentheses the first value would
// be taken as a count and the second as the character to repeat.
std::string Be16(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Le32(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}
std::string Le16(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}
// The length in front counts its own four bytes and the four of the type, so an empty box is 8
// bytes long and says 8.
std::string Box(const char* type, const std::string& content) {
    return Be32(static_cast<std::uint32_t>(content.size() + 8)) + type + content;
}

CVirtualFile Whole(const std::string& bytes) {
    return {bytes, static_cast<std::int64_t>(bytes.size()), nullptr};
}

// What a probe found together with what it cost, so that a test can hold both against their
// limits.
struct CCounted {
    CMediaInfo info;
    int reads = 0;
    std::size_t bytes = 0;
};

// The returned function keeps a reference to file and the bare pointer counted, so both must
// outlive it.
ReadAt Reader(const CVirtualFile& file, CCounted* counted) {
    return [&file, counted](std::int64_t offset, unsigned char* buffer, std::size_t n) {
        ++counted->reads;
        // Counts the bytes asked for, not those delivered: a read that runs past the end is
        // charged in full.
        counted->bytes += n;
        std::size_t i = 0;
        // Stops at the end of the file, so the caller gets a short count there, and 0 for an
        // offset at or past the end.
        for (; i < n && offset + static_cast<std::int64_t>(i) < file.size; ++i) {
            const std::int64_t at = offset + static_cast<std::int64_t>(i);
            buffer[i] = at < static_cast<std::int64_t>(file.head.size())
                            ? static_cast<unsigned char>(file.head[static_cast<std::size_t>(at)])
                        : file.fill ? file.fill(at)
                                    : 0;
        }
        return i;
    };
}

CCounted Probe(const CVirtualFile& file, const std::string& name) {
    CCounted counted;
    counted.info = ProbeMedia(Reader(file, &counted), file.size, name);
    return counted;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417-byte frames.
const std::string kFrame("\xFF\xFB\x90\x00", 4);
// Gives the byte at offset at in a run of frames that begins at start: four header bytes, then 413
// zeros, over and over. The frame length is 144 * 128000 / 44100 = 417.9, cut to 417.
unsigned char Frames(std::int64_t at, std::int64_t start) {
    const std::int64_t in = (at - start) % 417;
    // Before start the remainder can be negative, such as -1 for at 1009 and start 1010. It would
    // pass in < 4, so at >= start must hold before kFrame is indexed.
    return in < 4 && at >= start ? static_cast<unsigned char>(kFrame[static_cast<std::size_t>(in)])
                                 : 0;
}

// Builds only the headers; the samples come from the virtual file's fill. That is 12 + 24 + 8 = 44
// bytes, or 58 with the LIST chunk, and the file sizes in the cases add these to the data length.
std::string Wav(std::uint32_t byte_rate, std::uint32_t data_bytes, bool list_first) {
    std::string fmt = Le16(1) + Le16(2) + Le32(44100) + Le32(byte_rate) + Le16(4) + Le16(16);
    // The chunk says 5 bytes but takes 6, since RIFF pads odd chunks to an even length. A reader
    // that skips just 5 would miss "fmt " by one byte.
    std::string chunks = list_first ? "LIST" + Le32(5) + "abcde" + std::string(1, '\0') : "";
    chunks += "fmt " + Le32(16) + fmt + "data" + Le32(data_bytes);
    return "RIFF" + Le32(static_cast<std::uint32_t>(chunks.size() + 4 + data_bytes)) + "WAVE" +
           chunks;
}

std::string Jpeg(unsigned char sof, std::uint32_t width, std::uint32_t height,
                 const std::string& before) {
    // The length 17 counts its own two bytes, one of precision, two each of height and width, and
    // the ten fillers. Height comes before width. Whatever is in before lands between the start
    // marker and the frame header, so a trailing FF there becomes a fill byte.
    return "\xFF\xD8" + before + "\xFF" + std::string(1, static_cast<char>(sof)) + Be16(17) +
           "\x08" + Be16(height) + Be16(width) + std::string(10, '\x01');
}

std::string Mvhd(bool wide, std::uint32_t scale, std::uint64_t duration) {
    // Version 1 has two 8-byte times and an 8-byte duration, which puts the timescale 20 bytes
    // into the content. In version 0 the times take 4 bytes each and it sits at 12.
    if (wide)
        return Box("mvhd", std::string("\x01\0\0\0", 4) + std::string(16, '\0') + Be32(scale) +
                               Be32(static_cast<std::uint32_t>(duration >> 32)) +
                               Be32(static_cast<std::uint32_t>(duration)) + std::string(80, '\0'));
    return Box("mvhd", std::string(4, '\0') + std::string(8, '\0') + Be32(scale) +
                           Be32(static_cast<std::uint32_t>(duration)) + std::string(80, '\0'));
}

std::string Tkhd(std::uint32_t width, std::uint32_t height) {
    // In a version 0 box the size follows 76 bytes of other fields, as 16.16 fixed point: 1280 is
    // written as 0x05000000.
    return Box("tkhd", std::string(76, '\0') + Be32(width << 16) + Be32(height << 16));
}

}  // namespace

TEST(MediaInfo, HeadersTellTimeAndSize) {
    const std::string ftyp = Box("ftyp", "isom" + Be32(0x200) + "isomiso2");
    // The first track has no picture size, as a sound track would, so the 1280x720 has to come
    // from the second. The time is 5000 units at 1000 a second, 5 s.
    const std::string moov = Box(
        "moov", Mvhd(false, 1000, 5000) + Box("trak", Tkhd(0, 0)) + Box("trak", Tkhd(1280, 720)));
    // The segment length counts its own two bytes but not the marker: 60000 + 2.
    std::string exif = "\xFF\xE1" + Be16(60002) + std::string(60000, 'E');
    // The tag size holds 7 bits a byte: 7 * 128 + 0x68 = 1000. With the 10-byte tag header the
    // first frame is at 1010.
    const std::string id3 = std::string("ID3\x03\0\0", 6) + std::string("\0\0\x07\x68", 4);  // 1000
    // Flag 1 says that a frame count follows. 1000 frames of 1152 samples at 44100 Hz last 26122
    // ms, whereas the file's 2000000 bytes at 128 kbit/s would give 125000, so the case shows that
    // the count wins.
    std::string xing = kFrame + std::string(32, '\0') + "Xing" + Be32(1) + Be32(1000);
    struct Case {
        const char* what;
        CVirtualFile file;
        const char* name;
        // -1 stands for an unknown time, while an unknown width or height is 0.
        std::int64_t duration_ms;
        int width, height;
    };
    // For the WAV whose data claims too much, the time comes from what the file really holds:
    // (88244 - 44) / 176400 = 0.5 s.
    const Case cases[] = {
        {"PNG drawn by the agent", Whole(upnp::DrawPng(48)), "a.png", -1, 48, 48},
        {"PNG of width 0",
         Whole(std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(0) + Be32(9)),
         "a.png", -1, 0, 0},
        {"PNG cut short", Whole(upnp::DrawPng(48).substr(0, 20)), "a.png", -1, 0, 0},
        {"JPEG baseline 640x480", Whole(Jpeg(0xC0, 640, 480, "")), "a.jpg", -1, 640, 480},
        {"JPEG after 60 KB of EXIF and fill bytes", Whole(Jpeg(0xC2, 4000, 3000, exif + "\xFF")),
         "a.jpg", -1, 4000, 3000},
        {"JPEG whose segment runs past the end",
         Whole("\xFF\xD8\xFF\xE0" + Be16(9000) + "JFIF" + std::string(20, '\0')), "a.jpg", -1, 0,
         0},
        {"JPEG with its picture data before any frame header",
         Whole("\xFF\xD8\xFF\xDA" + Be16(8) + std::string(30, '\0')), "a.jpg", -1, 0, 0},
        {"GIF 10x20", Whole("GIF89a" + Le16(10) + Le16(20) + std::string(8, '\0')), "a.gif", -1, 10,
         20},
        {"WAV of 3 s", {Wav(176400, 529200, false), 529244, nullptr}, "a.wav", 3000, 0, 0},
        {"WAV with a LIST chunk first",
         {Wav(176400, 176400, true), 176400 + 58, nullptr},
         "a.wav",
         1000,
         0,
         0},
        {"WAV whose data is longer than the file",
         {Wav(176400, 0x7FFFFFFF, false), 88244, nullptr},
         "a.wav",
         500,
         0,
         0},
        {"WAV of byte rate 0", {Wav(0, 1000, false), 1044, nullptr}, "a.wav", -1, 0, 0},
        {"MP3 at a constant 128 kbit/s",
         {"", 1600000, [](std::int64_t at) { return Frames(at, 0); }},
         "a.mp3",
         100000,
         0,
         0},
        {"MP3 behind a 1000-byte ID3v2 tag",
         {id3 + std::string(1000, 'x'), 1601010, [](std::int64_t at) { return Frames(at, 1010); }},
         "a.MP3",
         100000,
         0,
         0},
        {"MP3 with a Xing frame count",
         {xing, 2000000, [](std::int64_t at) { return Frames(at, 0); }},
         "a.mp3",
         26122,
         0,
         0},
        {"the same bytes named otherwise",
         {"", 1600000, [](std::int64_t at) { return Frames(at, 0); }},
         "a.flac",
         -1,
         0,
         0},
        {"MP3 with no frame in its first 16 KiB", {"", 1600000, nullptr}, "a.mp3", -1, 0, 0},
        {"MP4 with its movie box after 10 MB of media",
         {ftyp + Be32(10000008) + "mdat",
          10000008 + static_cast<std::int64_t>(ftyp.size() + moov.size()),
          [&](std::int64_t at) {
              // The media box's length includes its 8-byte header, so the movie box starts right
              // after ftyp's 24 bytes plus 10000008, at 10000032.
              const std::int64_t from = 10000008 + static_cast<std::int64_t>(ftyp.size());
              return at >= from
                         ? static_cast<unsigned char>(moov[static_cast<std::size_t>(at - from)])
                         : 0;
          }},
         "a.mp4",
         5000,
         1280,
         720},
        {"MP4 with a 64-bit mvhd", Whole(ftyp + Box("moov", Mvhd(true, 600, 600ull * 7200))),
         "a.m4a", 7200000, 0, 0},
        {"MP4 whose box is shorter than its header",
         Whole(ftyp + Be32(4) + "moov" + Mvhd(false, 1000, 5000)), "a.mp4", -1, 0, 0},
        {"MP4 whose box claims more than the file", Whole(ftyp + Be32(0xFFFFFF00) + "moov"),
         "a.mp4", -1, 0, 0},
        {"MP4 of timescale 0", Whole(ftyp + Box("moov", Mvhd(false, 0, 5000))), "a.mp4", -1, 0, 0},
        {"nothing known", Whole("just some text, long enough"), "a.txt", -1, 0, 0},
        {"empty", Whole(""), "a.mp3", -1, 0, 0},
    };
    for (const Case& c : cases) {
        const CCounted probed = Probe(c.file, c.name);
        EXPECT_EQ(probed.info.duration_ms, c.duration_ms) << c.what;
        EXPECT_EQ(probed.info.width, c.width) << c.what;
        EXPECT_EQ(probed.info.height, c.height) << c.what;
        // The limits are checked for ordinary files too, among them the one with 10 MB of media
        // before its movie box.
        EXPECT_LE(probed.reads, kMaxProbeReads) << c.what;
        EXPECT_LE(probed.bytes, kMaxProbeBytes) << c.what;
    }
}

// Hostile files cost a bounded probe and give nothing: an endless run of
// tiny JPEG segments, MP4 boxes by the thousand, a WAV of endless chunks.
TEST(MediaInfo, HostileFilesStayWithinTheBounds) {
    std::string segments = "\xFF\xD8";
    // Length 2 is the smallest valid one, an empty segment, so each step moves a walker on by only
    // 4 bytes.
    for (int i = 0; i < 5000; ++i) segments += "\xFF\xE1" + Be16(2);
    std::string boxes = Box("ftyp", "isom");
    for (int i = 0; i < 5000; ++i) boxes += Box("free", "");
    std::string chunks = "RIFF" + Le32(0) + "WAVE";
    for (int i = 0; i < 5000; ++i) chunks += "junk" + Le32(0);
    const std::string cases[] = {segments, boxes, chunks};
    for (const std::string& bytes : cases) {
        const CVirtualFile file = Whole(bytes);
        const CCounted probed = Probe(file, "x.mp4");
        // None of the three holds a time or a size, so even an unbounded walk would pass this
        // check. The two below are what prove that the probe gives up in time.
        EXPECT_EQ(probed.info, CMediaInfo()) << bytes.substr(0, 12);
        EXPECT_LE(probed.reads, kMaxProbeReads);
        EXPECT_LE(probed.bytes, kMaxProbeBytes);
    }
}

TEST(MediaInfo, PicturesHandedOverAsThumbnails) {
    struct Case {
        std::string bytes;
        const char* mime;
        int width, height;
        // True only for the JPEG with frame marker C0; the progressive one and the PNG expect
        // false.
        bool baseline;
    };
    // The last three must give an empty type: a GIF, even with a readable size, a JPEG that ends
    // without a frame header, and an empty file.
    const Case cases[] = {
        {upnp::DrawPng(120), "image/png", 120, 120, false},
        {Jpeg(0xC0, 160, 120, ""), "image/jpeg", 160, 120, true},
        {Jpeg(0xC2, 160, 120, ""), "image/jpeg", 160, 120, false},  // progressive
        {"GIF89a" + Le16(10) + Le16(20), "", 0, 0, false},
        {"\xFF\xD8\xFF\xD9", "", 0, 0, false},
        {"", "", 0, 0, false},
    };
    for (const Case& c : cases) {
        const CVirtualFile file = Whole(c.bytes);
        // Needed only because Reader writes to it; the cost is not checked here.
        CCounted counted;
        const CPicture picture = ProbePicture(Reader(file, &counted), file.size);
        EXPECT_EQ(picture.mime, c.mime) << c.bytes.size();
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.baseline, c.baseline);
    }
}

TEST(MediaInfo, DurationText) {
    // 3723004 is 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4. Hours are neither padded nor wrapped into
    // days, so 360000000 gives 100, and a negative time is shown as zero.
    const std::pair<std::int64_t, const char*> cases[] = {{0, "0:00:00.000"},
                                                          {999, "0:00:00.999"},
                                                          {3723004, "1:02:03.004"},
                                                          {360000000, "100:00:00.000"},
                                                          {-5, "0:00:00.000"}};
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.first), c.second) << c.first;
}
