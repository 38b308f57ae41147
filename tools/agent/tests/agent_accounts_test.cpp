// Who may share what: the agent shares a folder only for an account that
// may read it, the account being the owner of the connection's other end in
// the system's table of connections.  The table's rules on Linux's own text,
// then the agent with callers of its own account, of another account and of
// none it can tell.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/peer_rules.inc"
#include "os/testing.h"
#include "os/tools.h"
#include "tools/agent/Agent.h"
#include "tools/agent/tests/AgentFixture.h"

namespace {

// ---------------------------------------------------------------- the table's rules

// The connection 127.0.0.1:53924 (peer) -> 127.0.0.1:8080 (agent), as a
// little-endian machine lists it.
const std::uint32_t kLoopbackIp = 0x7F000001;
// Ports stand here as plain numbers: 0xD2A4 is 53924 and 0x1F90 is 8080. The table prints a port
// by its value, so the same digits come back in the text forms below, while the address does not
// keep its order.
const std::uint16_t kPeerPort = 0xD2A4;
const std::uint16_t kAgentPort = 0x1F90;
const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
// An address is printed as the 32-bit word a little-endian machine reads from its network-order
// bytes: 7F 00 00 01 becomes 0100007F. kLoopbackIp holds the same address as 0x7F000001, so a
// parser that forgot to swap the bytes would match no row here.
const std::string kPeer4 = "0100007F:D2A4";
const std::string kAgent4 = "0100007F:1F90";
const std::string kPeer6 = "0000000000000000FFFF00000100007F:D2A4";
const std::string kAgent6 = "0000000000000000FFFF00000100007F:1F90";

// One table line in the column order of kHeading. The user and the inode are passed as text, not
// as numbers, so that a case can put in values no number type would hold, such as "-1" or twenty
// nines.
std::string Row(const std::string& local, const std::string& remote, const char* state,
                const char* uid, const char* inode) {
    return "   7: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
           " 1 0000000000000000 20 4 30 10 -1\n";
}

// What the rules make of the rows for the connection peer -> agent.
void ExpectOwner(const std::vector<os::peers::TcpRow>& rows, int result, std::uint64_t owner,
                 const char* what) {
    // The owner is compared only when one was found; for the other results the cases carry a 0
    // that nothing checks. The peer's end is passed first, as the local end of the row looked for,
    // since the wanted row is the one the peer's process holds.
    std::uint64_t found = 0;
    EXPECT_EQ(os::peers::FindOwner(rows, kLoopbackIp, kPeerPort, kLoopbackIp, kAgentPort, &found),
              result)
        << what;
    if (result == os::peers::kOwnerFound) {
        EXPECT_EQ(found, owner) << what;
    }
}

// Each case is a small table run through ParseProcTable and FindOwner. The outcomes to keep apart
// are kOwnerNone, when no row is the peer's, and kOwnerUnclear, when a row matches but cannot name
// one owner for certain.
TEST(PeerRules, OnlyOneEstablishedRowHeldByAProcessNamesTheOwner) {
    using namespace os::peers;
    // Rows that belong in a real table beside the peer's. Both are held by user 0, so a rule that
    // matched the agent's port alone, or the connection in either direction, would name the
    // superuser instead of 1000.
    const std::string listener = Row("0100007F:1F90", "00000000:0000", "0A", "0", "100");
    // Over loopback both ends are on one machine, so the connection is listed twice with its ends
    // exchanged. This is the agent's half, and it must not count as a second match for the peer.
    const std::string agent_end = Row(kAgent4, kPeer4, "01", "0", "4712");
    // A second matching row makes the answer unclear even if both rows name user 1000, so the rule
    // counts rows and not different owners. The twenty nines lie past 18446744073709551615, the
    // largest 64-bit number, and must not wrap into some other account.
    const struct {
        const char* what;
        std::string table;
        int result;
        std::uint64_t owner;
    } cases[] = {
        {"the peer's row", listener + Row(kPeer4, kAgent4, "01", "1000", "4711") + agent_end,
         kOwnerFound, 1000},
        {"a dual-stack peer in tcp6", Row(kPeer6, kAgent6, "01", "1001", "4711"), kOwnerFound,
         1001},
        {"the agent's own end alone", listener + agent_end, kOwnerNone, 0},
        {"another port", Row("0100007F:D2A5", kAgent4, "01", "1000", "4711"), kOwnerNone, 0},
        {"::1 with the same ports",
         Row("00000000000000000000000001000000:D2A4", "00000000000000000000000001000000:1F90", "01",
             "1000", "4711"),
         kOwnerNone, 0},
        {"closed by its process: time-wait, uid 0, no inode", Row(kPeer4, kAgent4, "06", "0", "0"),
         kOwnerUnclear, 0},
        {"an orphan still established, uid 0, no inode", Row(kPeer4, kAgent4, "01", "0", "0"),
         kOwnerUnclear, 0},
        {"half closed by its process", Row(kPeer4, kAgent4, "05", "1000", "4711"), kOwnerUnclear,
         0},
        {"listed twice, two owners",
         Row(kPeer4, kAgent4, "01", "1000", "4711") + Row(kPeer6, kAgent6, "01", "0", "4713"),
         kOwnerUnclear, 0},
        {"listed twice, one owner",
         Row(kPeer4, kAgent4, "01", "1000", "4711") + Row(kPeer4, kAgent4, "01", "1000", "4711"),
         kOwnerUnclear, 0},
        {"a row cut after its state", "   7: " + kPeer4 + " " + kAgent4 + " 01\n", kOwnerUnclear,
         0},
        {"an owner that is no number", Row(kPeer4, kAgent4, "01", "-1", "4711"), kOwnerUnclear, 0},
        {"an owner past 64 bits", Row(kPeer4, kAgent4, "01", "99999999999999999999", "4711"),
         kOwnerUnclear, 0},
        {"lower-case digits", Row("0100007f:d2a4", "0100007f:1f90", "01", "1000", "4711"),
         kOwnerFound, 1000},
        {"an address one digit short", Row("100007F:D2A4", kAgent4, "01", "1000", "4711"),
         kOwnerNone, 0},
    };
    for (const auto& c : cases) {
        // A new list for each case, so that no row of one case can be counted as a second match in
        // the next. The bound of 100 rows is far above what a case holds.
        std::vector<TcpRow> rows;
        ASSERT_TRUE(ParseProcTable(kHeading + c.table, &rows, 100)) << c.what;
        ExpectOwner(rows, c.result, c.owner, c.what);
    }
    // A table beyond the reader's bound is no answer, not a partial one.
    std::vector<TcpRow> rows;
    // The peer's row comes last on purpose. With a bound of 2, a reader that returned what it had
    // so far would give two rows without the peer, which looks like a clear "no owner"; the call
    // has to fail instead. A bound of 3 takes exactly three rows, so the bound is inclusive.
    const std::string three = Row(kAgent4, kPeer4, "01", "0", "1") +
                              Row(kAgent4, kPeer4, "01", "0", "2") +
                              Row(kPeer4, kAgent4, "01", "1000", "3");
    EXPECT_FALSE(ParseProcTable(kHeading + three, &rows, 2));
    rows.clear();
    EXPECT_TRUE(ParseProcTable(kHeading + three, &rows, 3));
}

// The kernel's socket diagnostics: one message for the socket asked for,
// laid out as Linux lays it out, on a little-endian machine.
const std::uint32_t kSequence = 7;
// Addresses in the diagnostics are raw bytes in network order, unlike the swapped words of the
// text table, so these arrays read from left to right as the address is written.
const unsigned char kLoopback4[4] = {127, 0, 0, 1};
const unsigned char kMapped6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
const unsigned char kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Writes the low byte first whatever machine the test runs on: 4711 is 0x1267 and gives 67 12 00
// 00 in four bytes. The size may be 4 at most, since a shift of a 32-bit value by 32 or more is
// undefined.
void PutNative(std::string* bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) *bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The 16 bytes before every netlink message: length, type, flags, sequence number and port id. The
// length counts the header too, so a body of 72 bytes gives 88. The body is passed as a size and
// not as bytes, which lets a case announce a length that the datagram does not have.
std::string NetlinkHeader(std::size_t body, unsigned type, std::uint32_t sequence) {
    std::string bytes;
    PutNative(&bytes, static_cast<std::uint32_t>(16 + body), 4);
    PutNative(&bytes, type, 2);
    PutNative(&bytes, 0, 2);
    PutNative(&bytes, sequence, 4);
    PutNative(&bytes, 0, 4);
    return bytes;
}

// What DiagMessage needs to build one answer. The addresses are pointers that are not copied: each
// must lead to 4 bytes for family 2 and to 16 for any other, and must outlive the struct, as the
// constant arrays above do.
struct DiagSocket {
    unsigned family;  // Linux's AF_INET 2, AF_INET6 10
    const unsigned char* local;
    std::uint16_t local_port;
    const unsigned char* remote;
    std::uint16_t remote_port;
    unsigned state;  // 1 established, 6 time-wait, 10 listening
    std::uint32_t uid, inode;
};

// Builds a 72-byte body in the fixed layout, then the header for it, 88 bytes in all. The
// attributes are filler behind the fixed part and are counted in the length, so 12 of them make a
// message of 100 bytes from which the same socket must be read.
std::string DiagMessage(const DiagSocket& socket, std::size_t attributes = 0,
                        std::uint32_t sequence = kSequence) {
    std::string body;
    body += static_cast<char>(socket.family);
    body += static_cast<char>(socket.state);
    body += std::string(2, '\0');
    // Ports go out high byte first, D2 A4 for 53924, while the user and the inode below are in the
    // machine's own order. Mixing the two orders up would make each message name another
    // connection.
    const auto port = [&body](std::uint16_t value) {
        body += static_cast<char>(value >> 8);
        body += static_cast<char>(value & 0xFF);
    };
    // The address field has 16 bytes in either family. An IPv4 address fills the first 4 and zeros
    // the other 12, so the fields after it stay at the same offsets.
    const auto address = [&](const unsigned char* bytes) {
        const std::size_t size = socket.family == 2 ? 4 : 16;
        body.append(reinterpret_cast<const char*>(bytes), size);
        body += std::string(16 - size, '\0');
    };
    port(socket.local_port);
    port(socket.remote_port);
    address(socket.local);
    address(socket.remote);
    body += std::string(4 + 8 + 12, '\0');  // interface, cookie, expiry and queues
    PutNative(&body, socket.uid, 4);
    PutNative(&body, socket.inode, 4);
    body += std::string(attributes, '\x01');
    return NetlinkHeader(body.size(), 20, sequence) + body;
}

// An error answer holds the negated error number, then the header of the request. Error 2 is
// stored as -2, the bytes FE FF FF FF, and 0 stays 0, which is how netlink acknowledges a request.
// The body is 4 + 16 = 20 bytes long.
std::string DiagError(int error, std::uint32_t sequence = kSequence) {
    std::string body;
    PutNative(&body, static_cast<std::uint32_t>(-error), 4);
    body += NetlinkHeader(0, 20, sequence);  // the request it answers
    return NetlinkHeader(body.size(), 2, sequence) + body;
}

// Feeds built datagrams to ParseDiagReply and passes the rows it yields to the same FindOwner as
// the text table, so both sources must come to the same verdict for the same kind of socket.
TEST(PeerRules, TheKernelsAnswerForOneSocketIsReadByTheSameRules) {
    using namespace os::peers;
    const DiagSocket peer = {2, kLoopback4, kPeerPort, kLoopback4, kAgentPort, 1, 1000, 4711};
    DiagSocket dual = {10, kMapped6, kPeerPort, kMapped6, kAgentPort, 1, 1001, 4711};
    // Keeps family 10 and both ports and changes the addresses to ::1 alone. The ports therefore
    // match the connection, and only the address can tell that this socket is no IPv4 peer.
    DiagSocket only6 = dual;
    only6.local = only6.remote = kIPv6Loopback;
    DiagSocket time_wait = peer;
    time_wait.state = 6;
    // A socket that its process has let go is reported with user 0 and inode 0. Taken at its word,
    // it would make the superuser the caller, so the cases below want it unclear.
    time_wait.uid = time_wait.inode = 0;
    DiagSocket orphan = peer;
    orphan.uid = orphan.inode = 0;
    // A listener on the peer's port has no far end: its remote port is 0 and its state 10. It must
    // count as no match at all, not as an unclear one.
    DiagSocket listener = {2, kLoopback4, kPeerPort, kLoopback4, 0, 10, 1000, 4711};
    const std::string whole = DiagMessage(peer);
    // The read column tells whether the datagram was an answer at all, and the result column what
    // its rows say. "No such socket" (error 2) is a valid answer with no owner, whereas "not
    // permitted" (error 1) says nothing about the socket and is a failed read. For failed reads
    // the last two columns are not looked at.
    const struct {
        const char* what;
        std::string reply;
        int read;
        int result;
        std::uint64_t owner;
    } cases[] = {
        {"the peer's socket", whole, kDiagAnswered, kOwnerFound, 1000},
        {"with attributes after it", DiagMessage(peer, 12), kDiagAnswered, kOwnerFound, 1000},
        {"a dual-stack peer", DiagMessage(dual), kDiagAnswered, kOwnerFound, 1001},
        {"an IPv6 socket that is no dual-stack one", DiagMessage(only6), kDiagAnswered, kOwnerNone,
         0},
        {"closed by its process: time-wait", DiagMessage(time_wait), kDiagAnswered, kOwnerUnclear,
         0},
        {"an orphan still established", DiagMessage(orphan), kDiagAnswered, kOwnerUnclear, 0},
        {"a listener at the peer's port", DiagMessage(listener), kDiagAnswered, kOwnerNone, 0},
        {"two sockets named", whole + DiagMessage(dual), kDiagAnswered, kOwnerUnclear, 0},
        {"no such socket", DiagError(2), kDiagAnswered, kOwnerNone, 0},
        {"an acknowledgement alone", DiagError(0), kDiagAnswered, kOwnerNone, 0},
        {"not permitted", DiagError(1), kDiagFailed, 0, 0},
        {"another request's answer", DiagMessage(peer, 0, kSequence + 1), kDiagFailed, 0, 0},
        {"cut inside the message", whole.substr(0, whole.size() - 1), kDiagFailed, 0, 0},
        {"cut inside the header", whole.substr(0, 10), kDiagFailed, 0, 0},
        {"a length past the datagram", NetlinkHeader(200, 20, kSequence) + whole.substr(16),
         kDiagFailed, 0, 0},
        {"a message too short for a socket", NetlinkHeader(8, 20, kSequence) + std::string(8, '\0'),
         kDiagFailed, 0, 0},
        {"a type of no such answer", NetlinkHeader(0, 99, kSequence), kDiagFailed, 0, 0},
        {"nothing", std::string(), kDiagFailed, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<TcpRow> rows;
        // The length is passed apart from the bytes, which is what the cut cases rely on: 87 of 88
        // bytes, or 10 of a 16-byte header. The header announcing 200 bytes of body claims 216 in
        // a datagram of 88. None of these may be read past its end or taken for "no such socket".
        const int read = ParseDiagReply(reinterpret_cast<const unsigned char*>(c.reply.data()),
                                        c.reply.size(), kSequence, &rows);
        EXPECT_EQ(read, c.read) << c.what;
        // The rows are judged only if the read was both expected and achieved. A wrong read is
        // then reported once by the check above, without a second failure that follows from it.
        if (read == kDiagAnswered && c.read == kDiagAnswered)
            ExpectOwner(rows, c.result, c.owner, c.what);
    }
}

// A socket's end as getsockname gives it, in the system's address types
// (stand-ins here with the members the rules read).
struct Storage {
    // 32 bytes in all, enough for In6 with its 24 and In4 with its 8. The two are copied into it,
    // so Storage has to stay at least as large as the larger, and the family has to stay first in
    // all three.
    unsigned short ss_family;
    unsigned char rest[30];
};
// Port and address are byte arrays in network order, so the test fills them without byte-order
// calls and the rules have to join the bytes themselves.
struct In4 {
    unsigned short sin_family;
    unsigned char sin_port[2];
    unsigned char sin_addr[4];
};
struct In6 {
    unsigned short sin6_family;
    unsigned char sin6_port[2];
    unsigned char sin6_flowinfo[4];
    unsigned char sin6_addr[16];
};
// The family numbers are arguments of EndOf and ConnectionOf and not built in. 23 is Windows's
// number for IPv6, where the diagnostics above use Linux's 10.
const int kInet = 2, kInet6 = 23;

// Needs 4 bytes of address; End6 needs 16. Both give the end the port kPeerPort, so a case differs
// from the next only in its address or family.
Storage End4(const unsigned char* address) {
    Storage storage{};
    In4 in{};
    in.sin_family = kInet;
    in.sin_port[0] = kPeerPort >> 8;
    in.sin_port[1] = kPeerPort & 0xFF;
    std::memcpy(in.sin_addr, address, 4);
    std::memcpy(&storage, &in, sizeof in);
    return storage;
}

// The family can be set apart from the contents, so that a perfectly good mapped address under a
// wrong family shows that the family is checked first.
Storage End6(const unsigned char* address, unsigned family = kInet6) {
    Storage storage{};
    In6 in{};
    in.sin6_family = static_cast<unsigned short>(family);
    in.sin6_port[0] = kPeerPort >> 8;
    in.sin6_port[1] = kPeerPort & 0xFF;
    std::memcpy(in.sin6_addr, address, 16);
    std::memcpy(&storage, &in, sizeof in);
    return storage;
}

TEST(PeerRules, AnEndIsIPv4OrAnIPv4MappedIPv6One) {
    using namespace os::peers;
    unsigned char near_mapped[16];
    std::memcpy(near_mapped, kMapped6, 16);
    // The first ten bytes of a mapped address must all be zero. Changing the last of them catches
    // a comparison that stops one byte early.
    near_mapped[9] = 1;
    // The two 0xFF bytes of the mapped form, each one alone wrong.
    unsigned char off_10[16], off_11[16];
    std::memcpy(off_10, kMapped6, 16);
    std::memcpy(off_11, kMapped6, 16);
    off_10[10] = 0;
    off_11[11] = 0;
    const unsigned char private4[4] = {192, 168, 1, 20};
    const struct {
        const char* what;
        Storage end;
        bool read;
        std::uint32_t ip;
    } cases[] = {
        {"IPv4 loopback", End4(kLoopback4), true, kLoopbackIp},
        {"IPv4 elsewhere", End4(private4), true, 0xC0A80114},
        {"IPv4-mapped loopback", End6(kMapped6), true, kLoopbackIp},
        {"IPv6 loopback", End6(kIPv6Loopback), false, 0},
        {"a mapped form one byte off", End6(near_mapped), false, 0},
        {"::ff:a.b.c.d, the first 0xFF missing", End6(off_10), false, 0},
        {"::ff00:a.b.c.d, the second 0xFF missing", End6(off_11), false, 0},
        {"a family of neither", End6(kMapped6, 1), false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((EndOf<In4, In6>(c.end, kInet, kInet6, &ip, &port)), c.read) << c.what;
        if (!c.read) continue;
        EXPECT_EQ(ip, c.ip) << c.what;
        EXPECT_EQ(port, kPeerPort) << c.what;
    }
    // One end may be plain IPv4 and the other mapped: both come down to the same 32-bit form. If
    // either end is a real IPv6 address, the whole connection is rejected, because the rules could
    // not look for it by IPv4 addresses.
    Connection connection;
    EXPECT_TRUE(
        (ConnectionOf<In4, In6>(End4(kLoopback4), End6(kMapped6), kInet, kInet6, &connection)));
    EXPECT_EQ(connection.local_ip, kLoopbackIp);
    EXPECT_EQ(connection.peer_ip, kLoopbackIp);
    EXPECT_FALSE((
        ConnectionOf<In4, In6>(End4(kLoopback4), End6(kIPv6Loopback), kInet, kInet6, &connection)));
}

// An access list as the "system.posix_acl_access" attribute holds it.
struct AclEntry {
    // The id matters only for a named user (tag 2) or a named group (tag 8); the tests put 0 in
    // the other entries.
    unsigned tag, perm;
    std::uint32_t id;
};
// Lays the list out as a 4-byte version and then 8 bytes an entry: tag and rights in 2 bytes each,
// the id in 4, low byte first. One entry thus makes 12 bytes, and the cut case keeps 10 of them,
// which ends inside the id.
std::string Acl(std::initializer_list<AclEntry> entries, unsigned version = 2) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    put(version, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Checks RightsGrant without touching a file. The order is owner, named user, the group class,
// then others, and the first class that matches decides even if a later one would grant more.
TEST(PeerRules, RightsFollowTheClassThatMatchesFirst) {
    using namespace os::peers;
    // Listing a folder takes both rights, read and search. That is why 0711 grants others the
    // search alone but not kList.
    const unsigned kList = kMayRead | kMaySearch;
    const unsigned kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20;
    // The account all cases ask for. It is in group 50 and not in 60, so the group column chooses
    // between the group's bits and the others' bits.
    Account account;
    account.uid = 1000;
    account.groups = {1000, 50};
    // The mask is combined with an entry before the rights are compared. A named group with 5
    // under mask 4 keeps only 4, read without search, and is refused; it does not fall through to
    // the others' 5. The owner's entry is not masked. With an empty list the mode bits decide
    // alone, and a list of another version or one cut short refuses although the mode 0755 would
    // grant.
    const struct {
        const char* what;
        std::uint32_t owner, group;
        unsigned mode;
        std::string acl;
        unsigned wanted;
        bool grants;
    } cases[] = {
        {"the owner's bits", 1000, 0, 0700, "", kList, true},
        {"the owner gets the owner's bits only", 1000, 50, 0077, "", kList, false},
        {"a group the account is in", 0, 50, 0750, "", kList, true},
        {"in the group: not the others' bits", 0, 50, 0705, "", kList, false},
        {"the others' bits", 0, 60, 0705, "", kList, true},
        {"not in the group", 0, 60, 0750, "", kList, false},
        {"search alone on the way", 0, 60, 0711, "", kMaySearch, true},
        {"search alone is no listing", 0, 60, 0711, "", kList, false},
        {"a named user's entry under the mask", 0, 60, 0750,
         Acl({{kUserObj, 7, 0},
              {kUser, 7, 1000},
              {kGroupObj, 0, 0},
              {kMask, 5, 0},
              {kOther, 0, 0}}),
         kList, true},
        {"a named user's empty entry beats the others' bits", 0, 60, 0705,
         Acl({{kUserObj, 7, 0},
              {kUser, 0, 1000},
              {kGroupObj, 0, 0},
              {kMask, 7, 0},
              {kOther, 5, 0}}),
         kList, false},
        {"the mask limits a named user", 0, 60, 0700,
         Acl({{kUserObj, 7, 0},
              {kUser, 7, 1000},
              {kGroupObj, 0, 0},
              {kMask, 0, 0},
              {kOther, 0, 0}}),
         kList, false},
        {"a named group the account is in", 0, 60, 0750,
         Acl({{kUserObj, 7, 0}, {kGroupObj, 0, 0}, {kGroup, 5, 50}, {kMask, 5, 0}, {kOther, 0, 0}}),
         kList, true},
        {"the mask limits a named group", 0, 60, 0750,
         Acl({{kUserObj, 7, 0}, {kGroupObj, 0, 0}, {kGroup, 5, 50}, {kMask, 4, 0}, {kOther, 5, 0}}),
         kList, false},
        {"the mask limits the owning group", 0, 50, 0750,
         Acl({{kUserObj, 7, 0}, {kGroupObj, 5, 0}, {kMask, 1, 0}, {kOther, 5, 0}}), kList, false},
        {"in the group class, granted by none of it", 0, 50, 0705,
         Acl({{kUserObj, 7, 0}, {kGroupObj, 0, 0}, {kMask, 7, 0}, {kOther, 5, 0}}), kList, false},
        {"the owner is not limited by the mask", 1000, 0, 0700,
         Acl({{kUserObj, 7, 0}, {kGroupObj, 0, 0}, {kMask, 0, 0}, {kOther, 0, 0}}), kList, true},
        {"an access list of another version", 0, 60, 0755, Acl({{kOther, 7, 0}}, 1), kList, false},
        {"an access list cut short", 0, 60, 0755, Acl({{kOther, 7, 0}}).substr(0, 10), kList,
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RightsGrant(account, c.owner, c.group, c.mode, c.acl, c.wanted), c.grants)
            << c.what;
}

// ---------------------------------------------------------------- the two ways of looking up

// Each kind of connection, looked up by the kernel's socket diagnostics
// (where there are any) and by the whole tables: the same account, or no
// account by both.
TEST(PeerLookups, TheDiagnosticsAndTheTablesNameTheSameAccount) {
    // Plays both ends of each connection in one thread. That works because the system completes a
    // connection to a listening socket by itself, before Accept takes it from the queue.
    ASSERT_TRUE(os::SocketsStartup());
    const os::socket_t listener = os::TcpSocket();
    std::uint16_t port = 0;
    ASSERT_NE(listener, os::kNoSocket);
    // Port 0 lets the system pick a free one, so runs side by side do not collide. The chosen port
    // can be asked for only after the bind, hence the order of the three calls.
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0) && os::Listen(listener, 8) &&
                os::LocalAddress(listener, nullptr, &port));
    std::string nobody;
    std::uint64_t nobody_number = 0;
    if (os::AccountNumber("nobody", &nobody_number)) nobody = std::to_string(nobody_number);
    // A failed connect is noted as a failure, whereas kNoSocket is handed on silently and makes
    // the loop skip the case. The caller owns the socket either way.
    const auto plain = [](std::uint16_t to) {
        const os::socket_t s = os::TcpSocket();
        if (s != os::kNoSocket && !os::Connect(s, os::kLoopback, to)) ADD_FAILURE() << "connect";
        return s;
    };
    const auto dual = [](std::uint16_t to) { return os::DualStackConnection(to, nullptr); };
    const auto of_nobody = [](std::uint16_t to) {
        const os::socket_t s = os::TcpSocketOfAccount("nobody", nullptr);
        if (s != os::kNoSocket && !os::Connect(s, os::kLoopback, to)) ADD_FAILURE() << "connect";
        return s;
    };
    const struct {
        const char* what;
        // A plain function pointer is enough because none of the three lambdas captures anything;
        // a capture would no longer convert to it.
        os::socket_t (*connect)(std::uint16_t port);  // kNoSocket: none of that kind here
        bool dual_stack;
        bool close_first;     // the peer's process closes its end before the look-up
        std::string account;  // empty: this program's own, whatever it is
    } cases[] = {
        {"this account over IPv4", plain, false, false, ""},
        {"this account, dual-stack", dual, true, false, ""},
        {"a peer that closed its end", plain, false, true, ""},
        {"the account nobody", of_nobody, false, false, nobody},
    };
    // Both are learned from the first case whose owner the tables name, so the plain connection of
    // this account has to stay first. Were the case of nobody ahead of it, "own" would become that
    // account and the later comparisons would be wrong.
    std::string own;
    bool diagnostics = false;
    for (const auto& c : cases) {
        const os::socket_t client = c.connect(port);
        if (client == os::kNoSocket) {
            std::printf("%s: no such socket here, not tried\n", c.what);
            continue;
        }
        const os::socket_t accepted = os::Accept(listener, nullptr, nullptr);
        ASSERT_NE(accepted, os::kNoSocket) << c.what;
        // The peer sends its request first, as a host does (under Wine a
        // process holds a socket's descriptor, where the system can see
        // it, only once it has used it).
        char byte = 'R';
        ASSERT_EQ(os::Send(client, &byte, 1), 1) << c.what;
        ASSERT_EQ(os::Receive(accepted, &byte, 1), 1) << c.what;
        // Closing before any look-up leaves a connection that no process holds at the peer's end.
        // All three look-ups must then fail; naming an account here would let a caller act as
        // whoever the leftover row lists.
        if (c.close_first) os::CloseSocket(client);
        std::string by_diagnostics, by_tables, by_both, reason;
        const bool diagnosed =
            os::PeerAccount(accepted, os::kPeerByDiagnostics, &by_diagnostics, &reason);
        const bool tabled = os::PeerAccount(accepted, os::kPeerByTables, &by_tables, &reason);
        const bool found = os::PeerAccount(accepted, os::kPeerByDiagnostics | os::kPeerByTables,
                                           &by_both, &reason);
        if (own.empty() && tabled) {
            own = by_tables;
            diagnostics = diagnosed;
            if (!diagnostics) std::printf("no socket diagnostics here: %s\n", reason.c_str());
        }
        if (c.close_first) {
            EXPECT_FALSE(tabled) << c.what << ": " << by_tables;
            EXPECT_FALSE(found) << c.what << ": " << by_both;
            EXPECT_FALSE(diagnosed) << c.what << ": " << by_diagnostics;
        } else if (c.dual_stack && !diagnostics && !tabled) {
            // Wine lists a dual-stack socket in its IPv6 table with no
            // owning process: such a peer is refused, by both ways alike.
            // Where the kernel gives diagnostics (Linux) it must be found.
            std::printf("%s: the system names no owner (%s)\n", c.what, reason.c_str());
            EXPECT_FALSE(found) << c.what << ": " << by_both;
        } else {
            const std::string expected = c.account.empty() ? own : c.account;
            EXPECT_TRUE(tabled) << c.what << ": " << reason;
            EXPECT_EQ(by_tables, expected) << c.what;
            EXPECT_TRUE(found) << c.what << ": " << reason;
            EXPECT_EQ(by_both, expected) << c.what;
            // The diagnostics must work for each kind of connection or for none, as the first case
            // found it. Without this, a kind that they alone miss would pass unseen, since the
            // combined look-up still succeeds through the tables.
            EXPECT_EQ(diagnosed, diagnostics) << c.what << ": " << reason;
            if (diagnosed) {
                EXPECT_EQ(by_diagnostics, expected) << c.what;
            }
        }
        // A case with close_first has already closed this end. The system may have given its
        // number to another socket since, so it must not be closed twice.
        if (!c.close_first) os::CloseSocket(client);
        os::CloseSocket(accepted);
    }
    // Catches a run in which each case was skipped or unresolved, which would otherwise pass
    // without having compared an account.
    EXPECT_FALSE(own.empty()) << "no connection's account was found";
    os::CloseSocket(listener);
}

// ---------------------------------------------------------------- the agent

const std::string kQuery = "OV_MS_ClientQuery\r\n";
// The whole reply and not its start: a status line and the blank line at which ExchangeConnected
// stops reading. Comparing for equality thus also shows that no other header came along.
const std::string kRefused = "416\r\n\r\n";
const std::string kShared = "0\r\n\r\n";

// The last blank line ends the request; without it the agent would go on waiting for more headers
// and the exchange would run into its time limit.
std::string ShareFolder(const std::string& folder) {
    return kQuery + "Function: ShareFolder\r\nFolder: " + folder + "\r\n\r\n";
}

std::string ShareFolderEx(const std::string& folder) {
    return kQuery + "Function: ShareFolderEx\r\nFolder: " + folder +
           "\r\nNonShareFolderList: \r\n\r\n";
}

// Adds folders with chosen rights to the agent's fixture and takes them away again. The requests
// go over real loopback connections, so the agent looks up the account behind the socket just as
// it does for a host.
class AgentAccounts : public AgentFixture {
protected:
    std::string SharedList() { return Exchange(kQuery + "Function: QuerySharedFolders\r\n\r\n"); }

    // The mode is set in a step of its own, since the one a new folder gets depends on the
    // process's umask. The path is noted in m_made for TearDown, and a mode that cannot be set is
    // only reported, as a function returning a value cannot use ASSERT.
    std::string Folder(const char* name, int mode) {
        const std::string path = m_media + name;
        os::MakeDirectoryUtf8(path.c_str());
        EXPECT_TRUE(os::SetFolderMode(path.c_str(), mode)) << path;
        m_made.push_back(path);
        return path;
    }

    // Opens each folder again before removing it, so that a closed one does not stay behind, and
    // only then stops the agent. Folders are removed one by one in the order of the list, and a
    // folder that still holds another cannot be removed.
    void TearDown() override {
        for (const std::string& path : m_made) {
            os::SetFolderClosed(path.c_str(), false);
            os::RemoveDirectoryUtf8(path.c_str());
        }
        AgentFixture::TearDown();
    }

    // Folders to remove, from first to last: an inner folder has to come before the one it lies
    // in.
    std::vector<std::string> m_made;
};

TEST_F(AgentAccounts, ARequestFromNoKnownAccountSharesNothing) {
    // A request that did not come over a connection has nobody behind it.
    agent::CRequest request;
    // Handed straight to Handle with the loopback address as the caller's. The address alone must
    // not be enough to share a folder, even one that this account may read.
    request.function = "ShareFolder";
    request.arguments.push_back({"Folder", m_media});
    std::function<void()> after;
    EXPECT_EQ(m_agent->Handle(request, os::kLoopback, &after).Status(), agent::kStatusNotPermitted);
    // The same folder over a connection of this account is shared.
    EXPECT_EQ(Exchange(ShareFolder(m_media)), kShared);
}

TEST_F(AgentAccounts, AFolderTheCallersOwnAccountMayNotReadIsNotShared) {
    // The agent and the caller are one account here; the check is still
    // made, with that account's rights.  The superuser reads every folder,
    // so it is the test with another account's socket that covers it.
    const std::string open = m_media + "open";
    const std::string closed = m_media + "closed";
    os::MakeDirectoryUtf8(open.c_str());
    os::MakeDirectoryUtf8(closed.c_str());
    // Noted before the rights change, so TearDown opens and removes both even if the test stops
    // early by a skip.
    m_made.push_back(open);
    m_made.push_back(closed);
    if (!os::SetFolderClosed(closed.c_str(), true)) GTEST_SKIP() << "cannot set a folder's rights";
    // Checked before the superuser's skip, so this half runs for every account and shows that the
    // refusals below come from the folder's rights and not from the request.
    EXPECT_EQ(Exchange(ShareFolder(open)), kShared);
    if (os::IsSuperuser()) GTEST_SKIP() << "run as the superuser, who may read any folder";
    EXPECT_EQ(Exchange(ShareFolder(closed)), kRefused);
    EXPECT_EQ(Exchange(ShareFolderEx(closed)), kRefused);
    // A refusal has to leave no trace: the folder must not be in the agent's list either, whatever
    // the reply said.
    EXPECT_EQ(SharedList().find("closed"), std::string::npos) << SharedList();
}

// A caller on a dual-stack IPv6 socket (::ffff:127.0.0.1) is the account it
// is, as one on an IPv4 socket is.  Where the system names no owner of such a socket (Wine), it is
// refused, as any caller the agent cannot tell is.
TEST_F(AgentAccounts, ADualStackCallerSharesAsAnIPv4OneDoes) {
    const char* why = nullptr;
    const os::socket_t dual = os::DualStackConnection(m_agent->Port(), &why);
    if (dual == os::kNoSocket) GTEST_SKIP() << why;
    // Whether the system names the owner of a dual-stack peer that has
    // sent its request, asked of a listener of this test's own.
    const os::socket_t listener = os::TcpSocket();
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0) && os::Listen(listener, 1) &&
                os::LocalAddress(listener, nullptr, &port));
    const os::socket_t probe = os::DualStackConnection(port, &why);
    ASSERT_NE(probe, os::kNoSocket) << why;
    const os::socket_t accepted = os::Accept(listener, nullptr, nullptr);
    char byte = 'R';
    ASSERT_EQ(os::Send(probe, &byte, 1), 1);
    ASSERT_EQ(os::Receive(accepted, &byte, 1), 1);
    std::string account, reason;
    // Asks by both ways together, so the owner counts as named if either of them finds it.
    const bool named =
        os::PeerAccount(accepted, os::kPeerByDiagnostics | os::kPeerByTables, &account, &reason);
    os::CloseSocket(accepted);
    os::CloseSocket(probe);
    os::CloseSocket(listener);
    if (!named) std::printf("a dual-stack peer's owner is not named here: %s\n", reason.c_str());
    // The expected reply follows from the look-up just made: shared if the owner was named,
    // refused if not. The call closes "dual", so it is not closed here.
    EXPECT_EQ(ExchangeConnected(dual, ShareFolder(m_media)), named ? kShared : kRefused);
    EXPECT_EQ(SharedList().find(m_media) != std::string::npos, named) << SharedList();
}

TEST_F(AgentAccounts, ARootOnlyFolderIsNotSharedForAnOrdinaryAccount) {
    // Does two jobs: it shows whether the system has mode bits at all, and it opens the media
    // folder to other accounts, who must pass through it to reach the folders made below.
    if (!os::SetFolderMode(m_media.c_str(), 0755)) GTEST_SKIP() << "no mode bits on this system";
    // An ordinary account cannot open sockets as another user, so it needs a folder that it may
    // not read itself. The listing with an empty callback only asks whether "/root" can be read;
    // if it can, a refusal could not be expected.
    if (!os::IsSuperuser()) {
        // An ordinary user: the superuser's own folder, where there is one
        // that this account cannot list.
        if (os::PathKindUtf8("/root") != os::kPathDirectory ||
            os::ListDirectoryUtf8(
                "/root", [](void*, const char*, bool, bool, std::int64_t) {}, nullptr))
            GTEST_SKIP() << "no folder of the superuser's that this account cannot read (/root)";
        EXPECT_EQ(Exchange(ShareFolder("/root")), kRefused);
        EXPECT_EQ(Exchange(ShareFolderEx("/root")), kRefused);
        return;
    }
    const char* why = nullptr;
    // A trial socket, closed at once. It keeps a system that cannot make one from showing up as a
    // failure in each case below.
    const os::socket_t probe = os::TcpSocketOfAccount("nobody", &why);
    if (probe == os::kNoSocket) GTEST_SKIP() << "no socket of the account nobody: " << why;
    os::CloseSocket(probe);
    // Every folder on the way must let others pass. Otherwise the open folder would be refused as
    // well, and the refusals would prove nothing about the folder's own mode.
    if (!os::EveryoneMayReach(m_media.c_str()))
        GTEST_SKIP() << "other accounts cannot reach the test's folders: " << m_media;
    const std::string secret = Folder("root-only", 0700);
    const std::string open = Folder("for-everyone", 0755);
    // The third request spells the closed folder with "/./" at its end: another spelling of the
    // same path must not get round the check. The two open folders show that nobody is not simply
    // refused everything.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {ShareFolder(secret), kRefused},
        {ShareFolderEx(secret), kRefused},
        {ShareFolder(secret + OS_SEP "." OS_SEP), kRefused},
        {ShareFolder(open), kShared},
        {ShareFolderEx(open), kShared},
    };
    // A new socket for each request, since ExchangeOver closes the one it is given.
    for (const auto& c : cases)
        EXPECT_EQ(ExchangeOver(os::TcpSocketOfAccount("nobody", nullptr), c.request), c.reply)
            << c.request;
    EXPECT_EQ(SharedList().find("root-only"), std::string::npos) << SharedList();
    // The superuser itself may share it.
    EXPECT_EQ(Exchange(ShareFolder(secret)), kShared);
}

// An agent under an account of its own cannot take a caller's rights: it
// works them out by the system's rules.  Here those rules must give the
// answer the system itself gives (the superuser's agent asks it in a
// thread with the caller's rights) for every folder, as the account nobody.
TEST_F(AgentAccounts, TheRulesOfRightsAgreeWithTheSystem) {
    if (!os::IsSuperuser()) GTEST_SKIP() << "the system's own answer needs the superuser";
    const char* why = nullptr;
    const os::socket_t probe = os::TcpSocketOfAccount("nobody", &why);
    if (probe == os::kNoSocket) GTEST_SKIP() << "no socket of the account nobody: " << why;
    os::CloseSocket(probe);
    std::uint64_t nobody = 0;
    ASSERT_TRUE(os::AccountNumber("nobody", &nobody));
    if (!os::EveryoneMayReach(m_media.c_str()))
        GTEST_SKIP() << "other accounts cannot reach the test's folders: " << m_media;
    // Reading takes both read and search for others, so 0704 and 0701 are both refused. On the way
    // to an inner folder search alone is enough: 0711 lets nobody through to "inner", while 0744
    // shows the names but bars the way, although "inner" itself is 0755.
    const struct {
        const char* folder;
        int mode;
        const char* inner;  // a 0755 folder inside, checked instead; or null
        bool may_read;
    } cases[] = {
        {"rules-0700", 0700, nullptr, false}, {"rules-0755", 0755, nullptr, true},
        {"rules-0705", 0705, nullptr, true},  {"rules-0750", 0750, nullptr, false},
        {"rules-0701", 0701, nullptr, false}, {"rules-0704", 0704, nullptr, false},
        {"rules-0711", 0711, "inner", true},  {"rules-0744", 0744, "inner", false},
    };
    for (const auto& c : cases) {
        std::string checked = Folder(c.folder, c.mode);
        if (c.inner != nullptr) {
            // From here on the inner folder is the one asked for, and the outer mode matters only
            // as a step on the path.
            checked += OS_SEP + std::string(c.inner);
            os::MakeDirectoryUtf8(checked.c_str());
            EXPECT_TRUE(os::SetFolderMode(checked.c_str(), 0755));
            // Put at the front because Folder has already noted the outer one: TearDown goes
            // through the list from its start and must remove the inner folder first.
            m_made.insert(m_made.begin(), checked);
        }
        // The same question twice: here the superuser's agent gives the system's answer, and below
        // AccountMayReadByRules works it out for the account's number. Both are held against the
        // table, so a disagreement shows which side is off.
        const std::string reply =
            ExchangeOver(os::TcpSocketOfAccount("nobody", nullptr), ShareFolder(checked));
        EXPECT_EQ(reply, c.may_read ? kShared : kRefused) << c.folder;
        std::string reason;
        EXPECT_EQ(os::AccountMayReadByRules(nobody, checked.c_str(), &reason),
                  c.may_read ? os::kPeerMayRead : os::kPeerMayNotRead)
            << c.folder << ": " << reason;
    }
    // The walk follows no link: a path through one is no answer.
    const std::string link = m_media + "rules-link";
    // The link leads to the 0755 folder that was granted above, so its rights cannot be the cause
    // of the result. It must be kPeerUnknown, neither a grant nor a refusal by rights.
    ASSERT_TRUE(os::MakeSymbolicLink((m_media + "rules-0755").c_str(), link.c_str()));
    std::string reason;
    EXPECT_EQ(os::AccountMayReadByRules(nobody, link.c_str(), &reason), os::kPeerUnknown) << reason;
    // Removed by hand, because m_made and TearDown deal with folders only.
    os::RemoveSymbolicLink(link.c_str());
}

}  // namespace
