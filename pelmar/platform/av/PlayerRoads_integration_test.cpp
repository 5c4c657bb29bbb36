#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/testing/PlayerRoads.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"

// The ways a host plays an item at this level (a queue player given its items and painted as a
// screen paints; an empty player given an item the way the audio screen's engine does it; a queue
// player that nobody paints) over every kind of remote movie, through the moves a user makes, on
// the real clock (see PlayerRoads.h). The rows of a move play at once, driven from one main loop,
// each with its own server on a link twice as fast as its movie. The facade's player screen
// plays the same table from the player's own tests.

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using test::RoadKind;
using test::RoadMove;
using test::RoadWay;

struct MoveCase {
    const char* name;
    RoadMove move;
};

void PrintTo(const MoveCase& move, std::ostream* out) {
    *out << move.name;
}

const MoveCase kMoves[] = {
        {"PlayThrough", RoadMove::PlayThrough},
        {"FarSeekThenBack", RoadMove::FarSeekThenBack},
        {"PlayUnpaintedThenPaint", RoadMove::PlayUnpaintedThenPaint},
};

class PlayerRoadsIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { movies_ = std::make_unique<test::RoadMovies>(); }

    static void TearDownTestSuite() { movies_.reset(); }

    void SetUp() override {
        dispatch::test::resetMainLoop(nullptr);
        ASSERT_TRUE(movies_->failure().empty()) << movies_->failure();
        table_ = std::make_unique<test::RoadTable>(*movies_);
    }

    void TearDown() override {
        table_.reset();
        dispatch::test::resetMainLoop(nullptr);
    }

    static inline std::unique_ptr<test::RoadMovies> movies_;
    std::unique_ptr<test::RoadTable> table_;
};

class PlayerRoadsTableTest : public PlayerRoadsIntegrationTest,
                             public ::testing::WithParamInterface<MoveCase> {};

// Every way of playing plays every kind through the move to one end: its read stage runs however
// the item became current (played through, every file is fetched before the end is told, and the
// end comes once the media has played), the time never runs past what has loaded, and each
// picture shown while playing painted is the frame due. A live list plays from near its edge and
// ends once, after its end tag; its moves are told in PlayerRoads.cpp.
TEST_P(PlayerRoadsTableTest, EveryWayPlaysEveryKind) {
    for (const auto& kind : test::roadKinds()) {
        for (const RoadWay way :
             {RoadWay::QueuePainted, RoadWay::EmptyPlayerGivenItem, RoadWay::NobodyPainting}) {
            table_->add(kind, way, GetParam().move);
        }
    }
    table_->play();
    table_->expectEveryRowSound();
}

std::string nameOfMove(const ::testing::TestParamInfo<MoveCase>& move) {
    return move.param.name;
}

INSTANTIATE_TEST_SUITE_P(Moves, PlayerRoadsTableTest, ::testing::ValuesIn(kMoves), nameOfMove);

// A playlist item whose stage has read to the movie's end from a later time holds nothing before
// that time: loaded time from an earlier one is none, not the rest of the movie.
TEST_F(PlayerRoadsIntegrationTest, ReadToTheEndLoadsNothingBeforeWhatIsHeld) {
    const RoadKind& kind = test::roadKindNamed("hls");
    auto& row = table_->add(kind, RoadWay::NobodyPainting, RoadMove::PlayThrough);
    row.item = PlayerItem::create(row.origin->url(kind.entry));
    row.player = std::make_shared<Player>(row.item);
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return row.item->status.get() == PlayerItem::Status::ReadyToPlay; }, 20));
    bool sought = false;
    row.player->seek(media::Time::makeWithSeconds(6, 1000), [&](bool) { sought = true; });
    // The loaded ranges are told on the main queue a turn after the stage has read to the end:
    // waited for too, the range from before the seek never counts.
    const auto heldFromTheSeek = [&] {
        const auto ranges = row.item->loadedTimeRanges.get();
        return ranges.size() == 1 && ranges.front().start.seconds() > 5;
    };
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                return sought && std::isinf(row.item->loadedSecondsFrom(6)) && heldFromTheSeek();
            },
            30));
    EXPECT_EQ(row.item->loadedSecondsFrom(1), 1) << "claims the time before what is held";
    const auto ranges = row.item->loadedTimeRanges.get();
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_LE(ranges.front().start.seconds(), 6);
}

}  // namespace
}  // namespace pelmar::av
