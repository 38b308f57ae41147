// A first host: shares the folder given on the command line, follows the
// agent's scan of it to its end, and asks for the resource of the first
// media file the scan found, handing the agent a thumbnail for it.  Without
// a folder it prints the server's state and the shared folders.  Exit
// status 0 when every step worked.
#include <OVRUDidado.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using OVRUDidado::Result;

static int Fail(const char* step, Result result) {
    std::fprintf(stderr, "%s: %s: %s\n", step, OVRUDidado::ResultName(result),
                 OVRUDidado::ResultMessage(result).c_str());
    if (*OVRUDidado::ResultRemedy(result))
        std::fprintf(stderr, "  what to do: %s\n", OVRUDidado::ResultRemedy(result));
    return 1;
}

int main(int argc, char** argv) {
    auto created = OVRUDidado::MediaServer::Create();  // the agent of this machine
    if (!created) return Fail("Create", created.error());
    OVRUDidado::MediaServer& server = created.value;  // released when main returns

    const auto state = server.GetServerState();
    if (!state) return Fail("GetServerState", state.error());
    std::printf("server %s\n", OVRUDidado::StateName(state.value));
    if (state.value != OVRUDidado::ServerState::Started) {
        const Result started = server.StartMediaServer();  // URLs need a started server
        if (started != Result::Ok) return Fail("StartMediaServer", started);
    }

    if (argc < 2) {
        const auto folders = server.QuerySharedFolders();
        if (!folders) return Fail("QuerySharedFolders", folders.error());
        for (const std::string& folder : folders.value) std::printf("shared: %s\n", folder.c_str());
        return 0;
    }

    // No operation lists media files: the scan reports each file new to the
    // agent's catalog in an event, and the watch collects their paths.
    std::mutex lock;
    std::vector<std::string> found;
    auto watch = server.WatchScan([&](const OVRUDidado::ScanProgress& progress) {
        std::lock_guard<std::mutex> hold(lock);  // on the library's event thread
        found.push_back(progress.last_path);
    });
    if (!watch) return Fail("WatchScan", watch.error());

    const Result shared = server.ShareFolder(argv[1]);  // UTF-8 on Linux; ASCII here on Windows
    if (shared != Result::Ok) return Fail("ShareFolder", shared);
    const auto scan = server.WaitForScanIdle(std::chrono::seconds(60));
    if (!scan) return Fail("WaitForScanIdle", scan.error());
    std::printf("scan done: %d new files\n", scan.value.found);

    std::string first;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!found.empty()) first = found.front();
    }
    if (first.empty()) {
        std::printf("no new media file in %s\n", argv[1]);
        return 0;
    }

    // The thumbnail's bytes go to the agent through a file the library
    // writes; the answer is the 1006 event for this path.
    const std::vector<unsigned char> thumbnail = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD9};
    auto request = server.RequestResource(first, thumbnail, std::chrono::seconds(10));
    const auto resource = request.Get();
    if (!resource) return Fail("RequestResource", resource.error());
    std::printf("%s\n  URL %s\n  %s, %lld bytes\n  thumbnail %s\n",
                resource.value.file_path.c_str(), resource.value.url.c_str(),
                resource.value.mime_type.c_str(), resource.value.size,
                resource.value.thumbnail.c_str());
    return 0;
}
