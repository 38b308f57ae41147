#include "tools/agent/NewFiles.h"

#include "os/tools.h"

namespace agent {

std::string RandomName() {
    unsigned char bytes[16];
    if (!os::RandomBytes(bytes, sizeof bytes)) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char c : bytes) {
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    return name;
}

std::FILE* CreateUniqueFile(const std::string& prefix, const std::string& suffix,
                            std::string* path) {
    // 128 random bits: a name that exists already is somebody's doing, and
    // a few tries are enough to get past it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string name = RandomName();
        if (name.empty()) return nullptr;
        const std::string candidate = prefix + name + suffix;
        std::FILE* file = os::CreateNewFileUtf8(candidate.c_str());
        if (file != nullptr) {
            *path = candidate;
            return file;
        }
    }
    return nullptr;
}

}  // namespace agent
