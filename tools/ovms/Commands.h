// The command table of ovms: one row a command, with its name, its help
// text, whether it has a UTF-16 variant, and the function that adds its
// arguments and hands back what it runs.  A new command is one row.
#ifndef TOOLS_OVMS_COMMANDS_H
#define TOOLS_OVMS_COMMANDS_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "OVRUDidado.h"
#include "tools/ovms/Session.h"

namespace ovms {

// Runs the command once its arguments are parsed.
typedef std::function<void(CSession&, COutcome*)> Runner;
// Adds the command's arguments to its subcommand and returns its runner,
// which owns the variables that the arguments are parsed into.
typedef std::function<Runner(CLI::App*)> Definer;

const unsigned kNarrowOnly = 0;
const unsigned kHasWide = 1;  // --wide selects the UTF-16 variant

struct CCommand {
    const char* name;
    const char* help;
    unsigned flags;
    Definer define;
};

// Every command, in the order of the help text.
const std::vector<CCommand>& Commands();

// ---- the kinds of command that many rows share (CommandKinds.cpp)
typedef std::function<void(IOV_MS_MediaServer*, CSession&, COutcome*)> ServerCall;
// A runner that makes the server object first; a failure to make it ends
// the command with that outcome.
Runner OnServer(ServerCall call);
// An operation without arguments or outputs.
Definer Simple(std::function<int(IOV_MS_MediaServer*)> call);
// An operation with one integer output, shown under `key`; with words, also
// what the value means under key + "_name" ("state: 1 (running)").
typedef const char* (*Words)(int value);
Definer NumberQuery(const char* key, std::function<int(IOV_MS_MediaServer*, int*)> call,
                    Words words = nullptr);
// An operation with one integer argument; help says what it means and which
// values are taken.
Definer NumberSetter(const char* what, const char* help,
                     std::function<int(IOV_MS_MediaServer*, int)> call);
// An operation with one text argument, in its narrow or its UTF-16 variant.
// kPathArgument: the text is a path, made absolute from ovms's current
// directory before it is sent.  help says what the text is.
const bool kPathArgument = true;
const bool kNameArgument = false;
Definer TextSetter(const char* what, const char* help, bool is_path,
                   std::function<int(IOV_MS_MediaServer*, const char*)> narrow,
                   std::function<int(IOV_MS_MediaServer*, const OV_WCHAR*)> wide);

// ---- rows with arguments or outputs of their own
Runner DefineWmp(CLI::App* command);         // ServerCommands.cpp
Runner DefineSetMinSize(CLI::App* command);  //
Runner DefineMinSize(CLI::App* command);     //
Runner DefineAddService(CLI::App* command);  //
Runner DefineUdn(CLI::App* command);         //
Runner DefineExtension(CLI::App* command);   //
Runner DefineHidden(CLI::App* command);      //
Runner DefineUnhide(CLI::App* command);      //
Runner DefineShare(CLI::App* command);       // TextCommands.cpp
Runner DefineFolders(CLI::App* command);     //
Runner DefineUrl(CLI::App* command);         //
Runner DefineName(CLI::App* command);        //
Runner DefineResource(CLI::App* command);    // EventCommands.cpp
Runner DefineEvents(CLI::App* command);      //
Runner DefineScan(CLI::App* command);        //
Runner DefineInfo(CLI::App* command);        // InfoCommand.cpp
Runner DefinePanel(CLI::App* command);       // PanelCommand.cpp

}  // namespace ovms

#endif  // TOOLS_OVMS_COMMANDS_H
