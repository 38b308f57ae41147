// Who may share what: the agent shares a folder only for an account that
// may read it, the account being the owner of the connection's other end in
// the system's table of connections.  The table's rules on Linux's own text,
// then the agent with callers of its own account, of another account and of
// none it can tell.
#include <gtest/gtest.h>

#include <cstdint>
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
const std::uint16_t kPeerPort = 0xD2A4;
const std::uint16_t kAgentPort = 0x1F90;
const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const std::string kPeer4 = "0100007F:D2A4";
const std::string kAgent4 = "0100007F:1F90";
const std::string kPeer6 = "0000000000000000FFFF00000100007F:D2A4";
const std::string kAgent6 = "0000000000000000FFFF00000100007F:1F90";

std::string Row(const std::string& local, const std::string& remote, const char* state,
                const char* uid, const char* inode) {
    return "   7: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
           " 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(PeerRules, OnlyOneEstablishedRowHeldByAProcessNamesTheOwner) {
    using namespace os::peers;
    const std::string listener = Row("0100007F:1F90", "00000000:0000", "0A", "0", "100");
    const std::string agent_end = Row(kAgent4, kPeer4, "01", "0", "4712");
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
        std::vector<TcpRow> rows;
        ASSERT_TRUE(ParseProcTable(kHeading + c.table, &rows, 100)) << c.what;
        std::uint64_t owner = 0;
        EXPECT_EQ(FindOwner(rows, kLoopbackIp, kPeerPort, kLoopbackIp, kAgentPort, &owner),
                  c.result)
            << c.what;
        if (c.result == kOwnerFound) {
            EXPECT_EQ(owner, c.owner) << c.what;
        }
    }
    // A table beyond the reader's bound is no answer, not a partial one.
    std::vector<TcpRow> rows;
    const std::string three = Row(kAgent4, kPeer4, "01", "0", "1") +
                              Row(kAgent4, kPeer4, "01", "0", "2") +
                              Row(kPeer4, kAgent4, "01", "1000", "3");
    EXPECT_FALSE(ParseProcTable(kHeading + three, &rows, 2));
    rows.clear();
    EXPECT_TRUE(ParseProcTable(kHeading + three, &rows, 3));
}

// An access list as the "system.posix_acl_access" attribute holds it.
struct AclEntry {
    unsigned tag, perm;
    std::uint32_t id;
};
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

TEST(PeerRules, RightsFollowTheClassThatMatchesFirst) {
    using namespace os::peers;
    const unsigned kList = kMayRead | kMaySearch;
    const unsigned kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20;
    Account account;
    account.uid = 1000;
    account.groups = {1000, 50};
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

// ---------------------------------------------------------------- the agent

const std::string kQuery = "OV_MS_ClientQuery\r\n";
const std::string kRefused = "416\r\n\r\n";
const std::string kShared = "0\r\n\r\n";

std::string ShareFolder(const std::string& folder) {
    return kQuery + "Function: ShareFolder\r\nFolder: " + folder + "\r\n\r\n";
}

std::string ShareFolderEx(const std::string& folder) {
    return kQuery + "Function: ShareFolderEx\r\nFolder: " + folder +
           "\r\nNonShareFolderList: \r\n\r\n";
}

class AgentAccounts : public AgentFixture {
protected:
    std::string SharedList() { return Exchange(kQuery + "Function: QuerySharedFolders\r\n\r\n"); }

    std::string Folder(const char* name, int mode) {
        const std::string path = m_media + name;
        os::MakeDirectoryUtf8(path.c_str());
        EXPECT_TRUE(os::SetFolderMode(path.c_str(), mode)) << path;
        m_made.push_back(path);
        return path;
    }

    void TearDown() override {
        for (const std::string& path : m_made) {
            os::SetFolderClosed(path.c_str(), false);
            os::RemoveDirectoryUtf8(path.c_str());
        }
        AgentFixture::TearDown();
    }

    std::vector<std::string> m_made;
};

TEST_F(AgentAccounts, ARequestFromNoKnownAccountSharesNothing) {
    // A request that did not come over a connection has nobody behind it.
    agent::CRequest request;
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
    m_made.push_back(open);
    m_made.push_back(closed);
    if (!os::SetFolderClosed(closed.c_str(), true)) GTEST_SKIP() << "cannot set a folder's rights";
    EXPECT_EQ(Exchange(ShareFolder(open)), kShared);
    if (os::IsSuperuser()) GTEST_SKIP() << "run as the superuser, who may read any folder";
    EXPECT_EQ(Exchange(ShareFolder(closed)), kRefused);
    EXPECT_EQ(Exchange(ShareFolderEx(closed)), kRefused);
    EXPECT_EQ(SharedList().find("closed"), std::string::npos) << SharedList();
}

TEST_F(AgentAccounts, ARootOnlyFolderIsNotSharedForAnOrdinaryAccount) {
    if (!os::SetFolderMode(m_media.c_str(), 0755)) GTEST_SKIP() << "no mode bits on this system";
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
    const os::socket_t probe = os::TcpSocketOfAccount("nobody", &why);
    if (probe == os::kNoSocket) GTEST_SKIP() << "no socket of the account nobody: " << why;
    os::CloseSocket(probe);
    if (!os::EveryoneMayReach(m_media.c_str()))
        GTEST_SKIP() << "other accounts cannot reach the test's folders: " << m_media;
    const std::string secret = Folder("root-only", 0700);
    const std::string open = Folder("for-everyone", 0755);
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
            checked += OS_SEP + std::string(c.inner);
            os::MakeDirectoryUtf8(checked.c_str());
            EXPECT_TRUE(os::SetFolderMode(checked.c_str(), 0755));
            m_made.insert(m_made.begin(), checked);
        }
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
    ASSERT_TRUE(os::MakeSymbolicLink((m_media + "rules-0755").c_str(), link.c_str()));
    std::string reason;
    EXPECT_EQ(os::AccountMayReadByRules(nobody, link.c_str(), &reason), os::kPeerUnknown) << reason;
    os::RemoveSymbolicLink(link.c_str());
}

}  // namespace
