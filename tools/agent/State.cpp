/*
 * Ties each shared folder to the directory it named when shared, and keeps the agent's state on
 * disk as JSON. RecordRoot stores a canonical path with its volume and file identity; CurrentRoot
 * later compares that identity with what the path names now. SaveState fills a uniquely named
 * temporary beside the state file and then swaps it in. RemoveStateTemporaries deletes files by
 * that name pattern, which a save under way matches too, so the two must not overlap.
 */
#include "tools/agent/State.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "os/tools.h"
#include "tools/agent/NewFiles.h"

namespace agent {

const char kStateFileName[] = "OVMSAgentState.json";

bool RecordRoot(CSharedFolder* folder) {
    std::string root;
    os::FileIdentity identity;
    // The kind is tested again on the canonical path, since the folder may be replaced between
    // these calls. The folder's fields are set only after every test passed, so a failure keeps
    // the earlier root.
    if (os::PathKindUtf8(folder->path.c_str()) != os::kPathDirectory ||
        !os::CanonicalPathUtf8(folder->path.c_str(), &root) ||
        !os::FileIdentityUtf8(root.c_str(), &identity) ||
        os::PathKindUtf8(root.c_str()) != os::kPathDirectory)
        return false;
    folder->root = root;
    folder->root_volume = identity.volume;
    folder->root_file = identity.file;
    return true;
}

bool CurrentRoot(const CSharedFolder& folder, std::string* root) {
    os::FileIdentity now;
    if (folder.root.empty() || !os::FileIdentityUtf8(folder.root.c_str(), &now) ||
        now.volume != folder.root_volume || now.file != folder.root_file)
        return false;
    *root = folder.root;
    return true;
}

bool LoadState(const std::string& path, CAgentState* state, std::string* error) {
    std::string final_path, reason;
    std::int64_t size = 0;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final_path, &size);
    if (file == nullptr) {
        if (error != nullptr)
            *error = os::PathExists(path.c_str()) ? "it is not a regular file that can be read"
                                                  : "it cannot be opened";
        return false;
    }
    // Read one byte past the bound, whatever the size said: the file may grow.
    std::string text;
    char buffer[65536];
    std::size_t n;
    // The length is tested before each read, so text can pass the bound by at most one buffer,
    // 65536 bytes.
    while (text.size() <= kMaxStateFileBytes &&
           (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    // fread returns 0 at the end and on an error alike; only ferror, asked before the close, tells
    // them apart.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error != nullptr) *error = "it cannot be read";
        return false;
    }
    return StateFromJson(text, state, error);
}

namespace {

struct CTemporaries {
    std::string prefix;  // the state file's name and "."
    std::vector<std::string> names;
};

// prefix, 32 lower-case hexadecimal digits, ".tmp": the names SaveState uses.
void CollectTemporary(void* context, const char* name, bool is_directory, bool is_link,
                      std::int64_t) {
    CTemporaries* found = static_cast<CTemporaries*>(context);
    const std::string text = name;
    const std::size_t digits = 32;
    // For "OVMSAgentState.json." the length must be 20 + 32 + 4 = 56. Testing it first keeps the
    // later offsets inside text.
    if (is_directory || is_link || text.size() != found->prefix.size() + digits + 4 ||
        text.compare(0, found->prefix.size(), found->prefix) != 0 ||
        text.compare(text.size() - 4, 4, ".tmp") != 0)
        return;
    // isxdigit also accepts A to F, hence the second test.
    for (std::size_t i = found->prefix.size(); i < found->prefix.size() + digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            std::isupper(static_cast<unsigned char>(text[i])))
            return;
    found->names.push_back(text);
}

}  // namespace

void RemoveStateTemporaries(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return;
    CTemporaries found;
    found.prefix = path.substr(cut + 1) + ".";
    const std::string folder = path.substr(0, cut + 1);
    // Names are collected first and removed afterwards, so the folder does not change while it is
    // listed.
    os::ListDirectoryUtf8(folder.c_str(), &CollectTemporary, &found);
    for (const std::string& name : found.names) os::RemoveFileUtf8((folder + name).c_str());
}

bool SaveState(const std::string& path, const CAgentState& state) {
    const std::string text = StateToJson(state);
    if (text.size() > kMaxStateFileBytes) return false;  // it could not be read back
    std::string temporary;
    std::FILE* file = CreateUniqueFile(path + ".", ".tmp", &temporary);
    if (file == nullptr) return false;
    // Buffered bytes may fail only at the flush or close, so all three results count, and the file
    // is closed even after a short write.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed || !os::ReplaceFileUtf8(temporary.c_str(), path.c_str())) {
        os::RemoveFileUtf8(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace agent
