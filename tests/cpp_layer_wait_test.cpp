// The waiting part of the C++ layer over a client object on the fake agent,
// whose 1006 answers and path events the test sends itself: resource
// requests matched to their own answers from many threads and for the same
// path, answers lost (time-outs), handles and objects gone while a request
// waits (no callback after), scans whose last event is lost; and the pure
// pieces: the address check, the UTF-8 conversions, the result text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OVRUDidado.hpp"
#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "support/TestSeam.h"

namespace {

using OVRUDidado::MediaServer;
using OVRUDidado::Outcome;
using OVRUDidado::Resource;
using OVRUDidado::Result;
using OVRUDidado::WString;
using std::chrono::milliseconds;

// Bounds every wait of these tests; none of them is reached when all is well.
const milliseconds kLong(20000);

// "FilePath: X" of a request, "" when it has none.
std::string FilePathOf(const std::string& request) {
    // The value runs from just after the key to the next CRLF, so "FilePath: /a.mp3\r\n" gives
    // "/a.mp3". If no CRLF follows, end is npos and the count is so large that substr takes the
    // rest of the text.
    const std::string key = "FilePath: ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t end = request.find("\r\n", at);
    return request.substr(at + key.size(), end - at - key.size());
}

// A client object on the fake agent, wrapped in a MediaServer whose event
// handler is registered; the test plays the agent's event side.
class CppLayerWait : public ::testing::Test {
protected:
    // The exchange leaves c.iface null, so from here on the pointer is held by server alone. This
    // relies on c being declared before server, as members are built in declaration order.
    CppLayerWait() : server(std::exchange(c.iface, nullptr)) {}
    void SetUp() override {
        ASSERT_TRUE(server);
        // The handler adds 1 to m_markers for a wake-up event and 0 for any other, yet notifies
        // each time; Settle's predicate sorts out the wake-ups that do not matter to it.
        ASSERT_EQ(Result::Ok, server.SetEventHandler([this](const OVRUDidado::Event& e) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_markers += e.type == OVRUDidado::EventType::ServerWakeUp;
            m_changed.notify_all();
        }));
        port = c.client->EventPort();
        ASSERT_NE(0, port);
        data_dir = TestSeam::DataDir(*c.client);
        ASSERT_FALSE(data_dir.empty());
    }
    // The event thread ends before the callback's lock and condition go.
    void TearDown() override { server.Reset(); }

    // Sends the agent's answer to a resource request: a result file in the
    // data directory and a 1006 event naming it.
    void Answer(const std::string& path, const std::string& url) {
        // The counter gives each answer a file of its own (answer0, answer1 and so on), so a later
        // answer cannot overwrite one the client has still to read.
        const std::string file = data_dir + ResultFileName("answer" + std::to_string(m_answers++));
        // The file has to be complete before the event that names it goes out. A failing ASSERT
        // here leaves only Answer; the calling test runs on.
        ASSERT_TRUE(WriteWholeFile(file, "FilePath: " + path + "\r\nURL: " + url +
                                             "\r\nMimeType: audio/mpeg\r\nSize: 1234\r\n"));
        ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_RESULT, 0, path, file)));
    }
    // A 1005 event through the whole event path: every datagram sent before
    // it has been handled once the host has it.
    bool Settle() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The count is taken before the datagram is sent. Taken afterwards, it could already
        // include the new marker, and the wait would then run to its limit for one more.
        const int before = m_markers;
        lock.unlock();
        // The lock is not held while sending, so the handler is free to take it and count the
        // marker. A marker counted before the wait starts is still seen, because the predicate is
        // tested first.
        if (!sender.Send(port, EventDatagram(MS_EVENT_SERVER_WAKEUP, 1, ""))) return false;
        lock.lock();
        return m_changed.wait_for(lock, kLong, [&] { return m_markers > before; });
    }
    // The requests of one function received so far.
    std::vector<std::string> RequestsOf(const std::string& function) const {
        // The search text includes the line end, so a function whose name merely begins with the
        // wanted one does not match. The result keeps the order of the agent's list.
        std::vector<std::string> found;
        for (const std::string& request : c.agent.Requests())
            if (request.find("Function: " + function + "\r\n") != std::string::npos)
                found.push_back(request);
        return found;
    }
    // The agent's own wait counts requests of every function, so it serves here only as a short
    // sleep between checks. A request that slips in between the check and the sleep is found on
    // the next round, once the bound of 100 has passed.
    bool WaitForRequestsOf(const std::string& function, std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        while (RequestsOf(function).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            c.agent.WaitForRequests(c.agent.Requests().size() + 1, 100);
        }
        return true;
    }

    // Members are destroyed in reverse order, so m_changed and m_lock would go while server could
    // still run the handler that uses them. That is why TearDown resets server first.
    AgentClient c;
    MediaServer server;
    EventSender sender;
    int port = 0;
    std::string data_dir;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_markers = 0;
    int m_answers = 0;
};

TEST_F(CppLayerWait, ManyThreadsEachGetTheirOwnAnswer) {
    // With 8 threads of 6 requests each, the agent's side has 48 answers to give.
    const int kThreads = 8, kEach = 6;
    // The agent's side: every GetResfromPath is answered with a URL naming
    // its path, in the order the requests arrived.
    std::thread agent([&] {
        // The request at index answered exists once answered + 1 of them have arrived, so the loop
        // takes each one exactly once. If a wait fails the thread ends early, and the requests
        // left over run into their own time limit.
        for (int answered = 0; answered < kThreads * kEach; ++answered) {
            if (!WaitForRequestsOf("GetResfromPath", answered + 1)) return;
            const std::string path = FilePathOf(RequestsOf("GetResfromPath")[answered]);
            Answer(path, "http://agent/" + path);
        }
    });
    std::vector<std::thread> hosts;
    // The outer vector gets its full size before any thread starts and does not grow afterwards.
    // Each thread appends to its own inner vector, so no lock is needed.
    std::vector<std::vector<Outcome<Resource>>> outcomes(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them, as they are joined below.
        hosts.emplace_back([&, t] {
            std::vector<OVRUDidado::ResourceRequest> requests;
            // A thread sends all its requests before it waits for the first, so many are open at
            // the same time and an answer given to the wrong one would show up.
            for (int i = 0; i < kEach; ++i)
                requests.push_back(server.RequestResource(
                    "/media/t" + std::to_string(t) + "/f" + std::to_string(i) + ".mp3", {}, kLong));
            for (auto& request : requests) outcomes[t].push_back(request.Get());
        });
    }
    for (auto& host : hosts) host.join();
    agent.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(static_cast<std::size_t>(kEach), outcomes[t].size());
        for (int i = 0; i < kEach; ++i) {
            const std::string path =
                "/media/t" + std::to_string(t) + "/f" + std::to_string(i) + ".mp3";
            SCOPED_TRACE(path);
            const Outcome<Resource>& got = outcomes[t][i];
            ASSERT_EQ(Result::Ok, got.result) << got.message();
            EXPECT_EQ(path, got.value.file_path);
            EXPECT_EQ("http://agent/" + path, got.value.url);
            EXPECT_EQ("audio/mpeg", got.value.mime_type);
            EXPECT_EQ(1234, got.value.size);
        }
    }
}

TEST_F(CppLayerWait, RequestsForOnePathAreAnsweredInTheirOrder) {
    auto first = server.RequestResource("/media/same.mp3", {}, kLong);
    // The second request gives the same path as a wide string, so both overloads have to end up
    // under one path for the answers to be shared out in order.
    auto second = server.RequestResource(OVRUDIDADO_TEXT("/media/same.mp3"), {}, kLong);
    // Both requests must have reached the agent before the first answer goes out; otherwise the
    // answers might not meet two waiting requests.
    ASSERT_TRUE(WaitForRequestsOf("GetResfromPath", 2));
    Answer("/media/same.mp3", "http://agent/1");
    Answer("/media/same.mp3", "http://agent/2");
    const auto one = first.Get(), two = second.Get();
    ASSERT_EQ(Result::Ok, one.result);
    ASSERT_EQ(Result::Ok, two.result);
    EXPECT_EQ("http://agent/1", one.value.url);
    EXPECT_EQ("http://agent/2", two.value.url);
}

TEST_F(CppLayerWait, ALostAnswerTimesOutAndALateOneFindsNoHome) {
    // The counter, the stored outcome and its lock are declared before the handle, so they are
    // still there when the handle is destroyed and its callback can no longer run.
    std::atomic<int> calls(0);
    Outcome<Resource> seen;
    std::mutex seen_lock;
    // Nothing answers this path within the 200 ms, so the request can only end by its time limit.
    auto lost = server.RequestResource("/media/lost.mp3", {}, milliseconds(200),
                                       [&](const Outcome<Resource>& outcome) {
                                           std::lock_guard<std::mutex> lock(seen_lock);
                                           seen = outcome;
                                           ++calls;
                                       });
    const auto outcome = lost.Get();
    EXPECT_EQ(Result::TimedOut, outcome.result);
    EXPECT_STREQ("Result::TimedOut", outcome.name());
    {
        // There is no wait here: the callback must already have run, once and with the same
        // result, by the time Get returns.
        std::lock_guard<std::mutex> lock(seen_lock);
        EXPECT_EQ(1, calls.load());
        EXPECT_EQ(Result::TimedOut, seen.result);
    }
    // The answer that comes after all reaches nobody, and the next request
    // for another path is not confused by it.
    Answer("/media/lost.mp3", "http://agent/late");
    auto next = server.RequestResource("/media/next.mp3", {}, kLong);
    // The lost request was the first of this function, so the new one makes the count two.
    ASSERT_TRUE(WaitForRequestsOf("GetResfromPath", 2));
    Answer("/media/next.mp3", "http://agent/next");
    EXPECT_EQ("http://agent/next", next.Get().value.url);
    // The late answer was sent before this marker, so its event has been handled when Settle
    // returns. Without this step the count could still be 1 merely because the event was on its
    // way.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(1, calls.load());
}

TEST_F(CppLayerWait, TheCallFailingEndsTheWaitAtOnce) {
    struct Row {
        const char* what;
        FakeReply reply;
        Result expected;
    };
    // A status from the agent comes back as a Result of the same number, so 404 is expected as
    // static_cast<Result>(404), with no enumerator of its own needed.
    FakeReply refused;
    refused.bytes = MakeReply(404, {});
    const Row rows[] = {
        {"the agent's status", refused, static_cast<Result>(404)},
        {"no reply", LostReply(), Result::NotConnected},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The reply is queued before the request is made, so that it is the one the call receives.
        c.agent.Push(row.reply);
        std::atomic<int> calls(0);
        auto request = server.RequestResource("/media/x.mp3", {}, kLong,
                                              [&](const Outcome<Resource>&) { ++calls; });
        EXPECT_EQ(row.expected, request.Get().result);
        EXPECT_EQ(1, calls.load());  // called before RequestResource returned
    }
    // A zero in the path, or a thumbnail file that cannot be read: nothing sent.
    const std::size_t before = c.agent.Requests().size();
    // The length 3 is given because a string built from the bare literal would stop at the zero
    // and hold only "a", which would not test the refusal.
    EXPECT_EQ(Result::TypeConflict, server.RequestResource(std::string("a\0b", 3)).Get().result);
    EXPECT_EQ(Result::NoThumbnailFile,
              server
                  .RequestResource("/media/x.mp3",
                                   OVRUDidado::ThumbnailFile{data_dir + "no-such-thumbnail.jpg"})
                  .Get()
                  .result);
    EXPECT_EQ(before, c.agent.Requests().size());
}

TEST_F(CppLayerWait, ADestroyedHandleGetsNoCallback) {
    std::atomic<int> calls(0);
    {
        auto request = server.RequestResource("/media/gone.mp3", {}, kLong,
                                              [&](const Outcome<Resource>&) { ++calls; });
        ASSERT_TRUE(WaitForRequestsOf("GetResfromPath", 1));
        // The future is moved out of the handle first, so that it can be read on its own after the
        // cancel.
        std::future<Outcome<Resource>> future = std::move(request.Future());
        request.Cancel();
        // The future of a cancelled request says so instead of waiting.
        EXPECT_EQ(Result::Cancelled, future.get().result);
    }
    // The agent answers a request whose handle is already gone. Settle then makes sure the event
    // has been handled, so a count of zero means more than that nothing has arrived yet.
    Answer("/media/gone.mp3", "http://agent/gone");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(0, calls.load());
}

TEST_F(CppLayerWait, CancellingWaitsForACallbackUnderWay) {
    std::mutex lock;
    std::condition_variable changed;
    // These three flags are guarded by lock, and the callback and the test use them to step each
    // other forward.
    bool entered = false, release = false, finished = false;
    auto request =
        server.RequestResource("/media/slow.mp3", {}, kLong, [&](const Outcome<Resource>&) {
            std::unique_lock<std::mutex> hold(lock);
            entered = true;
            changed.notify_all();
            // Waiting gives up the lock, so the test can see entered and set release while the
            // callback is still under way. finished is set only after that, as the callback's last
            // act.
            changed.wait(hold, [&] { return release; });
            finished = true;
        });
    ASSERT_TRUE(WaitForRequestsOf("GetResfromPath", 1));
    Answer("/media/slow.mp3", "http://agent/slow");
    {
        std::unique_lock<std::mutex> hold(lock);
        // From here on the callback is known to be running, which is the state in which Cancel is
        // to be tried.
        ASSERT_TRUE(changed.wait_for(hold, kLong, [&] { return entered; }));
    }
    bool finished_when_cancelled = false;
    // Cancel needs a thread of its own: it is expected to block until the callback ends, and the
    // callback ends only when this thread sets release. Called from here, the two would wait for
    // each other.
    std::thread canceller([&] {
        request.Cancel();
        std::lock_guard<std::mutex> hold(lock);
        // Copied right after Cancel returns. If Cancel came back while the callback was still
        // waiting, this would record false.
        finished_when_cancelled = finished;
    });
    {
        // release may be set before the canceller has got as far as Cancel. The check holds in
        // either order, as the callback has then finished earlier or Cancel waits for it.
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    canceller.join();
    EXPECT_TRUE(finished_when_cancelled);
}

TEST(CppLayerWaitEnd, ResetWhileRequestsWaitCancelsThemWithoutCallbacks) {
    AgentClient c;
    MediaServer server(std::exchange(c.iface, nullptr));
    // One counter serves the request's callback and both callbacks of the watch, so a single zero
    // at the end covers all three.
    std::atomic<int> calls(0);
    auto with_callback = server.RequestResource("/media/a.mp3", {}, kLong,
                                                [&](const Outcome<Resource>&) { ++calls; });
    auto with_future = server.RequestResource("/media/b.mp3", {}, kLong);
    auto watch = server.WatchScan([&](const OVRUDidado::ScanProgress&) { ++calls; },
                                  [&](const OVRUDidado::ScanProgress&) { ++calls; });
    ASSERT_EQ(Result::Ok, watch.result);
    // The waiter asks the agent, which says "scanning" until the end.
    for (int i = 0; i < 50; ++i) c.agent.Push(MakeReply(0, {"SCANSTATE: 1"}));
    // The wait runs on its own thread, so that Reset can be called from this one while it is still
    // in progress.
    std::thread waiter([&] { EXPECT_EQ(Result::Cancelled, server.WaitForScanIdle(kLong).result); });
    // The registration, the two requests and a first question.
    ASSERT_TRUE(c.agent.WaitForRequests(4, 20000));
    // Everything still open must end here: the waiter and the plain future report Cancelled well
    // before kLong, and the callbacks stay silent.
    server.Reset();
    waiter.join();
    EXPECT_EQ(Result::Cancelled, with_future.Get().result);
    EXPECT_EQ(0, calls.load());
    // Handles that outlive their object end quietly.
    with_callback.Cancel();
    // Both handles are cancelled after their server was reset, and they are destroyed later still,
    // at the end of the test.
    watch.value.Cancel();
}

TEST_F(CppLayerWait, AScanWhoseLastEventIsLostStillEnds) {
    // Guards both lists, which the watch's callbacks fill while the test reads them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<OVRUDidado::ScanProgress> progress, finished;
    auto watch = server.WatchScan(
        [&](const OVRUDidado::ScanProgress& p) {
            std::lock_guard<std::mutex> hold(lock);
            progress.push_back(p);
            changed.notify_all();
        },
        [&](const OVRUDidado::ScanProgress& p) {
            std::lock_guard<std::mutex> hold(lock);
            finished.push_back(p);
            changed.notify_all();
        });
    ASSERT_EQ(Result::Ok, watch.result);
    // The agent says "scanning" three times, then "idle" (asked twice, the
    // second time to let late events in); of the three files it reports, the
    // datagram of the last is lost.
    c.agent.Push(MakeReply(0, {"SCANSTATE: 1"}));
    c.agent.Push(MakeReply(0, {"SCANSTATE: 1"}));
    c.agent.Push(MakeReply(0, {"SCANSTATE: 1"}));
    c.agent.Push(MakeReply(0, {"SCANSTATE: 0"}));
    c.agent.Push(MakeReply(0, {"SCANSTATE: 0"}));
    // Only two of the three files are announced. The second number is the status of the event, so
    // the last one seen is 3, from two.jpg.
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 1, "/media/one.mp3")));
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 3, "/media/two.jpg")));
    // No event tells that the scan is over, so the end has to come from asking the agent for its
    // state.
    const auto idle = server.WaitForScanIdle(kLong);
    ASSERT_EQ(Result::Ok, idle.result) << idle.message();
    EXPECT_EQ(OVRUDidado::ScanState::Idle, idle.value.state);
    // found counts the events that arrived, not the files the agent handled, hence 2 and not 3.
    EXPECT_EQ(2, idle.value.found);
    EXPECT_EQ("/media/two.jpg", idle.value.last_path);
    EXPECT_EQ(3, idle.value.last_status);
    // Three "scanning" replies and two "idle" ones make five questions: a first "idle" does not
    // end the wait, the second does.
    EXPECT_EQ(5u, RequestsOf("QueryScanState").size());
    std::unique_lock<std::mutex> hold(lock);
    // The finishing callback may come a little after WaitForScanIdle returns, so it is waited for.
    // The lock is held again afterwards, which lets the checks below read both lists.
    ASSERT_TRUE(changed.wait_for(hold, kLong, [&] { return finished.size() == 1; }));
    ASSERT_EQ(2u, progress.size());
    EXPECT_EQ(1, progress[0].found);
    EXPECT_EQ("/media/one.mp3", progress[0].last_path);
    EXPECT_EQ(2, finished[0].found);
    EXPECT_EQ(OVRUDidado::ScanState::Idle, finished[0].state);
}

TEST_F(CppLayerWait, AScanThatDoesNotEndTimesOut) {
    // State 2 is read as Paused, which is not idle, so the wait goes on until its 300 ms are over.
    for (int i = 0; i < 200; ++i) c.agent.Push(MakeReply(0, {"SCANSTATE: 2"}));
    const auto paused = server.WaitForScanIdle(milliseconds(300));
    EXPECT_EQ(Result::TimedOut, paused.result);
    // The outcome carries the last known state even though the wait failed, so a host can tell why
    // the scan did not end.
    EXPECT_EQ(OVRUDidado::ScanState::Paused, paused.value.state);
    EXPECT_GE(RequestsOf("QueryScanState").size(), 2u);
}

TEST_F(CppLayerWait, ADestroyedScanWatchGetsNoCallback) {
    std::atomic<int> calls(0);
    {
        auto watch = server.WatchScan([&](const OVRUDidado::ScanProgress&) { ++calls; });
        ASSERT_EQ(Result::Ok, watch.result);
        ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 1, "/media/a.mp3")));
        ASSERT_TRUE(Settle());
        // The count of 1 proves that the watch worked while it lived. Without it, the silence
        // after the block would prove nothing.
        EXPECT_EQ(1, calls.load());
    }
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 1, "/media/b.mp3")));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(1, calls.load());
}

TEST(CppLayerAddress, CreateRefusesWhatIsNoAgentAddress) {
    struct Row {
        const char* address;
        bool accepted;
    };
    // Either part may be left out, and so may both. Ports run from 1 to 65535, so 0 and 65536 are
    // refused; a host needs exactly four numbers up to 255. Spaces, signs, names, a bare colon at
    // the end and a number of four digits are refused too.
    const Row rows[] = {
        {"", true},
        {"127.0.0.1", true},
        {"10.0.0.5:4000", true},
        {"255.255.255.255:65535", true},
        {":5001", true},
        {"0.0.0.0:1", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"localhost", false},
        {"::1", false},
        {":99999", false},
        {":65536", false},
        {":0", false},
        {":abc", false},
        {"1.2.3.4:", false},
        {"1.2.3.256", false},
        {"1..2.3", false},
        {"1.2.3.4 ", false},
        {" 1.2.3.4", false},
        {"0001.2.3.4", false},
        {"1.2.3.4:80:81", false},
        {"1.2.3.4:+80", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const auto created = MediaServer::Create(row.address);
        EXPECT_EQ(row.accepted ? Result::Ok : Result::BadAddress, created.result);
        EXPECT_EQ(row.accepted, static_cast<bool>(created.value));
        // A refusal must also come with a text that a host can show.
        if (!row.accepted) {
            EXPECT_FALSE(created.message().empty());
        }
    }
}

TEST(CppLayerText, ConversionsBetweenUtf8AndUtf16) {
    struct Row {
        const char* what;
        std::string utf8;
        WString utf16;
        // False for malformed input: once its bytes have become replacement characters, the
        // original cannot be got back.
        bool round_trip;
    };
    // U+FFFD, the Unicode replacement character. In the malformed rows each bad byte yields one of
    // them, so the three bytes of the encoded surrogate become three.
    const OV_WCHAR bad = 0xFFFD;
    // The surrogate pair worked out: the four bytes stand for U+1F3B5. Less 0x10000 that is
    // 0xF3B5, whose upper ten bits are 0x3C and lower ten 0x3B5; added to 0xD800 and 0xDC00 they
    // give 0xD83C and 0xDFB5.
    const Row rows[] = {
        {"ASCII", "C:\\Music", OVRUDIDADO_TEXT("C:\\Music"), true},
        {"two and three bytes", "M\xc3\xbcsik \xe6\x9d\xb1", OVRUDIDADO_TEXT("M\u00fcsik \u6771"),
         true},
        {"four bytes: a surrogate pair", "\xf0\x9f\x8e\xb5",
         WString{static_cast<OV_WCHAR>(0xD83C), static_cast<OV_WCHAR>(0xDFB5)}, true},
        {"empty", "", WString(), true},
        {"a stray continuation byte", "a\x80z", WString{'a', bad, 'z'}, false},
        {"an overlong zero", "\xc0\x80", WString{bad, bad}, false},
        {"an encoded surrogate", "\xed\xa0\x80", WString{bad, bad, bad}, false},
        {"cut short", "\xe6\x9d", WString{bad, bad}, false},
        {"over U+10FFFF", "\xf4\x90\x80\x80", WString{bad, bad, bad, bad}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.utf16, OVRUDidado::ToWString(row.utf8));
        if (row.round_trip) {
            EXPECT_EQ(row.utf8, OVRUDidado::ToUtf8(row.utf16));
        }
    }
    // A lone surrogate has no UTF-8 form of its own.
    EXPECT_EQ("a\xef\xbf\xbd", OVRUDidado::ToUtf8(WString{'a', static_cast<OV_WCHAR>(0xD800)}));
    // The expected text is split in two literals because a hex escape takes in every hex digit
    // that follows, and "b" is one.
    EXPECT_EQ(
        "\xef\xbf\xbd"
        "b",
        OVRUDidado::ToUtf8(WString{static_cast<OV_WCHAR>(0xDC00), 'b'}));
}

TEST(CppLayerText, ResultTextsBecomeResources) {
    const Resource full = OVRUDidado::ParseResource(
        "FilePath: /m/a b.mp3\r\nURL: http://h/files/1/a%20b.mp3\r\nVirtualURL: "
        "http://h/virtual/1.mp3\r\nMimeType: audio/mpeg\r\nSize: 5000000000\r\n"
        "Thumbnail: /d/VivovaAlbumArt/77.jpg (3 bytes)\r\n");
    EXPECT_EQ("/m/a b.mp3", full.file_path);
    EXPECT_EQ("http://h/files/1/a%20b.mp3", full.url);
    EXPECT_EQ("http://h/virtual/1.mp3", full.virtual_url);
    EXPECT_EQ("audio/mpeg", full.mime_type);
    // The size is beyond 32 bits, so a narrower type on the way would change the number.
    EXPECT_EQ(5000000000LL, full.size);
    // The " (3 bytes)" after the file name is not part of the path and is cut off.
    EXPECT_EQ("/d/VivovaAlbumArt/77.jpg", full.thumbnail);
    EXPECT_EQ(6u, full.fields.size());

    // LF alone (the Windows library reads the file in text mode), keys of
    // another agent kept, lines without ": " and bad sizes left out.
    const Resource odd =
        OVRUDidado::ParseResource("URL: u\nX-Own: v: w\nnonsense\nSize: 12a\nThumbnail: t.jpg");
    EXPECT_EQ("u", odd.url);
    // A size that is not wholly digits leaves -1, rather than the 12 a lenient parser would read.
    EXPECT_EQ(-1, odd.size);
    EXPECT_EQ("t.jpg", odd.thumbnail);
    // Four of the five lines are kept: only "nonsense" has no separator. The bad size still stands
    // among the fields as text, though size does not take it.
    ASSERT_EQ(4u, odd.fields.size());
    EXPECT_EQ("X-Own", odd.fields[1].first);
    // The line is split at its first ": ", so a later one stays in the value.
    EXPECT_EQ("v: w", odd.fields[1].second);
    EXPECT_EQ("", OVRUDidado::ParseResource("").url);
}

TEST(CppLayerText, OutcomesSayWhatTheyHold) {
    // Both hold 7, so the fallback of 1 from bad shows that value_or goes by the result and not by
    // the value stored.
    const Outcome<int> good{Result::Ok, 7}, bad{Result::NotConnected, 7};
    EXPECT_EQ(7, good.value_or(1));
    EXPECT_EQ(1, bad.value_or(1));
    EXPECT_EQ(Result::Ok, good.error());
    EXPECT_EQ(Result::NotConnected, bad.error());
    EXPECT_TRUE(static_cast<bool>(good));
    EXPECT_FALSE(static_cast<bool>(bad));
    Outcome<std::string> text{Result::Ok, "kept"};
    // Called on a moved outcome, value_or must still hand out the held text and not the fallback.
    EXPECT_EQ("kept", std::move(text).value_or("other"));
    EXPECT_EQ("stopped", std::string(OVRUDidado::StateName(OVRUDidado::ServerState::Stopped)));
    EXPECT_EQ("paused", std::string(OVRUDidado::StateName(OVRUDidado::ScanState::Paused)));
    // A number outside the enumeration still gets a printable name.
    EXPECT_EQ("unknown", std::string(OVRUDidado::StateName(static_cast<OVRUDidado::ScanState>(9))));
}

}  // namespace
