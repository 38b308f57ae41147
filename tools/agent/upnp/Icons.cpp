/*
 * Draws the device icons in code and serves their bytes by file name. Pixel computes the colour of
 * one point, Raster collects the rows, and DrawPng or DrawJpeg wraps them in a file format.
 * IconList fixes the names, types and sizes, and IconBytes keeps one finished picture per entry in
 * the same order. The PNG is written without a compressor, as stored blocks with the checksums the
 * format asks for.
 */
#include "tools/agent/upnp/Icons.h"

#include <cstdint>

#include "tools/agent/upnp/JpegWriter.h"

namespace agent {
namespace upnp {

namespace {

// The CRC-32 of PNG, bit by bit with the reflected polynomial. The factor 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so it switches the XOR without a branch.
std::uint32_t Crc32(const std::string& bytes, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, the order PNG wants for its numbers and zlib for its Adler-32.
void Put32(std::string* out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) *out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the type and the data; hence the two are
// joined in body first.
void Chunk(std::string* png, const char* type, const std::string& data) {
    Put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = type;
    body += data;
    *png += body;
    Put32(png, Crc32(body, 0));
}

// The picture: a rounded square in blue with a white triangle pointing
// right, on a transparent-looking white ground.
void Pixel(int x, int y, int size, unsigned char rgb[3]) {
    // The middle of the pixel, scaled to 0..1, so the same shape comes out at each size. At size
    // 48 the first column has u = 0.5 / 48, about 0.01, which lies in the margin.
    const double u = (x + 0.5) / size, v = (y + 0.5) / size;
    const double r = 0.18, margin = 0.04;
    // How far the point lies beyond the centre of the nearest corner circle, per axis. Along a
    // straight edge one of the two stays 0, so the test against r only rounds the corners.
    double dx = 0, dy = 0;
    if (u < margin + r) dx = margin + r - u;
    if (u > 1 - margin - r) dx = u - (1 - margin - r);
    if (v < margin + r) dy = margin + r - v;
    if (v > 1 - margin - r) dy = v - (1 - margin - r);
    const bool inside =
        u > margin && u < 1 - margin && v > margin && v < 1 - margin && dx * dx + dy * dy <= r * r;
    // The triangle has its upright side at u = 0.36 and its tip at u = 0.74, v = 0.5. Its half
    // height shrinks towards the tip: 0.38 * 0.68, about 0.26, at the left and 0 at the right.
    const bool play =
        u > 0.36 && u < 0.74 && (v - 0.5) < (0.74 - u) * 0.68 && (0.5 - v) < (0.74 - u) * 0.68;
    if (!inside) {
        rgb[0] = rgb[1] = rgb[2] = 255;
    } else if (play) {
        rgb[0] = rgb[1] = rgb[2] = 250;
    } else {
        rgb[0] = 30, rgb[1] = 90, rgb[2] = static_cast<unsigned char>(160 + 60 * v);
    }
}

}  // namespace

// The picture's pixels, three bytes each, row by row; each row after
// row_prefix.
std::string Raster(int size, const std::string& row_prefix) {
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += row_prefix;
        for (int x = 0; x < size; ++x) {
            unsigned char rgb[3];
            Pixel(x, y, size, rgb);
            raw.append(reinterpret_cast<const char*>(rgb), 3);
        }
    }
    return raw;
}

std::string DrawJpeg(int size) { return EncodeJpeg(Raster(size, std::string()), size, size); }

// Each row starts with a filter byte of 0, so 48 pixels give 48 * (1 + 144) = 6960 bytes of raw
// data.
std::string DrawPng(int size) {
    const std::string raw = Raster(size, std::string(1, '\0'));  // filter: none
    // zlib stream of stored blocks, with its Adler-32.
    std::string zlib = "\x78\x01";
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        // A stored block holds at most 65535 bytes because its length field has 16 bits. Both icon
        // sizes fit in one: 120 pixels need 120 * 361 = 43320.
        const std::size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + length == raw.size();
        // The first byte carries the mark of the last block; the block type bits stay 0 for
        // stored. The length follows low byte first, then its complement, which a reader checks.
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(length & 0xFF);
        zlib += static_cast<char>(length >> 8);
        zlib += static_cast<char>(~length & 0xFF);
        zlib += static_cast<char>((~length >> 8) & 0xFF);
        zlib.append(raw, at, length);
        at += length;
        if (last) break;
    }
    // Adler-32 runs over the raw rows, filter bytes included, and not over the block headers. It
    // starts from a = 1.
    std::uint32_t a = 1, b = 0;
    for (char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    Put32(&zlib, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    Put32(&header, static_cast<std::uint32_t>(size));
    Put32(&header, static_cast<std::uint32_t>(size));
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    Chunk(&png, "IHDR", header);
    Chunk(&png, "IDAT", zlib);
    Chunk(&png, "IEND", std::string());
    return png;
}

const std::vector<CIcon>& IconList() {
    static const std::vector<CIcon> kIcons = {{"48.png", "image/png", 48},
                                              {"120.png", "image/png", 120},
                                              {"48.jpg", "image/jpeg", 48},
                                              {"120.jpg", "image/jpeg", 120}};
    return kIcons;
}

// The pointer leads into the static list, so it stays valid and IconBytes can derive an index from
// it.
const CIcon* FindIcon(const std::string& file_name) {
    for (const CIcon& icon : IconList())
        if (file_name == icon.file_name) return &icon;
    return nullptr;
}

std::string IconBytes(const std::string& file_name) {
    // Drawn once, on the first request: the pictures never change.
    static const std::vector<std::string> kDrawn = [] {
        std::vector<std::string> drawn;
        for (const CIcon& icon : IconList())
            drawn.push_back(std::string(icon.mime_type) == "image/jpeg" ? DrawJpeg(icon.size)
                                                                        : DrawPng(icon.size));
        return drawn;
    }();
    const CIcon* icon = FindIcon(file_name);
    // The distance from the start of the list is the index into kDrawn, which was filled in list
    // order.
    return icon == nullptr ? std::string()
                           : kDrawn[static_cast<std::size_t>(icon - IconList().data())];
}

}  // namespace upnp
}  // namespace agent
