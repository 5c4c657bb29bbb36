/*
 * Tests Queue behaviour against the shared pool, from a fixture that owns the main loop and a
 * manual clock. Each test posts blocks, then pumps the main loop with RunLoop::runUntil until an
 * atomic flag or counter shows the work is done. The pumping matters because main-queue blocks run
 * only on that loop. Blocks capture the test's locals by reference, so every wait must end before
 * those locals go out of scope. Thread counts come from /proc/self/task and are checked against
 * the pool's kMaxThreads. The last two tests run in separate death-test processes.
 */
#include "pelmar/platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/Semaphore.h"
#include "pelmar/platform/dispatch/internal/ThreadPool.h"
#include "pelmar/platform/dispatch/testing/IdleThreadTimeout.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"

namespace pelmar::dispatch {
namespace {

using QueueTest = test::MainLoopFixture;

TEST_F(QueueTest, SerialQueueRunsBlocksOneAtATimeInFifoOrder) {
    constexpr int kBlocks = 1000;
    auto queue = Queue::serial("test.serial");
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // touched only by the queue's blocks: TSan checks the exclusion
    std::atomic<int> finished{0};
    for (int i = 0; i < kBlocks; ++i) {
        queue->async([&, i] {
            // exchange returns the flag's previous value, so true means another block had entered
            // and not yet left.
            if (inside.exchange(true)) {
                overlapped = true;
            }
            order.push_back(i);
            inside = false;
            ++finished;
        });
    }
    // A false result ends the test here, so the checks below never read a partly filled vector.
    ASSERT_TRUE(RunLoop::runUntil([&] { return finished == kBlocks; }));
    EXPECT_FALSE(overlapped);
    // Block i appends i, so FIFO order means index i holds i.
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

TEST_F(QueueTest, SerialSyncWaitsForEarlierBlocksAndHoldsTheQueue) {
    auto queue = Queue::serial("test.sync");
    std::vector<int> items;
    for (int i = 0; i < 100; ++i) {
        queue->async([&items, i] { items.push_back(i); });
    }
    // The sync block is queued behind all 100 async blocks, so it sees every push; sync hands back
    // the lambda's result, here 100.
    const auto seen = queue->sync([&] {
        EXPECT_TRUE(queue->isCurrent());
        return items.size();
    });
    EXPECT_EQ(seen, 100u);
}

TEST_F(QueueTest, SyncReturnsTheValueAndRethrowsOnEveryKindOfQueue) {
    struct Case {
        const char* name;
        std::shared_ptr<Queue> queue;
    };

    const Case cases[] = {
            {"serial", Queue::serial("test.serial")},
            {"concurrent", Queue::concurrent("test.concurrent")},
            {"global", Queue::global()},
            {"main", Queue::main()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        int value = 0;
        bool rethrown = false;
        // From another thread, so that the main queue's sync is legal; the test pumps the loop.
        std::thread caller([&] {
            // 7 shows the block ran with its own queue current; -1 would mean it was not.
            value = c.queue->sync([&] { return c.queue->isCurrent() ? 7 : -1; });
            try {
                // The exception thrown inside the block must come out of sync in the caller's
                // thread.
                c.queue->sync([] { throw std::runtime_error("inside"); });
            } catch (const std::runtime_error& error) {
                rethrown = std::string(error.what()) == "inside";
            }
            done = true;
        });
        // The main thread pumps the loop so that the main case's sync can run; the thread is
        // joined only after it is done.
        ASSERT_TRUE(RunLoop::runUntil([&] { return done.load(); }));
        caller.join();
        EXPECT_EQ(value, 7);
        EXPECT_TRUE(rethrown);
    }
}

TEST_F(QueueTest, ConcurrentQueueRunsBlocksSideBySide) {
    auto queue = Queue::concurrent("test.concurrent");
    Semaphore firstStarted;
    Semaphore secondStarted;
    std::atomic<int> finished{0};
    // Each block waits for the other to start: they finish only when they run at once.
    queue->async([&] {
        firstStarted.signal();
        // On a serial queue this wait would never end, because the second block could not start,
        // and runUntil would report false.
        secondStarted.wait();
        ++finished;
    });
    queue->async([&] {
        secondStarted.signal();
        firstStarted.wait();
        ++finished;
    });
    EXPECT_TRUE(RunLoop::runUntil([&] { return finished == 2; }));
}

TEST_F(QueueTest, BackgroundQueuesAreIdleOnlyWhileNoBlockThatCanRunWaitsOrRuns) {
    // Start from settled pools, so that leftover work from earlier tests does not count.
    ASSERT_TRUE(RunLoop::runUntil(backgroundQueuesAreIdle));
    auto queue = Queue::serial("test.idle");
    std::latch release(1);
    // The first block holds the queue at the latch, so the second stays queued and the queues are
    // not idle.
    queue->async([&] { release.wait(); });
    queue->async([] {});
    EXPECT_FALSE(backgroundQueuesAreIdle());
    release.count_down();
    EXPECT_TRUE(RunLoop::runUntil(backgroundQueuesAreIdle));

    // Work that cannot run (a suspended queue's) or that the main loop runs does not count.
    auto suspended = Queue::serial("test.idle.suspended");
    suspended->suspend();
    suspended->async([] {});
    Queue::main()->async([] {});
    // A block is pending on the suspended queue and on the main queue, yet the background queues
    // still count as idle.
    EXPECT_TRUE(backgroundQueuesAreIdle());
    suspended->resume();
    EXPECT_TRUE(RunLoop::runUntil(backgroundQueuesAreIdle));
}

TEST_F(QueueTest, SuspendIsCountedOnEveryKindOfQueue) {
    struct Case {
        const char* name;
        std::shared_ptr<Queue> queue;
    };

    const Case cases[] = {
            {"serial", Queue::serial("test.serial")},
            {"concurrent", Queue::concurrent("test.concurrent")},
            {"main", Queue::main()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ran{false};
        c.queue->suspend();
        c.queue->suspend();
        c.queue->async([&] { ran = true; });
        // Two suspends need two resumes: after this one the queue is still suspended, and the
        // block stays unrun even after runUntilIdle drains the loop.
        c.queue->resume();
        EXPECT_TRUE(c.queue->isSuspended());
        RunLoop::runUntilIdle();
        EXPECT_FALSE(ran);
        c.queue->resume();
        EXPECT_FALSE(c.queue->isSuspended());
        EXPECT_TRUE(RunLoop::runUntil([&] { return ran.load(); }));
        c.queue->resume();  // unbalanced: ignored with a warning
        EXPECT_FALSE(c.queue->isSuspended());
    }
}

TEST_F(QueueTest, DelayedBlocksOnAWorkerQueueFollowTheManualClock) {
    auto queue = Queue::serial("test.delayed");
    std::atomic<int> ran{0};
    // The delay is measured on the fixture's manual clock, so only advance() makes it come due.
    queue->asyncAfter(2, [&] { ++ran; });
    clock().advance(1.5);
    // The sync block runs on the same serial queue, after any block that was already due; 1.5 s is
    // short of 2, so the counter is still 0.
    EXPECT_EQ(queue->sync([&] { return ran.load(); }), 0);
    // 1.5 + 0.5 = 2.0 reaches the delay.
    clock().advance(0.5);
    EXPECT_EQ(queue->sync([&] { return ran.load(); }), 1);  // posted before the sync
}

TEST_F(QueueTest, CurrentNamesTheInnermostQueue) {
    auto outer = Queue::serial("test.outer");
    auto inner = Queue::serial("test.inner");
    // The test body runs on the main thread, so the main queue is current here.
    EXPECT_EQ(Queue::current(), Queue::main());
    EXPECT_TRUE(isMainThread());

    std::string seen;
    // The inner block runs while the outer block is still on the stack, so both queues are
    // current, and current() names the inner one.
    outer->sync([&] {
        inner->sync([&] {
            seen = Queue::current()->label();
            EXPECT_TRUE(outer->isCurrent());
            EXPECT_TRUE(inner->isCurrent());
        });
    });
    EXPECT_EQ(seen, "test.inner");

    std::atomic<bool> done{false};
    bool onMain = true;
    outer->async([&] {
        // An async block on a serial queue runs on a pool thread, where neither the main thread
        // nor the main queue is current.
        onMain = isMainThread() || Queue::main()->isCurrent();
        done = true;
    });
    ASSERT_TRUE(RunLoop::runUntil([&] { return done.load(); }));
    EXPECT_FALSE(onMain);
}

// The threads of this process, as the kernel lists them.
std::ptrdiff_t processThreads() {
    // One directory entry per thread (Linux only).
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
}

TEST_F(QueueTest, SerialQueuesShareTheBoundedPoolAndHoldNoThreadsWhenIdle) {
    constexpr int kQueues = 300;
    const auto before = processThreads();
    std::vector<std::shared_ptr<Queue>> queues;
    std::latch release(1);
    std::atomic<int> finished{0};
    for (int i = 0; i < kQueues; ++i) {
        queues.push_back(Queue::serial("test.many"));
        // Every block waits until all are queued, so each pool thread stays busy and a new
        // block can only be taken by a new thread.
        queues.back()->async([&] {
            release.wait();
            ++finished;
        });
    }
    // Sampled while every block still waits at the latch, so each running block holds a thread;
    // blocks beyond kMaxThreads wait in the pool's queue.
    const auto busy = processThreads();
    release.count_down();
    ASSERT_TRUE(RunLoop::runUntil([&] { return finished == kQueues; }));
    const auto idle = processThreads();

    // A few threads of the runtime's own (sanitizer helpers) may start meanwhile; one thread per
    // queue would add 300.
    constexpr std::ptrdiff_t kUnrelatedThreads = 4;
    // The bound is 64 pool threads plus the unrelated allowance, far below the 300 that one thread
    // per queue would add.
    const auto bound = static_cast<std::ptrdiff_t>(internal::ThreadPool::kMaxThreads);
    EXPECT_LE(busy - before, bound + kUnrelatedThreads);
    EXPECT_LE(idle - before, bound + kUnrelatedThreads);
}

// Threads that a burst of work started end once they have been idle for the pool's timeout, and
// new work starts them again.
TEST_F(QueueTest, IdlePoolThreadsEndAfterTheirTimeoutAndNewWorkStartsThemAgain) {
    auto& pool = internal::ThreadPool::instance();
    const auto before = processThreads();
    constexpr int kBlocks = 8;
    {
        // Idle workers wait an hour: they outlive the burst.
        test::IdleThreadTimeout hour(3600);
        std::latch release(1);
        std::atomic<int> finished{0};
        for (int i = 0; i < kBlocks; ++i) {
            Queue::global()->async([&] {
                release.wait();
                ++finished;
            });
        }
        release.count_down();
        ASSERT_TRUE(RunLoop::runUntil([&] { return finished == kBlocks; }));
        // The hour-long timeout keeps every thread started for the burst alive after its block
        // finishes.
        EXPECT_GE(pool.threadCount(), static_cast<std::size_t>(kBlocks));
    }
    // Idle workers end at once: every thread of the burst goes.
    test::IdleThreadTimeout none(0);
    ASSERT_TRUE(RunLoop::runUntil([&] { return pool.threadCount() == 0; }));
    constexpr std::ptrdiff_t kUnrelatedThreads = 4;
    // Detached threads leave the kernel's list a little later, so this is polled too.
    ASSERT_TRUE(RunLoop::runUntil([&] { return processThreads() <= before + kUnrelatedThreads; }));

    std::atomic<bool> ran{false};
    // The pool starts from zero threads, so this block needs a fresh worker, which the zero
    // timeout ends again afterwards.
    Queue::global()->async([&] { ran = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return ran.load(); }));
    ASSERT_TRUE(RunLoop::runUntil([&] { return pool.threadCount() == 0; }));
}

TEST_F(QueueTest, RejectsANaNDelay) {
    EXPECT_THROW(Queue::main()->asyncAfter(std::nan(""), [] {}), std::invalid_argument);
    EXPECT_THROW(Queue::global()->asyncAfter(std::nan(""), [] {}), std::invalid_argument);
}

TEST_F(QueueTest, SyncOntoTheQueueYouAreOnAborts) {
    // With the threadsafe style the child process re-runs the test binary, rather than forking a
    // process that already has pool threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Queue::main()->sync([] {}), "main queue from the main thread would deadlock");
    EXPECT_DEATH(
            {
                auto a = Queue::serial("test.a");
                auto b = Queue::serial("test.b");
                a->sync([&] { b->sync([&] { a->sync([] {}); }); });
            },
            "serial queue 'test.a' from a block running on it would deadlock");
}

// At process exit the pool stops. Blocks queued after that can never run; a serial queue that kept
// them would keep alive what they hold, often the queue's own owner, and a sync caller would wait.
TEST_F(QueueTest, AfterThePoolStopsQueuedBlocksAreReleasedAndSyncStillReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                internal::ThreadPool::instance().shutdown();
                struct Owner {
                    // Both blocks capture owner; if either queue kept its block, owner would stay
                    // alive.
                    std::shared_ptr<Queue> serial = Queue::serial("test.owned.serial");
                    std::shared_ptr<Queue> concurrent = Queue::concurrent("test.owned.concurrent");
                };
                auto owner = std::make_shared<Owner>();
                const std::weak_ptr<Owner> watch = owner;
                owner->serial->async([owner] {});
                owner->concurrent->async([owner] {});
                const auto serial = owner->serial;
                owner.reset();
                if (!watch.expired()) {
                    // Exit code 1: one of the queues still holds its block.
                    std::_Exit(1);
                }
                auto synced = std::async(std::launch::async, [&] { serial->sync([] {}); });
                std::_Exit(synced.wait_for(std::chrono::seconds(5)) == std::future_status::ready
                                   ? 0
                                   : 2);
            },
            ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmar::dispatch
