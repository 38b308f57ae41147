// Rows of the command table that receive events: printing them, a resource
// look-up that waits for its own answer, and a scan followed to its end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/Text.h"
#include "os/tools.h"
#include "tools/common/Extensions.h"
#include "tools/ovms/Arguments.h"
#include "tools/ovms/Commands.h"
#include "tools/ovms/EventQueue.h"
#include "tools/ovms/panel/Explain.h"

namespace ovms {

namespace {

const int kScanIdle = 0;
const int kScanPaused = 2;
// A thumbnail is read whole into memory: a bound keeps a wrong file (a
// device, a huge video) from taking it all.
const std::int64_t kThumbnailLimit = 16 << 20;

std::uint32_t Elapsed(std::uint32_t start) { return os::TickCount() - start; }

bool TimedOut(std::uint32_t start, int seconds) {
    return seconds > 0 && Elapsed(start) >= static_cast<std::uint32_t>(seconds) * 1000u;
}

// Registers the queue as the host's handler; false with the outcome set
// when the library cannot start its event thread.
bool Listen(CSession& session, CEventQueue* queue, COutcome* out) {
    const int result = static_cast<int>(session.Layer().SetEventHandler(queue->Callback()));
    if (result == MS_RC_OK) return true;
    out->result = result;
    out->error = "SetEventHandler failed: no event port, so no events can arrive";
    return false;
}

void AddTimeout(CLI::App* command, int* seconds, const char* what) {
    command->add_option("--timeout", *seconds, what)
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
}

// Why the file cannot be a thumbnail, in the system's words where the
// system refused; "" when it can be read.  A device or a pipe is never
// opened (an open of a pipe would wait for a writer).
std::string ThumbnailRefusal(const std::string& path, std::FILE** file) {
    int error = 0;
    const int kind = os::PathKindUtf8(path.c_str(), &error);
    if (kind == os::kPathDirectory) return "it is a folder, not a picture file";
    if (kind != os::kPathFile)
        return error != 0 ? os::SystemErrorText(error) : "it is no plain file (a device or a pipe)";
    if (os::FileSizeUtf8(path.c_str()) > kThumbnailLimit)
        return "over 16 MiB, too large for a thumbnail";
    *file = os::OpenFileUtf8(path.c_str(), "rb", &error);
    return *file != nullptr ? std::string() : os::SystemErrorText(error);
}

bool ReadThumbnail(const std::string& path, std::vector<unsigned char>* bytes, COutcome* out) {
    std::FILE* file = nullptr;
    const std::string refusal = ThumbnailRefusal(path, &file);
    if (!refusal.empty()) {
        out->usage = true;
        out->error = "--thumbnail " + path + ": " + refusal;
        return false;
    }
    unsigned char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           bytes->size() + n <= static_cast<std::size_t>(kThumbnailLimit))
        bytes->insert(bytes->end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        out->usage = true;
        out->error = "--thumbnail " + path + ": the file could not be read to its end";
        return false;
    }
    return true;
}

}  // namespace

Runner DefineEvents(CLI::App* command) {
    struct CArguments {
        int count = 0, seconds = 0;
    };
    auto arguments = std::make_shared<CArguments>();
    // Ranges of the program's own: a week of seconds still fits the
    // millisecond tick count it is measured with.
    command->add_option("--count", arguments->count, "stop after this many events (0: no limit)")
        ->check(CLI::Range(0, 1000000000));
    command
        ->add_option("--seconds", arguments->seconds,
                     "stop after this many seconds, at most a week (0: no limit)")
        ->check(CLI::Range(0, 7 * 24 * 3600));
    return OnServer([arguments](IOV_MS_MediaServer*, CSession& session, COutcome* out) {
        CEventQueue queue;
        CatchInterrupts();
        out->result = static_cast<int>(session.Layer().SetEventHandler(queue.Callback()));
        COutput& output = session.Output();
        if (out->result == MS_RC_OK && !output.Quiet())
            output.Line(std::string("waiting for events") +
                        (arguments->count > 0 || arguments->seconds > 0
                             ? ""
                             : " until interrupted (Ctrl+C)"));
        int received = 0;
        const std::uint32_t start = os::TickCount();
        while (out->result == MS_RC_OK && !Interrupted() &&
               (arguments->count <= 0 || received < arguments->count) &&
               !TimedOut(start, arguments->seconds)) {
            session.Arm();  // waiting for events is no wait for an answer
            CEvent event;
            if (!queue.Next(&event, 100)) continue;
            PrintEvent(output, event);
            ++received;
        }
        session.ReleaseServer();  // stops the event thread before the queue goes
        out->outputs["events"] = received;
        // With --json the outcome ends the lines, as for every command.
        out->shown = !output.Json();
    });
}

Runner DefineResource(CLI::App* command) {
    struct CArguments {
        std::string path, thumbnail;
        bool wait = false;
        int timeout = 30;
    };
    auto arguments = std::make_shared<CArguments>();
    command
        ->add_option("path", arguments->path,
                     "a shared file: a path, made absolute from the current directory")
        ->required();
    command->add_option("--thumbnail", arguments->thumbnail,
                        "a picture file handed to the agent as the thumbnail");
    command->add_flag("--wait", arguments->wait,
                      "wait for the agent's answer, its 1006 event, and print it");
    AddTimeout(command, &arguments->timeout, "seconds to wait for the answer with --wait");
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        std::vector<unsigned char> bytes;
        if (!arguments->thumbnail.empty() && !ReadThumbnail(arguments->thumbnail, &bytes, out))
            return;
        CEventQueue queue;
        // The answer goes to the event port named in the request: the port
        // must be bound before the request is sent.
        if (arguments->wait && !Listen(session, &queue, out)) return;
        const unsigned char* data = bytes.empty() ? nullptr : bytes.data();
        const int size = static_cast<int>(bytes.size());
        const std::string path = AbsolutePath(arguments->path);
        out->result = session.Options().wide
                          ? server->GetResfromPath(ToUtf16(path.c_str()).c_str(), data, size)
                          : server->GetResfromPath(path.c_str(), data, size);
        if (arguments->wait && out->result == MS_RC_OK) {
            CatchInterrupts();
            const std::uint32_t start = os::TickCount();
            bool answered = false;
            CEvent event;
            while (!answered && !Interrupted() && !TimedOut(start, arguments->timeout)) {
                session.Arm();  // the answer is an event, not a reply
                answered = queue.Next(&event, 100) && event.type == MS_EVENT_PATH_RESULT &&
                           event.path == path;
            }
            if (answered) {
                out->outputs["status"] = event.status;
                out->outputs["file_path"] = event.path;
                // The result file's lines, "Key: value" or "Key=value" each,
                // as members of an object; a line of neither form is kept
                // under "lines".
                json lines = json::object();
                std::size_t at = 0;
                while (at < event.result.size()) {
                    std::size_t end = event.result.find('\n', at);
                    if (end == std::string::npos) end = event.result.size();
                    std::string line = event.result.substr(at, end - at);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    const std::size_t colon = line.find(':'), equals = line.find('=');
                    const std::size_t cut = std::min(colon, equals);
                    if (cut != std::string::npos && cut > 0) {
                        std::size_t value = cut + 1;
                        if (value < line.size() && line[value] == ' ') ++value;
                        lines[line.substr(0, cut)] = line.substr(value);
                    } else if (!line.empty()) {
                        lines["lines"].push_back(line);
                    }
                    at = end + 1;
                }
                out->outputs["result"] = lines;
            } else {
                out->error = Interrupted() ? "interrupted before the agent's answer came"
                                           : "no answer (event 1006 for this path) within " +
                                                 std::to_string(arguments->timeout) + " s";
            }
        }
        session.ReleaseServer();
    });
}

namespace {

// The agent's own count of media files (extension command 5); -1 when it
// does not say.
long long AgentFileCount(IOV_MS_MediaServer* server) {
    char count[64] = {0};
    int size = sizeof count;
    if (server->Extension(tools::kExtCatalogCount, "", count, &size) != MS_RC_OK) return -1;
    char* end = nullptr;
    const long long value = std::strtoll(count, &end, 10);
    return end != count && *end == 0 && value >= 0 ? value : -1;
}

std::string Files(long long count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// On a pipe a progress line at most this often, so that a large library
// gives a few lines, not one a file.
const std::uint32_t kPipeProgressMs = 5000;

bool IsNewFileEvent(const CEvent& event) {
    return event.type >= MS_EVENT_PATH_1 && event.type <= MS_EVENT_PATH_4;
}

// A scan under way is followed as it is; otherwise the agent is asked for a
// new one.  Sets out->result; `before` is the agent's file count then.
void StartScan(IOV_MS_MediaServer* server, COutcome* out, long long* before, bool* started) {
    int state = kScanIdle;
    out->result = server->QueryScanState(&state);
    *before = out->result == MS_RC_OK ? AgentFileCount(server) : -1;
    *started = false;
    if (out->result == MS_RC_OK && state == kScanIdle) {
        char buffer[256] = {0};
        int size = sizeof buffer;
        out->result = server->Extension(tools::kExtRescan, "", buffer, &size);
        *started = out->result == MS_RC_OK;
    }
}

// A scan followed to its end: the new-file events, which are datagrams and
// counted as what they are (some may be lost under load), and the agent's
// own file count, with a progress line while it runs.
class CScanWatch {
public:
    CScanWatch(IOV_MS_MediaServer* server, CSession& session, CEventQueue& queue, long long before)
        : m_server(server),
          m_session(session),
          m_queue(queue),
          m_output(session.Output()),
          m_terminal(os::IsTerminal(1)),
          m_count(before),
          m_start(os::TickCount()),
          m_asked(m_start - 1000),
          m_printed(m_start - kPipeProgressMs) {}

    // Until the agent is idle, a request fails, the time is up or the user
    // interrupts; sets out->result.  The scan state last seen is State().
    void Follow(int timeout_s, COutcome* out) {
        while (!Interrupted() && !TimedOut(m_start, timeout_s)) {
            m_session.Arm();  // each round's requests are bounded, not the whole scan
            CEvent event;
            if (m_queue.Next(&event, 100)) Take(event, true);
            if (os::TickCount() - m_asked >= 250) {
                m_asked = os::TickCount();
                out->result = m_server->QueryScanState(&m_state);
                if (out->result != MS_RC_OK || m_state == kScanIdle) break;
                const long long now = AgentFileCount(m_server);
                if (now >= 0) m_count = now;
            }
            ShowProgress();
        }
        // Events sent before the agent went idle may still be on their way.
        CEvent event;
        while (m_queue.Next(&event, 200)) Take(event, false);
        m_output.ProgressDone();
    }
    int State() const { return m_state; }
    long long Events() const { return m_events; }
    std::uint32_t Start() const { return m_start; }

private:
    void Take(const CEvent& event, bool remember) {
        if (m_output.Json()) PrintEvent(m_output, event);
        if (!IsNewFileEvent(event)) return;
        ++m_events;
        if (remember) m_last = event.path;
    }
    void ShowProgress() {
        const std::string progress =
            std::string(m_state == kScanPaused ? "scan paused: " : "scanning: ") +
            (m_count >= 0 ? Files(m_count) + " so far" : "") +
            (m_last.empty() || !m_terminal ? "" : ", last " + m_last);
        if (progress == m_shown || (!m_terminal && Elapsed(m_printed) < kPipeProgressMs)) return;
        m_output.Progress(progress);
        m_shown = progress;
        m_printed = os::TickCount();
    }

    IOV_MS_MediaServer* m_server;
    CSession& m_session;
    CEventQueue& m_queue;
    COutput& m_output;
    const bool m_terminal;
    long long m_events = 0;
    long long m_count;
    std::string m_last;
    std::string m_shown;
    int m_state = -1;
    const std::uint32_t m_start;
    std::uint32_t m_asked;
    std::uint32_t m_printed;
};

// The outcome of a followed scan: its summary once the agent is idle, or
// why the wait ended before.
void ReportScan(IOV_MS_MediaServer* server, const CScanWatch& watch, long long before,
                int timeout_s, COutcome* out) {
    if (out->result != MS_RC_OK) return;
    if (watch.State() != kScanIdle) {
        out->error = Interrupted()
                         ? "interrupted before the scan ended"
                         : "the scan did not end within " + std::to_string(timeout_s) + " s";
        return;
    }
    const long long after = AgentFileCount(server);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", Elapsed(watch.Start()) / 1000.0);
    out->outputs["scan"] = std::string("done in ") + seconds + " s";
    out->outputs["files"] = after;
    out->outputs["files_before"] = before;
    out->outputs["new_file_events"] = watch.Events();
    out->outputs["scan_state"] = watch.State();
    out->outputs["scan_state_name"] = panel::ScanStateText(watch.State());
}

}  // namespace

Runner DefineScan(CLI::App* command) {
    struct CArguments {
        bool wait = false;
        int timeout = 600;
    };
    auto arguments = std::make_shared<CArguments>();
    command->add_flag("--wait", arguments->wait,
                      "follow the scan to its end with a progress line, then print the agent's "
                      "file count before and after");
    AddTimeout(command, &arguments->timeout, "seconds to wait for the end of the scan");
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        CEventQueue queue;
        if (arguments->wait && !Listen(session, &queue, out)) return;
        long long before = -1;
        bool started = false;
        StartScan(server, out, &before, &started);
        if (!arguments->wait || out->result != MS_RC_OK) {
            if (out->result == MS_RC_OK)
                out->outputs["scan"] = started ? "started" : "already under way";
            session.ReleaseServer();
            return;
        }
        CatchInterrupts();
        CScanWatch watch(server, session, queue, before);
        watch.Follow(arguments->timeout, out);
        ReportScan(server, watch, before, arguments->timeout, out);
        session.ReleaseServer();
    });
}

}  // namespace ovms
