// Loading the library as every host does: LoadLibrary / dlopen, then the
// one export CreateMediaServer.
#ifndef TOOLS_OVMS_LIBRARY_H
#define TOOLS_OVMS_LIBRARY_H

#include <string>

#include "OVRUDidado.h"

namespace ovms {

typedef int(OV_MS_EXPORT_CALL* CreateMediaServerFunction)(const char*, IOV_MS_MediaServer**);

class CLibrary {
public:
    CLibrary() = default;
    ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    // path "": the library next to this program, or in ../ or ../lib/.
    bool Load(const std::string& path, std::string* error);
    CreateMediaServerFunction Create() const { return m_create; }
    const std::string& Path() const { return m_path; }

private:
    void* m_library = nullptr;
    CreateMediaServerFunction m_create = nullptr;
    std::string m_path;
};

}  // namespace ovms

#endif  // TOOLS_OVMS_LIBRARY_H
