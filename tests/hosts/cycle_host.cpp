// Client objects made and released over and over, against the reference
// agent run in this process, for a leak checker and for the memory that an
// object holds while it lives.  The data folders live below OVMS_ROOT (else
// the working directory).
//   cycle_host cycles N   N cycles of CreateMediaServer, SetEventHandler,
//                         GetServerState, QuerySharedFolders and Release;
//                         exit 0 when every call succeeded (run under
//                         valgrind, whose leak check is the verdict)
//   cycle_host resident PORT
//                         the resident memory with no object, with one,
//                         after its Release, with 50, and after theirs,
//                         against an agent of its own process listening on
//                         PORT of the loopback (bench/resident.sh starts it),
//                         so that only the library's memory is counted
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OVRUDidado.h"
#include "QuietHandler.h"
#include "client/ClientMediaServer.h"
#include "os/testing.h"
#include "support/TestSeam.h"
#include "tools/agent/Agent.h"

namespace {

std::string Folder(const char* name) {
    const char* root = std::getenv("OVMS_ROOT");
    std::string folder = root && *root ? root : ".";
    os::MakeDirectory(folder.c_str());
    folder += OS_SEP;
    folder += name;
    os::MakeDirectory(folder.c_str());
    return folder + OS_SEP;
}

// A client object wired to the agent and used as a host uses one; null when
// any step failed.
IOV_MS_MediaServer* Made(const std::string& settings, QuietHandler* handler) {
    IOV_MS_MediaServer* iface = 0;
    if (CreateMediaServer(0, &iface) != MS_RC_OK || !iface) return 0;
    TestSeam::SettingsPath(*static_cast<CClientMediaServer*>(iface)) = settings;
    int state = 0, count = 0;
    const char** list = 0;
    if (iface->SetEventHandler(handler) != MS_RC_OK || iface->GetServerState(&state) != MS_RC_OK ||
        iface->QuerySharedFolders(&count, &list) != MS_RC_OK) {
        iface->Release();
        return 0;
    }
    return iface;
}

double Kib(std::size_t bytes) { return static_cast<double>(bytes) / 1024.0; }

// The settings file that names the agent's port to the client objects.
bool WriteSettings(const std::string& settings, unsigned port) {
    return os::WriteProfileString("Settings", "ListenPort ", std::to_string(port).c_str(),
                                  settings.c_str());
}

int Cycles(int cycles) {
    agent::CAgentOptions options;
    options.quiet = true;
    options.reset = true;
    options.data_dir = Folder("cycle-agent");
    agent::CAgent agent(options);
    if (!agent.Start()) {
        std::fprintf(stderr, "agent: %s\n", agent.Error().c_str());
        return 3;
    }
    const std::string settings = Folder("cycle-client") + "OVMSServer.ini";
    if (!WriteSettings(settings, agent.Port())) return 3;
    QuietHandler handler;
    int failed = 0;
    for (int i = 0; i < cycles; ++i) {
        IOV_MS_MediaServer* iface = Made(settings, &handler);
        if (iface)
            iface->Release();
        else
            ++failed;
    }
    agent.Stop();
    std::printf("%d cycles, %d failed\n", cycles, failed);
    return failed ? 1 : 0;
}

int Resident(unsigned port) {
    const int kMany = 50;  // within the agent's connections at once
    const std::string settings = Folder("resident-client") + "OVMSServer.ini";
    if (!WriteSettings(settings, port)) return 3;
    QuietHandler handler;
    int failed = 0;
    const std::size_t none = os::ResidentBytes();
    IOV_MS_MediaServer* one = Made(settings, &handler);
    const std::size_t with_one = os::ResidentBytes();
    if (one) one->Release();
    failed += !one;
    const std::size_t after_one = os::ResidentBytes();
    std::vector<IOV_MS_MediaServer*> many;
    for (int i = 0; i < kMany; ++i) {
        IOV_MS_MediaServer* iface = Made(settings, &handler);
        failed += !iface;
        if (iface) many.push_back(iface);
    }
    const std::size_t with_many = os::ResidentBytes();
    for (IOV_MS_MediaServer* iface : many) iface->Release();
    const std::size_t after_many = os::ResidentBytes();
    std::printf(
        "resident KiB: none %.0f; one %.0f (+%.0f); after its Release %.0f; "
        "%d %.0f (+%.1f each); after theirs %.0f; %d failed\n",
        Kib(none), Kib(with_one), Kib(with_one) - Kib(none), Kib(after_one), kMany, Kib(with_many),
        (Kib(with_many) - Kib(after_one)) / kMany, Kib(after_many), failed);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "cycles") == 0) return Cycles(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "resident") == 0)
        return Resident(static_cast<unsigned>(std::atoi(argv[2])));
    std::fprintf(stderr, "usage: cycle_host cycles N | resident PORT\n");
    return 2;
}
