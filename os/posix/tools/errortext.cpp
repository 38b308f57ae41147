// The system's own words for an error number (strerror_r), shaped to follow
// a colon in a message: "cannot lock X: permission denied".
#include <cstring>
#include <string>

#include "os/tools.h"

#include "os/error_text.inc"

namespace os {
namespace {

// strerror_r comes in two kinds: the GNU one returns the text (which may
// not be the buffer), the POSIX one an int and fills the buffer.
[[maybe_unused]] const char* Chosen(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* Chosen(const char* result, const char*) { return result; }

}  // namespace

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    const char* text = Chosen(::strerror_r(error, buffer, sizeof buffer), buffer);
    return ShapeErrorText(text != nullptr ? text : "", error);
}

}  // namespace os
