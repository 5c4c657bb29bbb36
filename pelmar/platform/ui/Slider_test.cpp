/*
 * Checks that the slider clamps its value as its bounds move, that dragTo() orders tracking
 * changes and reports by continuity, and how the thumb and track are laid out. A window fixture
 * then puts fingers on a slider at 2 of 0...4 and checks where the thumb settles, how many reports
 * go out and when, and that tracking switches on and off once per touch on the thumb only.
 */
#include "pelmar/platform/ui/Slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/ui/testing/WindowFixture.h"

namespace pelmar::ui {
namespace {

// Traced in order: 12 clamps to 10, -1 to 0, NaN to the minimum 0; at 8, a maximum of 5 pulls the
// value to 5; a minimum of 7 then lifts the maximum and the value to 7.
TEST(SliderTest, KeepsTheValueWithinItsRange) {
    auto slider = std::make_shared<Slider>(Rect{0, 0, 200, 30});
    slider->setMaximumValue(10);
    slider->setValue(12);
    EXPECT_EQ(slider->value(), 10);
    slider->setValue(-1);
    EXPECT_EQ(slider->value(), 0);
    slider->setValue(NAN);
    EXPECT_EQ(slider->value(), 0);
    slider->setValue(8);
    slider->setMaximumValue(5);
    EXPECT_EQ(slider->value(), 5);
    slider->setMinimumValue(7);
    EXPECT_EQ(slider->maximumValue(), 7);
    EXPECT_EQ(slider->value(), 7);
}

TEST(SliderTest, ADragTracksMovesAndReportsTheValue) {
    auto slider = std::make_shared<Slider>(Rect{0, 0, 200, 30});
    slider->setMaximumValue(60);
    std::vector<std::string> seen;
    auto token = slider->tracking.observe([&](const foundation::Observable<bool>::Change& c) {
        seen.push_back(std::string("tracking ") + (*c.newValue ? "on" : "off"));
    });
    slider->addTarget(ControlEvent::ValueChanged, [&] {
        seen.push_back("changed " + std::to_string(static_cast<int>(slider->value()))
                       + (slider->isTracking() ? " tracking" : ""));
    });
    // Continuous: the report comes between tracking on and off. Not continuous: it comes after
    // tracking off. Disabled: nothing is recorded and the value stays 40.
    slider->dragTo(30);
    slider->setContinuous(false);
    slider->dragTo(40);
    slider->setEnabled(false);
    slider->dragTo(50);
    EXPECT_EQ(seen, (std::vector<std::string>{"tracking on", "changed 30 tracking", "tracking off",
                                              "tracking on", "tracking off", "changed 40"}));
    EXPECT_EQ(slider->value(), 40);
}

TEST(SliderTest, ThumbRunsAlongTheTrack) {
    auto slider = std::make_shared<Slider>(Rect{0, 0, 228, 40});
    slider->setMaximumValue(2);
    const Rect bounds{0, 0, 228, 40};
    const Rect track = slider->trackRect(bounds);
    EXPECT_EQ(track, (Rect{0, 19, 228, Slider::kTrackHeight}));
    // A travel of 228 - 28 = 200 points puts the thumb's x at 0, 100 and 200 for values 0, 1 and 2
    // of 0...2.
    EXPECT_EQ(slider->thumbRect(bounds, track, 0), (Rect{0, 6, 28, 28}));
    EXPECT_EQ(slider->thumbRect(bounds, track, 1), (Rect{100, 6, 28, 28}));
    EXPECT_EQ(slider->thumbRect(bounds, track, 2), (Rect{200, 6, 28, 28}));
}

// Fingers on a slider of 0...4 at 2, its 28-point thumb centred at x 134 of the window; the thumb's
// centre runs from x 34 (0) to x 234 (4).
class SliderFingerTest : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        slider_ = add(std::make_shared<Slider>(Rect{20, 200, 228, 40}));
        slider_->setMaximumValue(4);
        slider_->setValue(2);
        token_ = slider_->tracking.observe([this](const foundation::Observable<bool>::Change& c) {
            seen_.push_back(*c.newValue ? "tracking on" : "tracking off");
        });
        slider_->addTarget(ControlEvent::ValueChanged, [this] {
            ++changes_;
            // The flag only ever turns false, so a single report outside tracking marks the whole
            // case.
            changedWhileTracking_ = changedWhileTracking_ && slider_->isTracking();
        });
    }

    std::shared_ptr<Slider> slider_;
    foundation::Observable<bool>::Token token_;
    std::vector<std::string> seen_;
    int changes_ = 0;
    bool changedWhileTracking_ = true;
};

TEST_F(SliderFingerTest, AFingerDragsTheThumbAndLetsGo) {
    struct Case {
        const char* name;
        double downAt;  // window x of the finger coming down
        double upAt;    // window x where it stops
        bool continuous;
        bool cancelled;
        float value;  // after the finger lifts
        bool reports;
    };

    // The thumb's centre at window x 134 takes fingers from 112 to 156. Taken at 140 it keeps a
    // grip of 6, so a finger at 190 puts the centre at 184, (184 - 34) / 200 * 4 = 3; the centre
    // at 84 gives 1; 60 is outside the thumb's reach.
    const Case cases[] = {
            {"to three quarters", 134, 184, true, false, 3, true},
            {"taken off the thumb's centre, it keeps that grip", 140, 190, true, false, 3, true},
            {"past the end, held at the maximum", 134, 400, true, false, 4, true},
            {"not continuous: one report as it lifts", 134, 84, false, false, 1, true},
            {"cancelled: tracking ends where it was", 134, 184, true, true, 3, true},
            {"cancelled, not continuous: nothing reported", 134, 184, false, true, 3, false},
            {"on the track beside the thumb: nothing moves", 60, 184, true, false, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one slider, so the value, mode and records are reset each time.
        slider_->setValue(2);
        slider_->setContinuous(c.continuous);
        seen_.clear();
        changes_ = 0;
        changedWhileTracking_ = true;
        TouchSequence finger;
        ASSERT_EQ(finger.begin({{c.downAt, 220}}), std::nullopt);
        // Each move shifts the finger 1 to 7 points, changing the value by at least 0.02, so a
        // continuous slider reports on most moves.
        constexpr int kMoves = 50;
        for (int i = 1; i <= kMoves; ++i) {
            dispatch::RunLoop::advance(0.01);
            finger.move({{c.downAt + (c.upAt - c.downAt) * i / kMoves, 220}});
        }
        // Holds for 134 and 140, within the thumb's reach, and not for 60.
        const bool onThumb = c.downAt > 100 && c.downAt < 168;
        EXPECT_EQ(slider_->isTracking(), onThumb);
        if (c.cancelled) {
            finger.cancel();
        } else {
            finger.end();
        }
        EXPECT_FALSE(slider_->isTracking());
        EXPECT_FLOAT_EQ(slider_->value(), c.value);
        if (!c.reports) {
            EXPECT_EQ(changes_, 0);
        } else if (c.continuous) {
            EXPECT_GT(changes_, 10) << "a report for each move";
            EXPECT_TRUE(changedWhileTracking_);
        } else {
            EXPECT_EQ(changes_, 1);
            EXPECT_FALSE(changedWhileTracking_);
        }
        // Tracking is announced once on and once off per drag, however many moves it makes, and a
        // cancel ends it too.
        EXPECT_EQ(seen_, onThumb ? (std::vector<std::string>{"tracking on", "tracking off"})
                                 : std::vector<std::string>{});
    }
}

TEST_F(SliderFingerTest, ADisabledSliderIgnoresFingers) {
    slider_->setEnabled(false);
    drag({134, 220}, {184, 220}, 10, 0.01);
    // Even a finger on the thumb leaves the value, reports and tracking untouched.
    EXPECT_EQ(slider_->value(), 2);
    EXPECT_EQ(changes_, 0);
    EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace pelmar::ui
