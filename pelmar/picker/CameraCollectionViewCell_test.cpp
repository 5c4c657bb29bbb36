/*
 * Checks the camera tile and the camera screen in a test app whose cameras and permissions each
 * test sets. The first test walks a table of cases and expects a session only with both a camera
 * and a grant. That session has one input, is not running, and has its layer at the 120-point cell
 * bounds. The second answers the access prompt both ways and expects the queue to run again, with
 * one set-up run only after a grant. The third presents the screen full screen and rotates it,
 * expecting the preview to keep the view's size.
 */
#include "pelmar/picker/CameraCollectionViewCell.h"

#include <gtest/gtest.h>

#include "pelmar/platform/ui/Window.h"
#include "testing/App.h"

namespace pelmar {
namespace {

TEST(CameraCollectionViewCellTest, HasACameraSessionOnlyWithAccessAndACamera) {
    struct Case {
        const char* name;
        bool camera;
        bool granted;
        bool session;
    };

    // NotAsked has a camera but no grant; GrantedWithoutCamera has a grant but no device to add as
    // input.
    const Case cases[] = {
            {"NotAsked", true, false, false},
            {"Granted", true, true, true},
            {"GrantedWithoutCamera", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::App app;
        if (c.camera) {
            app.devices().addBackCamera();
        }
        if (c.granted) {
            app.permissions().grant(av::MediaType::Video);
        }
        auto cell = std::make_shared<CameraCollectionViewCell>();
        cell->setFrame({0, 0, 120, 120});
        cell->layoutIfNeeded();
        // No icon until a host gives one; the session queue is there either way.
        EXPECT_EQ(cell->takePhotoIcon(), nullptr);
        ASSERT_TRUE(cell->sessionQueue());
        EXPECT_EQ(cell->sessionQueue()->label(), "AVCaptureVideoPreviewLayer");
        // A mismatch ends the whole test here, before the session is used below.
        ASSERT_EQ(cell->session() != nullptr, c.session);
        EXPECT_EQ(cell->captureLayer() != nullptr, c.session);
        if (c.session) {
            EXPECT_EQ(cell->session()->inputs().size(), 1u);
            EXPECT_FALSE(cell->session()->isRunning());
            EXPECT_EQ(cell->captureLayerFrame(), (ui::Rect{0, 0, 120, 120}));
            // The tile shows what the camera sees behind its icon.
            app.root()->view()->addSubview(cell);
            app.expectLooksRight(*cell, /*pictures=*/1);
        }
    }
}

TEST(CameraCollectionViewCellTest, CaptureScreenQueueGoesOnAfterAnyAnswer) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        test::App app;
        app.devices().addBackCamera();
        app.permissions().ask(av::MediaType::Video, granted);
        auto screen = std::make_shared<CameraViewController>();
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->previewView()->videoPreviewLayer()->session(), screen->captureSession());
        app.settle();
        // The queue ran its work (it would stay stuck if a refusal left it suspended).
        EXPECT_EQ(screen->captureSessionQueue()->sync([] { return true; }), true);
        // The queued set-up counts only when the answer was a grant.
        EXPECT_EQ(screen->setUpRuns(), granted ? 1 : 0);
    }
}

TEST(CameraCollectionViewCellTest, TheCaptureScreensPreviewFillsItsViewAsItTurns) {
    test::App app;
    app.devices().addBackCamera();
    app.permissions().grant(av::MediaType::Video);
    auto screen = std::make_shared<CameraViewController>();
    screen->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    app.root()->present(screen, false);
    app.settle();
    for (const auto orientation :
         {ui::InterfaceOrientation::LandscapeRight, ui::InterfaceOrientation::Portrait}) {
        const ui::Rect bounds = screen->view()->bounds();
        // A zero-area view would let the frame check pass trivially.
        ASSERT_GT(bounds.width * bounds.height, 0);
        EXPECT_EQ(screen->previewView()->frame(), (ui::Rect{0, 0, bounds.width, bounds.height}));
        EXPECT_EQ(screen->previewView()->superview(), screen->view());
        // Each orientation is checked at the next pass; the size check after the loop covers the
        // last one.
        app.window()->rotate(orientation);
        app.settle();
    }
    EXPECT_EQ(screen->previewView()->frame().size(), screen->view()->bounds().size());
}

}  // namespace
}  // namespace pelmar
