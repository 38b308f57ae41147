// The unnamed mutex's turns, step by step: the lock's code on a platform of
// the test's own whose clock moves only when the test moves it, and which
// counts the lock's sleeps and wake-ups, so that every case below is one
// order of events and not a race.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "os/fair_mutex.inc"
#include "os/os.h"

namespace {

struct Steps {
    std::atomic<std::uint64_t> now{1000000};
    std::atomic<int> sleeps{0};        // without a deadline
    std::atomic<int> timed_sleeps{0};  // with one
    std::atomic<int> wakes{0};
    // The sleeps with a deadline now, under the lock's guard.
    std::atomic<std::mutex*> guard{nullptr};
    std::vector<std::condition_variable*> sleepers;
};
Steps* s_steps = nullptr;

// A deadline passes only when the test moves the clock past it: a sleep
// with a deadline lasts until a wake-up or a move of the clock.
struct SteppedPlatform {
    typedef std::mutex guard_t;
    typedef std::condition_variable cond_t;
    static void InitGuard(guard_t*) {}
    static void FreeGuard(guard_t*) {}
    static void Enter(guard_t* g) { g->lock(); }
    static void Leave(guard_t* g) { g->unlock(); }
    static void InitCond(cond_t*) {}
    static void FreeCond(cond_t*) {}
    static void Sleep(cond_t* c, guard_t* g) {
        ++s_steps->sleeps;
        std::unique_lock<std::mutex> lock(*g, std::adopt_lock);
        c->wait(lock);
        lock.release();
    }
    static void SleepUntil(cond_t* c, guard_t* g, std::uint64_t) {
        s_steps->guard = g;
        s_steps->sleepers.push_back(c);
        ++s_steps->timed_sleeps;
        std::unique_lock<std::mutex> lock(*g, std::adopt_lock);
        c->wait(lock);
        lock.release();
        for (auto it = s_steps->sleepers.begin(); it != s_steps->sleepers.end(); ++it)
            if (*it == c) {
                s_steps->sleepers.erase(it);
                break;
            }
    }
    static void Wake(cond_t* c) {
        ++s_steps->wakes;
        c->notify_one();
    }
    static std::uint64_t NowUs() { return s_steps->now.load(); }
    static std::uintptr_t Self() {
        static thread_local char s_me;
        return reinterpret_cast<std::uintptr_t>(&s_me);
    }
};

typedef FairMutex<SteppedPlatform> Mutex;

// Moves the clock and wakes every sleep with a deadline to look at it (the
// lock has slept with one before).
void MoveClock(std::uint64_t us) {
    s_steps->now += us;
    std::lock_guard<std::mutex> guard(*s_steps->guard.load());
    for (std::condition_variable* sleeper : s_steps->sleepers) sleeper->notify_all();
}

// Waits for a condition of the other thread, 10 s at most.
template <typename Condition>
bool Until(Condition condition) {
    for (int i = 0; i < 10000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

class OsMutexTurns : public ::testing::Test {
protected:
    OsMutexTurns() : m_steps(*new Steps), m_mutex(*new Mutex) { s_steps = &m_steps; }
    ~OsMutexTurns() override {
        if (m_waiter.joinable() && !Until([this] { return m_waiter_done.load(); })) {
            // A lock that never lets the waiter in: the test has failed; the
            // thread stays blocked in it, so it and its lock are left be.
            ADD_FAILURE() << "the waiter is still blocked in the lock";
            m_waiter.detach();
            return;
        }
        if (m_waiter.joinable()) m_waiter.join();
        delete &m_mutex;
        delete &m_steps;
        s_steps = nullptr;
    }

    // A thread that takes the lock once, queued behind the test's thread,
    // which holds it: returns once it sleeps at the head of the queue.
    bool StartWaiter() {
        m_waiter = std::thread([this] {
            m_mutex.Lock();
            m_waiter_had_it = true;
            m_mutex.Unlock();
            m_waiter_done = true;
        });
        return Until([this] { return m_steps.timed_sleeps.load() == 1; });
    }

    // The test's thread releases and takes the lock again ahead of the
    // waiter; false if the waiter was quicker.
    bool Overtake() {
        const int slept = m_steps.timed_sleeps.load();
        m_mutex.Unlock();  // the holder came uncontended: the waiter is woken
        m_mutex.Lock();
        if (m_waiter_had_it.load()) return false;
        // The waiter woke, found the lock held and sleeps with its deadline.
        return Until([&] { return m_steps.timed_sleeps.load() > slept; });
    }

    Steps& m_steps;
    Mutex& m_mutex;
    std::thread m_waiter;
    std::atomic<bool> m_waiter_had_it{false};
    std::atomic<bool> m_waiter_done{false};
};

// The count: with the clock standing still, an owner that takes the lock
// back at once overtakes the first waiter 32 times at most; then it is
// handed the lock and the owner queues behind it.
TEST_F(OsMutexTurns, TheFirstWaiterIsOvertakenAtMostThirtyTwoTimes) {
    m_mutex.Lock();
    ASSERT_TRUE(StartWaiter());
    int retaken = 0;
    for (int turn = 0; turn < 330 && !m_waiter_had_it.load(); ++turn) {
        m_mutex.Unlock();
        m_mutex.Lock();
        if (!m_waiter_had_it.load()) ++retaken;
    }
    m_mutex.Unlock();
    EXPECT_TRUE(m_waiter_had_it.load()) << "the waiter never got the lock in 330 turns";
    EXPECT_LE(retaken, Mutex::kMaxOvertakes);
    EXPECT_EQ(0u, m_mutex.Queued());
}

// The deadline: a first waiter that has waited kHeadWaitUs is handed the
// lock at the next release, however few times it was overtaken; the owner
// coming back queues behind it.
TEST_F(OsMutexTurns, AWaiterPastItsDeadlineIsHandedTheLock) {
    m_mutex.Lock();
    ASSERT_TRUE(StartWaiter());
    MoveClock(Mutex::kHeadWaitUs);
    // It woke, found the lock held, and now sleeps until it is handed it.
    ASSERT_TRUE(Until([this] { return m_steps.sleeps.load() == 1; }));
    m_mutex.Unlock();
    m_mutex.Lock();
    EXPECT_TRUE(m_waiter_had_it.load()) << "the owner took it back past the waiter's deadline";
    m_mutex.Unlock();
}

// No wake-up on a release by an owner that overtook: the waiter stays
// asleep on the free lock until its deadline passes, then takes it.  After
// that (overtaking did not pay), releases wake the first waiter again.
TEST_F(OsMutexTurns, AnOwnerThatOvertookLeavesTheWaiterToItsDeadline) {
    bool overtook = false;
    for (int round = 0; round < 20 && !overtook; ++round) {
        m_waiter_had_it = false;
        m_mutex.Lock();
        ASSERT_TRUE(StartWaiter());
        overtook = Overtake();
        if (!overtook) {  // the waiter was quicker: try again
            m_mutex.Unlock();
            m_waiter.join();
            m_waiter_done = false;
            m_steps.timed_sleeps = 0;
        }
    }
    ASSERT_TRUE(overtook) << "the waiter got in first in 20 rounds";
    const int wakes = m_steps.wakes.load();
    m_mutex.Unlock();
    EXPECT_EQ(wakes, m_steps.wakes.load()) << "the release woke the waiter";
    EXPECT_FALSE(m_waiter_had_it.load());
    MoveClock(Mutex::kHeadWaitUs);
    ASSERT_TRUE(Until([this] { return m_waiter_had_it.load(); }))
        << "the waiter slept past its deadline on a free lock";
    ASSERT_TRUE(Until([this] { return m_waiter_done.load(); }));
    m_waiter.join();

    // Left asleep once to no purpose: the next such release wakes.
    m_waiter_had_it = false;
    m_waiter_done = false;
    m_steps.timed_sleeps = 0;
    m_mutex.Lock();
    ASSERT_TRUE(StartWaiter());
    m_mutex.Unlock();
    m_mutex.Lock();  // came uncontended, so this takes it as an overtaker
    if (!m_waiter_had_it.load()) {
        const int before = m_steps.wakes.load();
        m_mutex.Unlock();
        EXPECT_LT(before, m_steps.wakes.load()) << "left asleep again";
    } else {
        m_mutex.Unlock();
    }
    EXPECT_TRUE(Until([this] { return m_waiter_had_it.load(); }));
}

}  // namespace
