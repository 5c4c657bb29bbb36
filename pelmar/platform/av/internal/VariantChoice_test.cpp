/*
 * Tests VariantChoice and VariantWish with tables of inputs and expected results. variants reads a
 * master playlist's stream tags into Variant records. choose turns those records and a Wanted into
 * an optional index. narrow rewrites a master down to one variant and one audio rendition, or
 * gives nullopt. fromSegmentHolding cuts a finished media playlist so it starts at the segment
 * holding a time, and the last test shows a VariantWish gathering what picks are made for while a
 * Pin freezes it.
 */
#include "pelmar/platform/av/internal/VariantChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/VariantWish.h"

namespace pelmar::av::internal {
namespace {

using Variant = VariantChoice::Variant;
using Wanted = VariantChoice::Wanted;

// Attribute lists with quoted commas, in any order, lower-case "x", with and without a size.
TEST(VariantChoiceTest, ReadsEachVariantsBandwidthSizeAudioGroupAndUri) {
    // The text opens with a byte-order mark and mixes CRLF and LF endings; a comment line and a
    // blank line sit between the first tag and its URI, whose surrounding spaces must be trimmed.
    const auto variants = VariantChoice::variants(
            "\xEF\xBB\xBF#EXTM3U\r\n"
            "#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",RESOLUTION=1280x720,"
            "BANDWIDTH=2500000,AUDIO=\"aac,main\"\r\n"
            "# a comment between the tag and its URI\n"
            "\n"
            "  hd/index.m3u8  \n"
            "#EXT-X-STREAM-INF:BANDWIDTH=64000,RESOLUTION=bad\n"
            "https://other.example/audio.m3u8?k=v\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n");
    ASSERT_EQ(variants.size(), 2u) << "a tag without a URI names no variant";
    EXPECT_EQ(variants[0].bandwidth, 2500000);
    EXPECT_EQ(variants[0].width, 1280);
    EXPECT_EQ(variants[0].height, 720);
    // The comma inside the quoted AUDIO value stays part of the group instead of splitting the
    // attribute list.
    EXPECT_EQ(variants[0].audioGroup, "aac,main");
    EXPECT_EQ(variants[0].uri, "hd/index.m3u8");
    EXPECT_EQ(variants[1].bandwidth, 64000);
    // RESOLUTION=bad leaves the width at 0, as if no size were given.
    EXPECT_EQ(variants[1].width, 0);
    EXPECT_EQ(variants[1].uri, "https://other.example/audio.m3u8?k=v");
}

// The URI of the variant chosen, or "none".
std::string chosenOf(const std::vector<Variant>& variants, const Wanted& wanted) {
    // choose gives an index into the list it was passed, so at() maps it back to that list's URI;
    // an empty optional becomes "none".
    const auto chosen = VariantChoice::choose(variants, wanted);
    return chosen ? variants.at(*chosen).uri : "none";
}

TEST(VariantChoiceTest, ChoosesForTheViewWithinTheThroughputAmongTheDecodable) {
    // Listed out of bandwidth order, so no expected pick follows from position alone.
    const std::vector<Variant> ladder = {
            {400'000, 320, 180, "", "low"},      {2'500'000, 1280, 720, "", "hd"},
            {900'000, 640, 360, "", "sd"},       {6'000'000, 1920, 1080, "", "full"},
            {12'000'000, 3840, 2160, "", "uhd"},
    };

    const struct {
        const char* name;
        // Written as {viewWidth, viewHeight, bitsPerSecond, undecodable}, with zero for what is
        // unknown.
        Wanted wanted;
        const char* chosen;
    } cases[] = {
            {"nothing known: the largest within the default throughput", {}, "full"},
            {"a measured throughput caps the pick", {0, 0, 1'000'000, {}}, "sd"},
            {"a throughput below every variant: the lowest", {0, 0, 100'000, {}}, "low"},
            {"the smallest that covers the view", {600, 300, 0, {}}, "sd"},
            {"a view no variant covers: the largest", {5000, 3000, 0, {}}, "full"},
            {"a view covered only past the throughput", {1900, 1000, 3'000'000, {}}, "hd"},
            {"a view only one dimension is given of counts as none", {640, 0, 0, {}}, "full"},
            {"the one covering the view undecodable: the next that covers it",
             {600, 300, 0, {"sd"}},
             "hd"},
            {"the largest undecodable: the next largest", {0, 0, 0, {"full"}}, "hd"},
            {"the lowest undecodable below every variant: the next lowest",
             {0, 0, 100'000, {"low"}},
             "sd"},
            {"every one within the throughput undecodable: the lowest left",
             {0, 0, 1'000'000, {"low", "sd"}},
             "hd"},
            {"a URI no variant has changes nothing", {600, 300, 0, {"other"}}, "sd"},
            {"every one undecodable", {0, 0, 0, {"low", "hd", "sd", "full", "uhd"}}, "none"},
    };

    // Worked picks: at 1,000,000 sd (900,000) is the largest within; a 600x300 view is first
    // covered by sd's 640x360; a 1900x1000 view is covered only by full and uhd, both above
    // 3,000,000, so hd at 2,500,000 wins; with nothing known the pick is full, not uhd, so the
    // default cap admits 6,000,000 but not 12,000,000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosenOf(ladder, c.wanted), c.chosen);
    }
    const std::vector<Variant> sizeless = {
            {500'000, 0, 0, "", "a"}, {700'000, 0, 0, "", "b"}, {700'000, 0, 0, "", "c"}};
    // b and c tie at 700,000; the earlier one in the list wins.
    EXPECT_EQ(chosenOf(sizeless, {}), "b")
            << "without sizes the highest bandwidth, the first of equals";
    EXPECT_EQ(chosenOf({}, {}), "none");
}

TEST(VariantChoiceTest, NarrowsAMasterToTheChosenVariantAndOneAudioRendition) {
    const std::string master =
            "#EXTM3U\n"
            "#EXT-X-VERSION:4\n"
            "#EXT-X-INDEPENDENT-SEGMENTS\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"en\",URI=\"lo/en.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"fr\",URI=\"hi/fr.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"en\",DEFAULT=YES,URI=\"hi/en.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"hi\",NAME=\"en\",URI=\"subs.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180,AUDIO=\"lo\"\n"
            "low.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"hi\"\n"
            "hd.m3u8\n"
            "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"hd-iframes.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,AUDIO=\"lo\"\n"
            "sd.m3u8\n";
    // With nothing known hd is chosen, in group "hi": only its DEFAULT=YES rendition stays, while
    // the "lo" audio, the subtitles and the I-frame stream are dropped and the header tags keep
    // their order.
    EXPECT_EQ(VariantChoice::narrow(master, {}),
              "#EXTM3U\n"
              "#EXT-X-VERSION:4\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"en\",DEFAULT=YES,URI=\"hi/en.m3u8\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"hi\"\n"
              "hd.m3u8\n");
    // At 500,000 only low fits; its group "lo" has one rendition, kept although it has no DEFAULT.
    EXPECT_EQ(VariantChoice::narrow(master, {0, 0, 500'000, {}}),
              "#EXTM3U\n"
              "#EXT-X-VERSION:4\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"en\",URI=\"lo/en.m3u8\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180,AUDIO=\"lo\"\n"
              "low.m3u8\n");
    // With hd undecodable, sd is the next largest and brings group "lo" instead of "hi".
    EXPECT_EQ(VariantChoice::narrow(master, {0, 0, 0, {"hd.m3u8"}}),
              "#EXTM3U\n"
              "#EXT-X-VERSION:4\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"en\",URI=\"lo/en.m3u8\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,AUDIO=\"lo\"\n"
              "sd.m3u8\n")
            << "the next pick in place of an undecodable one";
    // Unlike choose, which gives none when every variant is undecodable, narrow falls back to the
    // pick made with nothing known.
    EXPECT_EQ(VariantChoice::narrow(master, {0, 0, 0, {"hd.m3u8", "sd.m3u8", "low.m3u8"}}),
              VariantChoice::narrow(master, {}))
            << "every variant undecodable: still one variant, picked among them all";
}

// A tag with no URI before the next tag names no variant, as a demuxer reads it.
TEST(VariantChoiceTest, KeepsTheChosenVariantWhole) {
    // BANDWIDTH=9 is followed by another tag, so it names no variant and is dropped; of the two
    // real ones 3 beats 1, and the comment between its tag and URI travels with it.
    EXPECT_EQ(VariantChoice::narrow("#EXTM3U\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=9\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=3,RESOLUTION=640x360\n"
                                    "# sd\n"
                                    "sd.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=320x180\n"
                                    "low.m3u8\n",
                                    {}),
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=3,RESOLUTION=640x360\n"
              "# sd\n"
              "sd.m3u8\n");
}

TEST(VariantChoiceTest, LeavesAPlaylistThatIsNoMasterOfSeveralVariantsAsItIs) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
            {"a media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n"},
            {"a master of one variant", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"},
            {"empty", ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a master with two or more variants is rewritten.
        EXPECT_EQ(VariantChoice::narrow(c.text, {}), std::nullopt);
    }
}

// A variant's media playlist served from the segment holding a time: what is left out, what is
// kept, and where nothing is served.
TEST(VariantChoiceTest, ServesAMediaPlaylistFromTheSegmentHoldingATime) {
    // Durations 2.0, 1.5, 2.0 and 2.0 start at 0, 2.0, 3.5 and 5.5 and end at 7.5, all in one file
    // addressed by absolute byte ranges.
    const std::string media =
            "#EXTM3U\n"
            "#EXT-X-VERSION:6\n"
            "#EXT-X-TARGETDURATION:2\n"
            "#EXT-X-MEDIA-SEQUENCE:7\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n"
            "#EXTINF:2.0,\n"
            "#EXT-X-BYTERANGE:100@0\n"
            "s.ts\n"
            "#EXT-X-DISCONTINUITY\n"
            "#EXTINF:1.5,\n"
            "#EXT-X-BYTERANGE:100@100\n"
            "s.ts\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n"
            "#EXTINF:2.0,\n"
            "#EXT-X-BYTERANGE:100@200\n"
            "s.ts\n"
            "#EXTINF:2.0,\n"
            "#EXT-X-BYTERANGE:100@300\n"
            "s.ts\n"
            "#EXT-X-ENDLIST\n";
    // Cutting before the third segment raises MEDIA-SEQUENCE from 7 to 9, drops the discontinuity
    // of a skipped segment, and keeps the MAP and both KEY lines seen before the cut.
    const std::string fromThird =
            "#EXTM3U\n"
            "#EXT-X-VERSION:6\n"
            "#EXT-X-TARGETDURATION:2\n"
            "#EXT-X-MEDIA-SEQUENCE:9\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n"
            "#EXTINF:2.0,\n"
            "#EXT-X-BYTERANGE:100@200\n"
            "s.ts\n"
            "#EXTINF:2.0,\n"
            "#EXT-X-BYTERANGE:100@300\n"
            "s.ts\n"
            "#EXT-X-ENDLIST\n";
    // No MEDIA-SEQUENCE here; cutting at 1.0 skips one segment counted from 0, so the tag added
    // reads 1.
    const std::string withoutSequence =
            "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n"
            "#EXT-X-ENDLIST\n";

    const struct {
        const char* name;
        std::string media;
        double seconds;
        std::optional<std::string> served;
    } rows[] = {
            {"a time inside the third segment", media, 4.2, fromThird},
            {"the third segment's first moment", media, 3.5, fromThird},
            {"a sequence number where none was given", withoutSequence, 1.0,
             "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n"},
            {"the first segment", media, 1.9, std::nullopt},
            {"no time", media, 0, std::nullopt},
            {"past the end", media, 7.5, std::nullopt},
            {"a live playlist", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", 1.5, std::nullopt},
            {"a range counted from the one before",
             "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n#EXTINF:1,\n"
             "#EXT-X-BYTERANGE:10\na.ts\n#EXT-X-ENDLIST\n",
             1.5, std::nullopt},
            {"a duration that is no number",
             "#EXTM3U\n#EXTINF:one,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n", 1.5, std::nullopt},
    };

    // Nullopt rows: a time in the first segment, or 0, leaves nothing to skip; 7.5 equals the end
    // and lies in no segment; no ENDLIST means live; a range without @offset depends on the
    // segment before; a non-numeric duration leaves every later start unknown.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VariantChoice::fromSegmentHolding(row.media, row.seconds), row.served);
    }
}

// What an item's wish holds of its variants: each one found undecodable once, for every later
// pick; and, while an open's pin lives, what the pick was made for, whatever is learnt meanwhile.
TEST(VariantWishTest, RemembersUndecodableVariantsAndHoldsWhatAPinnedOpenWasChosenFor) {
    VariantWish wish;
    wish.noteUndecodable("bare.m3u8");
    wish.noteUndecodable("bare.m3u8");
    // Noting the same URI twice keeps one entry.
    EXPECT_EQ(wish.wanted().undecodable, std::vector<std::string>{"bare.m3u8"});
    {
        // While the pin lives, wish.wanted() keeps what it held when the pin was made, and
        // pin.wanted() agrees.
        const VariantWish::Pin pin(wish);
        wish.setViewSize(320, 180);
        wish.noteFetch(1'000'000, 1);
        wish.noteUndecodable("other.m3u8");
        EXPECT_EQ(wish.wanted().viewWidth, 0);
        EXPECT_EQ(wish.wanted().bitsPerSecond, 0);
        EXPECT_EQ(wish.wanted().undecodable.size(), 1u);
        EXPECT_EQ(pin.wanted().undecodable, wish.wanted().undecodable);
    }
    // Once the pin is gone all three updates show; the fetch noted as (1,000,000, 1) appears as
    // 6,400,000 bits per second.
    const Wanted learnt = wish.wanted();
    EXPECT_EQ(learnt.viewWidth, 320);
    EXPECT_EQ(learnt.viewHeight, 180);
    EXPECT_EQ(learnt.bitsPerSecond, 6'400'000);
    EXPECT_EQ(learnt.undecodable, (std::vector<std::string>{"bare.m3u8", "other.m3u8"}));
}

}  // namespace
}  // namespace pelmar::av::internal
