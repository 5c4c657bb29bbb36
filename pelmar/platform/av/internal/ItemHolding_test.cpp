/*
 * Checks how the two holding kinds compute where held media ends from a given time. The first
 * table calls FileHolding::endFrom over ranges 0..10 and 40..50, with a slack from slackFor. The
 * last table calls PlaylistHolding::endFrom with a stage holding 20..30. Between them, a whole
 * local file is checked to report everything held and nothing to tell.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pelmar/platform/av/internal/FileHolding.h"
#include "pelmar/platform/av/internal/PlaylistHolding.h"

namespace pelmar::av::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a range from seconds at timescale 600, the length being the end minus the start.
TimeRange range(double from, double until) {
    const auto begin = media::Time::makeWithSeconds(from, 600);
    return TimeRange::make(begin, media::Time::makeWithSeconds(until, 600) - begin);
}

// A file holding 0..10 s from the start and 40..50 s apart from it, of a 100 s movie.
TEST(ItemHoldingTest, AFilesWaitForATimeEndsWhereWhatIsHeldFromItEnds) {
    const std::vector<TimeRange> held = {range(0, 10), range(40, 50)};
    const double estimated = FileHolding::slackFor(false, media::Time::makeWithSeconds(100, 600));
    const double told = FileHolding::slackFor(true, media::Time::makeWithSeconds(100, 600));
    // 100 s / 50 = 2.0 s of slack when the duration is only estimated.
    EXPECT_DOUBLE_EQ(estimated, 2.0);  // a fiftieth of the duration
    EXPECT_DOUBLE_EQ(told, FileHolding::kToldSlack);
    // For 10 s a fiftieth would be 0.2, yet the slack is 1.0.
    EXPECT_DOUBLE_EQ(FileHolding::slackFor(false, media::Time::makeWithSeconds(10, 600)), 1.0);

    struct Case {
        const char* what;
        double seconds;
        double fromStart;
        double slack;
        double end;
    };

    // 38.5 lies 1.5 s before the range at 40. Within the 2 s estimated slack it reaches 50; with
    // the told slack it stays at 38.5. A fromStart of infinity makes any time's end infinite.
    const Case cases[] = {
            {"inside the range from the start", 3, 10, estimated, 10},
            {"at the end of the range from the start", 10, 10, estimated, 10},
            {"between ranges", 20, 10, estimated, 20},
            {"just before a range apart, within the estimate's slack", 38.5, 10, estimated, 50},
            {"just before a range apart, past the exact slack", 38.5, 10, told, 38.5},
            {"inside a range apart", 45, 10, told, 50},
            {"at the end of a range apart", 50, 10, estimated, 50},
            {"after everything held", 70, 10, estimated, 70},
            {"everything held", 70, kInf, estimated, kInf},
            {"well before a range apart", 30, 10, estimated, 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileHolding::endFrom(c.seconds, c.fromStart, held, c.slack), c.end) << c.what;
    }
}

TEST(ItemHoldingTest, ALocalFileIsHeldWholeFromTheStart) {
    // Held whole for a 30 s movie: every loaded query is infinite, and nothing is kept as bytes.
    const auto holding = FileHolding::whole(media::Time::makeWithSeconds(30, 600));
    EXPECT_TRUE(std::isinf(holding->loadedSeconds()));
    EXPECT_TRUE(std::isinf(holding->loadedSecondsFrom(0)));
    EXPECT_TRUE(std::isinf(holding->loadedSecondsFrom(29)));
    EXPECT_EQ(holding->bytes(), 0);
    EXPECT_EQ(holding->startSeconds(), 0);
    // Its pictures are read through one stage of its own, kept among what it holds.
    const auto stage = holding->readAheadOf("file");
    ASSERT_NE(stage, nullptr);
    // The same stage object is returned on each ask for the same location.
    EXPECT_EQ(holding->readAheadOf("file"), stage);
    EXPECT_EQ(holding->readAheadOf("another file"), nullptr);
    // Nothing changes once held whole.
    EXPECT_FALSE(holding->account(PlayerItemLoader::Progress{}, true));
    const auto told = holding->look(true);
    // No ranges and no whole flag: a look reports no change.
    EXPECT_FALSE(told.ranges);
    EXPECT_FALSE(told.whole);
}

// A playlist's stage holding [20, 30) on the playlist's own timeline.
TEST(ItemHoldingTest, APlaylistsWaitForATimeEndsWhereItsStageHoldsUntil) {
    const ReadAhead::Held held{20, 30, 1};
    // A stage read from 20 with no end.
    const ReadAhead::Held toEnd{20, kInf, 1};

    struct Case {
        const char* what;
        double seconds;
        ReadAhead::Held held;
        bool known;
        double end;
    };

    // A time half a kSameTime before 20 still counts as inside and reaches 30. With the duration
    // not known, a stage read to the end gives the time itself instead of infinity, while a finite
    // end still counts.
    const Case cases[] = {
            {"before what is held", 19, held, true, 19},
            {"at its start, less the player's rounding", 20 - 0.5 * PlaylistHolding::kSameTime,
             held, true, 30},
            {"inside", 25, held, true, 30},
            {"at its end", 30, held, true, 30},
            {"after it", 31, held, true, 31},
            {"read to the end, inside", 25, toEnd, true, kInf},
            {"read to the end, before what is held", 5, toEnd, true, 5},
            {"live, duration indefinite, read to the end", 25, toEnd, false, 25},
            {"live, duration indefinite, inside", 25, held, false, 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaylistHolding::endFrom(c.seconds, c.held, c.known), c.end) << c.what;
    }
}

}  // namespace
}  // namespace pelmar::av::internal
