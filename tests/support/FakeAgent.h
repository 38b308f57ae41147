// A scriptable agent for tests: listens on 127.0.0.1 at a port of its own,
// records each request byte for byte, and answers from a script.  A reply can
// be split over several sends, delayed, stall forever, or be cut by a close
// at any byte.
#ifndef TESTS_SUPPORT_FAKEAGENT_H
#define TESTS_SUPPORT_FAKEAGENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/os.h"

struct FakeReply {
    std::string bytes;                         // what the agent sends
    std::vector<std::size_t> split_at;         // send in pieces, cut before these offsets
    int pause_ms = 0;                          // pause between pieces and before the first
    std::size_t close_at = std::string::npos;  // close the connection after this many bytes
    bool stall = false;                        // never answer (until the agent is destroyed)
    bool close_after = false;                  // close the connection once the reply is sent
    std::size_t stall_at = std::string::npos;  // send this many bytes, then stall
};

class FakeAgent {
public:
    FakeAgent();
    ~FakeAgent();
    std::uint16_t Port() const;
    // Replies are used in order, one per request; with the script empty, the
    // agent answers "0\r\n\r\n".
    void Push(const FakeReply& reply);
    void Push(const std::string& bytes);
    // Requests received so far, complete through their empty line.
    std::vector<std::string> Requests() const;
    bool WaitForRequests(std::size_t count, int milliseconds) const;
    int Connections() const;  // connections accepted so far
    // Waits until exactly `count` connections are still open (a connection
    // ends when either side closes it).
    bool WaitForOpenConnections(int count, int milliseconds) const;
    // Writes "ListenPort " of section "Settings" of the settings file.
    void WritePortTo(const std::string& settings_path) const;

private:
    struct State;
    State* m_state;
};

// A whole reply: status line, header lines, the empty line, and the body with
// its "Content-Length" line when body is not empty.
std::string MakeReply(int status, const std::vector<std::string>& header_lines,
                      const std::string& body = std::string());

// Two connected TCP sockets on 127.0.0.1, for driving a reader directly.
// False (both kNoSocket) when they cannot be had.
bool LoopbackPair(os::socket_t* client, os::socket_t* server);

#endif  // TESTS_SUPPORT_FAKEAGENT_H
