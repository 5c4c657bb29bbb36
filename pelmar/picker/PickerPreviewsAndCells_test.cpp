// The picker's previews and cells: which preview a kind of asset gets, its title, cell durations
// and numbers, and the selection badge as it is painted.
#include <gtest/gtest.h>

#include <limits>

#include "pelmar/picker/internal/Animations.h"
#include "pelmar/picker/testing/PhotoLibraryPickerTest.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/photos/ImageManager.h"

namespace pelmar {
namespace {

using photos::PhotoLibrary;
using test::PhotoLibraryPickerTest;

// Dark grey backdrop that paintedAlone puts around a view. Samples outside the view are compared
// with it to see that nothing was painted there.
constexpr ui::Color kRoom{0.3, 0.3, 0.3, 1};
// Opaque red, whose red channel is easy to read back, used for thumbnails, shadows and squares.
constexpr ui::Color kRed{1, 0, 0, 1};

TEST_F(PhotoLibraryPickerTest, ALivePhotoPreviewPlaysItsMovieAndHidesTheBadgeMeanwhile) {
    const auto media = app_.sandboxRoot() / "media";
    const auto still = photos::test::writeJpeg(media, "live.jpg", 60, 40, 9);
    const auto movie = photos::test::writeMovie(media, "live.mp4", 1, 60, 40);
    // An asset with the live subtype and a paired movie, which the preview builder turns into a
    // live preview.
    const auto id = PhotoLibrary::shared()
                            .addAsset({.file = still,
                                       .mediaSubtypes = photos::kAssetMediaSubtypePhotoLive,
                                       .creationDate = 50,
                                       .pairedVideo = movie})
                            .localIdentifier;
    const auto asset = PhotoLibrary::shared().asset(id);
    ASSERT_EQ(asset->mediaSubtypes(), photos::kAssetMediaSubtypePhotoLive);
    auto preview = std::dynamic_pointer_cast<LivePreviewViewController>(
            PreviewBuilder::createPreviewController(asset, std::make_shared<Settings>()));
    ASSERT_TRUE(preview);
    auto live = preview->livePhotoView();
    // The live photo is loaded asynchronously, so the test waits until the view has one before
    // looking at the still and badge.
    ASSERT_TRUE(app_.runUntil([&] { return live->livePhoto().has_value(); }));
    // The live photo view shows the still until it plays, and the badge sits on the picture.
    EXPECT_NE(live->stillView()->image(), nullptr);
    EXPECT_FALSE(live->isPlaying());
    EXPECT_EQ(preview->badgeView()->superview(), live);
    EXPECT_EQ(preview->badgeView()->alpha(), 1);

    // isPlaying turns true at once, but the movie only shows once the player is ready. The further
    // 0.35 seconds lets the switch from still to movie, and the badge's fade, complete.
    live->startPlayback();
    ASSERT_TRUE(live->isPlaying());
    ASSERT_TRUE(app_.runUntil(
            [&] { return live->player()->status.get() == av::Player::Status::ReadyToPlay; }));
    app_.advance(0.35);
    EXPECT_EQ(live->player()->rate(), 1);
    EXPECT_FALSE(live->movieView()->isHidden());
    EXPECT_TRUE(live->stillView()->isHidden());
    EXPECT_EQ(preview->badgeView()->alpha(), 0);

    // At the movie's end the still and the badge come back.
    app_.advance(1.5);
    app_.settle();
    app_.advance(0.35);
    EXPECT_FALSE(live->isPlaying());
    EXPECT_FALSE(live->stillView()->isHidden());
    EXPECT_EQ(preview->badgeView()->alpha(), 1);
}

// A live preview given another photo while the first is still coming from the cloud stops
// asking for the first: the page ends showing the photo it was given last.
TEST_F(PhotoLibraryPickerTest, ALivePreviewShowsTheLastPhotoItWasGiven) {
    const auto media = app_.sandboxRoot() / "media";
    const auto movie = photos::test::writeMovie(media, "live.mp4", 1, 60, 40);
    // Both assets share one paired movie and differ only in size and cloud flag. A 640 x 480 photo
    // in the cloud and a 60 x 40 local one tell the two apart by width.
    const auto add = [&](const char* name, int width, int height, bool inCloud) {
        return PhotoLibrary::shared().asset(
                PhotoLibrary::shared()
                        .addAsset({.file = photos::test::writeJpeg(media, name, width, height, 5),
                                   .mediaSubtypes = photos::kAssetMediaSubtypePhotoLive,
                                   .creationDate = 50,
                                   .pairedVideo = movie,
                                   .inCloud = inCloud})
                        .localIdentifier);
    };
    const auto coming = add("cloud.jpg", 640, 480, true);
    const auto here = add("here.jpg", 60, 40, false);
    const auto library = photos::ImageManager::defaultManager();
    auto preview = std::dynamic_pointer_cast<LivePreviewViewController>(
            PreviewBuilder::createPreviewController(coming, std::make_shared<Settings>()));
    ASSERT_TRUE(preview);
    // Answers come on the main queue, which has not run since the first request.
    const int cancelsBefore = library->counters().cancels;
    // Replacing the asset cancels one outstanding image request.
    preview->setAsset(here);
    EXPECT_EQ(library->counters().cancels, cancelsBefore + 1) << "the first request goes on";
    ASSERT_TRUE(app_.runUntil([&] { return preview->livePhoto().has_value(); }));
    // Idle background queues and a settled main queue give a late answer for the cloud photo every
    // chance to land. A width of 60, not 640, shows the last photo won.
    ASSERT_TRUE(app_.runUntil([] { return dispatch::backgroundQueuesAreIdle(); }));
    app_.settle();
    ASSERT_TRUE(preview->livePhoto());
    EXPECT_EQ(preview->livePhoto()->still->width(), 60);
}

TEST_F(PhotoLibraryPickerTest, ALivePreviewShowsItsBadgeAndATitleSizedToItsText) {
    const std::string place = "Villeneuve-Saint-Georges-sur-la-Grande-Riviere";
    // The reverse geocoder is shared state. The table is emptied again once the title has arrived
    // so later tests do not see this place.
    photos::ReverseGeocoder::setTable({{{43.3, 5.4}, 5000, {place}}});
    const auto media = app_.sandboxRoot() / "media";
    const auto id =
            PhotoLibrary::shared()
                    .addAsset({.file = photos::test::writeJpeg(media, "l.jpg", 60, 40, 3),
                               .mediaSubtypes = photos::kAssetMediaSubtypePhotoLive,
                               .creationDate = 1614877500,
                               .location = photos::Location{43.3, 5.4},
                               .pairedVideo = photos::test::writeMovie(media, "l.mp4", 1, 60, 40)})
                    .localIdentifier;
    auto settings = std::make_shared<Settings>();
    auto preview = std::dynamic_pointer_cast<LivePreviewViewController>(
            PreviewBuilder::createPreviewController(PhotoLibrary::shared().asset(id), settings));
    ASSERT_TRUE(preview);
    const auto& title = preview->titleLabel();
    ASSERT_TRUE(app_.runUntil([&] { return !title->text().empty(); }));
    photos::ReverseGeocoder::setTable({});

    // The badge is a picture with ink of its own, not an empty square.
    const auto& badge = preview->badgeView();
    ASSERT_TRUE(badge->image());
    EXPECT_GT(badge->frame().width, 10);
    // Rendered at 3x, more than 100 non-clear pixels inside the badge's bounds show a drawn mark.
    const auto mark = ui::render(*badge, 3);
    ASSERT_TRUE(mark);
    EXPECT_GT(ui::test::inkCount(*mark, badge->bounds(), ui::Color::clear()), 100);

    // The place stays on one line wider than a fixed box would allow, the date below it.
    const auto painted = ui::render(*title, 2);
    ASSERT_TRUE(painted);
    const ui::Color ink = settings->theme()->previewTitleAttributes().foregroundColor;
    const ui::Rect b = title->bounds();
    // Runs of the title's ink colour in the label's top half, the place line. They must span more
    // than 250 points while starting right of 0 and ending before the label's width, so the line
    // is neither wrapped nor clipped.
    const auto top = ui::test::inkRuns(*painted, {0, 0, b.width, b.height / 2}, ink, 0.4);
    ASSERT_FALSE(top.empty());
    EXPECT_GT(top.back().right - top.front().left, 250) << "the place on one line";
    EXPECT_GT(top.front().left, 0);
    EXPECT_LT(top.back().right, b.width) << "not cut at the label's edge";
    // Any non-clear ink in the lower half counts as the date line.
    EXPECT_GT(ui::test::inkCount(*painted, {0, b.height / 2, b.width, b.height / 2},
                                 ui::Color::clear()),
              50)
            << "the date line";
}

// A preview's title wider than the bar stays beside the back button, which a finger still
// reaches.
TEST_F(PhotoLibraryPickerTest, ALongPreviewTitleStaysBesideTheBackButton) {
    const std::string place = "Villeneuve-Saint-Georges-sur-la-Grande-Riviere-du-Sud-et-du-Nord";
    photos::ReverseGeocoder::setTable({{{43.3, 5.4}, 5000, {place}}});
    PhotoLibrary::shared().addAsset(
            {.file = photos::test::writeJpeg(app_.sandboxRoot() / "media", "far.jpg", 60, 40, 2),
             .creationDate = 1614877500,
             .location = photos::Location{43.3, 5.4}});
    auto picker = open();
    auto grid = picker->assetsViewController();
    {
        // A finger held 0.8 seconds on the cell is a long press, which opens the preview. begin
        // returns nullopt when the touch was accepted.
        ui::TouchSequence finger(app_.window());
        const auto cell = grid->cellAt(0);
        ASSERT_TRUE(cell);
        const ui::Rect r = cell->convertTo(cell->bounds(), nullptr);
        ASSERT_EQ(finger.begin({{r.x + r.width / 2, r.y + r.height / 2}}), std::nullopt);
        app_.advance(0.8);
        finger.end();
    }
    std::shared_ptr<PreviewViewController> preview;
    // The preview is on top only after the push, and its title only after the geocoder answers, so
    // both are polled together.
    ASSERT_TRUE(app_.runUntil([&] {
        preview = std::dynamic_pointer_cast<PreviewViewController>(picker->topViewController());
        return preview && !preview->titleLabel()->text().empty();
    }));
    app_.advance(1);
    photos::ReverseGeocoder::setTable({});
    const auto& bar = picker->navigationBar();
    const auto back = bar->backButton();
    ASSERT_TRUE(back);
    const ui::Rect title = preview->titleLabel()->frame();
    ASSERT_EQ(preview->titleLabel()->superview(), bar);
    // The title's natural width exceeds the whole bar. It must still start at or after the back
    // button's right edge and end within the bar.
    EXPECT_GT(preview->titleLabel()->sizeThatFits().width, bar->bounds().width)
            << "the place alone is wider than the bar";
    EXPECT_GE(title.x, back->frame().x + back->frame().width);
    EXPECT_LE(title.x + title.width, bar->bounds().width);
    // The back button stays reachable: tapping it returns to the grid.
    ASSERT_TRUE(app_.tap(back));
    app_.advance(1);
    EXPECT_EQ(picker->topViewController(), grid);
}

// Opens the preview of the grid's first cell by a finger held on it, and waits for its title.
std::shared_ptr<PreviewViewController> previewOfFirstCell(test::App& app,
                                                          ImagePickerController& picker) {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. A missing cell is reported and yields null.
    ui::TouchSequence finger(app.window());
    const auto cell = picker.assetsViewController()->cellAt(0);
    if (!cell) {
        ADD_FAILURE() << "no first cell";
        return nullptr;
    }
    const ui::Rect r = cell->convertTo(cell->bounds(), nullptr);
    EXPECT_EQ(finger.begin({{r.x + r.width / 2, r.y + r.height / 2}}), std::nullopt);
    app.advance(0.8);
    finger.end();
    std::shared_ptr<PreviewViewController> preview;
    EXPECT_TRUE(app.runUntil([&] {
        preview = std::dynamic_pointer_cast<PreviewViewController>(picker.topViewController());
        return preview && !preview->titleLabel()->text().empty();
    }));
    app.advance(1);
    return preview;
}

// A preview's title too wide for the room beside the back button keeps its two lines, the place
// and the date, each cut at the label's edges rather than wrapped: its ink stays in the bar's
// band below the status bar, and the date line shows.
TEST_F(PhotoLibraryPickerTest, ALongPreviewTitleKeepsItsTwoLinesInsideTheBar) {
    const std::string place = "Villeneuve-Saint-Georges-sur-la-Grande-Riviere-du-Sud-et-du-Nord";
    photos::ReverseGeocoder::setTable({{{43.3, 5.4}, 5000, {place}}});
    PhotoLibrary::shared().addAsset(
            {.file = photos::test::writeJpeg(app_.sandboxRoot() / "media", "far.jpg", 60, 40, 2),
             .creationDate = 1614877500,
             .location = photos::Location{43.3, 5.4}});
    auto picker = open();
    auto preview = previewOfFirstCell(app_, *picker);
    photos::ReverseGeocoder::setTable({});
    ASSERT_TRUE(preview);
    ASSERT_NE(preview->titleLabel()->text().find(place), std::string::npos);
    const auto& bar = picker->navigationBar();
    const ui::Rect b = bar->bounds();
    // The band is the bar's bottom kHeight points; anything above it belongs to the status bar's
    // area.
    const ui::Rect band{0, b.height - ui::NavigationBar::kHeight, b.width,
                        ui::NavigationBar::kHeight};
    const ui::Rect label = preview->titleLabel()->frame();
    EXPECT_GE(label.y, band.y);
    EXPECT_LE(label.maxY(), band.maxY());

    const auto painted = ui::render(*bar, 2);
    ASSERT_TRUE(painted);
    app_.writeSnapshot(*bar, "picker-long-preview-title.png");
    // Background sampled at the bar's top-right pixel, inside the status bar's area. No pixel
    // above the band may differ from it.
    const ui::Color background = ui::test::colorAt(*painted, b.width - 1, 1);
    EXPECT_EQ(ui::test::inkCount(*painted, {0, 0, b.width, band.y}, background), 0)
            << "no ink above the band, in the status bar's area";
    const auto theme = picker->settings()->theme();
    // Ink in the title colour from the band's top down to just past half the label's height is the
    // place line. It must stay within the label's edges, with half a point of slack, and span at
    // least its width less 20.
    const auto placeInk = ui::test::inkRuns(*painted, {0, band.y, b.width, label.height / 2 + 4},
                                            theme->previewTitleAttributes().foregroundColor, 0.2);
    ASSERT_FALSE(placeInk.empty()) << "the place";
    EXPECT_GE(placeInk.front().left, label.x - 0.5);
    EXPECT_LE(placeInk.back().right, label.maxX() + 0.5) << "cut at the label's right edge";
    EXPECT_GE(placeInk.back().right - placeInk.front().left, label.width - 20)
            << "one line across the whole label";
    // The date's smaller, lighter line: ink in the label's lowest third.
    const ui::Rect dateBand{label.x, label.maxY() - label.height / 3, label.width,
                            label.height / 3};
    EXPECT_GT(ui::test::inkCount(*painted, dateBand, background), 100) << "the date line";
}

// A title that fits is centred on the bar, and a preview whose long title gave way to a short
// one centres it again.
TEST_F(PhotoLibraryPickerTest, APreviewTitleThatFitsIsCentredOnTheBar) {
    const std::string place = "Villeneuve-Saint-Georges-sur-la-Grande-Riviere-du-Sud-et-du-Nord";
    photos::ReverseGeocoder::setTable({{{43.3, 5.4}, 5000, {place}}});
    auto far = PhotoLibrary::shared().asset(
            PhotoLibrary::shared()
                    .addAsset({.file = photos::test::writeJpeg(app_.sandboxRoot() / "media",
                                                               "far.jpg", 60, 40, 2),
                               .creationDate = 50,
                               .location = photos::Location{43.3, 5.4}})
                    .localIdentifier);
    auto picker = open();
    auto preview = previewOfFirstCell(app_, *picker);
    ASSERT_TRUE(preview);
    const auto& bar = picker->navigationBar();
    const auto& title = preview->titleLabel();
    // A title counts as centred when its frame's midpoint is within half a point of the bar's and
    // its painted ink is centred within 3 points.
    const auto centred = [&](const char* when) {
        SCOPED_TRACE(when);
        const ui::Rect label = title->frame();
        EXPECT_NEAR(label.x + label.width / 2, bar->bounds().width / 2, 0.5);
        const auto painted = ui::render(*bar, 2);
        ASSERT_TRUE(painted);
        const auto ink = ui::test::inkRuns(
                *painted, label,
                picker->settings()->theme()->previewTitleAttributes().foregroundColor, 0.2);
        ASSERT_FALSE(ink.empty());
        EXPECT_NEAR((ink.front().left + ink.back().right) / 2, bar->bounds().width / 2, 3);
    };
    centred("a date title");
    // The first cell's asset has a date title. Switching to the far asset and back checks that a
    // long title's off-centre layout is undone when a short one returns.
    const auto shortAsset = preview->asset();
    preview->setAsset(far);
    ASSERT_TRUE(app_.runUntil([&] { return title->text().find(place) != std::string::npos; }));
    EXPECT_GT(std::abs(title->frame().x + title->frame().width / 2 - bar->bounds().width / 2), 5)
            << "the long title stands beside the back button";
    preview->setAsset(shortAsset);
    ASSERT_TRUE(app_.runUntil([&] { return title->text().find(place) == std::string::npos; }));
    app_.settle();
    centred("a date title after the long one");
    photos::ReverseGeocoder::setTable({});
}

TEST_F(PhotoLibraryPickerTest, AVideoPreviewShowsTheSystemPlayAndPauseItems) {
    // Longer than the clock moves here, so that it is still playing when looked at.
    const auto movie = photos::test::writeMovie(app_.sandboxRoot() / "media", "v.mp4", 4, 60, 40);
    ASSERT_FALSE(PhotoLibrary::shared().addAsset({.file = movie}).localIdentifier.empty());
    // Videos are added to the supported types, since otherwise the grid would not list the movie.
    auto picker = open([](Settings& s) {
        s.fetch()->assets()->setSupportedMediaTypes({Settings::Fetch::Assets::MediaTypes::Image,
                                                     Settings::Fetch::Assets::MediaTypes::Video});
    });
    auto grid = picker->assetsViewController();
    // The long-press delegate method is called directly instead of with a finger, which pushes the
    // video preview synchronously.
    picker->assetsViewControllerDidLongPressCell(*grid, *grid->cellAt(0),
                                                 grid->fetchResult().objectAt(0));
    auto preview =
            std::dynamic_pointer_cast<VideoPreviewViewController>(picker->topViewController());
    ASSERT_TRUE(preview);
    // state stays empty until the player is set up. A further second lets playback start before
    // Playing is expected.
    ASSERT_TRUE(app_.runUntil([&] { return preview->state().has_value(); }));
    app_.advance(1);
    ASSERT_EQ(preview->state(), VideoPreviewViewController::State::Playing);

    // What the bar's right button paints: a picture, not a word.
    const auto look = [&]() -> std::shared_ptr<image::Bitmap> {
        const auto& item = preview->navigationItem()->rightBarButtonItems().front();
        auto button = item->view();
        if (!button) {
            ADD_FAILURE() << "the item is not shown";
            return nullptr;
        }
        EXPECT_TRUE(button->title().empty());
        EXPECT_TRUE(button->imageView()->image());
        const auto painted = ui::render(*button, 3);
        if (painted) {
            EXPECT_GT(ui::test::inkCount(*painted, button->bounds(), ui::Color::clear()), 50)
                    << "the item's picture is painted";
        }
        return painted;
    };
    const auto pause = look();
    ASSERT_TRUE(pause);
    ASSERT_TRUE(app_.tap(preview->navigationItem()->rightBarButtonItems().front()->view()));
    EXPECT_EQ(preview->state(), VideoPreviewViewController::State::Paused);
    const auto play = look();
    ASSERT_TRUE(play);
    int differing = 0;
    // Pixel indices at scale 3 are turned into the point at each pixel's centre. For example,
    // pixel 4 maps to 1.5 points, and both bitmaps are sampled there.
    for (int y = 0; y < std::min(play->height(), pause->height()); ++y) {
        for (int x = 0; x < std::min(play->width(), pause->width()); ++x) {
            const double px = (x + 0.5) / 3;
            const double py = (y + 0.5) / 3;
            differing += !ui::test::looksLike(ui::test::colorAt(*play, px, py),
                                              ui::test::colorAt(*pause, px, py));
        }
    }
    EXPECT_GT(differing, 50) << "play and pause look different";

    // A movie that stands at its end starts again from the beginning when play is pressed.
    const auto& player = preview->player();
    ASSERT_TRUE(
            app_.runUntil([&] { return player->status.get() == av::Player::Status::ReadyToPlay; }));
    const media::Time end = player->currentItem()->duration();
    ASSERT_GT(end.seconds(), 3);
    auto seeked = std::make_shared<bool>(false);
    // Seeking to the movie's end before pressing play sets up the case where play has to rewind.
    player->seek(end, [seeked](bool done) { *seeked = done; });
    ASSERT_TRUE(app_.runUntil([&] { return *seeked; }));
    ASSERT_EQ(player->currentTime(), end);
    preview->playPressed();
    EXPECT_EQ(preview->state(), VideoPreviewViewController::State::Playing);
    app_.advance(0.5);
    EXPECT_EQ(player->rate(), 1);
    // Starting from 0, half a second of playback leaves the time near 0.5.
    EXPECT_NEAR(player->currentTime().seconds(), 0.5, 0.1);
}

TEST_F(PhotoLibraryPickerTest, AVideoPreviewShowsItsBackgroundBesideTheStillAndTheMovie) {
    const auto movie = photos::test::writeMovie(app_.sandboxRoot() / "media", "v.mp4", 4, 60, 40);
    const auto id = PhotoLibrary::shared().addAsset({.file = movie}).localIdentifier;
    ASSERT_FALSE(id.empty());
    const ui::Color background = PickerColors::systemBackgroundColor();
    // The 3:2 picture is fitted across the screen's width; above and below it the background.
    const auto looks = [&](ui::View& root, const char* when) {
        SCOPED_TRACE(when);
        const ui::Rect b = root.bounds();
        const double height = b.width * 40 / 60;
        const ui::Rect fitted{0, (b.height - height) / 2, b.width, height};
        const auto painted = ui::render(root, 1);
        ASSERT_TRUE(painted);
        for (const ui::Point beside : {ui::Point{b.width / 2, fitted.y / 2},
                                       ui::Point{5, fitted.y + height + fitted.y / 2}}) {
            EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, beside.x, beside.y),
                                            background))
                    << "beside the picture at " << beside.x << ", " << beside.y;
        }
        EXPECT_GT(ui::test::inkCount(*painted, fitted, background),
                  fitted.width * fitted.height / 2)
                << "the picture";
    };

    // Before the screen has appeared: the still, on the background.
    auto preview = std::dynamic_pointer_cast<VideoPreviewViewController>(
            PreviewBuilder::createPreviewController(PhotoLibrary::shared().asset(id),
                                                    std::make_shared<Settings>()));
    ASSERT_TRUE(preview);
    // The frame is set and laid out by hand because nothing presents this preview, and the still
    // and player are awaited before looking.
    preview->view()->setFrame({0, 0, 390, 700});
    preview->view()->layoutIfNeeded();
    ASSERT_TRUE(app_.runUntil([&] { return preview->imageView()->image() && preview->player(); }));
    app_.advance(0.5);
    looks(*preview->view(), "before it has appeared");

    // Shown: the movie, on the background.
    auto picker = open([](Settings& s) {
        s.fetch()->assets()->setSupportedMediaTypes({Settings::Fetch::Assets::MediaTypes::Image,
                                                     Settings::Fetch::Assets::MediaTypes::Video});
    });
    auto grid = picker->assetsViewController();
    picker->assetsViewControllerDidLongPressCell(*grid, *grid->cellAt(0),
                                                 grid->fetchResult().objectAt(0));
    auto shown = std::dynamic_pointer_cast<VideoPreviewViewController>(picker->topViewController());
    ASSERT_TRUE(shown);
    ASSERT_TRUE(app_.runUntil([&] {
        return shown->player() && shown->player()->status.get() == av::Player::Status::ReadyToPlay;
    }));
    app_.advance(1);
    ASSERT_FALSE(shown->playerView()->isHidden());
    // The player view fills the whole view, so the background beside the picture comes from the
    // movie's own layout.
    ASSERT_EQ(shown->playerView()->frame(), shown->view()->bounds());
    looks(*shown->view(), "shown");
}

TEST_F(PhotoLibraryPickerTest, AVideoPreviewAsksForItsMovieWithTheSettingsVideoOptions) {
    const auto movie = photos::test::writeMovie(app_.sandboxRoot() / "media", "c.mp4", 1, 60, 40);
    const auto id =
            PhotoLibrary::shared().addAsset({.file = movie, .inCloud = true}).localIdentifier;
    const auto asset = PhotoLibrary::shared().asset(id);

    // The handler may outlive the test body.
    struct Seen {
        Mutex mutex;
        int reports PELMAR_GUARDED_BY(mutex) = 0;
    };

    for (const bool network : {false, true}) {
        SCOPED_TRACE(network);
        auto seen = std::make_shared<Seen>();
        auto settings = std::make_shared<Settings>();
        // The still stays in the cloud: the movie's request is the one that may fetch it.
        photos::ImageRequestOptions still;
        still.networkAccessAllowed = false;
        settings->fetch()->preview()->setPhotoOptions(still);
        photos::VideoRequestOptions options;
        options.networkAccessAllowed = network;
        options.progressHandler = [seen](double) {
            MutexLock lock(seen->mutex);
            ++seen->reports;
        };
        settings->fetch()->preview()->setVideoOptions(options);
        auto preview = std::dynamic_pointer_cast<VideoPreviewViewController>(
                PreviewBuilder::createPreviewController(asset, settings));
        ASSERT_TRUE(preview);
        app_.settle();
        // With network access the cloud movie is fetched, reporting progress to the handler from
        // the settings, and a player appears. Without it there is neither a player nor a report.
        EXPECT_EQ(preview->player() != nullptr, network) << "the movie only with network access";
        MutexLock lock(seen->mutex);
        EXPECT_EQ(seen->reports > 0, network) << "the download reports to the settings' handler";
    }
}

TEST_F(PhotoLibraryPickerTest, OnlyAFullScreenPreviewTurnsBlackInFullScreen) {
    for (const auto style :
         {ui::ModalPresentationStyle::FullScreen, ui::ModalPresentationStyle::PageSheet}) {
        SCOPED_TRACE(static_cast<int>(style));
        auto preview = PreviewBuilder::createPreviewController(
                PhotoLibrary::shared().asset(ids_[0]), std::make_shared<Settings>());
        preview->setModalPresentationStyle(style);
        preview->view()->setFrame({0, 0, 390, 700});
        // Colour of the pixel at (2, 2) of the preview rendered at scale 1, or a default colour if
        // rendering failed.
        const auto corner = [&] {
            const auto painted = ui::render(*preview->view(), 1);
            return painted ? ui::test::colorAt(*painted, 2, 2) : ui::Color{};
        };
        EXPECT_TRUE(ui::test::looksLike(corner(), PickerColors::systemBackgroundColor()));
        preview->setFullscreen(true);
        // Full screen turns the background black only for the FullScreen presentation style; a
        // page sheet keeps the system background.
        EXPECT_TRUE(ui::test::looksLike(corner(), style == ui::ModalPresentationStyle::FullScreen
                                                          ? ui::Color::black()
                                                          : PickerColors::systemBackgroundColor()));
        preview->setFullscreen(false);
        EXPECT_TRUE(ui::test::looksLike(corner(), PickerColors::systemBackgroundColor()));
    }
}

TEST_F(PhotoLibraryPickerTest, TheLiveBadgeSitsOnTheFittedPictureAndHidesInFullScreen) {
    const auto media = app_.sandboxRoot() / "media";
    const auto id =
            PhotoLibrary::shared()
                    .addAsset({.file = photos::test::writeJpeg(media, "w.jpg", 60, 40, 4),
                               .mediaSubtypes = photos::kAssetMediaSubtypePhotoLive,
                               .pairedVideo = photos::test::writeMovie(media, "w.mp4", 1, 60, 40)})
                    .localIdentifier;
    auto preview = std::dynamic_pointer_cast<LivePreviewViewController>(
            PreviewBuilder::createPreviewController(PhotoLibrary::shared().asset(id),
                                                    std::make_shared<Settings>()));
    ASSERT_TRUE(preview);
    preview->view()->setFrame({0, 0, 390, 700});
    preview->view()->layoutIfNeeded();
    const auto& live = preview->livePhotoView();
    const auto& badge = preview->badgeView();
    // Before the live photo arrives there is no fitted picture to follow, so the badge sits at the
    // view's origin.
    EXPECT_EQ(badge->frame().x, 0);
    EXPECT_EQ(badge->frame().y, 0) << "at the corner before the live photo arrives";
    ASSERT_TRUE(app_.runUntil([&] { return live->livePhoto().has_value(); }));
    // A 3:2 picture fitted into the portrait view: full width, centred vertically.
    const ui::Rect view = live->frame();
    // Top of the 3:2 picture aspect-fitted in the live view. For example, a 390 x 700 view gives
    // (700 - 260) / 2 = 220.
    const double pictureTop = (view.height - view.width * 40 / 60) / 2;
    // Painted without the still under it, the only white is the badge's.
    live->stillView()->setHidden(true);
    // Top and bottom of the white runs in the left 40 points. It starts from (height, 0), so no
    // ink, or a failed render, leaves top not below bottom and fails the assert that follows.
    const auto inkRows = [&] {
        const auto painted = ui::render(*live, 2);
        std::pair<double, double> rows{view.height, 0};
        if (!painted) {
            return rows;
        }
        for (const auto& glyph :
             ui::test::inkRuns(*painted, {0, 0, 40, view.height}, ui::Color::white(), 0.1)) {
            rows.first = std::min(rows.first, glyph.top);
            rows.second = std::max(rows.second, glyph.bottom);
        }
        return rows;
    };
    const auto [top, bottom] = inkRows();
    ASSERT_LT(top, bottom) << "the badge is painted";
    EXPECT_GE(top, pictureTop) << "the badge's white mark lies on the picture";
    EXPECT_LE(bottom, pictureTop + badge->frame().height + 1);
    live->stillView()->setHidden(false);
    // Laid out again for another size, it follows the fitted picture.
    preview->view()->setFrame({0, 0, 390, 500});
    preview->view()->layoutIfNeeded();
    // Laid out at 500 tall, the badge moves to the new picture top. For example, a 390-wide view
    // gives (500 - 260) / 2 = 120.
    EXPECT_EQ(badge->frame().y, (live->frame().height - live->frame().width * 40 / 60) / 2);

    // Full screen hides the badge; out of full screen it shows again. Asked for the value it
    // already has, the screen still brings the badge back to the matching alpha.
    for (const bool fullscreen : {true, true, false, false}) {
        SCOPED_TRACE(fullscreen ? "full screen" : "bars shown");
        badge->setAlpha(0.5);
        preview->setFullscreen(fullscreen);
        EXPECT_EQ(preview->fullscreen(), fullscreen);
        EXPECT_EQ(badge->alpha(), fullscreen ? 0 : 1);
    }
}

TEST_F(PhotoLibraryPickerTest, ADoubleTapZoomsThePreviewAboutThePointAndAnotherZoomsBack) {
    auto picker = open();
    auto cell = picker->assetsViewController()->cellAt(2);
    ASSERT_TRUE(cell);
    {
        ui::TouchSequence finger(app_.window());
        const ui::Rect r = cell->convertTo(cell->bounds(), nullptr);
        ASSERT_EQ(finger.begin({{r.x + r.width / 2, r.y + r.height / 2}}), std::nullopt);
        app_.advance(0.8);
        finger.end();
    }
    std::shared_ptr<PreviewViewController> preview;
    ASSERT_TRUE(app_.runUntil([&] {
        preview = std::dynamic_pointer_cast<PreviewViewController>(picker->topViewController());
        return preview && preview->imageView()->image() != nullptr;
    }));
    app_.advance(1);
    const auto& scroll = preview->scrollView();
    ASSERT_EQ(scroll->zoomScale(), 1);
    const ui::Rect shown = scroll->convertTo(scroll->bounds(), nullptr);
    // The finger goes 40% across and 45% down the scroll view's on-screen rect.
    const ui::Point finger{shown.x + shown.width * 0.4, shown.y + shown.height * 0.45};
    const auto doubleTap = [&] {
        ASSERT_EQ(ui::tap(*app_.window(), finger), std::nullopt);
        ASSERT_EQ(ui::tap(*app_.window(), finger), std::nullopt);
        app_.advance(1);
    };
    doubleTap();
    EXPECT_EQ(scroll->zoomScale(), 2);
    // The tapped point of the picture now lies across the middle of the screen (the bars going
    // away move the picture up, so only its across position is the tap's).
    const ui::Size size = scroll->bounds().size();
    // At zoom 2 the tapped point lies at twice its distance from the view's left edge, and the
    // offset puts it mid-screen. For example, with the view at x 0, 390 wide and a finger at 156,
    // the offset is 312 - 195 = 117.
    EXPECT_NEAR(scroll->contentOffset().x, 2 * (finger.x - shown.x) - size.width / 2, 1);
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_TRUE(preview->fullscreen()) << "zooming in hides the bars";
    EXPECT_TRUE(picker->isNavigationBarHidden());

    // A second double tap returns to scale 1 but leaves full screen on. Only the single tap after
    // it brings the bars back.
    doubleTap();
    EXPECT_EQ(scroll->zoomScale(), 1);
    EXPECT_TRUE(preview->fullscreen()) << "zooming back keeps full screen";
    // A single tap then brings the bars back.
    ASSERT_EQ(ui::tap(*app_.window(), finger), std::nullopt);
    app_.advance(1);
    EXPECT_FALSE(preview->fullscreen());
    EXPECT_EQ(scroll->zoomScale(), 1);
}

TEST_F(PhotoLibraryPickerTest, AZoomedPreviewsInsetsTrimTheBandsBesideItsFittedPicture) {
    struct Case {
        const char* name;
        int width;
        int height;
        // Top (and bottom) and left (and right) insets at twice the size.
        double top;
        double left;
    };

    // On a 300 x 600 screen zoomed twice, the picture's frame is 600 x 1200. A tall picture
    // fitted to it leaves bands above and below, which the insets take off (rounded half away
    // from zero); a wide one that stays within the frame takes the screen's height off.
    const Case cases[] = {
            {"Tall", 40, 60, -150, 0},
            {"TallOddBands", 40, 61, -143, 0},
            {"Wide", 60, 10, -300, 0},
    };
    // Tall: 40 x 60 fitted into 600 x 1200 scales by min(15, 20) = 15 to 600 x 900, leaving
    // 150-point bands, hence -150. TallOddBands: 40 x 61 also scales by 15, to 600 x 915. Its
    // 142.5-point bands round away from zero to 143.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto preview = PreviewViewController::create();
        preview->setSettings(std::make_shared<Settings>());
        preview->view()->setFrame({0, 0, 300, 600});
        preview->view()->layoutIfNeeded();
        preview->imageView()->setImage(
                ui::Image::fromBitmap(image::Bitmap::create(c.width, c.height)));
        const auto& scroll = preview->scrollView();
        scroll->setZoomScale(2);
        // The image view's frame is the 300 x 600 screen times the zoom of 2.
        ASSERT_EQ(preview->imageView()->frame().size(), (ui::Size{600, 1200}));
        const ui::EdgeInsets inset = scroll->contentInset();
        EXPECT_EQ(inset.top, c.top);
        EXPECT_EQ(inset.bottom, c.top);
        EXPECT_EQ(inset.left, c.left);
        EXPECT_EQ(inset.right, c.left);
        // Zooming in alone turns full screen on. Zooming back clears the insets but keeps full
        // screen.
        EXPECT_TRUE(preview->fullscreen());
        scroll->setZoomScale(1);
        EXPECT_EQ(scroll->contentInset(), ui::EdgeInsets{});
        EXPECT_TRUE(preview->fullscreen()) << "zooming back keeps full screen";
    }
}

TEST_F(PhotoLibraryPickerTest, APushedPreviewShowsItsStillUntilItHasAppeared) {
    const auto media = app_.sandboxRoot() / "media";
    auto& library = PhotoLibrary::shared();
    const auto movie = library.asset(
            library.addAsset({.file = photos::test::writeMovie(media, "m.mp4", 2, 60, 40)})
                    .localIdentifier);
    const auto live = library.asset(
            library.addAsset({.file = photos::test::writeJpeg(media, "s.jpg", 60, 40, 4),
                              .mediaSubtypes = photos::kAssetMediaSubtypePhotoLive,
                              .pairedVideo = photos::test::writeMovie(media, "s.mp4", 1, 60, 40)})
                    .localIdentifier);
    for (const auto& asset : {movie, live}) {
        SCOPED_TRACE(asset->file().filename().string());
        auto preview = PreviewBuilder::createPreviewController(asset, std::make_shared<Settings>());
        auto video = std::dynamic_pointer_cast<VideoPreviewViewController>(preview);
        // The still has to be loaded before the push so that it can be seen during it.
        ASSERT_TRUE(app_.runUntil([&] { return preview->imageView()->image() != nullptr; }));
        auto navigation =
                std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app_.root()->present(navigation, false);
        app_.settle();
        navigation->push(preview, true);
        // 0.05 seconds into the animated push, the still is visible and any player view is still
        // hidden.
        app_.advance(0.05);
        // During the push the still shows: the movie (or the live photo view) waits beneath.
        EXPECT_FALSE(preview->imageView()->isHidden());
        if (video) {
            EXPECT_TRUE(video->playerView()->isHidden());
        }
        app_.advance(1);
        app_.settle();
        ASSERT_EQ(navigation->topViewController(), preview);
        if (video) {
            EXPECT_FALSE(video->playerView()->isHidden());
            // The scroll view holding the still is the back-most subview, so the player view above
            // it covers the still.
            EXPECT_EQ(video->view()->subviews().front(), video->scrollView())
                    << "the movie covers the still";
        } else {
            EXPECT_TRUE(preview->imageView()->isHidden()) << "the live photo view shows through";
        }
        // Dismissed without animation so the next asset starts from the bare root.
        navigation->dismiss(false);
        app_.settle();
    }
}

TEST_F(PhotoLibraryPickerTest, PreviewBuilderPicksTheScreenByKind) {
    struct Case {
        const char* name;
        photos::AssetMediaType type;
        uint32_t subtypes;
        const char* screen;
    };

    const Case cases[] = {
            {"Live", photos::AssetMediaType::Image, photos::kAssetMediaSubtypePhotoLive, "live"},
            {"LiveAndHDR", photos::AssetMediaType::Image,
             photos::kAssetMediaSubtypePhotoLive | photos::kAssetMediaSubtypePhotoHDR, "still"},
            {"Still", photos::AssetMediaType::Image, 0, "still"},
            {"Video", photos::AssetMediaType::Video, 0, "video"},
            {"Audio", photos::AssetMediaType::Audio, 0, "still"},
            {"Unknown", photos::AssetMediaType::Unknown, 0, "still"},
    };
    auto settings = std::make_shared<Settings>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies a fixture asset's properties and overrides only type and subtypes. The asset is
        // built outside the library, so only these two fields decide the screen.
        photos::Asset::Properties p = PhotoLibrary::shared().asset(ids_[0])->properties();
        p.mediaType = c.type;
        p.mediaSubtypes = c.subtypes;
        auto preview = PreviewBuilder::createPreviewController(std::make_shared<photos::Asset>(p),
                                                               settings);
        std::string screen = "still";
        if (std::dynamic_pointer_cast<LivePreviewViewController>(preview)) {
            screen = "live";
        } else if (std::dynamic_pointer_cast<VideoPreviewViewController>(preview)) {
            screen = "video";
        }
        EXPECT_EQ(screen, c.screen);
        // The builder hands the same settings object to every kind of preview.
        EXPECT_EQ(preview->settings(), settings);
    }
    app_.settle();
}

TEST_F(PhotoLibraryPickerTest, PreviewTitlesNameThePlaceOrTheDate) {
    // Dates are formatted in UTC so the expected strings hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The second entry has no locality name, which exercises a place without a locality. Lookups
    // work by radius, so 48.857, 2.352 still finds "Paris".
    photos::ReverseGeocoder::setTable(
            {{{48.8566, 2.3522}, 5000, {"Paris"}}, {{10, 10}, 5000, {std::nullopt}}});

    struct Case {
        const char* name;
        std::optional<photos::Location> location;
        std::optional<double> date;
        std::optional<std::string> title;
    };

    // 2021-03-04 17:05 UTC.
    const double date = 1614877500;
    const Case cases[] = {
            {"PlaceAndDate", photos::Location{48.857, 2.352}, date,
             "Paris\nMarch 4, 2021 at 5:05 PM"},
            {"PlaceOnly", photos::Location{48.857, 2.352}, std::nullopt, "Paris"},
            {"UnknownPlace", photos::Location{-40, 100}, date, "March 4, 2021\n5:05 PM"},
            {"PlaceWithoutLocality", photos::Location{10, 10}, date, "March 4, 2021\n5:05 PM"},
            {"DateOnly", std::nullopt, date, "March 4, 2021\n5:05 PM"},
            {"Nothing", std::nullopt, std::nullopt, std::nullopt},
            {"UnknownPlaceNoDate", photos::Location{-40, 100}, std::nullopt, std::nullopt},
    };
    auto theme = std::make_shared<Settings::Theme>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        photos::Asset::Properties p;
        p.localIdentifier = "t";
        p.location = c.location;
        p.creationDate = c.date;
        std::optional<std::string> title;
        int calls = 0;
        // A case without place or date gets no callback at all, leaving title empty. No case may
        // call back more than once.
        PreviewTitleBuilder::titleFor(photos::Asset(p), theme, [&](AttributedText text) {
            ++calls;
            title = text.string();
        });
        app_.settle();
        EXPECT_EQ(title, c.title);
        EXPECT_LE(calls, 1);
    }
    photos::ReverseGeocoder::setTable({});
}

TEST_F(PhotoLibraryPickerTest, TheCheckedStyleTicksItsBadgesAndNeverRenumbers) {
    auto picker = open(
            [](Settings& s) { s.theme()->setSelectionStyle(Settings::SelectionStyle::Checked); });
    auto grid = picker->assetsViewController();
    // White ink inside the badge's circle, clear of its white outline: the tick.
    const auto tickInk = [&](int item) -> int {
        auto cell = grid->cellAt(item);
        const auto painted = ui::render(*cell, 4);
        if (!painted) {
            return 0;
        }
        const ui::Rect b = cell->bounds();
        const ui::Rect inside{b.width - 29 + 7, b.height - 29 + 8, 11, 9};
        return static_cast<int>(inside.width * inside.height * 16)
               - ui::test::inkCount(*painted, inside, ui::Color::white());
    };
    // Three selections and a tap on cell 0 leave cells 1 and 2 selected and cell 0 not. Even after
    // one of several selections is removed, the checked style shows ticks without numbers.
    for (int i : {5, 4, 3}) {
        ASSERT_TRUE(tapAsset(*picker, i));
    }
    app_.advance(0.5);
    ASSERT_TRUE(app_.tap(grid->cellAt(0)));
    app_.advance(0.5);
    for (int item : {1, 2}) {
        SCOPED_TRACE(item);
        auto cell = grid->cellAt(item);
        ASSERT_TRUE(cell->isSelected());
        EXPECT_TRUE(std::dynamic_pointer_cast<CheckmarkView>(cell->selectionView()->icon()));
        EXPECT_EQ(cell->selectionIndex(), std::nullopt) << "no numbers in the checked style";
        EXPECT_GT(tickInk(item), 60);
    }
    EXPECT_FALSE(grid->cellAt(0)->isSelected());
    // A badge keeps the icon it was drawn with when the style changes afterwards.
    picker->settings()->theme()->setSelectionStyle(Settings::SelectionStyle::Numbered);
    // A further selection after the switch to Numbered leaves both existing badges with their
    // checkmarks.
    ASSERT_TRUE(tapAsset(*picker, 2));
    app_.advance(0.5);
    for (int item : {1, 2}) {
        SCOPED_TRACE(item);
        EXPECT_TRUE(std::dynamic_pointer_cast<CheckmarkView>(
                grid->cellAt(item)->selectionView()->icon()));
        EXPECT_GT(tickInk(item), 60);
    }
}

TEST_F(PhotoLibraryPickerTest, CellsShowDurationsAndNumberTheirItems) {
    EXPECT_EQ(std::make_shared<VideoCollectionViewCell>()->durationLabel()->text(), "0:03")
            << "until the grid sets the real duration";
    // Minutes are not folded into hours: 3725 seconds is 62 minutes and 5 seconds, "62:05".
    EXPECT_EQ(formatDuration(3), "0:03");
    EXPECT_EQ(formatDuration(65), "1:05");
    EXPECT_EQ(formatDuration(3725), "62:05");
    auto picker = open();
    auto grid = picker->assetsViewController();
    // Accessibility identifiers count from 1, so cell 0 is "Photo 1".
    EXPECT_EQ(grid->cellAt(0)->accessibilityIdentifier(), "Photo 1");
    ASSERT_TRUE(app_.tap(grid->cellAt(0)));
    EXPECT_EQ(grid->cellAt(0)->accessibilityLabel(), "deselect image");
    // A selection by tap bounces the cell: 0.95, then back.
    EXPECT_EQ(grid->cellAt(0)->transform().a, 0.95);
    app_.advance(0.25);
    EXPECT_EQ(grid->cellAt(0)->transform().a, 1);
    EXPECT_EQ(grid->cellAt(0)->selectionView()->alpha(), 1);
    EXPECT_EQ(grid->cellAt(0)->accessibilityLabel(), "deselect image");
    ASSERT_TRUE(app_.tap(grid->cellAt(0)));
    EXPECT_EQ(grid->cellAt(0)->accessibilityLabel(), "select image");
}

// `view` alone at (5, 5) in a dark room 10 points larger, painted at `scale`.
std::shared_ptr<image::Bitmap> paintedAlone(const std::shared_ptr<ui::View>& view,
                                            double scale = 8) {
    // The view is moved to (5, 5) and placed in the room, leaving a 5-point dark margin on every
    // side. Repeated calls keep the view's size.
    const ui::Rect f = view->frame();
    auto room = std::make_shared<ui::View>(ui::Rect{0, 0, f.width + 10, f.height + 10});
    room->layer()->setBackgroundColor(kRoom);
    view->setFrame({5, 5, f.width, f.height});
    room->addSubview(view);
    return ui::render(*room, scale);
}

std::shared_ptr<SelectionView> badgeFor(std::shared_ptr<Settings> settings) {
    // A 25 x 25 selection badge painted from the given settings.
    auto badge = std::make_shared<SelectionView>();
    badge->setFrame({0, 0, 25, 25});
    badge->setSettings(std::move(settings));
    return badge;
}

TEST_F(PhotoLibraryPickerTest, BadgeNumbersShrinkToFitTheBadgeInsteadOfBeingCut) {
    struct Case {
        const char* name;
        int64_t index;
        std::size_t digits;
    };

    // Indices 0, 9 and 99 are shown as 1, 10 and 100. The displayed number is index + 1, which
    // gives one, two and three digits.
    const Case cases[] = {{"One", 0, 1}, {"Ten", 9, 2}, {"Hundred", 99, 3}};
    auto settings = std::make_shared<Settings>();
    settings->theme()->setSelectionStyle(Settings::SelectionStyle::Numbered);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto badge = badgeFor(settings);
        badge->setSelectionIndex(c.index);
        const auto painted = paintedAlone(badge);
        ASSERT_TRUE(painted);
        // Inside the circle's inscribed square (5.78 to 19.22 in the badge), clear of the ring.
        const auto glyphs = ui::test::inkRuns(*painted, {12, 12, 11, 11},
                                              settings->theme()->selectionStrokeColor(), 0.35);
        EXPECT_EQ(glyphs.size(), c.digits) << "one glyph per digit";
        for (const auto& glyph : glyphs) {
            // Over 3 points tall rules out the dots of an ellipsis, so each digit is drawn whole.
            EXPECT_GT(glyph.height(), 3) << "a digit, not the dot of an ellipsis";
        }
    }
}

TEST_F(PhotoLibraryPickerTest, AVideoCellsDurationSitsInItsBottomRightCornerUncut) {
    struct Case {
        const char* name;
        double seconds;
        const char* text;
    };

    const Case cases[] = {{"Short", 3, "0:03"}, {"TwoHours", 7200, "120:00"}};
    auto settings = std::make_shared<Settings>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cell = std::make_shared<VideoCollectionViewCell>();
        cell->setFrame({0, 0, 124, 124});
        cell->durationLabel()->setText(formatDuration(c.seconds));
        cell->setSettings(settings);
        const auto painted = paintedAlone(cell, 4);
        ASSERT_TRUE(painted);
        // The cell lies at (5, 5): its last 30 points hold the gradient and the text.
        const auto glyphs = ui::test::inkRuns(*painted, {5, 99, 124, 30}, ui::Color::white(), 0.35);
        ASSERT_EQ(glyphs.size(), std::string(c.text).size()) << "every character painted";
        for (const auto& glyph : glyphs) {
            EXPECT_GT(glyph.height(), 4) << "no ellipsis";
            // With the cell at y 5 and 124 tall, glyph bottoms must lie between 121 and 125, and
            // the text must end near x 121.
            EXPECT_LE(glyph.bottom, 5 + 124 - 4) << "4 points above the bottom";
            EXPECT_GT(glyph.bottom, 5 + 124 - 4 - 4) << "on the label's baseline";
        }
        EXPECT_NEAR(glyphs.back().right, 5 + 124 - 8, 1) << "ending 8 points from the right";
        // The gradient darkens towards the bottom over the room and leaves the rest alone.
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, 20, 90), kRoom));
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, 20, 127), ui::Color::black()));
        const double middle = ui::test::colorAt(*painted, 20, 112).red;
        EXPECT_LT(middle, kRoom.red - 0.05);
        EXPECT_GT(middle, 0.01);
    }
    // Bold: heavier than the same text in the regular face.
    auto cell = std::make_shared<VideoCollectionViewCell>();
    cell->setFrame({0, 0, 124, 124});
    cell->setSettings(settings);
    // A regular 12-point label with the same frame, text and alignment, painted while the real
    // label is hidden, gives the baseline for the weight comparison.
    auto regular = std::make_shared<ui::Label>(cell->durationLabel()->frame());
    regular->setText(cell->durationLabel()->text());
    regular->setFont(ui::Font::systemFont(12));
    regular->setTextColor(ui::Color::white());
    regular->setTextAlignment(ui::TextAlignment::Right);
    cell->gradientView()->addSubview(regular);
    cell->durationLabel()->setHidden(true);
    const auto thin = paintedAlone(cell, 4);
    cell->durationLabel()->setHidden(false);
    regular->removeFromSuperview();
    const auto bold = paintedAlone(cell, 4);
    ASSERT_TRUE(thin && bold);
    const ui::Rect corner{5, 99, 124, 30};
    // Total run widths of white in the corner, times the scale of 4, in pixels.
    const auto ink = [&](const image::Bitmap& b) {
        int n = 0;
        for (const auto& glyph : ui::test::inkRuns(b, corner, ui::Color::white(), 0.35)) {
            n += static_cast<int>((glyph.right - glyph.left) * 4);
        }
        return n;
    };
    // The bold label's ink must exceed the regular one's by more than 10%.
    EXPECT_GT(ink(*bold), ink(*thin) * 1.1);
}

// A picture of one opaque colour.
std::shared_ptr<const ui::Image> solidPicture(ui::Color color) {
    // An 8 x 8 RGBA8 bitmap. Each channel is rounded from 0-1 to 0-255, and alpha is 255.
    auto bitmap = image::Bitmap::create(8, 8, {.format = image::PixelFormat::RGBA8});
    for (int y = 0; y < bitmap->height(); ++y) {
        for (int x = 0; x < bitmap->width(); ++x) {
            uint8_t* p = bitmap->row(y) + 4 * x;
            p[0] = static_cast<uint8_t>(std::lround(color.red * 255));
            p[1] = static_cast<uint8_t>(std::lround(color.green * 255));
            p[2] = static_cast<uint8_t>(std::lround(color.blue * 255));
            p[3] = 255;
        }
    }
    return ui::Image::fromBitmap(std::move(bitmap));
}

TEST_F(PhotoLibraryPickerTest, AVideoCellsGradientAndSelectionOverlayPaintOverItsThumbnail) {
    auto settings = std::make_shared<Settings>();
    auto cell = std::make_shared<VideoCollectionViewCell>();
    cell->setFrame({0, 0, 124, 124});
    cell->setSettings(settings);
    cell->imageView()->setImage(solidPicture(kRed));
    const auto gradient = cell->gradientView();
    EXPECT_EQ(gradient->colors(), (std::vector<ui::Color>{ui::Color::clear(), ui::Color::black()}));
    EXPECT_EQ(gradient->locations(), (std::vector<double>{0.0, 0.7}));

    // The red at a height of the cell (the room puts the cell at (5, 5)), left of the duration.
    const auto redAt = [](const image::Bitmap& painted, double y) {
        return ui::test::colorAt(painted, 5 + 20, 5 + y).red;
    };
    // The gradient's 30 points from y 94: clear at its top, black from 0.7 of its height (21
    // points) down, so half-way to that (10.5 points) it hides half of the thumbnail.
    auto painted = paintedAlone(cell, 4);
    ASSERT_TRUE(painted);
    EXPECT_NEAR(redAt(*painted, 40), 1, 0.02) << "above the gradient";
    EXPECT_NEAR(redAt(*painted, 94.25), 1, 0.03);
    EXPECT_NEAR(redAt(*painted, 94 + 10.5), 0.5, 0.05);
    // 21.5 points into the gradient is past its 0.7 location, so the thumbnail is fully hidden.
    EXPECT_NEAR(redAt(*painted, 94 + 21.5), 0, 0.02);
    EXPECT_NEAR(redAt(*painted, 123.5), 0, 0.02);

    // Selected: the overlay, 0.3 of the overlay colour, lies over the thumbnail and the gradient
    // alike, and over nothing outside the cell.
    picker::internal::performWithoutAnimation([&] { cell->setSelected(true); });
    painted = paintedAlone(cell, 4);
    ASSERT_TRUE(painted);
    const ui::Color veil = PickerColors::systemOverlayColor();
    // The expected blend of the overlay at 0.3 over a given colour: 0.7 of the colour plus 0.3 of
    // the overlay, channel by channel.
    const auto over = [&](ui::Color under) {
        return ui::Color{0.7 * under.red + 0.3 * veil.red, 0.7 * under.green + 0.3 * veil.green,
                         0.7 * under.blue + 0.3 * veil.blue, 1};
    };
    EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, 25, 45), over(kRed), 0.02));
    EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, 25, 5 + 123.5),
                                    over(ui::Color::black()), 0.02));
    // The room's corner is unchanged, so the overlay stays within the cell.
    EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, 2, 2), kRoom, 0.01));
    picker::internal::performWithoutAnimation([&] { cell->setSelected(false); });

    // Locations cleared: the colours spread evenly over the whole height. Colours cleared: no
    // gradient at all.
    gradient->setLocations(std::nullopt);
    EXPECT_EQ(gradient->locations(), std::nullopt);
    painted = paintedAlone(cell, 4);
    ASSERT_TRUE(painted);
    // With no locations the two colours spread over the full 30 points, so half-way down, at 15
    // points, half the red remains.
    EXPECT_NEAR(redAt(*painted, 94 + 15), 0.5, 0.05);
    gradient->setColors(std::nullopt);
    EXPECT_EQ(gradient->colors(), std::nullopt);
    painted = paintedAlone(cell, 4);
    ASSERT_TRUE(painted);
    // With no colours the gradient paints nothing, and the bottom shows pure red.
    EXPECT_NEAR(redAt(*painted, 123.5), 1, 0.02);
}

TEST_F(PhotoLibraryPickerTest, ASelectedVideoCellsDurationEndsBeforeItsBadge) {
    auto settings = std::make_shared<Settings>();
    auto cell = std::make_shared<VideoCollectionViewCell>();
    cell->setFrame({0, 0, 124, 124});
    cell->durationLabel()->setText("120:00");
    cell->setSettings(settings);
    // Nothing but the selection change lays the cell out.
    picker::internal::performWithoutAnimation([&] { cell->setSelected(true); });
    const auto painted = paintedAlone(cell, 4);
    ASSERT_TRUE(painted);
    // The badge is 25 points wide, 4 points from the cell's right edge (at 5 + 124 - 29): every
    // character of the duration is painted left of it, the badge's margin before it.
    const double badgeLeft = 5 + 124 - 4 - 25;
    const auto glyphs =
            ui::test::inkRuns(*painted, {5, 99, badgeLeft - 5, 30}, ui::Color::white(), 0.35);
    ASSERT_EQ(glyphs.size(), std::string("120:00").size()) << "every character left of the badge";
    EXPECT_GT(glyphs.back().right, badgeLeft - 8) << "right-aligned up to the badge's margin";
    // Deselected, the duration goes back to its corner.
    picker::internal::performWithoutAnimation([&] { cell->setSelected(false); });
    const auto deselected = paintedAlone(cell, 4);
    ASSERT_TRUE(deselected);
    const auto corner = ui::test::inkRuns(*deselected, {5, 99, 124, 30}, ui::Color::white(), 0.35);
    ASSERT_FALSE(corner.empty());
    EXPECT_NEAR(corner.back().right, 5 + 124 - 8, 1);
}

TEST_F(PhotoLibraryPickerTest, AFingersTapKeepsAVideoCellsDurationClearOfItsBadge) {
    auto& library = PhotoLibrary::shared();
    const auto file = photos::test::writeJpeg(app_.sandboxRoot() / "media", "clip.jpg", 60, 40);
    // A JPEG registered as a video and given a 7200-second duration, so its cell shows "120:00"
    // without a real movie.
    const auto id = library.addAsset({.file = file, .mediaType = photos::AssetMediaType::Video})
                            .localIdentifier;
    ASSERT_TRUE(library.updateAsset(id, [](photos::Asset::Properties& p) { p.duration = 7200; }));
    auto picker = open([](Settings& s) {
        s.fetch()->assets()->setSupportedMediaTypes({Settings::Fetch::Assets::MediaTypes::Image,
                                                     Settings::Fetch::Assets::MediaTypes::Video});
    });
    // Videos sort first.
    auto cell = std::dynamic_pointer_cast<VideoCollectionViewCell>(
            picker->assetsViewController()->cellAt(0));
    ASSERT_TRUE(cell);
    ASSERT_EQ(cell->durationLabel()->text(), "120:00");
    ASSERT_TRUE(app_.tap(cell));
    // The tap's bounce lasts 0.25 seconds. The cell is rendered after it so its transform is back
    // to 1.
    app_.advance(0.25);  // the bounce is over
    ASSERT_TRUE(cell->isSelected());
    const auto painted = ui::render(*cell, 4);
    ASSERT_TRUE(painted);
    const ui::Rect b = cell->bounds();
    // The badge's left edge is its 25-point width plus its 4-point margin in from the cell's
    // right.
    const double badgeLeft = b.width - 4 - 25;
    // The lower 20 points, where the gradient is dark enough that only the text is white.
    const auto glyphs = ui::test::inkRuns(*painted, {0, b.height - 20, badgeLeft, 20},
                                          ui::Color::white(), 0.35);
    EXPECT_EQ(glyphs.size(), std::string("120:00").size())
            << "every character left of the badge after a tap";
    // Tapped again, the duration goes back to its corner.
    ASSERT_TRUE(app_.tap(cell));
    app_.advance(0.25);
    const auto deselected = ui::render(*cell, 4);
    ASSERT_TRUE(deselected);
    const auto corner = ui::test::inkRuns(*deselected, {0, b.height - 20, b.width, 20},
                                          ui::Color::white(), 0.35);
    ASSERT_FALSE(corner.empty());
    // After deselection the text ends 8 points from the right edge again.
    EXPECT_NEAR(corner.back().right, b.width - 8, 1);
}

TEST_F(PhotoLibraryPickerTest, TheBadgeCastsItsShadowFromTheFillInTheThemesColourAsItIsNow) {
    auto settings = std::make_shared<Settings>();
    auto badge = badgeFor(settings);
    // A theme changed after the settings were handed over: the very first paint shows it.
    settings->theme()->setSelectionShadowColor(kRed);
    const auto first = paintedAlone(badge);
    ASSERT_TRUE(first);
    double red = 0;
    // Samples the room every quarter point. Anything within 10.5 points of the badge's centre, 5 +
    // 12.5 = 17.5, is skipped, and the rest adds up how much redder than green each sample is.
    for (double y = 0.125; y < 35; y += 0.25) {
        for (double x = 0.125; x < 35; x += 0.25) {
            if (std::hypot(x - 17.5, y - 17.5) < 10.5) {
                continue;
            }
            const ui::Color c = ui::test::colorAt(*first, x, y);
            red += std::max(0.0, c.red - c.green);
        }
    }
    EXPECT_GT(red, 20) << "a red shadow around the badge";

    // With a clear fill only the ring and the number are left, and they cast nothing.
    settings->theme()->setSelectionFillColor(ui::Color::clear());
    settings->theme()->setSelectionStyle(Settings::SelectionStyle::Numbered);
    auto ring = badgeFor(settings);
    ring->setSelectionIndex(4);
    const auto outline = paintedAlone(ring);
    ASSERT_TRUE(outline);
    int reddish = 0;
    for (double y = 0.125; y < 35; y += 0.25) {
        for (double x = 0.125; x < 35; x += 0.25) {
            const ui::Color c = ui::test::colorAt(*outline, x, y);
            reddish += c.red - c.green > 0.02;
        }
    }
    EXPECT_EQ(reddish, 0) << "no shadow without a fill";
}

TEST_F(PhotoLibraryPickerTest, AnyShadowRadiusPaintsTheViewAndItsShadowWithinTheBitmap) {
    // Huge, infinite, negative and NaN radii must each still render a bitmap.
    for (const double radius : {1e9, 1e30, std::numeric_limits<double>::infinity(), -5.0,
                                std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(radius);
        auto square = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
        square->layer()->setBackgroundColor(kRed);
        square->layer()->setShadowOpacity(1);
        square->layer()->setShadowRadius(radius);
        const auto painted = paintedAlone(square, 2);
        ASSERT_TRUE(painted);
        // At scale 2, point (10, 10) of the room is the middle of the square placed at 5 to 15, so
        // it must stay red.
        EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, 10, 10), kRed));
    }
}

}  // namespace
}  // namespace pelmar
