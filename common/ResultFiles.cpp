#include "common/ResultFiles.h"

#include <cstring>

const char kResultFilePrefix[] = "OVMSResult";
const char kResultFileSuffix[] = ".txt";

bool IsResultFileName(const char* name) {
    if (name == nullptr) return false;
    const std::size_t prefix = sizeof kResultFilePrefix - 1;
    const std::size_t suffix = sizeof kResultFileSuffix - 1;
    if (std::strlen(name) != prefix + kResultFileDigits + suffix) return false;
    if (std::memcmp(name, kResultFilePrefix, prefix) != 0) return false;
    for (std::size_t i = prefix; i < prefix + kResultFileDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return std::memcmp(name + prefix + kResultFileDigits, kResultFileSuffix, suffix) == 0;
}

bool NamesResultFile(const char* data_dir, const char* path) {
    if (data_dir == nullptr || path == nullptr || data_dir[0] == 0) return false;
    const std::size_t length = std::strlen(data_dir);
    return std::strncmp(path, data_dir, length) == 0 && IsResultFileName(path + length);
}
