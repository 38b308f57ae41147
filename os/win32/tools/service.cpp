// The service's side of the named restart event: an auto-reset event that
// the service creates, waits on and closes; the library only opens and sets
// it (named.cpp).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "os/tools.h"

namespace os {

namespace {

// Protected from inheritance: the system and the administrators hold every
// right; authenticated users may set the event and wait on it
// (EVENT_MODIFY_STATE | SYNCHRONIZE, 0x00100002) and nothing more: not
// read or change its rights, not take it over.  The owner is the creator,
// whose own handle carries every right it asked for.
const char kEventRights[] = "D:P(A;;0x001F0003;;;SY)(A;;0x001F0003;;;BA)(A;;0x00100002;;;AU)";

std::uint32_t RightsOf(ACCESS_MASK mask) {
    std::uint32_t rights = 0;
    if (mask & EVENT_MODIFY_STATE) rights |= kRightSet;
    if (mask & SYNCHRONIZE) rights |= kRightWait;
    if (mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL)) rights |= kRightChangeRights;
    if (mask &
        ~static_cast<ACCESS_MASK>(EVENT_MODIFY_STATE | SYNCHRONIZE | WRITE_DAC | WRITE_OWNER))
        rights |= kRightOther;
    return rights;
}

}  // namespace

void* CreateNamedEvent(const char* name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kEventRights, SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // auto-reset, not signalled
    HANDLE event = ::CreateEventA(&attributes, FALSE, FALSE, name);
    ::LocalFree(descriptor);
    return event;
}

bool WaitNamedEvent(void* event, int milliseconds) {
    if (event == nullptr) return false;
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return ::WaitForSingleObject(event, timeout) == WAIT_OBJECT_0;
}

void CloseNamedEvent(void* event) {
    if (event != nullptr) ::CloseHandle(event);
}

bool NamedEventAccess(void* event, std::vector<CAccessEntry>* entries) {
    if (event == nullptr || entries == nullptr) return false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(event, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    entries->clear();
    bool read = dacl != nullptr;
    for (DWORD i = 0; read && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
            read = false;
            break;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Both kinds of entry have the same layout.
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        char* sid_text = nullptr;
        if (!::ConvertSidToStringSidA(&ace->SidStart, &sid_text)) continue;
        entries->push_back(CAccessEntry{sid_text, header->AceType == ACCESS_ALLOWED_ACE_TYPE,
                                        RightsOf(ace->Mask)});
        ::LocalFree(sid_text);
    }
    ::LocalFree(descriptor);
    return read;
}

const char* EveryAccount() { return "S-1-5-11"; }

}  // namespace os
