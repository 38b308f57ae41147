#include "support/AgentClient.h"
#include "support/TestSeam.h"
#include "os/testing.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

std::string TestFolder(const std::string& name) {
    const char* root = std::getenv("OVMS_ROOT");
    std::string folder = root && *root ? root : ".";
    os::MakeDirectory(folder.c_str());
    folder += OS_SEP + name;
    os::MakeDirectory(folder.c_str());
    return folder + OS_SEP;
}

AgentClient::AgentClient(const char* address, bool write_port) : iface(0), client(0) {
    static std::atomic<int> s_next(0);
    settings_path = TestFolder("agent-client") + "OVMSServer" + std::to_string(++s_next) + ".ini";
    os::RemoveFile(settings_path.c_str());
    if (write_port) agent.WritePortTo(settings_path);
    if (CreateMediaServer(address, &iface) == MS_RC_OK) {
        client = static_cast<CClientMediaServer*>(iface);
        TestSeam::SettingsPath(*client) = settings_path;
        // A data directory of the tests' own, a folder in the machine's: the
        // machine's own (on Windows the same for every program) is where a
        // running agent reads the client-port list and sends its events to
        // every port in it.
        char* data_dir = TestSeam::DataDir(*client);
        const std::string own = std::string(data_dir) + "client-tests" OS_SEP;
        if (data_dir[0] != 0 &&
            own.size() < static_cast<std::size_t>(CClientMediaServer::kDataDirSize) &&
            (os::MakeDirectory(own.c_str()) || os::IsDirectory(own.c_str())))
            std::memcpy(data_dir, own.c_str(), own.size() + 1);
        TestSeam::ReceiveTimeoutMs(*client) = 5000;  // a failing test ends sooner than 30 s
    }
}

AgentClient::~AgentClient() {
    if (iface) iface->Release();
    os::RemoveFile(settings_path.c_str());
}
