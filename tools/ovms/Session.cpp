/*
 * Works out where the library looks for its settings, agent and logs, loads the library and makes
 * the server object on first use, and words the failures. Server goes through LoadLibrary, and
 * both return early once they have succeeded. FindLocations supplies AgentAddress with the port;
 * the expiry callback in Watch and Explain both probe that address to tell a silent agent from an
 * absent one. Watch has to run before Arm and Disarm, which do nothing without a watchdog.
 */
#include "tools/ovms/Session.h"

#include "log/LogLocations.h"
#include "os/tools.h"
#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"
#include <cstdlib>

#include "tools/ovms/DebugSwitch.h"
#include "tools/ovms/Results.h"
#include "tools/ovms/Watchdog.h"

namespace ovms {

namespace {

// Appended to the data directory with no separator between, so that directory has to end in one.
const char kServerSettingsFile[] = "OVMSServer.ini";
// The library's words for MS_RC_NOT_CONNECTED speak of a broken connection;
// an agent that took the connection and kept silent is told apart.
const char kNoAnswer[] = "connected, but no answer came";

std::string ReadSetting(const char* key, const char* fallback, const std::string& file) {
    char value[2048];
    os::ReadProfileString(kSettingsSection, key, fallback, value, sizeof value, file.c_str());
    return value;
}

// "yes" in any letter case, as the library reads "TimeOutRestart".
bool IsYes(const std::string& text) {
    // Checked first, so that the loop stays inside the text; "yes " with a trailing blank is not a
    // yes.
    if (text.size() != 3) return false;
    // Setting bit 0x20 folds the case: 'Y' is 0x59 and becomes 0x79, 'y'.
    for (std::size_t i = 0; i < 3; ++i)
        if ((text[i] | 0x20) != "yes"[i]) return false;
    return true;
}

// Whether something accepts a connection at the address: told apart so that
// a hung agent is not reported as one that is not there.  Asked only of this
// machine's loopback addresses, where the answer comes at once.
const int kProbeNotTried = 0;
const int kProbeAccepted = 1;
const int kProbeRefused = 2;
int Probe(const CAgentAddress& address) {
    std::uint32_t ip = 0;
    const int port = std::atoi(address.port.c_str());
    if (address.port.empty() || port <= 0 || port > 65535 ||
        !os::ParseIPv4(address.host.c_str(), &ip) || (ip >> 24) != 127)
        return kProbeNotTried;
    os::socket_t socket = os::TcpSocket();
    // Without a socket nothing was learned about the agent, so this does not count as refused.
    if (socket == os::kNoSocket) return kProbeNotTried;
    const bool accepted = os::Connect(socket, ip, static_cast<std::uint16_t>(port));
    os::CloseSocket(socket);
    return accepted ? kProbeAccepted : kProbeRefused;
}

}  // namespace

CLocations FindLocations() {
    CLocations where;
    char directory[kDataDirectorySize];
    // On failure data_dir, settings_file and port_text stay "", and AgentAddress reads the empty
    // settings_file as "no data directory".
    if (ComputeDataDirectory(directory, sizeof directory)) {
        where.data_dir = directory;
        where.settings_file = where.data_dir + kServerSettingsFile;
        // The path stays set even when the file does not exist, so that messages can name the file
        // that was looked for.
        if (os::PathExists(where.settings_file.c_str()))
            where.port_text = ReadSetting("ListenPort ", "", where.settings_file);
    }
    char common[kCommonSettingsPathSize];
    CommonSettingsPath(common);
    where.common_settings = common;
    char service[kServiceNameSize];
    ReadServiceName(service, kServiceNameSize);
    where.service_name = service;
    where.restart_event = std::string(kRestartEventPrefix) + service;
    where.restart_requests =
        IsYes(ReadSetting(kTimeOutRestartKey, kDefaultTimeOutRestart, where.common_settings));
    os::wchar key[kLogSwitchKeySize];
    LogSwitchKey(key, kLogSwitchKeySize);
    // Three bytes for each UTF-16 unit are enough: one unit makes at most 3 bytes of UTF-8, and a
    // surrogate pair makes 4 out of two units.
    char key_text[3 * kLogSwitchKeySize];
    where.log_key = os::Utf16ToUtf8(key, -1, key_text, sizeof key_text) > 0 ? key_text : "";
    char log_file[kLogFileNameSize];
    LogFileName(log_file, kLogFileNameSize);
    where.log_file = log_file;
    return where;
}

CSession::CSession(const COptions& options, COutput* output)
    : m_options(options), m_output(output) {}

// The body runs before the members are destroyed, so the server object goes while m_library still
// exists. The members then go in reverse order of declaration: the watchdog first, the debug
// switch last.
CSession::~CSession() { ReleaseServer(); }

bool CSession::LoadLibrary(COutcome* out) {
    if (m_loaded) return true;
    // Switched on before Load, and a failure here does not stop the run. The second test keeps a
    // retry after a failed load from switching it on again.
    if (m_options.verbose && !m_debug_switch) {
        m_debug_switch.reset(new CDebugSwitch);
        std::string error;
        if (m_debug_switch->On(&error))
            m_output->Note("debug log on for this run: " + FindLocations().log_file);
        else
            m_output->Note("--verbose: " + error + "; going on without the debug log");
    }
    std::string error;
    if (!m_library.Load(m_options.library, &error)) {
        out->result = MS_RC_FAIL;
        // The result code is set here and not by an operation, so this flag makes Explain leave
        // out the code's meaning and remedy.
        out->not_called = true;
        out->error = "cannot load the library: " + error;
        out->hints.push_back(
            "ovms looks beside itself, in ../ and in ../lib/; --library PATH names the file");
        return false;
    }
    m_loaded = true;
    return true;
}

IOV_MS_MediaServer* CSession::Server(COutcome* out) {
    if (m_server) return m_server.Raw();
    if (!LoadLibrary(out)) return nullptr;
    IOV_MS_MediaServer* server = nullptr;
    const int created =
        m_library.Create()(m_options.address_given ? m_options.address.c_str() : nullptr, &server);
    // MS_RC_OK with a null object is a failure too; it is reported as MS_RC_FAIL, so that no
    // caller sees success without a server.
    if (created != MS_RC_OK || server == nullptr) {
        out->result = created != MS_RC_OK ? created : MS_RC_FAIL;
        out->error = "CreateMediaServer failed: " + DescribeResult(out->result);
        return nullptr;
    }
    m_server = OVRUDidado::MediaServer(server);
    return m_server.Raw();
}

void CSession::ReleaseServer() { m_server.Reset(); }

CAgentAddress CSession::AgentAddress() const {
    const CLocations where = FindLocations();
    CAgentAddress address;
    address.host = "127.0.0.1";
    if (m_options.address_given) {
        const std::size_t colon = m_options.address.find(':');
        if (!m_options.address.empty()) address.host = m_options.address.substr(0, colon);
        if (colon != std::string::npos) {
            address.port = m_options.address.substr(colon + 1);
            address.source = "from --address";
        }
    }
    // source is still empty only when --address brought no port.
    if (address.source.empty()) {
        address.port = where.port_text;
        if (where.settings_file.empty())
            address.source = "no data directory could be determined, so no settings file was read";
        else if (where.port_text.empty())
            address.source = "no \"ListenPort \" in " + where.settings_file +
                             ": no agent has run with this data directory";
        else
            address.source = "from \"ListenPort \" in " + where.settings_file;
    }
    return address;
}

// Computes the address once, up front. The callbacks run on the watchdog's thread after Watch has
// returned, so they hold copies of its locals and not references.
void CSession::Watch(const std::string& operation) {
    const CAgentAddress address = AgentAddress();
    const int seconds = m_options.timeout;
    COutput* output = m_output;
    m_watchdog.reset(new CWatchdog(
        seconds,
        [output, address, seconds] {
            // Descriptor 2 is standard error: the line is left out with --json and when errors go
            // to a file or pipe.
            if (output->Json() || !os::IsTerminal(2)) return;
            output->Note("waiting for the agent at " + address.Text() + " (" +
                         (seconds > 0 ? "--timeout " + std::to_string(seconds) + " s"
                                      : std::string("up to 30 s")) +
                         ")");
        },
        [this, output, address, seconds, operation] {
            COutcome out;
            out.operation = operation;
            out.result = MS_RC_NOT_CONNECTED;
            const std::string within = " within " + std::to_string(seconds) + " s";
            // Addresses outside 127.x.x.x are not probed, so for them a hung agent also gets the
            // general "no answer" text below.
            if (Probe(address) == kProbeAccepted) {
                out.meaning = kNoAnswer;
                out.error = "the agent at " + address.Text() +
                            " accepted the connection but gave no answer" + within;
                out.hints.push_back(
                    "it may be hung or busy: restart it (ovms-agent), or give it longer with "
                    "--timeout (up to 30 s)");
            } else {
                out.error =
                    "no answer from " + address.Text() + within + " (" + address.source + ")";
                out.hints.push_back("start the agent (ovms-agent) and try again");
            }
            output->Outcome(out);
            // The library still waits in its own call: the run ends here,
            // with the debug switch put back as at any other end.
            if (m_debug_switch) m_debug_switch.reset();
            // _Exit runs no destructors, which is why the debug switch is reset by hand above. The
            // session must not be torn down here, as the main thread may still be inside a library
            // call that uses it.
            std::_Exit(1);
        }));
}

void CSession::Arm() {
    if (m_watchdog) m_watchdog->Arm();
}

void CSession::Disarm() {
    if (m_watchdog) m_watchdog->Disarm();
}

// Fills gaps only, in order: first the meaning, then a remedy if there is neither meaning nor
// hint, and last the address details for MS_RC_NOT_CONNECTED.
void CSession::Explain(COutcome* out) const {
    if (out->result != MS_RC_OK && out->meaning.empty() && !out->not_called)
        out->meaning = CommandMeaning(out->operation, out->result, out->wide);
    // Where nothing more particular is said, what the list says to do.
    if (out->result != MS_RC_OK && out->result != MS_RC_NOT_CONNECTED && !out->not_called &&
        out->meaning.empty() && out->hints.empty() && *ResultRemedy(out->result) != '\0')
        out->hints.push_back(ResultRemedy(out->result));
    // An error that is already set, such as the one from Server, is kept, and no address is probed
    // for it.
    if (out->result != MS_RC_NOT_CONNECTED || !out->error.empty()) return;
    const CLocations where = FindLocations();
    const CAgentAddress address = AgentAddress();
    if (address.port.empty()) {
        out->error = "no port to try at " + address.host + " (" + address.source + ")";
    } else {
        switch (Probe(address)) {
            case kProbeAccepted:
                // Replaces the meaning that CommandMeaning may have given above.
                out->meaning = kNoAnswer;
                out->error = "the agent at " + address.Text() +
                             " accepted the connection but gave no answer (" + address.source + ")";
                out->hints.push_back(
                    "it may be hung or busy, or another program holds the port: restart the "
                    "agent (ovms-agent)");
                // Returns before the hint to start the agent, since something already listens on
                // the port.
                return;
            case kProbeRefused:
                out->error = "nothing listens at " + address.Text() + " (" + address.source + ")";
                break;
            // Not probed: the address is not loopback, the port is not usable or no socket was to
            // be had. The text claims only that no answer came.
            default:
                out->error =
                    "the agent did not answer at " + address.Text() + " (" + address.source + ")";
        }
    }
    // Reached for a missing port, a refused probe and an address not probed.
    out->hints.push_back(
        "start the agent (ovms-agent) and try again; it writes its port to " +
        (where.settings_file.empty() ? std::string("OVMSServer.ini") : where.settings_file));
    if (where.restart_requests)
        out->hints.push_back("the library asked the agent's service to restart it (event \"" +
                             where.restart_event + "\")");
}

}  // namespace ovms
