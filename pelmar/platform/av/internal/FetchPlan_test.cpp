/*
 * Checks FetchPlan's choice of requests with tables of cases, each built as a Holding from held
 * stretches, the movie's size, the offsets readers wait for, where reads ended and requests under
 * way, and compared with what forReaders() and forWhole() return. The helpers below fill a Holding
 * so that each case names only what it turns on. The first test covers waits, the whole movie,
 * ends and bounds, requests under way and servers that ignore ranges. The second covers the chunk
 * size a reader gets for reading on or for a jump.
 */
#include "pelmar/platform/av/internal/FetchPlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelmar::av::internal {

// Readable failures: [start, end).
void PrintTo(const FetchRequest& request, std::ostream* out) {
    *out << "[" << request.start << ", " << request.end << ")";
}

namespace {

constexpr int64_t kReader = FetchPlan::kReaderChunkBytes;
constexpr int64_t kJump = FetchPlan::kJumpChunkBytes;
constexpr int64_t kWhole = FetchPlan::kWholeChunkBytes;
// A movie size well above every chunk, so only the cases that reach the end are cut by it.
constexpr int64_t kSize = 10'000'000;

// Builds a Holding with no bound; the size -1 leaves the end unknown unless withBound() sets one.
FetchPlan::Holding holding(std::map<int64_t, int64_t> stretches,
                           int64_t size,
                           std::vector<int64_t> waits,
                           int64_t lastRead,
                           bool whole,
                           std::vector<FetchRequest> coming = {},
                           bool rangesIgnored = false) {
    FetchPlan::Holding h;
    h.stretches = std::move(stretches);
    h.size = size;
    h.waits = std::move(waits);
    h.lastRead = lastRead;
    // With a lastRead, that offset also counts as a read end, so a wait there reads on and gets
    // kReader; none is set for -1, which leaves readEnds empty, and a first read then reads on
    // too.
    if (lastRead >= 0) {
        h.readEnds = {lastRead};
    }
    h.whole = whole;
    h.coming = std::move(coming);
    h.rangesIgnored = rangesIgnored;
    return h;
}

// The same with the latest reads (of any reader) ending at `ends`, oldest first.
FetchPlan::Holding readTo(FetchPlan::Holding h, std::vector<int64_t> ends) {
    // lastRead follows the newest end, the last one given, as forWhole() starts from it.
    h.lastRead = ends.empty() ? -1 : ends.back();
    h.readEnds = std::move(ends);
    return h;
}

// The bound counts only while the size is -1, since Holding::end() prefers the size.
FetchPlan::Holding withBound(FetchPlan::Holding h, int64_t bound) {
    h.bound = bound;
    return h;
}

TEST(FetchPlanTest, AsksForWhatReadersWaitForAndTheRestOnceNeverForBytesHeldOrComing) {
    struct Case {
        const char* name;
        FetchPlan::Holding holding;
        std::optional<FetchRequest> forReaders;
        std::optional<FetchRequest> forWhole;
    };

    // Traced: "a reader's request ends..." clips the first coming request to 100'000..362'144 for
    // readers, so the wait at 9'000'000 (a read end, so reading on) asks up to 9'262'144, cut at
    // 9'100'000 where the second request begins; forWhole counts the first request whole and
    // starts at 1'100'000.
    const std::vector<Case> cases = {
            {"nothing known yet, a probe at 0", holding({}, -1, {0}, -1, false),
             FetchRequest{0, kReader}, std::nullopt},
            {"a queued item whose probe is done asks for nothing",
             holding({{0, 300'000}, {9'900'000, kSize}}, kSize, {}, 9'950'000, false), std::nullopt,
             std::nullopt},
            {"the lowest wait that is missing, up to the next held byte",
             holding({{0, 100'000}, {9'000'100, kSize}}, kSize, {50, 9'000'000}, 100, true),
             FetchRequest{9'000'000, 9'000'100}, FetchRequest{100'000, 100'000 + kWhole}},
            {"a wait at or past the end is nobody's business",
             holding({{0, 100'000}}, kSize, {kSize}, 100, false), std::nullopt, std::nullopt},
            {"the whole movie from where reading ended",
             holding({{0, 100'000}, {5'000'000, 5'100'000}}, kSize, {}, 5'050'000, true),
             std::nullopt, FetchRequest{5'100'000, 5'100'000 + kWhole}},
            {"then from the start",
             holding({{0, 100'000}, {5'000'000, kSize}}, kSize, {}, 9'000'000, true), std::nullopt,
             FetchRequest{100'000, 100'000 + kWhole}},
            {"never past the end", holding({{0, 9'500'000}}, kSize, {}, 9'400'000, true),
             std::nullopt, FetchRequest{9'500'000, kSize}},
            {"a size not known: on from the held bytes",
             holding({{0, 500'000}}, -1, {}, 400'000, true), std::nullopt,
             FetchRequest{500'000, 500'000 + kWhole}},
            {"a size not known but a bound: nothing past it",
             withBound(holding({{0, 500'000}}, -1, {400'000, 3'000'000}, 400'000, true), 1'000'000),
             std::nullopt, FetchRequest{500'000, 1'000'000}},
            {"everything held", holding({{0, kSize}}, kSize, {5}, 5, true), std::nullopt,
             std::nullopt},
            {"a wait inside a request under way is not asked for again",
             holding({{0, 100'000}}, kSize, {200'000}, 100'000, true, {{150'000, 1'200'000}}),
             std::nullopt, FetchRequest{100'000, 150'000}},
            {"a reader's request ends where a request under way begins",
             readTo(holding({{0, 100'000}}, kSize, {9'000'000}, -1, true,
                            {{100'000, 1'100'000}, {9'100'000, 9'200'000}}),
                    {9'000'000, 100'000}),
             FetchRequest{9'000'000, 9'100'000}, FetchRequest{1'100'000, 1'100'000 + kWhole}},
            {"a wait far ahead of a request under way gets its own request",
             holding({{0, 100'000}}, kSize, {9'000'000}, 100'000, true, {{100'000, -1}}),
             FetchRequest{9'000'000, 9'000'000 + kJump}, std::nullopt},
            {"a server without ranges can only be read whole",
             holding({{0, 500'000}}, kSize, {600'000}, 0, true, {}, true), FetchRequest{0, -1},
             FetchRequest{0, -1}},
            {"and only once at a time",
             holding({{0, 500'000}}, kSize, {600'000}, 0, true, {{500'000, -1}}, true),
             std::nullopt, std::nullopt},
    };
    // SCOPED_TRACE puts the case's name on any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchPlan::forReaders(c.holding), c.forReaders);
        EXPECT_EQ(FetchPlan::forWhole(c.holding), c.forWhole);
    }
    // With size -1 and no bound, end() is -1, so even a fully held stretch is not complete; a
    // bound at kSize makes it so.
    EXPECT_TRUE(FetchPlan::complete(holding({{0, kSize}}, kSize, {}, 0, false)));
    EXPECT_FALSE(FetchPlan::complete(holding({{0, kSize}}, -1, {}, 0, false)));
    EXPECT_TRUE(FetchPlan::complete(withBound(holding({{0, kSize}}, -1, {}, 0, false), kSize)));
}

// A reader that reads on from where a read ended gets a full chunk; one that jumps elsewhere (a
// demuxer walking headers from one fragment to the next, or a seek) gets a few KiB, so that a
// walk over a fragmented movie's headers does not fetch the media between them.
TEST(FetchPlanTest, AsksLittleForAJumpAndAFullChunkForReadingOn) {
    // lastRead -1 leaves readEnds empty, so cases that need a jump set their ends through
    // readTo().
    const auto held = [](std::map<int64_t, int64_t> stretches, std::vector<int64_t> waits) {
        return holding(std::move(stretches), kSize, std::move(waits), -1, false);
    };

    struct Case {
        const char* name;
        FetchPlan::Holding holding;
        FetchRequest forReaders;
    };

    // Traced: "a jump back" waits at 100'000 with the only read end at 800'000, so it gets kJump,
    // 100'000..116'384, which stays short of the stretch held from 500'000.
    const std::vector<Case> cases = {
            {"the first read of the movie reads on", held({}, {0}), {0, kReader}},
            {"so does a first read elsewhere",
             held({}, {9'000'000}),
             {9'000'000, 9'000'000 + kReader}},
            {"reading on from where the latest read ended",
             readTo(held({{0, 300'000}}, {300'000}), {200'000, 300'000}),
             {300'000, 300'000 + kReader}},
            {"a jump forward to the next header",
             readTo(held({{0, 300'000}}, {700'000}), {300'000}),
             {700'000, 700'000 + kJump}},
            {"a jump back",
             readTo(held({{0, 100'000}, {500'000, 800'000}}, {100'000}), {800'000}),
             {100'000, 100'000 + kJump}},
            {"reading on from where another reader's read ended",
             readTo(held({{0, 300'000}, {5'000'000, 5'100'000}}, {5'100'000}),
                    {5'100'000, 250'000}),
             {5'100'000, 5'100'000 + kReader}},
            {"a jump stops at the next held byte",
             readTo(held({{0, 300'000}, {705'000, kSize}}, {700'000}), {300'000}),
             {700'000, 705'000}},
            {"and at the end of the movie",
             readTo(held({{0, 300'000}}, {kSize - 1'000}), {300'000}),
             {kSize - 1'000, kSize}},
            {"a jump to a server without ranges reads it whole",
             [&] {
                 // rangesIgnored is set after readTo(), as the helpers leave it false;
                 // forReaders() then asks for the whole file from 0 instead of a jump chunk.
                 auto h = readTo(held({{0, 300'000}}, {700'000}), {300'000});
                 h.rangesIgnored = true;
                 return h;
             }(),
             {0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchPlan::forReaders(c.holding), c.forReaders);
    }
}

}  // namespace
}  // namespace pelmar::av::internal
