#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/ArrivedTime.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "testing/CountingMovie.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av::internal {
namespace {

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
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4096u);
    const size_t half = bytes.size() / 2;

    auto cache = ByteCache::create(folder.path().string());
    ASSERT_TRUE(cache && cache->begin(static_cast<int64_t>(bytes.size())));
    {
        ArrivedTime arrived(cache, path.string());
        EXPECT_EQ(arrived.seconds(), -1) << "nothing has arrived";
        ASSERT_TRUE(cache->store(0, bytes.data(), half));
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return arrived.seconds() > 0.5; }));
        EXPECT_LT(arrived.seconds(), 3.5) << "half the bytes are not the whole movie";
        EXPECT_FALSE(cache->wanted()) << "the scan waits without asking for bytes";

        ASSERT_TRUE(
                cache->store(static_cast<int64_t>(half), bytes.data() + half, bytes.size() - half));
        cache->finish();
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return arrived.seconds() >= 3.9; }));
    }

    // Waiting for bytes that never come: destruction ends the scan.
    auto starved = ByteCache::create(folder.path().string());
    ASSERT_TRUE(starved && starved->begin(static_cast<int64_t>(bytes.size())));
    ASSERT_TRUE(starved->store(0, bytes.data(), 1000));
    ArrivedTime waiting(starved, path.string());
}

}  // namespace
}  // namespace pelmar::av::internal
