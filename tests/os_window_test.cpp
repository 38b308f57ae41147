// The hidden window: a class registered, a window on a thread of its own
// that pumps, and messages sent to it by class name from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/testing.h"

namespace {

const unsigned kTestMessage = 0x8001;  // WM_APP + 1

// One record for each message TestProc keeps, with the thread it ran on, so that a test can check
// both the order of the messages and which thread answered them.
struct Received {
    unsigned message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    std::thread::id thread;
};

// Guards s_received, which the window threads append to while the test's own thread empties it.
std::mutex s_received_lock;
std::vector<Received> s_received;

// The answer uses both parameters unevenly, so a lost or swapped one changes it: 21 and 5 give 47,
// while 5 and 21 would give 31.
std::intptr_t OS_CALLBACK TestProc(os::window_t window, unsigned message, std::uintptr_t wparam,
                                   std::intptr_t lparam) {
    // Other messages, such as those a window gets while it is created, are left out of the record,
    // so that a test can expect an exact count.
    if (message != kTestMessage && message != os::kWmPowerBroadcast && message != os::kWmDestroy)
        return os::DefaultWindowProc(window, message, wparam, lparam);
    std::lock_guard<std::mutex> hold(s_received_lock);
    s_received.push_back(Received{message, wparam, lparam, std::this_thread::get_id()});
    return message == kTestMessage ? static_cast<std::intptr_t>(wparam) * 2 + lparam : 0;
}

// A window thread as the library runs one: register, create, pump until
// told to stop, destroy, unregister.
class WindowThread {
public:
    // Returns only once Run has set m_ready or m_failed, so Failed(), OwnResult() and OwnFound()
    // have their final values from then on.
    explicit WindowThread(const std::string& class_name, os::WindowProc procedure = TestProc)
        : m_class(class_name),
          m_procedure(procedure),
          m_ready(false),
          m_failed(false),
          m_stop(false),
          m_own_result(0),
          m_thread([this] { Run(); }) {
        while (!m_ready && !m_failed) os::SleepMs(1);
    }
    ~WindowThread() { Stop(); }
    // Joins the thread, so on return the window is destroyed and its class unregistered. A second
    // call, such as the destructor's after an explicit Stop, finds nothing to join and does no
    // harm.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool Failed() const { return m_failed; }
    // Only meaningful before Stop: a joined std::thread gives the id of no thread.
    std::thread::id Id() const { return m_thread.get_id(); }
    std::intptr_t OwnResult() const { return m_own_result; }
    bool OwnFound() const { return m_own_found; }

private:
    void Run() {
        if (!os::RegisterWindowClass(m_class.c_str(), m_procedure)) {
            m_failed = true;
            return;
        }
        os::window_t window =
            os::CreateHiddenWindow(m_class.c_str(), (m_class + " Window").c_str());
        if (window == nullptr) {
            // Run leaves early here, so the class registered above has to be taken back by hand.
            os::UnregisterWindowClass(m_class.c_str());
            m_failed = true;
            return;
        }
        // A send from the owning thread is a direct call.
        bool found = false;
        // Done before the pump loop starts, so the answer cannot depend on pumping. With TestProc
        // it is 100 * 2 + 1 = 201.
        m_own_result = os::SendToWindowClass(m_class.c_str(), kTestMessage, 100, 1, &found);
        m_own_found = found;
        // Set last: the constructor waits for this flag, and both results must be stored by then.
        m_ready = true;
        while (!m_stop) {
            // Sleeps only when no message was pumped, so waiting messages are handled without a
            // pause and an idle thread does not spin.
            if (!os::PumpOneMessage()) os::SleepMs(1);
        }
        // The window goes first and on the thread that created it: Win32 lets no other thread
        // destroy it, and keeps a class registered while a window of it exists.
        os::DestroyHiddenWindow(window);
        os::UnregisterWindowClass(m_class.c_str());
    }

    std::string m_class;
    os::WindowProc m_procedure;
    std::atomic<bool> m_ready;
    std::atomic<bool> m_failed;
    std::atomic<bool> m_stop;
    std::atomic<std::intptr_t> m_own_result;
    std::atomic<bool> m_own_found{false};
    // Declared last because members are initialised in this order: Run starts at once and reads
    // the flags and the class name.
    std::thread m_thread;
};

// The process id keeps test processes running side by side apart, the serial number the windows
// within one process.
std::string UniqueClass() {
    static int s_serial = 0;
    return "OvmsTest Window Class " + std::to_string(os::CurrentProcessId()) + "-" +
           std::to_string(++s_serial);
}

// Empties the list as it reads it, so tests also call it just to drop what earlier windows left.
std::vector<Received> TakeReceived() {
    std::lock_guard<std::mutex> hold(s_received_lock);
    std::vector<Received> taken;
    taken.swap(s_received);
    return taken;
}

TEST(OsWindow, SendReachesTheProcedureOnItsThread) {
    TakeReceived();
    const std::string class_name = UniqueClass();
    WindowThread window(class_name);
    ASSERT_FALSE(window.Failed());
    EXPECT_TRUE(window.OwnFound());
    EXPECT_EQ(window.OwnResult(), 201);

    bool found = false;
    EXPECT_EQ(os::SendToWindowClass(class_name.c_str(), kTestMessage, 21, 5, &found), 47);
    EXPECT_TRUE(found);
    // Class names do not depend on letter case.
    std::string upper = class_name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    found = false;
    EXPECT_EQ(os::SendToWindowClass(upper.c_str(), os::kWmPowerBroadcast, 7, 0, &found), 0);
    EXPECT_TRUE(found);
    // Read before Stop, which joins the thread and so clears its id.
    const std::thread::id owner = window.Id();
    window.Stop();

    const std::vector<Received> received = TakeReceived();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].message, kTestMessage);  // the owner's own send
    EXPECT_EQ(received[0].wparam, 100u);
    EXPECT_EQ(received[1].message, kTestMessage);
    EXPECT_EQ(received[1].wparam, 21u);
    EXPECT_EQ(received[1].lparam, 5);
    EXPECT_EQ(received[2].message, os::kWmPowerBroadcast);
    EXPECT_EQ(received[2].wparam, 7u);
    EXPECT_EQ(received[3].message, os::kWmDestroy);  // destruction tells the procedure
    for (const Received& r : received) EXPECT_EQ(r.thread, owner);

    // Destroyed and unregistered: no window of the class is left.
    found = true;
    // found starts out true, so the false expected below must have been written by this call.
    EXPECT_EQ(os::SendToWindowClass(class_name.c_str(), kTestMessage, 1, 1, &found), 0);
    EXPECT_FALSE(found);
}

TEST(OsWindow, SendersOfManyThreadsAllGetTheirAnswer) {
    TakeReceived();
    const std::string class_name = UniqueClass();
    WindowThread window(class_name);
    ASSERT_FALSE(window.Failed());
    std::atomic<int> right(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the senders run. Each wparam is
        // different, so an answer handed to the wrong sender is not counted: t = 2, i = 3 sends
        // 203 and expects 407.
        senders.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                bool found = false;
                const std::intptr_t result =
                    os::SendToWindowClass(class_name.c_str(), kTestMessage,
                                          static_cast<std::uintptr_t>(t * 100 + i), 1, &found);
                if (found && result == (t * 100 + i) * 2 + 1) ++right;
            }
        });
    }
    // The senders are joined before the window stops, as they need it to pump until their last
    // answer.
    for (std::thread& sender : senders) sender.join();
    window.Stop();
    EXPECT_EQ(right.load(), 100);
    TakeReceived();
}

// Ping's procedure sends to Pong, whose procedure sends back to Ping while
// Ping's thread is still waiting for its answer: the waiting sender answers
// what is sent to its own window meanwhile, as SendMessage does.
const unsigned kPing = 0x8002;
const unsigned kPong = 0x8003;
const unsigned kBack = 0x8004;
// The procedures get no pointer to the test's data, so they find each other's class through these
// names, which are set before either window thread starts.
std::string s_ping_class;
std::string s_pong_class;

std::intptr_t OS_CALLBACK PingProc(os::window_t window, unsigned message, std::uintptr_t wparam,
                                   std::intptr_t lparam) {
    bool found = false;
    if (message == kPing)
        return os::SendToWindowClass(s_pong_class.c_str(), kPong, wparam + 1, 0, &found) + 1000;
    if (message == kBack) return static_cast<std::intptr_t>(wparam) * 10;
    return os::DefaultWindowProc(window, message, wparam, lparam);
}

std::intptr_t OS_CALLBACK PongProc(os::window_t window, unsigned message, std::uintptr_t wparam,
                                   std::intptr_t lparam) {
    bool found = false;
    if (message == kPong)
        return os::SendToWindowClass(s_ping_class.c_str(), kBack, wparam + 1, 0, &found) + 100;
    return os::DefaultWindowProc(window, message, wparam, lparam);
}

TEST(OsWindow, WaitingSenderAnswersSendsToItsOwnWindow) {
    s_ping_class = UniqueClass();
    s_pong_class = UniqueClass();
    WindowThread ping(s_ping_class, PingProc);
    WindowThread pong(s_pong_class, PongProc);
    ASSERT_FALSE(ping.Failed());
    ASSERT_FALSE(pong.Failed());
    bool found = false;
    // Ping gets 1 and sends 2 to Pong, which sends 3 back; that returns 30, Pong adds 100 and Ping
    // adds 1000, making 1130. Each hop leaves its own mark on the sum.
    EXPECT_EQ(os::SendToWindowClass(s_ping_class.c_str(), kPing, 1, 0, &found), 1130);
    EXPECT_TRUE(found);
}

TEST(OsWindow, UnknownClassAndSecondRegistration) {
    bool found = true;
    EXPECT_EQ(os::SendToWindowClass("OvmsTest no such class", kTestMessage, 1, 1, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(os::CreateHiddenWindow("OvmsTest no such class", "title"), nullptr);

    const std::string class_name = UniqueClass();
    ASSERT_TRUE(os::RegisterWindowClass(class_name.c_str(), TestProc));
    // A name already registered is refused, even with the same procedure; once unregistered, it
    // can be used again.
    EXPECT_FALSE(os::RegisterWindowClass(class_name.c_str(), TestProc));
    os::UnregisterWindowClass(class_name.c_str());
    EXPECT_TRUE(os::RegisterWindowClass(class_name.c_str(), TestProc));
    os::UnregisterWindowClass(class_name.c_str());
}

}  // namespace
