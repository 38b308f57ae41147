/*
 * Keeps service facts as single keys of ini files through the os profile calls, and reads the
 * status back the same way. Nothing is remembered between calls: each function works out its path
 * anew. An empty string from ServiceDirectory means there is no folder; it passes through
 * GeneralInfoPath, makes WriteRunBySystem fail and lets RemoveGeneralInfo do nothing. A caller
 * that may have to undo WriteServiceName keeps its *old and *had for RestoreServiceName.
 */
#include "tools/agent/service/ServiceFiles.h"

#include "os/tools.h"
#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"

namespace agent {

const char kServiceStatusFile[] = "OVMSService.ini";
const char kSupervisorLockFile[] = "OVMSSupervisor.lock";

namespace {

const char kSupervisorSection[] = "Supervisor";

std::string Read(const char* section, const char* key, const std::string& file) {
    char text[1024];
    os::ReadProfileString(section, key, "", text, sizeof text, file.c_str());
    return text;
}

// Takes digits only: an empty text, a sign or a space gives 0. The limit is tested before the
// multiplication, so value cannot overflow a long long. A process id beyond the int range
// survives: 4000000000 becomes -294967296 here, and the cast in ReadStatusFile makes it 4000000000
// again.
int Number(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 0xFFFFFFFFll) return 0;
        value = value * 10 + (c - '0');
    }
    return static_cast<int>(value);
}

}  // namespace

std::string ServiceDirectory(const std::string& name) {
    char documents[kSpecialFolderSize];
    GetSpecialFolder(os::kCsidlCommonDocuments, documents);
    if (documents[0] == 0) return std::string();
    return std::string(documents) + OS_SEP "Ostravine" OS_SEP "HearthSuite" OS_SEP + name;
}

std::string GeneralInfoPath(const std::string& name) {
    const std::string directory = ServiceDirectory(name);
    return directory.empty() ? std::string() : directory + OS_SEP + kGeneralInfoFile;
}

bool WriteServiceName(const std::string& name, std::string* old, bool* had, std::string* error) {
    char path[kCommonSettingsPathSize];
    CommonSettingsPath(path);
    char before[kServiceNameSize];
    // A default that no name can be tells a missing key from an empty one.
    os::ReadProfileString(kSettingsSection, kServiceNameKey, "\x01", before, sizeof before, path);
    *had = std::string(before) != "\x01";
    *old = *had ? before : "";
    // *had and *old are set before this write, so they hold the earlier state even when it fails.
    if (!os::WriteProfileString(kSettingsSection, kServiceNameKey, name.c_str(), path)) {
        *error = std::string("cannot write \"ServiceName\" to ") + path;
        return false;
    }
    return true;
}

void RestoreServiceName(const std::string& old, bool had) {
    char path[kCommonSettingsPathSize];
    CommonSettingsPath(path);
    // Null, not an empty string, stands for a key that was missing, which keeps the two cases
    // apart as WriteServiceName found them.
    os::WriteProfileString(kSettingsSection, kServiceNameKey, had ? old.c_str() : nullptr, path);
}

bool WriteRunBySystem(const std::string& name, bool system, std::string* error) {
    const std::string path = GeneralInfoPath(name);
    if (path.empty()) {
        *error = "there is no common documents folder for " + std::string(kGeneralInfoFile);
        return false;
    }
    CreatePath((ServiceDirectory(name) + OS_SEP).c_str());
    if (!os::WriteProfileString(kSettingsSection, kRunBySystemKey, system ? "Yes" : "No",
                                path.c_str())) {
        *error = "cannot write \"RunBySystem\" to " + path;
        return false;
    }
    return true;
}

void RemoveGeneralInfo(const std::string& name) {
    const std::string path = GeneralInfoPath(name);
    if (!path.empty()) os::RemoveFileUtf8(path.c_str());
}

bool WriteStatusFile(const std::string& data_dir, const CServiceStatusFile& status) {
    // No separator is added here: data_dir has to end with one, as CSupervisor::Start sees to.
    const std::string file = data_dir + kServiceStatusFile;
    const struct {
        const char* key;
        std::string value;
    } rows[] = {
        {"SupervisorPid", std::to_string(status.supervisor_pid)},
        {"WorkerPid", std::to_string(status.worker_pid)},
        {"WorkerStarts", std::to_string(status.worker_starts)},
        {"ListenerRestarts", std::to_string(status.listener_restarts)},
        {"RestartEvents", std::to_string(status.restart_events)},
        {"LastEvent", status.last_event},
    };
    bool written = true;
    // The write stands left of the &&, so a key that fails does not keep the later ones from being
    // written.
    for (const auto& row : rows)
        written =
            os::WriteProfileString(kSupervisorSection, row.key, row.value.c_str(), file.c_str()) &&
            written;
    return written;
}

bool ReadStatusFile(const std::string& data_dir, CServiceStatusFile* status) {
    const std::string file = data_dir + kServiceStatusFile;
    // Without the file *status stays as it was. With it the result is true even when keys are
    // missing: their texts read as empty and their numbers as 0.
    if (!os::PathExists(file.c_str())) return false;
    status->supervisor_pid =
        static_cast<std::uint32_t>(Number(Read(kSupervisorSection, "SupervisorPid", file)));
    status->worker_pid =
        static_cast<std::uint32_t>(Number(Read(kSupervisorSection, "WorkerPid", file)));
    status->worker_starts = Number(Read(kSupervisorSection, "WorkerStarts", file));
    status->listener_restarts = Number(Read(kSupervisorSection, "ListenerRestarts", file));
    status->restart_events = Number(Read(kSupervisorSection, "RestartEvents", file));
    status->last_event = Read(kSupervisorSection, "LastEvent", file);
    return true;
}

}  // namespace agent
