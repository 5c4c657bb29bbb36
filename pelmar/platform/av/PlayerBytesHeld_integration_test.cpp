#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/QueuePlayer.h"
#include "pelmar/platform/av/testing/PlayerRoads.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "testing/RangeFileServer.h"

// What a remote item keeps, told the same way whatever its kind: its cache's bytes (a movie
// file's, or a playlist's text and the segments it keeps) and the packets its read stage holds.

namespace pelmar::av {
namespace {

class PlayerBytesHeldTest : public ::testing::Test {
protected:
    void SetUp() override { dispatch::test::resetMainLoop(nullptr); }

    void TearDown() override { dispatch::test::resetMainLoop(nullptr); }
};

// Painted from a paused start, a short movie's read stage reads it to its end: the item then
// keeps every byte of its files and, beside them, the packets read from them.
TEST_F(PlayerBytesHeldTest, CountsTheCacheAndThePacketsItsReadStageHolds) {
    const test::RoadMovies movies;
    ASSERT_TRUE(movies.failure().empty()) << movies.failure();
    for (const char* name : {"mp4", "mpeg-ts", "hls", "fragmented mp4"}) {
        SCOPED_TRACE(name);
        const auto& kind = test::roadKindNamed(name);
        std::map<std::string, std::string> files;
        int64_t fileBytes = 0;
        for (const auto& [path, bytes] : movies.files()) {
            if (path.starts_with(kind.files)) {
                files[path] = bytes;
                fileBytes += static_cast<int64_t>(bytes.size());
            }
        }
        pelmar::test::RangeFileServer origin(files, {});
        auto item = PlayerItem::create(origin.url(kind.entry));
        auto player = std::make_shared<QueuePlayer>(std::vector{item});
        const bool keptMore = dispatch::RunLoop::runUntil(
                [&] {
                    (void)player->currentPicture(160, 120);
                    return item->bytesHeld() > fileBytes;
                },
                30);
        EXPECT_TRUE(keptMore) << item->bytesHeld() << " bytes held of files of " << fileBytes;
        player.reset();
        item.reset();
    }
}

}  // namespace
}  // namespace pelmar::av
