// A first host: create the media server object, ask the agent for its state
// and its shared folders, share the folder given on the command line, and
// end.  Built on the C++ layer of OVRUDidado.hpp: the object is released
// when `server` goes out of scope.  Exit status 0 when every call returned
// Result::Ok.
#include <cstdio>

#include <OVRUDidado.hpp>

namespace {

int failures = 0;

void Report(const char* what, OVRUDidado::Result result) {
    std::printf("%s: %s\n", what, OVRUDidado::ResultName(result));
    if (result != OVRUDidado::Result::Ok) {
        std::printf("  %s\n", OVRUDidado::ResultMessage(result).c_str());
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto created = OVRUDidado::MediaServer::Create();  // the default agent
    if (!created) {
        std::fprintf(stderr, "CreateMediaServer: %s\n", created.message().c_str());
        return 1;
    }
    OVRUDidado::MediaServer& server = created.value;

    const auto state = server.GetServerState();
    Report("GetServerState", state.result);
    if (state) std::printf("  state %s\n", OVRUDidado::StateName(state.value));

    if (argc > 1) Report("ShareFolder", server.ShareFolder(argv[1]));

    const auto folders = server.QuerySharedFolders();
    Report("QuerySharedFolders", folders.result);
    for (const std::string& folder : folders.value) std::printf("  %s\n", folder.c_str());

    return failures == 0 ? 0 : 1;
}
