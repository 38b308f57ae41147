/*
 * Carries out the commands that run the agent as a system service: installing and removing it,
 * starting and stopping it, reporting on it, and running its supervisor. ServiceCommand parses the
 * arguments, settles the service name and returns the result of the one function that does the
 * action. The supervisor is reached in two ways, in the foreground through Supervise and under the
 * service manager through RunByManager; SupervisorOptions prepares it for both. Install registers
 * the service before it writes the files that go with it, so a failure in between has to be
 * undone.
 */
#include "tools/agent/service/ServiceCommand.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"
#include "tools/agent/service/ServiceFiles.h"
#include "tools/agent/service/ServiceName.h"
#include "tools/agent/service/Supervisor.h"

namespace agent {

namespace {

// Used in the service's configuration and again when the data directory is granted. Both must mean
// the same account, or the grant would go to one the service does not run under.
const char kOwnAccount[] = "NT AUTHORITY\\LocalService";
const int kStartStopMs = 60000;

void Say(const std::string& line) { os::WriteStandard(1, line + "\n"); }
void Complain(const std::string& line) { os::WriteStandard(2, "ovms-agent: " + line + "\n"); }

std::string CommonSettingsFile() {
    char path[kCommonSettingsPathSize];
    CommonSettingsPath(path);
    return path;
}

// --name, or "ServiceName" of Common.ini beside the program.
std::string ChosenName(const std::string& option, bool given) {
    // The choice rests on whether the option was given, not on its text, so a name from the
    // command line is never replaced by the one in the settings.
    if (given) return option;
    char name[kServiceNameSize];
    ReadServiceName(name, sizeof name);
    return name;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

const char* StateWord(int state) {
    // The state values of the OS layer are the indexes here, so the words must keep their order
    // and reach up to kServiceOtherState. A value outside that range reads as "unknown".
    static const char* const kWords[] = {"unknown",  "stopped", "starting",
                                         "stopping", "running", "paused or pausing"};
    return state >= 0 && state <= os::kServiceOtherState ? kWords[state] : kWords[0];
}

// The supervisor's lines: the event log (or the journal) under the manager,
// standard output in the foreground.
struct CLogTarget {
    std::string name;
    bool as_service = false;
    bool quiet = false;
    // Under the manager quiet has no effect and every line is reported; it silences only the
    // foreground form.
    void operator()(int kind, const std::string& line) const {
        if (as_service)
            os::ReportServiceEvent(name.c_str(), kind, line);
        else if (!quiet)
            os::WriteStandard(1, "ovms-agent supervisor: " + line + "\n");
    }
};

// Lets os::RunService drive the supervisor. A failed Start is reported as an event and its text
// kept in m_error, from which RunByManager makes its result once RunService has returned.
class CServiceWork : public os::IServiceWork {
public:
    CServiceWork(const CSupervisorOptions& options, const std::string& name)
        : m_supervisor(options), m_name(name) {}
    bool Start() override {
        std::string error;
        if (m_supervisor.Start(&error)) return true;
        os::ReportServiceEvent(m_name.c_str(), os::kLogError, "cannot start: " + error);
        m_error = error;
        return false;
    }
    void Stop() override {
        m_supervisor.Stop();
        os::ReportServiceEvent(m_name.c_str(), os::kLogInformation, "stopped");
    }
    void Resumed() override { m_supervisor.Resumed(); }
    const std::string& Error() const { return m_error; }

private:
    CSupervisor m_supervisor;
    std::string m_name;
    std::string m_error;
};

struct CRunOptions {
    std::string address = "127.0.0.1";
    int port = 0;
    int http_port = 0;
    std::string data_dir;
    bool quiet = false;
};

// CLI11 binds the options to these fields and fills them while parsing, so *run must live until
// the parse is over. supervise and service run share this set.
void AddRunOptions(CLI::App* command, CRunOptions* run) {
    command->add_option("--address", run->address, "IPv4 address the worker listens on");
    command->add_option("--port", run->port, "the worker's first port (0: any)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--http-port", run->http_port, "the worker's file server port (0: any)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--data-dir", run->data_dir,
                        "use this data directory instead of the library's");
    command->add_flag("--quiet", run->quiet, "no log lines from the worker");
}

CSupervisorOptions SupervisorOptions(const CRunOptions& run, const std::string& name,
                                     const CLogTarget& log) {
    CSupervisorOptions options;
    options.program = os::OwnProgramPath();
    options.data_dir = run.data_dir;
    options.service_name = name;
    options.port = static_cast<std::uint16_t>(run.port);
    // These words must stay options that ProgramMain accepts. The port for requests is not among
    // them: the supervisor gets it as a number of its own.
    options.worker_options = {"--address", run.address, "--http-port",
                              std::to_string(run.http_port)};
    // Under the manager the worker is told to be quiet whether or not --quiet was given.
    if (run.quiet || log.as_service) options.worker_options.push_back("--quiet");
    options.log = log;
    return options;
}

// Checks the name, registers the service, then writes the files, and takes these steps back when a
// later one fails. Returns 2 for a name that will not do, 1 for other failures and 0 when
// installed.
int Install(const std::string& name, CServiceAccount account, const std::string& user) {
    const std::string fault = ServiceNameFault(name, CommonSettingsFile());
    if (!fault.empty()) {
        Complain("cannot install: " + fault + "; nothing was registered");
        return 2;
    }
    os::CServiceStatus existing;
    std::string error;
    // kServiceUnsupported means there is no manager to register with. The files are then written
    // all the same, and the closing lines name the systemctl command to use.
    const bool has_manager =
        os::QueryService(name.c_str(), &existing, &error) != os::kServiceUnsupported;
    // Refused and not overwritten: otherwise a failure further down would uninstall a registration
    // that this call did not make.
    if (has_manager && os::QueryService(name.c_str(), &existing, &error) == os::kServiceOk) {
        Complain("the service \"" + name + "\" is installed already (" + StateWord(existing.state) +
                 "): ovms-agent service uninstall --name \"" + name + "\" first");
        return 1;
    }
    os::CServiceConfig config = ServiceConfigFor(name, os::OwnProgramPath(), account, user);
    if (account == CServiceAccount::kUser && has_manager) {
        // Never on the command line, where other users see it.
        char password[512];
        // A read that gives nothing leaves the password empty. CR and LF at the end are cut off,
        // since a typed or piped line usually ends with them; blanks stay, as they may belong to
        // the password.
        const int n = os::ReadStandardInput(password, sizeof password - 1);
        config.password.assign(password, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!config.password.empty() &&
               (config.password.back() == '\n' || config.password.back() == '\r'))
            config.password.pop_back();
    }
    // Held back until the files are written, so that a failed installation prints its error and no
    // warning beside it.
    std::string warning;
    if (has_manager) {
        const int installed = os::InstallService(config, &error, &warning);
        if (installed != os::kServiceOk) {
            Complain("cannot install \"" + name + "\": " + error +
                     (installed == os::kServiceDenied ? " (run it as an administrator)" : ""));
            return installed == os::kServiceBadName ? 2 : 1;
        }
    }
    // The files that make the library, ovms and the agent agree; undone
    // with the registration when one cannot be written.
    std::string old_name;
    bool had_name = false;
    const bool system_directory = account != CServiceAccount::kUser;
    // old_name and had_name keep the entry that stood there before, for RestoreServiceName to put
    // back if a later step fails.
    bool written = WriteServiceName(name, &old_name, &had_name, &error);
    if (written) written = WriteRunBySystem(name, system_directory, &error);
    char directory[kDataDirectorySize];
    std::string data_dir;
    // When the directory cannot be worked out, written stays true and only the line about the data
    // directory is left out. LocalService is an account with few rights, so it alone is granted
    // the directory explicitly.
    if (written && ComputeDataDirectory(directory, sizeof directory)) {
        data_dir = directory;
        CreatePath(directory);
        if (has_manager && account == CServiceAccount::kOwn)
            written = os::GrantDirectory(directory, kOwnAccount, &error);
    }
    if (!written) {
        if (has_manager) os::UninstallService(name.c_str(), nullptr);
        RemoveGeneralInfo(name);
        RestoreServiceName(old_name, had_name);
        Complain("cannot install \"" + name + "\": " + error + "; nothing was registered");
        return 1;
    }
    if (!warning.empty()) Complain("warning: " + warning);
    Say("installed \"" + name + "\"" +
        (has_manager
             ? " (automatic start, account " +
                   (config.account.empty() ? std::string("LocalSystem") : config.account) + ")"
             : std::string()));
    Say("common settings: " + CommonSettingsFile() + " (ServiceName=" + name + ")");
    Say("service information: " + GeneralInfoPath(name) +
        " (RunBySystem=" + (system_directory ? "Yes" : "No") + ")");
    if (!data_dir.empty()) Say("data directory: " + data_dir);
    if (has_manager)
        Say("start it with: ovms-agent service start --name \"" + name + "\"");
    else
        Say(std::string("start it with: ") + (system_directory
                                                  ? "systemctl enable --now ovms-agent"
                                                  : "systemctl --user enable --now ovms-agent"));
    return 0;
}

int Uninstall(const std::string& name) {
    os::CServiceStatus status;
    std::string error;
    // A service that the manager does not know ends in an error, while a system without a manager
    // goes straight on to the files.
    const int known = os::QueryService(name.c_str(), &status, &error);
    if (known == os::kServiceOk) {
        if (status.state != os::kServiceStopped)
            Say("\"" + name + "\" is " + StateWord(status.state) + ": stopping it first");
        const int removed = os::UninstallService(name.c_str(), &error);
        if (removed != os::kServiceOk) {
            Complain("cannot uninstall \"" + name + "\": " + error);
            return 1;
        }
    } else if (known != os::kServiceUnsupported) {
        Complain("cannot uninstall \"" + name + "\": " + error);
        return 1;
    }
    // Comes after the registration is gone, so a removal that fails leaves the files of a service
    // that is still registered.
    RemoveGeneralInfo(name);
    char directory[kDataDirectorySize];
    if (ComputeDataDirectory(directory, sizeof directory))
        os::RemoveFileUtf8((std::string(directory) + kServiceStatusFile).c_str());
    Say("uninstalled \"" + name + "\"; the data directory and its state are kept");
    return 0;
}

int StartOrStop(const std::string& name, bool start) {
    std::string error;
    const int done = start ? os::StartServiceByName(name.c_str(), kStartStopMs, &error)
                           : os::StopServiceByName(name.c_str(), kStartStopMs, &error);
    if (done != os::kServiceOk) {
        Complain(std::string("cannot ") + (start ? "start" : "stop") + " \"" + name +
                 "\": " + error);
        return 1;
    }
    Say("\"" + name + "\" " + (start ? "running" : "stopped"));
    return 0;
}

// Asks two sources that do not depend on each other, the manager and the status file, so a
// supervisor's figures can be shown even where the service is not installed. Only a missing
// service changes the result, to 3.
int Status(const std::string& name) {
    os::CServiceStatus status;
    std::string error;
    const int known = os::QueryService(name.c_str(), &status, &error);
    int result = 0;
    if (known == os::kServiceOk) {
        Say("service \"" + name + "\": " + StateWord(status.state) +
            (status.pid != 0 ? " (pid " + std::to_string(status.pid) + ")" : std::string()));
        Say(std::string("start: ") + (status.automatic ? "automatic" : "not automatic") +
            ", account " + (status.account.empty() ? "LocalSystem" : status.account) +
            ", recovery actions " + std::to_string(status.recovery_actions));
        Say("command line: " + status.command_line);
        // 1077: it has never been started.
        if (status.state == os::kServiceStopped && status.exit_code != 0 &&
            status.exit_code != 1077)
            Say("last exit code: " + std::to_string(status.exit_code));
    } else if (known == os::kServiceMissing) {
        Say("service \"" + name + "\": not installed");
        result = 3;  // as systemctl status reports a unit that is not there
    } else {
        Say("service \"" + name + "\": " + error);
    }
    char directory[kDataDirectorySize];
    CServiceStatusFile file;
    if (ComputeDataDirectory(directory, sizeof directory) && ReadStatusFile(directory, &file)) {
        // A pid in the file proves nothing by itself: the process may have ended since, so the
        // system is asked whether it still runs. Zero counts as no supervisor.
        const bool runs = file.supervisor_pid != 0 && os::ProcessRuns(file.supervisor_pid);
        Say("supervisor: " +
            (runs ? "pid " + std::to_string(file.supervisor_pid) : std::string("not running")) +
            ", worker pid " + std::to_string(file.worker_pid) + ", worker starts " +
            std::to_string(file.worker_starts) + ", listener restarts " +
            std::to_string(file.listener_restarts) + ", restart events " +
            std::to_string(file.restart_events));
        Say("last: " + file.last_event);
    }
    return result;
}

// Its address is handed to os::CatchStopSignals, so it lives at file scope, where it outlasts the
// call to Supervise.
volatile int s_stop = 0;

int Supervise(const CRunOptions& run, const std::string& name) {
    CLogTarget log;
    log.name = name;
    log.quiet = run.quiet;
    CSupervisor supervisor(SupervisorOptions(run, name, log));
    // Done before Start, so that a stop signal during the start is still seen by the loop below.
    os::CatchStopSignals(&s_stop);
    std::string error;
    if (!supervisor.Start(&error)) {
        Complain(error);
        return 1;
    }
    while (!s_stop) os::SleepMs(100);
    supervisor.Stop();
    if (!run.quiet) Say("ovms-agent supervisor: stopped");
    return 0;
}

int RunByManager(const CRunOptions& run, const std::string& name) {
    CLogTarget log;
    log.name = name;
    log.as_service = true;
    CServiceWork work(SupervisorOptions(run, name, log), name);
    // False means that no manager is behind this process, as when a user types the command.
    // Otherwise a start that failed has left its text in work, and that gives 1.
    if (!os::RunService(name.c_str(), &work)) {
        Complain(
            "not started by the Service Control Manager: use ovms-agent service start, or "
            "ovms-agent supervise to run the supervisor here");
        return 1;
    }
    return work.Error().empty() ? 0 : 1;
}

}  // namespace

os::CServiceConfig ServiceConfigFor(const std::string& name, const std::string& program,
                                    CServiceAccount account, const std::string& user) {
    os::CServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.description =
        "The reference agent of the OVRUDidado media server library: shares folders with "
        "media players on the network and answers the library's hosts. It is restarted "
        "when a host sets the restart event.";
    // The quotes keep a program path with blanks in one piece. No name and no ports are recorded
    // here: RunByManager takes the name from the settings file, and the run options keep their
    // defaults.
    config.command_line = Quoted(program) + " service run";
    switch (account) {
        case CServiceAccount::kOwn:
            config.account = kOwnAccount;
            break;
        case CServiceAccount::kSystem:
            break;  // LocalSystem
        case CServiceAccount::kUser:
            config.account = user.empty() ? os::CurrentAccount() : user;
            break;
    }
    // As an administrator would set them: soon, later, and then once a
    // minute; a day without a failure forgets the count.
    config.restart_delays_ms = {1000, 5000, 60000};
    // Both settings act on the process that the manager starts, which is the supervisor. Restarts
    // of the worker are paced apart from them, by CRestartBackoff.
    config.reset_seconds = 86400;
    return config;
}

int ServiceCommand(int argc, char** argv) {
    const bool supervise = argc > 0 && std::string(argv[0]) == "supervise";
    // The supervisor asks its worker over the loopback whether it answers.
    if (!os::SocketsStartup()) {
        Complain("sockets are not available");
        return 1;
    }
    CLI::App app{supervise ? "ovms-agent supervise: the service's supervisor in the foreground: "
                             "it runs the agent as a worker and restarts it when needed"
                           : "ovms-agent service: the agent as a system service"};
    app.name(supervise ? "ovms-agent supervise" : "ovms-agent service");
    std::string name_option;
    CRunOptions run;
    // The supervisor's name is the one of Common.ini, as the data directory's
    // is: the two must not differ.
    if (supervise) {
        AddRunOptions(&app, &run);
        CLI11_PARSE(app, argc, argv);
        return Supervise(run, ChosenName(std::string(), false));
    }
    // Exactly one subcommand must be given, so front() below has one to return and the last line
    // of this function can only mean run.
    app.require_subcommand(1);
    std::string action;
    bool as_user = false, as_system = false;
    std::string user;
    CLI::App* install = app.add_subcommand("install", "register the service (automatic start)");
    CLI::Option* user_flag = install->add_flag(
        "--user", as_user, "run as a user, with that user's data directory (password on stdin)");
    // The parser refuses --user together with --system, so the order in which the two are tested
    // below decides nothing. With neither, the account is kOwn.
    install->add_flag("--system", as_system, "run as LocalSystem")->excludes(user_flag);
    install->add_option("--account", user, "the user for --user (default: the current one)")
        ->needs(user_flag);
    // run is left out of this list and so has no --name; like supervise, it goes by the settings
    // file.
    std::vector<CLI::App*> commands{install};
    commands.push_back(app.add_subcommand("uninstall", "stop the service and remove it"));
    commands.push_back(app.add_subcommand("start", "start the service and wait until it runs"));
    commands.push_back(app.add_subcommand("stop", "stop the service and wait until it stopped"));
    commands.push_back(app.add_subcommand("status", "the service, its supervisor and worker"));
    CLI::App* run_command =
        app.add_subcommand("run", "what the service manager starts (not for a console)");
    AddRunOptions(run_command, &run);
    std::vector<CLI::Option*> names;
    for (CLI::App* command : commands)
        names.push_back(
            command->add_option("--name", name_option, "the service name (default: Common.ini)"));
    CLI11_PARSE(app, argc, argv);
    bool given = false;
    // All five options fill the one name_option, but only that of the chosen subcommand can have
    // been given, so one count above zero is enough.
    for (CLI::Option* option : names) given = given || option->count() > 0;
    const std::string name = ChosenName(name_option, given);
    const std::string chosen = app.get_subcommands().front()->get_name();
    if (chosen == "install")
        return Install(name,
                       as_user     ? CServiceAccount::kUser
                       : as_system ? CServiceAccount::kSystem
                                   : CServiceAccount::kOwn,
                       user);
    if (chosen == "uninstall") return Uninstall(name);
    if (chosen == "start") return StartOrStop(name, true);
    if (chosen == "stop") return StartOrStop(name, false);
    if (chosen == "status") return Status(name);
    return RunByManager(run, ChosenName(std::string(), false));
}

}  // namespace agent
