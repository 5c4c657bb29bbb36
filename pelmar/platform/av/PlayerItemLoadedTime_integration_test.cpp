#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "testing/CountingMovie.h"
#include "testing/MisbehavingRangeServer.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using pelmar::test::MisbehavingRangeServer;
using Answer = MisbehavingRangeServer::Answer;

constexpr double kWait = 30;

// A 20 s movie (10 fps, a key frame each second, a 440 Hz tone alongside) kept at 1 Mbit/s by
// filler so that its bytes come in many pieces, written whole (its index at the end) and
// fragmented (an empty index and a segment index first, then one fragment per second), served
// from loopback.
class PlayerItemLoadedTimeTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr double kSeconds = 20;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("loaded-time");
        pelmar::test::CountingMovie counting;
        counting.seconds = kSeconds;
        counting.rate = 10;
        counting.keyFrameInterval = 10;
        counting.audio = true;
        const std::string filler =
                "-b:v 1M -minrate 1M -maxrate 1M -bufsize 1M -x264-params nal-hrd=cbr";
        counting.extra = filler;
        whole_ = write(counting, "whole.mp4");
        // With a segment index up front, as streaming servers write them.
        counting.extra = filler + " -movflags frag_keyframe+empty_moov+global_sidx";
        fragmented_ = write(counting, "fragmented.mp4");
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_GT(whole_.size(), 1'500'000u);
        ASSERT_GT(fragmented_.size(), 1'500'000u);
    }

    static std::string write(const pelmar::test::CountingMovie& movie, const std::string& name) {
        const auto file = folder_->path() / name;
        if (movie.write(file).status != 0) {
            return {};
        }
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // An item of `url` made current once ready.
    static std::shared_ptr<PlayerItem> readyItem(const std::string& url) {
        auto item = PlayerItem::create(url);
        item->load();
        EXPECT_TRUE(RunLoop::runUntil(
                [&] { return item->status.get() != PlayerItem::Status::Unknown; }, kWait));
        EXPECT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
        return item;
    }

    static int64_t startOf(const pelmar::test::ScriptedRequest& request) {
        const auto range = request.header("Range").value_or("bytes=0-");
        return std::atoll(range.c_str() + 6);
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::string whole_;
    static inline std::string fragmented_;
};

// The bytes of a whole movie arrive in many pieces while the main loop does not run: the
// upkeep of its loaded time waits there once, not once for each piece, and tells all of it.
TEST_F(PlayerItemLoadedTimeTest, PiecesThatArriveWhileTheMainLoopWaitsAreToldInOneBlock) {
    MisbehavingRangeServer server(whole_, nullptr);
    auto item = readyItem(server.url());
    ASSERT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
    RunLoop::runUntilIdle();
    item->startBuffering();
    ASSERT_TRUE(pelmar::test::waitUntil([&] {
        const auto bytes = item->fetchedBytes();
        return bytes && bytes->finished();
    }));
    ASSERT_TRUE(pelmar::test::waitUntil([] { return dispatch::backgroundQueuesAreIdle(); }));
    EXPECT_GT(server.bytesSent(), 1'000'000);
    EXPECT_LE(RunLoop::runUntilIdle(), 2u);
    EXPECT_TRUE(RunLoop::runUntil([&] { return std::isinf(item->loadedSeconds()); }, kWait));
}

// A fragmented movie whose bytes stop coming half-way: the time loaded is the time of the
// fragments that arrived, not the whole movie once its (empty) index has.
TEST_F(PlayerItemLoadedTimeTest, AFragmentedMovieCountsOnlyTheFragmentsThatArrived) {
    const auto half = static_cast<int64_t>(fragmented_.size() / 2);
    // Once the item is ready, the bytes from the middle on stop coming: an answer that reaches
    // them stops (and waits) there; the rest of the file comes.
    constexpr int64_t kHole = 256 * 1024;
    std::atomic<bool> hold = false;
    MisbehavingRangeServer server(fragmented_, [&](int, const auto& request) {
        Answer answer;
        const int64_t start = startOf(request);
        if (hold && start < half + kHole) {
            answer.stallAfter = static_cast<std::size_t>(std::max<int64_t>(0, half - start));
        }
        return answer;
    });
    auto item = readyItem(server.url());
    ASSERT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
    hold = true;
    item->startBuffering();
    // Until the bytes up to the middle are held and the time they hold has been told.
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                const auto bytes = item->fetchedBytes();
                return bytes && bytes->contiguous() >= half
                       && item->loadedSeconds() >= kSeconds * 0.3;
            },
            kWait));
    EXPECT_LT(item->loadedSeconds(), kSeconds * 0.75);
    // The rest comes: all of it has loaded.
    hold = false;
    server.release();
    EXPECT_TRUE(RunLoop::runUntil([&] { return std::isinf(item->loadedSeconds()); }, kWait));
}

}  // namespace
}  // namespace pelmar::av
