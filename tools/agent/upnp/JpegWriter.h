// A small baseline JPEG encoder for the agent's own pictures (the device
// icons): JFIF, 8-bit YCbCr without subsampling, one flat quantisation
// table per component kind and the usual Huffman tables.  Not for photos:
// it favours being short and plain over compressing well.
#ifndef TOOLS_AGENT_UPNP_JPEGWRITER_H
#define TOOLS_AGENT_UPNP_JPEGWRITER_H

#include <string>

namespace agent {
namespace upnp {

// rgb: width * height pixels of three bytes, row by row.  Width and height
// from 1 to 65535; "" when rgb does not hold that many pixels.
std::string EncodeJpeg(const std::string& rgb, int width, int height);

// The Huffman tables it writes, for a test to check them whole: code
// lengths per length 1..16, then the symbols.  index 0, 1: luminance DC,
// AC; 2, 3: chrominance DC, AC.
struct CHuffmanSpec {
    const unsigned char* counts;  // 16 entries
    const unsigned char* symbols;
    int symbol_count;
};
CHuffmanSpec HuffmanSpec(int index);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_JPEGWRITER_H
