#include "FuzzSupport.h"
#include "os/testing.h"
#include "tests/support/TestSeam.h"

#include <cstdio>
#include <cstdlib>

const std::string& FuzzRoot() {
    static const std::string s_root = [] {
        const char* base = std::getenv("OVMS_FUZZ_ROOT");
        if (!base || !*base) base = std::getenv("TMPDIR");
        std::string root = base && *base ? base : "/tmp";
        os::MakeDirectory(root.c_str());
        root += "/ovms-fuzz-" + std::to_string(os::CurrentProcessId());
        os::MakeDirectory(root.c_str());
        os::SetTestRoot(root.c_str());
        return root;
    }();
    return s_root;
}

CClientMediaServer& FuzzClient() {
    static CClientMediaServer* s_client = [] {
        FuzzRoot();
        IOV_MS_MediaServer* iface = 0;
        if (CreateMediaServer(0, &iface) != MS_RC_OK || !iface) {
            std::fprintf(stderr, "fuzz: CreateMediaServer failed\n");
            std::abort();
        }
        CClientMediaServer* client = static_cast<CClientMediaServer*>(iface);
        TestSeam::SettingsPath(*client) = FuzzRoot() + "/no-port.ini";
        // Released before the process's statics go: its window thread must
        // not outlive what it reads.
        std::atexit([] { FuzzClient().Release(); });
        return client;
    }();
    return *s_client;
}

void FuzzFail(const char* file, int line, const char* condition, const char* message) {
    std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", file, line, message, condition);
    std::abort();
}
