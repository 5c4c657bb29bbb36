/*
 * Drives the image viewer end to end inside a test app. Each test opens the viewer through the
 * SDK's showImage, or by presenting a PelmarImageViewController built from sources. It then pumps
 * the app's run loop and clock, swipes or taps like a finger, and checks the pages, alerts, logs,
 * notifications and rendered pixels. A scripted HTTP server in the fixture answers by path with a
 * JPEG, a GIF, a PNG, bytes that are no image, a 404, or a JPEG held half-sent behind a gate.
 * Helpers wait for the viewer to finish presenting, pick the page on screen and wait for its
 * decoded picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarConfig.h"
#include "pelmar/core/PelmarImages.h"
#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/imageloader/testing/RemoteImageManagerFixture.h"
#include "pelmar/imageviewer/PelmarBackLoadedImageSource.h"
#include "pelmar/imageviewer/PelmarImageViewController.h"
#include "pelmar/imageviewer/PelmarImageViewerConstants.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/image/testing/AnimatedGifFixtures.h"
#include "pelmar/platform/image/testing/ImageFixtures.h"
#include "pelmar/platform/ui/AlertController.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/TransitionContext.h"
#include "pelmar/platform/ui/testing/Pixels.h"
#include "testing/App.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar {
namespace {

namespace fixtures = image::test;

// Standard padded base64 of raw bytes, used to build data: URLs. Each group of up to three bytes
// becomes a 24-bit number cut into four 6-bit digits, and bytes past the end give '='. For
// example, the single byte 0x4D gives n = 0x4D0000 and digits 19 and 16, so "TQ==".
std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t keeps bytes above 0x7F from being sign-extended into the high bits
        // of n.
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            n |= static_cast<uint8_t>(bytes[i + 2]);
        }
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        // A digit is written only for bytes that exist: with one byte left the last two places are
        // '=', and with two left only the last is.
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

class PelmarImageViewControllerIntegrationTest : public ::testing::Test {
protected:
    // Opens the gate before stopping the server, so a held.jpg reply blocked in gate.wait() can
    // return even when a test that closed the gate fails midway.
    void TearDown() override {
        gate.open();
        server.stop();
    }

    // The viewer on top of the screens, once its first page has an image or an alert.
    std::shared_ptr<PelmarImageViewController> shownViewer() {
        std::shared_ptr<PelmarImageViewController> viewer;
        EXPECT_TRUE(app.runUntil([&] {
            viewer = std::dynamic_pointer_cast<PelmarImageViewController>(app.topViewController());
            return viewer != nullptr;
        }));
        // Waits out the present animation so layout and the first page are in place before callers
        // look at them; if the viewer never appears, the EXPECT records a failure and null is
        // returned.
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        return viewer;
    }

    // The page on screen is the first of the pager's view controllers; the cast yields null if it
    // is of another type.
    std::shared_ptr<PelmarImageContainerViewController> pageOnScreen(
            const PelmarImageViewController& viewer) {
        return std::dynamic_pointer_cast<PelmarImageContainerViewController>(
                viewer.pagerVC()->viewControllers().front());
    }

    // Pumps the app until the page has a decoded picture, and returns false if the run gives up
    // first; callers wrap it in ASSERT_TRUE.
    bool loaded(const PelmarImageContainerViewController& page) {
        return app.runUntil([&] { return page.imgLoaded() != nullptr; });
    }

    // A quick finger stroke across the middle of the screen, `by` points to the left, and the
    // pager settling after it.
    void swipe(double by) {
        // The finger starts by/2 right of x 195 and ends by/2 left of it in four 0.04 s steps. For
        // by = 280 it goes from 335 to 55, 70 points a step, which is quick enough for the pager
        // to turn. A negative by swipes the other way.
        ui::TouchSequence finger(app.window());
        ASSERT_EQ(finger.begin({{195 + by / 2, 422}}), std::nullopt);
        for (int step = 1; step <= 4; ++step) {
            app.advance(0.04);
            finger.move({{195 + by / 2 - by * step / 4, 422}});
        }
        finger.end();
        // Lets the pager's scroll animation finish, so currentIndex already names the new page
        // when swipe returns.
        app.advance(ui::ScrollView::kAnimationDuration);
        app.settle();
    }

    test::App app;
    test::Gate gate;
    // Branches are tried in order, so held.jpg must come before the general .jpg match. Any path
    // matched by none, such as missing.png or gone.png, gets a 404.
    test::ScriptedHttpServer server{[this](const test::ScriptedRequest& request) {
        test::ScriptedReply reply;
        if (request.target.find("held.jpg") != std::string::npos) {
            // The first half, then nothing until the gate opens.
            reply.headers = {{"Content-Type", "image/jpeg"}};
            reply.body = fixtures::jpeg(*fixtures::photo(320, 240));
            // A chunk of half the body plus one splits any body into exactly two writes. The
            // client therefore sees just over half the bytes, a progress of about 0.5, before the
            // pause.
            reply.writeSize = reply.body.size() / 2 + 1;
            // Called before each write with the count of bytes already sent; only the second write
            // waits, so the first half always goes out.
            reply.beforeWrite = [this](std::size_t sent) {
                if (sent > 0) {
                    gate.wait();
                }
            };
        } else if (request.target.find("notimage") != std::string::npos) {
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = "this is not a picture";
        } else if (request.target.find(".jpg") != std::string::npos
                   || request.target.find("tok1") != std::string::npos) {
            reply.headers = {{"Content-Type", "image/jpeg"}};
            reply.body = fixtures::jpeg(*fixtures::photo(320, 240));
        } else if (request.target.find("big.png") != std::string::npos) {
            reply.headers = {{"Content-Type", "image/png"}};
            const fixtures::Colour c{0, 0, 200, 255};
            // A 64x32 PNG in one blue colour; its width of 64 is what the back-loaded page checks.
            reply.body = fixtures::png(*fixtures::quadrants(64, 32, c, c, c, c));
        } else if (request.target.find(".gif") != std::string::npos) {
            reply.headers = {{"Content-Type", "image/gif"}};
            // An animated GIF 40 pixels wide, which tests use to tell it from the 320-wide JPEG.
            reply.body = fixtures::patternGif(40, 30, 6, 10);
        } else {
            reply.status = 404;
            reply.headers = {{"Content-Type", "text/plain"}};
            reply.body = "no such image";
        }
        return reply;
    }};
};

TEST_F(PelmarImageViewControllerIntegrationTest, ShowImageOpensPagesOfJpegGifAndDataUrl) {
    // A 16x8 PNG with four coloured quadrants, inlined as a data: URL so the third page needs no
    // network.
    const std::string dataUrl =
            "data:image/png;base64,"
            + base64(fixtures::png(*fixtures::quadrants(16, 8, {255, 0, 0, 255}, {0, 255, 0, 255},
                                                        {0, 0, 255, 255}, {9, 9, 9, 255})));
    app.sdk()->showImage(
            Pelmar::ImagePaths{{server.url("/photo.jpg"), server.url("/anim.gif"), dataUrl}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(viewer->startingIndex, 0);
    EXPECT_EQ(viewer->currentIndex(), 0);
    // With several pages the pager has a data source and can turn; the single failed page in a
    // later test has none.
    EXPECT_TRUE(viewer->pagerVC()->dataSource());

    auto jpegPage = pageOnScreen(*viewer);
    ASSERT_TRUE(loaded(*jpegPage));
    EXPECT_EQ(jpegPage->assetType(), PelmarImageAssetType::Network);
    EXPECT_EQ(jpegPage->imgLoaded()->width(), 320);
    // The progress ring is removed once the picture is in.
    EXPECT_FALSE(jpegPage->progressView());
    EXPECT_TRUE(jpegPage->disableHorizontalDrag);
    app.settle();
    EXPECT_TRUE(app.writeSnapshot(*viewer->view(), "PelmarImageViewController_jpeg.png"));
    app.expectLooksRight(*viewer->view());

    // The pager's swipe returns whether it could turn, so it is false past the last page, as
    // checked at the end.
    ASSERT_TRUE(viewer->pagerVC()->swipe(ui::PageViewController::NavigationDirection::Forward));
    EXPECT_FALSE(viewer->parallaxView()->isHidden());
    EXPECT_EQ(viewer->currentIndex(), 1);
    auto gifPage = pageOnScreen(*viewer);
    ASSERT_TRUE(loaded(*gifPage));
    EXPECT_EQ(gifPage->imgLoaded()->width(), 40);
    // A served animated GIF plays as an animation, not as its first frame.
    ASSERT_TRUE(gifPage->imgView());
    EXPECT_TRUE(gifPage->imgView()->animatedImage());

    ASSERT_TRUE(viewer->pagerVC()->swipe(ui::PageViewController::NavigationDirection::Forward));
    auto dataPage = pageOnScreen(*viewer);
    ASSERT_TRUE(loaded(*dataPage));
    EXPECT_EQ(dataPage->imgLoaded()->width(), 16);
    EXPECT_FALSE(viewer->pagerVC()->swipe(ui::PageViewController::NavigationDirection::Forward));
}

TEST_F(PelmarImageViewControllerIntegrationTest, ShowImageOpensALocalFile) {
    test::TempDir dir;
    // Blanks, "%" and "#" are part of a path, not of a URL's syntax.
    const auto path = dir.path() / "my photos #1 100%.jpg";
    // Writes a 120x90 JPEG. The viewer must read it from disk, so no request may reach the server.
    std::ofstream(path, std::ios::binary) << fixtures::jpeg(*fixtures::photo(120, 90));
    app.sdk()->showImage(Pelmar::ImagePaths{{path.string()}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    auto page = pageOnScreen(*viewer);
    ASSERT_TRUE(loaded(*page));
    EXPECT_EQ(page->imgLoaded()->width(), 120);
    EXPECT_FALSE(app.shownAlert());
    EXPECT_TRUE(server.requests().empty());
}

// A real JPEG of 64x48, grown to exactly `size` bytes by comment segments after its start.
std::string jpegOfSize(std::size_t size) {
    // The two-byte start marker is kept first, the padding segments follow, then the rest of the
    // picture, so the result is still a decodable 64x48 JPEG.
    const std::string picture = fixtures::jpeg(*fixtures::photo(64, 48));
    std::string out = picture.substr(0, 2);
    // room is what the padding must add; callers ask for sizes far larger than the picture.
    std::size_t room = size - picture.size();
    while (room > 0) {
        // A segment is its marker, a length that counts itself, and at most 65533 bytes.
        std::size_t segment = std::min<std::size_t>(room, 65537);
        // A remainder of 1 to 3 bytes could not form a segment, since marker and length alone take
        // 4, so this segment gives up 4 bytes. For room = 65539 the first segment becomes 65533
        // bytes, then a 6-byte one with length 4 and 2 filler bytes.
        if (room - segment > 0 && room - segment < 4) {
            segment -= 4;
        }
        // The length field counts its own two bytes and the payload but not the marker, so a
        // 65537-byte segment has length 65535, the largest two bytes hold.
        const std::size_t length = segment - 2;
        out += "\xFF\xFE";
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out.append(segment - 4, 'c');
        room -= segment;
    }
    return out + picture.substr(2);
}

// The image answer cap bounds what a server sends; a photo on disk is the decoder's to judge.
// Rows in order: each shown viewer is closed before the next.
TEST_F(PelmarImageViewControllerIntegrationTest, TheAnswerCapRefusesOnlyNetworkAnswers) {
    constexpr std::size_t kCap =
            PelmarRemoteImageManagerConfiguration::kDefaultMaxImageResponseBytes;
    test::TempDir dir;
    // The big server's handler reads this on each request, so the network rows set it before
    // showing to choose the size served. Being atomic, the store is seen by the handler's thread.
    std::atomic<std::size_t> served = 0;
    test::ScriptedHttpServer big([&](const test::ScriptedRequest&) {
        auto reply = test::ScriptedReply::make(200, jpegOfSize(served));
        reply.headers.emplace_back("Content-Type", "image/jpeg");
        return reply;
    });

    // Each row gives a label, whether the picture is a local file, its size in bytes, and whether
    // it must be shown.
    const struct {
        const char* name;
        bool local;
        std::size_t size;
        bool shown;
    } cases[] = {
            {"a network image just under the cap", false, kCap - 1, true},
            {"a local image over the cap", true, kCap + 1024 * 1024, true},
            {"a network image over the cap", false, kCap + 1024 * 1024, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is part of the address, so no two rows share one.
        std::string where = big.url("/" + std::to_string(c.size) + ".jpg");
        if (c.local) {
            const auto path = dir.path() / (std::to_string(c.size) + ".jpg");
            // The local row writes a file over the cap and shows it by path; the server address is
            // not used.
            std::ofstream(path, std::ios::binary) << jpegOfSize(c.size);
            where = path.string();
        } else {
            // Network rows serve exactly c.size bytes from the big server.
            served = c.size;
        }
        app.sdk()->showImage(Pelmar::ImagePaths{{where}});
        auto viewer = shownViewer();
        ASSERT_TRUE(viewer);
        auto page = pageOnScreen(*viewer);
        if (c.shown) {
            ASSERT_TRUE(loaded(*page));
            EXPECT_EQ(page->imgLoaded()->width(), 64);
            EXPECT_FALSE(app.shownAlert());
            // Close the viewer and wait until the root is on top before the next row, since
            // shownViewer takes whatever image viewer is on top.
            viewer->dismiss();
            app.advance(1.0);
            app.settle();
            ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == app.root(); }));
        } else {
            ASSERT_TRUE(app.runUntil([&] { return app.shownAlert() != nullptr; }));
            EXPECT_FALSE(page->imgLoaded());
            // The refusal is logged together with the cap in bytes.
            EXPECT_TRUE(app.logs().contains("more than " + std::to_string(kCap)));
        }
    }
}

TEST_F(PelmarImageViewControllerIntegrationTest, ShowImageOfTokensLoadsTheirServiceImages) {
    auto facade = std::make_shared<Pelmar>("app-token");
    // Pointing both service bases at the scripted server means the token's URL is one this server
    // answers.
    facade->config().setCdnAPIUrl(server.url(""));
    facade->config().setFileServerUrl(server.url(""));
    // The URL the facade derives for the token; the viewer's last request must go to this same
    // address.
    const std::string expected = facade->images()->getImageUrl("tok1");
    ASSERT_FALSE(expected.empty());
    facade->showImage(std::vector<std::string>{"tok1"});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    auto page = pageOnScreen(*viewer);
    ASSERT_TRUE(loaded(*page));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(server.url(requests.back().target), expected);
}

TEST_F(PelmarImageViewControllerIntegrationTest, NothingOpensForEmptyLists) {
    // Both overloads, for paths and for tokens, with no entries; nothing may be presented.
    app.sdk()->showImage(Pelmar::ImagePaths{});
    app.sdk()->showImage(std::vector<std::string>{});
    app.settle();
    EXPECT_EQ(app.topViewController(), app.root());
}

TEST_F(PelmarImageViewControllerIntegrationTest, AFailedImageShowsWhoopsAndOkClosesTheViewer) {
    std::vector<std::string> posted;
    // Counts failure notes so the test can check that one is posted for the failed page.
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NOTE_IMG_FAILED), [&] { posted.push_back("failed"); });
    app.sdk()->showImage(Pelmar::ImagePaths{{server.url("/missing.png")}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    // A single page gives the pager no data source and leaves horizontal drag enabled.
    EXPECT_FALSE(viewer->pagerVC()->dataSource());
    EXPECT_FALSE(pageOnScreen(*viewer)->disableHorizontalDrag);
    ASSERT_TRUE(app.runUntil([&] { return app.shownAlert() != nullptr; }));
    auto alert = app.shownAlert();
    EXPECT_EQ(alert->title(), "Whoops");
    EXPECT_EQ(alert->message(),
              "Looks like we ran into an issue loading the image, sorry about that!");
    EXPECT_TRUE(app.logs().contains("Error "));
    app.advance(ui::TransitionContext::kStandardDuration);
    EXPECT_TRUE(app.writeSnapshot(*app.window(), "PelmarImageViewController_whoops.png"));
    // What a user reads: the title and message have ink, the button draws.
    EXPECT_TRUE(app.expectLooksRight(*alert->view()));
    // "Ok" as a finger taps it.
    ASSERT_EQ(alert->actionButtons().size(), 1u);
    ASSERT_TRUE(app.tap(alert->actionButtons()[0]));
    app.advance(1.0);
    app.settle();
    // Exactly one failure note, counted after the alert was shown and closed.
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_TRUE(app.runUntil([&] { return app.topViewController() == app.root(); }));
}

TEST_F(PelmarImageViewControllerIntegrationTest, AMissingLocalFileShowsWhoopsAtOnce) {
    // The clock stays where it is: the network's retries (4 s and on) would never come, so only
    // a failure without them shows the alert.
    const auto missing = std::filesystem::temp_directory_path() / "pelmar-no-such-picture.jpg";
    // Removes any leftover file so the path surely names nothing.
    std::filesystem::remove(missing);
    app.sdk()->showImage(Pelmar::ImagePaths{{"file://" + missing.string()}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(app.runUntil([&] { return app.shownAlert() != nullptr; }));
    EXPECT_EQ(app.shownAlert()->title(), "Whoops");
    // Shows the clock was not moved, so no retry delay took part in reaching the alert.
    EXPECT_LT(app.clock().now(), 1.0);
}

TEST_F(PelmarImageViewControllerIntegrationTest, AnUnparsableURLShowsWhoopsAtOnce) {
    // As with a missing file, the clock stays where it is: only a failure without retries
    // shows the alert.
    app.sdk()->showImage(Pelmar::ImagePaths{{"http://"}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(app.runUntil([&] { return app.shownAlert() != nullptr; }));
    EXPECT_EQ(app.shownAlert()->title(), "Whoops");
    EXPECT_LT(app.clock().now(), 1.0);
}

TEST_F(PelmarImageViewControllerIntegrationTest, TheLoadingRingTurnsInTheMiddleOfThePage) {
    app.sdk()->showImage(Pelmar::ImagePaths{{server.url("/held.jpg")}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    auto page = pageOnScreen(*viewer);
    ASSERT_TRUE(app.runUntil(
            [&] { return page->progressView() && page->progressView()->progress() >= 0.4; }));
    app.settle();
    auto picture = ui::render(*app.window());
    ASSERT_TRUE(picture);
    // The arc runs from the top of a circle around the screen's centre, clockwise, past the
    // right; the rest of the page stays black.
    const ui::Rect screen = app.window()->bounds();
    const double radius = page->progressView()->progressPath().radius;
    const ui::Point centre = screen.center();
    // The top of the circle and its right end both lie on the arc once progress is past a quarter.
    for (const ui::Point at :
         {ui::Point{centre.x, centre.y - radius}, ui::Point{centre.x + radius, centre.y}}) {
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*picture, at.x, at.y), ui::Color::white(),
                                        0.1))
                << "at " << at.x << ", " << at.y;
    }
    EXPECT_EQ(ui::test::inkCount(*picture, {0, 0, 40, 40}, ui::Color::black()), 0);
    // Releasing the rest of the body lets the load finish, after which the ring is gone.
    gate.open();
    ASSERT_TRUE(loaded(*page));
    EXPECT_FALSE(page->progressView());
}

TEST_F(PelmarImageViewControllerIntegrationTest, DataThatIsNoImageIsLoggedWithAClearError) {
    // Served with an image/png type but a text body, so only the decoding step can fail.
    app.sdk()->showImage(Pelmar::ImagePaths{{server.url("/notimage.png")}});
    auto viewer = shownViewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(app.runUntil([&] { return app.shownAlert() != nullptr; }));
    EXPECT_TRUE(app.logged("Error The downloaded data is not an image that can be decoded."));
}

TEST_F(PelmarImageViewControllerIntegrationTest, AnAnimatedSourcePlaysOnItsPage) {
    auto animated = PelmarCachedAnimatedImage::createWithAnimatedImageData(
            fixtures::patternGif(60, 40, 8, 10));
    ASSERT_TRUE(animated);
    auto viewer =
            std::make_shared<PelmarImageViewController>(std::vector<PelmarImageSource>{animated});
    app.root()->present(viewer, true);
    ASSERT_EQ(shownViewer(), viewer);
    auto page = pageOnScreen(*viewer);
    EXPECT_EQ(page->assetType(), PelmarImageAssetType::Animated);
    ASSERT_TRUE(page->imgView());
    EXPECT_EQ(page->imgView()->animatedImage(), animated);
    EXPECT_TRUE(app.runUntil([&] { return page->imgView()->isAnimating(); }));
    // Half a second of clock in small steps, so the view has time to draw frames.
    for (int i = 0; i < 5; ++i) {
        app.advance(0.1);
        app.settle();
    }
    EXPECT_NE(page->imgView()->lastSuccessfulFrameIndex(), PelmarAnimatedImageView::kNoFrame);
    EXPECT_TRUE(app.writeSnapshot(*viewer->view(), "PelmarImageViewController_gif.png"));
    app.expectLooksRight(*viewer->view());
}

TEST_F(PelmarImageViewControllerIntegrationTest, BackLoadedPagesEachTakeTheirOwnHighResolution) {
    const auto low = fixtures::quadrants(4, 4, {1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255},
                                         {1, 1, 1, 255});
    // The first finishes before its page exists; the second after.
    auto early = PelmarBackLoadedImageSource::create(low, server.url("/early.jpg"));
    // The first source fetches its high resolution before any viewer exists.
    ASSERT_TRUE(app.runUntil([&] { return early->isHiResDone(); }));
    auto late = PelmarBackLoadedImageSource::create(low, server.url("/late/big.png"));
    auto viewer = std::make_shared<PelmarImageViewController>(
            std::vector<PelmarImageSource>{early, late});
    app.root()->present(viewer, true);
    ASSERT_EQ(shownViewer(), viewer);
    // The first page takes the 320-wide JPEG that early.jpg already delivered.
    auto first = viewer->imageViewControllers()[0];
    EXPECT_EQ(first->imgLoaded()->width(), 320);
    ASSERT_TRUE(app.runUntil([&] { return late->isHiResDone(); }));
    app.settle();
    // The second source finishing must not change the first page.
    EXPECT_EQ(first->imgLoaded()->width(), 320);
    ASSERT_TRUE(viewer->pagerVC()->swipe(ui::PageViewController::NavigationDirection::Forward));
    auto second = pageOnScreen(*viewer);
    // The second page shows late's 64-wide PNG.
    ASSERT_TRUE(app.runUntil(
            [&] { return second->imgLoaded() && second->imgLoaded()->width() == 64; }));
    EXPECT_EQ(first->imgLoaded()->width(), 320);
}

TEST_F(PelmarImageViewControllerIntegrationTest, AnAnimatedHighResolutionPlaysAndIsNoStillImage) {
    std::optional<Error> error;
    bool called = false;
    std::shared_ptr<const PelmarCachedAnimatedImage> announced;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NOTE_HI_RES_IMG_DOWNLOADED), [&](const foundation::Notification& note) {
                announced = note.objectAs<PelmarCachedAnimatedImage>();
            });
    const auto low = fixtures::quadrants(4, 4, {1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255},
                                         {1, 1, 1, 255});
    auto source = PelmarBackLoadedImageSource::create(
            low, server.url("/hi/anim.gif"),
            [&](const PelmarImage& image, const std::optional<Error>& e) {
                // Records whether the completion got no still image, and which error came with it.
                called = image == nullptr;
                error = e;
            });
    auto viewer =
            std::make_shared<PelmarImageViewController>(std::vector<PelmarImageSource>{source});
    app.root()->present(viewer, true);
    ASSERT_EQ(shownViewer(), viewer);
    ASSERT_TRUE(app.runUntil([&] { return source->isHiResDone(); }));
    app.settle();
    // The completion hears of no still image: the error, as for a failure.
    EXPECT_TRUE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "com.pelmarImageViewer.backLoadedImgSource");
    EXPECT_EQ(error->code, 44);
    // The note carries the animation, and the page plays it.
    ASSERT_TRUE(announced);
    auto page = pageOnScreen(*viewer);
    EXPECT_EQ(page->assetType(), PelmarImageAssetType::Animated);
    ASSERT_TRUE(page->imgView());
    EXPECT_EQ(page->imgView()->animatedImage(), announced);
    // 40 is the width of the served GIF, not of the 4x4 low-resolution image.
    EXPECT_EQ(page->imgLoaded()->width(), 40);
    EXPECT_TRUE(app.runUntil([&] { return page->imgView()->isAnimating(); }));
}

TEST_F(PelmarImageViewControllerIntegrationTest, BackLoadingWithoutAnImageReportsItsError) {
    std::optional<Error> error;
    bool called = false;
    int notes = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NOTE_HI_RES_IMG_DOWNLOADED),
            [&](const foundation::Notification& note) { notes += note.object == nullptr; });
    auto source = PelmarBackLoadedImageSource::create(
            nullptr, server.url("/gone.png"),
            [&](const PelmarImage& image, const std::optional<Error>& e) {
                called = image == nullptr;
                error = e;
            });
    ASSERT_TRUE(app.runUntil([&] { return source->isHiResDone(); }));
    EXPECT_TRUE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "com.pelmarImageViewer.backLoadedImgSource");
    EXPECT_EQ(error->code, 44);
    EXPECT_EQ(error->message,
              "Failed to download an image for high resolution url " + server.url("/gone.png"));
    EXPECT_EQ(notes, 1);
    EXPECT_TRUE(app.logs().contains(
            "PelmarImageViewer: Unable to load high resolution photo via backloading."));
}

// Paging by finger through twelve remote pictures: only the page on screen and its neighbours
// hold decoded pictures; a page that comes near again loads its picture again; once the viewer
// is closed no page holds one.
TEST_F(PelmarImageViewControllerIntegrationTest, OnlyThePagesNearTheOneOnScreenHoldPictures) {
    constexpr int kPages = 12;
    std::vector<PelmarImageSource> sources;
    for (int i = 0; i < kPages; ++i) {
        sources.emplace_back(server.url("/page" + std::to_string(i) + ".jpg"));
    }
    auto viewer = std::make_shared<PelmarImageViewController>(sources);
    app.root()->present(viewer, true);
    app.advance(ui::TransitionContext::kStandardDuration);
    app.settle();
    // The pages, one per source, indexed like the sources.
    const auto& pages = viewer->imageViewControllers();
    // The pages holding a decoded picture, by index.
    const auto holding = [&] {
        std::vector<int> held;
        for (int i = 0; i < kPages; ++i) {
            const auto& page = pages[static_cast<std::size_t>(i)];
            // A page counts as holding a picture if it keeps a decoded bitmap or its image view
            // still shows one.
            const bool shown = page->imgView() && page->imgView()->image();
            if (page->imgLoaded() || shown) {
                held.push_back(i);
            }
        }
        return held;
    };
    ASSERT_TRUE(loaded(*pageOnScreen(*viewer)));
    for (int i = 1; i < kPages; ++i) {
        SCOPED_TRACE(i);
        // Each 280-point swipe turns exactly one page forward.
        swipe(280);
        ASSERT_EQ(viewer->currentIndex(), i);
        ASSERT_TRUE(loaded(*pageOnScreen(*viewer)));
        for (const int held : holding()) {
            // Only the page on screen and its two neighbours may hold a picture.
            EXPECT_LE(std::abs(held - i), 1) << "page " << held << " still holds its picture";
        }
    }
    // Back two pages: the one that comes near loads its picture again.
    swipe(-280);
    swipe(-280);
    // From the last index, 11, two pages back is 9, so page 8 becomes a neighbour again.
    ASSERT_EQ(viewer->currentIndex(), kPages - 3);
    const auto& near = pages[kPages - 4];
    ASSERT_TRUE(loaded(*near));
    ASSERT_TRUE(near->imgView());
    // The view shows the very bitmap the page keeps.
    EXPECT_EQ(near->imgView()->image()->bitmap(), near->imgLoaded());
    EXPECT_EQ(holding(), (std::vector<int>{kPages - 4, kPages - 3, kPages - 2}));

    viewer->dismiss();
    app.advance(1.0);
    app.settle();
    ASSERT_EQ(app.topViewController(), app.root());
    EXPECT_EQ(holding(), std::vector<int>{});
    // A weak reference checks that nothing else keeps the closed viewer alive once the test lets
    // go of it.
    const std::weak_ptr<PelmarImageViewController> closed = viewer;
    viewer.reset();
    app.settle();
    EXPECT_TRUE(closed.expired()) << "nothing keeps a closed viewer";
}

// The answer for a page arrives just after the fingers paged away from it, which let go of its
// picture: it is dropped, whether the page is still away or already came back (and loaded the
// picture anew, which the user then zoomed).
TEST_F(PelmarImageViewControllerIntegrationTest, ALateAnswerForAPageThatLetGoIsDropped) {
    const struct {
        const char* name;
        const char* query;  // makes each case's address its own
        bool backBeforeTheAnswer;
    } cases[] = {{"the page is still away", "away", false}, {"the page came back", "back", true}};

    // A finished download's result waits on the shared manager's callback queue before it reaches
    // a page, so suspending that queue lets the test choose when the result arrives.
    const auto manager = PelmarRemoteImageManager::sharedImageManager();
    const auto callbacks = manager->callbackQueue();
    bool suspended = false;
    // std::exchange makes resume act only once per suspend, so the explicit call and the exit
    // guard never resume twice.
    const auto resume = [&] {
        if (std::exchange(suspended, false)) {
            callbacks->resume();
        }
    };
    // A shared_ptr made from nullptr with a deleter still calls that deleter at scope exit, so an
    // ASSERT that leaves the loop early still resumes the queue.
    const std::shared_ptr<void> resumeAtExit(nullptr, [&](void*) { resume(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closed in each case so held.jpg stops after its first half.
        gate.close();
        const std::string first = server.url(std::string("/held.jpg?") + c.query);
        auto viewer = std::make_shared<PelmarImageViewController>(std::vector<PelmarImageSource>{
                first, server.url("/one.jpg"), server.url("/two.jpg"), server.url("/three.jpg")});
        app.root()->present(viewer, true);
        app.advance(ui::TransitionContext::kStandardDuration);
        app.settle();
        const auto held = viewer->imageViewControllers().front();
        // Progress above zero means the first half arrived and the rest is held back.
        ASSERT_TRUE(app.runUntil(
                [&] { return held->progressView() && held->progressView()->progress() > 0; }));
        swipe(280);
        ASSERT_EQ(viewer->currentIndex(), 1);
        ASSERT_TRUE(loaded(*pageOnScreen(*viewer)));
        ASSERT_FALSE(held->imgLoaded()) << "still held by the server";

        // The held answer comes in; its result waits on the manager's callback queue (held
        // there by the test) while the fingers page on.
        callbacks->suspend();
        suspended = true;
        gate.open();
        // Polls without running the main loop. Once the cache has the picture and background work
        // is done, the result can only be waiting on the suspended queue.
        ASSERT_TRUE(test::waitUntil([&] {
            const auto cached = manager->synchronousImageFromCacheWithURL(
                    first, "", std::nullopt, kPelmarImageRequestOptionNone);
            return cached && cached->image() && dispatch::backgroundQueuesAreIdle();
        })) << "the download finished and its result is queued";
        // At index 2, page 0 is two pages away and drops its picture.
        swipe(280);
        ASSERT_EQ(viewer->currentIndex(), 2);
        EXPECT_FALSE(held->imgLoaded()) << "two pages away, the page let go";
        std::shared_ptr<PelmarAnimatedImageView> shown;
        if (c.backBeforeTheAnswer) {
            // Back on it: it shows the picture (from the memory cache) and is zoomed by a
            // finger's double tap.
            swipe(-280);
            swipe(-280);
            ASSERT_EQ(viewer->currentIndex(), 0);
            // Back at index 0, the page loads from the memory cache that the download filled.
            ASSERT_TRUE(loaded(*held));
            shown = held->imgView();
            ASSERT_TRUE(shown);
            const ui::Point middle = shown->convertTo(shown->bounds().center(), nullptr);
            // Two taps at the image's centre 0.1 s apart form a double tap, which zooms to the
            // maximum scale.
            ASSERT_EQ(ui::tap(*app.window(), middle), std::nullopt);
            app.advance(0.1);
            ASSERT_EQ(ui::tap(*app.window(), middle), std::nullopt);
            app.advance(1.0);
            app.settle();
            ASSERT_EQ(held->scrollView()->zoomScale(), held->scrollView()->maximumZoomScale());
        }
        // Releases the queued late result so it runs now.
        resume();
        // This wait runs the main loop so the released result can be delivered.
        ASSERT_TRUE(test::waitUntil(test::WhileWaiting::RunMainLoop,
                                    [] { return dispatch::backgroundQueuesAreIdle(); }));
        app.settle();
        if (c.backBeforeTheAnswer) {
            EXPECT_EQ(held->imgView(), shown) << "the page is not built again";
            EXPECT_EQ(held->scrollView()->zoomScale(), held->scrollView()->maximumZoomScale())
                    << "the user's zoom stays";
        } else {
            ASSERT_TRUE(loaded(*pageOnScreen(*viewer)));
            EXPECT_FALSE(held->imgLoaded()) << "the late result does not fill the page";
            EXPECT_FALSE(held->imgView());
            EXPECT_FALSE(held->progressView());
            // Near again, it shows its picture.
            swipe(-280);
            ASSERT_EQ(viewer->currentIndex(), 1);
            ASSERT_TRUE(loaded(*held));
            ASSERT_TRUE(held->imgView());
            EXPECT_EQ(held->imgView()->image()->bitmap(), held->imgLoaded());
        }
        // Close the viewer before the next case, which presents a new one.
        viewer->dismiss();
        app.advance(1.0);
        app.settle();
        ASSERT_EQ(app.topViewController(), app.root());
    }
}

}  // namespace
}  // namespace pelmar
