// SetEventHandler and the client-port list: the list edits on texts, the
// port in "OVRUDidado.ini", the registration request, and the event port
// outliving an agent that is down.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/events/ClientPortList.h"
#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/TestSeam.h"
#include "os/testing.h"

namespace {

// The key is the last path component without its final extension, plus "=". Both slash kinds
// separate components, and a dot in a folder name does not count: "C:\dir.x\player" gives
// "player=". Just the last extension goes, so "archive.tar.gz" keeps "archive.tar". An empty path
// leaves a bare "=".
TEST(ClientPortList, EntryKeyIsTheExecutablesBaseName) {
    const struct {
        const char* path;
        const char* key;
    } rows[] = {
        {"C:\\Program Files\\Host.App\\HostApp.exe", "HostApp="},
        {"C:\\dir.x\\player", "player="},
        {"/usr/lib/host/Player.bin", "Player="},
        {"archive.tar.gz", "archive.tar="},
        {"", "="},
    };
    for (const auto& row : rows) {
        char key[kClientPortKeySize];
        ClientPortEntryKey(row.path, key, sizeof key);
        EXPECT_STREQ(row.key, key) << row.path;
    }
    // Four bytes hold two letters, the "=" and the terminating zero. When room is short the name
    // is cut, not the "=", so the key still ends where a port can follow.
    char small[4];
    ClientPortEntryKey("C:\\HostApp.exe", small, sizeof small);
    EXPECT_STREQ("Ho=", small);
}

// A piece holding the key is replaced whole and in place; without one the new entry goes to the
// end. Empty pieces vanish on the way. When the key occurs twice, both pieces get the new port, as
// the last row shows with port 9.
TEST(ClientPortList, AddingSetsTheProgramsEntry) {
    const struct {
        const char* list;
        const char* key;
        int port;
        const char* expected;
    } rows[] = {
        {"", "HostApp=", 701, "HostApp=701"},
        {"HostApp=500,Player=702", "HostApp=", 701, "HostApp=701,Player=702"},
        {"Player=702", "HostApp=", 701, "Player=702,HostApp=701"},
        {"MyApp=702", "App=", 701, "App=701"},  // the key matches anywhere in a piece
        {",Player=702,,", "HostApp=", 701, "Player=702,HostApp=701"},
        {"HostApp=1,X=2,HostApp=3", "HostApp=", 9, "HostApp=9,X=2,HostApp=9"},
    };
    for (const auto& row : rows) {
        char out[kClientPortBuildSize];
        // The result is the length without the terminating zero: 11 for "HostApp=701".
        const int length = ListWithClientPort(row.list, row.key, row.port, out, sizeof out);
        EXPECT_STREQ(row.expected, out) << row.list;
        EXPECT_EQ(static_cast<int>(std::strlen(row.expected)), length);
    }
}

// The port is matched as text anywhere in a piece, name included. Removing 70 from
// "A=701,B70=702,C=5" drops the first two pieces, since "701" and "B70=702" both contain "70".
// Empty pieces go even when no piece matches.
TEST(ClientPortList, RemovalDropsEveryPieceHoldingThePortsDigits) {
    const struct {
        const char* list;
        int port;
        const char* expected;
    } rows[] = {
        {"A=701,B=702", 701, "B=702"},
        {"A=701", 701, ""},
        {"A=701,B70=702,C=5", 70, "C=5"},
        {"A=1,,B=2", 3, "A=1,B=2"},
    };
    for (const auto& row : rows) {
        char out[kClientPortBuildSize];
        ListWithoutClientPort(row.list, row.port, out, sizeof out);
        EXPECT_STREQ(row.expected, out) << row.list;
    }
}

// A text that fills all 256 characters may have lost the end of its last entry, so that entry is
// not kept. With 250 characters before it, ",C=777" ends exactly at 256 and looks the same as a
// cut entry, so it goes; ",C=77" ends at 255 with a comma after it, so it is known to be whole and
// stays.
TEST(ClientPortList, AStoredListTooLongIsCutToItsLastWholeEntry) {
    const std::string entries250 = std::string(243, 'a') + "=1,B=22";  // 250 characters
    const struct {
        std::string stored;  // as read: at most 256 characters
        std::string kept;
    } rows[] = {
        {"A=1,B=2", "A=1,B=2"},
        {std::string(255, 'x'), std::string(255, 'x')},    // not longer: kept
        {entries250 + ",C=777,D=1", entries250 + ","},     // not C=77
        {entries250 + ",C=77,D=1", entries250 + ",C=77"},  // ends at 255 exactly
        {std::string(256, 'y'), ""},                       // no whole entry
    };
    for (const auto& row : rows) {
        // The cut to the read size imitates what a read of the file would deliver. The zero is
        // pushed explicitly because CutStoredList edits a writable, terminated buffer in place.
        std::string list = row.stored.substr(0, kClientPortReadSize);
        list.push_back('\0');
        CutStoredList(&list[0]);
        EXPECT_STREQ(row.kept.c_str(), list.c_str()) << row.stored;
    }
}

TEST(ClientPortList, APieceThatDoesNotFitIsLeftOutWhole) {
    char out[12];
    // Twelve bytes hold 11 characters. After "Abc=1" (5), adding ",Defgh=2" would make 13 and
    // ",Key=77" would make 12, so neither goes in.
    ListWithClientPort("Abc=1,Defgh=2", "Key=", 77, out, sizeof out);
    EXPECT_STREQ("Abc=1", out);  // neither a cut "Defgh" nor a cut new entry
    // A size of 8 leaves room for 7 characters. The first piece has 12 and is skipped, but the
    // copy goes on and the later "B=2" still gets in. Port 3 matches neither piece.
    ListWithoutClientPort("Abcdefghij=1,B=2", 3, out, 8);
    EXPECT_STREQ("B=2", out);
}

// Computes the key for the running test program, so the expected lists do not depend on what the
// test executable is called. If its path cannot be had, the path is taken as empty.
std::string ProgramKey() {
    char path[kClientPortKeySize];
    if (os::ExecutablePath(path, sizeof path) <= 0) path[0] = 0;
    char key[kClientPortKeySize];
    ClientPortEntryKey(path, key, sizeof key);
    return key;
}

// Each test makes its own clients, because the tests differ in constructor arguments and in when
// the client is released. The helpers read and write the list file directly, without going through
// the client's own list code.
class Registration : public ::testing::Test {
protected:
    // The data directory text already ends in a separator, so the file name is appended as it is.
    std::string ListPath(CClientMediaServer* client) {
        return std::string(TestSeam::DataDir(*client)) + kClientPortFile;
    }
    void WriteList(CClientMediaServer* client, const char* value) {
        // A failed ASSERT_TRUE returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(os::WriteProfileString(kClientPortSection, kClientPortKey, value,
                                           ListPath(client).c_str()));
    }
    std::string ReadList(CClientMediaServer* client) {
        char value[kClientPortBuildSize];
        // The default "<missing>" tells an absent entry from one that is present but empty.
        os::ReadProfileString(kClientPortSection, kClientPortKey, "<missing>", value, sizeof value,
                              ListPath(client).c_str());
        return value;
    }
    RecordingHost host;  // both outlive every client of a test
    RecordingHost second;
};

TEST_F(Registration, PortEntersTheListAndReachesTheAgentAndLeavesAtRelease) {
    // Made on the heap so that the test can release the client midway and then look at what is
    // left in the list.
    AgentClient* fixture = new AgentClient;
    ASSERT_NE(nullptr, fixture->client);
    CClientMediaServer* client = fixture->client;
    // Another program's entry: it must survive both the adding and the removal of this one's.
    WriteList(client, "Player=702");
    ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
    const int port = client->EventPort();
    ASSERT_NE(0, port);
    EXPECT_EQ("Player=702," + ProgramKey() + std::to_string(port), ReadList(client));
    const std::vector<std::string> requests = fixture->agent.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("OV_MS_ClientQuery\r\nFunction: SetEventHandler\r\nClientPort: " +
                  std::to_string(port) + "\r\n\r\n",
              requests[0]);
    // Taken before the delete, because the path is read from the client itself. For the same
    // reason the list is read below without ReadList.
    const std::string list_path = ListPath(client);
    delete fixture;  // Release
    char value[kClientPortBuildSize];
    os::ReadProfileString(kClientPortSection, kClientPortKey, "<missing>", value, sizeof value,
                          list_path.c_str());
    EXPECT_STREQ("Player=702", value);
}

TEST_F(Registration, TheAgentsStatusIsTheResult) {
    AgentClient fixture;
    // The number on the reply's first line comes back unchanged as the result of SetEventHandler.
    fixture.agent.Push("17\r\n\r\n");
    EXPECT_EQ(17, fixture.iface->SetEventHandler(&host));
}

TEST_F(Registration, AClientWithoutHandlerLeavesTheListAlone) {
    std::string list_path;
    {
        AgentClient fixture;
        WriteList(fixture.client, "A=1,B=2");
        list_path = ListPath(fixture.client);
        // SetEventHandler was never called, so there is no event port to enter and the call is
        // refused. The inner scope then releases the client, and that must not touch the list
        // either.
        EXPECT_EQ(static_cast<long>(0x80070057UL), TestSeam::AddClientPort(*fixture.client));
    }
    char value[kClientPortBuildSize];
    os::ReadProfileString(kClientPortSection, kClientPortKey, "", value, sizeof value,
                          list_path.c_str());
    EXPECT_STREQ("A=1,B=2", value);
}

// Without a data directory the list has no file: nothing is written under a
// bare file name (the current directory, or the Windows directory).
TEST_F(Registration, WithoutADataDirectoryNoListIsWritten) {
    AgentClient fixture;
    // DataDir gives access to the client's own buffer, so a zero in its first byte empties the
    // path while the client stays otherwise intact.
    TestSeam::DataDir(*fixture.client)[0] = 0;
    // With a port set, the refusal comes from the missing directory; without one, the call would
    // fail earlier with the other status, as in the test above.
    TestSeam::EventPort(*fixture.client) = 4321;  // as if bound
    EXPECT_EQ(static_cast<long>(0x80004005UL), TestSeam::AddClientPort(*fixture.client));
    EXPECT_EQ(0, TestSeam::RemoveClientPort(*fixture.client));
    // No socket stands behind 4321, so the port is cleared again before the client is released.
    TestSeam::EventPort(*fixture.client) = 0;
    char value[kClientPortBuildSize];
    // Reads through the bare file name, the place where a list written with an empty directory
    // would have ended up.
    os::ReadProfileString(kClientPortSection, kClientPortKey, "<missing>", value, sizeof value,
                          kClientPortFile);
    EXPECT_STREQ("<missing>", value);
}

TEST_F(Registration, AgentDownGivesNotConnectedWhileEventsStillArrive) {
    AgentClient fixture(nullptr, /*write_port=*/false);  // no port: nothing to connect to
    WriteList(fixture.client, "");
    // The failed request does not undo the earlier steps: the port stays bound and listed, and the
    // event thread keeps serving it.
    EXPECT_EQ(MS_RC_NOT_CONNECTED, fixture.iface->SetEventHandler(&host));
    const int port = fixture.client->EventPort();
    ASSERT_NE(0, port);
    EXPECT_EQ(ProgramKey() + std::to_string(port), ReadList(fixture.client));
    EventSender sender;
    ASSERT_TRUE(sender.Send(port, EventDatagram(1002, 5, "still.mp3")));
    // The host is called on the event thread, so the test has to wait before it looks at the
    // calls.
    ASSERT_TRUE(host.WaitForCalls(1, 5000));
    EXPECT_EQ("OnNotifyPath2", host.Calls()[0].operation);
    EXPECT_EQ("still.mp3", host.Calls()[0].path);
}

// A second SetEventHandler keeps the thread and the port, hands events to the
// new handler and registers the same port again.
TEST_F(Registration, ASecondCallReplacesTheHandlerAndRegistersAgain) {
    AgentClient fixture;
    ASSERT_EQ(MS_RC_OK, fixture.iface->SetEventHandler(&host));
    const int port = fixture.client->EventPort();
    const os::thread_t thread = TestSeam::Thread(*fixture.client);
    ASSERT_EQ(MS_RC_OK, fixture.iface->SetEventHandler(&second));
    EXPECT_EQ(port, fixture.client->EventPort());
    EXPECT_EQ(thread, TestSeam::Thread(*fixture.client));
    const std::vector<std::string> requests = fixture.agent.Requests();
    ASSERT_EQ(2u, requests.size());
    // The request text contains the port, so equal texts also show that the same port was
    // registered twice.
    EXPECT_EQ(requests[0], requests[1]);
    EXPECT_NE(std::string::npos,
              ReadList(fixture.client).find(ProgramKey() + std::to_string(port)));
    EventSender sender;
    // Once the marker has reached the second handler, an empty first handler shows that nothing
    // went to the old one.
    ASSERT_TRUE(SendAndSettle(sender, port, second, 31));
    EXPECT_TRUE(host.Calls().empty());
}

// A datagram from a sender other than the agent's host reaches nobody: the
// file it names survives.
TEST_F(Registration, AForeignSenderDoesNoHarm) {
    AgentClient fixture;
    ASSERT_EQ(MS_RC_OK, fixture.iface->SetEventHandler(&host));
    const int port = fixture.client->EventPort();
    // The file lies in the data directory under a result file's name, and type 1006 would read and
    // delete it. Its survival can therefore only come from the sender being refused.
    const std::string file =
        std::string(TestSeam::DataDir(*fixture.client)) + ResultFileName("foreign");
    FILE* f = os::OpenFile(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("x", f);
    std::fclose(f);
    const os::socket_t foreign = os::UdpSocket();
    std::uint32_t other = 0;
    os::ParseIPv4("127.0.0.2", &other);
    // Stays different from the wanted address unless the probe below really receives from
    // 127.0.0.2. A failed bind, send or receive thus ends in the skip, not in a false pass.
    std::uint32_t seen = 0;
    if (os::Bind(foreign, other, 0)) {
        // Some systems (Wine among them) report every loopback sender as
        // 127.0.0.1; the daemon's own tests show the rule there.
        const os::socket_t probe = os::UdpSocket();
        std::uint16_t probe_port = 0;
        if (os::Bind(probe, os::kLoopback, 0) && os::LocalAddress(probe, &seen, &probe_port) &&
            os::SendTo(foreign, "p", 1, os::kLoopback, probe_port) == 1) {
            char byte;
            if (os::ReceiveFrom(probe, &byte, 1, &seen, 0) != 1) seen = 0;
        }
        os::CloseSocket(probe);
    }
    if (seen != other) {
        os::CloseSocket(foreign);
        os::RemoveFile(file.c_str());
        GTEST_SKIP() << "no loopback sender other than 127.0.0.1 here";
    }
    const std::string datagram = EventDatagram(1006, 1, "f.mp3", file);
    ASSERT_EQ(static_cast<int>(datagram.size()),
              os::SendTo(foreign, datagram.data(), static_cast<int>(datagram.size()), os::kLoopback,
                         static_cast<std::uint16_t>(port)));
    os::CloseSocket(foreign);
    EventSender sender;
    // The marker is sent to the same port after the foreign datagram. When it has arrived, the
    // foreign one has had its turn, so a count of one call is conclusive.
    ASSERT_TRUE(SendAndSettle(sender, port, host, 32));
    ASSERT_EQ(1u, host.Calls().size());  // the marker alone
    EXPECT_TRUE(os::PathExists(file.c_str()));
    os::RemoveFile(file.c_str());
}

// The agent's host, when the host names one, may send events too.
TEST_F(Registration, TheAgentsAddressBecomesATrustedSender) {
    AgentClient fixture("127.0.0.2:1");  // nothing listens there
    EXPECT_EQ(MS_RC_NOT_CONNECTED, fixture.iface->SetEventHandler(&host));
    EXPECT_EQ(0x7F000002u, TestSeam::TrustedSender(*fixture.client));
    AgentClient local;
    ASSERT_EQ(MS_RC_OK, local.iface->SetEventHandler(&second));
    EXPECT_EQ(0u, TestSeam::TrustedSender(*local.client));  // loopback only
}

// Release while datagrams keep coming and a host thread has just returned
// from an operation: no crash, no leak, no hang (ASan runs this natively).
TEST_F(Registration, ReleaseWhileEventsKeepArriving) {
    // Repeated because the release has to meet an event at an unpredictable moment; one round
    // could easily miss it.
    for (int round = 0; round < 25; ++round) {
        AgentClient* fixture = new AgentClient;
        ASSERT_NE(nullptr, fixture->client);
        ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
        const int port = fixture->client->EventPort();
        std::atomic<bool> stop(false);
        std::thread flood([&] {
            EventSender sender;
            int i = 0;
            while (!stop.load()) {
                // The types cycle through 1001 to 1006, so i = 7 sends 1002 and the release may
                // fall into any of the six operations.
                sender.Send(port, EventDatagram(1001 + i % 6, i, "flood.mp3"));
                ++i;
            }
        });
        // The host is shared by all rounds, so its count is taken first and three further calls
        // are awaited. That shows events are flowing before the release.
        const std::size_t before = host.Calls().size();
        ASSERT_TRUE(host.WaitForCalls(before + 3, 5000));
        std::thread operation([&] {
            int state = 0;
            fixture->iface->GetServerState(&state);
        });
        operation.join();
        // The flood is stopped only after the release, which keeps datagrams coming throughout it.
        // The join must come before the round ends, because the thread uses stop and port by
        // reference.
        delete fixture;  // Release, events still arriving
        stop.store(true);
        flood.join();
    }
}

}  // namespace
