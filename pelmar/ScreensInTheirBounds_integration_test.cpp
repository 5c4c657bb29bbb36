// Every screen a host may show lays out in its own view and safe area, whoever shows it and at
// whatever size: each control lies inside the screen's view and a finger on it reaches it, and
// a screen shown as a child draws nothing on its host's view around it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pelmar/audio/PelmarAudioPlayer.h"
#include "pelmar/audio/PelmarAudioRecorder.h"
#include "pelmar/audio/testing/WavFile.h"
#include "pelmar/core/Pelmar.h"
#include "pelmar/editor/CoverSelector.h"
#include "pelmar/editor/PelmarVideoEditor.h"
#include "pelmar/imageviewer/PelmarImageViewController.h"
#include "pelmar/picker/ImagePickerController.h"
#include "pelmar/picker/PreviewViewController.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/testing/TestMovie.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/image/testing/ImageFixtures.h"
#include "pelmar/platform/photos/AssetCollection.h"
#include "pelmar/platform/photos/PhotoLibrary.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "pelmar/platform/ui/Control.h"
#include "pelmar/platform/ui/InterfaceOrientation.h"
#include "pelmar/platform/ui/NavigationBar.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/Window.h"
#include "pelmar/platform/ui/testing/Pixels.h"
#include "pelmar/player/PelmarPlayerController.h"
#include "pelmar/qr/PelmarQRCodeReaderViewController.h"
#include "pelmar/recorder/PelmarRecordedVideoPreview.h"
#include "pelmar/recorder/PelmarRecorder.h"
#include "pelmar/recorder/custom/CustomVideoPlayer.h"
#include "pelmar/recorder/custom/CustomVideoRecorder.h"
#include "testing/App.h"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// The four ways show() puts a screen on the window. FullScreen and Landscape force a full-screen
// modal presentation, and Landscape then turns the window to LandscapeRight. Sheet presents with
// whatever modal style the screen already has. Child embeds the screen's view at kChildFrame
// inside a plain parent painted kHostColour.
enum class Host { FullScreen, Sheet, Child, Landscape };

// A child view of 350 x 480 at (20, 200), in a host's full-screen view.
constexpr ui::Rect kChildFrame{20, 200, 350, 480};
// The host's own view around the child.
constexpr ui::Color kHostColour{0.3, 0.6, 0.3, 1};

// Formats a rect for failure messages as "x,y widthxheight"; for example, {20, 200, 350, 480}
// becomes "20,200 350x480".
std::string describe(const ui::Rect& r) {
    std::ostringstream out;
    out << r.x << "," << r.y << " " << r.width << "x" << r.height;
    return out.str();
}

// Makes the clip only when the file is missing, so every caller within one app's sandbox shares
// the same file. A failed make is recorded as a test failure together with its reason, but the
// path is still returned and the caller goes on.
fs::path movie(test::App& app) {
    const auto path = app.sandboxRoot() / "media" / "clip.mp4";
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        std::string failure;
        EXPECT_TRUE(av::test::TestMovie(2.0, 320, 180, 30, 30).make(path, &failure)) << failure;
    }
    return path;
}

// Unlike movie(), this writes the tone on every call, and any earlier file at the same path is
// replaced.
fs::path tone(test::App& app) {
    const auto path = app.sandboxRoot() / "media" / "tone.wav";
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(test::writeWav(path, 1, 5 * 44100, 0));
    return path;
}

// A library of three pictures; returns their identifiers.
std::vector<std::string> fillLibrary(test::App& app) {
    // Resets the shared library into this app's sandbox and marks access as authorized before any
    // assets are added, so every screen that calls this starts from the same three pictures.
    auto& library = photos::PhotoLibrary::shared();
    library.reset(app.sandboxRoot() / "PhotoLibrary");
    library.setAuthorizationStatus(photos::AuthorizationStatus::Authorized);
    std::vector<std::string> ids;
    // The pictures are named p0.jpg, p1.jpg and p2.jpg, with creation dates 100, 101 and 102.
    // Their identifiers are returned in the order they were added, so ids[0] is p0.
    for (int i = 0; i < 3; ++i) {
        ids.push_back(library.addAsset({.file = photos::test::writeJpeg(
                                                app.sandboxRoot() / "media",
                                                "p" + std::to_string(i) + ".jpg", 60, 40, i),
                                        .creationDate = 100.0 + i})
                              .localIdentifier);
    }
    return ids;
}

// A picker over the three pictures offering two albums (the whole library and "Two"), so its
// album button shows.
std::shared_ptr<ImagePickerController> pickerOnTwoAlbums(test::App& app) {
    const auto ids = fillLibrary(app);
    // Album "Two" holds the first two pictures. Together with the user-library smart album, this
    // gives the picker exactly two fetch results, which the album-list step checks with
    // albums().size() == 2.
    photos::PhotoLibrary::shared().addAlbum("Two", {ids[0], ids[1]});
    auto picker = ImagePickerController::create();
    picker->settings()->fetch()->album()->setFetchResults(
            {photos::AssetCollection::fetchAssetCollections(
                     photos::AssetCollectionType::SmartAlbum,
                     photos::AssetCollectionSubtype::SmartAlbumUserLibrary),
             photos::AssetCollection::fetchAssetCollections(photos::AssetCollectionType::Album,
                                                            photos::AssetCollectionSubtype::Any)});
    return picker;
}

// Describes one screen. name labels the trace and the snapshot file; make builds the controller
// for a fresh App, setting up any devices, permissions or library it needs; then, when set, runs
// after show() and moves the screen into a further state that the bounds checks then inspect.
struct Screen {
    const char* name;
    std::function<std::shared_ptr<ui::ViewController>(test::App&)> make;
    // What the user does next on the shown screen, if anything.
    std::function<void(test::App&, ui::ViewController&)> then = nullptr;
};

// The screens, each made for a fresh app.
std::vector<Screen> screens() {
    return {
            {"camera recorder",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 // Devices and permissions are put on the app before the recorder is created, so
                 // the recorder is built against a camera and microphone it may use.
                 app.devices().addBackCamera().addMicrophone();
                 app.permissions().grant(av::MediaType::Video).grant(av::MediaType::Audio);
                 return PelmarRecorder::create(app.sdk());
             }},
            {"camera recorder's preview",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 auto preview = PelmarRecordedVideoPreview::create();
                 preview->setVideoURL(movie(app));
                 return preview;
             }},
            {"custom recorder",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 app.devices().addBackCamera().addMicrophone();
                 app.permissions().grant(av::MediaType::Video).grant(av::MediaType::Audio);
                 return CustomVideoRecorder::create(app.sdk());
             }},
            {"custom recorder's preview",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 auto preview = CustomVideoPlayer::create(app.sdk());
                 preview->setVideoURL(movie(app));
                 return preview;
             }},
            {"video player",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 return std::make_shared<PelmarPlayerController>(
                         *app.sdk(), std::make_shared<av::Player>(movie(app).string()));
             }},
            {"audio recorder",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 app.devices().addMicrophone();
                 app.permissions().grant(av::MediaType::Audio);
                 return PelmarAudioRecorder::create(app.sdk());
             }},
            {"audio player",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 return PelmarAudioPlayer::create(app.sdk(), {tone(app).string()});
             }},
            {"picker's grid",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 fillLibrary(app);
                 return ImagePickerController::create();
             }},
            {"picker's preview of a picture",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 fillLibrary(app);
                 return ImagePickerController::create();
             },
             // A finger held on a picture opens its preview.
             [](test::App& app, ui::ViewController& shown) {
                 // The cast throws std::bad_cast for anything other than a picker; this step is
                 // paired only with a make that returns an ImagePickerController.
                 auto& picker = dynamic_cast<ImagePickerController&>(shown);
                 const auto cell = picker.assetsViewController()->cellAt(0);
                 ASSERT_TRUE(cell);
                 // Converting to nullptr gives the cell's rect in window coordinates. This is the
                 // space used by the touch sequence on app.window() and by every later rect
                 // comparison.
                 const ui::Rect r = cell->convertTo(cell->bounds(), nullptr);
                 ui::TouchSequence finger(app.window());
                 ASSERT_EQ(finger.begin({r.center()}), std::nullopt);
                 // The app clock moves 0.8 s while the finger stays down, so the touch is held
                 // rather than tapped before it ends.
                 app.advance(0.8);
                 finger.end();
                 // Waits until the picker's top controller is a PreviewViewController whose image
                 // view has an image. One more second of app time and a settle follow before the
                 // bounds checks look at it.
                 ASSERT_TRUE(app.runUntil([&] {
                     auto preview = std::dynamic_pointer_cast<PreviewViewController>(
                             picker.topViewController());
                     return preview && preview->imageView()->image();
                 }));
                 app.advance(1.0);
                 app.settle();
             }},
            {"picker's album list",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 return pickerOnTwoAlbums(app);
             },
             // The album button drops the list down flush under the picker's own bar, as wide
             // as the picker and in the bar's tint, however the picker is shown; a tap beside
             // it closes it again.
             [](test::App& app, ui::ViewController& shown) {
                 auto& picker = dynamic_cast<ImagePickerController&>(shown);
                 // Two albums are needed for the album button to be shown; otherwise the tap below
                 // has nothing to reach.
                 ASSERT_EQ(picker.albums().size(), 2u);
                 ASSERT_FALSE(picker.albumButton()->isHidden());
                 ASSERT_TRUE(app.tap(picker.albumButton()));
                 app.advance(0.5);
                 app.settle();
                 auto list = picker.albumsViewController()->view();
                 ASSERT_TRUE(list->window()) << "the list opened";
                 const ui::Rect at = list->convertTo(list->bounds(), nullptr);
                 const ui::Rect within = picker.view()->convertTo(picker.view()->bounds(), nullptr);
                 auto bar = picker.navigationBar();
                 const ui::Rect barAt = bar->convertTo(bar->bounds(), nullptr);
                 // For example, with a picker at 20,200 350x480 whose bar ended at y 244, the list
                 // must be at 20,244 with width 350 and height kDropDownHeight. Its x and width
                 // come from the picker's view, and its top from the bar's bottom edge.
                 EXPECT_EQ(at, (ui::Rect{within.x, barAt.maxY(), within.width,
                                         DropdownPresentationController::kDropDownHeight}))
                         << "the list at " << describe(at) << ", the picker at " << describe(within)
                         << ", its bar at " << describe(barAt);
                 // The list must also end within the picker's view. This matters most for the
                 // 480-high child frame.
                 EXPECT_LE(at.maxY(), within.maxY());
                 EXPECT_EQ(list->layer()->backgroundColor(), bar->barTintColor());
                 auto dropdown = std::dynamic_pointer_cast<DropdownPresentationController>(
                         picker.albumsViewController()->presentationController());
                 ASSERT_TRUE(dropdown);
                 // The background tap is sent straight to the presentation controller, not through
                 // a touch. Once the list has left the window, the bounds checks run on the picker
                 // alone.
                 dropdown->backgroundTapped();
                 app.advance(0.5);
                 app.settle();
                 EXPECT_FALSE(list->window()) << "a tap beside the list closes it";
             }},
            {"trim editor",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 return PelmarVideoEditor::create(app.sdk(), movie(app).string());
             }},
            {"cover selector",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 return CoverSelector::create(movie(app).string());
             }},
            {"image viewer",
             [](test::App&) -> std::shared_ptr<ui::ViewController> {
                 // Needs no app state. The viewer shows one 300 x 200 image built from four solid
                 // colour quadrants.
                 return std::make_shared<PelmarImageViewController>(
                         std::vector<PelmarImageSource>{PelmarImage(image::test::quadrants(
                                 300, 200, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255},
                                 {0, 0, 0, 255}))});
             }},
            {"QR reader",
             [](test::App& app) -> std::shared_ptr<ui::ViewController> {
                 // The QR reader gets only a back camera and video permission; no microphone is
                 // added.
                 app.devices().addBackCamera();
                 app.permissions().grant(av::MediaType::Video);
                 return std::make_shared<PelmarQRCodeReaderViewController>();
             }},
    };
}

// Shows `screen` as `host` says and lets it settle.
void show(test::App& app, const std::shared_ptr<ui::ViewController>& screen, Host host) {
    // The parent is presented and settled first so its view is in the window before the child is
    // attached. Then the containment order follows: addChild, setting the frame, adding the view
    // as a subview, and finally didMove.
    if (host == Host::Child) {
        auto parent = std::make_shared<ui::ViewController>();
        parent->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        parent->view()->layer()->setBackgroundColor(kHostColour);
        app.root()->present(parent, false);
        app.settle();
        parent->addChild(screen);
        screen->view()->setFrame(kChildFrame);
        parent->view()->addSubview(screen->view());
        screen->didMove(parent.get());
    } else {
        if (host != Host::Sheet) {
            screen->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        }
        app.root()->present(screen, false);
        // Rotation happens only after a first settle, so the screen lays out in portrait first and
        // must lay out again for landscape.
        if (host == Host::Landscape) {
            app.settle();
            app.window()->rotate(ui::InterfaceOrientation::LandscapeRight);
        }
    }
    // Settling, advancing one second of app time and settling again lets work scheduled by the
    // first layout run before the caller inspects the screen.
    app.settle();
    app.advance(1.0);
    app.settle();
}

// Replaces every character that is not a letter, digit, '.' or '-' with '-'. For example,
// "bounds-picker's grid-full.png" becomes "bounds-picker-s-grid-full.png". The cast to unsigned
// char keeps isalnum defined for bytes above 127.
std::string fileName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
            c = '-';
        }
    }
    return name;
}

// The controls in `view`'s tree, itself included.
std::vector<std::shared_ptr<ui::Control>> controlsIn(ui::View& view) {
    // Depth-first, with each view before its subviews. shared_from_this requires every view in the
    // tree to be owned by a shared_ptr.
    std::vector<std::shared_ptr<ui::Control>> found;
    if (auto control = std::dynamic_pointer_cast<ui::Control>(view.shared_from_this())) {
        found.push_back(control);
    }
    for (const auto& child : view.subviews()) {
        auto more = controlsIn(*child);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// Whether `view` and every ancestor up to `top` are drawn and take touches.
bool shown(const ui::View& view, const ui::View& top) {
    // Walks from view up through its superviews and stops after checking top. If top is not an
    // ancestor, the walk goes on to the root. An alpha of 0.01 or less counts as not drawn.
    for (const ui::View* v = &view; v; v = v == &top ? nullptr : v->superview().get()) {
        if (v->isHidden() || v->alpha() <= 0.01 || !v->isUserInteractionEnabled()) {
            return false;
        }
    }
    return true;
}

// Runs each of the 14 screens under each of the four hosts, 56 cases in all, each in its own App
// so devices, permissions, the library and presentations do not carry from one case to the next.
TEST(ScreensInTheirBoundsTest, EveryControlLiesInsideTheScreenAndTakesAFinger) {
    const struct {
        const char* name;
        const char* file;
        Host host;
    } hosts[] = {{"full screen", "full", Host::FullScreen},
                 {"sheet", "sheet", Host::Sheet},
                 {"child view of 350 x 480 at (20, 200)", "child", Host::Child},
                 {"full screen, turned to landscape", "landscape", Host::Landscape}};

    for (const auto& screenCase : screens()) {
        for (const auto& hostCase : hosts) {
            SCOPED_TRACE(std::string(screenCase.name) + ", " + hostCase.name);
            test::App app;
            auto screen = screenCase.make(app);
            ASSERT_TRUE(screen);
            show(app, screen, hostCase.host);
            if (screenCase.then) {
                screenCase.then(app, *screen);
            }
            auto view = screen->view();
            ASSERT_TRUE(view->window()) << "shown";
            // The screen's view in window coordinates; a child must land exactly on kChildFrame.
            const ui::Rect frame = view->convertTo(view->bounds(), nullptr);
            if (hostCase.host == Host::Child) {
                EXPECT_EQ(frame, kChildFrame);
                // Nothing of the screen is drawn on the host's view around it.
                const auto painted = ui::render(*app.window(), 1);
                ASSERT_TRUE(painted);
                const ui::Rect w = app.window()->bounds();
                // Four strips around the child's frame: above it, below it, and to its left and
                // right across its height. With the child at 20,200 350x480 in a window W by H,
                // these are 0,0 Wx200; 0,680 Wx(H-680); 0,200 20x480; and 370,200 (W-370)x480.
                const ui::Rect around[] = {
                        {0, 0, w.width, frame.y},
                        {0, frame.maxY(), w.width, w.height - frame.maxY()},
                        {0, frame.y, frame.x, frame.height},
                        {frame.maxX(), frame.y, w.width - frame.maxX(), frame.height}};
                for (const auto& r : around) {
                    // Each strip is measured against kHostColour, the colour the parent paints
                    // around the child; any count but zero fails that strip.
                    EXPECT_EQ(ui::test::inkCount(*painted, r, kHostColour), 0)
                            << "drawn outside the view, in " << describe(r);
                }
            }
            // The view's bounds inset by its safe area, in window coordinates. Every counted
            // control must lie within this rect.
            const ui::Rect safe =
                    view->convertTo(view->safeAreaInsets().inset(view->bounds()), nullptr);
            int controls = 0;
            for (const auto& control : controlsIn(*view)) {
                ui::View& v = *control;
                // Controls that are hidden, fully transparent or not taking touches, or that sit
                // under such an ancestor, are skipped and not counted.
                if (!shown(v, *view)) {
                    continue;
                }
                ++controls;
                const ui::Rect at = v.convertTo(v.bounds(), nullptr);
                // The 1e-6 margin allows an edge that lands a rounding error beyond the safe area.
                const bool inside = at.x >= safe.x - 1e-6 && at.y >= safe.y - 1e-6
                                    && at.maxX() <= safe.maxX() + 1e-6
                                    && at.maxY() <= safe.maxY() + 1e-6;
                EXPECT_TRUE(inside)
                        << v.describe() << " at " << describe(at) << ", outside " << describe(safe);
                // Where a finger on its middle lands, as the touches find it.
                auto hit = app.window()->hitTest(at.center());
                // The view hit at the control's centre must be the control or lie within it, so a
                // view drawn over the control fails this check.
                EXPECT_TRUE(hit && hit->isDescendant(v))
                        << v.describe() << " at " << describe(at)
                        << " is not reached: " << (hit ? hit->describe() : std::string("nothing"))
                        << " is";
            }
            // At least one control must be counted; otherwise a screen whose controls were all
            // skipped would pass with nothing checked.
            EXPECT_GT(controls, 0);
            app.writeSnapshot(*app.window(), fileName(std::string("bounds-") + screenCase.name + "-"
                                                      + hostCase.file + ".png"));
            if (hostCase.host == Host::Landscape) {
                // The window is turned back to portrait before the case ends.
                app.window()->rotate(ui::InterfaceOrientation::Portrait);
            }
        }
    }
}

}  // namespace
}  // namespace pelmar
