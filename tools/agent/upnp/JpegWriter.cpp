/*
 * Turns RGB pixels into a complete baseline JPEG file. EncodeJpeg writes the header segments, then
 * walks the picture in 8 by 8 blocks: each is converted to one colour component, transformed by a
 * DCT, quantised and written as Huffman codes through CBitWriter. HuffmanSpec feeds both the
 * tables written into the file and the codes used for the data, so the two cannot drift apart. The
 * order of its four tables is relied on by EncodeJpeg.
 */
#include "tools/agent/upnp/JpegWriter.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace agent {
namespace upnp {

namespace {

// Each counts array says how many codes have length 1, 2 and so on up to 16. Its sum must equal
// the number of symbols, 12 or 162 here, because Codes walks the symbols by the counts while
// EncodeJpeg writes them by symbol_count.
const unsigned char kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const unsigned char kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const unsigned char kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const unsigned char kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const unsigned char kAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const unsigned char kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const unsigned char kAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Flat tables: every coefficient divided by this.  Small enough for the
// icons' sharp edges, large enough that no value needs more than the
// tables' ten bits.
const int kQuantiser = 4;

// One Huffman code, right-aligned in bits. A length of 0 marks a symbol that the table does not
// have.
struct CCode {
    std::uint16_t bits = 0;
    int length = 0;
};

// The codes of a table as its counts and symbols define them.
std::vector<CCode> Codes(const CHuffmanSpec& spec) {
    std::vector<CCode> codes(256);
    std::uint16_t code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        // Codes of one length count upwards, and the shift after each length makes room for one
        // more bit. Counts of 0, 1 and 5 for the lengths 1 to 3 give 00 and then 010 to 110; the
        // next length starts at 1110.
        for (int i = 0; i < spec.counts[length - 1]; ++i, ++k) {
            codes[spec.symbols[k]].bits = code++;
            codes[spec.symbols[k]].length = length;
        }
        code = static_cast<std::uint16_t>(code << 1);
    }
    return codes;
}

// The natural index of each coefficient in zig-zag order.
std::vector<int> ZigZag() {
    std::vector<int> order;
    for (int sum = 0; sum < 15; ++sum) {
        // One pass per diagonal, on which row + column equals sum; low and high keep the row
        // within 0..7 on the diagonals past the middle.
        const int low = sum < 8 ? 0 : sum - 7, high = sum < 8 ? sum : 7;
        for (int i = 0; i <= high - low; ++i) {
            // Even diagonals run upwards and odd ones downwards, so the order begins 0, 1, 8, 16,
            // 9, 2.
            const int row = sum % 2 == 0 ? high - i : low + i;
            order.push_back(row * 8 + (sum - row));
        }
    }
    return order;
}

// Collects bits, highest first, and appends full bytes to the string. End must follow the last
// Put, or up to seven bits stay behind. The string is not owned and has to outlive the writer.
class CBitWriter {
public:
    explicit CBitWriter(std::string* out) : m_out(out) {}
    void Put(std::uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((bits >> i) & 1u);
            if (++m_count == 8) Flush();
        }
    }
    void End() {
        while (m_count != 0) Put(1, 1);  // padded with ones
    }

private:
    void Flush() {
        *m_out += static_cast<char>(m_byte);
        // Inside the scan data 0xFF would start a marker; the zero after it tells a decoder that
        // it is data.
        if (m_byte == 0xFF) *m_out += '\0';  // stuffed
        m_byte = 0;
        m_count = 0;
    }
    std::string* m_out;
    std::uint32_t m_byte = 0;
    int m_count = 0;
};

// The number of bits the magnitude needs: 0 for 0, 3 for 5 and for -5.
int SizeOf(int value) {
    int magnitude = value < 0 ? -value : value, size = 0;
    while (magnitude != 0) {
        magnitude >>= 1;
        ++size;
    }
    return size;
}

void PutValue(CBitWriter* writer, int value, int size) {
    if (size == 0) return;
    // A negative value is stored as value + 2^size - 1, so its first bit is 0 and the decoder can
    // tell the sign. With size 3, 5 becomes 101 and -5 becomes 2, which is 010.
    const int bits = value >= 0 ? value : value + (1 << size) - 1;
    writer->Put(static_cast<std::uint32_t>(bits), size);
}

void Segment(std::string* out, unsigned char marker, const std::string& content) {
    *out += '\xFF';
    *out += static_cast<char>(marker);
    // The length field counts its own two bytes but not the marker, so content may hold 65533
    // bytes at most.
    const std::size_t length = content.size() + 2;
    *out += static_cast<char>(length >> 8);
    *out += static_cast<char>(length & 0xFF);
    *out += content;
}

std::string Be16(int value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

}  // namespace

// Index 0 to 3, where 3 falls to the default. The pointers lead to static arrays, so a returned
// spec stays valid.
CHuffmanSpec HuffmanSpec(int index) {
    switch (index) {
        case 0:
            return {kDcLumaCounts, kDcSymbols, 12};
        case 1:
            return {kAcLumaCounts, kAcLumaSymbols, 162};
        case 2:
            return {kDcChromaCounts, kDcSymbols, 12};
        default:
            return {kAcChromaCounts, kAcChromaSymbols, 162};
    }
}

std::string EncodeJpeg(const std::string& rgb, int width, int height) {
    // The size check comes first because the loops below index rgb without any further bounds
    // test.
    if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return std::string();
    std::string out = "\xFF\xD8";
    Segment(&out, 0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    // Two quantisation tables, number 0 for luminance and 1 for chrominance. All 64 entries are
    // alike, so their zig-zag order does not matter here.
    for (int table = 0; table < 2; ++table)
        Segment(&out, 0xDB,
                std::string(1, static_cast<char>(table)) +
                    std::string(64, static_cast<char>(kQuantiser)));
    // The frame header takes the height before the width.
    Segment(&out, 0xC0,
            std::string("\x08", 1) + Be16(height) + Be16(width) +
                std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10));
    // High digit: 0 for a DC table, 1 for AC. Low digit: the table number. The entries have to
    // follow the order of HuffmanSpec.
    static const unsigned char kClass[4] = {0x00, 0x10, 0x01, 0x11};
    std::string tables;
    for (int t = 0; t < 4; ++t) {
        const CHuffmanSpec spec = HuffmanSpec(t);
        tables += static_cast<char>(kClass[t]);
        tables.append(reinterpret_cast<const char*>(spec.counts), 16);
        tables.append(reinterpret_cast<const char*>(spec.symbols),
                      static_cast<std::size_t>(spec.symbol_count));
    }
    Segment(&out, 0xC4, tables);
    Segment(&out, 0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));

    const std::vector<CCode> codes[4] = {Codes(HuffmanSpec(0)), Codes(HuffmanSpec(1)),
                                         Codes(HuffmanSpec(2)), Codes(HuffmanSpec(3))};
    const std::vector<int> zigzag = ZigZag();
    // Precomputed for each sample x and frequency u, and used for rows and columns alike;
    // otherwise every product in the DCT sum would need two cosine calls.
    double cosine[8][8];
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u)
            cosine[x][u] = std::cos((2 * x + 1) * u * 3.14159265358979 / 16);
    CBitWriter writer(&out);
    // Only the change of the DC value from the block before is coded, separately for each
    // component. A decoder starts from 0 as well.
    int previous_dc[3] = {0, 0, 0};
    for (int by = 0; by < height; by += 8)
        for (int bx = 0; bx < width; bx += 8)
            for (int component = 0; component < 3; ++component) {
                // The block, edge pixels repeated past the picture's end.
                double block[8][8];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        // With a width of 10, the second block reads columns 8 and 9 and then
                        // repeats column 9 six times.
                        const int px = bx + x < width ? bx + x : width - 1;
                        const int py = by + y < height ? by + y : height - 1;
                        const std::size_t at = (static_cast<std::size_t>(py) * width + px) * 3;
                        const double r = static_cast<unsigned char>(rgb[at]);
                        const double g = static_cast<unsigned char>(rgb[at + 1]);
                        const double b = static_cast<unsigned char>(rgb[at + 2]);
                        // The JFIF colour conversion: Y, Cb or Cr by component. For a grey pixel
                        // the colour weights cancel out and Cb and Cr are 128.
                        const double value = component == 0 ? 0.299 * r + 0.587 * g + 0.114 * b
                                             : component == 1
                                                 ? -0.168736 * r - 0.331264 * g + 0.5 * b + 128
                                                 : 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
                        // Centred around 0, as the DCT of JPEG expects.
                        block[y][x] = value - 128;
                    }
                int coefficients[64];
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        // The two-dimensional DCT written out as a plain sum over the 64 samples
                        // for each coefficient. In a white block all samples are 127, so the DC
                        // coefficient is 0.25 * 0.5 * 64 * 127 = 1016, and 254 after the division
                        // by 4.
                        double sum = 0;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                sum += block[y][x] * cosine[x][u] * cosine[y][v];
                        const double cu = u == 0 ? std::sqrt(0.5) : 1,
                                     cv = v == 0 ? std::sqrt(0.5) : 1;
                        coefficients[v * 8 + u] =
                            static_cast<int>(std::lround(0.25 * cu * cv * sum / kQuantiser));
                    }
                const std::vector<CCode>& dc = codes[component == 0 ? 0 : 2];
                const std::vector<CCode>& ac = codes[component == 0 ? 1 : 3];
                const int difference = coefficients[0] - previous_dc[component];
                previous_dc[component] = coefficients[0];
                // The Huffman code tells the number of bits, and the difference follows in that
                // many. A first white block has the difference 254 and size 8; a second one has 0
                // and writes only the code for size 0.
                const int dc_size = SizeOf(difference);
                writer.Put(dc[dc_size].bits, dc[dc_size].length);
                PutValue(&writer, difference, dc_size);
                // Zeros are only counted here and written together with the next value that is not
                // zero.
                int run = 0;
                for (int k = 1; k < 64; ++k) {
                    const int value = coefficients[zigzag[k]];
                    if (value == 0) {
                        ++run;
                        continue;
                    }
                    // A symbol has room for a run of 15 only, so 0xF0 stands for sixteen zeros.
                    // After 18 zeros, the value -5 gives one 0xF0, then the symbol 0x23 (run 2,
                    // size 3) and the bits 010.
                    for (; run >= 16; run -= 16) writer.Put(ac[0xF0].bits, ac[0xF0].length);
                    const int size = SizeOf(value);
                    const int symbol = (run << 4) | size;
                    writer.Put(ac[symbol].bits, ac[symbol].length);
                    PutValue(&writer, value, size);
                    run = 0;
                }
                // Zeros at the end of a block shrink to this one code. When the last coefficient
                // is not zero, run is 0 and the code must not be written, since the decoder has
                // already counted 64.
                if (run > 0) writer.Put(ac[0].bits, ac[0].length);  // end of block
            }
    // The last byte has to be filled up before the end marker, which must start on a byte
    // boundary.
    writer.End();
    out += "\xFF\xD9";
    return out;
}

}  // namespace upnp
}  // namespace agent
