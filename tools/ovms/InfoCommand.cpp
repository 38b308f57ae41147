// ovms info: where the library looks for things and whether the agent
// answers, for a user who wonders why nothing works.
#include "tools/common/AgentInfo.h"
#include "tools/common/Extensions.h"
#include "tools/ovms/Commands.h"
#include "tools/ovms/DebugSwitch.h"
#include "tools/ovms/Results.h"

#include "os/tools.h"
#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"

#ifndef OVMS_VERSION
// Used when the build passes no version; the text then also appears in the library_version
// fallback, which quotes this macro.
#define OVMS_VERSION "unknown"
#endif

namespace ovms {

namespace {

// The agent's service: whether the manager knows it and runs it, and whose
// data directory "RunBySystem" of its GeneralInfo.ini selects.
void DescribeService(const std::string& name, json* info) {
    os::CServiceStatus status;
    std::string error;
    // The answer has three cases. Ok and missing both count as knowledge, so the two service_ keys
    // get a true or false; a missing service gives false for both. Otherwise the query itself
    // failed, and only service_manager is set, to the error text, so that "not installed" is never
    // claimed without proof.
    const int known = os::QueryService(name.c_str(), &status, &error);
    if (known == os::kServiceOk || known == os::kServiceMissing) {
        (*info)["service_installed"] = known == os::kServiceOk;
        (*info)["service_running"] = known == os::kServiceOk && status.state == os::kServiceRunning;
    } else {
        (*info)["service_manager"] = error;
    }
    char documents[kSpecialFolderSize];
    GetSpecialFolder(os::kCsidlCommonDocuments, documents);
    const std::string general_info = std::string(documents) +
                                     OS_SEP "Ostravine" OS_SEP "HearthSuite" OS_SEP + name +
                                     OS_SEP + kGeneralInfoFile;
    // "Yes" is the default handed to the read, so a missing key reads the same as RunBySystem=Yes.
    // The comparison below is exact: "No", but also "yes" or "1", is reported as this user's
    // directory, with the value shown in brackets.
    char run_by_system[10];
    os::ReadProfileString(kSettingsSection, kRunBySystemKey, "Yes", run_by_system,
                          sizeof run_by_system, general_info.c_str());
    (*info)["service_information"] = general_info;
    (*info)["data_directory_account"] =
        std::string(run_by_system) == "Yes"
            ? "the system account's (RunBySystem=Yes or missing)"
            : "this user's (RunBySystem=" + std::string(run_by_system) + ")";
}

}  // namespace

// Registers no options. The runner fills in what can be told without an agent first, and makes the
// calls that need one last, so a silent agent still leaves the paths, service and log switches in
// the output.
Runner DefineInfo(CLI::App*) {
    return [](CSession& session, COutcome* out) {
        const CLocations where = FindLocations();
        json& info = out->outputs;
        info["ovms_version"] = OVMS_VERSION;
        // A separate outcome for the library and the server object. Their failures become values
        // of info ("library", "agent_error"), while out keeps its own result and error untouched:
        // a broken setup is what this command reports, not a failure of it.
        COutcome load;
        if (session.LoadLibrary(&load)) {
            info["library"] = session.Library().Path();
            std::string version;
            info["library_version"] = os::FileVersion(session.Library().Path().c_str(), &version)
                                          ? version
                                          : std::string(OVMS_VERSION) +
                                                " (built with this ovms; the file has no "
                                                "version resource)";
        } else {
            info["library"] = load.error;
        }
        info["data_directory"] = where.data_dir.empty() ? "(cannot be determined)" : where.data_dir;
        info["settings_file"] = where.settings_file;
        info["listen_port"] =
            where.port_text.empty() ? "(none: no agent has run here yet)" : where.port_text;
        info["common_settings"] = where.common_settings;
        info["service_name"] = where.service_name;
        info["restart_event"] = where.restart_event;
        info["restart_requests"] = where.restart_requests;
        DescribeService(where.service_name, &info);
        const CLogSwitches switches = ReadLogSwitches();
        info["log_switch_key"] = "HKEY_LOCAL_MACHINE\\" + where.log_key;
        info["log_switch_key_found"] = switches.key_found;
        info["dump_msg"] = switches.dump_msg;
        info["dump_auto_test_log"] = switches.auto_test_log;
        info["log_file"] = where.log_file;

        IOV_MS_MediaServer* server = session.Server(&load);
        int state = 0;
        // Without a server object the code in load.result stands in for the agent's answer. The
        // branch below uses server with no further null check, so it relies on that code not being
        // MS_RC_OK whenever the pointer is null.
        const int answer = server != nullptr ? server->GetServerState(&state) : load.result;
        info["agent_answers"] = answer == MS_RC_OK;
        if (answer == MS_RC_OK) {
            info["server_state"] = state;
            char version[512] = {0};
            // Tells the call how large the buffer is, 512 bytes here. If the extension fails,
            // agent_info and upnp_interfaces are simply left out; agent_answers stays true.
            int size = sizeof version;
            if (server->Extension(tools::kExtInfo, "", version, &size) == MS_RC_OK) {
                info["agent_info"] = version;
                std::vector<std::string> interfaces;
                if (tools::UpnpInterfacesOfInfo(version, &interfaces))
                    info["upnp_interfaces"] = interfaces;  // none: loopback only
            }
        } else {
            info["agent_error"] = DescribeResult(answer);
        }
        session.ReleaseServer();
    };
}

}  // namespace ovms
