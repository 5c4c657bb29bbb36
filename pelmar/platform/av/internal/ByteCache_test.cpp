/*
 * Tests ByteCache through its public calls alone: where it keeps its file, how stored stretches
 * merge and are read up to their ends, how a waiting read reports its offset and is woken by a
 * store, a failure, a finish or its stop check, how passive reads stay unseen by the fetch, and
 * how the byte bound fails the fetch. Threads play the readers while the test body plays the
 * fetch, using waitForWant() or waitUntil() to know a reader is already waiting before it acts.
 */
#include "pelmar/platform/av/internal/ByteCache.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <atomic>
#include <filesystem>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av::internal {
namespace {

// Counting bytes that wrap past 255, so each value tells its offset within the data: bytes(200,
// 100) holds 200…255, then 0…43.
std::vector<uint8_t> bytes(int from, int count) {
    std::vector<uint8_t> out(static_cast<size_t>(count));
    std::iota(out.begin(), out.end(), static_cast<uint8_t>(from));
    return out;
}

class ByteCacheTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so an empty folder proves the cache file was unlinked.
    pelmar::test::TempDir folder_{"byte-cache"};
};

TEST_F(ByteCacheTest, LeavesNoFileInItsFolder) {
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    const auto data = bytes(0, 100);
    // No begin() is called: bytes may be stored before any size is announced.
    ASSERT_TRUE(cache->store(0, data.data(), data.size()));
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()))
            << "the file is unlinked at once: a crash leaves nothing behind";
    uint8_t out[100] = {};
    EXPECT_EQ(cache->read(0, out, 100, nullptr), 100);
    EXPECT_EQ(out[99], 99);
}

// With a size of 1000, a tail at 900 and a head at 0 leave a gap from 50 to 900 that
// firstMissingAt and missingEndAt report from either side.
TEST_F(ByteCacheTest, KeepsStretchesWhereverTheyLieAndReadsEachUpToItsEnd) {
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->begin(1000));
    const auto tail = bytes(200, 100);
    const auto head = bytes(0, 50);
    ASSERT_TRUE(cache->store(900, tail.data(), tail.size()));
    ASSERT_TRUE(cache->store(0, head.data(), head.size()));
    EXPECT_EQ(cache->contiguous(), 50);
    EXPECT_EQ(cache->stored(), 150);
    EXPECT_EQ(cache->firstMissingAt(0), 50);
    EXPECT_EQ(cache->missingEndAt(50), 900);
    EXPECT_EQ(cache->firstMissingAt(900), 1000);

    uint8_t out[200] = {};
    // The tail holds bytes(200, 100) at 900, so offset 950 is its index 50, value 250; only 50
    // bytes remain before 1000, so the read of 200 gets 50.
    EXPECT_EQ(cache->read(950, out, 200, nullptr), 50) << "up to the end of the stretch";
    EXPECT_EQ(out[0], static_cast<uint8_t>(250));
    // Offset 1000 equals the announced size, so the read meets the end rather than waiting.
    EXPECT_EQ(cache->read(1000, out, 10, nullptr), AVERROR_EOF);

    // Stretches that meet become one; bytes stored twice count once.
    const auto middle = bytes(40, 860);
    // The middle covers 40 to 900: it overlaps the head by ten bytes and touches the tail, so all
    // three become one stretch from 0 to 1000.
    ASSERT_TRUE(cache->store(40, middle.data() + 0, 860));
    EXPECT_EQ(cache->stretches().size(), 1u);
    EXPECT_EQ(cache->contiguous(), 1000);
    EXPECT_EQ(cache->stored(), 1000);
}

TEST_F(ByteCacheTest, AReadOfMissingBytesSaysWhereItWaitsUntilTheyArrive) {
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->begin(1000));
    int got = 0;
    std::thread reader([&] {
        uint8_t out[10] = {};
        // No stop check: only a store, finish or failure can end this wait.
        got = cache->read(700, out, 10, nullptr);
    });
    // The fetch learns the offset and brings it.
    std::optional<int64_t> wanted;
    // waitForWant() may time out before the reader thread has started, so the fetch side keeps
    // asking.
    while (!wanted) {
        wanted = cache->waitForWant(1000);
    }
    EXPECT_EQ(*wanted, 700);
    const auto data = bytes(0, 300);
    // Storing 300 bytes at 700 covers the ten wanted, which wakes the reader and removes its
    // offset from the waits.
    ASSERT_TRUE(cache->store(700, data.data(), data.size()));
    reader.join();
    EXPECT_EQ(got, 10);
    EXPECT_FALSE(cache->wanted()) << "nobody waits any more";
}

// A fetch waiting on its transfers rather than in waitForDemand() hears of demand through
// onDemand(): once for each read that starts waiting (not each time it looks at its stop check),
// and for each nudge; never for a passive read, and not once the fetch has let go of it.
TEST_F(ByteCacheTest, AFetchWaitingElsewhereHearsOfEachReaderThatStartsWaiting) {
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->begin(1000));
    std::atomic<int> wakes = 0;
    cache->onDemand([&] { ++wakes; });
    // Each read looks at its stop check every ByteCache::kStopPollMs while it waits.
    std::atomic<int> readerLooks = 0;
    std::atomic<int> followerLooks = 0;
    // Each check counts one look and never asks to stop, so the count shows the read is polling
    // while it waits.
    const std::function<bool()> readerStop = [&] { return ++readerLooks < 0; };
    const std::function<bool()> followerStop = [&] { return ++followerLooks < 0; };
    std::thread reader([&] {
        uint8_t out[10] = {};
        EXPECT_EQ(cache->read(700, out, 10, &readerStop), 10);
    });
    std::thread follower([&] {
        uint8_t out[10] = {};
        EXPECT_EQ(cache->read(800, out, 10, &followerStop, true), 10);
    });
    // Both reads have polled at least three times, yet only one wake happened: the wait of the
    // asking read, never its polls, and nothing for the passive follower.
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return readerLooks >= 3 && followerLooks >= 3; }));
    EXPECT_EQ(wakes, 1);
    cache->nudge();
    EXPECT_EQ(wakes, 2);
    const auto data = bytes(0, 300);
    // The store wakes both readers but is not demand, so the wake count stays at two.
    ASSERT_TRUE(cache->store(700, data.data(), data.size()));
    reader.join();
    follower.join();
    EXPECT_EQ(wakes, 2);
    // An empty function removes the hook, so this nudge reaches no one.
    cache->onDemand(nullptr);
    cache->nudge();
    EXPECT_EQ(wakes, 2);
}

// A passive read (one that follows the bytes as they arrive) waits as long, but the fetch never
// hears of it, and where it read does not move the fetch's read-ahead.
TEST_F(ByteCacheTest, APassiveReadWaitsWithoutAskingForTheBytes) {
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->begin(1000));
    std::atomic<int> got = 0;
    std::thread reader([&] {
        uint8_t out[10] = {};
        got = cache->read(700, out, 10, nullptr, true);
    });
    // A hundred milliseconds with no offset wanted shows the passive read added nothing to the
    // waits.
    EXPECT_FALSE(cache->waitForWant(100)) << "the fetch is not asked";
    EXPECT_EQ(got, 0) << "the read still waits";
    const auto data = bytes(0, 300);
    ASSERT_TRUE(cache->store(700, data.data(), data.size()));
    reader.join();
    EXPECT_EQ(got, 10);
    // Passive reads leave the read-ahead point untouched, so lastRead() still reports that no read
    // happened.
    EXPECT_EQ(cache->lastRead(), -1);
}

TEST_F(ByteCacheTest, AWaitingReadEndsWithTheFetchOrItsStop) {
    struct Case {
        const char* name;
        std::function<void(ByteCache&)> end;
        int expected;
    };

    // Each case ends the fetch differently: a failure hands its code to the waiting read, and a
    // finish with nothing stored leaves offset 0 at the end of the movie, so the read meets
    // AVERROR_EOF.
    const std::vector<Case> cases = {
            {"failed", [](ByteCache& c) { c.fail(AVERROR_HTTP_NOT_FOUND); },
             AVERROR_HTTP_NOT_FOUND},
            {"stopped", [](ByteCache& c) { c.fail(AVERROR_EXIT); }, AVERROR_EXIT},
            {"finished short", [](ByteCache& c) { c.finish(); }, AVERROR_EOF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = ByteCache::create(folder_.path().string());
        ASSERT_TRUE(cache);
        int got = 0;
        std::thread reader([&] {
            uint8_t out[10] = {};
            got = cache->read(0, out, 10, nullptr);
        });
        // Acting only once the read is known to wait proves it is woken, not turned away before it
        // slept.
        while (!cache->waitForWant(1000)) {
        }
        c.end(*cache);
        reader.join();
        EXPECT_EQ(got, c.expected);
    }
    std::atomic<bool> stop{false};
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    // The read looks at this check every kStopPollMs while it waits, so flipping it ends the read
    // with AVERROR_EXIT without any cache call.
    const std::function<bool()> check = [&] { return stop.load(); };
    int got = 0;
    std::thread reader([&] {
        uint8_t out[10] = {};
        got = cache->read(0, out, 10, &check);
    });
    while (!cache->waitForWant(1000)) {
    }
    stop = true;
    reader.join();
    EXPECT_EQ(got, AVERROR_EXIT);
}

TEST_F(ByteCacheTest, AFailureAfterTheEndLeavesTheBytesReadable) {
    auto cache = ByteCache::create(folder_.path().string());
    ASSERT_TRUE(cache);
    const auto data = bytes(0, 64);
    ASSERT_TRUE(cache->begin(64));
    ASSERT_TRUE(cache->store(0, data.data(), data.size()));
    cache->finish();
    // The finish came first, so this failure is ignored and failure() stays 0.
    cache->fail(AVERROR_EXIT);
    EXPECT_EQ(cache->failure(), 0);
    uint8_t out[64] = {};
    EXPECT_EQ(cache->read(0, out, 64, nullptr), 64);
    EXPECT_EQ(cache->size(nullptr), 64);
}

TEST_F(ByteCacheTest, BytesPastTheBoundFailTheFetchAndFreeWhatItStored) {
    // A bound of 65536 bytes: the first 48 KiB fits, a second 48 KiB at 48 KiB would end at 96 KiB
    // and is refused.
    auto cache = ByteCache::create(folder_.path().string(), 64 * 1024);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->maxBytes(), 64 * 1024);
    const auto data = std::vector<uint8_t>(48 * 1024, 7);
    ASSERT_TRUE(cache->store(0, data.data(), data.size()));
    EXPECT_GT(cache->diskBytes(), 0);
    EXPECT_FALSE(cache->store(48 * 1024, data.data(), data.size()));
    EXPECT_EQ(cache->failure(), AVERROR(EFBIG));
    EXPECT_NE(cache->failureText().find("limit of 65536 bytes"), std::string::npos)
            << cache->failureText();
    // The failure freed the file's space and forgot every stretch.
    EXPECT_EQ(cache->diskBytes(), 0);
    EXPECT_EQ(cache->stored(), 0);

    // A movie announced larger than the bound is refused before any byte.
    auto announced = ByteCache::create(folder_.path().string(), 1000);
    ASSERT_TRUE(announced);
    // 1001 announced against a bound of 1000 fails at begin(), before any byte is stored.
    EXPECT_FALSE(announced->begin(1001));
    EXPECT_EQ(announced->failure(), AVERROR(EFBIG));
}

}  // namespace
}  // namespace pelmar::av::internal
