// The service's supervisor: it owns the restart event and runs the agent's
// work as a worker process of its own (ovms-agent --worker), which it
// watches.  A worker that ends is started again; when a host sets the
// restart event, the supervisor asks the worker whether it answers on its
// port, has it reopen its listener when it does not, and ends and restarts
// a worker that still does not answer (it hangs).  Every start of a worker
// keeps the back-off (Backoff.h).
#ifndef TOOLS_AGENT_SERVICE_SUPERVISOR_H
#define TOOLS_AGENT_SERVICE_SUPERVISOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/tools.h"
#include "tools/common/Threads.h"
#include "tools/agent/service/Backoff.h"
#include "tools/agent/service/ServiceFiles.h"

namespace agent {

// What the supervisor tells the worker, a line each on its standard input.
extern const char kWorkerRestart[];  // "restart": reopen the listener
extern const char kWorkerResume[];   // "resume": the machine woke up

struct CSupervisorOptions {
    std::string program;                      // the agent's own program
    std::vector<std::string> worker_options;  // passed on to every worker
    std::string data_dir;                     // "" : the library's rules
    std::string service_name;                 // for the restart event's name
    std::uint16_t port = 0;                   // the worker's first port (0: any)
    CBackoffPolicy backoff;
    int probe_ms = 3000;   // a worker that takes longer to answer does not answer
    int ready_ms = 30000;  // a new worker that does not answer in this time hangs
    int reopen_ms = 3000;  // time for a worker to reopen its listener
    int stop_ms = 10000;   // time for a worker to end when asked
    // Where the supervisor's lines go (kLogInformation ...).
    std::function<void(int, const std::string&)> log;
};

class CSupervisor {
public:
    explicit CSupervisor(const CSupervisorOptions& options);
    ~CSupervisor();
    CSupervisor(const CSupervisor&) = delete;
    CSupervisor& operator=(const CSupervisor&) = delete;

    // Locks the data directory for supervisors, creates the restart event,
    // starts the first worker and waits until it answers.  False with the
    // reason in *error; nothing stays running then.
    bool Start(std::string* error);
    void Stop();  // the worker is asked to end, then ended
    void Resumed();

    const std::string& DataDirectory() const { return m_data_dir; }
    std::uint32_t WorkerPid() const { return m_worker_pid.load(); }
    std::uint16_t Port() const { return m_port.load(); }
    int WorkerStarts() const { return m_worker_starts.load(); }

private:
    void Log(int kind, const std::string& line);
    bool StartWorker();
    bool Probe() const;
    bool WaitReady(int milliseconds);
    void Loop();
    void Check();
    void WorkerEnded(int how, std::uint32_t code);
    void SaveStatus(const std::string& what);
    std::uint16_t WrittenPort() const;

    CSupervisorOptions m_options;
    std::string m_data_dir;
    std::string m_event_name;
    void* m_lock = nullptr;
    void* m_event = nullptr;
    os::CChild* m_worker = nullptr;  // the loop's once it runs
    std::atomic<std::uint32_t> m_worker_pid{0};
    std::atomic<std::uint16_t> m_port{0};
    std::atomic<int> m_worker_starts{0};  // m_status.worker_starts, for other threads
    std::uint32_t m_worker_started = 0;
    bool m_worker_ready = false;
    bool m_check_pending = false;
    bool m_preferred_port_failed = false;
    CRestartBackoff m_backoff;
    CServiceStatusFile m_status;  // the loop's
    os::thread_t m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_resumed{false};
};

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_SUPERVISOR_H
