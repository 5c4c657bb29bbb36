/*
 * Exercises PlaylistBudget through its public calls. read() parses an HLS or DASH manifest into
 * the playlists it names, its representations, and its segment count and record bytes. resolve()
 * joins a named playlist to the URL that named it. A budget object admits each fetched playlist in
 * turn, refuses one that would pass a bound on requests, variants, nesting, segments or record
 * bytes, and names that bound in exceeded(). The tests call it in a demuxer's order: admit() for
 * each playlist of the open, headerRead() once the header is read so later fetches are reloads,
 * and opened() once the open has ended.
 */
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

// Builds a master playlist of `variants` stream entries whose URIs are `prefix`, the index and
// ".m3u8", so master(2) names v0.m3u8 and v1.m3u8; each entry's bandwidth is 1000 plus its index.
std::string master(int variants, const std::string& prefix = "v") {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < variants; ++i) {
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i) + "\n" + prefix
                + std::to_string(i) + ".m3u8\n";
    }
    return text;
}

TEST(PlaylistBudgetTest, ReadsTheFurtherPlaylistsAPlaylistNames) {
    // Covers CRLF line ends, media tags with and without a URI, URI-like text inside a quoted NAME
    // that must not be taken as a URI, and comment, blank and padded lines between a stream tag
    // and its URI.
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
    // Media URIs come first, in tag order, then variant URIs trimmed of spaces; the SUBTITLES tag
    // has no URI and not-a-variant.ts follows no stream tag, so neither is listed.
    EXPECT_THAT(named.playlists, ElementsAre("audio/en.m3u8", "../fr.m3u8", "low/index.m3u8",
                                             "https://other.example/high.m3u8?k=v"));
    EXPECT_EQ(named.representations, 0u);

    // A DASH manifest, led by spaces, names no playlists: only Representation elements count, so
    // RepresentationIndex is left out, while the tag broken by a newline still counts, giving 2.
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
    // Each case tests one joining rule: the base's query is dropped, dot segments are removed, a
    // rooted path or a scheme-relative reference replaces the base's path or host, a full URL is
    // only normalized, a query alone keeps the base path, a bare host gains a root slash, and ".."
    // never climbs above the root.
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
        // kMaxVariants is 64, as the refusal text checked below shows.
        const int variants = static_cast<int>(PlaylistBudget::kMaxVariants);
        ASSERT_TRUE(budget.admit(base + "master.m3u8", base + "master.m3u8", master(variants)));
        // The master used one request, so kMaxRequests - 1 more fill the bound of 100 exactly;
        // URLs wrap over the 64 variants, and headerRead() comes once each variant has been
        // fetched, so the rest are admitted as reloads.
        for (int i = 0; i < PlaylistBudget::kMaxRequests - 1; ++i) {
            if (i == variants) {
                budget.headerRead();
            }
            const std::string url = base + "v" + std::to_string(i % variants) + ".m3u8";
            ASSERT_TRUE(budget.admit(url, url, media)) << i;
        }
        EXPECT_EQ(budget.exceeded(), "");
        // The 101st request passes the bound and is refused.
        EXPECT_FALSE(budget.admit(base + "v0.m3u8", base + "v0.m3u8", media));
        EXPECT_THAT(budget.exceeded(), HasSubstr("more than 100 playlist requests"));
    }
    {
        SCOPED_TRACE("too many variants");
        PlaylistBudget budget;
        // 65 variants in one master are refused at once.
        EXPECT_FALSE(budget.admit(base + "master.m3u8", base + "master.m3u8",
                                  master(PlaylistBudget::kMaxVariants + 1)));
        EXPECT_THAT(budget.exceeded(), HasSubstr("more than 64 variants"));
        // Once a bound is exceeded the budget refuses everything after, even a playlist that would
        // fit.
        EXPECT_FALSE(budget.admit(base + "v0.m3u8", base + "v0.m3u8", media));
    }
    {
        SCOPED_TRACE("too many variants over several playlists");
        PlaylistBudget budget;
        // Variants add up across playlists: a names 2, b0 names 40 (42 in all), and b1's 40 would
        // make 82, more than 64.
        ASSERT_TRUE(budget.admit(base + "a.m3u8", base + "a.m3u8", master(2, "b")));
        ASSERT_TRUE(budget.admit(base + "b0.m3u8", base + "b0.m3u8", master(40, "c")));
        EXPECT_FALSE(budget.admit(base + "b1.m3u8", base + "b1.m3u8", master(40, "d")));
        EXPECT_THAT(budget.exceeded(), HasSubstr("more than 64 variants"));
    }
    // Whether each level names the next or a playlist names itself, the third admission is
    // refused, so exactly kMaxDepth (2) are admitted.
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
    // Reserves 16 bytes per segment, the length of one "#EXTINF:1,\ns.ts\n" entry.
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
    // Four records: s0, the EXT-X-MAP init.mp4, s1 and s2; not-a-segment.ts follows no EXTINF and
    // is not counted.
    EXPECT_EQ(named.segments, 4u);
    const size_t record = PlaylistBudget::kSegmentRecordBytes;
    // A URL costs the base's 21 bytes plus the reference's length plus one, so the key URI key.bin
    // costs 21 + 7 + 1.
    const size_t key = 21 + 7 + 1;
    // Each record costs kSegmentRecordBytes and its URL; init.mp4 and s1 also carry the key while
    // it is in force, and s2, after METHOD=NONE, does not.
    EXPECT_EQ(named.segmentBytes, (record + 21 + 5 + 1) + (record + 21 + 8 + 1 + key)
                                          + (record + 21 + 5 + 1 + key) + (record + 21 + 5 + 1));
    // A URL is counted at most as long as a demuxer keeps it.
    const auto longKey = PlaylistBudget::read(media(1, 10000), 0, base);
    // The 10000-byte key URI is counted as kMaxURLBytes + 1 however long it is, beside the one
    // 4-byte s.ts.
    EXPECT_EQ(longKey.segmentBytes, record + 21 + 4 + 1 + PlaylistBudget::kMaxURLBytes + 1);
}

// Each segment bound, met by the playlists that go past it (one long playlist, one under a long
// key URI, several playlists together), while a long playlist within them is admitted.
TEST(PlaylistBudgetTest, SegmentsPastTheirBoundsAreRefusedNamingTheBound) {
    const std::string base = "https://h/m/";
    const std::string tooMany = "more than 100000 segments";
    // The default bound on record bytes, when the budget is built without one.
    const std::string tooLarge = "segments would take more than 134217728 bytes";

    // 86400 segments under a 64-byte key stay within both bounds; kMaxSegments + 1 passes the
    // count; 520000 segments under a 4000-byte key are refused by their count; 40000 under that
    // key pass only the byte bound; and four lists of 12000, each within it, pass it together.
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
        // Stops at the first refusal, so `admitted` tells whether the last playlist tried was
        // taken.
        for (size_t i = 0; i < c.playlists.size() && admitted; ++i) {
            // URLs follow the names master() gives, so each media list is one of the master's
            // variants.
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

// The records of the playlists one demuxer holds, counted over its whole life under a bound of
// ten lists of one segment: the playlists of the open add up; after its header a playlist
// fetched again is a live reload, counted with the list it replaces (still held while the new
// one is built) and every other list held, and then in place of that list.
TEST(PlaylistBudgetTest, AReloadCountsWithEveryListTheDemuxerHolds) {
    const std::string a = "https://h/m/a.m3u8";
    const std::string b = "https://h/m/b.m3u8";
    // One list is what a single-segment media playlist costs at URL a; each case runs under a
    // bound of ten such lists.
    const size_t list = PlaylistBudget::read(media(1), 0, a).segmentBytes;
    const std::string tooLarge = "segments would take more than " + std::to_string(10 * list);

    struct Step {
        std::string url;  // empty: the demuxer has read its header, later steps are reloads
        std::string text;
        bool admitted = true;
        size_t held = 0;  // the records held afterwards, in lists of one segment
    };

    // Traced in lists: a reload adds its new list to everything held, then replaces the old one.
    // So 4 then a reload of 6 is 4 + 6 = 10, within the bound, leaving 6, and a reload of 7 then
    // costs 13. Held 5 + 2 plus a reload of 2 costs 9, leaving 4, and a reload of b to 6 costs 10,
    // leaving 8. With 3 + 3 held under one URL, a reload of 4 costs 10 and replaces a 3, leaving
    // 7. Before headerRead() a third fetch of a only adds, and 6 + 5 = 11 is refused.
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string refusal;  // what exceeded() names at the end; empty: nothing
    } cases[] = {
            {"the playlists of the open add up",
             {{a, media(4), true, 4}, {b, media(4), true, 8}, {b + "?c", media(3), false, 8}},
             tooLarge},
            {"a reload counts with the list it replaces, each within the bound alone",
             {{a, media(4), true, 4}, {}, {a, media(6), true, 6}, {a, media(7), false, 6}},
             tooLarge},
            {"a reload counts with the other playlists' lists",
             {{a, media(4), true, 4}, {b, media(4), true, 8}, {}, {a, media(3), false, 8}},
             tooLarge},
            {"a reload that shrinks frees room for another",
             {{a, media(5), true, 5},
              {b, media(2), true, 7},
              {},
              {a, media(2), true, 4},
              {b, media(6), true, 8},
              {b, media(1), true, 3}},
             ""},
            {"two playlists of one URL: a reload replaces the smaller list",
             {{a, media(3), true, 3},
              {a, media(3), true, 6},
              {},
              {a, media(4), true, 7},
              {a, media(4), false, 7}},
             tooLarge},
            {"a list reloaded while the demuxer reads its header counts twice",
             {{a, media(3), true, 3}, {a, media(3), true, 6}, {a, media(5), false, 6}},
             tooLarge},
            {"a reload naming a further playlist",
             {{a, media(1), true, 1}, {}, {a, master(1), false, 1}},
             "a live reload names further playlists"},
            {"a reload of too many segments",
             {{a, media(1), true, 1}, {}, {a, media(PlaylistBudget::kMaxSegments + 1), false, 1}},
             "more than 100000 segments"},
            {"nothing is taken after a refused reload",
             {{a, media(4), true, 4},
              {},
              {a, media(7), false, 4},
              {b, media(1), false, 4},
              {a, media(1), false, 4}},
             tooLarge},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistBudget budget(10 * list);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            // Steps after this one are treated as live reloads.
            if (step.url.empty()) {
                budget.headerRead();
                continue;
            }
            // Every step passes a as the second argument, and recordBytes() must then be exactly
            // `held` lists.
            EXPECT_EQ(budget.admit(step.url, a, step.text), step.admitted);
            EXPECT_EQ(budget.recordBytes(), step.held * list);
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(budget.exceeded(), "");
        } else {
            EXPECT_THAT(budget.exceeded(), HasSubstr(c.refusal));
        }
    }
}

// Reloads count against the bound on requests while the open runs, and against none once it has
// ended: a live stream reloads for as long as it plays.
TEST(PlaylistBudgetTest, ReloadsAfterTheOpenCountAgainstNoRequestBound) {
    const std::string url = "https://h/m/live.m3u8";
    // During the open, the first admission and its reloads stop at kMaxRequests. After opened()
    // the loop runs to its own cap of 2 * kMaxRequests, and only one list stays held, because each
    // reload replaces it.
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "after the open" : "during the open");
        PlaylistBudget budget;
        ASSERT_TRUE(budget.admit(url, url, media(6)));
        budget.headerRead();
        if (opened) {
            budget.opened();
        }
        int admitted = 1;
        while (admitted < 2 * PlaylistBudget::kMaxRequests && budget.admit(url, url, media(6))) {
            ++admitted;
        }
        EXPECT_EQ(admitted,
                  opened ? 2 * PlaylistBudget::kMaxRequests : PlaylistBudget::kMaxRequests);
        EXPECT_EQ(budget.recordBytes(), PlaylistBudget::read(media(6), 0, url).segmentBytes);
    }
}

}  // namespace
}  // namespace pelmar::av::internal
