#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/PacketSource.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "testing/CountingMovie.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av::internal {
namespace {

using namespace std::chrono_literals;

// A long, tiny movie (a key frame each second) made once for the suite.
class ReadAheadTest : public ::testing::Test {
protected:
    static constexpr int kSeconds = 60;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("read-ahead");
        pelmar::test::CountingMovie movie;
        movie.seconds = kSeconds;
        movie.size = "64x48";
        movie.keyFrameInterval = 10;
        movie.extra = "-movflags +faststart";
        ASSERT_EQ(movie.write(path()).status, 0);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    static std::filesystem::path path() { return folder_->path() / "long.mp4"; }

    // The player's time standing at `seconds`.
    static PlaybackClock standing(double seconds) {
        return PlaybackClock{seconds, dispatch::clock().now(), 0, 0};
    }

    // The time of a packet of the movie's one stream (10 ticks a frame would do; it carries its
    // own time base).
    static double seconds(const AVPacket& packet) {
        return av_q2d(packet.time_base) * static_cast<double>(packet.pts);
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
};

// Nobody reads the video and the time stands: the stage reads a bounded stretch ahead of the
// time, not the whole movie; as the time moves on, so does what is held, to the end.
TEST_F(ReadAheadTest, ReadsAheadOfThePlayersTimeByTimeNotToTheEnd) {
    ReadAhead stage(path().string());
    stage.follow(standing(0));
    ASSERT_TRUE(stage.waitOpen(nullptr));
    ASSERT_TRUE(pelmar::test::waitUntil(
            [&] { return stage.held().until >= ReadAhead::kAheadSeconds - 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(stage.held().until, ReadAhead::kAheadSeconds + 2) << "read on past its bound";
    EXPECT_EQ(stage.state(), ReadAhead::State::Reading);

    for (const double at : {25.0, 45.0}) {
        stage.follow(standing(at));
        ASSERT_TRUE(pelmar::test::waitUntil(
                [&] { return stage.held().until >= std::min<double>(kSeconds, at + 29); }));
        // What the time passed was dropped: held from the key packet the time needs, read on
        // from what it held rather than sought.
        const auto held = stage.held();
        EXPECT_LE(held.from, at + 1e-6);
        EXPECT_GT(held.from, at - 1) << "claims packets the time has passed and dropped";
        EXPECT_EQ(held.serial, 0U) << "sought rather than read on";
    }
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return std::isinf(stage.held().until); }));
    EXPECT_EQ(stage.state(), ReadAhead::State::Ended);
}

// With nobody reading, a time that leaves what is held (a seek far ahead, then back to the
// start) moves the reading there rather than reading everything on the way.
TEST_F(ReadAheadTest, NobodyReadingFollowsThePlayersTimeAcrossAJump) {
    ReadAhead stage(path().string());
    stage.follow(standing(0));
    ASSERT_TRUE(stage.waitOpen(nullptr));
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return stage.held().until > 5; }));
    for (const double to : {50.0, 1.0}) {
        SCOPED_TRACE(to);
        stage.follow(standing(to));
        ASSERT_TRUE(pelmar::test::waitUntil([&] {
            const auto held = stage.held();
            return held.from <= to && held.until > to + 5;
        }));
        EXPECT_GE(stage.held().from, to - 2) << "a seek, not a read from the start";
    }
}

// With nobody reading, a time before what is held, however little before (a seek back a second
// after a far seek, or after the time has moved on there and its packets were dropped), moves the
// reading there: what is held is told from the packets queued.
TEST_F(ReadAheadTest, NobodyReadingMovesToATimeJustBeforeWhatItHolds) {
    struct Case {
        const char* name;
        double far;
        double played;
        double back;
    };

    for (const Case c : {Case{"a second before the far seek", 40, 40, 39},
                         Case{"back after playing on from the far seek", 40, 43, 42}}) {
        SCOPED_TRACE(c.name);
        ReadAhead stage(path().string());
        stage.follow(standing(0));
        ASSERT_TRUE(stage.waitOpen(nullptr));
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return stage.held().until > 5; }));
        stage.follow(standing(c.far));
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return stage.held().until > c.played + 3; }));
        stage.follow(standing(c.played));
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return stage.held().from > c.played - 1; }));
        stage.follow(standing(c.back));
        EXPECT_TRUE(pelmar::test::waitUntil([&] {
            const auto held = stage.held();
            return held.from <= c.back && held.until > c.back + 3;
        })) << "held "
            << stage.held().from << " to " << stage.held().until;
    }
}

// After the time has moved on with nobody reading (what it passed dropped), a reader that comes
// and seeks back before what is queued gets the key packet of its time, not the queue's head.
TEST_F(ReadAheadTest, AReadersSeekBeforeWhatIsQueuedReadsFromItsOwnKeyPacket) {
    ReadAhead stage(path().string());
    stage.follow(standing(0));
    ASSERT_TRUE(stage.waitOpen(nullptr));
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return stage.held().until > 12; }));
    stage.follow(standing(7.5));
    const std::function<bool()> stop = [] { return false; };
    auto reader = stage.videoReader(&stop, nullptr);
    reader->seek(1.5);
    auto packet = libav::PacketPtr(av_packet_alloc());
    ASSERT_EQ(reader->read(packet.get()), 0);
    EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
    EXPECT_NEAR(seconds(*packet), 1.0, 1e-6) << "the queue's head, not the time's key packet";
}

// A reader waiting for packets whose bytes have not arrived gives up at once when told to (the
// decoder's pending seek), and a seek back into what has arrived hands out the key packet at or
// before the time straight away; no packet of the place left is handed out after it.
TEST_F(ReadAheadTest, ASeekGivesUpAWaitForBytesAndReadsFromTheNewPlaceAtOnce) {
    std::ifstream file(path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    auto cache = ByteCache::create(folder_->path().string());
    ASSERT_TRUE(cache && cache->begin(static_cast<int64_t>(bytes.size())));
    const size_t half = bytes.size() / 2;
    ASSERT_TRUE(cache->store(0, bytes.data(), half));

    ReadAhead stage("long.mp4", cache);
    stage.follow(standing(0));
    ASSERT_TRUE(stage.waitOpen(nullptr));
    bool giveUp = false;
    int waits = 0;
    const std::function<bool()> stop = [&] { return giveUp; };
    const std::function<void()> waiting = [&] {
        ++waits;
        giveUp = true;
    };
    auto reader = stage.videoReader(&stop, &waiting);
    auto packet = libav::PacketPtr(av_packet_alloc());

    // Far into the half that has not arrived: the reader waits, says so, and gives up.
    reader->seek(kSeconds * 0.9);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(reader->read(packet.get()), AVERROR_EXIT)
            << "packet at " << seconds(*packet) << ", held " << stage.held().from << " to "
            << stage.held().until << ", serial " << stage.held().serial;
    EXPECT_GE(waits, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);

    // Back to a time whose bytes are there: its key packet comes at once.
    giveUp = false;
    reader->seek(10.5);
    const auto back = std::chrono::steady_clock::now();
    ASSERT_EQ(reader->read(packet.get()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - back, 2s);
    EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
    EXPECT_NEAR(seconds(*packet), 10.0, 1e-6);
    for (int i = 0; i < 30; ++i) {
        av_packet_unref(packet.get());
        ASSERT_EQ(reader->read(packet.get()), 0);
        EXPECT_LT(seconds(*packet), 20) << "a packet read for the place left";
    }
    // Held from the key packet read for the time (handed out to the reader, which holds it).
    EXPECT_NEAR(stage.held().from, 10.0, 1e-6);
}

// Movies whose sound goes on where their video does not: 2 s of video and 60 s of PCM sound
// (96 KB a second), and the same sound with 2 s of video from 40 s on. Small bounds stand for
// the stage's own, so that the movies stay small.
class ReadAheadBoundsTest : public ::testing::Test {
protected:
    static constexpr int64_t kBoundBytes = int64_t{1} << 20;
    // What a stage may read past a bound: the packet read when it was reached.
    static constexpr int64_t kPacketSlack = int64_t{64} << 10;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("read-ahead-bounds");
        const std::string sound = " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60";
        const std::string out = " -c:v libx264 -preset ultrafast -g 10 -c:a pcm_s16le ";
        const std::string video = "-f lavfi -i color=c=gray:s=64x48:r=10:d=2";
        for (const auto& [name, args] :
             {std::pair{"ends-first.mkv", video + sound + out},
              std::pair{"comes-late.mkv", "-itsoffset 40 " + video + sound + out}}) {
            const auto made = pelmar::test::RunProgram(
                    "ffmpeg", "-nostdin -v error -y " + args + "'" + path(name).string() + "'");
            ASSERT_EQ(made.status, 0) << made.output;
        }
    }

    static void TearDownTestSuite() { folder_.reset(); }

    static std::filesystem::path path(const std::string& name) { return folder_->path() / name; }

    static PlaybackClock standing(double seconds) {
        return PlaybackClock{seconds, dispatch::clock().now(), 0, 0};
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
};

// A reader whose video queue is empty because the video has ended (or has not begun) is read for
// only within the byte bound, and a video that has ended does not hold the time bound open: the
// stage holds no more than its bounds say, however long the sound goes on.
TEST_F(ReadAheadBoundsTest, AnEmptyVideoQueueIsReadForOnlyWithinTheBounds) {
    struct Case {
        const char* name;
        const char* movie;
        int64_t aheadBytes;
        // The held time ends within the time bound.
        bool boundByTime;
    };

    for (const Case c :
         {Case{"video ends first, byte bound", "ends-first.mkv", kBoundBytes, false},
          Case{"video ends first, time bound", "ends-first.mkv", ReadAhead::kAheadBytes, true},
          Case{"video comes late, byte bound", "comes-late.mkv", kBoundBytes, false}}) {
        SCOPED_TRACE(c.name);
        ReadAheadBounds bounds;
        bounds.aheadSeconds = 20;
        bounds.aheadBytes = c.aheadBytes;
        bounds.budget = ReadAheadBudget::create(int64_t{1} << 40, 0);
        ReadAhead stage(path(c.movie).string(), nullptr, nullptr, bounds);
        stage.follow(standing(0));
        ASSERT_TRUE(stage.waitOpen(nullptr));
        // A decoder reads every video packet there is and waits for more, until it is stopped.
        const auto stopAt = std::chrono::steady_clock::now() + 1500ms;
        const std::function<bool()> stop = [&] {
            return std::chrono::steady_clock::now() > stopAt;
        };
        auto reader = stage.videoReader(&stop, nullptr);
        auto packet = libav::PacketPtr(av_packet_alloc());
        int64_t peak = 0;
        int read = 0;
        while ((read = reader->read(packet.get())) == 0) {
            av_packet_unref(packet.get());
            peak = std::max(peak, stage.bytes());
        }
        peak = std::max(peak, stage.bytes());
        std::cout << c.name << ": held at most " << peak << " bytes, bound " << c.aheadBytes
                  << "\n";
        EXPECT_EQ(read, AVERROR_EXIT);
        EXPECT_LE(peak, c.aheadBytes + kPacketSlack) << "read on past the byte bound";
        EXPECT_NE(stage.state(), ReadAhead::State::Ended) << "read the whole movie";
        if (c.boundByTime) {
            EXPECT_LT(stage.held().until, bounds.aheadSeconds + 2) << "read on past the time bound";
        }
    }
}

// Stages that share a budget hold no more than it together, each at least its floor.
TEST_F(ReadAheadBoundsTest, StagesTogetherHoldWithinTheirSharedBudget) {
    constexpr int kStages = 4;
    const auto budget = ReadAheadBudget::create(2 * kBoundBytes, kBoundBytes / 4);
    ReadAheadBounds bounds;
    bounds.budget = budget;
    std::vector<std::unique_ptr<ReadAhead>> stages;
    for (int i = 0; i < kStages; ++i) {
        stages.push_back(std::make_unique<ReadAhead>(path("ends-first.mkv").string(), nullptr,
                                                     nullptr, bounds));
        stages.back()->follow(standing(0));
    }
    int64_t peak = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        int64_t held = 0;
        for (const auto& stage : stages) {
            held += stage->bytes();
        }
        peak = std::max(peak, held);
        std::this_thread::sleep_for(5ms);
    }
    std::cout << kStages << " stages held at most " << peak << " bytes together, budget "
              << budget->bound() << "\n";
    EXPECT_LE(peak, budget->bound() + kStages * kPacketSlack) << "held past the shared budget";
    for (const auto& stage : stages) {
        EXPECT_GE(stage->bytes(), budget->floor()) << "a stage held less than its floor";
    }
}

}  // namespace
}  // namespace pelmar::av::internal
