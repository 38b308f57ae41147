// The connection table's choice of the connection that makes room, on its
// own: a busy connection is never closed; one that never completed an
// exchange goes first (the oldest, unless a request of it is arriving);
// else the one idle longest of those that did, once idle for the bound; and
// only an answer restarts a connection's idle clock.  The live tests in
// agent_connections_test.cpp show the same rules through the agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/tools.h"
#include "tools/agent/Connections.h"

namespace {

// A connected pair on the loopback interface: `near` goes into the table,
// `far` is the client's end, which sees the table shut its connection down.
struct Pair {
    os::socket_t near_end = os::kNoSocket;
    os::socket_t far_end = os::kNoSocket;
};

bool MakePair(os::socket_t listener, std::uint16_t port, Pair* pair) {
    pair->far_end = os::TcpSocket();
    if (pair->far_end == os::kNoSocket || !os::Connect(pair->far_end, os::kLoopback, port))
        return false;
    pair->near_end = os::Accept(listener, nullptr, nullptr);
    return pair->near_end != os::kNoSocket;
}

// True when the far end reads the end of its stream within 5 s.
bool ShutDown(const Pair& pair) {
    os::SocketSet read;
    read.Add(pair.far_end);
    if (os::WaitSockets(&read, nullptr, 5) <= 0) return false;
    char byte;
    return os::Receive(pair.far_end, &byte, 1) <= 0;
}

// Still open: nothing to read at the far end now (a shutdown made by the
// table is there before Add returns).
bool StillOpen(const Pair& pair) {
    os::SocketSet read;
    read.Add(pair.far_end);
    return os::WaitSockets(&read, nullptr, 0) == 0;
}

// Until the millisecond clock has moved on: what happens next is later, by
// the table's clock, than what happened before.
bool ClockMovesOn() {
    const std::uint32_t start = os::TickCount();
    for (int i = 0; i < 5000 && os::TickCount() == start; ++i) os::SleepMs(1);
    return os::TickCount() != start;
}

enum Step {
    kEnter,     // the connection is accepted (idle since now, no exchange yet)
    kBusy,      // a complete request of it is being handled
    kAnswered,  // its request was answered (busy, then idle from now)
    kTrickle,   // its client sends part of a request (bytes the table may see)
};

struct Action {
    int entry;
    Step step;
};

TEST(ConnectionTable, TheConnectionThatMakesRoom) {
    const os::socket_t listener = os::TcpSocket();
    ASSERT_NE(listener, os::kNoSocket);
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0) && os::Listen(listener, 16) &&
                os::LocalAddress(listener, nullptr, &port));
    const std::uint32_t kNever = 600000;  // an idle bound no row reaches
    struct Row {
        const char* name;
        std::uint32_t evict_after_idle_ms;
        std::vector<Action> actions;  // in this order, the clock moving on between them
        int victim;                   // -1: none, the new connection is refused
        bool victim_exchanged;
    };
    const Row rows[] = {
        {"a busy connection stays; the idle one goes",
         0,
         {{0, kEnter}, {1, kEnter}, {0, kAnswered}, {1, kAnswered}, {0, kBusy}},
         1,
         true},
        {"every connection busy: refused",
         0,
         {{0, kEnter}, {1, kEnter}, {0, kBusy}, {1, kBusy}},
         -1,
         false},
        {"never exchanged goes before one idle longer that was answered",
         0,
         {{0, kEnter}, {0, kAnswered}, {1, kEnter}},
         1,
         false},
        {"of those never exchanged, the oldest", kNever, {{0, kEnter}, {1, kEnter}}, 0, false},
        {"never exchanged, but a request of it arriving: it stays",
         0,
         {{0, kEnter}, {1, kEnter}, {1, kBusy}, {0, kTrickle}},
         -1,
         false},
        {"answered and idle for less than the bound: it stays",
         kNever,
         {{0, kEnter}, {1, kEnter}, {0, kAnswered}, {1, kAnswered}},
         -1,
         false},
        {"of those answered, the one idle longest",
         0,
         {{0, kEnter}, {1, kEnter}, {0, kAnswered}, {1, kAnswered}},
         0,
         true},
        {"an answer restarts the idle clock: entered first, answered last, it stays",
         0,
         {{0, kEnter}, {1, kEnter}, {1, kAnswered}, {0, kAnswered}},
         1,
         true},
        {"part of a request restarts nothing: the trickler idle longest goes",
         0,
         {{0, kEnter}, {1, kEnter}, {0, kAnswered}, {1, kAnswered}, {0, kTrickle}},
         0,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        agent::CConnectionTable table(2, row.evict_after_idle_ms);
        Pair pairs[3];
        agent::CConnectionTable::Handle handles[2];
        long long evicted_idle_ms = 0;
        for (const Action& action : row.actions) {
            ASSERT_TRUE(ClockMovesOn());
            Pair& pair = pairs[action.entry];
            switch (action.step) {
                case kEnter:
                    ASSERT_TRUE(MakePair(listener, port, &pair));
                    handles[action.entry] = table.Add(pair.near_end, "", false, &evicted_idle_ms);
                    ASSERT_TRUE(handles[action.entry]);
                    EXPECT_EQ(-1, evicted_idle_ms);
                    break;
                case kBusy:
                    handles[action.entry]->SetBusy(true);
                    break;
                case kAnswered:
                    handles[action.entry]->SetBusy(true);
                    handles[action.entry]->SetBusy(false);
                    break;
                case kTrickle: {
                    const char part[] = "OV_MS_ClientQuery\r\nFunc";
                    ASSERT_EQ(static_cast<int>(sizeof part - 1),
                              os::Send(pair.far_end, part, static_cast<int>(sizeof part - 1)));
                    // Until the bytes are there to be seen at the table's end.
                    os::SocketSet read;
                    read.Add(pair.near_end);
                    ASSERT_EQ(1, os::WaitSockets(&read, nullptr, 5));
                    break;
                }
            }
        }
        ASSERT_TRUE(ClockMovesOn());
        // A full table, and a new connection that asks for room.
        EXPECT_EQ(2, table.Count());
        ASSERT_TRUE(MakePair(listener, port, &pairs[2]));
        bool exchanged = !row.victim_exchanged;
        const agent::CConnectionTable::Handle added =
            table.Add(pairs[2].near_end, "", true, &evicted_idle_ms, &exchanged);
        if (row.victim < 0) {
            EXPECT_FALSE(added);
            EXPECT_EQ(-1, evicted_idle_ms);
            EXPECT_TRUE(StillOpen(pairs[0]));
            EXPECT_TRUE(StillOpen(pairs[1]));
        } else {
            EXPECT_TRUE(added);
            EXPECT_GT(evicted_idle_ms, 0);  // the clock moved on after its last step
            EXPECT_EQ(row.victim_exchanged, exchanged);
            EXPECT_TRUE(ShutDown(pairs[row.victim]));
            EXPECT_TRUE(StillOpen(pairs[1 - row.victim]));
        }
        EXPECT_EQ(2, table.Count());
        for (Pair& pair : pairs) {
            os::CloseSocket(pair.near_end);
            os::CloseSocket(pair.far_end);
        }
    }
    os::CloseSocket(listener);
}

// Which connection makes room when accounts share the table: four slots,
// entered and answered in order (so the first answered is idle longest),
// and an idle bound none reaches, so that only the accounts decide.
TEST(ConnectionTable, NoAccountKeepsAnotherOut) {
    const os::socket_t listener = os::TcpSocket();
    ASSERT_NE(listener, os::kNoSocket);
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0) && os::Listen(listener, 16) &&
                os::LocalAddress(listener, nullptr, &port));
    struct Row {
        const char* name;
        const char* accounts;  // one letter an entry; '.' one that could not be told
        const char* fresh;     // entries that never completed an exchange
        const char* busy;      // entries in the middle of a request
        char newcomer;
        int victim;  // -1: none, the newcomer is refused
    };
    const Row rows[] = {
        {"one account holds every slot: another's newcomer takes its idle longest", "aaaa", "", "",
         'b', 0},
        {"its idle longest busy: the next", "aaaa", "", "0", 'b', 1},
        {"all of it busy: refused", "aaaa", "", "0123", 'b', -1},
        {"three against one: the one's account takes from the three", "abaa", "", "", 'b', 0},
        {"two against two: a newcomer of either is refused", "aabb", "", "", 'a', -1},
        {"two against two: nor goes the other's new connection", "aabb", "2", "", 'a', -1},
        {"one more than the newcomer's account: refused", "aabc", "", "", 'b', -1},
        {"two, two and a third account: the idle longest of the two largest", "abba", "", "", 'c',
         0},
        {"the largest account's own newcomer: refused", "aaab", "", "", 'a', -1},
        {"nor does it push out a smaller account's new connection", "aaab", "3", "", 'a', -1},
        {"the largest account's new connection goes first", "aaab", "1", "", 'b', 1},
        {"a newcomer's own new connection goes before the largest's", "aaba", "2", "", 'b', 2},
        {"connections that cannot be told are one account", "....", "", "", 'b', 0},
    };
    const std::uint32_t kNever = 600000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        agent::CConnectionTable table(4, kNever);
        Pair pairs[5];
        agent::CConnectionTable::Handle handles[4];
        long long evicted_idle_ms = 0;
        const auto account = [](char letter) {
            return letter == '.' ? std::string() : std::string(1, letter);
        };
        const auto listed = [](const char* list, int entry) {
            for (const char* c = list; *c != 0; ++c)
                if (*c - '0' == entry) return true;
            return false;
        };
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(ClockMovesOn());
            ASSERT_TRUE(MakePair(listener, port, &pairs[i]));
            handles[i] =
                table.Add(pairs[i].near_end, account(row.accounts[i]), false, &evicted_idle_ms);
            ASSERT_TRUE(handles[i]);
            if (!listed(row.fresh, i)) {
                handles[i]->SetBusy(true);
                handles[i]->SetBusy(false);
            }
        }
        for (int i = 0; i < 4; ++i)
            if (listed(row.busy, i)) handles[i]->SetBusy(true);
        ASSERT_TRUE(ClockMovesOn());
        ASSERT_TRUE(MakePair(listener, port, &pairs[4]));
        const agent::CConnectionTable::Handle added =
            table.Add(pairs[4].near_end, account(row.newcomer), true, &evicted_idle_ms);
        EXPECT_EQ(static_cast<bool>(added), row.victim >= 0);
        for (int i = 0; i < 4; ++i) {
            if (i == row.victim) {
                EXPECT_TRUE(ShutDown(pairs[i])) << "entry " << i;
            } else {
                EXPECT_TRUE(StillOpen(pairs[i])) << "entry " << i;
            }
        }
        EXPECT_EQ(4, table.Count());
        for (Pair& pair : pairs) {
            os::CloseSocket(pair.near_end);
            os::CloseSocket(pair.far_end);
        }
    }
    os::CloseSocket(listener);
}

}  // namespace
