#include "support/FakeAgent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "os/os.h"
#include "os/testing.h"
#include "tools/common/Threads.h"

struct FakeAgent::State {
    os::socket_t listener = os::kNoSocket;
    std::uint16_t port = 0;
    std::thread acceptor;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::deque<FakeReply> script;
    std::vector<std::string> requests;
    int connections = 0;
    std::vector<os::socket_t> open;  // connections still served, shut down on stop
    std::vector<std::thread> workers;

    void Accept();
    void Serve(os::socket_t s);
    bool Answer(os::socket_t s, const FakeReply& reply);
    bool Pause(int milliseconds);
};

// False when the agent is being destroyed.
bool FakeAgent::State::Pause(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    if (milliseconds <= 0) return !stopping;
    return !changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return stopping; });
}

// Sends one scripted reply; false when the connection is to be closed.
bool FakeAgent::State::Answer(os::socket_t s, const FakeReply& reply) {
    if (reply.stall) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopping; });
        return false;
    }
    const std::size_t limit =
        std::min(std::min(reply.close_at, reply.stall_at), reply.bytes.size());
    std::vector<std::size_t> cuts;
    for (std::size_t at : reply.split_at)
        if (at > 0 && at < limit) cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(limit);
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        if (!Pause(reply.pause_ms)) return false;
        if (to > from && !tools::SendAll(s, reply.bytes.data() + from, to - from)) return false;
        from = to;
    }
    if (reply.stall_at != std::string::npos) {
        FakeReply rest;
        rest.stall = true;
        return Answer(s, rest);
    }
    return reply.close_at == std::string::npos && !reply.close_after;
}

void FakeAgent::State::Serve(os::socket_t s) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const std::string::size_type end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            // Waits in steps of a second, so that the agent's end stops the
            // wait even when the peer's end never closes: under Wine, a
            // process that ended while it waited for an answer can leave its
            // socket open, and a shutdown does not wake a receive.
            os::SocketSet read;
            read.Add(s);
            const int ready = os::WaitSockets(&read, nullptr, 1);
            if (ready == 0 && Pause(0)) continue;
            if (ready <= 0) break;
            const int got = os::Receive(s, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        FakeReply reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(pending.substr(0, end + 4));
            if (script.empty()) {
                reply.bytes = "0\r\n\r\n";
            } else {
                reply = script.front();
                script.pop_front();
            }
        }
        changed.notify_all();
        pending.erase(0, end + 4);
        if (!Answer(s, reply)) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(std::remove(open.begin(), open.end(), s), open.end());
    }
    changed.notify_all();
    os::ShutdownSocket(s);
    os::CloseSocket(s);
}

void FakeAgent::State::Accept() {
    for (;;) {
        const os::socket_t s = os::Accept(listener, 0, 0);
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping) {
            os::CloseSocket(s);
            return;
        }
        if (s == os::kNoSocket) {
            lock.unlock();
            os::SleepMs(5);
            continue;
        }
        ++connections;
        open.push_back(s);
        workers.emplace_back(&State::Serve, this, s);
        changed.notify_all();
    }
}

FakeAgent::FakeAgent() : m_state(new State) {
    os::SocketsStartup();
    State& st = *m_state;
    st.listener = os::TcpSocket();
    std::uint32_t ip = 0;
    if (st.listener == os::kNoSocket || !os::Bind(st.listener, os::kLoopback, 0) ||
        !os::Listen(st.listener, 8) || !os::LocalAddress(st.listener, &ip, &st.port)) {
        st.port = 0;  // Port() 0: every connection fails, and the test sees it
        return;
    }
    st.acceptor = std::thread(&State::Accept, &st);
}

FakeAgent::~FakeAgent() {
    State& st = *m_state;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.stopping = true;
        for (os::socket_t s : st.open) os::ShutdownSocket(s);
    }
    st.changed.notify_all();
    if (st.acceptor.joinable()) {
        // accept() is woken by a connection of our own.
        const os::socket_t wake = os::TcpSocket();
        os::Connect(wake, os::kLoopback, st.port);
        st.acceptor.join();
        os::CloseSocket(wake);
    }
    for (std::thread& worker : st.workers) worker.join();
    os::CloseSocket(st.listener);
    delete m_state;
}

std::uint16_t FakeAgent::Port() const { return m_state->port; }

void FakeAgent::Push(const FakeReply& reply) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->script.push_back(reply);
}

void FakeAgent::Push(const std::string& bytes) {
    FakeReply reply;
    reply.bytes = bytes;
    Push(reply);
}

std::vector<std::string> FakeAgent::Requests() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

bool FakeAgent::WaitForRequests(std::size_t count, int milliseconds) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this, count] { return m_state->requests.size() >= count; });
}

bool FakeAgent::WaitForOpenConnections(int count, int milliseconds) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this, count] {
        return static_cast<int>(m_state->open.size()) == count;
    });
}

int FakeAgent::Connections() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->connections;
}

void FakeAgent::WritePortTo(const std::string& settings_path) const {
    const std::string port = std::to_string(Port());
    os::WriteProfileString("Settings", "ListenPort", port.c_str(), settings_path.c_str());
}

std::string MakeReply(int status, const std::vector<std::string>& header_lines,
                      const std::string& body) {
    std::string reply = std::to_string(status) + "\r\n";
    for (const std::string& line : header_lines) reply += line + "\r\n";
    if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "\r\n";
    reply += body;
    return reply;
}

bool LoopbackPair(os::socket_t* client, os::socket_t* server) {
    *client = *server = os::kNoSocket;
    os::SocketsStartup();
    const os::socket_t listener = os::TcpSocket();
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    bool ok = listener != os::kNoSocket && os::Bind(listener, os::kLoopback, 0) &&
              os::Listen(listener, 1) && os::LocalAddress(listener, &ip, &port);
    if (ok) {
        *client = os::TcpSocket();
        ok = *client != os::kNoSocket && os::Connect(*client, os::kLoopback, port);
    }
    if (ok) {
        *server = os::Accept(listener, 0, 0);
        ok = *server != os::kNoSocket;
    }
    os::CloseSocket(listener);
    if (!ok) {
        os::CloseSocket(*client);
        os::CloseSocket(*server);
        *client = *server = os::kNoSocket;
    }
    return ok;
}
