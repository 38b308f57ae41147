#include "tools/ovms/Library.h"

#include <vector>

#include "os/tools.h"

namespace ovms {

namespace {

#ifdef _WIN32
const char kLibraryName[] = "OVRUDidado.dll";
#else
const char kLibraryName[] = "libOVRUDidado.so";
#endif

std::vector<std::string> Candidates() {
    std::vector<std::string> candidates;
    char program[4096];
    if (os::ExecutablePath(program, sizeof program) > 0) {
        std::string directory = program;
        const std::size_t cut = directory.find_last_of("/\\");
        directory = cut == std::string::npos ? std::string(".") : directory.substr(0, cut);
        candidates.push_back(directory + OS_SEP + kLibraryName);
        candidates.push_back(directory + OS_SEP ".." OS_SEP + kLibraryName);
        candidates.push_back(directory + OS_SEP ".." OS_SEP "lib" OS_SEP + kLibraryName);
    }
    candidates.push_back(kLibraryName);  // the system's search order
    return candidates;
}

}  // namespace

CLibrary::~CLibrary() { os::FreeSharedLibrary(m_library); }

bool CLibrary::Load(const std::string& path, std::string* error) {
    const std::vector<std::string> candidates =
        path.empty() ? Candidates() : std::vector<std::string>{path};
    for (const std::string& candidate : candidates) {
        if (path.empty() && candidate != kLibraryName && !os::PathExists(candidate.c_str()))
            continue;
        m_library = os::LoadSharedLibrary(candidate.c_str());
        if (m_library == nullptr) {
            *error = candidate + ": " + os::LastLoadError();
            continue;
        }
        m_create = reinterpret_cast<CreateMediaServerFunction>(
            os::FindSymbol(m_library, "CreateMediaServer"));
        if (m_create == nullptr) {
            *error = candidate + ": no CreateMediaServer: " + os::LastLoadError();
            os::FreeSharedLibrary(m_library);
            m_library = nullptr;
            continue;
        }
        m_path = candidate;
        return true;
    }
    return false;
}

const char* ResultName(int code) {
    switch (code) {
        case MS_RC_OK:
            return "MS_RC_OK";
        case MS_RC_TYPE_CONFLIC:
            return "MS_RC_TYPE_CONFLIC";
        case MS_RC_FAIL:
            return "MS_RC_FAIL";
        case MS_RC_NOT_CONNECTED:
            return "MS_RC_NOT_CONNECTED";
        case MS_RC_REPLY_TOO_LARGE:
            return "MS_RC_REPLY_TOO_LARGE";
        case MS_RC_NO_ART_FOLDER:
            return "MS_RC_NO_ART_FOLDER";
        case MS_RC_NAME_TOO_LONG:
            return "MS_RC_NAME_TOO_LONG";
        case MS_RC_OUT_OF_RANGE:
            return "MS_RC_OUT_OF_RANGE";
        case MS_RC_VALUE_TOO_LONG:
            return "MS_RC_VALUE_TOO_LONG";
        default:
            return "";
    }
}

}  // namespace ovms
