/*
 * Tests the image viewer controller inside a simulated app. The fixture presents a viewer over the
 * app's root, runs the clock through the presentation and settles. Each test then drives the
 * viewer with direct handler calls, simulated touches, notifications or rotations, and checks page
 * state, animator behaviours, zoom scales and rendered pixels. SetUp records every posting of
 * three viewer notifications, and any int64 object sent with them, so tests can count close and
 * cancel notes. Fixture cases dismiss and settle their viewer before the next one presents, so the
 * root is on top again. Free tests cover the close-button label lookup and the download progress
 * view, and fixture tests cover the zoom transition animator.
 */
#include "pelmar/imageviewer/PelmarImageViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

#include "pelmar/imageviewer/PelmarImageTransitionAnimator.h"
#include "pelmar/imageviewer/PelmarImageViewerConstants.h"
#include "pelmar/platform/app/AppLifecycle.h"
#include "pelmar/platform/image/testing/ImageFixtures.h"
#include "pelmar/platform/photos/Asset.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "pelmar/platform/ui/ActivityViewController.h"
#include "pelmar/platform/ui/AlertController.h"
#include "pelmar/platform/ui/Application.h"
#include "pelmar/platform/ui/BarButtonItem.h"
#include "pelmar/platform/ui/Screen.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/TransitionContext.h"
#include "pelmar/platform/ui/testing/Pixels.h"
#include "testing/App.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

namespace fixtures = image::test;

// Builds a width x height fixture split into four solid quadrants. Read in the file's BGRA order,
// these are the red, green, blue and black that colourOf maps by position, so pixel checks can
// tell each quadrant from the others.
PelmarImage picture(int width, int height) {
    return fixtures::quadrants(width, height, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255},
                               {0, 0, 0, 255});
}

class PelmarImageViewControllerTest : public ::testing::Test {
protected:
    // The start index is assigned before presentation. OddSourceListsStillMakeAViewer shows that
    // an out-of-range value is reset to 0 during presentation. Advancing by the standard
    // transition duration and then settling means the viewer is on top, with its first page laid
    // out, when it is returned.
    std::shared_ptr<PelmarImageViewController> present(std::vector<PelmarImageSource> sources,
                                                       std::ptrdiff_t start = 0) {
        auto viewer = std::make_shared<PelmarImageViewController>(std::move(sources));
        viewer->startingIndex = start;
        app.root()->present(viewer, true);
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        return viewer;
    }

    // Takes the page the pager lists first and casts it to the container type. The cast gives null
    // if that controller is of another type, so callers assert on what they read from it.
    std::shared_ptr<PelmarImageContainerViewController> page(const PelmarImageViewController& v) {
        return std::dynamic_pointer_cast<PelmarImageContainerViewController>(
                v.pagerVC()->viewControllers().front());
    }

    // Counts only postings since the last posted.clear(). For example, after one thrown drag,
    // posted holds a single dismiss-from-dragging entry, so this returns 1 for that name and 0 for
    // the plain dismiss note.
    int notes(std::string_view name) {
        int count = 0;
        for (const auto& n : posted) {
            count += n == name;
        }
        return count;
    }

    void SetUp() override {
        // Each lambda captures its own name by value, so every observer records the name it was
        // registered for. The tokens are kept in the fixture rather than dropped after
        // registration.
        for (auto name : {NOTE_VC_SHOULD_CANCEL_CUSTOM_TRANSITION,
                          NOTE_VC_SHOULD_DISMISS_FROM_DRAGGING, NOTE_VC_SHOULD_DISMISS}) {
            tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
                    std::string(name), [this, name](const foundation::Notification& n) {
                        posted.push_back(std::string(name));
                        // Only an int64 object yields a value here. Any other object, or none,
                        // leaves cancelValue as it was, so it holds the last int64 posted with any
                        // of the three names.
                        if (auto one = n.objectAs<const int64_t>()) {
                            cancelValue = *one;
                        }
                    }));
        }
    }

    // The simulated app whose clock, root controller and window every fixture test drives through
    // advance, settle and its touch helpers.
    test::App app;
    // Names in posting order. The fixture starts empty for each test, but loops over cases clear
    // it at the start of each case, since nothing else does.
    std::vector<std::string> posted;
    // Empty until a watched note carries an int64;
    // DismissingAwayFromTheStartCancelsTheCustomTransition compares it with the page index.
    std::optional<int64_t> cancelValue;
    std::vector<foundation::NotificationCenter::Token> tokens;
};

// Calls the page's drag handlers directly, with no touches. The finger lifts at a share of the
// page height. At 0.1 and 0.9 it lies in the top or bottom band, and the picture must be thrown
// with gravity pointing that way. At 0.5 it must snap back. With an 844-point page, 0.1 is y 84.4.
TEST_F(PelmarImageViewControllerTest, ADragThrowsTheImageFromTheBandsAndSnapsBackBetween) {
    const struct {
        const char* name;
        double y;  // share of the page height where the finger lifts
        bool thrown;
        double direction;
    } cases[] = {{"top", 0.1, true, -1}, {"bottom", 0.9, true, 1}, {"middle", 0.5, false, 0}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        auto viewer = present({picture(200, 100)});
        auto p = page(*viewer);
        ASSERT_TRUE(p->imgView());
        const ui::Rect bounds = p->view()->bounds();
        // Starting the drag must add exactly one behaviour. The next check shows that its anchor
        // follows the finger to the changed location.
        p->handleDragBegan({bounds.width / 2, bounds.height / 2}, {10, 10});
        ASSERT_EQ(p->animator()->behaviors().size(), 1u);
        p->handleDragChanged({bounds.width / 2, bounds.height * c.y});
        EXPECT_EQ(p->animator()->behaviors().front()->anchor.y, bounds.height * c.y);
        p->handleDragEnded({bounds.width / 2, bounds.height * c.y});
        const auto& behaviors = p->animator()->behaviors();
        // A throw leaves a single gravity behaviour of magnitude 15 and disables scrolling. The
        // picture drops to alpha 0.25 at once and reaches 0 within 0.3 s. The
        // dismiss-from-dragging note is posted once, and after another second the viewer is gone.
        if (c.thrown) {
            ASSERT_EQ(behaviors.size(), 1u);
            EXPECT_EQ(behaviors[0]->kind, ui::DynamicBehavior::Kind::Gravity);
            EXPECT_EQ(behaviors[0]->magnitude, 15);
            EXPECT_EQ(behaviors[0]->gravityDirection.y, c.direction);
            EXPECT_FALSE(p->scrollView()->isUserInteractionEnabled());
            EXPECT_DOUBLE_EQ(p->imgView()->alpha(), 0.25);
            app.advance(0.3);
            app.settle();
            EXPECT_EQ(p->imgView()->alpha(), 0);
            EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS_FROM_DRAGGING), 1);
            app.advance(1.0);
            app.settle();
            EXPECT_EQ(app.topViewController(), app.root());
        } else {
            ASSERT_FALSE(behaviors.empty());
            EXPECT_EQ(behaviors.back()->kind, ui::DynamicBehavior::Kind::Snap);
            EXPECT_EQ(p->scrollView()->zoomScale(), p->scrollView()->minimumZoomScale());
            EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS_FROM_DRAGGING), 0);
            viewer->dismiss();
            app.advance(1.0);
            app.settle();
        }
    }
}

// A finger drags the picture and lifts in the top or bottom band (the picture is thrown out and
// the viewer closes) or between them (it snaps back). With one page the drag may start in any
// direction; with several only a drag more vertical than horizontal takes the picture, and a
// sideways one turns the page instead.
TEST_F(PelmarImageViewControllerTest, AFingerDragThrowsThePictureFromTheBandsAndSnapsBackBetween) {
    using Kind = ui::DynamicBehavior::Kind;

    // Strokes start at y 422. A 340-point vertical stroke lifts at y 82 or y 762 on the 844-point
    // screen, inside the top or bottom band. With three pages, {20, -340} is mostly vertical and
    // still throws. {-300, 20} is mostly sideways, so the pager turns to index 1 and the page gets
    // no behaviour (last is nullopt).
    const struct {
        const char* name;
        int pages;
        ui::Point by;  // the stroke, in points
        std::optional<Kind> last;
        double direction;
        std::ptrdiff_t index;
    } cases[] = {
            {"one page, up to the top band", 1, {0, -340}, Kind::Gravity, -1, 0},
            {"one page, down to the bottom band", 1, {0, 340}, Kind::Gravity, 1, 0},
            {"one page, sideways in the middle", 1, {120, 30}, Kind::Snap, 0, 0},
            {"three pages, up to the top band", 3, {20, -340}, Kind::Gravity, -1, 0},
            {"three pages, sideways: the next page", 3, {-300, 20}, std::nullopt, 0, 1},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        std::vector<PelmarImageSource> sources;
        for (int i = 0; i < c.pages; ++i) {
            sources.push_back(picture(200, 100));
        }
        auto viewer = present(sources);
        auto p = page(*viewer);
        ASSERT_TRUE(p->imgView());
        // The 200 x 100 picture fits as 390 x 195 centred on the 844-point screen, so it spans y
        // 324.5 to 519.5. The point {240, 422} lies inside it.
        const ui::Point from{240, 422};  // on the fitted picture
        ui::TouchSequence finger(app.window());
        ASSERT_EQ(finger.begin({from}), std::nullopt);
        // The stroke is cut into 8 equal moves 0.02 s apart, 0.16 s in all. Move i goes to from +
        // by * i / 8, so move 4 of {0, -340} is at y 252.
        constexpr int kMoves = 8;
        for (int i = 1; i <= kMoves; ++i) {
            app.advance(0.02);
            finger.move({{from.x + c.by.x * i / kMoves, from.y + c.by.y * i / kMoves}});
        }
        finger.end();
        const auto& behaviors = p->animator()->behaviors();
        if (c.last) {
            ASSERT_FALSE(behaviors.empty());
            EXPECT_EQ(behaviors.back()->kind, *c.last);
        } else {
            // When the pager takes a sideways stroke, the page's animator must hold no behaviour
            // at all.
            EXPECT_TRUE(behaviors.empty());
        }
        if (c.last == Kind::Gravity) {
            EXPECT_EQ(behaviors.back()->gravityDirection.y, c.direction);
            EXPECT_FALSE(p->scrollView()->isUserInteractionEnabled());
        }
        // Waits one scroll animation so that a page turn has finished before currentIndex is read.
        app.advance(ui::ScrollView::kAnimationDuration);
        app.settle();
        EXPECT_EQ(viewer->currentIndex(), c.index);
        const bool thrown = c.last == Kind::Gravity;
        EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS_FROM_DRAGGING), thrown ? 1 : 0);
        EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS), 0);
        // Only thrown cases close by themselves. The others are dismissed so that every case ends
        // with the root on top, as the next check requires.
        if (!thrown) {
            viewer->dismiss();
        }
        app.advance(1.0);
        app.settle();
        EXPECT_EQ(app.topViewController(), app.root());
    }
}

// Fingers double-tap the picture, three times over: each tap pair zooms in to the maximum, the
// next comes back to exactly the fitted picture.
TEST_F(PelmarImageViewControllerTest, ADoubleTapTogglesBetweenTheFittedAndTheZoomedScale) {
    // Checks the fitted frame, the content size and the zoom scale after each of six double taps,
    // so any drift in the zoom round trip shows up.
    auto viewer = present({picture(200, 100)});
    auto p = page(*viewer);
    auto scroll = p->scrollView();
    const double minimum = scroll->minimumZoomScale();
    const double maximum = scroll->maximumZoomScale();
    ASSERT_GT(maximum, minimum);
    const ui::Rect fitted = p->imgView()->frame();
    // The tap point is recomputed on every call from the image view's centre converted with a null
    // target, the frame the window taps use, because zooming moves the picture. The two taps are
    // 0.1 s apart, and one second then lets the zoom animation finish.
    const auto doubleTap = [&] {
        const ui::Point at = p->imgView()->convertTo(p->imgView()->bounds().center(), nullptr);
        ASSERT_EQ(ui::tap(*app.window(), at), std::nullopt);
        app.advance(0.1);
        ASSERT_EQ(ui::tap(*app.window(), at), std::nullopt);
        app.advance(1.0);
        app.settle();
    };
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        doubleTap();
        // At maximum zoom the frame width scales by the maximum, and the content size follows it.
        // If the maximum were 3, a fitted width of 390 would give 1170.
        EXPECT_EQ(scroll->zoomScale(), maximum);
        EXPECT_NEAR(p->imgView()->frame().width, fitted.width * maximum, 1e-3);
        EXPECT_EQ(scroll->contentSize().width, p->imgView()->frame().width);
        doubleTap();
        EXPECT_EQ(scroll->zoomScale(), minimum);
        // Exact equality means the way back must restore the fitted frame and content size without
        // any rounding drift, even on the third cycle.
        EXPECT_EQ(p->imgView()->frame(), fitted);
        EXPECT_EQ(scroll->contentSize(), fitted.size());
    }
    EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS), 0);
}

// A double tap anywhere on the page, on the picture or on the bars beside it, zooms as on the
// picture and never closes the viewer; the next double tap there comes back to the fitted picture.
TEST_F(PelmarImageViewControllerTest, ADoubleTapAnywhereOnThePageZoomsAndNeverCloses) {
    const struct {
        const char* name;
        ui::Point at;
    } places[] = {{"on the picture", {195, 422}},
                  {"below the picture", {300, 600}},
                  {"above the picture", {100, 200}}};

    for (const auto& c : places) {
        SCOPED_TRACE(c.name);
        posted.clear();
        auto viewer = present({picture(200, 100)});
        auto p = page(*viewer);
        auto scroll = p->scrollView();
        const double minimum = scroll->minimumZoomScale();
        const ui::Rect picture = p->imgView()->convertTo(p->imgView()->bounds(), nullptr);
        ASSERT_EQ(picture.contains(c.at), std::string(c.name) == "on the picture");
        // The first double tap at a place must reach the maximum zoom scale, and the second must
        // return to the minimum.
        for (const double expected : {scroll->maximumZoomScale(), minimum}) {
            // Raw begin/end touch pairs, each held 0.05 s and 0.1 s apart, make up the double tap,
            // so recognition works from plain touches rather than the tap helper.
            ui::TouchSequence finger(app.window());
            ASSERT_EQ(finger.begin({c.at}), std::nullopt);
            app.advance(0.05);
            finger.end();
            app.advance(0.1);
            ASSERT_EQ(finger.begin({c.at}), std::nullopt);
            app.advance(0.05);
            finger.end();
            app.advance(1.0);
            app.settle();
            EXPECT_EQ(scroll->zoomScale(), expected);
            EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS), 0);
            EXPECT_TRUE(app.topViewController() == viewer) << "still open";
        }
        viewer->dismiss();
        app.advance(1.0);
        app.settle();
    }
}

// A double tap off the middle of the picture brings the tapped point to the middle of the screen,
// or as near as the picture's edges allow, whatever its shape and zoom limit; the point stays on
// screen and shows its own colour there.
TEST_F(PelmarImageViewControllerTest, ADoubleTapZoomsTowardsTheTappedPoint) {
    // The three tables nest into 2 shapes x 2 limits x 3 taps, which gives 12 cases, each
    // presenting and dismissing its own viewer.
    const struct {
        const char* name;
        int width, height;
    } shapes[] = {{"landscape", 200, 100}, {"portrait", 100, 200}};

    const struct {
        const char* name;
        double maxScale;  // 0: the automatic limit
    } limits[] = {{"default limits", 0}, {"maximum 4", 4}};

    const struct {
        const char* name;
        ui::Point at;  // share of the picture's width and height
    } taps[] = {{"upper left", {0.3, 0.35}},
                {"lower right", {0.8, 0.7}},
                {"near a corner", {0.05, 0.95}}};

    // The quadrants' colours: red, green (top), blue, black (bottom).
    const auto colourOf = [](ui::Point share) {
        // The top half maps to red on the left and green on the right, and the bottom half to blue
        // and black, matching picture's quadrant order.
        if (share.y < 0.5) {
            return share.x < 0.5 ? ui::Color{1, 0, 0, 1} : ui::Color{0, 1, 0, 1};
        }
        return share.x < 0.5 ? ui::Color{0, 0, 1, 1} : ui::Color::black();
    };

    for (const auto& shape : shapes) {
        for (const auto& limit : limits) {
            for (const auto& tap : taps) {
                SCOPED_TRACE(std::string(shape.name) + ", " + limit.name + ", " + tap.name);
                auto viewer = std::make_shared<PelmarImageViewController>(
                        std::vector<PelmarImageSource>{picture(shape.width, shape.height)});
                viewer->maxScale = limit.maxScale;
                app.root()->present(viewer, true);
                app.advance(ui::TransitionContext::kStandardDuration);
                app.settle();
                auto p = page(*viewer);
                ASSERT_TRUE(p->imgView());
                auto scroll = p->scrollView();
                // Each case must start fitted, so the double tap zooms in from the minimum.
                ASSERT_EQ(scroll->zoomScale(), scroll->minimumZoomScale());
                const ui::Size size = p->imgView()->bounds().size();
                // The tapped point is kept in image-view bounds coordinates. For example, with
                // bounds of 390 x 195, the upper-left tap is at 117, 68.25. Keeping it in these
                // coordinates lets the same point be converted again after the zoom.
                const ui::Point point{size.width * tap.at.x, size.height * tap.at.y};
                const ui::Point finger = p->imgView()->convertTo(point, nullptr);
                ASSERT_EQ(ui::tap(*app.window(), finger), std::nullopt);
                app.advance(0.1);
                ASSERT_EQ(ui::tap(*app.window(), finger), std::nullopt);
                app.advance(1.0);
                app.settle();
                ASSERT_EQ(scroll->zoomScale(), scroll->maximumZoomScale());

                // Converting the same bounds point after zooming gives the window position where
                // that spot of the picture now shows.
                const ui::Point shown = p->imgView()->convertTo(point, nullptr);
                const ui::Rect screen = app.window()->bounds();
                ASSERT_TRUE(screen.contains(shown)) << shown.x << ", " << shown.y;
                // On each axis the point is in the middle, or the offset is held at the limit
                // on the point's side.
                const ui::Point middle = scroll->convertTo(scroll->bounds().center(), nullptr);
                const ui::Point offset = scroll->contentOffset();
                const ui::Point low = scroll->minimumContentOffset();
                const ui::Point high = scroll->maximumContentOffset();
                // The check passes if the point is within half a point of the middle, or if the
                // offset is pinned at the limit on the point's side. A near-corner tap at x share
                // 0.05 cannot be centred, so the offset there must equal the minimum.
                const auto centred = [](double at, double mid, double now, double min, double max) {
                    return std::abs(at - mid) < 0.5 || (at < mid && now == min)
                           || (at > mid && now == max);
                };
                EXPECT_TRUE(centred(shown.x, middle.x, offset.x, low.x, high.x))
                        << "across: at " << shown.x << ", offset " << offset.x;
                EXPECT_TRUE(centred(shown.y, middle.y, offset.y, low.y, high.y))
                        << "down: at " << shown.y << ", offset " << offset.y;
                // The rendered pixel at the shown point must have the tapped quadrant's colour.
                // For example, the lower-right tap at {0.8, 0.7} must show black.
                auto painted = ui::render(*app.window());
                ASSERT_TRUE(painted);
                EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, shown.x, shown.y),
                                                colourOf(tap.at)));

                viewer->dismiss();
                app.advance(1.0);
                app.settle();
                ASSERT_EQ(app.topViewController(), app.root());
            }
        }
    }
}

// Two fingers spread on the picture zoom it, held at the maximum; pinched together, held at the
// minimum, where the picture is fitted again.
TEST_F(PelmarImageViewControllerTest, PinchingThePictureZoomsItWithinItsLimits) {
    // Two pages are used so the pinch must zoom without turning the page, which is checked at the
    // end by currentIndex staying 0.
    auto viewer = present({picture(200, 100), picture(200, 100)});
    auto p = page(*viewer);
    auto scroll = p->scrollView();
    const double minimum = scroll->minimumZoomScale();
    const double maximum = scroll->maximumZoomScale();
    ASSERT_GT(maximum, minimum);
    const ui::Rect fitted = p->imgView()->frame();
    const ui::Point c{195, 422};
    ui::TouchSequence fingers(app.window());
    // The two fingers start 40 points apart, placed symmetrically about c, on the fitted picture.
    ASSERT_EQ(fingers.begin({{c.x - 20, c.y}, {c.x + 20, c.y}}), std::nullopt);
    // Moves the half-spacing linearly from `from` to `to` over 10 moves 0.02 s apart, keeping both
    // fingers mirrored about c.
    const auto spread = [&](double from, double to) {
        constexpr int kMoves = 10;
        for (int i = 1; i <= kMoves; ++i) {
            app.advance(0.02);
            const double half = from + (to - from) * i / kMoves;
            fingers.move({{c.x - half, c.y}, {c.x + half, c.y}});
        }
    };
    // The spacing grows from 40 to 48, a ratio of 1.2, so the scale is expected at 1.2 times the
    // minimum unless the maximum is lower.
    spread(20, 24);  // a fifth wider
    EXPECT_NEAR(scroll->zoomScale(), std::min(maximum, 1.2 * minimum), 1e-9);
    spread(24, 120);  // six times as far apart
    // Going well past the maximum must hold the scale at the maximum rather than overshoot it.
    EXPECT_EQ(scroll->zoomScale(), maximum);
    EXPECT_NEAR(p->imgView()->frame().width, fitted.width * maximum, 1e-3);
    // The spacing shrinks from 240 to 10, a quarter of the starting 40, so the scale is held at
    // the minimum and the frame is exactly the fitted one again.
    spread(120, 5);
    EXPECT_EQ(scroll->zoomScale(), minimum);
    EXPECT_EQ(p->imgView()->frame(), fitted);
    fingers.end();
    app.settle();
    EXPECT_EQ(viewer->currentIndex(), 0);
    EXPECT_EQ(notes(NOTE_VC_SHOULD_DISMISS), 0);
}

// Dismissing on the starting page posts no cancel note. After a forward swipe to index 1,
// dismissing posts the note once, carrying 1, and switches the viewer's transition style to
// cross-dissolve.
TEST_F(PelmarImageViewControllerTest, DismissingAwayFromTheStartCancelsTheCustomTransition) {
    auto viewer = present({picture(20, 20), picture(30, 30), picture(40, 40)});
    viewer->dismiss();
    EXPECT_EQ(notes(NOTE_VC_SHOULD_CANCEL_CUSTOM_TRANSITION), 0);
    app.advance(1.0);
    app.settle();
    EXPECT_EQ(app.topViewController(), app.root());

    viewer = present({picture(20, 20), picture(30, 30), picture(40, 40)});
    // The swipe is made on the pager directly, and it must succeed with three pages.
    ASSERT_TRUE(viewer->pagerVC()->swipe(ui::PageViewController::NavigationDirection::Forward));
    EXPECT_EQ(viewer->currentIndex(), 1);
    viewer->dismiss();
    EXPECT_EQ(notes(NOTE_VC_SHOULD_CANCEL_CUSTOM_TRANSITION), 1);
    EXPECT_EQ(cancelValue, 1);
    EXPECT_EQ(viewer->modalTransitionStyle(), PelmarModalTransitionStyle::CrossDissolve);
    app.advance(1.0);
    app.settle();
    EXPECT_EQ(app.topViewController(), app.root());
}

TEST_F(PelmarImageViewControllerTest, AFingerSwipeTurnsToTheNextPictureAndShowsIt) {
    // BGRA: blue, green, red.
    const fixtures::Colour colors[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    std::vector<PelmarImageSource> sources;
    for (const auto& c : colors) {
        sources.push_back(fixtures::quadrants(100, 100, c, c, c, c));
    }

    // A 280-point stroke over 0.16 s must turn to the next page. An 80-point stroke over 2 s must
    // leave the first page showing.
    const struct {
        const char* name;
        double by;       // points to the left
        double seconds;  // the whole stroke
        std::ptrdiff_t index;
    } cases[] = {{"a swipe over most of the screen", 280, 0.16, 1},
                 {"a short slow drag", 80, 2.0, 0}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = present(sources);
        ui::TouchSequence finger(app.window());
        // The finger starts at 200 + by / 2 and moves left by `by` in four equal steps, so the
        // stroke is centred on x 200. For 280 points, it runs from 340 to 60.
        ASSERT_EQ(finger.begin({{200 + c.by / 2, 422}}), std::nullopt);
        for (int step = 1; step <= 4; ++step) {
            app.advance(c.seconds / 4);
            finger.move({{200 + c.by / 2 - c.by * step / 4, 422}});
        }
        finger.end();
        app.advance(ui::ScrollView::kAnimationDuration);
        app.settle();
        EXPECT_EQ(viewer->currentIndex(), c.index);
        auto picture = ui::render(*app.window());
        ASSERT_TRUE(picture);
        const auto& seen = colors[c.index];
        // The fixture colour is turned from BGRA bytes into an RGBA colour for the comparison:
        // {255, 0, 0, 255} becomes {0, 0, 1, 1}.
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*picture, 195, 422),
                                        {seen[2] / 255.0, seen[1] / 255.0, seen[0] / 255.0, 1}));
        viewer->dismiss();
        app.advance(1.0);
        app.settle();
    }
}

TEST_F(PelmarImageViewControllerTest, ChromeFollowsItsOptions) {
    auto viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{picture(10, 10)});
    // With the done button on the right, its frame must start 37 points in from the view's right
    // edge, be 17 points wide and sit at the screen's top safe-area inset.
    viewer->showDoneButtonOnLeft = false;
    app.root()->present(viewer, true);
    app.advance(1.0);
    app.settle();
    ASSERT_TRUE(viewer->doneButton());
    const ui::Rect frame = viewer->doneButton()->frame();
    const ui::Rect bounds = viewer->view()->frame();
    EXPECT_EQ(frame.x, bounds.x + bounds.width - 37);
    EXPECT_EQ(frame.width, 17);
    EXPECT_EQ(frame.y, ui::Screen::main().safeAreaInsets().top);
    // The full-screen viewer asks for a hidden status bar by default.
    EXPECT_TRUE(viewer->shouldHideStatusBar());
    // No localizations beside the test program: the button reads out nothing.
    EXPECT_EQ(viewer->doneButton()->accessibilityLabel(), std::nullopt);

    // Popping restores the black background and the same one button.
    viewer->view()->layer()->setBackgroundColor(ui::Color::clear());
    // The button is held before the popped note so that the note can be shown not to replace it.
    const auto button = viewer->doneButton();
    // Posting the popped note must bring the black background back and keep the same button.
    // Counting the subviews then shows it appears exactly once, with no second copy added.
    foundation::NotificationCenter::defaultCenter().post(NOTE_VC_POPPED);
    EXPECT_EQ(viewer->view()->layer()->backgroundColor(), ui::Color::black());
    EXPECT_EQ(viewer->doneButton(), button);
    int buttons = 0;
    for (const auto& v : viewer->view()->subviews()) {
        buttons += v == button;
    }
    EXPECT_EQ(buttons, 1);
    // Tapping the done button must close the viewer.
    ASSERT_TRUE(app.tap(button));
    app.advance(1.0);
    app.settle();
    EXPECT_EQ(app.topViewController(), app.root());

    // A peek viewer shows no done button, and its page's image layer gets a corner radius of 14.
    auto peek = PelmarImageViewController::initForPeekWithImageSource({picture(10, 10)});
    app.root()->present(peek, true);
    app.advance(1.0);
    app.settle();
    EXPECT_FALSE(peek->doneButton());
    EXPECT_EQ(page(*peek)->imgView()->layer()->cornerRadius(), 14);
}

// The viewer is laid out in portrait and then rotated to landscape right. The view, the pager and
// the page must all adopt the 844 x 390 bounds.
TEST_F(PelmarImageViewControllerTest, ARotationLaysTheViewerOutAgain) {
    const fixtures::Colour red{0, 0, 255, 255};
    auto viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{fixtures::quadrants(200, 100, red, red, red, red)});
    viewer->showDoneButtonOnLeft = false;
    app.root()->present(viewer, true);
    app.advance(ui::TransitionContext::kStandardDuration);
    app.settle();
    app.window()->rotate(ui::InterfaceOrientation::LandscapeRight);
    app.settle();

    const ui::Rect bounds = viewer->view()->bounds();
    ASSERT_EQ(bounds.size(), (ui::Size{844, 390}));
    EXPECT_EQ(viewer->pagerVC()->view()->frame().size(), bounds.size());
    EXPECT_EQ(page(*viewer)->view()->bounds().size(), bounds.size());
    ASSERT_TRUE(viewer->doneButton());
    // Beside the turned phone's notch, inside the safe area.
    const double notch = viewer->view()->safeAreaInsets().right;
    ASSERT_GT(notch, 0);
    // The done button sits 37 points in from the right safe-area inset. For example, a right inset
    // of 47 puts it at x 760.
    EXPECT_EQ(viewer->doneButton()->frame().x, bounds.width - notch - 37);

    // What a user sees: the 2:1 picture fitted whole into the landscape screen, 780 x 390
    // from x 32, black beside it.
    auto shown = ui::render(*app.window());
    ASSERT_TRUE(shown);

    // The fitted picture spans x 32 to 812. So x 20 and 830 are black margin, while x 40, 422 and
    // 804 are red, as is y 385 just above the bottom.
    const struct {
        const char* name;
        ui::Point at;
        bool picture;
    } cases[] = {{"left of the picture", {20, 195}, false},
                 {"its left edge", {40, 195}, true},
                 {"its middle", {422, 195}, true},
                 {"its right edge", {804, 195}, true},
                 {"right of the picture", {830, 300}, false},
                 {"its bottom", {422, 385}, true}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Color seen = ui::test::colorAt(*shown, c.at.x, c.at.y);
        // looksLike is given a 0.1 tolerance here, so smoothing at the picture's edges still
        // counts.
        EXPECT_EQ(ui::test::looksLike(seen, ui::Color{1, 0, 0, 1}, 0.1), c.picture);
        if (!c.picture) {
            EXPECT_TRUE(ui::test::looksLike(seen, ui::Color::black(), 0.1));
        }
    }
    viewer->dismiss();
    app.advance(1.0);
    app.settle();

    // A live photo opened in landscape: its toolbar keeps to the safe area, the live badge and
    // the share item clear of the side insets.
    pelmar::test::TempDir folder{"viewer-rotation"};
    photos::Asset::Properties live;
    live.localIdentifier = "live";
    live.mediaType = photos::AssetMediaType::Image;
    live.mediaSubtypes = photos::kAssetMediaSubtypePhotoLive;
    live.pixelWidth = 64;
    live.pixelHeight = 48;
    live.file = photos::test::writeJpeg(folder.path(), "live.jpg", 64, 48);
    live.pairedVideo = folder.path() / "live.mov";
    auto liveViewer = present({std::make_shared<const photos::Asset>(std::move(live))});
    auto livePage = page(*liveViewer);
    // Runs the app until the page has built its live-photo toolbar, and fails if runUntil gives
    // up.
    ASSERT_TRUE(app.runUntil([&] { return livePage->livePhotoToolbar() != nullptr; }));
    app.settle();
    const ui::EdgeInsets safe = livePage->view()->safeAreaInsets();
    ASSERT_GT(safe.left, 0);
    ASSERT_GT(safe.right, 0);
    const auto& bar = livePage->livePhotoToolbar();
    const ui::Rect barFrame = bar->convertTo(bar->bounds(), app.window().get());
    // The toolbar must start at the left safe inset, span exactly the safe width and end at the
    // bottom safe inset.
    EXPECT_EQ(barFrame.x, safe.left);
    EXPECT_EQ(barFrame.width, bounds.width - safe.left - safe.right);
    EXPECT_EQ(barFrame.y + barFrame.height, bounds.height - safe.bottom);
    const auto share = livePage->shareBarButtonItem()->view();
    ASSERT_TRUE(share);
    const ui::Rect shareFrame = share->convertTo(share->bounds(), app.window().get());
    // The share item must end at or before the right safe inset.
    EXPECT_LE(shareFrame.x + shareFrame.width, bounds.width - safe.right);

    // Rendered at scale 2, so each window point covers four pixels in the ink counts.
    const auto painted = ui::render(*app.window(), 2);
    ASSERT_TRUE(painted);

    const struct {
        const char* name;
        ui::Rect area;  // window points
        bool marked;    // white ink expected
    } rows[] = {{"the left inset", {0, barFrame.y, safe.left, barFrame.height}, false},
                {"the right inset",
                 {bounds.width - safe.right, barFrame.y, safe.right, barFrame.height},
                 false},
                {"the live badge", {barFrame.x, barFrame.y, 52, barFrame.height}, true},
                {"the share item", shareFrame, true}};

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // inkCount is measured against black. The side insets must have no ink, while the live
        // badge's first 52 points and the share item must each have more than 100 marked pixels.
        const int ink = ui::test::inkCount(*painted, row.area, ui::Color::black());
        if (row.marked) {
            EXPECT_GT(ink, 100);
        } else {
            EXPECT_EQ(ink, 0);
        }
    }
    liveViewer->dismiss();
    app.advance(1.0);
    app.settle();
    // Portrait is restored before the test ends, so the window finishes the way it started.
    app.window()->rotate(ui::InterfaceOrientation::Portrait);
    app.settle();
}

TEST_F(PelmarImageViewControllerTest, TheViewersOptionsReachItsPages) {
    const ui::Color green{0, 1, 0, 1};
    // The root is painted green. Since every expected colour is black or clear, any root showing
    // through the viewer fails the comparison.
    app.root()->view()->layer()->setBackgroundColor(green);

    const struct {
        const char* name;
        std::function<void(PelmarImageViewController&)> configure;
        ui::Color besideThePicture;
        bool longPressShares;
        double maximumZoom;  // 0: the automatic one
    } cases[] = {
            {"the defaults", [](PelmarImageViewController&) {}, ui::Color::black(), true, 0},
            {"a transparent background",
             [](PelmarImageViewController& v) { v.useTransparentBackground = true; },
             ui::Color::clear(), true, 0},
            {"no long-press share",
             [](PelmarImageViewController& v) { v.disableSharingLongPress = true; },
             ui::Color::black(), false, 0},
            {"a maximum zoom", [](PelmarImageViewController& v) { v.maxScale = 7; },
             ui::Color::black(), true, 7},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = std::make_shared<PelmarImageViewController>(
                std::vector<PelmarImageSource>{picture(200, 100)});
        // Each case applies its options after construction and before presentation.
        c.configure(*viewer);
        app.root()->present(viewer, true);
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        auto shown = ui::render(*app.window());
        ASSERT_TRUE(shown);
        // The 2:1 picture fills 390 x 195 in the middle; above it, the viewer's background (the
        // full-screen viewer is all the window shows).
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*shown, 195, 200), c.besideThePicture));
        const auto p = page(*viewer);
        if (c.maximumZoom > 0) {
            EXPECT_EQ(p->scrollView()->maximumZoomScale(), c.maximumZoom);
        } else {
            EXPECT_GT(p->scrollView()->maximumZoomScale(), p->scrollView()->minimumZoomScale());
        }

        // A finger held on the picture.
        ui::TouchSequence finger(app.window());
        // Holding the finger for 0.6 s makes a long press. The share sheet must then be on top,
        // unless long-press sharing is disabled.
        ASSERT_EQ(finger.begin({{195, 422}}), std::nullopt);
        app.advance(0.6);
        finger.end();
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(app.topViewController());
        EXPECT_EQ(sheet != nullptr, c.longPressShares);
        if (sheet) {
            // The sheet is dismissed without animation, so the viewer is on top again before it is
            // closed.
            sheet->dismiss(false);
            app.settle();
        }
        ASSERT_EQ(app.topViewController(), viewer);
        viewer->dismiss();
        app.advance(1.0);
        app.settle();
        ASSERT_EQ(app.topViewController(), app.root());
    }
}

// A one-page viewer has no pager data source. After setImageSource gives two pages, it must get
// one, stay at index 0, show the new blue first page and then swipe to index 1.
TEST_F(PelmarImageViewControllerTest, NewSourcesReplaceThePagesOfAnOpenViewer) {
    const fixtures::Colour red{0, 0, 255, 255};
    const fixtures::Colour blue{255, 0, 0, 255};
    auto viewer = present({fixtures::quadrants(100, 100, red, red, red, red)});
    EXPECT_FALSE(viewer->pagerVC()->dataSource());
    viewer->setImageSource(
            {fixtures::quadrants(100, 100, blue, blue, blue, blue), picture(10, 10)});
    app.settle();
    ASSERT_EQ(viewer->imageViewControllers().size(), 2u);
    EXPECT_TRUE(viewer->pagerVC()->dataSource()) << "two pages swipe";
    EXPECT_EQ(viewer->currentIndex(), 0);
    auto shown = ui::render(*app.window());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*shown, 195, 422), ui::Color{0, 0, 1, 1}));
    EXPECT_TRUE(viewer->doneButton());
    ASSERT_TRUE(viewer->pagerVC()->swipe(ui::PageViewController::NavigationDirection::Forward));
    EXPECT_EQ(viewer->currentIndex(), 1);
}

// A memory warning must close the viewer within a second and log its reason.
TEST_F(PelmarImageViewControllerTest, AMemoryWarningClosesTheViewer) {
    auto viewer = present({picture(10, 10)});
    app::AppLifecycle::receiveMemoryWarning();
    app.advance(1.0);
    app.settle();
    EXPECT_TRUE(app.logged("PelmarImageViewer: Dismissing due to memory warning."));
    EXPECT_EQ(app.topViewController(), app.root());
}

// The white picture is exactly the screen's size, so its frame fills the page. The rounding of the
// corners is then the only thing that can leave black at them.
TEST_F(PelmarImageViewControllerTest, PeekPagesShowRoundedCorners) {
    const fixtures::Colour white{255, 255, 255, 255};
    // As tall as the screen: the picture reaches every corner of the page.
    auto peek = PelmarImageViewController::initForPeekWithImageSource(
            {fixtures::quadrants(390, 844, white, white, white, white)});
    app.root()->present(peek, true);
    app.advance(1.0);
    app.settle();
    // If the picture does not fill the whole page, the corner checks would test nothing, so this
    // is an assertion.
    ASSERT_EQ(page(*peek)->imgView()->frame(), (ui::Rect{0, 0, 390, 844}));
    auto picture = ui::render(*app.window());
    ASSERT_TRUE(picture);

    const struct {
        const char* name;
        ui::Point at;
        bool white;
    } cases[] = {{"the top-left corner", {1, 1}, false},
                 {"the bottom-right corner", {388.5, 842.5}, false},
                 {"inside the rounding", {14, 14}, true},
                 {"along an edge", {195, 1}, true}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Color seen = ui::test::colorAt(*picture, c.at.x, c.at.y);
        EXPECT_EQ(ui::test::looksLike(seen, ui::Color::white(), 0.1), c.white);
    }
}

// A screen of the host app with its own status-bar wish.
class StatusBarScreen : public ui::ViewController {
public:
    explicit StatusBarScreen(bool hides) : hides_(hides) {}

    // Reports the hides value given at construction, for the presenter in the status-bar test.
    bool prefersStatusBarHidden() const override { return hides_; }

private:
    bool hides_;
};

// Each case presents a full-screen presenter from the root, and then the viewer over it. With the
// viewer's own wish turned off, both its preference and the bar's state must follow the
// presenter's. The third presenter is itself a viewer, whose default is to hide the bar.
TEST_F(PelmarImageViewControllerTest, TheStatusBarStaysHiddenOverAnyScreenThatHidesIt) {
    struct Case {
        const char* name;
        std::shared_ptr<ui::ViewController> presenter;
        bool hidden;
    };

    auto hidingViewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{picture(10, 10)});
    const Case cases[] = {
            {"a screen that shows the bar", std::make_shared<StatusBarScreen>(false), false},
            {"a screen that hides the bar", std::make_shared<StatusBarScreen>(true), true},
            {"a viewer that hides the bar", hidingViewer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Full-screen style is set before each presenter is shown.
        c.presenter->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        app.root()->present(c.presenter, false);
        app.settle();
        auto viewer = std::make_shared<PelmarImageViewController>(
                std::vector<PelmarImageSource>{picture(10, 10)});
        c.presenter->present(viewer, true);
        app.advance(1.0);
        app.settle();
        ASSERT_EQ(viewer->presentingViewController(), c.presenter);
        // Its own wish off, only the presenter's counts.
        viewer->setHideStatusBar(false);
        viewer->setNeedsStatusBarAppearanceUpdate();
        EXPECT_EQ(viewer->prefersStatusBarHidden(), c.hidden);
        EXPECT_EQ(viewer->statusBarHidden(), c.hidden);
        // The root dismisses without animation, so the next case presents from the root again.
        app.root()->dismiss(false);
        app.settle();
    }
}

// Builds a localization bundle in a temporary folder and asks for the close-button label for given
// languages. Without a bundle there is no label. A bundle whose table lacks the key gives a value
// rather than nullopt.
TEST(PelmarImageViewControllerLabelTest, TheCloseButtonsLabelComesFromTheAppsLocalizations) {
    pelmar::test::TempDir app("viewer-bundle");
    const auto bundle = app.path() / "PelmarImageViewerLocalizations.bundle";
    // Creates the language folder if needed and overwrites its Localizable.strings. Files persist
    // across cases, so later cases see earlier writes.
    const auto write = [&](const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(bundle / folder);
        std::ofstream(bundle / folder / "Localizable.strings") << text;
    };

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> languages;
        std::optional<std::string> label;
    };

    const Case cases[] = {
            {"no bundle: no label", [] {}, {"en"}, std::nullopt},
            {"a bundle without the key: the empty default",
             [&] { write("en.lproj", "\"other\" = \"Other\";\n"); },
             {"en"},
             ""},
            {"the user's language, comments and escapes",
             [&] {
                 // The table mixes a block comment, an escaped quote inside the value and a
                 // trailing line comment. The value must come out with a plain quote, and both
                 // comments must be ignored.
                 write("de.lproj",
                       "/* close */\n\"imageViewController.closeButton.text\" = "
                       "\"Schlie\\\"\u00dfen\";  // the x\n");
             },
             {"de_DE"},
             "Schlie\"\u00dfen"},
            {"another language falls back to English",
             [&] { write("en.lproj", "\"imageViewController.closeButton.text\" = \"Close\";"); },
             {"fr"},
             "Close"},
            {"a malformed table keeps what came before",
             [&] {
                 // A valid line followed by a malformed one must still give the value parsed
                 // before the error.
                 write("en.lproj",
                       "\"imageViewController.closeButton.text\" = \"Close\";\n\"broken\" \"x\";");
             },
             {"en"},
             "Close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The prepare steps run in table order. So "fr" finds de.lproj and the rewritten en.lproj
        // and falls back to English.
        c.prepare();
        EXPECT_EQ(PelmarImageViewController::closeButtonLabel(app.path(), c.languages), c.label);
    }
}

TEST_F(PelmarImageViewControllerTest, OddSourceListsStillMakeAViewer) {
    // An empty source list still presents, with no pages, a done button and index 0.
    auto empty = present({});
    EXPECT_TRUE(empty->imageViewControllers().empty());
    EXPECT_TRUE(empty->doneButton());
    EXPECT_EQ(empty->currentIndex(), 0);
    empty->dismiss();
    app.advance(1.0);
    app.settle();

    // A start index of 5 with two sources is reset to 0, and the first page holds the
    // 10-pixel-wide image.
    auto outOfRange = present({picture(10, 10), picture(12, 12)}, 5);
    EXPECT_EQ(outOfRange->startingIndex, 0);
    EXPECT_EQ(page(*outOfRange)->imgLoaded()->width(), 10);
    outOfRange->dismiss();
    app.advance(1.0);
    app.settle();

    // Something the viewer cannot show: the alert, once the page is on screen.
    auto unknown = present({std::monostate{}});
    EXPECT_EQ(page(*unknown)->assetType(), PelmarImageAssetType::Error);
    ASSERT_TRUE(app.shownAlert());
    EXPECT_EQ(app.shownAlert()->title(), "Whoops");
}

TEST_F(PelmarImageViewControllerTest, ParallaxStripSitsAtTheSeamAfterTheCurrentPage) {
    auto viewer = present({picture(10, 10), picture(12, 12)});
    // A detached scroll view, three pages wide and scrolled 1.5 pages in, is passed straight to
    // the frame update.
    ui::ScrollView scroll({0, 0, 390, 844});
    scroll.setContentSize({390 * 3, 844});
    scroll.setContentOffset({390 * 1.5, 0});
    viewer->updateParallaxViewFrame(scroll);
    // The 40-point strip is centred on x 780, the seam after the second page, so its x is 780 - 20
    // = 760.
    EXPECT_DOUBLE_EQ(viewer->parallaxView()->frame().x, 390 * 2 - 0.5 * 40);
    EXPECT_EQ(viewer->parallaxView()->frame().width, 40);
}

TEST_F(PelmarImageViewControllerTest, TheZoomTransitionFliesTheImageUnlessCancelledOrTurned) {
    const struct {
        const char* name;
        bool cancelNote;
        bool rotate;
        bool flies;
    } cases[] = {{"plain", false, false, true},
                 {"cancelled", true, false, false},
                 {"rotated", false, true, false}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Portrait is set at the start of every case because the rotated case leaves the device in
        // landscape.
        ui::Application::shared().setDeviceOrientation(ui::DeviceOrientation::Portrait);
        auto animator = PelmarImageTransitionAnimator::create();
        animator->animatedImage = picture(200, 100);
        animator->imageOriginFrame = {10, 20, 50, 25};
        animator->animatedImageContainer = std::make_shared<ui::View>();
        auto viewer = std::make_shared<PelmarImageViewController>(
                std::vector<PelmarImageSource>{picture(200, 100)});
        viewer->setTransitioningDelegate(animator);
        app.root()->present(viewer, true);
        // During presentation the flying image is in the view hierarchy while the source container
        // is hidden at alpha 0.
        ASSERT_TRUE(animator->flyingImageView());
        EXPECT_TRUE(animator->flyingImageView()->superview());
        EXPECT_EQ(animator->animatedImageContainer->alpha(), 0);
        app.advance(0.5);
        app.settle();
        // Once presented, the animator's presenting flag is false and the flying image has left
        // the hierarchy at its fitted size.
        EXPECT_FALSE(animator->presenting);
        // Aspect-fit in the 390 x 844 screen: 390 x 195, centred.
        EXPECT_NEAR(animator->flyingImageView()->frame().height, 195, 0.01);
        EXPECT_FALSE(animator->flyingImageView()->superview());

        if (c.cancelNote) {
            foundation::NotificationCenter::defaultCenter().post(
                    NOTE_VC_SHOULD_CANCEL_CUSTOM_TRANSITION, std::make_shared<const int64_t>(1));
        }
        if (c.rotate) {
            ui::Application::shared().setDeviceOrientation(ui::DeviceOrientation::LandscapeLeft);
        }
        // The qualified call runs ui::ViewController's dismiss itself, without virtual dispatch to
        // any override the viewer has.
        viewer->ui::ViewController::dismiss(true);
        app.settle();
        ASSERT_TRUE(animator->flyingImageView());
        // Only the plain case flies the image back. There it is on screen at the origin frame; a
        // cancel note or a rotation leaves it off screen and elsewhere.
        EXPECT_EQ(animator->flyingImageView()->superview() != nullptr, c.flies);
        EXPECT_EQ(animator->flyingImageView()->frame() == animator->imageOriginFrame, c.flies);
        app.advance(0.5);
        app.settle();
        // In every case, presenting is set again and the container's alpha is back to 1 once the
        // dismissal ends.
        EXPECT_TRUE(animator->presenting);
        EXPECT_EQ(animator->animatedImageContainer->alpha(), 1);
        EXPECT_EQ(app.topViewController(), app.root());
    }
    ui::Application::shared().setDeviceOrientation(ui::DeviceOrientation::Portrait);
    // A freshly created animator has no temporary image view.
    auto plain = PelmarImageTransitionAnimator::create();
    EXPECT_FALSE(plain->temporaryImageView());
}

TEST_F(PelmarImageViewControllerTest, TheFlyingImageIsCutToItsFrame) {
    const fixtures::Colour red{0, 0, 255, 255};
    auto animator = PelmarImageTransitionAnimator::create();
    // A wide picture filling a tall frame: uncut, it would stick out 75 points on each side.
    animator->animatedImage = fixtures::quadrants(200, 100, red, red, red, red);
    // The origin frame spans x 100 to 150 and y 200 to 300, so aspect-filling the 2:1 picture
    // would make it 200 points wide.
    animator->imageOriginFrame = {100, 200, 50, 100};
    animator->animatedImageContainer = std::make_shared<ui::View>();
    auto viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{animator->animatedImage});
    viewer->setTransitioningDelegate(animator);
    app.root()->present(viewer, true);
    app.advance(0.5);
    app.settle();
    viewer->ui::ViewController::dismiss(true);
    app.settle();
    ASSERT_TRUE(animator->flyingImageView());
    ASSERT_EQ(animator->flyingImageView()->frame(), animator->imageOriginFrame);

    auto shown = ui::render(*app.window());
    ASSERT_TRUE(shown);
    const auto isRed = [&](double x, double y) {
        return ui::test::looksLike(ui::test::colorAt(*shown, x, y), ui::Color{1, 0, 0, 1}, 0.1);
    };
    // 125, 250 is the frame's centre and 102, 202 is just inside its corner. 90 and 160 lie
    // outside the frame, so they must not be red.
    EXPECT_TRUE(isRed(125, 250));
    EXPECT_TRUE(isRed(102, 202));
    EXPECT_FALSE(isRed(90, 250)) << "the picture spills out on the left";
    EXPECT_FALSE(isRed(160, 250)) << "the picture spills out on the right";
    app.advance(0.5);
    app.settle();
    EXPECT_EQ(app.topViewController(), app.root());
}

TEST(PelmarImageViewerDownloadProgressViewTest, TheArcEndsRound) {
    // The main screen is reset so the view's size comes from the default screen.
    ui::Screen::main().reset();
    auto progress = std::make_shared<PelmarImageViewerDownloadProgressView>();
    progress->setProgress(0.5);
    // The stroke is rendered at scale 3, and points are read from the view's own progress path.
    const auto picture = ui::render(*progress, 3);
    ASSERT_TRUE(picture);
    const auto arc = progress->progressPath();
    const double top = arc.center.y - arc.radius;
    const double bottom = arc.center.y + arc.radius;

    const struct {
        const char* name;
        ui::Point at;
        double alpha;  // white over the light (60 %) track
    } cases[] = {{"on the arc", {arc.center.x + arc.radius, arc.center.y}, 1.0},
                 {"on the track only", {arc.center.x - arc.radius, arc.center.y}, 0.6},
                 {"the cap before the top", {arc.center.x - 0.8, top}, 1.0},
                 {"the cap past the bottom", {arc.center.x - 0.8, bottom}, 1.0},
                 {"beyond the caps", {arc.center.x - 3, bottom}, 0.6}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Color seen = ui::test::colorAt(*picture, c.at.x, c.at.y);
        EXPECT_NEAR(seen.alpha, c.alpha, 0.1);
        // Whatever the alpha, the colour channels must be white.
        EXPECT_TRUE(ui::test::looksLike({seen.red, seen.green, seen.blue, 1}, ui::Color::white()));
    }
}

TEST(PelmarImageViewerDownloadProgressViewTest, StrokesAsFarAsTheClampedProgress) {
    ui::Screen::main().reset();
    PelmarImageViewerDownloadProgressView progress;
    // The size is floored from 15 % of the 390-point screen width, so floor(58.5) gives 58.
    EXPECT_EQ(progress.progessSize().width, std::floor(0.15 * 390));
    EXPECT_EQ(progress.progressBackingLayer().strokeEnd, 1.0);
    EXPECT_EQ(progress.progressLayer().color, ui::Color::white());
    // The path starts at 3π/2, while the backing layer is fully stroked in white.
    EXPECT_DOUBLE_EQ(progress.progressPath().startAngle, 3 * M_PI / 2);

    const struct {
        double value;
        double strokeEnd;
    } cases[] = {{0.5, 0.5}, {-0.25, 0}, {3, 1}, {std::nan(""), 0}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        progress.setProgress(c.value);
        EXPECT_EQ(progress.progressLayer().strokeEnd, c.strokeEnd);
    }
}

}  // namespace
}  // namespace pelmar
