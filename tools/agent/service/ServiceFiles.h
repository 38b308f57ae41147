// The files the service side writes for the library and ovms: the service
// name in "Common.ini" beside the programs, "RunBySystem" of
// "GeneralInfo.ini" in the service's directory, and the supervisor's own
// status in the data directory.
#ifndef TOOLS_AGENT_SERVICE_SERVICEFILES_H
#define TOOLS_AGENT_SERVICE_SERVICEFILES_H

#include <cstdint>
#include <string>

namespace agent {

extern const char kServiceStatusFile[];   // "OVMSService.ini"
extern const char kSupervisorLockFile[];  // "OVMSSupervisor.lock"

// <common documents> S Ostravine S HearthSuite S name: the directory of
// "GeneralInfo.ini"; "" when there is no common documents folder.
std::string ServiceDirectory(const std::string& name);
std::string GeneralInfoPath(const std::string& name);

// "ServiceName" of the Common.ini beside this program; *old gets what was
// there ("" and *had false when the key was missing), for undoing.
bool WriteServiceName(const std::string& name, std::string* old, bool* had, std::string* error);
void RestoreServiceName(const std::string& old, bool had);

// "RunBySystem" = "Yes" / "No", the service's directory created first.
bool WriteRunBySystem(const std::string& name, bool system, std::string* error);
void RemoveGeneralInfo(const std::string& name);

// What the supervisor tells of itself in the data directory.
struct CServiceStatusFile {
    std::uint32_t supervisor_pid = 0;
    std::uint32_t worker_pid = 0;
    int worker_starts = 0;      // the first start included
    int listener_restarts = 0;  // restart events that reopened the worker's listener
    int restart_events = 0;     // restart events seen
    std::string last_event;     // what the supervisor did last, in words
};
bool WriteStatusFile(const std::string& data_dir, const CServiceStatusFile& status);
bool ReadStatusFile(const std::string& data_dir, CServiceStatusFile* status);

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_SERVICEFILES_H
