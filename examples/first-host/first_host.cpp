// A first host: create the media server object, ask the agent for its state
// and its shared folders, share the folder given on the command line, and
// release the object.  Exit status 0 when every call returned MS_RC_OK.
#include <cstdio>

#include <OVRUDidado.h>

int main(int argc, char** argv) {
    IOV_MS_MediaServer* server = nullptr;
    if (CreateMediaServer(nullptr, &server) != MS_RC_OK) {
        std::fprintf(stderr, "CreateMediaServer failed\n");
        return 1;
    }
    int failures = 0;
    int state = 0;
    int result = server->GetServerState(&state);
    std::printf("GetServerState: %d, state %d\n", result, state);
    failures += result != MS_RC_OK;

    if (argc > 1) {
        result = server->ShareFolder(argv[1]);
        std::printf("ShareFolder(%s): %d\n", argv[1], result);
        failures += result != MS_RC_OK;
    }

    int count = 0;
    const char** folders = nullptr;
    result = server->QuerySharedFolders(&count, &folders);
    std::printf("QuerySharedFolders: %d, %d folder(s)\n", result, result == MS_RC_OK ? count : 0);
    for (int i = 0; result == MS_RC_OK && i < count; ++i)
        std::printf("  %s\n", folders[i]);  // valid until the next list query
    failures += result != MS_RC_OK;

    server->Release();
    return failures == 0 ? 0 : 1;
}
