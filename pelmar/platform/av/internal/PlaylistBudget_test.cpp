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

TEST(PlaylistBudgetTest, AReloadNamesNoFurtherPlaylist) {
    EXPECT_TRUE(PlaylistBudget::admitReload("#EXTM3U\n#EXTINF:1,\ns.ts\n"));
    EXPECT_FALSE(PlaylistBudget::admitReload(master(1)));
}

}  // namespace
}  // namespace pelmar::av::internal
