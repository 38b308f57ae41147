/*
 * Finds the shared library, loads it and looks up its one entry point. Load tries a list of paths
 * in order and keeps the first that both loads and exports CreateMediaServer; handle, function
 * pointer and path are then stored for the accessors. The destructor unloads the library, so a
 * pointer taken from Create() must not be called after the CLibrary object is gone.
 */
#include "tools/ovms/Library.h"

#include <vector>

#include "os/tools.h"

namespace ovms {

namespace {

const std::string kLibraryName = os::SharedLibraryName("OVRUDidado");

std::vector<std::string> Candidates() {
    std::vector<std::string> candidates;
    // In UTF-8, as every path of ovms: the program's own path may hold any
    // character, which the narrow code page may not.
    os::wchar wide[4096];
    char program[3 * 4096];
    if (os::ExecutablePathW(wide, 4096) > 0 &&
        os::Utf16ToUtf8(wide, -1, program, static_cast<int>(sizeof program)) > 0) {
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
        // Only guessed paths are checked for a file first, so that missing ones do not overwrite
        // the error. The bare name is left to the system's search, and a path the user gave goes
        // to the loader as it is.
        if (path.empty() && candidate != kLibraryName &&
            os::PathKindUtf8(candidate.c_str()) != os::kPathFile)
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
            // Unloaded and cleared before the next candidate, so a failed Load leaves no handle
            // behind.
            os::FreeSharedLibrary(m_library);
            m_library = nullptr;
            continue;
        }
        m_path = candidate;
        return true;
    }
    return false;
}

}  // namespace ovms
