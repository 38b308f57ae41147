// Registry switches written below HKEY_LOCAL_MACHINE, the key files below
// the root: ovms --verbose sets the debug log's switch for one run, and
// tests set up the keys they need.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/posix/internal.h"
#include "os/tools.h"

namespace os {

bool WriteMachineDword(const wchar* key_path, const wchar* name, std::uint32_t value) {
    try {
        std::string file;
        if (name == nullptr || !posix::RegistryKeyFile(key_path, true, &file)) return false;
        return WriteProfileString(posix::kRegistryValues, posix::ToUtf8(name).c_str(),
                                  std::to_string(value).c_str(), file.c_str());
    } catch (...) {
        return false;
    }
}

bool DeleteMachineKey(const wchar* key_path) {
    try {
        std::string file;
        if (!posix::RegistryKeyFile(key_path, false, &file)) return false;
        return ::unlink(file.c_str()) == 0 || errno == ENOENT;
    } catch (...) {
        return false;
    }
}

}  // namespace os
