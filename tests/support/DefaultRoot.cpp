// Run by hand, without ctest, the test program would write its folders into
// the working directory and, on POSIX, the system's own locations: give it a
// root of its own next to the executable when OVMS_ROOT is not set.
#include <cstdlib>
#include <string>

#include "os/testing.h"

namespace {

struct DefaultRoot {
    DefaultRoot() {
        const char* root = std::getenv("OVMS_ROOT");
        if (root && *root) return;
        char exe[4096];
        const int length = os::ExecutablePath(exe, sizeof exe);
        if (length <= 0) return;
        std::string folder(exe, static_cast<std::size_t>(length));
        const std::string::size_type cut = folder.find_last_of("/\\");
        folder =
            (cut == std::string::npos ? std::string(".") : folder.substr(0, cut)) + OS_SEP "root";
        os::MakeDirectory(folder.c_str());
        os::SetTestRoot(folder.c_str());
    }
};

DefaultRoot s_default_root;

}  // namespace
