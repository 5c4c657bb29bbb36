/*
 * Checks how ImageManager sizes, orients, caches, cancels, errors on and downloads pictures, each
 * test against a fresh shared PhotoLibrary kept in a per-test temporary folder. The fixture points
 * the library at that folder in SetUp and resets it in TearDown, so identifiers, manifests and
 * downloaded cloud state never carry from one test to the next. Tests register files through add,
 * which fetches the Asset back by its identifier. They then call request, which spins the main run
 * loop and gathers every delivery until one arrives that is not degraded.
 */
#include "pelmar/platform/photos/ImageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/image/testing/ImageFixtures.h"
#include "pelmar/platform/photos/PhotoLibrary.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "testing/Matchers.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TwoColourMovie.h"

namespace pelmar::photos {
namespace {

using dispatch::RunLoop;

class ImageManagerTest : public dispatch::test::MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        // The library's manifest and any copies land under the temporary folder, so they are
        // removed with it.
        PhotoLibrary::shared().reset(dir_.path() / "library");
    }

    void TearDown() override {
        // Resetting without a folder drops every asset, observer and authorization setting and
        // restarts identifiers at 1, so the next test starts from the same numbers.
        PhotoLibrary::shared().reset();
        MainLoopFixture::TearDown();
    }

    // addAsset only reports an identifier, so the Asset is looked up again in the library's
    // current state; a file the probe rejects gives no asset, which is why callers assert on it
    // where it matters.
    AssetPtr add(const std::filesystem::path& file) {
        const auto id = PhotoLibrary::shared().addAsset({.file = file}).localIdentifier;
        return PhotoLibrary::shared().asset(id);
    }

    struct Delivery {
        std::shared_ptr<image::Bitmap> image;
        ImageResultInfo info;
    };

    // The handler can run more than once: degraded pictures arrive first and `done` turns true
    // only on a delivery that is not degraded, so the last element of the result is the final
    // picture.
    std::vector<Delivery> request(ImageManager& manager,
                                  const AssetPtr& asset,
                                  PixelSize size,
                                  ImageContentMode mode) {
        std::vector<Delivery> out;
        bool done = false;
        manager.requestImage(
                asset, size, mode, {},
                [&](std::shared_ptr<image::Bitmap> image, const ImageResultInfo& info) {
                    out.push_back({image, info});
                    done = !info.degraded;
                });
        EXPECT_TRUE(RunLoop::runUntil([&] { return done; }));
        return out;
    }

    pelmar::test::TempDir dir_;
};

// Worked sizes: 1600x1200 fitted in 256x256 scales by 256/1600 = 0.16 to 256x192; filled it scales
// by 256/1200 to 341.3x256, kept as 341; 300x600 fitted in 100x100 scales by 1/6 to 50x100; into
// 1000x1000 the scale would exceed 1, so the picture stays 300x600.
TEST_F(ImageManagerTest, ThumbnailsFitOrFillTheTargetWithoutEnlarging) {
    auto manager = std::make_shared<ImageManager>();
    const auto jpeg = add(test::writeJpeg(dir_.path(), "wide.jpg", 1600, 1200));
    const auto png = add(test::writePng(dir_.path(), "tall.png", 300, 600));

    struct Case {
        const char* name;
        AssetPtr asset;
        PixelSize target;
        ImageContentMode mode;
        int width, height;
    };

    const Case cases[] = {
            {"JpegFit", jpeg, {256, 256}, ImageContentMode::AspectFit, 256, 192},
            {"JpegFill", jpeg, {256, 256}, ImageContentMode::AspectFill, 341, 256},
            {"PngFit", png, {100, 100}, ImageContentMode::AspectFit, 50, 100},
            {"NeverLarger", png, {1000, 1000}, ImageContentMode::AspectFill, 300, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto deliveries = request(*manager, c.asset, c.target, c.mode);
        ASSERT_FALSE(deliveries.empty());
        // The final delivery is the one that is not degraded, which is where the requested size
        // must hold.
        const auto& final = deliveries.back();
        ASSERT_TRUE(final.image);
        EXPECT_EQ(final.image->width(), c.width);
        EXPECT_EQ(final.image->height(), c.height);
    }
}

// A movie's thumbnail converts its pictures by the colours the movie names: a BT.709 movie (as HD
// cameras write) shows its red and green as they were filmed, not as BT.601 would make them.
TEST_F(ImageManagerTest, AMoviesThumbnailShowsTheColoursTheMovieNames) {
    auto manager = std::make_shared<ImageManager>();
    const auto file = dir_.path() / "bt709.mp4";
    // A non-zero status means the movie could not be made, and the program's output is printed
    // with the failure.
    const auto made = pelmar::test::TwoColourMovie{.matrix = "bt709"}.write(file);
    ASSERT_EQ(made.status, 0) << made.output;
    const auto movie = add(file);
    ASSERT_EQ(movie->mediaType(), AssetMediaType::Video);

    const auto deliveries = request(*manager, movie, {160, 120}, ImageContentMode::AspectFit);
    ASSERT_FALSE(deliveries.empty());
    const auto& picture = deliveries.back().image;
    ASSERT_TRUE(picture);
    // The second argument tells the matcher whether the bitmap's bytes are in BGRA order.
    EXPECT_TRUE(pelmar::test::ShowsRedAndGreen(picture.get(),
                                               picture->format() == image::PixelFormat::BGRA8));
}

// Each stored orientation from the fixtures gives a quadrant pattern stored turned so that its
// EXIF tag stands it upright, written once as a JPEG and once as a PNG carrying the same tag; both
// must read as 64x48 and come out with the quadrants upright.
TEST_F(ImageManagerTest, PicturesComeOutUprightWhateverTheirExifOrientation) {
    auto manager = std::make_shared<ImageManager>();
    for (const auto& c : image::test::kStoredOrientations) {
        const auto stored = image::test::storedQuadrants(c, 64, 48);

        const struct {
            std::string file;
            std::string bytes;
        } files[] = {{std::string(c.name) + ".jpg",
                      image::test::withExifOrientation(image::test::jpeg(*stored), c.exif)},
                     {std::string(c.name) + ".png",
                      image::test::pngWithExifOrientation(image::test::png(*stored), c.exif)}};

        for (const auto& file : files) {
            SCOPED_TRACE(file.file);
            std::ofstream(dir_.path() / file.file, std::ios::binary) << file.bytes;
            const auto asset = add(dir_.path() / file.file);
            ASSERT_TRUE(asset);
            // The asset reports the size as displayed, 64x48, whatever turn the stored pixels
            // have.
            EXPECT_EQ(asset->pixelWidth(), 64);
            EXPECT_EQ(asset->pixelHeight(), 48);
            const auto deliveries = request(*manager, asset, {64, 48}, ImageContentMode::AspectFit);
            ASSERT_FALSE(deliveries.empty());
            const auto& picture = deliveries.back().image;
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width(), 64);
            EXPECT_EQ(picture->height(), 48);
            EXPECT_EQ(image::test::quadrantMismatch(*picture, image::test::kUprightQuadrants), "");
        }
    }
}

// A movie whose pictures are stored turned and tagged with the rotation that stands them up
// (its display matrix), as phones record upright video. The tag is ffmpeg's "rotate", which its
// version 5 turns into a matrix turning counter-clockwise; ffmpeg's own picture of the movie shows
// the tag does what the case means.
TEST_F(ImageManagerTest, AMoviesSizeAndThumbnailAreAsTheMovieIsShown) {
    auto manager = std::make_shared<ImageManager>();

    const struct {
        int exif;
        int rotation;
    } cases[] = {{1, 0}, {6, 270}, {3, 180}, {8, 90}};

    for (const auto& c : cases) {
        // Each EXIF value in the cases must exist in kStoredOrientations, since the found element
        // is dereferenced without a check.
        const auto& orientation = *std::find_if(image::test::kStoredOrientations.begin(),
                                                image::test::kStoredOrientations.end(),
                                                [&](const auto& o) { return o.exif == c.exif; });
        SCOPED_TRACE(orientation.name);
        const auto stored = dir_.path() / (std::string(orientation.name) + ".png");
        // The PNG has no orientation tag, so the encoded movie holds the pixels as stored, turned.
        std::ofstream(stored, std::ios::binary)
                << image::test::png(*image::test::storedQuadrants(orientation, 64, 48));
        const auto plain = dir_.path() / (std::string(orientation.name) + "-plain.mp4");
        const auto tagged = dir_.path() / (std::string(orientation.name) + ".mp4");
        // 64 and 48 are both even, as yuv420p needs, since its colour planes are half the width
        // and height.
        const auto encoded = pelmar::test::RunProgram(
                "ffmpeg", "-y -loglevel error -i '" + stored.string()
                                  + "' -frames:v 2 -c:v libx264 -pix_fmt yuv420p '" + plain.string()
                                  + "'");
        ASSERT_EQ(encoded.status, 0) << encoded.output;
        // Copying the streams rewrites only the container, adding the rotation tag without
        // re-encoding the pictures.
        const auto rotated = pelmar::test::RunProgram(
                "ffmpeg", "-y -loglevel error -i '" + plain.string()
                                  + "' -c copy -metadata:s:v rotate=" + std::to_string(c.rotation)
                                  + " '" + tagged.string() + "'");
        ASSERT_EQ(rotated.status, 0) << rotated.output;
        const auto shown = dir_.path() / (std::string(orientation.name) + "-shown.png");
        // ffmpeg rotates by the display matrix when it decodes, so this frame is the movie as a
        // player shows it; checking it first separates a wrong tag from a wrong manager.
        const auto played = pelmar::test::RunProgram(
                "ffmpeg", "-y -loglevel error -i '" + tagged.string() + "' -frames:v 1 '"
                                  + shown.string() + "'");
        ASSERT_EQ(played.status, 0) << played.output;
        std::ifstream in(shown, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        const auto reference = image::ImageDecoder::decode(bytes).bitmap;
        ASSERT_TRUE(reference);
        ASSERT_EQ(image::test::quadrantMismatch(*reference, image::test::kUprightQuadrants), "")
                << "ffmpeg shows the movie upright";
        const auto movie = add(tagged);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->mediaType(), AssetMediaType::Video);
        EXPECT_EQ(movie->pixelWidth(), 64);
        EXPECT_EQ(movie->pixelHeight(), 48);
        // 32x24 has the same 4:3 ratio as the 64x48 shown size, so fit and fill must both give
        // exactly 32x24.
        for (const auto mode : {ImageContentMode::AspectFit, ImageContentMode::AspectFill}) {
            const auto deliveries = request(*manager, movie, {32, 24}, mode);
            ASSERT_FALSE(deliveries.empty());
            const auto& picture = deliveries.back().image;
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width(), 32);
            EXPECT_EQ(picture->height(), 24);
            EXPECT_EQ(image::test::quadrantMismatch(*picture, image::test::kUprightQuadrants), "");
        }
    }
}

// A 2000x1500 request first gets a small degraded picture, at most 128 wide, then the full one;
// asking again must not decode the file again.
TEST_F(ImageManagerTest, LargeRequestsGetADegradedPictureFirstAndRepeatsComeFromTheCache) {
    auto manager = std::make_shared<ImageManager>();
    const auto jpeg = add(test::writeJpeg(dir_.path(), "big.jpg", 2000, 1500));
    const auto first = request(*manager, jpeg, {2000, 1500}, ImageContentMode::AspectFit);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0].info.degraded);
    EXPECT_LE(first[0].image->width(), 128);
    EXPECT_EQ(first[1].image->width(), 2000);
    // The decode count is taken after the first request has finished, so any growth would come
    // from the repeat.
    const int decodes = manager->counters().decodes;
    request(*manager, jpeg, {2000, 1500}, ImageContentMode::AspectFit);
    EXPECT_EQ(manager->counters().decodes, decodes);
}

// The first request is cancelled before the run loop turns. The second shows that the manager has
// worked through its queue, and draining the loop afterwards gives a late delivery of the first
// one every chance to appear.
TEST_F(ImageManagerTest, ACancelledRequestNeverDeliversAndIdsAreNeverZero) {
    auto manager = std::make_shared<ImageManager>();
    const auto jpeg = add(test::writeJpeg(dir_.path(), "a.jpg", 64, 64));
    bool called = false;
    const auto id = manager->requestImage(jpeg, {32, 32}, ImageContentMode::AspectFill, {},
                                          [&](auto, const auto&) { called = true; });
    EXPECT_GT(id, 0);
    manager->cancelImageRequest(id);
    bool other = false;
    manager->requestImage(jpeg, {32, 32}, ImageContentMode::AspectFill, {},
                          [&](auto, const auto&) { other = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return other; }));
    RunLoop::runUntilIdle();
    EXPECT_FALSE(called);
}

TEST_F(ImageManagerTest, ABurstOfRequestsAllArriveAndThoseCancelledWhileWaitingAreNeverDecoded) {
    auto manager = std::make_shared<ImageManager>();
    constexpr int kCount = 40;
    std::vector<AssetPtr> assets;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "p" + std::to_string(i);
        assets.push_back(add(i % 2 == 0 ? test::writeJpeg(dir_.path(), name + ".jpg", 320, 240, i)
                                        : test::writePng(dir_.path(), name + ".png", 320, 240, i)));
    }
    std::vector<int> delivered(kCount, 0);
    int cancelled = 0;
    // Every third request, i = 0, 3, …, 39, is cancelled at once: 14 of the 40, which leaves 26
    // that must deliver.
    for (int i = 0; i < kCount; ++i) {
        const auto id = manager->requestImage(
                assets[static_cast<std::size_t>(i)], {64, 64}, ImageContentMode::AspectFit, {},
                [&, i](std::shared_ptr<image::Bitmap> image, const ImageResultInfo&) {
                    // An image adds 1 and a null delivery adds 100, so a final total of exactly 1
                    // means one delivery carrying a picture, while duplicates or null results show
                    // as other values.
                    delivered[static_cast<std::size_t>(i)] += image ? 1 : 100;
                });
        if (i % 3 == 0) {
            manager->cancelImageRequest(id);
            ++cancelled;
        }
    }
    // The loop waits only for the requests that were not cancelled.
    ASSERT_TRUE(RunLoop::runUntil([&] {
        for (int i = 0; i < kCount; ++i) {
            if (i % 3 != 0 && delivered[static_cast<std::size_t>(i)] == 0) {
                return false;
            }
        }
        return true;
    }));
    // Draining the loop lets any stray delivery to a cancelled request land before the totals are
    // checked.
    RunLoop::runUntilIdle();
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], i % 3 == 0 ? 0 : 1);
    }
    // Only the few that had a decoder before their cancel arrived may have been decoded.
    EXPECT_LE(manager->counters().decodes, kCount - cancelled + 8);
}

TEST_F(ImageManagerTest, AnUnreadableFileGivesNoImageAndAnError) {
    auto manager = std::make_shared<ImageManager>();
    const auto jpeg = add(test::writeJpeg(dir_.path(), "gone.jpg", 16, 16));
    // The file exists when it is added, so the asset is made, and is gone by the time the picture
    // is asked for.
    std::filesystem::remove(jpeg->file());
    // A failed read gives exactly one delivery with no image and no degraded picture first.
    const auto deliveries = request(*manager, jpeg, {16, 16}, ImageContentMode::AspectFit);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].image);
    EXPECT_THAT(deliveries[0].info.error,
                ::testing::Optional(
                        pelmar::test::IsError(kPhotosErrorDomain, kPhotosErrorInvalidResource)));
}

TEST_F(ImageManagerTest, ACloudAssetNeedsNetworkAccessAndReportsItsDownload) {
    auto manager = std::make_shared<ImageManager>();
    // A picture of several download pieces.
    const auto file = test::writeJpeg(dir_.path(), "cloud.jpg", 640, 480);
    // More than two chunks means at least three download pieces, which the at-least-three progress
    // reports below rely on.
    ASSERT_GT(std::filesystem::file_size(file), 2 * ImageManager::kCloudChunkBytes);
    const auto id =
            PhotoLibrary::shared().addAsset({.file = file, .inCloud = true}).localIdentifier;
    const auto asset = PhotoLibrary::shared().asset(id);
    ASSERT_TRUE(asset->isInCloud());

    struct Case {
        const char* name;
        bool network;
        bool image;
        bool progress;  // reported
    };

    // The cases run in order: the third passes only because the second has already downloaded the
    // file.
    const Case cases[] = {
            {"without network access: refused", false, false, false},
            {"with it: downloaded in pieces", true, true, true},
            {"once downloaded it stays on the device", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto progress = std::make_shared<std::vector<double>>();
        ImageRequestOptions options;
        options.networkAccessAllowed = c.network;
        options.deliveryMode = ImageDeliveryMode::HighQualityFormat;
        options.synchronous = true;  // progress on this thread too
        // The vector is shared by pointer, so the handler can keep it alive beyond this iteration.
        options.progressHandler = [progress](double p) { progress->push_back(p); };
        std::shared_ptr<image::Bitmap> image;
        std::optional<Error> error;
        manager->requestImage(asset, {64, 48}, ImageContentMode::AspectFit, options,
                              [&](std::shared_ptr<image::Bitmap> bitmap, const ImageResultInfo& i) {
                                  image = std::move(bitmap);
                                  error = i.error;
                              });
        EXPECT_EQ(image != nullptr, c.image);
        if (!c.image) {
            EXPECT_THAT(error, ::testing::Optional(pelmar::test::IsError(
                                       kPhotosErrorDomain, kPhotosErrorNetworkAccessRequired)));
        }
        EXPECT_EQ(!progress->empty(), c.progress);
        if (c.progress) {
            EXPECT_GE(progress->size(), 3u);
            EXPECT_TRUE(std::is_sorted(progress->begin(), progress->end()));
            EXPECT_EQ(progress->back(), 1.0);
        }
    }

    // A live photo's request carries the same options.
    const auto live = PhotoLibrary::shared()
                              .addAsset({.file = test::writeJpeg(dir_.path(), "l.jpg", 640, 480, 2),
                                         .mediaSubtypes = kAssetMediaSubtypePhotoLive,
                                         .pairedVideo = dir_.path() / "l.mov",
                                         .inCloud = true})
                              .localIdentifier;
    std::vector<double> progress;
    std::optional<LivePhoto> got;
    bool done = false;
    LivePhotoRequestOptions liveOptions;
    liveOptions.networkAccessAllowed = true;
    liveOptions.deliveryMode = ImageDeliveryMode::HighQualityFormat;
    // This request is not synchronous, so progress may be reported off the main thread; each value
    // is posted to the main queue, which the test's run loop drains.
    liveOptions.progressHandler = [&](double p) {
        dispatch::Queue::main()->async([&progress, p] { progress.push_back(p); });
    };
    manager->requestLivePhoto(PhotoLibrary::shared().asset(live), {640, 480},
                              ImageContentMode::AspectFit, liveOptions,
                              [&](std::optional<LivePhoto> photo) {
                                  got = std::move(photo);
                                  done = true;
                              });
    // The wait runs the main loop, which also delivers the posted progress values.
    ASSERT_TRUE(RunLoop::runUntil([&] { return done; }));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->still->width(), 640);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(ImageManagerTest, AVideosFileFollowsTheVideoOptionsForTheCloud) {
    auto manager = std::make_shared<ImageManager>();
    const auto file = test::writeMovie(dir_.path(), "cloud.mp4", 1, 160, 120);
    const auto id =
            PhotoLibrary::shared().addAsset({.file = file, .inCloud = true}).localIdentifier;
    const auto asset = PhotoLibrary::shared().asset(id);
    ASSERT_EQ(asset->mediaType(), AssetMediaType::Video);

    struct Case {
        const char* name;
        bool network;
        bool file;
        bool progress;
    };

    const Case cases[] = {
            {"without network access: no file", false, false, false},
            {"with it: downloaded, then handed out", true, true, true},
            {"once downloaded it stays on the device", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto progress = std::make_shared<std::vector<double>>();
        VideoRequestOptions options;
        options.networkAccessAllowed = c.network;
        // Progress is posted to the main queue for the same reason as the live photo's above.
        options.progressHandler = [progress](double p) {
            dispatch::Queue::main()->async([progress, p] { progress->push_back(p); });
        };
        std::optional<std::filesystem::path> got;
        bool done = false;
        manager->requestAVAsset(asset, options, [&](std::optional<std::filesystem::path> f) {
            got = std::move(f);
            done = true;
        });
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }));
        // Draining after the result lets progress values posted before it arrive before they are
        // checked.
        RunLoop::runUntilIdle();
        EXPECT_EQ(got.has_value(), c.file);
        if (c.file) {
            // The path handed out is the file given to addAsset.
            EXPECT_EQ(*got, file);
        }
        EXPECT_EQ(!progress->empty(), c.progress);
        if (c.progress) {
            EXPECT_EQ(progress->back(), 1.0);
        }
    }
}

TEST_F(ImageManagerTest, ANewLibraryDownloadsItsCloudAssetsAgain) {
    auto manager = std::make_shared<ImageManager>();
    // Adds a cloud asset and requests it synchronously, counting progress reports; any report
    // means the file was downloaded.
    const auto fetch = [&](const std::filesystem::path& file) {
        const auto id =
                PhotoLibrary::shared().addAsset({.file = file, .inCloud = true}).localIdentifier;
        int reports = 0;
        ImageRequestOptions options;
        options.networkAccessAllowed = true;
        options.deliveryMode = ImageDeliveryMode::HighQualityFormat;
        options.synchronous = true;
        options.progressHandler = [&](double) { ++reports; };
        manager->requestImage(PhotoLibrary::shared().asset(id), {64, 48},
                              ImageContentMode::AspectFit, options, [](auto, const auto&) {});
        return std::make_pair(id, reports);
    };
    const auto [first, firstReports] = fetch(test::writeJpeg(dir_.path(), "a.jpg", 64, 48));
    EXPECT_GT(firstReports, 0);
    // The library starts over; its first asset takes the same identifier but is another file,
    // still in the cloud.
    PhotoLibrary::shared().reset(dir_.path() / "library2");
    const auto [second, secondReports] = fetch(test::writeJpeg(dir_.path(), "b.jpg", 64, 48, 2));
    ASSERT_EQ(first, second);
    EXPECT_GT(secondReports, 0) << "downloaded again";
}

}  // namespace
}  // namespace pelmar::photos
