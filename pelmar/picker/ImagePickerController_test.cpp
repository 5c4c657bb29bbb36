/*
 * Tests of the photo-library image picker, each run on the PhotoLibraryPickerTest fixture, which
 * opens a picker over a library of six pictures named "0" to "5" and records delegate calls in
 * calls_->log as strings such as "select:2" or "finish:1:3". Each test drives the picker through
 * taps, album switches, library changes, settings or the presentation entry, then checks the
 * stored selection, the cells' badges, the Done title, frames or painted pixels. Painted checks
 * render a view into a bitmap at a given scale and count or trace the ink that differs from a
 * known background. Most steps are followed by app_.settle() or app_.advance(), because
 * selections, presentations, animations and thumbnail loads finish on the app's clock.
 */
#include "pelmar/picker/ImagePickerController.h"

#include <gtest/gtest.h>

#include <set>

#include "pelmar/picker/ImageView.h"
#include "pelmar/picker/testing/PhotoLibraryPickerTest.h"

namespace pelmar {
namespace {

using photos::PhotoLibrary;
using test::PhotoLibraryPickerTest;

// Opaque mid-grey used as the background of painted checks, so that inkCount can tell a picture's
// pixels from bare background.
constexpr ui::Color kGrey{0.5, 0.5, 0.5, 1};

// How the album button shows its arrow when painted: the arrow's box (the button's image view),
// the mean height of the ink in the box's middle column against the box's middle (positive: a
// V pointing down, negative: turned over) and the rightmost ink left of the box (the title).
struct ArrowLook {
    // The arrow's box in the button's coordinates, copied from the image view's frame; it is set
    // even when painting fails.
    ui::Rect box;
    // Mean of y minus the box's vertical middle over the counted pixels; it stays 0 when none were
    // counted, so callers check middleInkPixels first.
    double middleInk = 0;
    // Number of inked pixels within half a point of the box's middle column; the tests require it
    // above zero before trusting middleInk.
    int middleInkPixels = 0;
    // Starts at -1 so that a button with no ink left of the box reports a value below any real x.
    double titleRight = -1;
};

// Renders the button at four pixels per point and visits every pixel at its centre in points; for
// example pixel (9, 0) maps to x = 9.5 / 4 = 2.375, y = 0.125. Pixels under 0.3 alpha count as
// background. Ink left of the box pushes titleRight right; ink within half a point of the box's
// middle column adds its offset from the middle, and ink elsewhere in or beyond the box is
// ignored.
ArrowLook arrowLook(ui::Button& button) {
    constexpr double kScale = 4;
    ArrowLook look;
    look.box = button.imageView()->frame();
    // When rendering fails the look keeps only the box, with middleInkPixels 0 and titleRight -1,
    // which makes the callers' assertions fail.
    const auto painted = ui::render(button, kScale);
    if (!painted) {
        return look;
    }
    const double middleX = look.box.x + look.box.width / 2;
    const double middleY = look.box.y + look.box.height / 2;
    double sum = 0;
    for (int py = 0; py < painted->height(); ++py) {
        for (int px = 0; px < painted->width(); ++px) {
            const double x = (px + 0.5) / kScale;
            const double y = (py + 0.5) / kScale;
            if (ui::test::colorAt(*painted, x, y).alpha < 0.3) {
                continue;
            }
            if (x < look.box.x) {
                look.titleRight = std::max(look.titleRight, x);
            } else if (std::abs(x - middleX) < 0.5) {
                sum += y - middleY;
                ++look.middleInkPixels;
            }
        }
    }
    // Guards the division: a box with no ink in its middle column reports 0 rather than dividing
    // by zero.
    look.middleInk = look.middleInkPixels > 0 ? sum / look.middleInkPixels : 0;
    return look;
}

// With a limit of three and no dropping, the fourth tap is taken by the grid but changes nothing:
// the store stays the same and the selection haptic is not prepared again. Freeing a place by
// deselecting asset 1 lets the same tap through, and asset 3 joins at the end, numbered 3 after
// asset 2 moves up to 2.
TEST_F(PhotoLibraryPickerTest, AtTheLimitATapIsRefusedUntilSomethingIsDeselected) {
    auto picker = open([](Settings& s) { s.selection()->setMax(3); });
    for (int i : {0, 1, 2}) {
        ASSERT_TRUE(tapAsset(*picker, i));
    }
    // Held by reference so that the counter can be read again after the refused tap.
    const auto& feedback = picker->assetsViewController()->selectionFeedback();
    const int prepared = feedback.prepared;
    ASSERT_TRUE(tapAsset(*picker, 3));
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(feedback.prepared, prepared);
    ASSERT_TRUE(tapAsset(*picker, 1));  // deselects
    ASSERT_TRUE(tapAsset(*picker, 3));
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"0", "2", "3"}));
    EXPECT_EQ(badge(*picker, 2), "2");
    EXPECT_EQ(badge(*picker, 3), "3");
    // The delegate's last call is the limit report that follows the selection filling up again.
    EXPECT_EQ(calls_->log.back(), "limit:3");
}

// With unselectOnReachingMax on, a fourth tap past a limit of three is accepted and the oldest
// selection, asset 0, is dropped. The rest move up: asset 1 becomes 1, asset 2 becomes 2 and the
// new asset 3 takes 3.
TEST_F(PhotoLibraryPickerTest, UnselectOnMaxDropsTheOldestFirstAndRenumbers) {
    auto picker = open([](Settings& s) {
        s.selection()->setMax(3);
        s.selection()->setUnselectOnReachingMax(true);
    });
    for (int i : {0, 1, 2, 3}) {
        ASSERT_TRUE(tapAsset(*picker, i));
    }
    // Lets the badge changes finish before they are read.
    app_.advance(1);
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(badge(*picker, 0), "-");
    EXPECT_EQ(badge(*picker, 1), "1");
    EXPECT_EQ(badge(*picker, 2), "2");
    EXPECT_EQ(badge(*picker, 3), "3");
    // The last three calls show the order the picker reports in: the dropped asset first, then the
    // new one, then the limit.
    const std::vector<std::string> tail(calls_->log.end() - 3, calls_->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"deselect:0", "select:3", "limit:3"}));
}

// The limit counts selections held in the store, not only those the current album shows. Asset 0
// is chosen in the whole library, then "Few" is opened and three of its assets are tapped; the
// third of them fills the limit and drops asset 0, which "Few" cannot show.
TEST_F(PhotoLibraryPickerTest, TheLimitCountsSelectionsInOtherAlbumsAndDropsTheOldestThere) {
    // The album "Few" holds assets 3, 4 and 5, shown newest first.
    PhotoLibrary::shared().addAlbum("Few", {ids_[3], ids_[4], ids_[5]});
    auto picker = open([](Settings& s) {
        s.selection()->setMax(3);
        s.selection()->setUnselectOnReachingMax(true);
        // Adds the user albums to the list, so the picker offers the whole library and "Few".
        offerUserAlbums(s);
    });
    ASSERT_EQ(picker->albums().size(), 2u);
    ASSERT_TRUE(tapAsset(*picker, 0));
    picker->select(*picker->albums()[1]);
    app_.settle();
    auto grid = picker->assetsViewController();
    ASSERT_EQ(grid->fetchResult().count(), 3u);
    const auto tapFew = [&](int i) {
        // Newest first, asset 5 is item 0 and asset 3 is item 2, so 5 - i maps an asset to its
        // item: tapFew(3) taps item 2.
        auto cell = grid->cellAt(5 - i);
        return cell && app_.tap(cell);
    };
    const auto badgeInFew = [&](int i) {
        auto cell = grid->cellAt(5 - i);
        if (!cell || !cell->isSelected()) {
            return std::string("-");
        }
        // The badge is the selection view's NumberView; any other icon reads as "?" and an
        // unselected or missing cell as "-".
        auto number = std::dynamic_pointer_cast<NumberView>(cell->selectionView()->icon());
        return number ? number->text() : std::string("?");
    };
    ASSERT_TRUE(tapFew(3));
    ASSERT_TRUE(tapFew(4));
    app_.advance(1);
    // Asset 0, still stored from the whole library, holds number 1, so the two chosen here count
    // on from 2.
    EXPECT_EQ(badgeInFew(3), "2");
    EXPECT_EQ(badgeInFew(4), "3");
    // The fourth selection drops asset 0, which this album does not show.
    ASSERT_TRUE(tapFew(5));
    app_.advance(1);
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_EQ(badgeInFew(3), "1");
    EXPECT_EQ(badgeInFew(4), "2");
    EXPECT_EQ(badgeInFew(5), "3");
    const std::vector<std::string> tail(calls_->log.end() - 3, calls_->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"deselect:0", "select:5", "limit:3"}));
    // Back in the whole library, asset 0 is no longer selected.
    picker->select(*picker->albums()[0]);
    app_.settle();
    app_.advance(1);
    EXPECT_EQ(badge(*picker, 0), "-");
    EXPECT_EQ(badge(*picker, 5), "3");
}

// Presents through presentImagePicker with a limit of 0 and waits, through runUntil, until the
// picker is the top screen. The limit is read back as 1, and because the entry drops the oldest
// selection when full, the second tap replaces the first: only asset 1 stays.
TEST_F(PhotoLibraryPickerTest, AZeroLimitStillLetsOneAssetBeChosen) {
    // Through the entry a host calls, which must clamp the limit itself.
    presentImagePicker(app_.root(), 0, {"image"}, 0, false, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    std::shared_ptr<ImagePickerController> picker;
    ASSERT_TRUE(app_.runUntil([&] {
        picker = std::dynamic_pointer_cast<ImagePickerController>(app_.topViewController());
        return picker != nullptr;
    }));
    app_.settle();
    app_.advance(1);
    ASSERT_TRUE(tapAsset(*picker, 0));
    ASSERT_TRUE(tapAsset(*picker, 1));
    EXPECT_EQ(picker->settings()->selection()->max(), 1);
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"1"}));
}

// Each case opens a fresh picker 390 points wide and checks the cell side, (width - 2 * (perRow -
// 1)) / perRow; three per row give (390 - 4) / 3 = 128.67 points, four give (390 - 6) / 4 = 96.
TEST_F(PhotoLibraryPickerTest, TheGridFillsItsWidthWithSquareCellsAndAtLeastOnePerRow) {
    struct Case {
        const char* name;
        int64_t perRow;  // the host's rule answers this; 0: the default rule
        double side;     // points
    };

    // 390 points wide, 2 points between cells, scale 3.
    const Case cases[] = {
            {"default: three per row", 0, (390.0 - 2 * 2) / 3},
            {"four per row", 4, (390.0 - 2 * 3) / 4},
            {"a rule answering 0 gives one per row", -1, 390.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picker = open([&](Settings& s) {
            if (c.perRow != 0) {
                // A perRow of -1 is clamped to 0 here, so the host's rule answers 0 and the picker
                // still lays out one full-width cell per row.
                const int64_t answer = std::max<int64_t>(c.perRow, 0);
                s.list()->setCellsPerRow([answer](auto, auto) { return answer; });
            }
        });
        auto grid = picker->assetsViewController();
        ASSERT_EQ(grid->collectionView()->bounds().width, 390);
        const auto& layout = grid->collectionView()->layout();
        EXPECT_DOUBLE_EQ(layout.itemSize.width, c.side);
        EXPECT_DOUBLE_EQ(layout.itemSize.height, c.side);
        EXPECT_EQ(layout.minimumInteritemSpacing, 2);
        // Thumbnails are asked for in pixels: the cell side times the screen scale of 3.
        EXPECT_DOUBLE_EQ(grid->dataSource()->imageSize().width, c.side * 3);
        ASSERT_TRUE(grid->cellAt(0));
        EXPECT_DOUBLE_EQ(grid->cellAt(0)->frame().width, c.side);
        // Dismissed without animation so that the next case opens on an empty screen.
        picker->dismiss(false);
        app_.settle();
    }
}

// One picker stays open while the window's traits change, and the grid lays out again each time: 3
// cells per row by default, 5 when both classes are compact and 7 when both are regular.
TEST_F(PhotoLibraryPickerTest, CellsPerRowFollowTheWindowsSizeClasses) {
    using S = ui::UserInterfaceSizeClass;

    struct Case {
        const char* name;
        S vertical;
        S horizontal;
        int perRow;
    };

    const Case cases[] = {
            {"regular down, compact across (a phone upright)", S::Regular, S::Compact, 3},
            {"compact both ways (a phone on its side)", S::Compact, S::Compact, 5},
            {"compact down, regular across (a large phone on its side)", S::Compact, S::Regular, 3},
            {"regular both ways (a pad)", S::Regular, S::Regular, 7},
            {"unspecified", S::Unspecified, S::Regular, 3},
    };
    auto picker = open();
    auto grid = picker->assetsViewController();
    ASSERT_EQ(grid->collectionView()->bounds().width, 390);
    EXPECT_DOUBLE_EQ(grid->collectionView()->layout().itemSize.width, (390.0 - 2 * 2) / 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The open grid hears the window's new traits.
        app_.window()->setTraitOverride(
                ui::TraitCollection{c.horizontal, c.vertical, ui::UserInterfaceIdiom::Phone});
        // For five per row, (390 - 2 * 4) / 5 = 76.4 points.
        const double side = (390.0 - 2 * (c.perRow - 1)) / c.perRow;
        EXPECT_DOUBLE_EQ(grid->collectionView()->layout().itemSize.width, side);
        ASSERT_TRUE(grid->cellAt(0));
        EXPECT_DOUBLE_EQ(grid->cellAt(0)->frame().width, side);
    }
    // Clears the override so the window's own traits apply again.
    app_.window()->setTraitOverride(std::nullopt);
}

// One row of the album list shows at a time. Its cell asks for the thumbnail of "Full", is
// scrolled away and reused for "Empty" before that thumbnail arrives; once the clock settles, the
// late picture must not land in the reused cell. Scrolling back shows "Full" with its picture.
TEST_F(PhotoLibraryPickerTest, AReusedAlbumRowNeverTakesTheLateThumbnailOfItsEarlierAlbum) {
    auto& library = PhotoLibrary::shared();
    const auto full = library.addAlbum("Full", {ids_[0]});
    const auto empty = library.addAlbum("Empty", {});
    std::vector<photos::AssetCollectionPtr> albums(2);
    for (const auto& album : photos::AssetCollection::fetchAssetCollections(
                 photos::AssetCollectionType::Album, photos::AssetCollectionSubtype::Any)) {
        // The fetch order is not relied upon: each album is placed by its identifier, "Full"
        // first.
        albums[album->localIdentifier() == full ? 0 : 1] = album;
    }
    ASSERT_EQ(albums[1]->localIdentifier(), empty);
    auto source = std::make_shared<AlbumsTableViewDataSource>(albums, 2);
    source->setSettings(std::make_shared<Settings>());
    // One row shows at a time.
    auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 100});
    table->setRowHeight(100);
    table->registerCell(AlbumCell::kIdentifier, [] { return std::make_shared<AlbumCell>(); });
    table->setDataSource(source);
    table->reloadData();
    table->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<AlbumCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    // Before the first album's thumbnail arrives, its row scrolls away and the cell comes back
    // for the album without pictures.
    table->setContentOffset({0, 100});
    table->layoutIfNeeded();
    // With 100-point rows in a 100-point table, scrolling by 100 hands the very same cell to row
    // 1.
    ASSERT_EQ(table->cellForRow({0, 1}), cell);
    app_.settle();
    EXPECT_EQ(cell->albumImageView()->image(), nullptr);
    EXPECT_EQ(cell->albumTitleLabel()->text(), "Empty");

    // Back on its own row, the first album shows its picture.
    table->setContentOffset({0, 0});
    table->layoutIfNeeded();
    app_.settle();
    auto back = std::dynamic_pointer_cast<AlbumCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(back);
    EXPECT_NE(back->albumImageView()->image(), nullptr);
}

// A wide cloud-only picture alone in an album with a long title. Its row must load the picture
// through the photo options set in the settings, which allow the network and report download
// progress, clip the picture to its square and wrap the title over more than one line.
TEST_F(PhotoLibraryPickerTest, AlbumRowsClipTheirPictureWrapTheirTitleAndTakeThePhotoOptions) {
    // A wide picture, held only by the cloud, alone in an album with a long title.
    auto& library = PhotoLibrary::shared();
    const auto file = photos::test::writeJpeg(app_.sandboxRoot() / "media", "wide.jpg", 300, 100);
    const auto id = library.addAsset({.file = file, .creationDate = 300.0, .inCloud = true})
                            .localIdentifier;
    const std::string title = "Holidays by the sea with the whole family, summer of that year";
    library.addAlbum(title, {id});
    const auto albums = photos::AssetCollection::fetchAssetCollections(
            photos::AssetCollectionType::Album, photos::AssetCollectionSubtype::Any);
    ASSERT_EQ(albums.count(), 1u);

    // The progress handler may run on another thread, so its record is guarded by a mutex and
    // shared through a shared_ptr that the handler keeps alive.
    struct Seen {
        Mutex mutex;
        std::vector<double> progress PELMAR_GUARDED_BY(mutex);
    };

    auto seen = std::make_shared<Seen>();
    auto settings = std::make_shared<Settings>();
    photos::ImageRequestOptions options;
    // Without network access the cloud-only asset could not be fetched and no progress would be
    // reported.
    options.networkAccessAllowed = true;
    options.progressHandler = [seen](double p) {
        MutexLock lock(seen->mutex);
        seen->progress.push_back(p);
    };
    settings->fetch()->preview()->setPhotoOptions(options);
    auto source = std::make_shared<AlbumsTableViewDataSource>(
            std::vector<photos::AssetCollectionPtr>{albums.firstObject()}, 2);
    source->setSettings(settings);
    auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 100});
    table->layer()->setBackgroundColor(kGrey);
    table->setRowHeight(100);
    table->registerCell(AlbumCell::kIdentifier, [] { return std::make_shared<AlbumCell>(); });
    table->setDataSource(source);
    table->reloadData();
    table->layoutIfNeeded();
    app_.settle();
    auto cell = std::dynamic_pointer_cast<AlbumCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_NE(cell->albumImageView()->image(), nullptr);
    {
        MutexLock lock(seen->mutex);
        EXPECT_FALSE(seen->progress.empty()) << "the download reports to the settings' handler";
    }
    const auto painted = ui::render(*table, 4);
    ASSERT_TRUE(painted);
    // The picture fills its 84-point square and nothing beyond: the margin after it is bare.
    EXPECT_GT(ui::test::inkCount(*painted, {8, 8, 84, 84}, kGrey), 84 * 84 * 8);
    // The strip just right of the square, from 92.5 to 99.5 points, must stay grey: the wide
    // picture is clipped to its square.
    EXPECT_EQ(ui::test::inkCount(*painted, {92.5, 1, 7, 98}, kGrey), 0);
    // The title takes as many lines as it needs instead of one cut line.
    const auto glyphs =
            ui::test::inkRuns(*painted, cell->albumTitleLabel()->frame(),
                              settings->theme()->albumTitleAttributes().foregroundColor);
    ASSERT_FALSE(glyphs.empty());
    // The lowest top and highest bottom of the title's glyphs give the height the text takes.
    double top = glyphs.front().top;
    double bottom = glyphs.front().bottom;
    for (const auto& glyph : glyphs) {
        top = std::min(top, glyph.top);
        bottom = std::max(bottom, glyph.bottom);
    }
    // A span above one and a half times the font size can only come from a second line.
    EXPECT_GT(bottom - top, 1.5 * settings->theme()->albumTitleAttributes().font.size)
            << "more than one line of text";
}

// The newest asset, first in the grid, is a cloud-only picture; the settings' options allow the
// network, ask for high quality and record progress. The first cell must show a picture, and the
// last progress reported must be 1.0, a finished download.
TEST_F(PhotoLibraryPickerTest, GridThumbnailsTakeEveryPhotoOptionOfTheSettings) {
    // The newest asset, first in the grid, is held only by the cloud.
    const auto file = photos::test::writeJpeg(app_.sandboxRoot() / "media", "cloud.jpg", 60, 40);
    ASSERT_FALSE(PhotoLibrary::shared()
                         .addAsset({.file = file, .creationDate = 200.0, .inCloud = true})
                         .localIdentifier.empty());

    // The handler may outlive the test body (the picker goes with the fixture).
    struct Seen {
        Mutex mutex;
        std::vector<double> progress PELMAR_GUARDED_BY(mutex);
    };

    auto seen = std::make_shared<Seen>();
    auto picker = open([seen](Settings& s) {
        photos::ImageRequestOptions options;
        options.networkAccessAllowed = true;
        options.deliveryMode = photos::ImageDeliveryMode::HighQualityFormat;
        options.progressHandler = [seen](double p) {
            MutexLock lock(seen->mutex);
            seen->progress.push_back(p);
        };
        s.fetch()->preview()->setPhotoOptions(options);
    });
    app_.settle();
    auto cell = picker->assetsViewController()->cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->imageView()->image(), nullptr);
    // Held to the end of the body, so the handler cannot add to the record while it is read.
    MutexLock lock(seen->mutex);
    ASSERT_FALSE(seen->progress.empty()) << "the cloud download reports to the settings' handler";
    EXPECT_EQ(seen->progress.back(), 1.0);
}

// Thirty more pictures, older than the fixture's six, so that the grid scrolls; their
// identifiers.
std::vector<std::string> addThirtyMore(test::App& app) {
    // Creation dates 10 to 39 keep these pictures after the fixture's six in the newest-first
    // grid; the identifiers come back oldest first.
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) {
        const auto file = photos::test::writeJpeg(app.sandboxRoot() / "media",
                                                  "more" + std::to_string(i) + ".jpg", 30, 20, i);
        ids.push_back(PhotoLibrary::shared()
                              .addAsset({.file = file, .creationDate = 10.0 + i})
                              .localIdentifier);
    }
    return ids;
}

// With synchronous photo options, a cell must be painted with its thumbnail whenever it shows,
// including cells reused while scrolling to the end and back. Each reuse also cancels the request
// of the asset the cell showed before, so the image manager's cancel count grows by at least the
// number of visible cells.
TEST_F(PhotoLibraryPickerTest, ReusedCellsPaintTheirThumbnailsWithSynchronousOptions) {
    addThirtyMore(app_);
    auto picker = open([](Settings& s) {
        photos::ImageRequestOptions options;
        options.synchronous = true;
        s.fetch()->preview()->setPhotoOptions(options);
    });
    auto grid = picker->assetsViewController();
    auto items = grid->collectionView();
    const auto& manager = grid->dataSource()->imageManager();
    const int cancelsBefore = manager->counters().cancels;
    // Counts visible cells that fail to render or whose ink against a clear background covers less
    // than 90% of their bounds, at one pixel per point.
    const auto paintedBlank = [&] {
        int blank = 0;
        for (const auto& cell : items->visibleCells()) {
            const auto painted = ui::render(*cell, 1);
            const ui::Rect b = cell->bounds();
            if (!painted
                || ui::test::inkCount(*painted, b, ui::Color::clear()) < 0.9 * b.width * b.height) {
                ++blank;
            }
        }
        return blank;
    };
    // At least twelve visible cells, so the scroll to the end and back replaces them.
    ASSERT_GE(items->visibleCells().size(), 12u);
    EXPECT_EQ(paintedBlank(), 0) << "first shown";
    // Down to the end and back: every cell shown is a reused one.
    items->setContentOffset({0, items->contentSize().height - items->bounds().height});
    items->layoutIfNeeded();
    EXPECT_EQ(paintedBlank(), 0) << "scrolled to the end";
    items->setContentOffset({0, 0});
    items->layoutIfNeeded();
    EXPECT_EQ(paintedBlank(), 0) << "scrolled back";
    // Each reused cell gave up the request of the asset it showed before.
    EXPECT_GE(manager->counters().cancels - cancelsBefore,
              static_cast<int>(items->visibleCells().size()));
}

// Prefetching the first three items decodes three thumbnails at the grid's cell size through an
// image manager of its own. New cells then load the same three assets, and the decode count must
// stay at three: any thumbnail not found ready would add a decode.
TEST_F(PhotoLibraryPickerTest, PrefetchedThumbnailsAreReadyAtTheCellsSize) {
    auto picker = open();
    app_.settle();
    auto grid = picker->assetsViewController();
    // A data source of the grid's album and cell size with an image manager of its own, so that
    // only its own work is counted.
    auto manager = std::make_shared<photos::ImageManager>();
    auto source = std::make_shared<AssetsCollectionViewDataSource>(
            grid->fetchResult(), std::make_shared<AssetStore>(std::vector<photos::AssetPtr>{}),
            manager);
    source->setSettings(picker->settings());
    source->setImageSize(grid->dataSource()->imageSize());
    ASSERT_GT(source->imageSize().width, 0);
    // Index paths of section 0, items 0 to 2.
    source->prefetchItems({{0, 0}, {0, 1}, {0, 2}});
    ASSERT_TRUE(app_.runUntil([&] { return manager->counters().decodes == 3; }));
    // A cell showing one of them finds its thumbnail made: nothing more is decoded.
    for (std::size_t item = 0; item < 3; ++item) {
        auto cell = std::make_shared<AssetCollectionViewCell>();
        cell->setSettings(picker->settings());
        source->loadImage(grid->fetchResult().objectAt(item), *cell);
        ASSERT_TRUE(app_.runUntil([&] { return cell->imageView()->image() != nullptr; }));
    }
    EXPECT_EQ(manager->counters().decodes, 3);
}

// Whichever album the grid is scrolled in, switching to another album puts the grid back at its
// top. The loop switches into "Thirty" after scrolling the whole library, then back after
// scrolling "Thirty".
TEST_F(PhotoLibraryPickerTest, AnAlbumSwitchStartsAtTheTop) {
    PhotoLibrary::shared().addAlbum("Thirty", addThirtyMore(app_));
    auto picker = openOnTwoAlbums();
    const auto& albums = picker->albums();
    ASSERT_EQ(albums.size(), 3u);
    const auto thirty = std::find_if(albums.begin(), albums.end(), [](const auto& album) {
        return album->localizedTitle() == "Thirty";
    });
    ASSERT_NE(thirty, albums.end());
    auto items = picker->assetsViewController()->collectionView();
    // Scrolled down in the whole library, then in "Thirty".
    for (const auto& album : {*thirty, albums.front()}) {
        SCOPED_TRACE(album->localizedTitle().value_or(""));
        items->setContentOffset({0, 200});
        // Confirms the grid is tall enough to hold the scroll, so the reset that follows is a real
        // change.
        ASSERT_EQ(items->contentOffset().y, 200);
        picker->select(*album);
        EXPECT_EQ(items->contentOffset(), (ui::Point{0, 0}));
    }
}

// With the album fetch results emptied there is nothing to choose from: no albums, a hidden album
// button, an empty grid, an album list without sections and a disabled Done without a count.
TEST_F(PhotoLibraryPickerTest, WithoutAlbumsThePickerShowsNothingToChooseFrom) {
    auto picker = open([](Settings& s) { s.fetch()->album()->setFetchResults({}); });
    EXPECT_TRUE(picker->albums().empty());
    EXPECT_TRUE(picker->albumButton()->isHidden());
    EXPECT_EQ(picker->assetsViewController()->fetchResult().count(), 0u);
    auto items = picker->assetsViewController()->collectionView();
    EXPECT_TRUE(items->numberOfSections() == 0 || items->numberOfItems(0) == 0);
    auto list = picker->albumsViewController();
    // Loads the list's view so that its table exists before it is reloaded.
    list->view();
    list->setAlbums(picker->albums());
    list->tableView()->reloadData();
    EXPECT_EQ(list->tableView()->numberOfSections(), 0);
    EXPECT_EQ(picker->doneButton()->title(), "Done");
    EXPECT_FALSE(picker->doneButton()->isEnabled());
}

// The album button holds its title and then the arrow, its own image, placed after the title by a
// forced right-to-left layout. Opening the drop-down turns the arrow over in the same box; a tap
// on the drop-down's background below the list closes it, turns the arrow back and keeps the
// album.
TEST_F(PhotoLibraryPickerTest, ATapOutsideTheDropDownClosesItAndTurnsTheArrowBack) {
    auto picker = openOnTwoAlbums();
    ASSERT_EQ(picker->albums().size(), 2u);
    ASSERT_FALSE(picker->albumButton()->isHidden());
    const std::string title = picker->albumButton()->title();
    // The button just holds its title and the arrow, which stands after the title and is the
    // button's own picture.
    const auto& button = picker->albumButton();
    EXPECT_EQ(button->semanticContentAttribute(), ui::SemanticContentAttribute::ForceRightToLeft);
    EXPECT_TRUE(button->titleAdjustsFontSizeToFitWidth());
    const ui::Size fits = button->sizeThatFits();
    // Wider than the 8-point arrow box plus 16 points, so the title takes room of its own.
    EXPECT_GT(fits.width, 8 + 16);
    EXPECT_EQ(button->frame().width, fits.width);
    EXPECT_EQ(button->frame().height, fits.height);
    ASSERT_TRUE(button->imageView()->image());
    EXPECT_EQ(button->imageView()->image(), button->image(ui::ControlState::Normal));
    const ui::Rect arrow = button->imageView()->frame();
    EXPECT_EQ(arrow.width, 8);
    // The arrow box ends at the button's right edge.
    EXPECT_DOUBLE_EQ(arrow.x + arrow.width, button->bounds().width);
    // Painted, the title's ink ends before the arrow, which points down.
    const ArrowLook closed = arrowLook(*button);
    // Some title ink lies right of x = 8 yet ends before the arrow box starts.
    EXPECT_GT(closed.titleRight, 8) << "the title stands first";
    EXPECT_LT(closed.titleRight, closed.box.x);
    ASSERT_GT(closed.middleInkPixels, 0) << "the arrow is drawn in its own box";
    // Positive mean offset: the middle column's ink lies below the box's middle, a V pointing
    // down.
    EXPECT_GT(closed.middleInk, 1);
    ASSERT_TRUE(app_.tap(picker->albumButton()));
    app_.advance(0.5);
    auto list = picker->albumsViewController();
    ASSERT_EQ(picker->presentedViewController(), list);
    // The button's own arrow points up while the list is open, down again after.
    EXPECT_NEAR(picker->albumButton()->imageView()->transform().a, -1, 1e-9);
    const ArrowLook open = arrowLook(*button);
    EXPECT_NEAR(open.box.x, closed.box.x, 1e-9);
    EXPECT_NEAR(open.box.y, closed.box.y, 1e-9);
    ASSERT_GT(open.middleInkPixels, 0);
    // Negative mean offset: the middle column's ink now lies above the box's middle.
    EXPECT_LT(open.middleInk, -1) << "the arrow is drawn turned over";
    EXPECT_LT(open.titleRight, open.box.x);
    auto dropdown = std::dynamic_pointer_cast<DropdownPresentationController>(
            list->presentationController());
    ASSERT_TRUE(dropdown);
    // What lies under a finger below the list is the drop-down's background, over the grid;
    // its tap closes the list. (The touch layer takes touches on the topmost screen only, so
    // the tap itself is sent as the background's recogniser sends it.)
    const ui::Rect shown = list->view()->convertTo(list->view()->bounds(), nullptr);
    // The list must end above y = 700, so that point lies outside it.
    ASSERT_LT(shown.y + shown.height, 700);
    // At y = 700 the finger meets the drop-down's background, not the grid below it.
    EXPECT_EQ(app_.window()->hitTest({195, 700}), dropdown->backgroundView());
    EXPECT_EQ(app_.window()->hitTest({195, shown.y + 10})->window(), app_.window());
    EXPECT_TRUE(app_.window()->hitTest({195, shown.y + 10})->isDescendant(*list->view()));
    // Called directly as the background's tap recogniser calls it, for the reason in the comment
    // above.
    dropdown->backgroundTapped();
    app_.advance(0.5);
    EXPECT_EQ(picker->presentedViewController(), nullptr);
    EXPECT_NEAR(picker->albumButton()->imageView()->transform().a, 1, 1e-9);
    EXPECT_GT(arrowLook(*button).middleInk, 1);
    // Nothing was chosen: the same album stays.
    EXPECT_EQ(picker->albumButton()->title(), title);
    EXPECT_EQ(picker->assetsViewController()->fetchResult().count(), 6u);
}

// A library change posted before an album switch and heard after it must be applied to the new
// album. The deletion is performed and waited for, the small album "Two" is chosen at once, and
// once the clock settles the grid shows exactly that album's two assets, with incremental change
// details and without.
TEST_F(PhotoLibraryPickerTest, AChangeArrivingAfterAnAlbumSwitchMeetsTheNewAlbum) {
    auto& library = PhotoLibrary::shared();
    const auto two = library.addAlbum("Two", {ids_[0], ids_[1]});
    auto picker = open();
    auto grid = picker->assetsViewController();
    ASSERT_EQ(grid->fetchResult().count(), 6u);
    for (const bool incremental : {true, false}) {
        SCOPED_TRACE(incremental ? "incremental" : "reload");
        library.setIncrementalChanges(incremental);
        // The change is told on the library queue (done once this returns); before the main
        // queue hears of it, the user switches to the small album.
        const std::string gone = incremental ? ids_[5] : ids_[4];
        // performChangesAndWait must return nullopt, which the test takes as the deletion having
        // gone through.
        ASSERT_EQ(library.performChangesAndWait(
                          [gone] { photos::AssetChangeRequest::deleteAssets({gone}); }),
                  std::nullopt);
        const auto album =
                photos::AssetCollection::fetchAssetCollections(photos::AssetCollectionType::Album,
                                                               photos::AssetCollectionSubtype::Any)
                        .objectAt(0);
        ASSERT_EQ(album->localIdentifier(), two);
        picker->select(*album);
        app_.settle();
        EXPECT_EQ(grid->fetchResult().count(), 2u);
        ASSERT_EQ(grid->collectionView()->numberOfSections(), 1);
        EXPECT_EQ(grid->collectionView()->numberOfItems(0), 2);
        // Back to the whole library for the next round.
        picker->select(*picker->albums().front());
        app_.settle();
    }
}

// An album whose title is wider than the room between Cancel and Done, chosen from the drop-down
// by finger: its button stays between the two, which both take a finger's tap, and the title is
// painted smaller than a title that fits, Done whole beside it.
TEST_F(PhotoLibraryPickerTest, ALongAlbumTitleStaysBetweenCancelAndDone) {
    const std::string name = "Summer Holidays in the Mountains of Norway";
    PhotoLibrary::shared().addAlbum(name, {ids_[0], ids_[1]});
    auto picker = open([](Settings& s) {
        s.dismiss()->setEnabled(false);
        offerUserAlbums(s);
    });
    ASSERT_EQ(picker->albums().size(), 2u);
    ASSERT_TRUE(tapAsset(*picker, 3));
    const auto& bar = picker->navigationBar();
    const ui::Color tint = PickerColors::defaultTintColor();
    // The tallest ink in the album button's frame: a letter of its title.
    const auto tallestTitleInk = [&](const image::Bitmap& painted) {
        double tallest = 0;
        for (const auto& run : ui::test::inkRuns(painted, picker->albumButton()->frame(), tint)) {
            tallest = std::max(tallest, run.height());
        }
        return tallest;
    };
    const auto before = ui::render(*bar, 4);
    ASSERT_TRUE(before);
    const double fullSize = tallestTitleInk(*before);
    ASSERT_GT(fullSize, 8) << "the first album's title at 16 points";

    ASSERT_TRUE(app_.tap(picker->albumButton()));
    app_.advance(0.5);
    auto list = picker->albumsViewController();
    ASSERT_EQ(picker->presentedViewController(), list);
    ASSERT_TRUE(app_.tap(list->tableView()->cellForRow({0, 1})));
    app_.advance(1);
    ASSERT_EQ(picker->presentedViewController(), nullptr);
    // The button's title is the album's name followed by a space.
    ASSERT_EQ(picker->albumButton()->title(), name + " ");

    // The same checks hold right after the choice and after the bar lays out again.
    for (const bool laidOutAgain : {false, true}) {
        SCOPED_TRACE(laidOutAgain ? "after the bar laid out again" : "as chosen");
        if (laidOutAgain) {
            bar->setNeedsLayout();
            bar->layoutIfNeeded();
        }
        auto cancel = picker->cancelButton()->view();
        auto done = picker->doneButton()->view();
        ASSERT_TRUE(cancel && done);
        const ui::Rect title = picker->albumButton()->frame();
        // The title starts no earlier than Cancel's right edge and ends no later than Done's left
        // edge.
        EXPECT_GE(title.x, cancel->frame().x + cancel->frame().width);
        EXPECT_LE(title.x + title.width, done->frame().x);
        // Cleared so that only this pass's two taps are compared.
        calls_->log.clear();
        ASSERT_TRUE(app_.tap(cancel));
        ASSERT_TRUE(app_.tap(done));
        EXPECT_EQ(calls_->log, (std::vector<std::string>{"cancel:3", "finish:3"}));

        const auto painted = ui::render(*bar, 4);
        ASSERT_TRUE(painted);
        const double shrunk = tallestTitleInk(*painted);
        EXPECT_GT(shrunk, 3) << "the title is painted";
        // Below 85% of the height of the first album's title: the long title is shrunk to fit.
        EXPECT_LT(shrunk, 0.85 * fullSize) << "in a smaller font";
        // "Done (1)" whole: D, o, n, e, (, 1, ), with no ink of the title among them.
        EXPECT_EQ(ui::test::inkRuns(*painted, done->frame(), tint).size(), 7u);
    }
}

// The authorization is Authorized, and with two assets chosen the bar paints opaque in the
// picker's background colour, the album title and arrow in the tint, and "Done (2)" whole and
// bold.
TEST_F(PhotoLibraryPickerTest, TheBarPaintsOpaqueWithTheTitleInTheTintAndABoldUncutDone) {
    EXPECT_EQ(ImagePickerController::currentAuthorization(),
              photos::AuthorizationStatus::Authorized);
    auto picker = openOnTwoAlbums();
    ASSERT_TRUE(tapAsset(*picker, 0));
    ASSERT_TRUE(tapAsset(*picker, 1));
    app_.advance(1);
    const auto& bar = picker->navigationBar();
    const auto painted = ui::render(*bar, 4);
    ASSERT_TRUE(painted);
    const ui::Color tint = PickerColors::defaultTintColor();
    // Opaque, in the picker's background colour.
    EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, bar->bounds().width / 2, 2),
                                    PickerColors::systemBackgroundColor(), 0.01));
    // The album's title and its arrow in the tint.
    const ui::Rect album = picker->albumButton()->frame();
    EXPECT_GT(ui::test::inkRuns(*painted, album, tint).size(), 2u);

    // "Done (2)" whole: D, o, n, e, (, 2, ), none of them an ellipsis dot.
    auto done = picker->doneButton()->view();
    ASSERT_TRUE(done);
    const auto glyphs = ui::test::inkRuns(*painted, done->frame(), tint);
    ASSERT_EQ(glyphs.size(), 7u);
    for (const auto& glyph : glyphs) {
        // Every glyph is taller than 5 pixels, so no run is an ellipsis dot.
        EXPECT_GT(glyph.height(), 5);
    }
    // Bold: more ink than the same title on a plain item.
    auto plainBar = std::make_shared<ui::NavigationBar>(bar->frame());
    auto item = std::make_shared<ui::NavigationItem>();
    item->setRightBarButtonItems(
            {std::make_shared<ui::BarButtonItem>(picker->doneButton()->title(), nullptr)});
    plainBar->setItems({item});
    plainBar->setBarTintColor(PickerColors::systemBackgroundColor());
    plainBar->setTintColor(tint);
    const auto plain = ui::render(*plainBar, 4);
    ASSERT_TRUE(plain);
    const auto ink = [&](const image::Bitmap& b) {
        // The items stand along the bar's bottom.
        const ui::Rect r = bar->bounds();
        // The right half of the bar's bottom 44 points, where both bars place the right item.
        return ui::test::inkCount(b, {r.width / 2, r.height - 44, r.width / 2, 44},
                                  PickerColors::systemBackgroundColor());
    };
    // The picker's Done carries over 15% more ink than the plain one, which is taken as bold.
    EXPECT_GT(ink(*painted), ink(*plain) * 1.15);
}

// From the first layout the bar covers the status-bar area and reaches kHeight below it, and the
// grid starts where the bar ends. The buttons are painted only below the status bar, and a changed
// safe area moves the bar and the grid with it.
TEST_F(PhotoLibraryPickerTest, TheBarStandsBelowTheStatusBarFromTheFirstScreenOn) {
    auto picker = open();
    const auto& bar = picker->navigationBar();
    const double top = app_.window()->safeAreaInsets().top;
    ASSERT_GT(top, 0);
    // Right after the presentation: the bar covers the status-bar area and ends below it, and
    // the grid starts where the bar ends.
    EXPECT_EQ(bar->frame(), (ui::Rect{0, 0, 390, top + ui::NavigationBar::kHeight}));
    EXPECT_EQ(picker->assetsViewController()->view()->frame().y, top + ui::NavigationBar::kHeight);
    const auto painted = ui::render(*bar, 2);
    ASSERT_TRUE(painted);
    // Cancel, and Done (disabled until something is chosen), both below the status bar.
    const ui::Color background = PickerColors::systemBackgroundColor();
    for (const auto& button : {picker->doneButton()->view(), picker->cancelButton()->view()}) {
        ASSERT_TRUE(button);
        const ui::Rect f = button->frame();
        // More than 20 inked pixels of each button's frame below the safe-area top: its title is
        // painted.
        EXPECT_GT(ui::test::inkCount(*painted, {f.x, top, f.width, bar->bounds().height - top},
                                     background),
                  20)
                << "the title is painted";
        EXPECT_EQ(ui::test::inkCount(*painted, {f.x, 0, f.width, top}, background), 0)
                << "nothing in the status bar's area";
    }
    // A safe area that changes while the picker shows moves the bar with it.
    app_.window()->setSafeAreaInsets(ui::EdgeInsets{20, 0, 0, 0});
    EXPECT_EQ(bar->frame().height, 20 + ui::NavigationBar::kHeight);
    EXPECT_EQ(picker->assetsViewController()->view()->frame().y, 20 + ui::NavigationBar::kHeight);
    app_.window()->setSafeAreaInsets(std::nullopt);
    EXPECT_EQ(bar->frame().height, top + ui::NavigationBar::kHeight);
}

// A selected cell that scrolls out and back shows its badge at once: an identity transform, a
// fully opaque selection view and, 0.05 seconds later, still no scaling under way. Thirty older
// pictures are added so the grid can scroll its first cell away.
TEST_F(PhotoLibraryPickerTest, ASelectedCellScrollingIntoViewShowsItsBadgeWithoutBouncing) {
    auto& library = PhotoLibrary::shared();
    for (int i = 0; i < 30; ++i) {
        const auto file = photos::test::writeJpeg(app_.sandboxRoot() / "media",
                                                  "more" + std::to_string(i) + ".jpg", 30, 20, i);
        library.addAsset({.file = file, .creationDate = 10.0 + i});
    }
    auto picker = open();
    auto grid = picker->assetsViewController();
    ASSERT_TRUE(app_.tap(grid->cellAt(0)));
    app_.advance(1);
    auto items = grid->collectionView();
    items->setContentOffset({0, items->contentSize().height - items->bounds().height});
    items->layoutIfNeeded();
    // Cell 0 is gone from the grid, so coming back it is dequeued and set up again.
    ASSERT_EQ(items->cellForItem({0, 0}), nullptr) << "scrolled away";
    items->setContentOffset({0, 0});
    items->layoutIfNeeded();
    auto cell = grid->cellAt(0);
    ASSERT_TRUE(cell && cell->isSelected());
    EXPECT_TRUE(cell->transform().isIdentity());
    EXPECT_EQ(cell->selectionView()->alpha(), 1);
    app_.advance(0.05);
    EXPECT_TRUE(cell->transform().isIdentity()) << "no bounce under way";
    // Painted: the badge shows at once in its corner.
    const auto painted = ui::render(*cell, 2);
    ASSERT_TRUE(painted);
    const ui::Rect b = cell->bounds();
    // A point 16.5 points from the right and 8 from the bottom, within 0.1 of the theme's
    // selection fill colour.
    EXPECT_TRUE(ui::test::looksLike(ui::test::colorAt(*painted, b.width - 16.5, b.height - 8),
                                    picker->settings()->theme()->selectionFillColor(), 0.1));
}

// The drop-down shows the bar's tint behind its rows and ticks the album tapped in it. With the
// drop-down background made clear, the green bar tint shows beside the first row's title; the
// second row, once tapped, carries tinted ink in its right 40 points and the first none, and "Two"
// becomes the album.
TEST_F(PhotoLibraryPickerTest, TheDropDownShowsTheBarTintAndTicksTheTappedAlbum) {
    auto picker = openOnTwoAlbums();
    const ui::Color green{0.1, 0.7, 0.2, 1};
    picker->navigationBar()->setBarTintColor(green);
    // Where the rows leave room, the list's own background shows.
    picker->settings()->theme()->setDropDownBackgroundColor(ui::Color::clear());
    ASSERT_TRUE(app_.tap(picker->albumButton()));
    app_.advance(0.5);
    auto list = picker->albumsViewController();
    ASSERT_EQ(picker->presentedViewController(), list);
    auto table = list->tableView();
    // Beside the first row's title lies the list's own background.
    const auto shown = ui::render(*list->view(), 2);
    ASSERT_TRUE(shown);
    const ui::Rect first = table->cellForRow({0, 0})->frame();
    // A point 4 points inside the first row's right edge, halfway down, within 0.02 of the green.
    EXPECT_TRUE(ui::test::looksLike(
            ui::test::colorAt(*shown, first.x + first.width - 4, first.y + first.height / 2), green,
            0.02));

    // The rows as shown when the second is tapped (the list then starts closing).
    auto top = table->cellForRow({0, 0});
    auto second = table->cellForRow({0, 1});
    ASSERT_TRUE(top && second);
    ASSERT_TRUE(app_.tap(second));
    const auto tick = [&](const std::shared_ptr<ui::ItemCell>& cell) {
        const auto painted = ui::render(*cell, 2);
        const ui::Rect b = cell->bounds();
        // Counts tinted ink runs, with 0.2 tolerance, in the cell's right 40 points where the tick
        // stands; a render failure counts as no tick.
        return painted ? ui::test::inkRuns(*painted, {b.width - 40, 0, 40, b.height},
                                           cell->effectiveTintColor(), 0.2)
                                 .size()
                       : std::size_t{0};
    };
    EXPECT_GT(tick(second), 0u) << "the tapped album is ticked";
    EXPECT_EQ(tick(top), 0u);
    app_.advance(0.5);
    EXPECT_EQ(picker->albumButton()->title(), "Two ");
}

// Done reads plainly when nothing is chosen and carries the count after; deselecting asset 2 from
// 4, 2, 0 renumbers the rest to 1 and 2. A new Done title keeps the count, and deselecting an
// unselected asset changes nothing.
TEST_F(PhotoLibraryPickerTest, DeselectingRenumbersTheBadgesAndTheDoneTitleCounts) {
    auto picker = open();
    EXPECT_EQ(picker->doneButton()->title(), "Done");
    EXPECT_FALSE(picker->doneButton()->isEnabled());
    for (int i : {4, 2, 0}) {
        ASSERT_TRUE(tapAsset(*picker, i));
    }
    EXPECT_EQ(picker->doneButton()->title(), "Done (3)");
    EXPECT_TRUE(picker->doneButton()->isEnabled());
    ASSERT_TRUE(tapAsset(*picker, 2));
    EXPECT_EQ(badge(*picker, 4), "1");
    EXPECT_EQ(badge(*picker, 0), "2");
    picker->setDoneButtonTitle("OK");
    picker->deselect(*PhotoLibrary::shared().asset(ids_[5]));  // not selected: nothing happens
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"4", "0"}));
    ASSERT_TRUE(tapAsset(*picker, 5));
    EXPECT_EQ(picker->doneButton()->title(), "OK (3)");
}

// Two preselected assets count from load: Done reads "Done (2)" and asset 3 carries badge 2. Only
// the first press of Done reaches the delegate; the second Done and the Cancel after it add
// nothing, and the picker is then dismissed.
TEST_F(PhotoLibraryPickerTest, PreselectedAssetsCountAtLoadAndDoneActsOnce) {
    auto picker = open(nullptr, {PhotoLibrary::shared().asset(ids_[1]),
                                 PhotoLibrary::shared().asset(ids_[3])});
    EXPECT_EQ(picker->doneButton()->title(), "Done (2)");
    EXPECT_EQ(badge(*picker, 3), "2");
    picker->doneButtonPressed();
    picker->doneButtonPressed();
    picker->cancelButtonPressed();
    EXPECT_EQ(calls_->log, (std::vector<std::string>{"finish:1:3"}));
    app_.advance(1);
    EXPECT_EQ(app_.root()->presentedViewController(), nullptr);
}

// With the picker's own dismissal off, Done, Cancel and Done again each reach the delegate in
// order, and the picker stays presented.
TEST_F(PhotoLibraryPickerTest, WithItsOwnDismissalOffEveryPressReachesTheDelegate) {
    // The host dismisses the picker itself, so Done and Cancel stay live until it does.
    auto picker = open([](Settings& s) { s.dismiss()->setEnabled(false); });
    ASSERT_TRUE(tapAsset(*picker, 2));
    ASSERT_TRUE(app_.tap(picker->doneButton()->view()));
    ASSERT_TRUE(app_.tap(picker->cancelButton()->view()));
    ASSERT_TRUE(app_.tap(picker->doneButton()->view()));
    app_.advance(1);
    EXPECT_EQ(calls_->log,
              (std::vector<std::string>{"select:2", "finish:2", "cancel:2", "finish:2"}));
    EXPECT_EQ(app_.root()->presentedViewController(), picker);
}

// swipeToDismiss returns false by default; once swiping is allowed it returns true, and the
// delegate is told of a cancel with the selected asset 2.
TEST_F(PhotoLibraryPickerTest, SwipeDownCancelsOnlyWhenAllowed) {
    auto picker = open();
    ASSERT_TRUE(tapAsset(*picker, 2));
    EXPECT_FALSE(picker->swipeToDismiss());
    picker->settings()->dismiss()->setAllowSwipe(true);
    EXPECT_TRUE(picker->swipeToDismiss());
    app_.advance(1);
    EXPECT_EQ(calls_->log.back(), "cancel:2");
}

// Library changes must keep the store and the grid's selection in step. The cases run in order on
// one picker, each on what the one before left: the grid holds 5, 6, 6, 5, then 4 assets. Assets
// 1, 3 and 4 start selected.
TEST_F(PhotoLibraryPickerTest, LibraryChangesKeepTheSelectionInStep) {
    auto picker = open();
    auto grid = picker->assetsViewController();
    for (int i : {1, 3, 4}) {
        ASSERT_TRUE(tapAsset(*picker, i));
    }

    struct Case {
        const char* name;
        bool incremental;
        std::function<void()> change;
        std::vector<std::string> store;
        std::size_t items;
        std::vector<std::string> selected;
    };

    auto& library = PhotoLibrary::shared();
    const auto extra = photos::test::writeJpeg(app_.sandboxRoot() / "media", "x.jpg", 30, 30);
    const Case cases[] = {
            {"DeleteSelected",
             true,
             [&] { library.removeAsset(ids_[3]); },
             {"1", "4"},
             5,
             {"1", "4"}},
            {"Insert",
             true,
             [&] { library.addAsset({.file = extra, .creationDate = 500.0}); },
             {"1", "4"},
             6,
             {"1", "4"}},
            {"MoveSelectedToTheEnd",
             true,
             [&] { library.updateAsset(ids_[4], [](auto& p) { p.creationDate = 1; }); },
             {"1", "4"},
             6,
             {"1", "4"}},
            {"NotIncremental",
             false,
             [&] { library.removeAsset(ids_[0]); },
             {"1", "4"},
             5,
             {"1", "4"}},
            // Without incremental details a deleted selected asset is not told apart: it stays in
            // the store, unreported, and the others keep their selection.
            {"NotIncrementalDeleteSelected",
             false,
             [&] { library.removeAsset(ids_[1]); },
             {"1", "4"},
             4,
             {"4"}},
    };
    // Incremental details are turned on or off before each change, so the change is heard in that
    // mode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library.setIncrementalChanges(c.incremental);
        c.change();
        // Waits for the grid's count to reach the case's value, the sign that the change has been
        // applied.
        ASSERT_TRUE(app_.runUntil([&] { return grid->fetchResult().count() == c.items; }));
        app_.settle();
        EXPECT_EQ(stored(*picker), c.store);
        std::vector<std::string> selected;
        for (const auto& path : grid->collectionView()->indexPathsForSelectedItems()) {
            // Names each selected item's asset, as calls_->name gives them in the log.
            selected.push_back(calls_->name(grid->fetchResult().objectAt(path.item)));
        }
        // Sorted, since the order of selected index paths is not what is being compared.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, c.selected);
    }
    // The deleted selected asset 3 was reported deselected; asset 1, deleted without incremental
    // details, never was.
    EXPECT_NE(std::find(calls_->log.begin(), calls_->log.end(), "deselect:3"), calls_->log.end());
    EXPECT_EQ(std::find(calls_->log.begin(), calls_->log.end(), "deselect:1"), calls_->log.end());
}

// Through presentImagePicker, every selection and deselection and the way the user leaves reach
// the callbacks, with the selection in order. With a limit of two the third tap drops the first,
// logged before the new selection; the completion runs once, when the picker is shown. Each case
// ends with the picker gone, so the next one presents anew.
TEST_F(PhotoLibraryPickerTest, TheEntryHandsEverySelectionAndTheEndToItsCallbacks) {
    struct Case {
        const char* name;
        std::vector<int> taps;
        // How the user leaves: "done", "cancel" or "swipe".
        std::string end;
        std::vector<std::string> log;
    };

    const Case cases[] = {
            {"ThirdTapDropsTheFirst",
             {0, 1, 2},
             "done",
             {"select:0", "select:1", "deselect:0", "select:2", "finish:1:2"}},
            {"CancelReportsTheSelection", {3, 4}, "cancel", {"select:3", "select:4", "cancel:3:4"}},
            {"SwipeDownReportsTheSelection", {5}, "swipe", {"select:5", "cancel:5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        int completions = 0;
        presentImagePicker(
                app_.root(), 2, {"image"}, 0, false,
                [&](const photos::AssetPtr& a) { log.push_back("select:" + calls_->name(a)); },
                [&](const photos::AssetPtr& a) { log.push_back("deselect:" + calls_->name(a)); },
                [&](const std::vector<photos::AssetPtr>& a) {
                    log.push_back(calls_->joined("cancel", a));
                },
                [&](const std::vector<photos::AssetPtr>& a) {
                    log.push_back(calls_->joined("finish", a));
                },
                [&] { ++completions; });
        app_.settle();
        app_.advance(1);
        auto picker = std::dynamic_pointer_cast<ImagePickerController>(
                app_.root()->presentedViewController());
        ASSERT_TRUE(picker);
        EXPECT_EQ(completions, 1);
        for (int i : c.taps) {
            ASSERT_TRUE(tapAsset(*picker, i));
        }
        if (c.end == "done") {
            ASSERT_TRUE(app_.tap(picker->doneButton()->view()));
        } else if (c.end == "cancel") {
            ASSERT_TRUE(app_.tap(picker->cancelButton()->view()));
        } else {
            // Swiping must be allowed first, or swipeToDismiss refuses.
            picker->settings()->dismiss()->setAllowSwipe(true);
            ASSERT_TRUE(picker->swipeToDismiss());
        }
        app_.advance(1);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(app_.root()->presentedViewController(), nullptr);
    }
}

// A picker built with create has no delegate: the onFinish set on it is never called and Done only
// dismisses it. A picker from presentImagePicker is its own delegate and hands Done's selection to
// the callback.
TEST_F(PhotoLibraryPickerTest, ANewPickerReportsToNoOneUntilTheEntryMakesItItsOwnDelegate) {
    std::vector<std::string> log;
    const auto finish = [&](const std::vector<photos::AssetPtr>& a) {
        log.push_back(calls_->joined("finish", a));
    };
    // Made by hand, the picker has no delegate: its callbacks are not reached and Done only
    // dismisses it.
    auto bare = ImagePickerController::create();
    EXPECT_EQ(bare->imagePickerDelegate(), nullptr);
    bare->onFinish = finish;
    bare->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    app_.root()->present(bare, false);
    app_.settle();
    app_.advance(1);
    ASSERT_TRUE(tapAsset(*bare, 2));
    ASSERT_TRUE(app_.tap(bare->doneButton()->view()));
    app_.advance(1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(app_.root()->presentedViewController(), nullptr);

    // The entry's picker is its own delegate and hands Done to its callback.
    presentImagePicker(app_.root(), 3, {"image"}, 0, false, nullptr, nullptr, nullptr, finish,
                       nullptr);
    app_.settle();
    app_.advance(1);
    auto picker = std::dynamic_pointer_cast<ImagePickerController>(
            app_.root()->presentedViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->imagePickerDelegate(), picker);
    ASSERT_TRUE(tapAsset(*picker, 2));
    ASSERT_TRUE(app_.tap(picker->doneButton()->view()));
    app_.advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"finish:2"}));
}

// An embedded picker's Done dismisses the screen that presents its host when dismissal is on. When
// dismissal is off, or when the host is the root, which nothing dismisses, the picker stays and
// every press of Done reaches the delegate.
TEST_F(PhotoLibraryPickerTest, DoneInAnEmbeddedPickerDismissesTheHostsScreenUnlessTurnedOff) {
    const struct {
        const char* name;
        // The host's screen is presented full screen over the root (else it is the root).
        bool presentedHost;
        bool dismisses;
    } cases[] = {
            {"presented host, dismissal on", true, true},
            {"presented host, dismissal off", true, false},
            // Nothing can take the root away: the picker stays and every press is heard.
            {"root host, dismissal on", false, true},
            {"root host, dismissal off", false, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = app_.root();
        if (c.presentedHost) {
            host = std::make_shared<ui::ViewController>();
            host->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
            app_.root()->present(host, false);
            app_.settle();
        }
        auto picker = ImagePickerController::create();
        // Set before the picker joins its host, so the first Done already follows it.
        picker->settings()->dismiss()->setEnabled(c.dismisses);
        // calls_ records the presses, as the delegate that opened pickers use.
        picker->setImagePickerDelegate(calls_);
        host->addChild(picker);
        picker->view()->setFrame({20, 200, 350, 480});
        host->view()->addSubview(picker->view());
        // The child containment steps in order: addChild, the view into the host's view, then
        // didMove.
        picker->didMove(host.get());
        app_.settle();
        app_.advance(1);
        // Cleared so that only this case's selection and presses are compared.
        calls_->log.clear();
        ASSERT_TRUE(tapAsset(*picker, 2));
        ASSERT_TRUE(app_.tap(picker->doneButton()->view()));
        app_.advance(1);
        app_.settle();
        if (c.presentedHost && c.dismisses) {
            // The host's screen goes, the picker with it; the result came once.
            EXPECT_EQ(app_.root()->presentedViewController(), nullptr);
            EXPECT_FALSE(picker->view()->window());
            EXPECT_EQ(calls_->log, (std::vector<std::string>{"select:2", "finish:2"}));
        } else {
            // The host stays, and so does the picker; every press reaches the delegate.
            EXPECT_EQ(app_.root()->presentedViewController(),
                      c.presentedHost ? host : std::shared_ptr<ui::ViewController>());
            EXPECT_TRUE(picker->view()->window());
            ASSERT_TRUE(app_.tap(picker->doneButton()->view()));
            EXPECT_EQ(calls_->log, (std::vector<std::string>{"select:2", "finish:2", "finish:2"}));
            if (c.presentedHost) {
                // Dismisses the host's screen, taking the picker with it.
                app_.root()->dismiss(false);
            } else {
                // Takes the child out in containment order: willMove, then the view, then
                // removeFromParent.
                picker->willMove(nullptr);
                picker->view()->removeFromSuperview();
                picker->removeFromParent();
            }
            app_.settle();
        }
    }
}

// Only the exact lowercase words "image" and "video" choose media types; an empty list or one
// without either word falls back to pictures alone. With the one movie beside the six pictures,
// video alone shows 1 asset and both show 7. In {"public.movie", "video", "Image"}, only "video"
// is recognised, so only the movie shows.
TEST_F(PhotoLibraryPickerTest, TheEntryOffersVideosOnlyForTheExactWordsItKnows) {
    using M = Settings::Fetch::Assets::MediaTypes;
    // Beside the six pictures, one movie.
    ASSERT_FALSE(PhotoLibrary::shared()
                         .addAsset({.file = photos::test::writeMovie(app_.sandboxRoot() / "media",
                                                                     "clip.mp4", 1.0, 160, 120),
                                    .creationDate = 50.0})
                         .localIdentifier.empty());

    const struct {
        const char* name;
        std::vector<std::string> types;
        std::set<M> offered;
        std::size_t shown;
    } cases[] = {
            {"video and image", {"video", "image"}, {M::Image, M::Video}, 7},
            {"image and video", {"image", "video"}, {M::Image, M::Video}, 7},
            {"video twice", {"video", "video"}, {M::Video}, 1},
            {"video among other words", {"public.movie", "video", "Image"}, {M::Video}, 1},
            {"image", {"image"}, {M::Image}, 6},
            {"nothing", {}, {M::Image}, 6},
            {"type identifiers",
             {"public.movie", "public.video", "public.audio", "public.image"},
             {M::Image},
             6},
            {"other letter case", {"Video", "IMAGE"}, {M::Image}, 6},
            {"video in capitals", {"VIDEO"}, {M::Image}, 6},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presentImagePicker(app_.root(), 5, c.types, 0, false, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
        app_.settle();
        app_.advance(1);
        auto picker = std::dynamic_pointer_cast<ImagePickerController>(
                app_.root()->presentedViewController());
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->settings()->fetch()->assets()->supportedMediaTypes(), c.offered);
        EXPECT_EQ(picker->assetsViewController()->fetchResult().count(), c.shown);
        // Cancelled and waited for, so the next case can present again.
        picker->cancelButtonPressed();
        app_.advance(1);
        ASSERT_EQ(app_.root()->presentedViewController(), nullptr);
    }
}

// Each grid cell is one accessibility element with the button trait and the label "select image".
TEST_F(PhotoLibraryPickerTest, CellsAreButtonsToAssistiveTechnology) {
    auto picker = open();
    auto cell = picker->assetsViewController()->cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isAccessibilityElement());
    EXPECT_EQ(cell->accessibilityTraits(), AssetCollectionViewCell::AccessibilityTraits::Button);
    EXPECT_EQ(cell->accessibilityLabel(), "select image");
}

// A long press in the 2-point gap right of the first cell gives only the haptic: no preview is
// pushed and nothing is selected.
TEST_F(PhotoLibraryPickerTest, ALongPressBetweenCellsOnlyGivesTheHaptic) {
    auto picker = open();
    auto grid = picker->assetsViewController();
    auto first = grid->cellAt(0);
    ASSERT_TRUE(first);
    // The 2-point gap right of the first cell.
    const ui::Rect r = first->convertTo(first->bounds(), nullptr);
    ui::TouchSequence finger(app_.window());
    // One point right of the cell's right edge, halfway down, which lies in the gap.
    ASSERT_EQ(finger.begin({{r.x + r.width + 1, r.y + r.height / 2}}), std::nullopt);
    // Held 0.6 seconds before lifting, long enough for the grid to treat it as a long press.
    app_.advance(0.6);
    finger.end();
    app_.advance(1);
    EXPECT_EQ(grid->selectionFeedback().selectionsChanged, 1);
    EXPECT_EQ(picker->topViewController(), grid) << "no preview";
    EXPECT_TRUE(picker->selectedAssets().empty());
}

// Switching to "Two" shows as selected only the stored assets it holds: asset 1, numbered 1 within
// the album, while 3 and 4 stay stored. Back in the whole library all three show again with their
// stored numbers.
TEST_F(PhotoLibraryPickerTest, AnAlbumSwitchShowsSelectedExactlyTheStoredAssetsItHolds) {
    // "Two" holds assets 0 and 1.
    auto picker = openOnTwoAlbums();
    ASSERT_EQ(picker->albums().size(), 2u);
    for (int i : {1, 3, 4}) {
        ASSERT_TRUE(tapAsset(*picker, i));
    }
    auto grid = picker->assetsViewController();
    picker->select(*picker->albums()[1]);
    // Newest first: asset 1 at item 0, asset 0 at item 1.
    ASSERT_EQ(grid->fetchResult().count(), 2u);
    EXPECT_TRUE(grid->cellAt(0)->isSelected());
    EXPECT_FALSE(grid->cellAt(1)->isSelected());
    EXPECT_EQ(grid->collectionView()->indexPathsForSelectedItems().size(), 1u);
    EXPECT_EQ(stored(*picker), (std::vector<std::string>{"1", "3", "4"}))
            << "the others stay in the store";
    // This local shadows the fixture's badge method, which is why it is reached below through
    // this->.
    auto badge = std::dynamic_pointer_cast<NumberView>(grid->cellAt(0)->selectionView()->icon());
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text(), "1");
    // Back on the whole library, all three show again with their numbers.
    picker->select(*picker->albums()[0]);
    EXPECT_EQ(grid->collectionView()->indexPathsForSelectedItems().size(), 3u);
    EXPECT_EQ(this->badge(*picker, 1), "1");
    EXPECT_EQ(this->badge(*picker, 3), "2");
    EXPECT_EQ(this->badge(*picker, 4), "3");
}

// With previews disabled, a long press on a cell pushes no preview and gives no haptic.
TEST_F(PhotoLibraryPickerTest, LongPressNeedsPreviewsEnabled) {
    auto picker = open([](Settings& s) { s.preview()->setEnabled(false); });
    auto cell = picker->assetsViewController()->cellAt(0);
    ui::TouchSequence finger(app_.window());
    const ui::Rect r = cell->convertTo(cell->bounds(), nullptr);
    ASSERT_EQ(finger.begin({{r.x + 10, r.y + 10}}), std::nullopt);
    app_.advance(0.6);
    finger.end();
    app_.advance(1);
    EXPECT_EQ(picker->topViewController(), picker->assetsViewController());
    EXPECT_EQ(picker->assetsViewController()->selectionFeedback().selectionsChanged, 0);
}

// A long press pushes a preview, and the expand animator flies a moving picture. Until the
// preview's picture arrives, the moving picture is the cell's thumbnail, framed as the preview's
// image view in aspect fit. Another screen pushed and popped gets nil animation controllers, so it
// moves the standard way with no drag.
TEST_F(PhotoLibraryPickerTest, TheZoomFliesTheThumbnailClippedToWhereThePreviewShowsIt) {
    auto picker = open();
    app_.settle();
    auto grid = picker->assetsViewController();
    auto cell = grid->cellAt(0);
    ASSERT_TRUE(cell && cell->imageView()->image());
    const auto& zoom = picker->zoomTransitionDelegate();
    // Called directly, as the grid reports a long press.
    picker->assetsViewControllerDidLongPressCell(*grid, *cell, grid->fetchResult().objectAt(0));
    auto preview = std::dynamic_pointer_cast<PreviewViewController>(picker->topViewController());
    ASSERT_TRUE(preview);
    auto moving = zoom->expandAnimator()->movingPicture();
    ASSERT_TRUE(moving);
    // The preview's picture has not arrived yet: the cell's thumbnail flies in its place, to the
    // preview's image view and in its content mode.
    ASSERT_EQ(preview->imageView()->image(), nullptr);
    EXPECT_EQ(moving->image(), cell->imageView()->image());
    const auto& destination = preview->imageView();
    // The destination image view's bounds, converted into the moving picture's superview.
    EXPECT_EQ(moving->frame(), destination->superview()->convertTo(destination->bounds(),
                                                                   moving->superview().get()));
    EXPECT_EQ(moving->contentMode(), ui::ContentMode::ScaleAspectFit);
    // The moving picture keeps to its frame: filling a square with the 3:2 thumbnail, painted in a
    // room 5 points larger all round, it leaves the room bare at its sides.
    auto room = std::make_shared<ui::View>(ui::Rect{0, 0, 50, 50});
    room->layer()->setBackgroundColor(kGrey);
    moving->setFrame({5, 5, 40, 40});
    moving->setContentMode(ui::ContentMode::ScaleAspectFill);
    room->addSubview(moving);
    const auto painted = ui::render(*room, 4);
    ASSERT_TRUE(painted);
    EXPECT_GT(ui::test::inkCount(*painted, {5, 5, 40, 40}, kGrey), 40 * 40 * 8);
    EXPECT_EQ(ui::test::inkCount(*painted, {0, 0, 5, 50}, kGrey), 0);
    EXPECT_EQ(ui::test::inkCount(*painted, {45, 0, 5, 50}, kGrey), 0);
    // Drops the test's references before the clock runs the transition on.
    moving.reset();
    room.reset();
    app_.advance(1);
    EXPECT_EQ(picker->topViewController(), preview);
    // The pushed preview now carries the drag's pan recogniser.
    ASSERT_TRUE(zoom->dragController()->panRecognizer());
    picker->pop(false);
    app_.advance(1);

    // Another screen moves the standard way and gets no drag.
    auto other = std::make_shared<ui::ViewController>();
    EXPECT_EQ(zoom->animationController(*picker, ui::NavigationController::Operation::Push, grid,
                                        other),
              nullptr);
    picker->push(other, true);
    EXPECT_EQ(zoom->expandAnimator()->movingPicture(), nullptr);
    app_.advance(1);
    EXPECT_EQ(picker->topViewController(), other);
    EXPECT_TRUE(other->view()->gestureRecognizers().empty());
    EXPECT_EQ(zoom->animationController(*picker, ui::NavigationController::Operation::Pop, other,
                                        grid),
              nullptr);
}

// The zoom delegate also serves presentations: the expand animator presents, the shrink animator
// dismisses, and each dismissal gets a new interaction controller, never the drag controller. A
// screen presented with this delegate gets no drag, so a downward drag neither moves nor dismisses
// it, and presenting it again adds no recognisers to the picker's view.
TEST_F(PhotoLibraryPickerTest, TheZoomDelegateAlsoServesPresentations) {
    auto picker = open();
    const auto& zoom = picker->zoomTransitionDelegate();
    auto preview = PreviewBuilder::createPreviewController(PhotoLibrary::shared().asset(ids_[0]),
                                                           picker->settings());
    EXPECT_EQ(zoom->animationControllerForPresented(preview, picker), zoom->expandAnimator());
    EXPECT_EQ(zoom->animationControllerForDismissed(preview), zoom->shrinkAnimator());
    const auto first = zoom->interactionControllerForDismissal(zoom->shrinkAnimator());
    const auto second = zoom->interactionControllerForDismissal(zoom->shrinkAnimator());
    EXPECT_TRUE(std::dynamic_pointer_cast<ZoomInteractionController>(first));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZoomInteractionController>(second));
    EXPECT_NE(first, second) << "a new one for each dismissal";
    EXPECT_NE(first, zoom->dragController());

    // A screen presented and dismissed with it comes and goes on the clock. It gets no drag
    // (that belongs to pushed previews): a drag on it moves nothing.
    auto shown = std::make_shared<ui::ViewController>();
    shown->setTransitioningDelegate(zoom);
    shown->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    picker->present(shown, true);
    app_.advance(1);
    EXPECT_EQ(picker->presentedViewController(), shown);
    EXPECT_TRUE(shown->view()->gestureRecognizers().empty());
    EXPECT_EQ(zoom->dragController()->panRecognizer(), nullptr);
    {
        const ui::Rect frame = shown->view()->frame();
        ui::TouchSequence finger(app_.window());
        const ui::Point start{frame.width / 2, frame.height / 4};
        EXPECT_EQ(finger.begin({start}), std::nullopt);
        // Twelve steps of 10 points each, 0.02 seconds apart: a drag 120 points down.
        for (int step = 1; step <= 12; ++step) {
            app_.advance(0.02);
            finger.move({ui::Point{start.x, start.y + 10.0 * step}});
        }
        finger.end();
    }
    app_.advance(1);
    EXPECT_EQ(picker->presentedViewController(), shown);
    EXPECT_TRUE(shown->view()->transform().isIdentity());
    // The picker view's recogniser count before the dismissal, compared after it.
    const auto recognizers = picker->view()->gestureRecognizers().size();
    shown->dismiss(true);
    app_.advance(1);
    app_.settle();
    EXPECT_EQ(picker->presentedViewController(), nullptr);
    EXPECT_EQ(picker->view()->gestureRecognizers().size(), recognizers)
            << "the screen shown again gets no drag either";
}

// The drag that dismisses a pushed preview begins only sideways or downwards, and whether it
// completes is decided by the latest update alone. As the table shows, 70 points down gives
// progress 1 and completes, while a later 60 gives 60 / 70 and does not. The scale is 1 - y /
// height, floored at kMinimumScale, while the centre follows the finger both ways. A cancel
// restores the preview whole; a finish pops back to the grid.
TEST_F(PhotoLibraryPickerTest, DragToDismissDecidesOnTheLatestUpdate) {
    auto picker = open();
    auto grid = picker->assetsViewController();
    auto cell = grid->cellAt(0);
    picker->assetsViewControllerDidLongPressCell(*grid, *cell, grid->fetchResult().objectAt(0));
    app_.advance(1);
    auto preview = std::dynamic_pointer_cast<PreviewViewController>(picker->topViewController());
    ASSERT_TRUE(preview);
    auto drag = picker->zoomTransitionDelegate()->dragController();
    auto pan = drag->panRecognizer();
    ASSERT_TRUE(pan);
    // A drag that starts upwards never begins; sideways or downwards does.
    auto superview = pan->view()->superview();
    // Translations are set in the coordinates of the pan view's superview.
    pan->setTranslation({0, -5}, superview.get());
    EXPECT_FALSE(drag->gestureRecognizerShouldBegin(*pan));
    pan->setTranslation({20, 0}, superview.get());
    EXPECT_TRUE(drag->gestureRecognizerShouldBegin(*pan));

    struct Step {
        ui::Point translation;
        double progress;
        double scale;
        bool completes;
    };

    const double height = grid->view()->frame().height;
    // Steps after one begin, each judged on its own translation: sideways or upwards leaves
    // progress 0 and scale 1; a drag of ten heights reaches progress 1 at the minimum scale.
    const Step steps[] = {
            {{50, 0}, 0, 1, false},
            {{0, -30}, 0, 1, false},
            {{0, 70}, 1, 1 - 70 / height, true},
            {{0, 60}, 60.0 / 70, 1 - 60 / height, false},
            {{0, 10 * height}, 1, ZoomInteractionController::kMinimumScale, true},
    };
    drag->begin();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.translation.y);
        drag->update(s.translation);
        EXPECT_DOUBLE_EQ(drag->progress(), s.progress);
        EXPECT_DOUBLE_EQ(preview->view()->transform().a, s.scale);
        // The preview's centre follows the finger exactly, both ways.
        EXPECT_EQ(preview->view()->transform().tx, s.translation.x);
        EXPECT_EQ(preview->view()->transform().ty, s.translation.y);
        EXPECT_EQ(drag->hasCompleted(), s.completes);
    }
    // A drag that is cancelled partway must still restore the preview whole.
    drag->update({0, 60});
    drag->cancel();
    // Restored whole: full size, and back where it was.
    EXPECT_EQ(preview->view()->transform().a, 1);
    EXPECT_EQ(preview->view()->transform().d, 1);
    EXPECT_EQ(preview->view()->transform().tx, 0);
    EXPECT_EQ(preview->view()->transform().ty, 0);
    EXPECT_EQ(picker->topViewController(), preview);
    drag->begin();
    drag->update({0, 80});
    drag->finish();
    app_.advance(1);
    EXPECT_EQ(picker->topViewController(), grid);
}

}  // namespace
}  // namespace pelmar
