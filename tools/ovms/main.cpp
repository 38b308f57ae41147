// ovms: a command-line host of the library.  Loads it as hosts do, creates
// the media server object and runs one operation per invocation, or waits
// for events.  The commands are the rows of the command table (Commands.cpp).
//
// Exit status: 0 success, 1 the operation failed (its result code's name and
// meaning are printed), 2 a usage error (an unknown command or option, a
// missing or bad argument).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "os/tools.h"
#include "tools/ovms/Arguments.h"
#include "tools/ovms/Commands.h"
#include "tools/ovms/Output.h"
#include "tools/ovms/Session.h"

#ifndef OVMS_VERSION
#define OVMS_VERSION "unknown"
#endif

namespace {

using namespace ovms;

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

const char kFooter[] =
    "Options may stand before or after the command.  --wide applies to the commands with a\n"
    "UTF-16 variant: share, unshare, hide, set-name, sim-path, folders, url, name, res, ext.\n"
    "Text for people shows control characters in names as \\xNN; --json keeps every text.\n"
    "\n"
    "Exit status: 0 the operation succeeded (MS_RC_OK); 1 it failed, with its result\n"
    "code's name and meaning on standard error (in the JSON object with --json); 2 a usage\n"
    "error: an unknown command or option, a missing or bad argument.\n"
    "\n"
    "ovms info shows the data directory, the settings file with the agent's port, the\n"
    "restart event and the log switches.  Start the reference agent with: ovms-agent";

bool HasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

// The command closest to a mistyped one (at most two letters changed, or
// the start of it), "" when none is close.
std::string Closest(const std::string& typed) {
    std::string best;
    std::size_t best_distance = 3;
    for (const CCommand& command : Commands()) {
        const std::string name = command.name;
        if (typed.size() >= 3 && name.compare(0, typed.size(), typed) == 0) return name;
        std::vector<std::size_t> row(name.size() + 1);
        for (std::size_t j = 0; j <= name.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= typed.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= name.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min(
                    {row[j] + 1, row[j - 1] + 1, diagonal + (typed[i - 1] == name[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        if (row[name.size()] < best_distance) {
            best_distance = row[name.size()];
            best = name;
        }
    }
    return best;
}

std::string WideCommands() {
    std::string names;
    for (const CCommand& command : Commands())
        if ((command.flags & kHasWide) != 0)
            names += (names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

int Run(int argc, char** argv) {
    COptions options;
    COutput output(HasArgument(argc, argv, "--json"), HasArgument(argc, argv, "--quiet"),
                   HasArgument(argc, argv, "--verbose"));

    CLI::App app{
        "ovms: command-line host of the OVRUDidado media server library.\n"
        "Each command runs one operation against the agent.",
        "ovms"};
    app.footer(kFooter);
    app.fallthrough();
    // Paths and names may begin with "/" ("/srv/media", "/Living Room"):
    // options are only ever "--name", on Windows too.  Subcommands take the
    // setting from here when they are added.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "ovms " OVMS_VERSION);
    app.add_option("--library", options.library, "path of the library (default: next to ovms)");
    app.add_option("--address", options.address,
                   "agent address a.b.c.d or a.b.c.d:port (default: 127.0.0.1 and the port of "
                   "the data directory's OVMSServer.ini)")
        ->each([&options](const std::string&) { options.address_given = true; });
    app.add_option("--timeout", options.timeout,
                   "seconds to wait for each answer of the agent, 1 to 30 (default: the "
                   "library's 30)")
        ->check(CLI::Range(1, 30));
    app.add_flag("--wide", options.wide, "use the UTF-16 variant of the operation");
    app.add_flag("--json", options.json_output, "print the outcome as JSON, errors too");
    bool quiet = false;
    app.add_flag("--quiet", quiet,
                 "print the values alone, one a line, for scripts (nothing for a command "
                 "without outputs); errors still go to standard error");
    app.add_flag("--verbose", options.verbose,
                 "switch the library's debug log on for this run and say where it goes");

    const std::vector<CCommand>& commands = Commands();
    std::vector<CLI::App*> subcommands;
    std::vector<Runner> runners;
    for (const CCommand& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        subcommands.push_back(sub);
        runners.push_back(command.define(sub));
        // After a command's own footer (ext lists its numbers there).
        const std::string own = sub->get_footer();
        sub->footer((own.empty() ? std::string() : own + "\n\n") +
                    "Global options, before or after the command: --address A[:PORT], --timeout "
                    "S, --json, --quiet, --verbose, --wide, --library PATH (ovms --help tells "
                    "more).");
    }
    // Extras are checked below, so that an unknown command is named as one;
    // set after the subcommands, which keep refusing theirs.
    app.allow_extras();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::string where = "ovms";
        for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
        output.UsageError(where.substr(where == "ovms" ? 0 : 5) + ": " + error.what(),
                          where + " --help shows the arguments");
        return kExitUsage;
    }

    const std::vector<std::string> extras = app.remaining();
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        if (first.size() > 1 && first[0] == '-')
            output.UsageError("unknown option \"" + first + "\"", "ovms --help lists the options");
        else if (first.size() > 1 && first[0] == '/')
            output.UsageError(
                (chosen.empty() ? "unknown command \"" : "unexpected argument \"") + first + "\"",
                "options begin with \"--\" (--" + first.substr(1) +
                    "); an argument that begins with \"/\" is a path or a name");
        else if (chosen.empty())
            output.UsageError("unknown command \"" + first + "\"",
                              Closest(first).empty() ? "ovms --help lists the commands"
                                                     : "did you mean \"" + Closest(first) +
                                                           "\"? ovms --help lists the commands");
        else
            output.UsageError(
                chosen.front()->get_name() + ": unexpected argument \"" + first + "\"",
                "ovms " + chosen.front()->get_name() + " --help shows the arguments");
        return kExitUsage;
    }
    if (chosen.empty()) {
        output.UsageError("no command given", "ovms --help lists the commands");
        return kExitUsage;
    }
    std::string address_error;
    if (options.address_given && !CheckAddress(options.address, &address_error)) {
        output.UsageError(address_error, kAddressForms);
        return kExitUsage;
    }
    std::size_t index = 0;
    while (index < subcommands.size() && subcommands[index] != chosen.front()) ++index;
    const CCommand& command = commands[index];
    if (options.wide && (command.flags & kHasWide) == 0) {
        output.UsageError(
            std::string(command.name) + " has no UTF-16 variant, so --wide does not apply",
            "--wide applies to: " + WideCommands());
        return kExitUsage;
    }

    CSession session(options, &output);
    session.Watch(command.name);
    COutcome outcome;
    outcome.operation = command.name;
    outcome.wide = options.wide;
    runners[index](session, &outcome);
    session.ReleaseServer();
    session.Explain(&outcome);
    output.Outcome(outcome);
    if (outcome.usage) return kExitUsage;
    return outcome.result == MS_RC_OK && outcome.error.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int ProgramMain(int argc, char** argv) {
    // Nothing is thrown past this point: out of memory ends the run as a
    // failure with a message, never as a crash.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("ovms: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ovms: %s\n", error.what());
    } catch (...) {
        std::fputs("ovms: unexpected failure\n", stderr);
    }
    return kExitFailed;
}
