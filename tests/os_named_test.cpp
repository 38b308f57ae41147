// Named kernel objects: the restart event as the service side creates it and
// the library sets it, and the global test-log mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "os/tools.h"
#include "os/testing.h"

namespace {

// Names of this run only, in the global namespace as the library uses them.
std::string UniqueName(const char* kind) {
    static std::atomic<int> s_serial(0);
    return std::string("Global\\OvmsTest") + kind + " " + std::to_string(os::CurrentProcessId()) +
           "/" + std::to_string(++s_serial);
}

TEST(OsNamed, SignalOfAMissingEventFailsWithNotFound) {
    EXPECT_EQ(os::SignalNamedEvent(UniqueName("Event").c_str()), 2);
}

TEST(OsNamed, EventIsSetOnceAndResetsItself) {
    const std::string name = UniqueName("Event");
    void* event = os::CreateNamedEvent(name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(os::WaitNamedEvent(event, 0));  // not signalled at creation

    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    EXPECT_TRUE(os::WaitNamedEvent(event, 1000));
    EXPECT_FALSE(os::WaitNamedEvent(event, 0));  // the wait took the signal

    // An event is set or not: two signals before a wait release one wait.
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    EXPECT_TRUE(os::WaitNamedEvent(event, 0));
    EXPECT_FALSE(os::WaitNamedEvent(event, 50));

    os::CloseNamedEvent(event);
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 2);  // gone with its creator
}

// A second creator of the same name opens the first one's event; when it
// closes its handle, the first one's name stays and its signals still arrive.
TEST(OsNamed, ASecondHandleLeavesTheNameWithItsCreator) {
    const std::string name = UniqueName("Event");
    void* first = os::CreateNamedEvent(name.c_str());
    ASSERT_NE(first, nullptr);
    void* second = os::CreateNamedEvent(name.c_str());
    ASSERT_NE(second, nullptr);
    os::CloseNamedEvent(second);
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    EXPECT_TRUE(os::WaitNamedEvent(first, 1000));
    os::CloseNamedEvent(first);
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 2);
}

TEST(OsNamed, SignalWakesAWaitingThread) {
    const std::string name = UniqueName("Event");
    void* event = os::CreateNamedEvent(name.c_str());
    ASSERT_NE(event, nullptr);
    std::atomic<int> woke(-1);
    std::thread waiter([&] { woke = os::WaitNamedEvent(event, 10000) ? 1 : 0; });
    os::SleepMs(50);
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    waiter.join();
    EXPECT_EQ(woke.load(), 1);
    os::CloseNamedEvent(event);
}

TEST(OsNamed, GlobalMutexExistsWhileHeld) {
    const std::string name = UniqueName("_WriteMutex");
    EXPECT_FALSE(os::GlobalMutexExists(name.c_str()));
    void* mutex = os::CreateGlobalMutex(name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(os::GlobalMutexExists(name.c_str()));
    // A second creation opens the same object, as a second process loading
    // the library does.
    void* again = os::CreateGlobalMutex(name.c_str());
    EXPECT_NE(again, nullptr);
    os::CloseGlobalMutex(again);
    os::CloseGlobalMutex(mutex);
    EXPECT_FALSE(os::GlobalMutexExists(name.c_str()));
    os::CloseGlobalMutex(nullptr);
}

}  // namespace
