// Threads, unnamed mutexes, auto-reset events and the clock of the OS layer.
#include <gtest/gtest.h>

#include <atomic>

#include "os/os.h"
#include "os/testing.h"

namespace {

struct Gate {
    os::event_t go;
    os::event_t done;
    int value;
};

unsigned OS_CALLBACK WaitThenSet(void* argument) {
    Gate* gate = static_cast<Gate*>(argument);
    const os::event_t go[] = {gate->go};
    os::WaitEvents(go, 1, -1);
    gate->value = 42;
    os::SignalEvent(gate->done);
    return 0;
}

struct Counter {
    os::mutex_t mutex;
    long value;
};

unsigned OS_CALLBACK CountUnderLock(void* argument) {
    Counter* counter = static_cast<Counter*>(argument);
    for (int i = 0; i < 5000; ++i) {
        os::LockMutex(counter->mutex);
        // A read and a later write: lost updates show up without the lock.
        const long seen = counter->value;
        if (i % 500 == 0) os::SleepMs(0);
        counter->value = seen + 1;
        os::UnlockMutex(counter->mutex);
    }
    return 0;
}

// A thread that takes the lock once and notes its turn.
struct Queue {
    os::mutex_t mutex;
    std::atomic<int> next{0};
    int order[8];
};

struct InQueue {
    Queue* queue;
    int id;
};

unsigned OS_CALLBACK TakeTurn(void* argument) {
    InQueue* self = static_cast<InQueue*>(argument);
    os::LockMutex(self->queue->mutex);
    self->queue->order[self->queue->next++] = self->id;
    os::UnlockMutex(self->queue->mutex);
    return 0;
}

}  // namespace

TEST(OsThreads, StartWaitAndClose) {
    Gate gate = {os::NewEvent(), os::NewEvent(), 0};
    ASSERT_NE(nullptr, gate.go);
    const os::thread_t thread = os::StartThread(&WaitThenSet, &gate);
    ASSERT_NE(nullptr, thread);
    EXPECT_FALSE(os::WaitThread(thread, 50)) << "still waiting for its event";
    os::SignalEvent(gate.go);
    EXPECT_TRUE(os::WaitThread(thread, -1));
    EXPECT_EQ(42, gate.value);
    // The handle stays valid after the thread has ended.
    os::SleepMs(20);
    EXPECT_TRUE(os::WaitThread(thread, 0));
    os::CloseThread(thread);
    os::FreeEvent(gate.go);
    os::FreeEvent(gate.done);
}

// Closing the handle of a running thread lets it run on to its end.
TEST(OsThreads, CloseWhileRunning) {
    Gate gate = {os::NewEvent(), os::NewEvent(), 0};
    const os::thread_t thread = os::StartThread(&WaitThenSet, &gate);
    ASSERT_NE(nullptr, thread);
    os::CloseThread(thread);
    os::SignalEvent(gate.go);
    const os::event_t done[] = {gate.done};
    EXPECT_EQ(0, os::WaitEvents(done, 1, 5000));
    EXPECT_EQ(42, gate.value);
    os::SleepMs(20);  // let the thread leave before its events go
    os::FreeEvent(gate.go);
    os::FreeEvent(gate.done);
}

TEST(OsEvents, WaitOnTwoAutoReset) {
    const os::event_t events[] = {os::NewEvent(), os::NewEvent()};
    ASSERT_NE(nullptr, events[0]);
    ASSERT_NE(nullptr, events[1]);
    EXPECT_EQ(os::kWaitTimeout, os::WaitEvents(events, 2, 50)) << "not signalled at creation";

    os::SignalEvent(events[1]);
    EXPECT_EQ(1, os::WaitEvents(events, 2, 1000));
    EXPECT_EQ(os::kWaitTimeout, os::WaitEvents(events, 2, 0)) << "the wait reset it";

    // A signal is kept until a wait takes it; twice is still once.
    os::SignalEvent(events[0]);
    os::SignalEvent(events[0]);
    os::SignalEvent(events[1]);
    EXPECT_EQ(0, os::WaitEvents(events, 2, 0)) << "the lowest index first";
    EXPECT_EQ(1, os::WaitEvents(events, 2, 0));
    EXPECT_EQ(os::kWaitTimeout, os::WaitEvents(events, 2, 0));

    EXPECT_EQ(os::kWaitFailed, os::WaitEvents(events, 0, 0));
    os::FreeEvent(events[0]);
    os::FreeEvent(events[1]);
    os::FreeEvent(nullptr);
}

TEST(OsEvents, SignalFromAnotherThreadWakesAWait) {
    Gate gate = {os::NewEvent(), os::NewEvent(), 0};
    const os::thread_t thread = os::StartThread(&WaitThenSet, &gate);
    ASSERT_NE(nullptr, thread);
    const os::event_t idle = os::NewEvent();
    os::SleepMs(20);
    os::SignalEvent(gate.go);
    const os::event_t events[] = {idle, gate.done};
    EXPECT_EQ(1, os::WaitEvents(events, 2, 10000));
    EXPECT_TRUE(os::WaitThread(thread, 10000));
    os::CloseThread(thread);
    os::FreeEvent(idle);
    os::FreeEvent(gate.go);
    os::FreeEvent(gate.done);
}

TEST(OsMutex, ExcludesOtherThreads) {
    Counter counter = {os::NewMutex(), 0};
    ASSERT_NE(nullptr, counter.mutex);
    os::thread_t threads[4];
    for (os::thread_t& t : threads) {
        t = os::StartThread(&CountUnderLock, &counter);
        ASSERT_NE(nullptr, t);
    }
    for (os::thread_t t : threads) {
        EXPECT_TRUE(os::WaitThread(t, -1));
        os::CloseThread(t);
    }
    EXPECT_EQ(4 * 5000, counter.value);
    // The owner may take it again, as a Win32 mutex allows.
    os::LockMutex(counter.mutex);
    os::LockMutex(counter.mutex);
    os::UnlockMutex(counter.mutex);
    os::UnlockMutex(counter.mutex);
    os::FreeMutex(counter.mutex);
    os::FreeMutex(nullptr);
}

// Waiters get the lock in the order in which they came, and an owner that
// releases and locks again at once queues behind them instead of taking it
// straight back.
TEST(OsMutex, HandedOverFirstComeFirstServed) {
    Queue queue;
    queue.mutex = os::NewMutex();
    ASSERT_NE(nullptr, queue.mutex);
    os::LockMutex(queue.mutex);
    EXPECT_EQ(0, os::MutexWaiters(queue.mutex));  // the owner alone
    InQueue waiters[4];
    os::thread_t threads[4];
    for (int i = 0; i < 4; ++i) {
        waiters[i].queue = &queue;
        waiters[i].id = i + 1;
        threads[i] = os::StartThread(&TakeTurn, &waiters[i]);
        ASSERT_NE(nullptr, threads[i]);
        // The thread is in the lock's queue, however long that took on a
        // busy machine, before the next one starts: the queue's order is
        // the order of the starts.
        for (int wait = 0; wait < 30000 && os::MutexWaiters(queue.mutex) < i + 1; ++wait)
            os::SleepMs(1);
        ASSERT_EQ(i + 1, os::MutexWaiters(queue.mutex)) << "thread " << i + 1 << " never queued";
    }
    os::UnlockMutex(queue.mutex);
    os::LockMutex(queue.mutex);  // behind the four
    queue.order[queue.next++] = 0;
    os::UnlockMutex(queue.mutex);
    for (os::thread_t t : threads) {
        EXPECT_TRUE(os::WaitThread(t, -1));
        os::CloseThread(t);
    }
    ASSERT_EQ(5, queue.next.load());
    for (int i = 0; i < 5; ++i) EXPECT_EQ((i + 1) % 5, queue.order[i]) << "turn " << i;
    EXPECT_EQ(0, os::MutexWaiters(queue.mutex));
    os::FreeMutex(queue.mutex);
}

TEST(OsTime, ClockAndCalendar) {
    const std::uint32_t start = os::TickCount();
    os::SleepMs(50);
    const std::uint32_t elapsed = os::TickCount() - start;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 60000u);

    os::LocalTime now;
    os::NowLocal(&now);
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
    EXPECT_TRUE(now.second >= 0 && now.second <= 59);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
    EXPECT_GT(os::UnixTime(), 1577836800);  // after 2020-01-01

    EXPECT_NE(0u, os::CurrentProcessId());
    EXPECT_NE(0u, os::CurrentThreadId());
}
