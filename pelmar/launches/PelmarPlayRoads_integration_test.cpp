#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/core/Pelmar.h"
#include "pelmar/platform/av/testing/PlayerRoads.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/player/PelmarPlayerController.h"
#include "pelmar/player/testing/PlayerEventLog.h"
#include "testing/App.h"

// The facade's full-screen player screen (playFromUri, as a host plays a URL) over every kind of
// remote movie, through the moves a user makes, on the real clock: the same table the player's
// other ways play (see PlayerRoads.h), one row to a test. A facade shows one player screen at a
// time (an end closes whatever screen is on top of the key window), so its rows cannot share a
// process: each (move, kind) is its own test, and CTest runs them side by side.

namespace pelmar {
namespace {

using av::test::RoadCase;
using av::test::RoadKind;
using av::test::RoadMove;
using av::test::RoadRow;
using av::test::RoadWay;

class PelmarPlayRoadsTest : public ::testing::TestWithParam<RoadCase> {
protected:
    static void SetUpTestSuite() {
        // The player's icons, which its screen shows.
        ::setenv("PELMAR_RESOURCE_DIR", PELMAR_SOURCE_DIR "/pelmar/player/resources", 0);
        movies_ = std::make_unique<av::test::RoadMovies>();
    }

    static void TearDownTestSuite() { movies_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(movies_->failure().empty()) << movies_->failure();
        // The app's screens on the real clock, as the rows' servers run.
        dispatch::setClock(nullptr);
        app.sdk()->setPlayerDelegate(events);
    }

    static inline std::unique_ptr<av::test::RoadMovies> movies_;

    test::App app;
    std::shared_ptr<test::PlayerEventLog> events = std::make_shared<test::PlayerEventLog>();
};

// The facade's screen plays the kind through the move as every other way does (PlayerRoads.h);
// it closes once its only item has ended, not before (a live list: not while it is live), and
// the delegate hears one end.
TEST_P(PelmarPlayRoadsTest, TheFacadesScreenPlaysTheKind) {
    const RoadCase& c = GetParam();
    av::test::RoadTable table(*movies_);
    std::weak_ptr<PelmarPlayerController> shown;
    table.startOutside = [&](RoadRow& row) {
        app.sdk()->playFromUri({row.origin->url(row.kind->entry)});
        ASSERT_TRUE(dispatch::RunLoop::runUntil(
                [&] {
                    auto screen = std::dynamic_pointer_cast<PelmarPlayerController>(
                            app.topViewController());
                    if (screen && screen->player() && screen->player()->currentItem()) {
                        shown = screen;
                        row.player = screen->player();
                        row.item = row.player->currentItem();
                    }
                    return row.item != nullptr;
                },
                30))
                << "the screen did not come";
    };
    table.looking = [&](RoadRow& row) {
        auto screen = shown.lock();
        if (!row.goneAt && row.player && (!screen || !screen->presentingViewController())) {
            row.goneAt = av::test::RoadClock::now();
        }
    };
    RoadRow& row = table.add(*c.kind, RoadWay::FacadeScreen, c.road);
    table.play();
    // The closing may be animated.
    dispatch::RunLoop::runUntil(
            [&] {
                table.looking(row);
                return row.goneAt.has_value();
            },
            5);
    table.expectEveryRowSound();
    const auto told = events->events();
    EXPECT_EQ(std::count(told.begin(), told.end(), "ended"), 1) << ::testing::PrintToString(told);
}

std::string nameOfCase(const ::testing::TestParamInfo<RoadCase>& info) {
    return av::test::testNameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         PelmarPlayRoadsTest,
                         ::testing::ValuesIn(av::test::roadCases()),
                         nameOfCase);

}  // namespace
}  // namespace pelmar
