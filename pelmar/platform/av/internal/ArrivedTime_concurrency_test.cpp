#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/ArrivedTime.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"
#include "testing/CountingMovie.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av::internal {
namespace {

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The time from the start the coverage tells.
double fromStart(const TimeCoverage& coverage) {
    const auto times = coverage.times();
    return !times.empty() && times.front().first == 0 ? times.front().second : 0;
}

// A 4 s MPEG-TS whose bytes are stored into a cache in two halves, as a fetch would: the time
// arrived follows the packets of each half, never reaches the end before the last bytes, and
// a scan waiting for bytes that never come ends with its owner.
TEST(ArrivedTimeTest, FollowsThePacketsAsTheirBytesArriveAndEndsWithItsOwner) {
    pelmar::test::TempDir folder("arrived-time");
    const auto path = folder.path() / "movie.ts";
    pelmar::test::CountingMovie counting;
    counting.seconds = 4;
    counting.rate = 10;
    counting.size = "160x120";
    counting.keyFrameInterval = 10;
    ASSERT_EQ(counting.write(path).status, 0);
    const std::vector<uint8_t> bytes = bytesOf(path);
    ASSERT_GT(bytes.size(), 4096u);
    const size_t half = bytes.size() / 2;

    auto cache = ByteCache::create(folder.path().string());
    ASSERT_TRUE(cache && cache->begin(static_cast<int64_t>(bytes.size())));
    auto coverage = std::make_shared<TimeCoverage>(4);
    {
        ArrivedTime arrived(cache, path.string(), coverage);
        EXPECT_EQ(fromStart(*coverage), 0) << "nothing has arrived";
        ASSERT_TRUE(cache->store(0, bytes.data(), half));
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return fromStart(*coverage) > 0.5; }));
        EXPECT_LT(fromStart(*coverage), 3.5) << "half the bytes are not the whole movie";
        EXPECT_FALSE(cache->wanted()) << "the scan waits without asking for bytes";

        ASSERT_TRUE(
                cache->store(static_cast<int64_t>(half), bytes.data() + half, bytes.size() - half));
        cache->finish();
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return fromStart(*coverage) >= 3.9; }));
    }

    // Waiting for bytes that never come: destruction ends the scan.
    auto starved = ByteCache::create(folder.path().string());
    ASSERT_TRUE(starved && starved->begin(static_cast<int64_t>(bytes.size())));
    ASSERT_TRUE(starved->store(0, bytes.data(), 1000));
    ArrivedTime waiting(starved, path.string(), std::make_shared<TimeCoverage>(4));
}

// An MPEG-TS whose sound starts 3 s in: bytes that hold pictures but no sound packet yet tell
// no time, since the sound announced has not been seen; all of them tell all of it.
TEST(ArrivedTimeTest, AStreamNotSeenYetHoldsTheTimeAtNone) {
    pelmar::test::TempDir folder("arrived-time-late-sound");
    const auto path = folder.path() / "movie.ts";
    const auto made = pelmar::test::RunProgram(
            "ffmpeg",
            "-nostdin -v error -y -f lavfi -i testsrc=s=160x120:r=10:d=6"
            " -itsoffset 3 -f lavfi -i sine=duration=3 -c:v libx264 -preset ultrafast"
            " -g 10 -c:a aac '"
                    + path.string() + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> bytes = bytesOf(path);
    // The packets are interleaved by time, so the first fifth of the file holds pictures of the
    // first seconds and no sound.
    const size_t early = bytes.size() / 5;

    auto cache = ByteCache::create(folder.path().string());
    ASSERT_TRUE(cache && cache->begin(static_cast<int64_t>(bytes.size())));
    ASSERT_TRUE(cache->store(0, bytes.data(), early));
    auto coverage = std::make_shared<TimeCoverage>(6);
    {
        ArrivedTime arrived(cache, path.string(), coverage);
        // The fetch fails there: the scan reads every packet held, then ends.
        cache->fail(AVERROR_EXIT);
    }
    EXPECT_EQ(fromStart(*coverage), 0);

    auto whole = ByteCache::create(folder.path().string());
    ASSERT_TRUE(whole && whole->begin(static_cast<int64_t>(bytes.size())));
    ASSERT_TRUE(whole->store(0, bytes.data(), bytes.size()));
    whole->finish();
    auto all = std::make_shared<TimeCoverage>(6);
    {
        ArrivedTime arrived(whole, path.string(), all);
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return fromStart(*all) >= 5.5; }));
    }
}

}  // namespace
}  // namespace pelmar::av::internal
