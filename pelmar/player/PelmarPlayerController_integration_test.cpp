/*
 * Tests PelmarPlayerController in a test app. The pure helpers (interface file by look, time
 * labels, colours, resource pictures) are called directly, and the screen is presented on the
 * app's root over a player of a real movie. The fixture's show() sets the same look twice: on the
 * facade's config, which the constructor reads to pick the interface file, and on the style passed
 * to setPlayerStyle, which picks the icons. Both setters run before the present, since the header
 * requires them before the view loads. playFor() starts the player, waits for Playing and then
 * advances the app's clock, so the once-a-second observer updates the labels and the bar. Looped
 * cases dismiss each screen and settle, so the next one starts with the root on top.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/PlayerViewController.h"
#include "pelmar/platform/av/testing/OffsetMovies.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/ui/InterfaceOrientation.h"
#include "pelmar/platform/ui/ModalPresentationStyle.h"
#include "pelmar/platform/ui/Resources.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/testing/SliderFinger.h"
#include "pelmar/player/PelmarPlayerController.h"
#include "pelmar/player/testing/PlayerTestMovie.h"
#include "testing/App.h"
#include "testing/CountingMovie.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

using Look = PlayerStyle::Pelmar_Player_Controller_Style;

class PelmarPlayerControllerIntegrationTest : public ::testing::Test {
protected:
    // Every case depends on the shared test movie; a failure to make it stops the case here rather
    // than later in confusing ways.
    void SetUp() override { ASSERT_EQ(test::PlayerTestMovie::shared().failure(), ""); }

    // A new player for each call, all over the same movie file, so no case inherits another's
    // time, volume or rate.
    std::shared_ptr<av::Player> moviePlayer() {
        return std::make_shared<av::Player>(test::PlayerTestMovie::shared().path().string());
    }

    // The screen for `look` over `player`, presented without animation over the root.
    std::shared_ptr<PelmarPlayerController> show(int64_t look,
                                                 std::shared_ptr<av::Player> player,
                                                 bool showsPlaybackControls = true) {
        app.sdk()->getVideoPlayerConfig()->playerStyle->controllerStyle = look;
        auto screen = std::make_shared<PelmarPlayerController>(*app.sdk(), std::move(player));
        auto style = PlayerStyle::defaultStyle();
        style->controllerStyle = look;
        // Both setters come before present(), which loads the view; calling them later would have
        // no effect on what is built.
        screen->setPlayerStyle(style);
        screen->setShowsPlaybackControls(showsPlaybackControls);
        app.root()->present(screen, false);
        app.settle();
        return screen;
    }

    // Plays `screen`'s movie for `seconds` of clock time.
    void playFor(const PelmarPlayerController& screen, double seconds) {
        screen.player()->play();
        // play() alone does not mean the clock moves; waiting for Playing keeps the advance below
        // from running while the item is still loading.
        ASSERT_TRUE(app.runUntil([&] {
            return screen.player()->timeControlStatus.get()
                   == av::Player::TimeControlStatus::Playing;
        }));
        // Advancing by whole seconds lets the periodic observer fire, so labels and bar show the
        // new time once settled.
        app.advance(seconds);
        app.settle();
    }

    test::App app;
};

// A host closed (its screens and facade gone) while a remote movie is still arriving: the fetch
// stops then, rather than the host waiting for the rest of the movie.
TEST(PelmarPlayerControllerCloseTest, ClosingTheHostStopsAMovieStillArriving) {
    // The movie is served through a local server so the player fetches it over the network while
    // the test watches how many bytes were sent.
    av::test::TestMovie movie{8, 640, 360, 30, 30};
    movie.extraOptions = "-b:v 4M";
    av::test::ServedTestMovie served(movie, 500 * 1000);
    ASSERT_EQ(served.failure(), "");
    const auto size = static_cast<int64_t>(std::filesystem::file_size(served.path()));
    {
        // Everything in this block (app, facade, screen, player) is destroyed at the closing brace
        // while the movie is still arriving; served outlives it so its log can be read afterwards.
        test::App app;
        auto player =
                std::make_shared<av::Player>(av::PlayerItem::create(served.url("/slow/movie.mp4")));
        auto screen = std::make_shared<PelmarPlayerController>(*app.sdk(), player);
        app.root()->present(screen, false);
        player->play();
        // Waiting for Playing makes sure the fetch has started before the host closes.
        ASSERT_TRUE(app.runUntil([&] {
            return player->timeControlStatus.get() == av::Player::TimeControlStatus::Playing;
        }));
    }
    // Adds up the body bytes of requests for the movie's own path; any other request counts 0.
    const auto sent = [](const std::vector<pelmar::test::NginxRequest>& requests) {
        int64_t bytes = 0;
        for (const auto& r : requests) {
            bytes += r.uri == "/slow/movie.mp4" ? r.bodyBytes : 0;
        }
        return bytes;
    };
    // nginx logs a request once its connection is done with.
    ASSERT_TRUE(served.server().WaitForRequests(
            [&](const auto& requests) { return sent(requests) > 0; }));
    // Less than half the file shows that the transfer stopped when the host closed instead of
    // running to the end.
    EXPECT_LT(sent(served.server().requests()), size / 2) << "not the whole movie";
}

TEST(PelmarPlayerControllerTest, PicksTheInterfaceFileByLook) {
    // 7 and -1 lie outside the enumeration and, like an unset look, fall back to the default
    // interface file.
    const std::vector<std::pair<std::optional<int64_t>, std::string>> cases{
            {0, "PelmarPlayerController"},     {1, "ModernPlayerController"},
            {2, "CubePlayerController"},       {3, "SpacePlayerController"},
            {4, "MinimalistPlayerController"}, {5, "ElevatePlayerController"},
            {6, "TheaterPlayerController"},    {7, "PelmarPlayerController"},
            {-1, "PelmarPlayerController"},    {std::nullopt, "PelmarPlayerController"},
    };
    for (const auto& [look, nib] : cases) {
        SCOPED_TRACE(nib);
        EXPECT_EQ(PelmarPlayerController::nibNameForStyle(look), nib);
    }
}

TEST(PelmarPlayerControllerTest, FormatsTimesAndColours) {
    // Seconds are truncated, not rounded: 59.99 gives 59 and "0:59", 9.5 gives "0:09". 3600 gives
    // "60:00" because there is no hour field. Negative, NaN and infinite values all give "0:00".
    const std::vector<std::pair<float, std::string>> times{
            {0, "0:00"},    {65, "1:05"}, {3600, "60:00"}, {59.99f, "0:59"},
            {9.5f, "0:09"}, {-3, "0:00"}, {NAN, "0:00"},   {INFINITY, "0:00"},
    };
    for (const auto& [seconds, text] : times) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PelmarPlayerController::timeLabelString(seconds), text);
    }
    // 0xFF8000 splits into 255, 128, 0, each divided by 255: red 1, green 128/255, blue 0, and
    // alpha is always 1.
    EXPECT_EQ(PelmarPlayerController::UIColorFromRGB(0xFF8000), (ui::Color{1, 128 / 255.0, 0, 1}));
    // Only the low 24 bits count: 0x7000000FF keeps 0x0000FF, which is pure blue.
    EXPECT_EQ(PelmarPlayerController::UIColorFromRGB(0x7000000FF), (ui::Color{0, 0, 1, 1}));
    // -1 has all bits set, so its low 24 bits are 0xFFFFFF, which is white.
    EXPECT_EQ(PelmarPlayerController::UIColorFromRGB(-1), (ui::Color{1, 1, 1, 1}));
}

TEST_F(PelmarPlayerControllerIntegrationTest, LoadsItsPicturesFromTheResourceFolder) {
    // The close icon plus the white and black play, pause and sound icons that the looks use.
    for (const char* name : {"close", "play-white", "pause-white", "sound-on", "sound-off",
                             "play-black", "pause-black", "sound-on-black", "sound-off-black"}) {
        SCOPED_TRACE(name);
        const auto image = PelmarPlayerController::getImageFromResource(name);
        ASSERT_TRUE(image);
        // The loaded picture carries the name it was asked for, which other tests compare against
        // to tell icons apart.
        EXPECT_EQ(image->name(), name);
        // The picture behind the name ships with the player.
        EXPECT_TRUE(
                ui::Resources(std::filesystem::path(PELMAR_SOURCE_DIR) / "pelmar/player/resources")
                        .imagePath(name));
    }
}

// Default, Modern, Minimalist and an unknown look put "elapsed/total" in the first label and leave
// the second at 0:00. Cube shows only the elapsed time. Space, Elevate and Theatre split elapsed
// and total across the two labels.
TEST_F(PelmarPlayerControllerIntegrationTest, LabelsFollowTheClockByLook) {
    struct Case {
        const char* name;
        int64_t look;
        std::string elapsed;
        std::string total;  // what the second label shows
    };

    const std::vector<Case> cases{
            {"Default", 0, "0:01/0:05", "0:00"},
            {"Modern", 1, "0:01/0:05", "0:00"},
            {"Cube", 2, "0:01", "0:00"},
            {"Space", 3, "0:01", "0:05"},
            {"Minimalist", 4, "0:01/0:05", "0:00"},
            {"Elevate", 5, "0:01", "0:05"},
            {"Theatre", 6, "0:01", "0:05"},
            {"Unknown", 9, "0:01/0:05", "0:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto screen = show(c.look, moviePlayer());
        playFor(*screen, 1.0);
        EXPECT_EQ(screen->durationTextView.lock()->text(), c.elapsed);
        EXPECT_EQ(screen->endDurationTextView.lock()->text(), c.total);
        // The movie lasts 5 s, so the bar's range ends at 5. After one second of play, the value
        // is 1.
        EXPECT_EQ(screen->progressBarSlider.lock()->maximumValue(), 5.0f);
        EXPECT_EQ(screen->progressBarSlider.lock()->value(), 1.0f);
        screen->dismiss(false);
        app.settle();
    }
}

TEST_F(PelmarPlayerControllerIntegrationTest, AnItemThatIsNotReadyCountsAsZero) {
    const auto screen = show(0, std::make_shared<av::Player>("/no/such/movie.mp4"));
    // An out-of-range maximum is set first, so the test can tell whether setDurationView touched
    // the bar at all.
    screen->progressBarSlider.lock()->setMaximumValue(3);
    // Called directly because a movie that never loads may give the periodic observer nothing to
    // show.
    screen->setDurationView();
    EXPECT_EQ(screen->durationTextView.lock()->text(), "0:00/0:00");
    EXPECT_EQ(screen->progressBarSlider.lock()->maximumValue(), 3.0f) << "left unchanged";
}

TEST_F(PelmarPlayerControllerIntegrationTest, ColoursComeFromTheStyle) {
    auto style = PlayerStyle::defaultStyle();
    // Space, a look that colours the elapsed label from textColor but leaves the total label its
    // own colour, as the NE check below expects.
    style->controllerStyle = 3;
    style->textColor = 0xFF0000;
    style->playedColor = 0x00FF00;
    style->unplayedColor = 0x0000FF;
    style->tintColor = 0x123456;
    auto screen = std::make_shared<PelmarPlayerController>(*app.sdk(), moviePlayer());
    screen->setPlayerStyle(style);
    app.root()->present(screen, false);
    app.settle();
    playFor(*screen, 1.0);
    EXPECT_EQ(screen->durationTextView.lock()->textColor(), (ui::Color{1, 0, 0, 1}));
    EXPECT_NE(screen->endDurationTextView.lock()->textColor(), (ui::Color{1, 0, 0, 1}));
    // Played colour becomes the bar's minimum track tint, unplayed colour its maximum track tint.
    EXPECT_EQ(screen->progressBarSlider.lock()->minimumTintColor, (ui::Color{0, 1, 0, 1}));
    EXPECT_EQ(screen->progressBarSlider.lock()->maximumTintColor, (ui::Color{0, 0, 1, 1}));
    // The same tint is applied to all three image controls, so each is compared with one colour
    // built by the helper.
    const ui::Color tint = PelmarPlayerController::UIColorFromRGB(0x123456);
    EXPECT_EQ(screen->playPauseButton.lock()->tintColor(), tint);
    EXPECT_EQ(screen->muteButton.lock()->tintColor(), tint);
    EXPECT_EQ(screen->closeButton.lock()->tintColor(), tint);
}

// The play/pause control judges each tap by the player's time-control status, and its image
// shows that status from the view's load and on every change, whoever changed it.
TEST_F(PelmarPlayerControllerIntegrationTest, PlayPauseFollowsThePlayersStatus) {
    const auto image = [](const PelmarPlayerController& screen) {
        return screen.playPauseButton.lock()->image()->name();
    };
    // As the facade does: the player starts only after the screen has loaded.
    const auto screen = show(0, moviePlayer());
    // Loaded over a paused player, the image starts as play.
    EXPECT_FALSE(screen->isPlaying());
    EXPECT_EQ(image(*screen), "play-white");
    playFor(*screen, 0.5);
    EXPECT_TRUE(screen->isPlaying());
    EXPECT_EQ(image(*screen), "pause-white") << "the facade's start shows";
    ASSERT_TRUE(app.tap(screen->playPauseButton));
    // The tap judges by isPlaying(), which is true here, so it pauses.
    EXPECT_EQ(screen->player()->rate(), 0.0f) << "the first tap pauses what plays";
    EXPECT_EQ(image(*screen), "play-white");
    ASSERT_TRUE(app.tap(screen->playPauseButton));
    EXPECT_EQ(screen->player()->rate(), 1.0f) << "the second plays again";
    EXPECT_EQ(image(*screen), "pause-white");
    screen->player()->pause();
    app.settle();
    // The image follows the player's status observer, not the taps, so a pause made directly on
    // the player shows too.
    EXPECT_EQ(image(*screen), "play-white") << "a pause from elsewhere shows";
    screen->dismiss(false);
    app.settle();

    // Over a player that plays as the view loads, the image shows it at once.
    const auto playing = moviePlayer();
    // Started before show(), so the view loads over a player that is already playing. Look 5 uses
    // the black icons.
    playing->play();
    const auto second = show(5, playing);
    EXPECT_EQ(image(*second), "pause-black");
    ASSERT_TRUE(app.tap(second->playPauseButton));
    EXPECT_EQ(playing->rate(), 0.0f);
    EXPECT_EQ(image(*second), "play-black");
    second->dismiss(false);
    app.settle();

    // A movie that cannot load is a failed queue: never shown playing, a tap changes nothing.
    const auto broken = std::make_shared<av::Player>(
            (std::filesystem::temp_directory_path() / "no-such-movie.mp4").string());
    const auto third = show(0, broken);
    broken->play();
    // The tap below is only meaningful once the player has recorded its error; a failed player
    // counts as paused.
    ASSERT_TRUE(app.runUntil([&] { return broken->error().has_value(); }));
    app.settle();
    ASSERT_TRUE(app.tap(third->playPauseButton));
    app.settle();
    EXPECT_FALSE(third->isPlaying());
    EXPECT_EQ(image(*third), "play-white");
}

// A tap while the player waits to play (a seek under way while playing) pauses it: waiting
// counts as playing.
TEST_F(PelmarPlayerControllerIntegrationTest, ATapWhileWaitingToPlayPauses) {
    const auto screen = show(0, moviePlayer());
    playFor(*screen, 0.5);
    const auto& player = screen->player();
    // A seek while playing leaves the player waiting to play at its rate, which isPlaying() treats
    // as playing.
    player->seek(media::Time::make(2, 1));
    ASSERT_EQ(player->timeControlStatus.get(),
              av::Player::TimeControlStatus::WaitingToPlayAtSpecifiedRate);
    EXPECT_EQ(screen->playPauseButton.lock()->image()->name(), "pause-white");
    ASSERT_TRUE(app.tap(screen->playPauseButton));
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(player->timeControlStatus.get(), av::Player::TimeControlStatus::Paused);
    EXPECT_EQ(screen->playPauseButton.lock()->image()->name(), "play-white");
    // After the seek ends, the player stays paused; the tap's pause is not undone by the finished
    // seek.
    app.settle();
    EXPECT_EQ(player->timeControlStatus.get(), av::Player::TimeControlStatus::Paused);
}

TEST_F(PelmarPlayerControllerIntegrationTest, MinimalistKeepsItsImagesAndLeavesMuteUnwired) {
    const auto screen = show(4, moviePlayer());
    playFor(*screen, 0.5);
    // Minimalist never changes this image: it stays the interface file's play icon even while
    // playing.
    EXPECT_EQ(screen->playPauseButton.lock()->image()->name(), "play-white") << "the nib's";
    ASSERT_TRUE(app.tap(screen->playPauseButton));
    EXPECT_EQ(screen->player()->rate(), 0.0f) << "the first tap pauses what plays";
    ASSERT_TRUE(app.tap(screen->playPauseButton));
    EXPECT_EQ(screen->player()->rate(), 1.0f);
    EXPECT_EQ(screen->playPauseButton.lock()->image()->name(), "play-white") << "the nib's";
    // In Minimalist the mute image gets no recogniser, so a tap on it does nothing.
    EXPECT_TRUE(screen->muteButton.lock()->gestureRecognizers().empty());
}

TEST_F(PelmarPlayerControllerIntegrationTest, UnmuteRestoresTheVolumeReadAtMuteTime) {
    struct Case {
        const char* name;
        int64_t look;
        float startVolume;
        float restored;
        const char* offIcon;
        const char* onIcon;
    };

    // The restored volume is what the player had when muted. A player silent from the start has no
    // such volume, so its first tap unmutes to 1.
    const std::vector<Case> cases{
            {"Audible", 0, 0.7f, 0.7f, "sound-off", "sound-on"},
            {"SilentFromTheStart", 5, 0.0f, 1.0f, "sound-off-black", "sound-on-black"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = moviePlayer();
        player->setVolume(c.startVolume);
        const auto screen = show(c.look, player);
        // Only an audible start needs the mute tap first; a silent start is already muted, so one
        // tap unmutes it.
        if (c.startVolume > 0) {
            ASSERT_TRUE(app.tap(screen->muteButton));
            EXPECT_EQ(player->volume(), 0.0f);
            EXPECT_EQ(screen->muteButton.lock()->image()->name(), c.offIcon);
        }
        ASSERT_TRUE(app.tap(screen->muteButton));
        EXPECT_EQ(player->volume(), c.restored);
        EXPECT_EQ(screen->muteButton.lock()->image()->name(), c.onIcon);
        screen->dismiss(false);
        app.settle();
    }
}

TEST_F(PelmarPlayerControllerIntegrationTest, TappingTheBarEndsSeeksToTheEndsInWholeSeconds) {
    // DEFAULT places the bar in the screen's view, CUBE on a panel with an origin of its own.
    for (const int64_t look : {0, 2}) {
        SCOPED_TRACE(look);
        const auto screen = show(look, moviePlayer());
        playFor(*screen, 1.0);
        screen->player()->pause();
        const auto bar = screen->progressBarSlider.lock();
        const double middle = bar->bounds().height / 2;
        const auto tapAt = [&](double x) {
            // nullptr as the target converts to window coordinates, which ui::tap expects.
            const ui::Point point = bar->convertTo(ui::Point{x, middle}, nullptr);
            EXPECT_EQ(ui::tap(*app.window(), point), std::nullopt);
            app.settle();
            return screen->player()->currentTime().seconds();
        };
        EXPECT_EQ(tapAt(0), 0.0);
        // With a 5 s range, half the width is 2.5 s, cut to 2 s.
        EXPECT_EQ(tapAt(bar->bounds().width * 0.5), 2.0);
        // Just short of the right end: about 4.99 s, which becomes 4 s.
        EXPECT_EQ(tapAt(bar->bounds().width - 0.01), 4.0) << "4.99 s, truncated";
        screen->dismiss(false);
        app.settle();
    }
}

TEST_F(PelmarPlayerControllerIntegrationTest, ATapInTheBarsFirstSecondShowsTheFirstPicture) {
    // A movie whose first picture is due 0.5 s into it: the tap seeks before that picture.
    test::TempDir folder("screen-first-second");
    av::test::OffsetMovies movies;
    ASSERT_TRUE(movies.write(folder.path()));
    const auto& movie = movies.movies.front();
    ASSERT_EQ(movie.firstPictureAt, 0.5);
    const auto screen = show(0, std::make_shared<av::Player>(movie.path.string()));
    playFor(*screen, 1.0);
    ASSERT_TRUE(ui::render(*app.window()));
    // Counted after a render, so the difference below covers only what the tap's seek decodes.
    const int64_t before = screen->player()->videoFramesDecoded();

    const auto bar = screen->progressBarSlider.lock();
    const ui::Point point = bar->convertTo(ui::Point{0, bar->bounds().height / 2}, nullptr);
    EXPECT_EQ(ui::tap(*app.window(), point), std::nullopt);
    app.settle();
    EXPECT_EQ(screen->player()->currentTime().seconds(), 0.0);
    ASSERT_TRUE(ui::render(*app.window()));
    // The first key frame and the few decoded ahead, once.
    EXPECT_LE(
            screen->player()->videoFramesDecoded() - before,
            av::test::OffsetMovies::kRate + 2 * (av::test::OffsetMovies::kFramesDecodedAhead + 1));
    const auto shown = screen->player()->copyCurrentPicture(0, 0);
    // The picture on screen must be the movie's first frame, not a blank or a later one.
    EXPECT_TRUE(test::ShowsFrame(shown.get(), movie.path, 0));
    screen->dismiss(false);
    app.settle();
}

// A finger takes the bar's thumb (which then stands at the player's time), drags it to three
// quarters, seeking as it goes, and lets it go: the player is at that whole second.
TEST_F(PelmarPlayerControllerIntegrationTest, AFingerDraggingTheBarSeeksToItsWholeSecond) {
    const auto screen = show(0, moviePlayer());
    playFor(*screen, 2.0);
    screen->player()->pause();
    app.settle();
    const auto bar = screen->progressBarSlider.lock();
    ASSERT_GT(bar->maximumValue(), 4.0f);
    std::vector<std::pair<bool, float>> tracked;
    // Records each start and end of tracking together with the bar's value at that moment.
    auto token = bar->tracking.observe([&](const foundation::Observable<bool>::Change& c) {
        tracked.emplace_back(*c.newValue, bar->value());
    });
    int seeks = 0;
    // Counts ValueChanged events; each one seeks.
    bar->addTarget(ui::ControlEvent::ValueChanged, [&] { ++seeks; });
    // Moves the thumb away from the player's time (2 s), so the first record shows that touching
    // the bar first moves it back to the player's time.
    bar->setValue(0.5f);  // drawn away from the player's time
    // For a 5 s bar, three quarters is 3.75 s; the player should end at 3 s.
    const float target = 0.75f * bar->maximumValue();
    ASSERT_EQ(ui::test::dragThumb(*bar, target), std::nullopt);
    app.settle();
    ASSERT_EQ(tracked.size(), 2U);
    EXPECT_EQ(tracked[0], std::make_pair(true, 2.0f)) << "taken where the player is";
    EXPECT_FALSE(tracked[1].first);
    EXPECT_GT(seeks, 1) << "seeks as it moves";
    EXPECT_EQ(screen->player()->currentTime().seconds(), std::floor(target));
    // A forced update shows that the bar now follows the player's whole second.
    screen->setDurationView();
    EXPECT_EQ(bar->value(), std::floor(target));
}

// Whoever shows the screen and at whatever size, its controls lie inside its own view and its
// safe area, and a finger reaches each of them: a host presents it as a sheet (the default
// presentation style, shorter than the window), embeds it as a child in part of its own view, or
// presents it full screen and the phone turns.
TEST_F(PelmarPlayerControllerIntegrationTest, ControlsStayInsideTheViewWhoeverShowsIt) {
    enum class Host { Sheet, Child, Landscape };

    const struct {
        const char* name;
        Host host;
        int64_t look;
    } cases[] = {{"sheet, controls in the view", Host::Sheet, 0},
                 {"sheet, controls on a panel", Host::Sheet, 3},
                 {"child, controls in the view", Host::Child, 0},
                 {"child, controls on a panel", Host::Child, 3},
                 {"full screen, turned to landscape", Host::Landscape, 3}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.sdk()->getVideoPlayerConfig()->playerStyle->controllerStyle = c.look;
        auto screen = std::make_shared<PelmarPlayerController>(*app.sdk(), moviePlayer());
        auto style = PlayerStyle::defaultStyle();
        style->controllerStyle = c.look;
        screen->setPlayerStyle(style);
        auto host = std::make_shared<ui::ViewController>();
        // The host covers the window, so a sheet presented from it is visibly shorter than the
        // window.
        host->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        app.root()->present(host, false);
        app.settle();
        if (c.host == Host::Sheet) {
            host->present(screen, false);
        } else if (c.host == Host::Landscape) {
            screen->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
            host->present(screen, false);
            app.settle();
            // Rotated after the full-screen screen has settled, so its layout must change to fit
            // the new size.
            app.window()->rotate(ui::InterfaceOrientation::LandscapeRight);
        } else {
            host->addChild(screen);
            // Only part of the host's height, placed away from the top, so the controls cannot
            // rely on filling the window.
            screen->view()->setFrame({0, 170, host->view()->bounds().width, 420});
            host->view()->addSubview(screen->view());
            // Finishes the child containment after its view has been added.
            screen->didMove(host.get());
        }
        app.settle();
        // Every check below depends on the view being in a window, since positions are converted
        // to window coordinates.
        ASSERT_TRUE(screen->view()->window());
        const auto view = screen->view();
        const ui::Rect shown = view->convertTo(view->bounds(), nullptr);
        if (c.host != Host::Landscape) {
            ASSERT_LT(shown.height, app.window()->bounds().height) << "smaller than the window";
        }
        EXPECT_EQ(screen->playerViewController()->view()->frame(), view->bounds())
                << "the video fills the view";
        const ui::Rect safe =
                view->convertTo(view->safeAreaInsets().inset(view->bounds()), nullptr);
        const std::vector<std::pair<const char*, std::shared_ptr<ui::View>>> controls{
                {"play/pause", screen->playPauseButton.lock()},
                {"bar", screen->progressBarSlider.lock()},
                {"mute", screen->muteButton.lock()},
                {"elapsed", screen->durationTextView.lock()},
                {"total", screen->endDurationTextView.lock()},
                {"close", screen->closeButton.lock()}};
        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(control);
            // A look may hide a control; a hidden one has no place to check.
            if (control->isHidden()) {
                continue;
            }
            const ui::Rect at = control->convertTo(control->bounds(), nullptr);
            // The 1e-9 margins absorb floating-point rounding from the conversions.
            const bool inside = at.x >= safe.x - 1e-9 && at.y >= safe.y - 1e-9
                                && at.x + at.width <= safe.x + safe.width + 1e-9
                                && at.y + at.height <= safe.y + safe.height + 1e-9;
            EXPECT_TRUE(inside) << at.x << "," << at.y << " " << at.width << "x" << at.height
                                << " in " << safe.x << "," << safe.y << " " << safe.width << "x"
                                << safe.height;
        }
        const auto player = screen->player();
        // A real tap on each control shows that a finger can reach it where it was laid out.
        ASSERT_TRUE(app.tap(screen->playPauseButton));
        ASSERT_TRUE(app.runUntil([&] {
            return player->timeControlStatus.get() == av::Player::TimeControlStatus::Playing;
        }));
        app.advance(1.0);
        app.settle();
        ASSERT_TRUE(app.tap(screen->muteButton));
        EXPECT_EQ(player->volume(), 0.0f);
        ASSERT_TRUE(app.tap(screen->progressBarSlider));
        app.settle();
        EXPECT_EQ(player->currentTime().seconds(), 2.0) << "the middle of 5 s, whole seconds";
        ASSERT_TRUE(app.tap(screen->closeButton));
        app.settle();
        // Close pauses the player.
        EXPECT_EQ(player->rate(), 0.0f);
        // Turned back so that the next case starts in portrait.
        app.window()->rotate(ui::InterfaceOrientation::Portrait);
        // Dismissing the host also removes the screen, whether it was presented from the host or
        // embedded in it.
        app.root()->dismiss(false);
        app.settle();
    }
}

TEST_F(PelmarPlayerControllerIntegrationTest, CloseWithControlsHiddenPausesAndDismisses) {
    const auto screen = show(0, moviePlayer(), /*showsPlaybackControls=*/false);
    // With controls hidden, the embedded player view is not put on screen, but its controller
    // still exists with these settings.
    EXPECT_EQ(screen->playerViewController()->view()->window(), nullptr);
    EXPECT_TRUE(screen->playerViewController()->entersFullScreenWhenPlaybackBegins);
    EXPECT_FALSE(screen->playerViewController()->showsPlaybackControls);
    playFor(*screen, 1.0);
    ASSERT_TRUE(app.tap(screen->closeButton));
    // Close dismisses the screen itself, leaving the root on top.
    ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == app.root(); }));
    EXPECT_EQ(screen->player()->rate(), 0.0f);
    const std::string before = screen->durationTextView.lock()->text();
    // Playing on after close would move the labels if the periodic observer were still registered.
    screen->player()->play();
    app.advance(2.0);
    app.settle();
    EXPECT_EQ(screen->durationTextView.lock()->text(), before) << "no updates after close";
}

TEST_F(PelmarPlayerControllerIntegrationTest, WithoutAPlayerBuildsNothing) {
    // Without a player the view loads empty, so there is no embedded controller and no close
    // button.
    const auto screen = show(0, nullptr);
    EXPECT_EQ(screen->playerViewController(), nullptr);
    EXPECT_EQ(screen->closeButton.lock(), nullptr);
}

}  // namespace
}  // namespace pelmar
