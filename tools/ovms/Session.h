// One run of ovms: its global options, the library loaded and the server
// object made on first use, and the places where the library looks for
// things, so that an error can say which file and port were tried.
#ifndef TOOLS_OVMS_SESSION_H
#define TOOLS_OVMS_SESSION_H

#include <memory>
#include <string>
#include <utility>

#include "OVRUDidado.hpp"
#include "tools/ovms/Library.h"
#include "tools/ovms/Output.h"

namespace ovms {

struct COptions {
    std::string library;
    std::string address;
    bool address_given = false;
    bool wide = false;
    bool json_output = false;
    bool verbose = false;
    int timeout = 0;  // seconds for each answer of the agent; 0: the library's 30 s
};

// Computed with the library's own code, so both always agree.  Texts are
// "" where nothing could be determined.
struct CLocations {
    std::string data_dir;
    std::string settings_file;  // "OVMSServer.ini" of the data directory
    std::string port_text;      // "ListenPort " of it, "" when missing
    std::string common_settings;
    std::string service_name;
    std::string restart_event;
    bool restart_requests = true;  // "TimeOutRestart" is "Yes"
    std::string log_key;           // below HKEY_LOCAL_MACHINE
    std::string log_file;
};
CLocations FindLocations();

class CDebugSwitch;
class CWatchdog;

// Where ovms asks for the agent: the host and port tried and where the port
// came from ("from --address", "from \"ListenPort \" in ...").  port is ""
// when there is none to try.
struct CAgentAddress {
    std::string host, port, source;
    std::string Text() const { return port.empty() ? host : host + ":" + port; }
};

class CSession {
public:
    CSession(const COptions& options, COutput* output);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    const COptions& Options() const { return m_options; }
    COutput& Output() { return *m_output; }
    // Loads the library (with --verbose its debug log switched on first).
    // False, with out's error and result set, when it cannot be loaded.
    bool LoadLibrary(COutcome* out);
    const CLibrary& Library() const { return m_library; }
    // The server object, made on first use.  Null when the library cannot
    // be loaded or CreateMediaServer fails; out then says why.
    IOV_MS_MediaServer* Server(COutcome* out);
    // Releases the server object: a command whose event handler is about to
    // go calls it first, since Release stops the event thread.
    void ReleaseServer();
    // The server object in the C++ layer, for its event bridge; empty until
    // Server has made it.
    OVRUDidado::MediaServer& Layer() { return m_server; }
    // Hands the server object over to a caller that releases it itself.
    OVRUDidado::MediaServer HandOverServer() { return std::move(m_server); }
    CAgentAddress AgentAddress() const;
    // Bounds each answer of the agent by --timeout (see CWatchdog); the
    // command's outcome is named `operation` should the bound pass.
    void Watch(const std::string& operation);
    // An operation of the library begins, or a long wait made progress.
    void Arm();
    // The command waits for something else than an answer (events, the panel).
    void Disarm();
    // Adds to a failed outcome what the user can do about it: for
    // MS_RC_NOT_CONNECTED, which address and port were tried, where the port
    // came from and how to start the agent.
    void Explain(COutcome* out) const;

private:
    COptions m_options;
    COutput* m_output;
    std::unique_ptr<CDebugSwitch> m_debug_switch;  // outlives the library
    CLibrary m_library;
    bool m_loaded = false;
    OVRUDidado::MediaServer m_server;
    std::unique_ptr<CWatchdog> m_watchdog;
};

}  // namespace ovms

#endif  // TOOLS_OVMS_SESSION_H
