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
// with kStateReply, the folder-list queries with a list of `list_entries`
// folders, anything else with "0".  One thread per connection.
class MinimalAgent {
public:
    explicit MinimalAgent(int list_entries = 256);
    ~MinimalAgent();
    std::uint16_t Port() const { return m_port; }
    // A settings file naming the port, for a client's m_settings_path.
    const std::string& SettingsPath() const { return m_settings; }

private:
    void AcceptLoop();
    void Serve(os::socket_t s);
    os::socket_t m_listener;
    std::uint16_t m_port;
    std::string m_settings;
    std::string m_list_reply;
    std::string m_list_ex_reply;
    std::atomic<bool> m_stopping;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    std::vector<os::socket_t> m_open;
};

// A connected TCP socket to 127.0.0.1:port, or kNoSocket.
os::socket_t ConnectRaw(std::uint16_t port);
// Sends the request and reads until the reply's empty line; the STATE
// value (-1 when the reply is broken).
int RawStateQuery(os::socket_t s);

// A private root for the machine's folders below the temporary directory.
void UseBenchRoot();

#endif  // BENCH_BENCHSUPPORT_H
