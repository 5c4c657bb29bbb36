#include "pelmar/platform/av/internal/LivePlaylist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmar::av::internal {
namespace {

// A media playlist of segments numbered from `sequence`, one a duration, with its end tag when
// `ended`.
std::string listOf(int sequence, const std::vector<double>& durations, bool ended = false) {
    std::string text = "#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:"
                       + std::to_string(sequence) + "\r\n";
    for (size_t i = 0; i < durations.size(); ++i) {
        text += "#EXTINF:" + std::to_string(durations[i]) + ",\r\nseg"
                + std::to_string(sequence + static_cast<int>(i)) + ".ts\r\n";
    }
    return text + (ended ? "#EXT-X-ENDLIST\r\n" : "");
}

const std::string kUrl = "http://host/live.m3u8";

// Where an open starts and where the list ends lie on one timeline from the first segment heard,
// as the window slides (segments it no longer names keep their durations), as reloads skip
// segments never heard (counted at the target duration), and once the end tag comes.
TEST(LivePlaylistTest, StartsAndEndsLieOnOneTimelineAsTheListSlides) {
    LivePlaylist live;
    // Five segments: an open starts three before the end, after 1 + 1.5 s.
    EXPECT_EQ(live.heard(kUrl, listOf(10, {1, 1.5, 2, 2, 2})), std::optional<double>(2.5));
    EXPECT_TRUE(live.live());
    EXPECT_EQ(live.start(), std::optional<double>(2.5));
    // The window slid by two and grew by one: the first two segments' 2.5 s still count.
    EXPECT_EQ(live.heard(kUrl, listOf(12, {2, 2, 2, 0.5})), std::optional<double>(4.5));
    // A reload that skipped segments 16 and 17: they count at the target duration.
    EXPECT_EQ(live.heard(kUrl, listOf(18, {1, 1, 1, 1})), std::optional<double>(14.0));
    // Another list (a rendition) is not laid on the timeline.
    EXPECT_EQ(live.heard("http://host/audio.m3u8", listOf(0, {1, 1, 1, 1})), std::nullopt);
    EXPECT_FALSE(live.ended());
    EXPECT_EQ(live.endSeconds(), std::nullopt);
    // The first open's start stays where it was.
    EXPECT_EQ(live.start(), std::optional<double>(2.5));

    EXPECT_EQ(live.heard(kUrl, listOf(19, {1, 1, 1, 3}, true)), std::nullopt);
    EXPECT_TRUE(live.ended());
    EXPECT_EQ(live.endSeconds(), std::optional<double>(20.0));
}

// A list whole from the first is no live list; nor is a master; a list shorter than three
// segments starts at its first.
TEST(LivePlaylistTest, OnlyAListWithoutItsEndTagIsLive) {
    LivePlaylist whole;
    EXPECT_EQ(whole.heard(kUrl, listOf(0, {1, 1, 1, 1}, true)), std::nullopt);
    EXPECT_FALSE(whole.live());
    EXPECT_FALSE(whole.ended());
    EXPECT_EQ(whole.heard(kUrl, listOf(0, {1, 1, 1, 1})), std::nullopt);

    LivePlaylist master;
    EXPECT_EQ(master.heard(kUrl, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"), std::nullopt);
    EXPECT_FALSE(master.live());

    LivePlaylist shortList;
    EXPECT_EQ(shortList.heard(kUrl, listOf(7, {1, 1})), std::optional<double>(0.0));
}

}  // namespace
}  // namespace pelmar::av::internal
