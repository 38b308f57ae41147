// Account names.  LocalSystem is the superuser's account (uid 0); the
// thread's user is the effective user of the process.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/posix/internal.h"

namespace os {

namespace {

bool AccountName(uid_t uid, wchar* out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    try {
        std::string name;
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_name != nullptr && found->pw_name[0] != 0)
            name = found->pw_name;
        else
            name = "uid" + std::to_string(uid);  // an account without a passwd entry
        const std::u16string wide = posix::ToUtf16(name);
        // The Win32 calls fail rather than cut a name.
        if (wide.empty() || static_cast<int>(wide.size()) >= capacity) return false;
        posix::CopyCut(wide, out, capacity);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool LocalSystemAccountName(wchar* out, int capacity) { return AccountName(0, out, capacity); }

bool ThreadUserName(wchar* out, int capacity) { return AccountName(::geteuid(), out, capacity); }

}  // namespace os
