// Media files as a hostile user leaves them in a shared folder, and
// thumbnails as a hostile host hands them over: the probe reads only inside
// the file and within its bounds, and what it reports is a sane time and
// size or nothing.  The file may be longer than the input (the rest reads
// as zeros), so that length fields can point far into it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "tools/agent/MediaInfo.h"

using namespace agent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    static const char* const kNames[] = {"a.mp3", "a.mp4", "a.wav", "a.jpg", "a.bin"};
    const char* name = kNames[provider.ConsumeIntegralInRange<int>(0, 4)];
    const std::int64_t extra = provider.ConsumeIntegralInRange<std::int64_t>(0, 1ll << 40);
    const std::string bytes = provider.ConsumeRemainingBytesAsString();
    const std::int64_t file_size = static_cast<std::int64_t>(bytes.size()) + extra;
    int reads = 0;
    std::size_t read_bytes = 0;
    const ReadAt read = [&](std::int64_t offset, unsigned char* buffer, std::size_t n) {
        FUZZ_CHECK(offset >= 0 && static_cast<std::uint64_t>(offset) + n <=
                                      static_cast<std::uint64_t>(file_size),
                   "a read outside the file");
        ++reads;
        read_bytes += n;
        std::memset(buffer, 0, n);
        if (offset < static_cast<std::int64_t>(bytes.size())) {
            const std::size_t at = static_cast<std::size_t>(offset);
            const std::size_t have = bytes.size() - at < n ? bytes.size() - at : n;
            std::memcpy(buffer, bytes.data() + at, have);
        }
        return n;
    };
    const CMediaInfo info = ProbeMedia(read, file_size, name);
    FUZZ_CHECK(reads <= kMaxProbeReads && read_bytes <= kMaxProbeBytes, "over the read bounds");
    FUZZ_CHECK(info.duration_ms >= -1, "a duration below -1");
    FUZZ_CHECK((info.width == 0) == (info.height == 0), "width without height");
    FUZZ_CHECK(info.width >= 0 && info.width <= 65536 && info.height >= 0 && info.height <= 65536,
               "a size out of range");
    FUZZ_CHECK(DurationText(info.duration_ms).find(':') != std::string::npos,
               "a duration text without its colons");
    reads = 0;
    read_bytes = 0;
    const CPicture picture = ProbePicture(read, file_size);
    FUZZ_CHECK(reads <= kMaxProbeReads && read_bytes <= kMaxProbeBytes,
               "picture probe over the read bounds");
    FUZZ_CHECK(picture.mime.empty() ? picture.width == 0 && picture.height == 0
                                    : picture.width > 0 && picture.height > 0,
               "a picture size without its type");
    FUZZ_CHECK(picture.mime.empty() || picture.mime == "image/jpeg" || picture.mime == "image/png",
               "a picture of another type");
    return 0;
}
