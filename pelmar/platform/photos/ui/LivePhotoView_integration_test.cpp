/*
 * Integration test of a live photo view. The view shows a still, plays the paired movie while a
 * long press is held, and goes back to the still when the finger lifts. It also ignores presses
 * once its playback recognizer is disabled. The test drives a real app loop with simulated touches
 * and advancing time.
 */
#include <gtest/gtest.h>

#include "pelmar/platform/image/testing/ImageFixtures.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "pelmar/platform/photos/ui/LivePhotoView.h"
#include "pelmar/platform/ui/Touch.h"
#include "testing/App.h"
#include "testing/TempDir.h"

namespace pelmar::photos {
namespace {

TEST(LivePhotoViewIntegrationTest, APressPlaysTheMovieOverTheStillUntilTheFingerLifts) {
    pelmar::test::App app;
    pelmar::test::TempDir folder("live-photo");
    const auto still = image::test::quadrants(64, 48, {0, 0, 255, 255}, {0, 255, 0, 255},
                                              {255, 0, 0, 255}, {0, 0, 0, 255});
    auto view = LivePhotoView::create({0, 0, 200, 150});
    view->setLivePhoto(
            photos::LivePhoto{still, test::writeMovie(folder.path(), "live.mp4", 2), {64, 48}});
    app.root()->view()->addSubview(view);
    ASSERT_TRUE(view->stillView()->image());
    // The still is compared by bitmap identity, so the view must show the very bitmap it was
    // given.
    EXPECT_EQ(view->stillView()->image()->bitmap(), still);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_TRUE(view->movieView()->isHidden());

    ui::TouchSequence finger(app.window());
    ASSERT_EQ(finger.begin({{100, 75}}), std::nullopt);
    // 0.6 s of holding must be past the press threshold, so the view has to be playing by then.
    app.advance(0.6);
    ASSERT_TRUE(view->isPlaying());
    EXPECT_FALSE(view->movieView()->isHidden());
    EXPECT_TRUE(view->stillView()->isHidden());
    const auto player = view->player();
    ASSERT_TRUE(app.runUntil([&] {
        return player->timeControlStatus.get() == av::Player::TimeControlStatus::Playing;
    }));
    // The movie loads while the press's 0.6 s go by, so it may have begun to play before they
    // ended: its time is measured from where it stands once playing.
    const double playingFrom = player->currentTime().seconds();
    // At most 0.1 s of the movie may have played by the time playback is seen to run.
    EXPECT_LT(playingFrom, 0.1 + 1e-6);
    app.advance(0.5);
    // Advancing the app clock by 0.5 s must move the movie forward by the same amount, within 0.05
    // s.
    EXPECT_NEAR(player->currentTime().seconds() - playingFrom, 0.5, 0.05);

    finger.end();
    app.settle();
    EXPECT_FALSE(view->isPlaying());
    // Lifting the finger stops the player itself at rate 0; it does not merely hide the movie.
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_FALSE(view->stillView()->isHidden()) << "the still again";
    EXPECT_EQ(view->stillView()->image()->bitmap(), still);

    // Switched off, the press leaves the still alone.
    view->playbackGestureRecognizer()->setEnabled(false);
    ui::TouchSequence again(app.window());
    again.begin({{100, 75}});
    app.advance(0.6);
    // With its recognizer disabled, the view must not start playback however long the press lasts.
    EXPECT_FALSE(view->isPlaying());
}

}  // namespace
}  // namespace pelmar::photos
