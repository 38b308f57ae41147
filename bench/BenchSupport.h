// What the benchmarks share: a minimal agent on loopback, the request bytes
// the library sends and a raw client.  Allocations are counted with the
// tests' counting allocator (tests/support/CountingAllocator).
#ifndef BENCH_BENCHSUPPORT_H
#define BENCH_BENCHSUPPORT_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"

// The GetServerState request as the library formats it, and its reply.
extern const char kStateRequest[];
extern const char kStateReply[];

// Answers every request as soon as its empty line arrives: GetServerState
// with kStateReply (and a body of `body_bytes` when asked for one), the
// folder-list queries with a list of `list_entries` folders, anything else
// with "0".  One thread serves every connection, so the library and the raw
// clients it is compared with are served alike.
class MinimalAgent {
public:
    explicit MinimalAgent(int list_entries = 256, int body_bytes = 0);
    ~MinimalAgent();
    std::uint16_t Port() const { return m_port; }
    // A settings file naming the port, for a client's m_settings_path.
    const std::string& SettingsPath() const { return m_settings; }

private:
    struct Peer {
        os::socket_t socket;
        std::string pending;
    };
    void Loop();
    bool Serve(Peer* peer);  // false when the peer is gone
    os::socket_t m_listener;
    std::uint16_t m_port;
    std::string m_settings;
    std::string m_state_reply;
    std::string m_list_reply;
    std::string m_list_ex_reply;
    std::atomic<bool> m_stopping;
    std::vector<Peer> m_peers;
    std::thread m_thread;
};

// A connected TCP socket to 127.0.0.1:port, or kNoSocket.
os::socket_t ConnectRaw(std::uint16_t port);
// Sends the request and reads until the reply's empty line; the STATE
// value (-1 when the reply is broken).
int RawStateQuery(os::socket_t s);
// The same for a reply with a body: the header read as above, the body in
// large reads straight into `body` (sized once by the caller's first call).
// The body's length, -1 when the reply is broken.
int RawBodyQuery(os::socket_t s, std::string* body);

// A private root for the machine's folders below the temporary directory.
void UseBenchRoot();

#endif  // BENCH_BENCHSUPPORT_H
