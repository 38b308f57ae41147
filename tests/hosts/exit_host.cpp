// A host that ends without Release.  It loads the library as a host does
// (the path is its second argument), creates the client object, registers
// a handler (so the event thread runs beside the window thread), keeps a
// thread of its own busy with operations, and then leaves main in the way
// its first argument names, with exit code 7:
//   return  returns from main (the C runtime's exit handlers run)
//   exit    calls exit
//   end     ends the process at once (ExitProcess; _exit on POSIX)
// An exit handler of the host's own, registered before the library was
// loaded, takes its time: on POSIX it runs after the library's process-wide
// objects would have been destroyed, while the library's threads still run.
// The test that starts this program checks the exit code and that it
// neither crashes nor hangs.  A third argument names a file that takes the
// program's standard error (the library's debugger output on POSIX, and a
// line for each step of the program's own), which the test shows when it
// fails.  A fourth names the agent's address (a.b.c.d:port): the test's own,
// never an agent that happens to run on the machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "OVRUDidado.h"
#include "QuietHandler.h"
#include "os/testing.h"
#include "os/tools.h"

namespace {

// One line for each step, so that a run that hangs shows how far it came.
void Step(const char* text) {
    std::fprintf(stderr, "exit_host: %s\n", text);
    std::fflush(stderr);
}

void SlowExitHandler() {
    Step("exit handler");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Step("exit handler done");
}

typedef int(OV_MS_EXPORT_CALL* CreateFunction)(const char*, IOV_MS_MediaServer**);

}  // namespace

// Under AddressSanitizer: no leak check at exit.  A host that ends without
// Release keeps its client object by design, and the check itself stumbles
// on the thread-local storage of a library loaded at run time whose threads
// still run.  Use of freed memory is still caught.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* mode = argv[1];
    if (argc > 3 && std::freopen(argv[3], "w", stderr) == nullptr) return 4;
    std::atexit(SlowExitHandler);
    const char* address = argc > 4 ? argv[4] : 0;
    void* library = os::LoadSharedLibrary(argv[2]);
    Step(library ? "library loaded" : "library not loaded");
    CreateFunction create = reinterpret_cast<CreateFunction>(
        reinterpret_cast<std::uintptr_t>(os::FindSymbol(library, "CreateMediaServer")));
    IOV_MS_MediaServer* server = 0;
    if (!create || create(address, &server) != MS_RC_OK) return 3;
    Step("client object created");
    // The handler lives as long as the process, as a host's usually does.
    server->SetEventHandler(new QuietHandler);
    Step("event handler set");
    std::thread([server] {
        for (;;) {
            int state = 0;
            server->GetServerState(&state);
            const char** list = 0;
            server->QuerySharedFolders(&state, &list);
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Step(mode);
    if (std::strcmp(mode, "exit") == 0) std::exit(7);
    if (std::strcmp(mode, "end") == 0) os::EndProcess(7);
    return 7;
}
