/*
 * Keeps one worker process running and answering for a data directory. Start takes the directory's
 * lock, creates the restart event, starts the worker and waits until it answers a probe; only then
 * does a thread run Loop. From there Loop alone handles the worker: it replaces one that ended,
 * ends one that never answers and checks it when the event is set. Stop joins that thread before
 * it touches the worker, so the plain members need no lock. Worker and supervisor meet through the
 * port in the settings file and the lines sent to the worker's input.
 */
#include "tools/agent/service/Supervisor.h"

#include <cstring>

#include "supervision/DataPaths.h"
#include "tools/agent/Agent.h"
#include "tools/agent/service/ServiceName.h"
#include "tools/common/Failures.h"

namespace agent {

const char kWorkerRestart[] = "restart";
const char kWorkerResume[] = "resume";

namespace {

const char kServerSettingsFile[] = "OVMSServer.ini";
const char kListenPortKey[] = "ListenPort ";
const char kProbeRequest[] = "OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n";
// Restart events closer together than this are taken as one check.
const std::uint32_t kCheckIntervalMs = 500;

std::string Describe(int how, std::uint32_t code) {
    if (how == os::kChildCrashed) return "crashed (" + std::to_string(code) + ")";
    return "ended with exit code " + std::to_string(code);
}

}  // namespace

CSupervisor::CSupervisor(const CSupervisorOptions& options)
    : m_options(options), m_backoff(options.backoff) {}

CSupervisor::~CSupervisor() { Stop(); }

void CSupervisor::Log(int kind, const std::string& line) {
    if (m_options.log) m_options.log(kind, line);
}

// Gives 0 for a key that is missing, empty, no number or outside 1 to 65535. Callers take 0 as
// "not listening yet".
std::uint16_t CSupervisor::WrittenPort() const {
    char text[16] = {0};
    const std::string file = m_data_dir + kServerSettingsFile;
    os::ReadProfileString("Settings", kListenPortKey, "", text, sizeof text, file.c_str());
    int port = 0;
    return ParseNumber(text, &port) && port > 0 && port < 65536 ? static_cast<std::uint16_t>(port)
                                                                : 0;
}

// One request as a host makes it: the worker answers only when its
// listener and its request threads work.
bool CSupervisor::Probe() const {
    const std::uint16_t port = WrittenPort();
    if (port == 0) return false;
    const os::socket_t socket = os::TcpSocket();
    if (socket == os::kNoSocket) return false;
    bool answered = false;
    // The time-out is set before connecting and bounds each receive, so a worker that accepts but
    // stays silent cannot hold the caller for good.
    if (os::SetReceiveTimeout(socket, m_options.probe_ms) &&
        os::Connect(socket, os::kLoopback, port) &&
        tools::SendAll(socket, kProbeRequest, sizeof kProbeRequest - 1)) {
        char reply[64];
        int have = 0;
        // A reply may come in pieces: after "20" there is no line end yet, so the next receive
        // appends behind it. The loop ends at a line end, a full buffer, a closed connection or a
        // time-out; only a first line that starts with a digit and ends within 64 bytes counts as
        // an answer.
        while (have < static_cast<int>(sizeof reply)) {
            const int n = os::Receive(socket, reply + have, static_cast<int>(sizeof reply) - have);
            if (n <= 0) break;
            have += n;
            if (std::memchr(reply, '\n', static_cast<std::size_t>(have)) != nullptr) break;
        }
        answered = have > 0 && reply[0] >= '0' && reply[0] <= '9' &&
                   std::memchr(reply, '\n', static_cast<std::size_t>(have)) != nullptr;
    }
    os::CloseSocket(socket);
    return answered;
}

bool CSupervisor::Start(std::string* error) {
    m_stop = false;
    if (!m_options.data_dir.empty()) {
        m_data_dir = m_options.data_dir;
        if (m_data_dir.back() != OS_SEP_CHAR && m_data_dir.back() != '/') m_data_dir += OS_SEP_CHAR;
    } else {
        char directory[kDataDirectorySize];
        if (!ComputeDataDirectory(directory, sizeof directory)) {
            *error = "the data directory cannot be determined";
            return false;
        }
        m_data_dir = directory;
    }
    CreatePath(m_data_dir.c_str());
    const std::string lock = m_data_dir + kSupervisorLockFile;
    int cause = 0;
    // The lock comes before the event and the worker, so a second supervisor on the same directory
    // gives up before it has started anything. Failures after this point go through Stop, which
    // lets the lock go again.
    switch (const int result = os::LockFileUtf8(lock.c_str(), &m_lock, &cause)) {
        case os::kLockTaken:
            break;
        case os::kLockHeld:
            *error = "another supervisor runs on the data directory " + m_data_dir + " (it holds " +
                     lock + "): stop that service first";
            return false;
        default:
            *error = tools::LockFailure(lock, result, cause);
            return false;
    }
    m_event_name = RestartEventName(m_options.service_name);
    m_event = os::CreateNamedEvent(m_event_name.c_str());
    if (m_event == nullptr) {
        *error = "cannot create the restart event \"" + m_event_name + "\"";
        Stop();
        return false;
    }
    m_port = m_options.port;
    // Three failures are told apart by what is left behind: a worker still held was too slow, none
    // held but a start counted means it ended in WaitReady, and no start counted means StartChild
    // failed. The text is made before Stop, which frees the worker and changes last_event.
    if (!StartWorker() || !WaitReady(m_options.ready_ms)) {
        *error = m_worker != nullptr ? "the worker did not answer within " +
                                           std::to_string(m_options.ready_ms / 1000) + " s"
                 : m_status.worker_starts > 0
                     ? "the worker " + m_status.last_event + " before it answered (its lines above)"
                     : "cannot start the worker " + m_options.program;
        Stop();
        return false;
    }
    m_thread = tools::RunThread([this] { Loop(); });
    if (m_thread == nullptr) {
        *error = "cannot start the supervisor's thread";
        Stop();
        return false;
    }
    Log(os::kLogInformation, "started: worker pid " + std::to_string(WorkerPid()) + ", port " +
                                 std::to_string(Port()) + ", restart event \"" + m_event_name +
                                 "\", data directory " + m_data_dir);
    return true;
}

bool CSupervisor::StartWorker() {
    std::vector<std::string> arguments{m_options.program, "--worker", "--data-dir", m_data_dir};
    // The port of the worker before, so that hosts find the new one where
    // they found the old; any port when that one could not be had.
    const std::uint16_t port = m_preferred_port_failed ? 0 : m_port.load();
    arguments.push_back("--port");
    arguments.push_back(std::to_string(port));
    for (const std::string& option : m_options.worker_options) arguments.push_back(option);
    // The worker writes its port when it listens; until then nobody is
    // sent to the old one.
    const std::string settings = m_data_dir + kServerSettingsFile;
    // Has to come before StartChild: clearing the key later could wipe out the port the new worker
    // has just written. While it is empty, Probe fails at once without a connection.
    os::WriteProfileString("Settings", kListenPortKey, "", settings.c_str());
    const std::uint32_t now = os::TickCount();
    // The back-off hears of the attempt before its outcome is known, so a StartChild that fails is
    // noted as well.
    m_backoff.Started(now);
    m_worker_started = now;
    m_worker_ready = false;
    m_worker = os::StartChild(arguments);
    m_worker_pid = os::ChildId(m_worker);
    if (m_worker == nullptr) return false;
    m_worker_starts = ++m_status.worker_starts;
    SaveStatus("worker started");
    return true;
}

// Returns false in two states: after a time-out or a stop the worker is still held, after its end
// m_worker is null. The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0
// to 0x10 it is 32 ms.
bool CSupervisor::WaitReady(int milliseconds) {
    const std::uint32_t begin = os::TickCount();
    while (os::TickCount() - begin <= static_cast<std::uint32_t>(milliseconds) && !m_stop) {
        std::uint32_t code = 0;
        // Looked at before each probe, so a worker that dies early is reported at once and not
        // after the whole wait.
        const int how = os::WaitChild(m_worker, 0, &code);
        if (how != os::kChildRunning) {
            WorkerEnded(how, code);
            return false;
        }
        if (Probe()) {
            m_worker_ready = true;
            m_port = WrittenPort();
            m_preferred_port_failed = false;
            return true;
        }
        os::SleepMs(100);
    }
    return false;
}

void CSupervisor::WorkerEnded(int how, std::uint32_t code) {
    const std::uint32_t pid = WorkerPid();
    const bool before_ready = !m_worker_ready;
    os::FreeChild(m_worker);
    m_worker = nullptr;
    m_worker_pid = 0;
    // A worker that could not even listen may have lost its port to another
    // program: the next one takes any port.
    if (before_ready && m_port.load() != 0) m_preferred_port_failed = true;
    const std::string what = "worker pid " + std::to_string(pid) + " " + Describe(how, code);
    Log(os::kLogWarning, what + "; starting another in " +
                             std::to_string(m_backoff.Wait(os::TickCount()) / 1000) + " s");
    SaveStatus(what);
}

void CSupervisor::SaveStatus(const std::string& what) {
    m_status.supervisor_pid = os::CurrentProcessId();
    m_status.worker_pid = WorkerPid();
    m_status.last_event = what;
    // The result is not used: a status file that cannot be written does not stop the supervision.
    WriteStatusFile(m_data_dir, m_status);
}

void CSupervisor::Loop() {
    // Set one interval back, so that the first event can be checked at once.
    std::uint32_t last_check = os::TickCount() - kCheckIntervalMs;
    while (!m_stop) {
        // This wait also paces the loop; the branches that continue come back to it and need no
        // sleep of their own.
        if (os::WaitNamedEvent(m_event, 100)) {
            // Many hosts may have asked at once: one check serves them all.
            while (os::WaitNamedEvent(m_event, 0)) {
            }
            ++m_status.restart_events;
            m_check_pending = true;
        }
        // The exchange reads and clears in one step, so a Resumed from another thread in between
        // is not lost. With no worker running the notice is dropped.
        if (m_resumed.exchange(false) && m_worker != nullptr)
            os::TellChild(m_worker, kWorkerResume);
        if (m_worker != nullptr) {
            std::uint32_t code = 0;
            const int how = os::WaitChild(m_worker, 0, &code);
            if (how != os::kChildRunning) WorkerEnded(how, code);
        }
        const std::uint32_t now = os::TickCount();
        // WorkerEnded above may just have cleared m_worker, so a replacement can start in this
        // same pass. If StartWorker fails, m_worker stays null and a later pass tries again once
        // the back-off allows.
        if (m_worker == nullptr) {
            if (m_backoff.Wait(now) == 0 && StartWorker()) {
                Log(os::kLogInformation, "worker pid " + std::to_string(WorkerPid()) + " started");
                m_check_pending = false;  // a new worker answers for itself
            }
            continue;
        }
        if (!m_worker_ready) {
            if (Probe()) {
                m_worker_ready = true;
                m_port = WrittenPort();
                m_preferred_port_failed = false;
                SaveStatus("worker answers on port " + std::to_string(Port()));
            } else if (now - m_worker_started >= static_cast<std::uint32_t>(m_options.ready_ms)) {
                Log(os::kLogWarning, "worker pid " + std::to_string(WorkerPid()) +
                                         " did not answer in time; ending it");
                // Only ended here, not freed: a later pass sees it through WaitChild, and since it
                // was never ready WorkerEnded lets the next worker take any port.
                os::KillChild(m_worker);
            }
            continue;
        }
        // An event that comes too early is kept, not lost: after a check at 1000 ms, one set at
        // 1200 waits for the first pass at 1500 or later.
        if (m_check_pending && now - last_check >= kCheckIntervalMs) {
            last_check = now;
            m_check_pending = false;
            Check();
        }
    }
}

// A host set the restart event: it could not connect.
void CSupervisor::Check() {
    // A worker that answers is left alone, so a host's own connection trouble does not cost the
    // others their listener.
    if (Probe()) {
        SaveStatus("restart event: the worker answers on port " + std::to_string(Port()));
        return;
    }
    os::TellChild(m_worker, kWorkerRestart);
    // By the clock: a probe of a worker that hangs takes its whole time-out.
    const std::uint32_t begin = os::TickCount();
    while (os::TickCount() - begin < static_cast<std::uint32_t>(m_options.reopen_ms) && !m_stop) {
        os::SleepMs(100);
        if (Probe()) {
            ++m_status.listener_restarts;
            // Read again, since the reopened listener may have written another port.
            m_port = WrittenPort();
            Log(os::kLogInformation,
                "restart event: the worker listens again on port " + std::to_string(Port()));
            SaveStatus("restart event: listener reopened");
            return;
        }
    }
    if (m_stop) return;
    Log(os::kLogWarning,
        "restart event: worker pid " + std::to_string(WorkerPid()) + " does not answer; ending it");
    // m_worker_ready is still true, so WorkerEnded does not give up the port and the next worker
    // asks for the same one.
    os::KillChild(m_worker);
    // The loop sees it end, and starts another when the back-off allows.
}

// Only sets a flag, so that the loop's thread stays the only one that sends lines to the worker.
void CSupervisor::Resumed() { m_resumed = true; }

// May be called again, as the destructor does after an explicit Stop: the thread and worker steps
// are skipped once their pointers are null. It must not run on the loop's own thread, which would
// wait for itself.
void CSupervisor::Stop() {
    m_stop = true;
    if (m_thread != nullptr) {
        os::WaitThread(m_thread, -1);
        os::CloseThread(m_thread);
        m_thread = nullptr;
    }
    if (m_worker != nullptr) {
        // The end of its input tells the worker to stop; one that does not,
        // in time, is ended.
        os::CloseChildInput(m_worker);
        if (os::WaitChild(m_worker, m_options.stop_ms, nullptr) == os::kChildRunning) {
            Log(os::kLogWarning,
                "worker pid " + std::to_string(WorkerPid()) + " did not stop in time; ending it");
            os::KillChild(m_worker);
        }
        os::FreeChild(m_worker);
        m_worker = nullptr;
        m_worker_pid = 0;
        SaveStatus("stopped");
    }
    os::CloseNamedEvent(m_event);
    m_event = nullptr;
    // Released last, so that no other supervisor can take the directory while this one still deals
    // with its worker.
    os::UnlockFileUtf8(m_lock);
    m_lock = nullptr;
}

}  // namespace agent
