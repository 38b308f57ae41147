// ovms-agent: the reference agent.  Runs until interrupted (Ctrl+C or
// SIGTERM); its state is on disk after every change, so being killed loses
// nothing the host set.
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "os/tools.h"
#include "tools/agent/Agent.h"
#include "tools/agent/service/ServiceCommand.h"
#include "tools/agent/service/Worker.h"

namespace {

// Zero until a signal comes, then its number, which also picks the message at the end.
// sig_atomic_t is a type that a handler may set in portable code.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnSignal(int signal) { g_stop = signal; }

}  // namespace

int ProgramMain(int argc, char** argv) {
    // These two words have a parser of their own and are handed over before this one sees them.
    // argv moves on by one, so the word itself stands where that parser expects the program name.
    if (argc > 1 && (std::string(argv[1]) == "service" || std::string(argv[1]) == "supervise"))
        return agent::ServiceCommand(argc - 1, argv + 1);
    CLI::App app{
        "ovms-agent: the reference agent of the OVRUDidado media server library.\n"
        "Finds the data directory as the library does, listens on a port of its choice\n"
        "and writes it to \"ListenPort \" of OVMSServer.ini there.\n"
        "As a system service: ovms-agent service install|uninstall|start|stop|status,\n"
        "or ovms-agent supervise to run the service's supervisor in the foreground."};
    app.set_version_flag("--version", std::string("ovms-agent ") + agent::kAgentVersion);
    std::string address = "127.0.0.1";
    int port = 0, http_port = 0, scan_delay = 0;
    agent::CAgentOptions options;
    app.add_option("--address", address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", port, "port for requests (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--http-port", http_port, "port of the file server on 127.0.0.1 (0: any)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--scan-delay-ms", scan_delay,
                   "pause after each file the scan finds, to watch it")
        ->check(CLI::Range(0, 60000));
    app.add_option("--data-dir", options.data_dir,
                   "use this data directory instead of the library's");
    std::string upnp_interfaces;
    app.add_option("--upnp-interface", upnp_interfaces,
                   "IF[,IF]: network interfaces (names or IPv4 addresses) on which players find "
                   "the media server; kept for later runs; \"none\": loopback only again");
    app.add_flag("--quiet", options.quiet, "no log lines");
    app.add_flag("--verbose", options.verbose,
                 "a log line for every file the scan finds (otherwise one line a scan)");
    // The empty group name keeps this flag out of the help.
    bool worker = false;
    // Started by the supervisor (ovms-agent service run / supervise) only.
    app.add_flag("--worker", worker)->group("");
    app.add_flag("--reset", options.reset,
                 "forget the state of earlier runs (deletes the state file)");
    // A path given to an option may begin with "/", on Windows too.
    app.allow_windows_style_options(false);
    // Returns from ProgramMain here on a parse error, and also after --help and --version.
    CLI11_PARSE(app, argc, argv);

    if (!os::ParseIPv4(address.c_str(), &options.address)) {
        std::fprintf(stderr, "ovms-agent: not an IPv4 address: %s\n", address.c_str());
        return 2;
    }
    if (!upnp_interfaces.empty()) {
        // This tells "none" from an option that was not given: both leave the list empty, but only
        // "none" gets here.
        options.upnp_interfaces_given = true;
        std::size_t start = 0;
        while (upnp_interfaces != "none" && start <= upnp_interfaces.size()) {
            // Empty pieces are skipped: "eth0,,wlan0" has commas at 4 and 5 and gives "eth0" and
            // "wlan0". After the last piece start is the size plus one, here 12, which ends the
            // loop.
            std::size_t comma = upnp_interfaces.find(',', start);
            if (comma == std::string::npos) comma = upnp_interfaces.size();
            if (comma > start)
                options.upnp_interfaces.push_back(upnp_interfaces.substr(start, comma - start));
            start = comma + 1;
        }
    }
    // The Range checks have held both ports to 0 to 65535, so narrowing them to 16 bits loses
    // nothing.
    options.port = static_cast<std::uint16_t>(port);
    options.http_port = static_cast<std::uint16_t>(http_port);
    options.scan_delay_ms = scan_delay;
    // The worker and the agent both need sockets, so this stands before the two ways part.
    if (!os::SocketsStartup()) {
        std::fprintf(stderr, "ovms-agent: sockets are not available\n");
        return 1;
    }
    // A worker leaves before the handlers below are installed; how it stops is up to RunWorker.
    if (worker) return agent::RunWorker(options);
    // Installed before Start, so that a signal during the start is kept in g_stop and the waiting
    // loop ends at once.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    agent::CAgent server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "ovms-agent: %s\n", server.Error().c_str());
        return 1;
    }
    while (!g_stop) os::SleepMs(100);
    // Stopping waits for every thread: say at once that the signal came.
    if (!options.quiet)
        os::WriteStandard(1, g_stop == SIGINT ? "ovms-agent: interrupted (Ctrl+C), stopping\n"
                                              : "ovms-agent: asked to stop (SIGTERM), stopping\n");
    server.Stop();
    if (!options.quiet) os::WriteStandard(1, "ovms-agent: stopped\n");
    return 0;
}
