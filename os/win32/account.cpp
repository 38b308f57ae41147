// Account names: the LocalSystem account looked up from its well-known
// identifier, and the user of the calling thread.
#include <windows.h>
#include <sddl.h>

#include "os/os.h"

namespace os {

namespace {

const DWORD kNameCapacity = 1024;

}  // namespace

bool LocalSystemAccountName(wchar* out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(L"S-1-5-18", &sid)) return false;
    wchar name[kNameCapacity];
    wchar domain[kNameCapacity];
    DWORD name_size = kNameCapacity;
    DWORD domain_size = kNameCapacity;
    SID_NAME_USE use;
    const BOOL found =
        ::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use);
    ::LocalFree(sid);
    if (!found || name_size >= static_cast<DWORD>(capacity)) return false;
    for (DWORD i = 0; i <= name_size; ++i) out[i] = name[i];
    return true;
}

bool ThreadUserName(wchar* out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    DWORD size = static_cast<DWORD>(capacity);
    return ::GetUserNameW(out, &size) != FALSE;
}

}  // namespace os
