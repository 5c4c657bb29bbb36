/*
 * Tests of the playlist player screen driven through a test app whose clock only moves when told
 * to: advance() moves time, settle() runs pending main-queue work, and runUntil() waits for a
 * condition. The fixture writes WAV files into a temporary directory, sets a PlayerEventLog as the
 * facade's player delegate, presents the screen unanimated over the root, and waits until it shows
 * "Playing". Tests then read labels, the slider, the shared engine's state, the delegate's calls
 * (taken in slices through fresh()) and, for layout, the painted pixels.
 */
#include "pelmar/audio/PelmarAudioPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/audio/PelmarAudioEngine.h"
#include "pelmar/audio/testing/AudioTestApp.h"
#include "pelmar/audio/testing/InkSpan.h"
#include "pelmar/audio/testing/WavFile.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/ImageView.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/ModalPresentationStyle.h"
#include "pelmar/platform/ui/Slider.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/testing/SliderFinger.h"
#include "pelmar/player/testing/PlayerEventLog.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PelmarAudioPlayerTest : public ::testing::Test {
protected:
    // A player screen over two local 30-second files, shown and playing the first.
    std::shared_ptr<PelmarAudioPlayer> open() {
        std::vector<std::string> paths;
        for (const char* name : {"a.wav", "b.wav"}) {
            EXPECT_TRUE(test::writeWav(dir.path() / name, 1, 30 * 44100, 0));
            paths.push_back((dir.path() / name).string());
        }
        // The delegate is set before the screen is made, so the calls made while it opens are
        // logged and can be skipped with a first fresh().
        app.sdk()->setPlayerDelegate(events);
        auto screen = PelmarAudioPlayer::create(app.sdk(), paths);
        app.root()->present(screen, false);
        // The result is not checked here; each test asserts the screen instead, and settle() then
        // lets the first answers to the play request arrive.
        app.runUntil(
                [&] { return screen->isAppeared() && text(screen->statusLabel) == "Playing"; });
        app.settle();
        return screen;
    }

    // The delegate's calls since the last look.
    std::vector<std::string> fresh() {
        auto all = events->events();
        // `seen` counts the calls already handed out, so each call returns only the newer ones;
        // calling it just to skip is how the tests drop the opening calls.
        std::vector<std::string> result(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return result;
    }

    // Locks the weak outlet, so it assumes the screen's view tree still holds the label.
    static std::string text(const std::weak_ptr<ui::Label>& label) { return label.lock()->text(); }

    test::AudioTestApp app;
    test::TempDir dir;
    std::shared_ptr<test::PlayerEventLog> events = std::make_shared<test::PlayerEventLog>();
    size_t seen = 0;
};

TEST_F(PelmarAudioPlayerTest, TimeTextsInShortAndLongForm) {
    EXPECT_EQ(PelmarAudioPlayer::timeLabelString(5), "0:05");
    // 754 seconds is 12 minutes and 34 seconds; 3600 shows minutes unbounded rather than an hour.
    EXPECT_EQ(PelmarAudioPlayer::timeLabelString(754), "12:34");
    EXPECT_EQ(PelmarAudioPlayer::timeLabelString(3600), "60:00");
    // 3725 is 1 hour, 2 minutes and 5 seconds.
    EXPECT_EQ(PelmarAudioPlayer::longTimeString(3725), "01:02:05");
}

// Read off the painted pixels across the whole width of the screen: the status, the position,
// the play button and the row of controls all stand on the screen's middle.
TEST_F(PelmarAudioPlayerTest, TheStatusAndThePositionStandCentred) {
    auto screen = open();
    ASSERT_TRUE(screen);
    app.advance(3.0);
    app.settle();
    // Renders at scale 2, while the frames below are in points.
    auto painted = ui::render(*screen->view(), 2);
    ASSERT_TRUE(painted);
    const double width = screen->view()->frame().width;
    // Measures white ink across the full width at a frame's height, so the middle found is that of
    // everything drawn in the row, not of one view.
    const auto inkAcross = [&](const ui::Rect& frame) {
        return test::inkSpan(*painted, {0, frame.y, width, frame.height}, ui::Color::white());
    };
    const ui::Rect play = screen->playButtonView.lock()->frame();
    const auto button = test::inkSpan(*painted, play, ui::Color::white());
    const auto row = inkAcross(play);
    ASSERT_TRUE(button);
    ASSERT_TRUE(row);
    // The button alone and the whole row must both centre within a point.
    EXPECT_NEAR(button->middle(), width / 2, 1.0) << "the play button";
    EXPECT_NEAR(row->middle(), width / 2, 1.0) << "the row of controls";
    for (const auto& label : {screen->statusLabel.lock(), screen->durationLabel.lock()}) {
        SCOPED_TRACE(label->text());
        ASSERT_FALSE(label->text().empty());
        const auto ink = inkAcross(label->frame());
        ASSERT_TRUE(ink);
        EXPECT_NEAR(ink->middle(), width / 2, 2.0);
        EXPECT_NEAR(ink->middle(), button->middle(), 2.0) << "the text stands over the button";
    }
}

TEST_F(PelmarAudioPlayerTest, PositionsAreReportedRoundedToHundredthsOnceEach) {
    auto screen = open();
    ASSERT_TRUE(screen);
    fresh();
    // 59.999 floors to 59 whole seconds for both labels, but the reported position rounds to the
    // hundredth 60.00, hence "seek 60".
    screen->updateCurrentTimeLabel(59.999f);
    EXPECT_EQ(text(screen->currentTimeLabel), "0:59");
    EXPECT_EQ(text(screen->durationLabel), "00:00:59");
    // 60.001 also rounds to 60.00, so no second report; NaN then adds no report and leaves the
    // label at the 60.001 value, 1:00.
    screen->updateCurrentTimeLabel(60.001f);  // the same hundredth: nothing new to tell
    screen->updateCurrentTimeLabel(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(text(screen->currentTimeLabel), "1:00");
    EXPECT_THAT(fresh(), ElementsAre("seek 60"));
}

// A finger drags the time slider's thumb: it seeks only while the item plays.
TEST_F(PelmarAudioPlayerTest, TheSliderSeeksOnlyWhilePlaying) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto engine = PelmarAudioEngine::sharedInstance();
    auto slider = screen->timeSlider.lock();
    // The range is the engine's duration, the 30 seconds written above.
    ASSERT_FLOAT_EQ(slider->maximumValue(), 30.0f);
    // Paused first: a 12-second drag must leave the position at the start.
    screen->onPlayOrPause();
    ASSERT_FALSE(engine->isPlaying());
    ASSERT_EQ(ui::test::dragThumb(*slider, 12.0f), std::nullopt);
    app.settle();
    EXPECT_DOUBLE_EQ(engine->currentTimeInSeconds(), 0.0);
    screen->onPlayOrPause();
    // Back to 0 so that the second drag really moves the thumb from where the first one left it.
    slider->setValue(0);
    ASSERT_EQ(ui::test::dragThumb(*slider, 12.0f), std::nullopt);
    app.settle();
    EXPECT_FALSE(slider->isTracking());
    // Within 0.05 s, since the thumb's value comes from a finger position.
    EXPECT_NEAR(engine->currentTimeInSeconds(), 12.0, 0.05);
}

// Another full-screen screen shown over the player and taken away again: the position went on
// while it was covered, and the label and the slider keep following it afterwards.
TEST_F(PelmarAudioPlayerTest, KeepsTimeAfterAnotherScreenCoveredIt) {
    auto screen = open();
    ASSERT_TRUE(screen);
    app.advance(3.0);
    app.settle();
    ASSERT_EQ(text(screen->currentTimeLabel), "0:03");
    auto cover = std::make_shared<ui::ViewController>();
    cover->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    // A full-screen cover makes the player disappear; while covered it shows the play picture.
    screen->present(cover, false);
    app.settle();
    ASSERT_FALSE(screen->isAppeared());
    EXPECT_EQ(screen->playImageView.lock()->image()->name(), "play-black");
    app.advance(2.0);
    cover->dismiss(false);
    app.settle();
    ASSERT_TRUE(screen->isAppeared());
    EXPECT_TRUE(screen->isObserving());
    app.advance(3.0);
    app.settle();
    // 3 s before, 2 s covered and 3 s after give 8 s: playback and the position timer went on
    // while hidden.
    ASSERT_NEAR(PelmarAudioEngine::sharedInstance()->currentTimeInSeconds(), 8.0, 1e-6);
    EXPECT_EQ(text(screen->currentTimeLabel), "0:08");
    EXPECT_EQ(text(screen->durationLabel), "00:00:08");
    EXPECT_FLOAT_EQ(screen->timeSlider.lock()->value(), 8.0f);
}

TEST_F(PelmarAudioPlayerTest, ALoadShareCountsAsCompleteWhenItsIntegerValueIsAHundred) {
    auto screen = open();
    ASSERT_TRUE(screen);
    fresh();

    struct Case {
        const char* name;
        std::shared_ptr<double> share;
        bool ready;
    };

    const auto share = [](double v) { return std::make_shared<double>(v); };
    // The integer part must be exactly 100: 99.9999999999 truncates to 99 and 100.999 to 100, and
    // NaN, infinity and a missing payload are never ready.
    const Case cases[] = {
            {"half", share(50.0), false},
            {"just short", share(99.4), false},
            {"a hair short", share(99.99995), false},
            {"nearer still", share(99.9999999999), false},
            {"exactly a hundred", share(100.0), true},
            {"a hundred and a bit", share(100.4), true},
            {"just under a hundred and one", share(100.999), true},
            {"a hundred and one", share(101.0), false},
            {"not a number", share(std::numeric_limits<double>::quiet_NaN()), false},
            {"infinite", share(std::numeric_limits<double>::infinity()), false},
            {"no share at all", nullptr, false},
    };
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.share) {
            center.post(kMediaLoadProgress, c.share);
        } else {
            center.post(kMediaLoadProgress);
        }
        // Handlers run on the main queue, so the delegate hears nothing until it is settled.
        app.settle();
        if (c.ready) {
            EXPECT_THAT(fresh(), ElementsAre("ready"));
        } else {
            EXPECT_THAT(fresh(), IsEmpty());
        }
    }
}

TEST_F(PelmarAudioPlayerTest, EngineNotificationsFromAnotherThreadAreHandledOnTheMainThread) {
    auto screen = open();
    ASSERT_TRUE(screen);
    fresh();
    // Posted from a second thread: nothing is heard until the main queue runs, then the end of the
    // first of two entries moves on to index 1.
    std::thread poster(
            [] { foundation::NotificationCenter::defaultCenter().post(kPlayerDidReachEnd); });
    poster.join();
    EXPECT_THAT(fresh(), IsEmpty());
    app.settle();
    const auto heard = fresh();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "ended"), heard.end());
    EXPECT_TRUE(app.runUntil([&] { return screen->currentItemIndex() == 1; }));
}

TEST_F(PelmarAudioPlayerTest, ClosingWhileTheNextEntryIsPreparedLeavesNothingPlaying) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto engine = PelmarAudioEngine::sharedInstance();
    // Moving to the next entry stops playback at once while it is prepared; closing before it is
    // ready must leave the prepared entry loaded but paused.
    screen->onPlayNextItem();
    EXPECT_FALSE(engine->isPlaying());
    screen->onClose();
    app.settle();
    EXPECT_EQ(engine->currentPlayingItem(), screen->audioPaths()[1]);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(screen->hasSliderTimer());
    EXPECT_EQ(fresh().back(), "cancelled");
    EXPECT_TRUE(app.expectFreedAfterDismiss(std::move(screen)));
}

TEST_F(PelmarAudioPlayerTest, AnEntryThatIsNotAURLShowsPausedAndTheNextStillPlays) {
    const auto wav = dir.path() / "b.wav";
    ASSERT_TRUE(test::writeWav(wav, 1, 5 * 44100, 0));
    app.sdk()->setPlayerDelegate(events);
    // The first entry is not a URL: it shows "Paused" with a duration of 0, and skipping to the
    // next entry still plays.
    auto screen = PelmarAudioPlayer::create(app.sdk(), {"not a url://x y", wav.string()});
    app.root()->present(screen, false);
    ASSERT_TRUE(app.runUntil(
            [&] { return screen->isAppeared() && text(screen->statusLabel) == "Paused"; }, 3))
            << "status: " << text(screen->statusLabel);
    app.settle();
    auto engine = PelmarAudioEngine::sharedInstance();
    EXPECT_EQ(engine->currentPlayingItem(), "not a url://x y");
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->durationInSeconds(), 0.0);
    screen->onPlayNextItem();
    ASSERT_TRUE(app.runUntil([&] { return text(screen->statusLabel) == "Playing"; }));
    EXPECT_EQ(engine->currentPlayingItem(), wav.string());
    EXPECT_TRUE(engine->isPlaying());
}

TEST_F(PelmarAudioPlayerTest, AnEmptyListPlaysNothingAndCloses) {
    app.sdk()->setPlayerDelegate(events);
    // An empty list plays nothing, tells the delegate nothing and dismisses itself once shown; the
    // extra half second lets the animated dismissal end.
    auto screen = PelmarAudioPlayer::create(app.sdk(), {});
    app.root()->present(screen, false);
    app.settle();
    app.advance(0.5);  // the animated dismissal
    EXPECT_EQ(app.topViewController(), app.root());
    EXPECT_FALSE(PelmarAudioEngine::sharedInstance()->currentPlayingItem());
    EXPECT_THAT(fresh(), IsEmpty());
    EXPECT_TRUE(app.expectFreedAfterDismiss(std::move(screen)));
}

}  // namespace
}  // namespace pelmar
