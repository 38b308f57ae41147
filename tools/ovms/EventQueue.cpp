/*
 * Carries events from the library's event thread to the thread that prints them. Push() copies an
 * event into a queue guarded by m_mutex and signals m_arrived; Next() takes the oldest one out,
 * waiting if there is none, and PrintEvent() writes it as JSON or as one text line. A separate
 * flag, set by the signal handler, lets waiting loops notice an interrupt.
 */
#include "tools/ovms/EventQueue.h"

#include <csignal>
#include <cstdio>

namespace ovms {

namespace {

// Events beyond this many wait in the agent's datagrams no more: a flood
// cannot grow the queue without bound while the main thread prints.
const std::size_t kQueueLimit = 10000;

volatile std::sig_atomic_t s_interrupted = 0;
extern "C" void OnInterrupt(int) { s_interrupted = 1; }

}  // namespace

CEventQueue::CEventQueue() : m_mutex(os::NewMutex()), m_arrived(os::NewEvent()) {}

// The event thread must have stopped before this runs, since Push() uses both objects; callers
// release the server first.
CEventQueue::~CEventQueue() {
    os::FreeEvent(m_arrived);
    os::FreeMutex(m_mutex);
}

void CEventQueue::Push(const OVRUDidado::Event& from) {
    // On the library's event thread: nothing may be thrown back into it.
    try {
        CEvent event;
        event.type = static_cast<int>(from.type);
        event.handler = OVRUDidado::EventHandlerName(from.type);
        event.status = from.status;
        // These flags let PrintEvent() leave out a field that the event type does not have, yet
        // still show one that is merely empty.
        event.has_path = from.type != OVRUDidado::EventType::ServerWakeUp;
        event.has_result = from.type == OVRUDidado::EventType::PathResult;
        os::LocalTime now;
        os::NowLocal(&now);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", now.year,
                      now.month, now.day, now.hour, now.minute, now.second, now.millisecond);
        event.time = stamp;
        event.path = from.file_path_utf8;
        event.result = from.result_utf8;
        {
            // A push that throws must not leave the queue locked.
            os::MutexLock lock(m_mutex);
            // When the queue is full the new event is dropped and the older ones keep their order.
            if (m_events.size() < kQueueLimit) m_events.push_back(event);
        }
        os::SignalEvent(m_arrived);
    } catch (...) {
    }
}

// Looks, waits once, then looks again. The signal may be left from an event already taken without
// a wait, so false can come before the full time has passed.
bool CEventQueue::Next(CEvent* out, int milliseconds) {
    for (int round = 0; round < 2; ++round) {
        bool found = false;
        {
            os::MutexLock lock(m_mutex);
            found = !m_events.empty();
            if (found) {
                *out = m_events.front();
                m_events.pop_front();
            }
        }
        if (found) return true;
        if (round == 0 && os::WaitEvents(&m_arrived, 1, milliseconds) != 0) return false;
    }
    return false;
}

void PrintEvent(const COutput& output, const CEvent& event) {
    if (output.Json()) {
        json object = {{"time", event.time},
                       {"event", event.type},
                       {"handler", event.handler},
                       {"status", event.status}};
        if (event.has_path) object["file_path"] = event.path;
        if (event.has_result) object["result"] = event.result;
        output.Object(object);
        return;
    }
    // The stamp has 23 characters, so cutting at 23 - 12 = 11 skips the date and its space and
    // leaves the time with milliseconds.
    std::string line = event.time.substr(event.time.size() > 12 ? event.time.size() - 12 : 0) +
                       " event " + std::to_string(event.type) + " " + event.handler +
                       " status=" + std::to_string(event.status);
    if (event.has_path) line += " path=" + event.path;
    if (event.has_result) {
        // The result file's lines on one line.
        std::string result = event.result;
        for (char& c : result)
            if (c == '\n' || c == '\r') c = ' ';
        line += " result=\"" + result + "\"";
    }
    output.Line(line);
}

// Without these handlers the default action would end the process at once, with no destructors
// run.
void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return s_interrupted != 0; }

const volatile std::sig_atomic_t* InterruptFlag() { return &s_interrupted; }

}  // namespace ovms
