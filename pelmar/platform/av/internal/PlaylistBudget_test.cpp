#include "pelmar/platform/av/internal/PlaylistBudget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmar::av::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string master(int variants, const std::string& prefix = "v") {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < variants; ++i) {
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i) + "\n" + prefix
                + std::to_string(i) + ".m3u8\n";
    }
    return text;
}

TEST(PlaylistBudgetTest, ReadsTheFurtherPlaylistsAPlaylistNames) {
    const auto named = PlaylistBudget::read(
            "\xEF\xBB\xBF#EXTM3U\r\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\r\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"none\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"XURI=\\\"no\\\"\",URI=\"../fr.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n"
            "# a comment between the tag and its URI\n"
            "\n"
            "  low/index.m3u8  \n"
            "not-a-variant.ts\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=2\n"
            "https://other.example/high.m3u8?k=v\n",
            PlaylistBudget::kMaxVariants);
    EXPECT_THAT(named.playlists, ElementsAre("audio/en.m3u8", "../fr.m3u8", "low/index.m3u8",
                                             "https://other.example/high.m3u8?k=v"));
    EXPECT_EQ(named.representations, 0u);

    const auto dash = PlaylistBudget::read(
            "  <?xml version=\"1.0\"?><MPD><Period><AdaptationSet>"
            "<Representation id=\"1\"/><Representation\nid=\"2\"></Representation>"
            "<RepresentationIndex/></AdaptationSet></Period></MPD>",
            PlaylistBudget::kMaxVariants);
    EXPECT_THAT(dash.playlists, IsEmpty());
    EXPECT_EQ(dash.representations, 2u);

    // Reading stops past the limit, whatever the text holds.
    EXPECT_EQ(PlaylistBudget::read(master(100000), 3).count(), 4u);
}

TEST(PlaylistBudgetTest, ResolvesANamedPlaylistAsADemuxerOpensIt) {
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
            {"https://h:8/a/b/master.m3u8?t=1", "low.m3u8", "https://h:8/a/b/low.m3u8"},
            {"https://h/a/b/master.m3u8", "../c/./low.m3u8?x=1", "https://h/a/c/low.m3u8?x=1"},
            {"https://h/a/b/master.m3u8", "/top.m3u8", "https://h/top.m3u8"},
            {"https://h/a/master.m3u8", "//cdn/x.m3u8", "https://cdn/x.m3u8"},
            {"https://h/a/master.m3u8", "http://o/./y/../z.m3u8", "http://o/z.m3u8"},
            {"https://h/a/master.m3u8?old", "?new", "https://h/a/master.m3u8?new"},
            {"https://h", "x.m3u8", "https://h/x.m3u8"},
            {"https://h/a/master.m3u8", "../../../x.m3u8", "https://h/x.m3u8"},
            {"https://h/a/b/master.m3u8", "..", "https://h/a/"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        EXPECT_EQ(PlaylistBudget::resolve(c.base, c.reference), c.expected);
    }
}

// The three bounds, each met by the playlists that go past it, while a master playlist with its
// variants and their live reloads stays within them.
TEST(PlaylistBudgetTest, AnOpenGoesPastNoBound) {
    const std::string base = "https://h/m/";
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ns.ts\n";
    {
        SCOPED_TRACE("a master playlist and its variants, reloaded");
        PlaylistBudget budget;
        const int variants = static_cast<int>(PlaylistBudget::kMaxVariants);
        ASSERT_TRUE(budget.admit(base + "master.m3u8", base + "master.m3u8", master(variants)));
        for (int i = 0; i < PlaylistBudget::kMaxRequests - 1; ++i) {
            const std::string url = base + "v" + std::to_string(i % variants) + ".m3u8";
            ASSERT_TRUE(budget.admit(url, url, media)) << i;
        }
        EXPECT_EQ(budget.exceeded(), "");
        EXPECT_FALSE(budget.admit(base + "v0.m3u8", base + "v0.m3u8", media));
        EXPECT_THAT(budget.exceeded(), HasSubstr("more than 100 playlist requests"));
    }
    {
        SCOPED_TRACE("too many variants");
        PlaylistBudget budget;
        EXPECT_FALSE(budget.admit(base + "master.m3u8", base + "master.m3u8",
                                  master(PlaylistBudget::kMaxVariants + 1)));
        EXPECT_THAT(budget.exceeded(), HasSubstr("more than 64 variants"));
        EXPECT_FALSE(budget.admit(base + "v0.m3u8", base + "v0.m3u8", media));
    }
    {
        SCOPED_TRACE("too many variants over several playlists");
        PlaylistBudget budget;
        ASSERT_TRUE(budget.admit(base + "a.m3u8", base + "a.m3u8", master(2, "b")));
        ASSERT_TRUE(budget.admit(base + "b0.m3u8", base + "b0.m3u8", master(40, "c")));
        EXPECT_FALSE(budget.admit(base + "b1.m3u8", base + "b1.m3u8", master(40, "d")));
        EXPECT_THAT(budget.exceeded(), HasSubstr("more than 64 variants"));
    }
    for (const bool sameURL : {false, true}) {
        SCOPED_TRACE(sameURL ? "a playlist naming itself" : "playlists nesting without end");
        PlaylistBudget budget;
        int admitted = 0;
        for (int level = 0; level < 10; ++level) {
            const std::string url = base + (sameURL ? "self" : std::to_string(level)) + ".m3u8";
            const std::string next = sameURL ? "self.m3u8" : std::to_string(level + 1) + ".m3u8";
            if (!budget.admit(url, url, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + next)) {
                break;
            }
            ++admitted;
        }
        EXPECT_EQ(admitted, PlaylistBudget::kMaxDepth);
        EXPECT_THAT(budget.exceeded(), HasSubstr("nest deeper than 2 levels"));
    }
}

// A media playlist of `segments` segments named "s.ts", under a key whose URI is `keyBytes` long
// (none for 0).
std::string media(size_t segments, size_t keyBytes = 0) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    if (keyBytes > 0) {
        text += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(keyBytes, 'k') + "\"\n";
    }
    text.reserve(text.size() + segments * 16);
    for (size_t i = 0; i < segments; ++i) {
        text += "#EXTINF:1,\ns.ts\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

TEST(PlaylistBudgetTest, CountsTheSegmentsAndWhatTheirRecordsHold) {
    const std::string base = "https://h/m/list.m3u8";  // 21 bytes
    const auto named = PlaylistBudget::read(
            "#EXTM3U\n#EXTINF:1,\ns0.ts\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x1\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXTINF:1,\n# a comment\n\ns1.ts\n"
            "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\ns2.ts\n"
            "not-a-segment.ts\n",
            PlaylistBudget::kMaxVariants, base);
    EXPECT_EQ(named.segments, 4u);
    const size_t record = PlaylistBudget::kSegmentRecordBytes;
    const size_t key = 21 + 7 + 1;
    EXPECT_EQ(named.segmentBytes, (record + 21 + 5 + 1) + (record + 21 + 8 + 1 + key)
                                          + (record + 21 + 5 + 1 + key) + (record + 21 + 5 + 1));
    // A URL is counted at most as long as a demuxer keeps it.
    const auto longKey = PlaylistBudget::read(media(1, 10000), 0, base);
    EXPECT_EQ(longKey.segmentBytes, record + 21 + 4 + 1 + PlaylistBudget::kMaxURLBytes + 1);
}

// Each segment bound, met by the playlists that go past it (one long playlist, one under a long
// key URI, several playlists together), while a long playlist within them is admitted.
TEST(PlaylistBudgetTest, SegmentsPastTheirBoundsAreRefusedNamingTheBound) {
    const std::string base = "https://h/m/";
    const std::string tooMany = "more than 100000 segments";
    const std::string tooLarge = "segments would take more than 134217728 bytes";

    const struct {
        const char* name;
        std::vector<std::string> playlists;  // the first is the master when there are several
        std::string refusal;                 // empty: admitted
    } cases[] = {
            {"a day of 1 s segments under a short key", {media(86400, 64)}, ""},
            {"one segment too many", {media(PlaylistBudget::kMaxSegments + 1)}, tooMany},
            {"an 8 MB playlist under a 4,000-byte key", {media(520000, 4000)}, tooMany},
            {"fewer segments under a 4,000-byte key", {media(40000, 4000)}, tooLarge},
            {"six variants, each within the bound alone",
             {master(6), media(12000, 4000), media(12000, 4000), media(12000, 4000),
              media(12000, 4000)},
             tooLarge},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistBudget budget;
        bool admitted = true;
        for (size_t i = 0; i < c.playlists.size() && admitted; ++i) {
            const std::string url =
                    base + (i == 0 ? "master" : "v" + std::to_string(i - 1)) + ".m3u8";
            admitted = budget.admit(url, url, c.playlists[i]);
        }
        EXPECT_EQ(admitted, c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(budget.exceeded(), "");
        } else {
            EXPECT_THAT(budget.exceeded(), HasSubstr(c.refusal));
        }
    }
}

TEST(PlaylistBudgetTest, AReloadNamesNoFurtherPlaylistAndStaysWithinTheSegmentBounds) {
    EXPECT_TRUE(PlaylistBudget::admitReload("#EXTM3U\n#EXTINF:1,\ns.ts\n"));
    EXPECT_FALSE(PlaylistBudget::admitReload(master(1)));
    EXPECT_TRUE(PlaylistBudget::admitReload(media(PlaylistBudget::kMaxSegments)));
    EXPECT_FALSE(PlaylistBudget::admitReload(media(PlaylistBudget::kMaxSegments + 1)));
    EXPECT_FALSE(PlaylistBudget::admitReload(media(40000, 4000), "https://h/m/list.m3u8"));
}

}  // namespace
}  // namespace pelmar::av::internal
