// What the host set, kept by the agent across restarts: one JSON file of the
// agent's own in the data directory, rewritten whole through a temporary
// file and a rename on every change, so a crash leaves the old state or the
// new one and never half a file.  The temporary is a new file under a name
// nobody can guess, so nothing planted in the data directory is written
// through; the file is read only when it is a regular file of bounded size.
#ifndef TOOLS_AGENT_STATE_H
#define TOOLS_AGENT_STATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace agent {

extern const char kStateFileName[];  // "OVMSAgentState.json"

// Bounds of what a state file may hold.  No request can carry a text
// longer than kMaxStateTextBytes; the library's lists hold 256 folders.
const std::size_t kMaxStateFileBytes = 16u << 20;
const std::size_t kMaxStateTextBytes = 32768;
const std::size_t kMaxFolders = 256;
// Hidden files and folders: at most this many, of this many path bytes in
// all; each one short enough to be listed in one extension reply.
const std::size_t kMaxHidden = 1024;
const std::size_t kMaxHiddenBytes = 256u << 10;
const std::size_t kMaxHiddenPathBytes = 4096;
// A change that would make the state file larger than this is refused: the
// file stays far below kMaxStateFileBytes, so that whatever the requests
// did, the agent can always write it and read it again at its start.
const std::size_t kStateBudgetBytes = 4u << 20;

struct CSharedFolder {
    std::string path;                     // as the host gave it
    std::vector<std::string> exclusions;  // folders below it that stay unshared
    // The folder as it was when shared: its canonical path and the identity
    // of the directory found there (os::FileIdentity).
    std::string root;
    std::uint64_t root_volume = 0;
    std::uint64_t root_file = 0;
};

// Records what folder->path names now as the share's root.  False when it
// names no directory.
bool RecordRoot(CSharedFolder* folder);
// The share's root, as long as it is still the directory recorded when the
// folder was shared.  A root swapped for a link or for another folder (or
// one that is gone) gives false: nothing of the share is served, listed or
// scanned until the host shares the folder again.
bool CurrentRoot(const CSharedFolder& folder, std::string* root);

struct CService {
    int type = 0;
    std::string protocol;
    int port = 0;
    std::string url;
};

struct CClientPort {
    std::uint32_t ip = 0;  // host byte order
    int port = 0;
};

struct CAgentState {
    int server_state = 0;  // 0 stopped, 1 started
    std::vector<CSharedFolder> folders;
    std::vector<std::string> hidden;                  // files and folders hidden from sharing
    int audio_min = 0, video_min = 0, image_min = 0;  // bytes
    int quality = 0;
    int away_mode = 0;
    std::vector<CService> services;
    std::string friendly_name;
    std::string udn;  // generated once, then kept
    std::string sim_path;
    int priority = 0;
    int log_state = 0;
    bool scan_paused = false;
    int authorization_changes = 0;
    std::vector<CClientPort> client_ports;  // announced with SetEventHandler
    // The interfaces the media server is seen on (names or IPv4 addresses);
    // none: loopback only.
    std::vector<std::string> upnp_interfaces;
};

std::string StateToJson(const CAgentState& state);
// False for text that is no state document, with the reason in *error
// (which member is wrong and how); *state is then unchanged.  Missing
// members keep their defaults, so older files still load.
bool StateFromJson(const std::string& text, CAgentState* state, std::string* error = nullptr);
bool LoadState(const std::string& path, CAgentState* state, std::string* error = nullptr);
// Removes the temporaries that a crash between writing and renaming left
// beside the state file at path (regular files named like its own
// temporaries, nothing else).
void RemoveStateTemporaries(const std::string& path);
// False when the state cannot be written whole (or would exceed
// kMaxStateFileBytes); the file on disk is then the one before.
bool SaveState(const std::string& path, const CAgentState& state);

}  // namespace agent

#endif  // TOOLS_AGENT_STATE_H
