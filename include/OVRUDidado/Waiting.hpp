/*
 * OVRUDidado/Waiting.hpp: the part of the C++ layer that waits (included by
 * OVRUDidado.hpp).  detail::Core is the host event handler that the library
 * calls: it copies each event for the host's callback, counts the scan's path
 * events, and matches 1006 answers to the resource requests that wait for
 * them.  A thread of its own, started on first need, ends the waits whose
 * time is up and asks QueryScanState whether a scan has ended, so that a lost
 * datagram never leaves a host waiting for ever.
 *
 * No callback after cancellation: a request or a scan watch that is
 * cancelled (its handle destroyed, or the MediaServer) is taken out of the
 * lists under the lock; a callback of it that is running on another thread
 * at that moment is waited for before the cancellation returns.
 */
#ifndef OVRUDIDADO_WAITING_HPP
#define OVRUDIDADO_WAITING_HPP

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OVRUDidado.h"
#include "OVRUDidado/Events.hpp"
#include "OVRUDidado/Results.hpp"
#include "OVRUDidado/Text.hpp"

namespace OVRUDidado {

using ResourceCallback = std::function<void(const Outcome<Resource>&)>;

namespace detail {

using Clock = std::chrono::steady_clock;

/* The threads inside a callback now, one entry per call. */
struct Calls {
    std::vector<std::thread::id> in_call;

    bool OthersInCall() const {
        const std::thread::id self = std::this_thread::get_id();
        for (const std::thread::id& id : in_call)
            if (id != self) return true;
        return false;
    }
    void Enter() { in_call.push_back(std::this_thread::get_id()); }
    void Leave() {
        auto it = std::find(in_call.begin(), in_call.end(), std::this_thread::get_id());
        if (it != in_call.end()) in_call.erase(it);
    }
};

struct ResourceWait {
    std::string path;  // UTF-8, as the agent names it in its 1006 event
    Clock::time_point deadline;
    ResourceCallback callback;  // empty: the future form
    std::promise<Outcome<Resource>> promise;
    Calls calls;
    bool answered = false;  // finished or cancelled: nothing more comes
    bool settled = false;   // the promise holds its outcome

    void Settle(Outcome<Resource> outcome) {
        if (settled) return;
        settled = true;
        promise.set_value(std::move(outcome));
    }
};

struct ScanWatchEntry {
    ScanCallback progress;
    ScanCallback finished;
    Calls calls;
    bool active = true;
};

class Core final : public IOV_MS_EventHandler, public std::enable_shared_from_this<Core> {
public:
    explicit Core(IOV_MS_MediaServer* server) : m_server(server) {}
    ~Core() { Stop(); }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    IOV_MS_MediaServer* Server() const noexcept { return m_server; }
    /* Held by a resource request from its wait's start to its call's return. */
    std::mutex& SendLock() noexcept { return m_send_lock; }

    // ---- the host's callback and the registration with the library
    void SetCallback(EventCallback callback) {
        auto next = std::make_shared<const EventCallback>(std::move(callback));
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback.swap(next);
        // The old callback is destroyed here, after the lock is released.
    }
    /* Registers this handler with the library (again: the library sends the
     * event port to the agent each time). */
    int Register() {
        std::lock_guard<std::mutex> lock(m_register_lock);
        const int code = m_server->SetEventHandler(this);
        if (code == MS_RC_OK) m_registered = true;
        return code;
    }
    /* Registers once, for the layer's own waits. */
    int RegisterOnce() {
        {
            std::lock_guard<std::mutex> lock(m_register_lock);
            if (m_registered) return MS_RC_OK;
        }
        return Register();
    }

    // ---- resource requests
    std::shared_ptr<ResourceWait> AddResourceWait(std::string path, Clock::time_point deadline,
                                                  ResourceCallback callback) {
        auto wait = std::make_shared<ResourceWait>();
        wait->path = std::move(path);
        wait->deadline = deadline;
        wait->callback = std::move(callback);
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped) {
            wait->answered = true;
            wait->Settle(Outcome<Resource>{Result::Cancelled, Resource()});
            return wait;
        }
        StartThreadLocked();
        m_resources.push_back(wait);
        m_wake.notify_all();
        return wait;
    }
    /* Ends a wait with `outcome` (its answer, a failure, a time-out), unless
     * it ended already. */
    void Finish(const std::shared_ptr<ResourceWait>& wait, Outcome<Resource> outcome) {
        std::unique_lock<std::mutex> lock(m_lock);
        FinishLocked(lock, wait, std::move(outcome));
    }
    /* Ends a wait without a callback; its future says Result::Cancelled. */
    void Cancel(const std::shared_ptr<ResourceWait>& wait) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!wait->answered) {
            wait->answered = true;
            m_resources.remove(wait);
            wait->Settle(Outcome<Resource>{Result::Cancelled, Resource()});
        }
        m_wake.wait(lock, [&] { return !wait->calls.OthersInCall(); });
    }

    // ---- scans
    std::shared_ptr<ScanWatchEntry> AddScanWatch(ScanCallback progress, ScanCallback finished) {
        auto watch = std::make_shared<ScanWatchEntry>();
        watch->progress = std::move(progress);
        watch->finished = std::move(finished);
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped) {
            watch->active = false;
            return watch;
        }
        StartThreadLocked();
        m_watches.push_back(watch);
        return watch;
    }
    void Cancel(const std::shared_ptr<ScanWatchEntry>& watch) {
        std::unique_lock<std::mutex> lock(m_lock);
        watch->active = false;
        m_watches.remove(watch);
        m_wake.wait(lock, [&] { return !watch->calls.OthersInCall(); });
    }
    /* Waits until QueryScanState says idle (asked after the wait began), or
     * the time is up. */
    Outcome<ScanProgress> WaitForScanIdle(std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_stopped) return {Result::Cancelled, m_scan};
        StartThreadLocked();
        const unsigned long long asked = ++m_idle_asked;
        ++m_idle_waiters;
        if (!m_idle_candidate) {
            m_next_poll = Clock::now();
            m_poll_interval = kFirstPoll;
        }
        m_wake.notify_all();
        const bool answered = m_wake.wait_until(
            lock, deadline, [&] { return m_stopped || m_idle_confirmed >= asked; });
        --m_idle_waiters;
        if (m_stopped) return {Result::Cancelled, m_scan};
        if (answered) return {Result::Ok, m_idle_scan};
        return {m_poll_failure != Result::Ok ? m_poll_failure : Result::TimedOut, m_scan};
    }

    /* Ends everything: waits get Result::Cancelled, no callback runs once
     * this returns, and the thread has ended.  Before the library's object is
     * released. */
    void Stop() noexcept {
        std::thread thread;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_stopped = true;
            m_wake.notify_all();
            thread.swap(m_thread);
            for (const auto& wait : m_resources) {
                wait->answered = true;
                wait->Settle(Outcome<Resource>{Result::Cancelled, Resource()});
            }
            m_resources.clear();
            for (const auto& watch : m_watches) watch->active = false;
            m_watches.clear();
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return !m_calls.OthersInCall(); });
    }

    // ---- IOV_MS_EventHandler, on the library's event thread
    void OnNotifyPath1(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path1, status, path, nullptr);
    }
    void OnNotifyPath2(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path2, status, path, nullptr);
    }
    void OnNotifyPath3(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path3, status, path, nullptr);
    }
    void OnNotifyPath4(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path4, status, path, nullptr);
    }
    void OnNotifyServerWakeUP(int status) override {
        Deliver(EventType::ServerWakeUp, status, nullptr, nullptr);
    }
    void OnNotifyReserved(int) override {}  // the library never calls it
    void OnNotifyPathResult(int status, const OV_WCHAR* path, const OV_WCHAR* result) override {
        Deliver(EventType::PathResult, status, path, result);
    }

private:
    static constexpr std::chrono::milliseconds kFirstPoll{20};
    static constexpr std::chrono::milliseconds kLongestPoll{500};
    // After a path event, the scan is asked about once no event came for this long.
    static constexpr std::chrono::milliseconds kQuiet{200};
    // An idle answer is asked for again after this long: the events that the
    // agent sent before it went idle are on their way meanwhile.
    static constexpr std::chrono::milliseconds kSettle{100};

    void Deliver(EventType type, int status, const OV_WCHAR* path,
                 const OV_WCHAR* result) noexcept {
        // Nothing may be thrown into the library's event thread.
        try {
            Event event;
            event.type = type;
            event.status = status;
            if (path) event.file_path = path;
            if (result) event.result = result;
            event.file_path_utf8 = ToUtf8(event.file_path);
            event.result_utf8 = ToUtf8(event.result);
            if (type == EventType::PathResult)
                Answer(event);
            else if (type != EventType::ServerWakeUp)
                Progress(event);
            std::unique_lock<std::mutex> lock(m_lock);
            const std::shared_ptr<const EventCallback> callback = m_callback;
            if (m_stopped || !callback || !*callback) return;
            Calls none;
            CallUnlocked(lock, none, [&] { (*callback)(event); });
        } catch (...) {
        }
    }

    // Runs a host's callback with the lock released, noted in `calls` and
    // in the calls of the whole object; what it throws is dropped.
    template <typename Call>
    void CallUnlocked(std::unique_lock<std::mutex>& lock, Calls& calls, Call&& call) {
        calls.Enter();
        m_calls.Enter();
        lock.unlock();
        try {
            call();
        } catch (...) {
        }
        lock.lock();
        calls.Leave();
        m_calls.Leave();
        m_wake.notify_all();
    }

    // A 1006 answer goes to the oldest request for its path.
    void Answer(const Event& event) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_stopped) return;
        for (const auto& wait : m_resources) {
            if (wait->path != event.file_path_utf8) continue;
            Outcome<Resource> outcome;
            outcome.value = ParseResource(event.result_utf8);
            outcome.value.status = event.status;
            outcome.result = event.status == 0 ? Result::Ok : static_cast<Result>(event.status);
            const std::shared_ptr<ResourceWait> found = wait;
            FinishLocked(lock, found, std::move(outcome));
            return;
        }
    }

    void Progress(const Event& event) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_stopped) return;
        if (!m_scan_active) m_scan = ScanProgress();
        m_scan_active = true;
        ++m_scan.found;
        m_scan.last_path = event.file_path_utf8;
        m_scan.last_status = event.status;
        m_scan.state = ScanState::Scanning;
        ++m_events_seen;
        m_idle_candidate = false;
        m_next_poll = std::max(m_next_poll, Clock::now() + kQuiet);
        m_poll_interval = kFirstPoll;
        StartThreadLocked();
        m_wake.notify_all();
        // A copy: the lock is released around each callback, and m_scan changes.
        const ScanProgress progress = m_scan;
        Notify(lock, &ScanWatchEntry::progress, progress);
    }

    // Calls `which` of every scan watch with `progress`, the lock released
    // around each call.
    void Notify(std::unique_lock<std::mutex>& lock, ScanCallback ScanWatchEntry::*which,
                const ScanProgress& progress) {
        const std::vector<std::shared_ptr<ScanWatchEntry>> watches(m_watches.begin(),
                                                                   m_watches.end());
        for (const auto& watch : watches) {
            if (!watch->active || !((*watch).*which)) continue;
            CallUnlocked(lock, watch->calls, [&] { ((*watch).*which)(progress); });
        }
    }

    void FinishLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ResourceWait>& wait,
                      Outcome<Resource> outcome) {
        if (wait->answered) return;
        wait->answered = true;
        m_resources.remove(wait);
        if (wait->callback && !m_stopped)
            CallUnlocked(lock, wait->calls, [&] { wait->callback(outcome); });
        wait->Settle(std::move(outcome));
    }

    void StartThreadLocked() {
        if (m_thread.joinable() || m_stopped) return;
        m_thread = std::thread([this] { Loop(); });
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stopped) {
            const Clock::time_point now = Clock::now();
            // Requests whose time is up.
            std::vector<std::shared_ptr<ResourceWait>> expired;
            for (const auto& wait : m_resources)
                if (wait->deadline <= now) expired.push_back(wait);
            for (const auto& wait : expired)
                FinishLocked(lock, wait, Outcome<Resource>{Result::TimedOut, Resource()});
            if (m_stopped) break;
            const bool polling = m_scan_active || m_idle_waiters > 0;
            if (polling && m_next_poll <= Clock::now()) {
                Poll(lock);
                continue;
            }
            Clock::time_point next = Clock::time_point::max();
            for (const auto& wait : m_resources) next = std::min(next, wait->deadline);
            if (polling) next = std::min(next, m_next_poll);
            if (next == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    // One QueryScanState, the lock released around it.
    void Poll(std::unique_lock<std::mutex>& lock) {
        const unsigned long long asked = m_idle_asked;
        const unsigned long long events = m_events_seen;
        lock.unlock();
        int state = 0;
        const int code = m_server->QueryScanState(&state);
        lock.lock();
        m_next_poll = Clock::now() + m_poll_interval;
        m_poll_interval = std::min(m_poll_interval * 2, kLongestPoll);
        if (code != MS_RC_OK) {
            m_poll_failure = static_cast<Result>(code);
            return;
        }
        m_poll_failure = Result::Ok;
        m_scan.state = static_cast<ScanState>(state);
        // Idle counts when two answers say so, kSettle apart, and no path
        // event came since the question before them: the events of the scan
        // that just ended have arrived by then.
        if (m_scan.state != ScanState::Idle || m_events_seen != events) {
            m_idle_candidate = false;
            return;
        }
        if (!m_idle_candidate || m_candidate_events != events) {
            m_idle_candidate = true;
            m_candidate_events = events;
            m_next_poll = Clock::now() + kSettle;
            return;
        }
        m_idle_candidate = false;
        m_idle_scan = m_scan;
        m_idle_confirmed = asked;
        m_wake.notify_all();
        if (m_scan_active) {
            m_scan_active = false;
            const ScanProgress finished = m_scan;
            Notify(lock, &ScanWatchEntry::finished, finished);
        }
    }

    IOV_MS_MediaServer* const m_server;
    std::mutex m_send_lock;
    std::mutex m_register_lock;
    bool m_registered = false;  // under m_register_lock

    std::mutex m_lock;  // everything below
    std::condition_variable m_wake;
    bool m_stopped = false;
    Calls m_calls;  // every host callback running now
    std::thread m_thread;
    std::shared_ptr<const EventCallback> m_callback;
    std::list<std::shared_ptr<ResourceWait>> m_resources;  // oldest first
    std::list<std::shared_ptr<ScanWatchEntry>> m_watches;
    ScanProgress m_scan;         // the scan of the moment (or the last one)
    ScanProgress m_idle_scan;    // as it was when idle was last confirmed
    bool m_scan_active = false;  // path events came, no idle since
    int m_idle_waiters = 0;
    unsigned long long m_idle_asked = 0;      // WaitForScanIdle calls so far
    unsigned long long m_idle_confirmed = 0;  // the last of them that an idle answer covers
    unsigned long long m_events_seen = 0;
    bool m_idle_candidate = false;  // the last answer said idle, to be asked again
    unsigned long long m_candidate_events = 0;
    Result m_poll_failure = Result::Ok;
    Clock::time_point m_next_poll{};
    std::chrono::milliseconds m_poll_interval{kFirstPoll};
};

}  // namespace detail

/* A resource request under way.  Destroying it (or calling Cancel) ends the
 * request: its callback is not called once that returns, and its future
 * says Result::Cancelled. */
class [[nodiscard]] ResourceRequest {
public:
    ResourceRequest() = default;
    ResourceRequest(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::ResourceWait> wait)
        : m_core(std::move(core)),
          m_wait(std::move(wait)),
          m_future(m_wait->promise.get_future()) {}
    ResourceRequest(ResourceRequest&&) noexcept = default;
    ResourceRequest& operator=(ResourceRequest&& other) noexcept {
        if (this != &other) {
            Cancel();
            m_core = std::move(other.m_core);
            m_wait = std::move(other.m_wait);
            m_future = std::move(other.m_future);
        }
        return *this;
    }
    ResourceRequest(const ResourceRequest&) = delete;
    ResourceRequest& operator=(const ResourceRequest&) = delete;
    ~ResourceRequest() { Cancel(); }

    /* The answer: waits for it, its time-out or its cancellation.  Once. */
    Outcome<Resource> Get() {
        if (!m_future.valid()) return {Result::Cancelled, Resource()};
        return m_future.get();
    }
    /* The future itself, for hosts that wait on it their own way. */
    std::future<Outcome<Resource>>& Future() noexcept { return m_future; }
    /* Ends the request now (see the class). */
    void Cancel() noexcept {
        try {
            if (m_core && m_wait) m_core->Cancel(m_wait);
        } catch (...) {
        }
        m_wait.reset();
        m_core.reset();
    }

private:
    std::shared_ptr<detail::Core> m_core;
    std::shared_ptr<detail::ResourceWait> m_wait;
    std::future<Outcome<Resource>> m_future;
};

/* A subscription to scan progress: its callbacks run until it is destroyed
 * (or Cancel), and not once that has returned. */
class [[nodiscard]] ScanWatch {
public:
    ScanWatch() = default;
    ScanWatch(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::ScanWatchEntry> watch)
        : m_core(std::move(core)), m_watch(std::move(watch)) {}
    ScanWatch(ScanWatch&&) noexcept = default;
    ScanWatch& operator=(ScanWatch&& other) noexcept {
        if (this != &other) {
            Cancel();
            m_core = std::move(other.m_core);
            m_watch = std::move(other.m_watch);
        }
        return *this;
    }
    ScanWatch(const ScanWatch&) = delete;
    ScanWatch& operator=(const ScanWatch&) = delete;
    ~ScanWatch() { Cancel(); }

    explicit operator bool() const noexcept { return m_watch != nullptr; }
    void Cancel() noexcept {
        try {
            if (m_core && m_watch) m_core->Cancel(m_watch);
        } catch (...) {
        }
        m_watch.reset();
        m_core.reset();
    }

private:
    std::shared_ptr<detail::Core> m_core;
    std::shared_ptr<detail::ScanWatchEntry> m_watch;
};

}  // namespace OVRUDidado

#endif /* OVRUDIDADO_WAITING_HPP */
