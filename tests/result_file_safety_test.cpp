// Result files named by event datagrams, as a local attacker would name
// them: a user who can write the shared data directory swaps a result file
// for a link to a file elsewhere while result events arrive, or forges a
// network or device path.  Whatever the timing, the library neither reads
// nor deletes a file outside the data directory (it checks and uses the one
// object that it opened), and it opens no path that is not inside by its
// letters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "os/testing.h"
#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/SettingsScope.h"

namespace {

const int kDatagrams = 2000;
const int kSeconds = 60;

// A result file's name swapped for a link to a file outside while result
// events name it: only the inside file is ever read or deleted.
TEST(ResultFileRace, AResultFileSwappedForALinkNeverLeadsOutside) {
    RecordingHost host;  // outlives the client and its event thread
    AgentClient agent_client;
    ASSERT_NE(nullptr, agent_client.client);
    const std::string data_dir = agent_client.client->DataDirectory();
    ASSERT_TRUE(os::IsDirectory(data_dir.c_str())) << data_dir;

    const std::string outside_dir = TestFolder("race-outside");
    const std::string outside = outside_dir + "result.txt";
    ASSERT_TRUE(WriteWholeFile(outside, "outside"));
    // A name of this run's own: a run cut short leaves its files behind.
    const std::string result_path =
        data_dir + ResultFileName("race" + std::to_string(os::CurrentProcessId()));
    ASSERT_TRUE(WriteWholeFile(result_path, "inside"));
    int sent = 0, inside_reads = 0, outside_reads = 0, outside_deletes = 0;
    int swaps = 0;
    {
        // The swapper first: under Wine it is a Unix program, and a fork
        // while the event thread waits in select() can leave that wait deaf.
        // It begins to swap once the handler is registered: flat out beside
        // the registration, it kept Wine's server busy for longer than the
        // exchange waits under load.
        void* swapper = os::StartLinkSwapper(result_path.c_str(), outside.c_str(), "inside");
        if (swapper == nullptr) GTEST_SKIP() << "this system makes no symbolic link";
        const int registered = agent_client.iface->SetEventHandler(&host);
        if (registered != MS_RC_OK) {
            ADD_FAILURE() << "SetEventHandler: " << registered;
            os::StopLinkSwapper(swapper);
            return;
        }
        os::BeginLinkSwaps(swapper);
        const int port = agent_client.client->EventPort();
        EventSender sender;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
        while (sent < kDatagrams && std::chrono::steady_clock::now() < deadline) {
            if (!sender.Send(port, EventDatagram(1006, sent, "race.mp3", result_path))) {
                ADD_FAILURE() << "send " << sent;
                break;
            }
            ++sent;
            if (!host.WaitForCalls(static_cast<std::size_t>(sent), 10000)) {
                ADD_FAILURE() << "no host call for datagram " << sent;
                break;
            }
            const std::string result = host.Calls().back().result;
            if (result == "outside") ++outside_reads;
            if (result == "inside") ++inside_reads;
            if (!os::PathExists(outside.c_str())) {
                ++outside_deletes;
                WriteWholeFile(outside, "outside");
            }
        }
        swaps = os::StopLinkSwapper(swapper);
    }
    std::printf(
        "%d datagrams, %d swaps: %d inside files read, %d outside read, %d outside deleted\n", sent,
        swaps, inside_reads, outside_reads, outside_deletes);
    EXPECT_EQ(0, outside_reads);
    EXPECT_EQ(0, outside_deletes);
    // The race was run: the swapper moved the file and events got through.
    EXPECT_GT(swaps, 0);
    EXPECT_GT(inside_reads, 0);

    os::RemoveFile(result_path.c_str());
    os::RemoveFile(outside.c_str());
}

// Paths that must be refused by their letters, before anything is opened:
// a named pipe is the witness, since it knows whether anyone opened it.
TEST(ResultFilePaths, NetworkAndDevicePathsAreNeverOpened) {
    RecordingHost host;
    AgentClient agent_client;
    ASSERT_NE(nullptr, agent_client.client);
    ASSERT_EQ(MS_RC_OK, agent_client.iface->SetEventHandler(&host));
    const int port = agent_client.client->EventPort();
    const std::string data_dir = agent_client.client->DataDirectory();
    EventSender sender;
    int calls = 0;
    const auto deliver = [&](const std::string& path) {
        EXPECT_TRUE(sender.Send(port, EventDatagram(1006, 1, "p.mp3", path)));
        EXPECT_TRUE(host.WaitForCalls(static_cast<std::size_t>(++calls), 10000));
        return host.Calls().back();
    };

    const std::string name = "ovms-result-" + std::to_string(os::CurrentProcessId());
    void* probe = os::ListenNamedPipe(name.c_str());
    if (!probe) GTEST_SKIP() << "this system has no device paths: any path names a file";
    os::CloseNamedPipe(probe);
    // A file inside, named through the device and long-path forms: the
    // same file, but not by the letters of the data directory.
    const std::string inside = data_dir + ResultFileName("device-form");
    for (const char* prefix : {"\\\\.\\", "\\\\?\\", "//./"}) {
        SCOPED_TRACE(prefix);
        ASSERT_TRUE(WriteWholeFile(inside, "inside"));
        EXPECT_EQ("", deliver(std::string(prefix) + inside).result);
        EXPECT_TRUE(os::PathExists(inside.c_str()));
    }
    os::RemoveFile(inside.c_str());

    const std::string rows[] = {
        "\\\\.\\pipe\\" + name,
        "//./pipe/" + name,
        "\\\\127.0.0.1\\pipe\\" + name,
        "\\\\localhost\\pipe\\" + name,
        "\\\\?\\UNC\\localhost\\pipe\\" + name,
    };
    for (const std::string& path : rows) {
        SCOPED_TRACE(path);
        void* pipe = os::ListenNamedPipe(name.c_str());
        ASSERT_NE(nullptr, pipe);
        deliver(path);
        EXPECT_FALSE(os::NamedPipeWasOpened(pipe));
        os::CloseNamedPipe(pipe);
    }
}

}  // namespace
