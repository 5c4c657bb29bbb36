#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/audio/PelmarAudioEngine.h"
#include "pelmar/audio/PelmarAudioPlayer.h"
#include "pelmar/core/Pelmar.h"
#include "pelmar/platform/av/testing/PlayerRoads.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Slider.h"
#include "pelmar/player/testing/PlayerEventLog.h"
#include "testing/App.h"

// The audio player screen (startAudioPlayer with one URL, as a host opens it) over every kind of
// remote movie (each has sound), through the moves a user makes, seeking with the screen's own
// slider, on the real clock: the same table the player's other ways play (see PlayerRoads.h).
// The screen paints no pictures, so each row is checked as one nobody paints, and besides: what
// the screen shows (its times and its slider) follows the player's time as the screen's timer
// reads it and stays in range, a live list's too, and the host's delegate hears what the
// screen's header promises. The screen plays through the one engine of the process and closes at
// the end of its only item, so each (move, kind) is a test of its own, which CTest runs in a
// process of its own.

namespace pelmar {
namespace {

using av::test::RoadCase;
using av::test::RoadClock;
using av::test::RoadKind;
using av::test::RoadMove;
using av::test::RoadRow;
using av::test::RoadWay;

// The screen's timer reads the time every second: what it shows may be that old, and older by
// however late the main loop, busy with the other rows' work on a loaded machine, fires it.
constexpr double kShownAgeSeconds = 2.0;

// Whole seconds shown as "m:ss" (the screen's times) or "hh:mm:ss" (its position); none for
// any other text.
std::optional<int> shownSeconds(const std::string& text, bool hours) {
    int h = 0;
    int m = 0;
    int s = 0;
    char rest = 0;
    const int read = hours ? std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &rest)
                           : std::sscanf(text.c_str(), "%d:%2d%c", &m, &s, &rest);
    if (read != (hours ? 3 : 2) || h < 0 || m < 0 || m > (hours ? 59 : 999) || s < 0 || s > 59) {
        return std::nullopt;
    }
    return h * 3600 + m * 60 + s;
}

// What a user sees of the audio screen, against the player's times seen at the looks before.
class ScreenWatch {
public:
    explicit ScreenWatch(const RoadKind& kind) : kind_(kind) {}

    // A time the player had, seen elsewhere than at a look (where a seek left it).
    void note(double time) { seen_.emplace_back(RoadClock::now(), time); }

    void look(const PelmarAudioPlayer& screen, const RoadRow& row) {
        const auto now = RoadClock::now();
        const double time = row.player->currentTime().seconds();
        seen_.emplace_back(now, time);
        while (std::chrono::duration<double>(now - seen_.front().first).count()
               > kShownAgeSeconds) {
            seen_.pop_front();
        }
        const auto slider = screen.timeSlider.lock();
        const auto text = [](const std::weak_ptr<ui::Label>& label) {
            const auto l = label.lock();
            return l ? l->text() : std::string("(gone)");
        };
        const std::string current = text(screen.currentTimeLabel);
        const std::string position = text(screen.durationLabel);
        const std::string total = text(screen.totalTimeLabel);
        const auto at = [&] {
            char line[160];
            std::snprintf(line, sizeof line, " at %.2f: slider %.2f of [%.2f, %.2f], ", time,
                          slider ? slider->value() : -1.0f, slider ? slider->minimumValue() : -1.0f,
                          slider ? slider->maximumValue() : -1.0f);
            return line + current + " " + position + " of " + total + ", "
                   + text(screen.statusLabel);
        };
        ++looks_;
        // Never out of range, from the first look on: the texts are times, the slider lies
        // within the movie.
        const float lastSecond = static_cast<float>(kind_.seconds) + 1;
        const bool sliderSound = slider && std::isfinite(slider->value())
                                 && std::isfinite(slider->maximumValue())
                                 && slider->minimumValue() == 0 && slider->value() >= 0
                                 && slider->value() <= slider->maximumValue()
                                 && slider->maximumValue() <= lastSecond;
        const auto currentSeconds = current == "00:00" ? 0 : shownSeconds(current, false);
        const auto positionSeconds = shownSeconds(position, true);
        // The total before the screen knows it, "Live", or a time.
        const auto totalSeconds = shownSeconds(total, false);
        const bool totalShown = total == "00:00" || total == "Live" || totalSeconds;
        // A live list's duration is indefinite until its end tag has come and its last segment
        // has been read.
        if (row.kind->live && !row.item->duration().isNumeric()) {
            liveAt_ = now;
        }
        const bool live =
                liveAt_
                && std::chrono::duration<double>(now - *liveAt_).count() <= kShownAgeSeconds;
        const bool playing = text(screen.statusLabel) == "Playing";
        // Once it plays, the total is the movie's length once the item knows it, or "Live" while
        // the item's duration is indefinite (or was at the timer's last reading).
        const bool totalSound =
                !playing || (live && total == "Live")
                || (row.item->duration().isNumeric() && totalSeconds
                    && *totalSeconds >= kind_.seconds - 1 && *totalSeconds <= kind_.seconds);
        if (!sliderSound || !currentSeconds || !positionSeconds || !totalShown
            || *currentSeconds > lastSecond || *positionSeconds > lastSecond) {
            fault("nonsense" + at());
        } else if (!totalSound) {
            fault("not the total" + at());
        }
        // Once the timer has read the time (a timer's period after playing began) and until the
        // end: what it shows is a time the player had since its last reading.
        const bool read =
                row.playingFrom
                && std::chrono::duration<double>(now - *row.playingFrom).count() > kShownAgeSeconds;
        if (!read || row.endingAt || !sliderSound || !currentSeconds || !positionSeconds) {
            return;
        }
        const auto [low, high] = std::minmax_element(
                seen_.begin(), seen_.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
        const double lo = low->second;
        const double hi = high->second;
        const auto within = [&](double shown, bool whole) {
            return whole ? shown >= std::floor(lo) && shown <= std::floor(hi)
                         : shown >= lo - 0.01 && shown <= hi + 0.01;
        };
        if (!within(slider->value(), false) || !within(*currentSeconds, true)
            || !within(*positionSeconds, true) || !playing) {
            char range[64];
            std::snprintf(range, sizeof range, " (the player's time: %.2f to %.2f)", lo, hi);
            fault("not the player's time" + at() + range);
        }
    }

    void expectSound() const {
        EXPECT_GT(looks_, 0);
        EXPECT_EQ(faults_, 0) << faultsSeen_ << "... the last: " << lastFault_;
    }

private:
    void fault(const std::string& what) {
        if (++faults_ <= 3) {
            faultsSeen_ += what + ";\n";
        }
        lastFault_ = what;
    }

    const RoadKind& kind_;
    std::deque<std::pair<RoadClock::time_point, double>> seen_;
    // When a live list's duration was last seen not yet known (indefinite, or the item not ready).
    std::optional<RoadClock::time_point> liveAt_;
    int looks_ = 0;
    int faults_ = 0;
    std::string faultsSeen_;
    std::string lastFault_;
};

class PelmarAudioRoadsTest : public ::testing::TestWithParam<RoadCase> {
protected:
    static void SetUpTestSuite() { movies_ = std::make_unique<av::test::RoadMovies>(); }

    static void TearDownTestSuite() { movies_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(movies_->failure().empty()) << movies_->failure();
        // The app's screens on the real clock, as the rows' servers run.
        dispatch::setClock(nullptr);
        app.sdk()->setPlayerDelegate(events);
        // Each row's screen plays through an engine of its own, as in an app just started.
        PelmarAudioEngine::resetShared();
    }

    void TearDown() override { PelmarAudioEngine::resetShared(); }

    static inline std::unique_ptr<av::test::RoadMovies> movies_;

    test::App app;
    std::shared_ptr<test::PlayerEventLog> events = std::make_shared<test::PlayerEventLog>();
};

// The audio screen plays the kind through the move as every way nobody paints does
// (PlayerRoads.h), its seeks made with its slider (a live list's refused: the slider cannot be
// moved while the list is live); what it shows follows the player's time and stays in range; it
// closes once its only item has ended, not before; the delegate hears it ready, playing, where
// it is, and one end after the item's, with no pause before it and no close by the user.
TEST_P(PelmarAudioRoadsTest, TheAudioScreenPlaysTheKind) {
    const RoadCase& c = GetParam();
    av::test::RoadTable table(*movies_);
    ScreenWatch watch(*c.kind);
    std::weak_ptr<PelmarAudioPlayer> shown;

    // A seek made with the slider, until the screen, once its seek has ended, tells the delegate
    // whether it plays.
    struct Seek {
        size_t told = 0;
        bool there = false;
        std::function<void(bool)> done;
    };

    std::optional<Seek> seeking;
    int endedBeforeTheItem = 0;

    table.startOutside = [&](RoadRow& row) {
        const std::string url = row.origin->url(row.kind->entry);
        app.sdk()->startAudioPlayer(Pelmar::AudioURLs{{url}});
        const auto engine = PelmarAudioEngine::sharedInstance();
        ASSERT_TRUE(dispatch::RunLoop::runUntil(
                [&] {
                    auto screen =
                            std::dynamic_pointer_cast<PelmarAudioPlayer>(app.topViewController());
                    if (screen && engine->currentPlayingItem() == url
                        && engine->player()->currentItem()) {
                        shown = screen;
                        row.player = engine->player();
                        row.item = row.player->currentItem();
                    }
                    return row.item != nullptr;
                },
                30))
                << "the screen did not come";
    };
    table.seekOutside = [&](RoadRow& row, double to, std::function<void(bool)> done) {
        const auto screen = shown.lock();
        const auto slider = screen ? screen->timeSlider.lock() : nullptr;
        if (!slider || !slider->isEnabled()) {
            done(false);
            return;
        }
        const size_t told = events->events().size();
        slider->dragTo(static_cast<float>(to));
        watch.note(row.player->currentTime().seconds());
        seeking = Seek{.told = told,
                       .there = std::abs(row.player->currentTime().seconds() - to) < 0.01,
                       .done = std::move(done)};
    };
    table.looking = [&](RoadRow& row) {
        auto screen = shown.lock();
        if (!row.goneAt && row.player && (!screen || !screen->presentingViewController())) {
            row.goneAt = RoadClock::now();
        }
        const auto told = events->events();
        if (seeking
            && std::any_of(told.begin() + static_cast<long>(seeking->told), told.end(),
                           [](const std::string& e) { return e == "playing" || e == "paused"; })) {
            auto done = std::move(seeking->done);
            const bool there = seeking->there;
            seeking.reset();
            done(there);
        }
        if (!row.endingAt && std::count(told.begin(), told.end(), "ended") > 0) {
            ++endedBeforeTheItem;
        }
        if (screen && !row.goneAt && row.player && !row.endingAt) {
            watch.look(*screen, row);
        }
    };
    RoadRow& row = table.add(*c.kind, RoadWay::AudioScreen, c.road);
    table.play();
    // The closing may be animated.
    dispatch::RunLoop::runUntil(
            [&] {
                table.looking(row);
                return row.goneAt.has_value();
            },
            5);
    table.expectEveryRowSound();
    watch.expectSound();

    const auto told = events->events();
    const auto toldAll = ::testing::PrintToString(told);
    const auto ended = std::find(told.begin(), told.end(), "ended");
    EXPECT_EQ(std::count(told.begin(), told.end(), "ended"), 1) << toldAll;
    EXPECT_EQ(endedBeforeTheItem, 0) << "the delegate heard the end before the item ended";
    EXPECT_EQ(std::count(told.begin(), told.end(), "cancelled"), 0) << toldAll;
    EXPECT_NE(std::find(told.begin(), ended, "ready"), ended) << "never told ready: " << toldAll;
    EXPECT_NE(std::find(told.begin(), ended, "playing"), ended) << toldAll;
    // The only pause told is the one at the end, just before it.
    const auto paused = std::find(told.begin(), ended, "paused");
    EXPECT_TRUE(paused == ended || paused + 1 == ended) << "a pause while it played: " << toldAll;
    // Each position told is a time within the movie.
    int positions = 0;
    for (const auto& event : told) {
        double seconds = 0;
        if (std::sscanf(event.c_str(), "seek %lf", &seconds) == 1) {
            ++positions;
            EXPECT_TRUE(std::isfinite(seconds) && seconds >= 0 && seconds <= c.kind->seconds)
                    << event;
        }
    }
    EXPECT_GT(positions, 0) << toldAll;
}

std::string nameOfCase(const ::testing::TestParamInfo<RoadCase>& info) {
    return av::test::testNameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         PelmarAudioRoadsTest,
                         ::testing::ValuesIn(av::test::roadCases()),
                         nameOfCase);

}  // namespace
}  // namespace pelmar
