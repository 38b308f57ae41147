// A host that exits without Release while the event and window threads run
// (and a thread of its own is in the middle of operations): the process
// ends cleanly, with its own exit code, neither crashing nor hanging.  The
// host is a program of its own (hosts/exit_host.cpp) that loads the
// library as any host does, so the system's unloading at exit is the real
// one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "os/testing.h"
#include "support/DaemonPeers.h"
#include "support/FakeAgent.h"
#include "support/SettingsScope.h"

namespace {

// The host program and the library it loads: the build's own, unless the
// environment names copies (the run as an ordinary user copies both into a
// folder of that user's, as the build tree may be closed to it).
const char* BuiltOrNamed(const char* variable, const char* built) {
    const char* named = std::getenv(variable);
    return named != nullptr && named[0] != 0 ? named : built;
}

TEST(HostExit, WithoutReleaseTheProcessEndsWithItsOwnCode) {
    const struct {
        const char* mode;
        std::uint32_t log;  // the debug log's switch: its lock and file too
    } rows[] = {
        {"return", 0}, {"exit", 0}, {"end", 0}, {"return", 1}, {"exit", 1}, {"end", 1},
    };
    // The host talks to an agent of the test's own, which answers every
    // request at once, and not to any agent that runs on the machine.
    FakeAgent agent;
    const std::string address = "127.0.0.1:" + std::to_string(agent.Port());
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.log ? ", log on" : ", log off"));
        DebugLogScope log(row.log);
        // The host's standard error, shown only when the row fails.
        const std::string errors = DaemonTestFolder("host-exit") + "stderr.txt";
        const char* const arguments[] = {BuiltOrNamed("OVMS_EXIT_HOST", OVMS_EXIT_HOST),
                                         row.mode,
                                         BuiltOrNamed("OVMS_LIBRARY_FILE", OVMS_LIBRARY_FILE),
                                         errors.c_str(),
                                         address.c_str(),
                                         nullptr};
        std::uint32_t code = 0;
        const int outcome = os::RunProcess(arguments, 30000, &code);
        EXPECT_EQ(os::kProcessExited, outcome)
            << (outcome == os::kProcessHung      ? "hung"
                : outcome == os::kProcessCrashed ? "crashed"
                                                 : "not started");
        EXPECT_EQ(7u, code);
        // Each step of the host's own was reached.
        const std::string text = ReadFileBytes(errors);
        for (const char* step : {"library loaded", "client object created", "event handler set"})
            EXPECT_NE(std::string::npos, text.find(std::string("exit_host: ") + step)) << step;
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "the host's standard error (last 4000 bytes):\n"
                          << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
            break;
        }
    }
}

}  // namespace
