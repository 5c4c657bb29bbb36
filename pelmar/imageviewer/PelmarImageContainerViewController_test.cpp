/*
 * Exercises pages of photo-library assets through a whole viewer, the way a user meets them. The
 * fixture writes a 64 x 48 JPEG into a temporary folder and builds still or live assets around it.
 * show() presents a one-page viewer on the test app's root and reads the page back from the pager.
 * Each test then drives the app's clock with advance, settle and runUntil, and checks the picture,
 * the live-photo toolbar, the download ring, release and restore, sharing on a phone and on a pad,
 * taps and the status bar. The compile-time checks keep share internals off the page, so sharing
 * is checked only through the presented sheet.
 */
#include "pelmar/imageviewer/PelmarImageContainerViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "pelmar/imageviewer/PelmarImageViewController.h"
#include "pelmar/imageviewer/PelmarImageViewerConstants.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/photos/ImageManager.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "pelmar/platform/photos/ui/LivePhotoView.h"
#include "pelmar/platform/ui/ActivityViewController.h"
#include "pelmar/platform/ui/BarButtonItem.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Device.h"
#include "pelmar/platform/ui/PresentationController.h"
#include "pelmar/platform/ui/Screen.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/TransitionContext.h"
#include "pelmar/platform/ui/testing/Pixels.h"
#include "testing/App.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

// What a host sees of a page: no test-only readers.
template <class T>
concept ExposesShareInternals = requires(const T& page) {
    // Satisfied by a type that has either reader, so the assertion below fails if the page gains
    // just one of them.
    page.sharePopoverSourceRect();
}

|| requires(const T& page) {
    page.sharedItem();
};

// The popover's source rectangle and the shared item are read from the presented
// ActivityViewController, never from the page.
static_assert(!ExposesShareInternals<PelmarImageContainerViewController>);
// A live photo view can only come from its factory, so the page's live view is one made that way.
static_assert(!std::is_constructible_v<photos::LivePhotoView, ui::Rect>,
              "live photo views come from create() only");

// Pages of photo-library assets: still photos and live photos, and how they share on a phone
// and on a pad.
class PelmarImageContainerViewControllerTest : public ::testing::Test {
protected:
    // Some tests switch the device to a pad; resetting here keeps that idiom from carrying into
    // the next test.
    void TearDown() override { ui::Device::current().reset(); }

    // Builds a library asset pointing at `file`. A live asset also names a paired movie, live.mov,
    // in the test folder, and `inCloud` makes the library fetch it as a download.
    photos::AssetPtr asset(const std::filesystem::path& file, bool live, bool inCloud = false) {
        photos::Asset::Properties p;
        p.localIdentifier = file.filename().string();
        p.mediaType = photos::AssetMediaType::Image;
        p.mediaSubtypes =
                live ? photos::kAssetMediaSubtypePhotoLive : photos::kAssetMediaSubtypeNone;
        // These match the size of the JPEG written by the fixture, so tests can compare decoded
        // widths with 64.
        p.pixelWidth = 64;
        p.pixelHeight = 48;
        p.file = file;
        if (live) {
            p.pairedVideo = folder.path() / "live.mov";
        }
        p.inCloud = inCloud;
        return std::make_shared<const photos::Asset>(std::move(p));
    }

    // The configure hook runs before presenting because the viewer hands its settings to the page
    // before the page loads. The result is null if the first page is not a container page.
    std::shared_ptr<PelmarImageContainerViewController> show(
            PelmarImageSource source,
            const std::function<void(PelmarImageViewController&)>& configure = nullptr) {
        viewer = std::make_shared<PelmarImageViewController>(std::vector{std::move(source)});
        if (configure) {
            configure(*viewer);
        }
        // The viewer is presented animated, and the clock is advanced by one standard transition
        // so it is on screen before the page is inspected.
        app.root()->present(viewer, true);
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        return std::dynamic_pointer_cast<PelmarImageContainerViewController>(
                viewer->pagerVC()->viewControllers().front());
    }

    // A long press at `at` (window points); by default the middle of the screen, where the
    // fitted picture is.
    void longPress(std::optional<ui::Point> at = std::nullopt) {
        const ui::Rect screen = ui::Screen::main().bounds();
        ui::TouchSequence finger(app.window());
        // A touch that is not lifted before the clock moves. The finger is held for 0.6 s of app
        // time and then raised, which the share tests rely on to fire the page's long press.
        ASSERT_EQ(finger.begin({at.value_or(ui::Point{screen.width / 2, screen.height / 2})}),
                  std::nullopt);
        app.advance(0.6);
        finger.end();
        app.settle();
    }

    // Back to the root screen: the share sheet goes, then the viewer.
    void closeSheetAndViewer(ui::ViewController& sheet) {
        // The sheet goes without animation first; dismissing the viewer under it and advancing 1 s
        // leaves the root on top for the next case.
        sheet.dismiss(false);
        app.settle();
        viewer->dismiss();
        app.advance(1.0);
        app.settle();
    }

    test::App app;
    pelmar::test::TempDir folder{"viewer-photos"};
    // Declared after `folder`, so the folder exists when this initialiser writes into it: members
    // initialise in declaration order.
    std::filesystem::path jpeg = photos::test::writeJpeg(folder.path(), "photo.jpg", 64, 48);
    std::shared_ptr<PelmarImageViewController> viewer;
};

// A still asset is decoded whole into imgLoaded and shown in imgView, with no live toolbar.
TEST_F(PelmarImageContainerViewControllerTest, AStillPhotoShowsWholeAndAMissingOneShowsNothing) {
    auto page = show(asset(jpeg, false));
    EXPECT_EQ(page->assetType(), PelmarImageAssetType::Still);
    ASSERT_TRUE(page->imgLoaded());
    EXPECT_EQ(page->imgLoaded()->width(), 64);
    EXPECT_EQ(page->imgLoaded()->height(), 48);
    EXPECT_EQ(page->activeAssetView(), page->imgView());
    ASSERT_TRUE(page->imgView()->image());
    EXPECT_EQ(page->livePhotoToolbar(), nullptr);
    // The viewer is closed so the second show() presents a fresh one on the root.
    viewer->dismiss();
    app.advance(1.0);
    app.settle();

    // The library gives no picture: an empty page, no alert.
    auto empty = show(asset(folder.path() / "gone.jpg", false));
    EXPECT_EQ(empty->assetType(), PelmarImageAssetType::Still);
    EXPECT_FALSE(empty->imgLoaded());
    EXPECT_EQ(app.shownAlert(), nullptr);
}

// A live asset arrives asynchronously, so the test waits for liveImgLoaded before checking the
// view it fills.
TEST_F(PelmarImageContainerViewControllerTest, ALivePhotoShowsItsStillWithABadgeAndAShareItem) {
    auto page = show(asset(jpeg, true));
    EXPECT_EQ(page->assetType(), PelmarImageAssetType::LivePhoto);
    ASSERT_TRUE(app.runUntil([&] { return page->liveImgLoaded().has_value(); }));
    EXPECT_EQ(page->progressView(), nullptr);
    ASSERT_TRUE(page->livePhotoImgView());
    EXPECT_EQ(page->activeAssetView(), page->livePhotoImgView());
    // The live view replaces the image view inside the scroll view, so zooming applies to it.
    EXPECT_EQ(page->livePhotoImgView()->superview(), page->scrollView());
    ASSERT_TRUE(page->livePhotoImgView()->stillView()->image());
    EXPECT_EQ(page->livePhotoImgView()->stillView()->image()->bitmap()->width(), 64);
    EXPECT_EQ(page->livePhotoImgView()->livePhoto()->movie, folder.path() / "live.mov");
    // By default (autoplay off) the press that plays the movie stays on.
    EXPECT_TRUE(page->livePhotoImgView()->playbackGestureRecognizer()->isEnabled());

    // The toolbar lies along the bottom of the safe area.
    ASSERT_TRUE(page->livePhotoToolbar());
    const ui::Rect bar = page->livePhotoToolbar()->frame();
    const ui::Rect bounds = page->view()->bounds();
    EXPECT_EQ(bar.width, bounds.width);
    // The toolbar's bottom edge sits exactly on the safe area's bottom inset, for example 844 - 34
    // = 810 on a screen with a 34 point inset.
    EXPECT_EQ(bar.y + bar.height, bounds.height - page->view()->safeAreaInsets().bottom);

    // No long press share on a live photo: its toolbar item shares, the still.
    longPress();
    // No sheet came up, so the viewer is still the top controller after the long press.
    EXPECT_EQ(app.topViewController(), viewer);
    ASSERT_TRUE(page->shareBarButtonItem());
    ASSERT_TRUE(app.tap(page->shareBarButtonItem()->view()));
    app.settle();
    auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(app.topViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 1u);
    EXPECT_EQ(sheet->activityItems()[0]->bitmap()->width(), 64);
    // The share item hands over the live photo's still bitmap itself, not a copy re-rendered from
    // the view.
    EXPECT_EQ(sheet->activityItems()[0]->bitmap(), page->liveImgLoaded()->still);
}

TEST_F(PelmarImageContainerViewControllerTest, TheLivePhotoToolbarShowsItsBadgeAndShareItem) {
    auto page = show(asset(jpeg, true));
    ASSERT_TRUE(app.runUntil([&] { return page->liveImgLoaded().has_value(); }));
    app.settle();
    ASSERT_TRUE(page->livePhotoToolbar());
    ASSERT_TRUE(page->shareBarButtonItem() && page->shareBarButtonItem()->view());
    // The whole window is rendered at scale 3, so each point-sized rectangle covers nine times as
    // many pixels.
    auto shown = ui::render(*app.window(), 3);
    ASSERT_TRUE(shown);
    const auto& bar = *page->livePhotoToolbar();

    const struct {
        const char* name;
        // Rectangles in the toolbar's coordinates: the badge is taken as the left 52 points over
        // the toolbar's full height, and the share item as its own button frame.
        ui::Rect inBar;
    } cases[] = {{"the live badge", {0, 0, 52, bar.bounds().height}},
                 {"the share item", page->shareBarButtonItem()->view()->frame()}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Converting to window coordinates lets the rectangle be cut out of the window picture.
        const ui::Rect inWindow = bar.convertTo(c.inBar, app.window().get());
        // On the black page, a white mark of a few hundred pixels at least.
        EXPECT_GT(ui::test::inkCount(*shown, inWindow, ui::Color::black()), 300);
    }
}

// A cloud asset is fetched in pieces, and the ring must show the progress before the photo
// replaces it.
TEST_F(PelmarImageContainerViewControllerTest, ALivePhotoFromTheCloudFillsTheRingAsItDownloads) {
    // Large enough to arrive in several pieces.
    const auto big = photos::test::writeJpeg(folder.path(), "big.jpg", 640, 480);
    viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{asset(big, true, true)});
    // Presenting without advancing the clock catches the page while its request is still
    // unanswered.
    app.root()->present(viewer, true);
    auto page = std::dynamic_pointer_cast<PelmarImageContainerViewController>(
            viewer->pagerVC()->viewControllers().front());
    ASSERT_TRUE(page);
    // Kept here because the page drops its pointer when the photo arrives, and the ring's final
    // state must still be checked.
    const auto ring = page->progressView();
    ASSERT_TRUE(ring) << "the ring shows while the live photo is asked for";
    ASSERT_TRUE(app.runUntil([&] { return page->liveImgLoaded().has_value(); }));
    app.settle();
    EXPECT_EQ(page->progressView(), nullptr);
    EXPECT_EQ(ring->superview(), nullptr);
    // The download went all the way round before the photo replaced the ring.
    EXPECT_EQ(ring->progress(), 1.0);
    auto picture = ui::render(*ring);
    ASSERT_TRUE(picture);
    const auto arc = ring->progressPath();
    // The points at angle 0 and at a quarter turn on the arc are white only if the stroke went
    // round that far, which a full download does.
    for (const ui::Point at : {ui::Point{arc.center.x + arc.radius, arc.center.y},
                               ui::Point{arc.center.x, arc.center.y + arc.radius}}) {
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*picture, at.x, at.y), ui::Color::white(),
                                        0.1));
    }
    ASSERT_TRUE(page->livePhotoImgView());
    EXPECT_TRUE(page->livePhotoImgView()->stillView()->image());
}

// A page let go while its live photo is still coming from the cloud stops asking for it and
// stays empty when the answer comes; brought near again, it asks anew and shows the photo.
TEST_F(PelmarImageContainerViewControllerTest, APageLetGoWhileItsLivePhotoIsComingStaysEmpty) {
    const auto big = photos::test::writeJpeg(folder.path(), "big.jpg", 640, 480);
    const auto library = photos::ImageManager::defaultManager();
    viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{asset(big, true, true)});
    app.root()->present(viewer, true);
    auto page = std::dynamic_pointer_cast<PelmarImageContainerViewController>(
            viewer->pagerVC()->viewControllers().front());
    ASSERT_TRUE(page);
    // The answer comes on the main queue, which has not run since the page asked.
    ASSERT_TRUE(page->progressView()) << "the live photo is being asked for";
    // The library's cancel counter proves releaseImage() cancelled the pending request rather than
    // just ignoring its answer.
    const int cancelsBefore = library->counters().cancels;
    page->releaseImage();
    EXPECT_EQ(library->counters().cancels, cancelsBefore + 1) << "the request was not cancelled";
    app.advance(ui::TransitionContext::kStandardDuration);
    app.settle();
    // Waiting for the background queues to go idle lets the library's answer reach the main queue,
    // where the released page must drop it.
    ASSERT_TRUE(app.runUntil([] { return dispatch::backgroundQueuesAreIdle(); }));
    app.settle();
    EXPECT_FALSE(page->liveImgLoaded()) << "a page that let go was filled";
    EXPECT_FALSE(page->livePhotoImgView());

    // Restoring issues a new request, whose answer belongs to the current load and fills the page.
    page->restoreImage();
    ASSERT_TRUE(app.runUntil([&] { return page->liveImgLoaded().has_value(); }));
    ASSERT_TRUE(page->livePhotoImgView());
    EXPECT_TRUE(page->livePhotoImgView()->stillView()->image());
}

TEST_F(PelmarImageContainerViewControllerTest, AutoplayTurnsOffTheLivePhotosOwnPress) {
    // With autoplay allowed, the page turns off the live view's own press, so the movie is not
    // started by that gesture.
    auto page = show(asset(jpeg, true),
                     [](PelmarImageViewController& v) { v.disableAutoplayForLivePhoto = false; });
    ASSERT_TRUE(app.runUntil([&] { return page->livePhotoImgView() != nullptr; }));
    EXPECT_FALSE(page->livePhotoImgView()->playbackGestureRecognizer()->isEnabled());
}

TEST_F(PelmarImageContainerViewControllerTest, ShareIsASheetOnAPhoneAndAPopoverOnAPad) {
    const struct {
        const char* name;
        ui::UserInterfaceIdiom idiom;
        bool live;
    } cases[] = {{"phone still", ui::UserInterfaceIdiom::Phone, false},
                 {"phone live", ui::UserInterfaceIdiom::Phone, true},
                 {"pad still", ui::UserInterfaceIdiom::Pad, false},
                 {"pad live", ui::UserInterfaceIdiom::Pad, true}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The idiom is set before show() because the page decides between sheet and popover when
        // it presents the share controller.
        ui::Device::current().setUserInterfaceIdiom(c.idiom);
        auto page = show(asset(jpeg, c.live));
        // A live page has no asset view until its photo arrives, so both kinds wait for one here.
        ASSERT_TRUE(app.runUntil([&] { return page->activeAssetView() != nullptr; }));
        if (c.live) {
            ASSERT_TRUE(app.runUntil([&] { return page->shareBarButtonItem() != nullptr; }));
            ASSERT_TRUE(app.tap(page->shareBarButtonItem()->view()));
            app.settle();
        } else {
            longPress();
        }
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(app.topViewController());
        ASSERT_TRUE(sheet);
        const bool pad = c.idiom == ui::UserInterfaceIdiom::Pad;
        // Only the pad presents a popover; a phone gets a sheet with no popover anchor at all.
        EXPECT_EQ(sheet->modalPresentationStyle() == ui::ModalPresentationStyle::Popover, pad);
        if (pad) {
            // The page's fixed popover size, kSharePopoverSize.
            EXPECT_EQ(sheet->preferredContentSize(), (ui::Size{320, 400}));
            if (c.live) {
                // A live photo shares from its toolbar item, so the popover points at that
                // button's view with no rectangle.
                EXPECT_EQ(sheet->popoverSourceView(), page->shareBarButtonItem()->view());
                EXPECT_FALSE(sheet->popoverSourceRect());
            } else {
                // A still shares from a long press, so the popover points at a 1 x 1 rectangle at
                // the press, which must fall inside the picture's bounds.
                EXPECT_EQ(sheet->popoverSourceView(), page->activeAssetView());
                ASSERT_TRUE(sheet->popoverSourceRect());
                EXPECT_EQ(sheet->popoverSourceRect()->width, 1);
                EXPECT_EQ(sheet->popoverSourceRect()->height, 1);
                EXPECT_TRUE(page->activeAssetView()->bounds().contains(
                        {sheet->popoverSourceRect()->x, sheet->popoverSourceRect()->y}));
            }
        } else {
            EXPECT_EQ(sheet->popoverSourceView(), nullptr);
            EXPECT_FALSE(sheet->popoverSourceRect());
        }
        // Returning to the root lets the next case present a new viewer with the new idiom.
        closeSheetAndViewer(*sheet);
        ASSERT_EQ(app.topViewController(), app.root());
    }
}

TEST_F(PelmarImageContainerViewControllerTest, OnAPadTheSharePopoverPointsAtThePress) {
    ui::Device::current().setUserInterfaceIdiom(ui::UserInterfaceIdiom::Pad);
    using Edge = ui::PresentationController::PopoverArrow::Edge;
    using Popover = ui::PresentationController;
    constexpr double kArrow = Popover::kPopoverArrowLength;

    // The fitted picture spans y 275 to 568 of the 390 x 844 screen.
    const struct {
        const char* name;
        ui::Point press;
        // The panel is centred on the 1 x 1 rectangle and kept on the 390 point screen. At x 200
        // this gives 200.5 - 160 = 40.5. At x 60 it gives -99.5, which is held at 0. At x 330 it
        // gives 170.5, whose right edge 490.5 overflows, so it moves to 390 - 320 = 70.
        double popoverX;  // 320 wide, centred on the press, kept on the screen
        Edge edge;
        const char* snapshot;
    } cases[] = {{"on the left", {60, 300}, 0, Edge::Top, "SharePopover_left.png"},
                 {"in the middle", {200, 330}, 40.5, Edge::Top, "SharePopover_middle.png"},
                 {"on the right, low: above the press",
                  {330, 540},
                  70,
                  Edge::Bottom,
                  "SharePopover_right_above.png"}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = show(asset(jpeg, false));
        ASSERT_TRUE(page->activeAssetView());
        longPress(c.press);
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(app.topViewController());
        ASSERT_TRUE(sheet);
        const ui::Rect frame = sheet->view()->frame();
        EXPECT_EQ(frame.size(), (ui::Size{320, 400}));
        EXPECT_NEAR(frame.x, c.popoverX, 0.01);
        // An arrow's length below the 1 x 1 rectangle at the press, or above it.
        EXPECT_NEAR(c.edge == Edge::Top ? frame.minY() : frame.maxY(),
                    c.edge == Edge::Top ? c.press.y + 1 + kArrow : c.press.y - kArrow, 0.01);
        ASSERT_TRUE(sheet->presentationController());
        const auto arrow = sheet->presentationController()->popoverArrow();
        ASSERT_TRUE(arrow);
        EXPECT_EQ(arrow->edge, c.edge);
        // The tip is at the middle of the 1 x 1 rectangle horizontally, and on the rectangle's
        // edge that faces the panel.
        EXPECT_NEAR(arrow->tip.x, c.press.x + 0.5, 0.01);
        EXPECT_NEAR(arrow->tip.y, c.edge == Edge::Top ? c.press.y + 1 : c.press.y, 0.01);

        // On screen: the panel behind the sheet, and in its colour the arrow standing between
        // the panel's edge and the tip at the press, with the picture on either side of it and
        // where an arrow from the middle of the panel's edge would stand.
        EXPECT_TRUE(app.writeSnapshot(*app.window(), c.snapshot));
        const auto picture = ui::render(*app.window());
        ASSERT_TRUE(picture);
        const auto isPopover = [&](double x, double y) {
            return ui::test::looksLike(ui::test::colorAt(*picture, x, y),
                                       Popover::kPopoverBackgroundColor);
        };
        // The panel's centre is in the popover colour, which confirms the colour sample works
        // before the arrow is probed.
        EXPECT_TRUE(isPopover(frame.center().x, frame.center().y));
        const double towardsPanel = c.edge == Edge::Top ? 1 : -1;
        for (const int tenths : {3, 7}) {
            // Samples at 3 and 7 tenths of the arrow's length from the tip toward the panel,
            // inside the arrow's triangle.
            const double y = arrow->tip.y + towardsPanel * kArrow * tenths / 10;
            EXPECT_TRUE(isPopover(arrow->tip.x, y))
                    << "in the arrow, " << tenths << " tenths of the way to the panel";
            for (const double beside :
                 {-Popover::kPopoverArrowWidth, Popover::kPopoverArrowWidth}) {
                // One arrow width to either side of the tip must show the picture, so the arrow is
                // narrow and not a band.
                EXPECT_FALSE(isPopover(arrow->tip.x + beside, y)) << "beside the arrow";
            }
            // The middle of the panel is checked only when it lies more than an arrow width from
            // the tip. Otherwise a centred arrow would overlap the real one.
            if (std::abs(frame.center().x - arrow->tip.x) > Popover::kPopoverArrowWidth) {
                EXPECT_FALSE(isPopover(frame.center().x, y)) << "under the panel's middle";
            }
        }
        closeSheetAndViewer(*sheet);
        ASSERT_EQ(app.topViewController(), app.root());
    }
}

TEST_F(PelmarImageContainerViewControllerTest, TapsCloseTheViewerOnceButADoubleTapZooms) {
    auto page = show(asset(jpeg, false));
    int closes = 0;
    // Counts the viewer's close requests, the notification that a single tap posts.
    auto closing = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NOTE_VC_SHOULD_DISMISS), [&] { ++closes; });
    const ui::Rect screen = ui::Screen::main().bounds();
    const ui::Point picture{screen.width / 2, screen.height / 2};
    const double minimum = page->scrollView()->zoomScale();

    // Two taps 0.1 s apart form a double tap. The extra 0.5 s lets the single-tap recogniser give
    // up before the count is read.
    ASSERT_EQ(ui::tap(*app.window(), picture), std::nullopt);
    app.advance(0.1);
    ASSERT_EQ(ui::tap(*app.window(), picture), std::nullopt);
    app.advance(0.5);
    app.settle();
    EXPECT_EQ(closes, 0) << "the first tap of a double tap closes nothing";
    // The double tap zoomed in beyond the fitted scale read before it.
    EXPECT_GT(page->scrollView()->zoomScale(), minimum);

    const struct {
        const char* name;
        ui::Point at;
    } singles[] = {{"on the picture", picture}, {"beside it", {screen.width / 2, 5}}};

    for (const auto& c : singles) {
        SCOPED_TRACE(c.name);
        closes = 0;
        // Each single tap, after the double-tap wait has passed, posts exactly one close request.
        ASSERT_EQ(ui::tap(*app.window(), c.at), std::nullopt);
        app.advance(0.5);
        app.settle();
        EXPECT_EQ(closes, 1);
    }
}

TEST_F(PelmarImageContainerViewControllerTest, TheStatusBarHidesAfterTheViewerAppears) {
    viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{asset(jpeg, false)});
    // Before presentation the viewer does not ask to hide the status bar.
    EXPECT_FALSE(viewer->shouldHideStatusBar());
    app.root()->present(viewer, true);
    // Asked for inside a 0.1 s animation that starts as the viewer is about to appear.
    EXPECT_TRUE(viewer->shouldHideStatusBar());
    EXPECT_TRUE(viewer->statusBarHidden());
    // The status bar leaves with a slide animation rather than a fade or none.
    EXPECT_EQ(viewer->preferredStatusBarUpdateAnimation(), PelmarStatusBarAnimation::Slide);
}

}  // namespace
}  // namespace pelmar
