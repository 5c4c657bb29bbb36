#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "pelmar/platform/av/AssetExportSession.h"
#include "pelmar/platform/av/AssetWriter.h"
#include "pelmar/platform/av/ImageGenerator.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/media/PixelBuffer.h"
#include "pelmar/platform/media/SampleBuffer.h"
#include "testing/TempDir.h"
#include "testing/TwoColourMovie.h"

// Colours of the movies the SDK writes and reads: pictures of two known colours (sRGB 200,40,40 on
// the left, 40,200,40 on the right) come back within 3 levels, and the movies written name their
// colours.

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using pelmar::test::kMovieGreen;
using pelmar::test::kMovieRed;
using pelmar::test::NearColour;
using pelmar::test::Rgb;
using pelmar::test::ShowsRedAndGreen;
using test::MovieProbe;

// The colours ffmpeg decodes (honouring the movie's colour description) in the middle of the left
// and the right half of frame `index`.
::testing::AssertionResult DecodesRedAndGreen(const std::filesystem::path& movie,
                                              int width,
                                              int height,
                                              int index) {
    const auto left = MovieProbe::pixel(movie, index, width / 4, height / 2);
    const auto right = MovieProbe::pixel(movie, index, width * 3 / 4, height / 2);
    if (!left || !right) {
        return ::testing::AssertionFailure() << "ffmpeg cannot decode " << movie;
    }
    if (auto red = NearColour(*left, kMovieRed); !red) {
        return red << " on the left";
    }
    if (auto green = NearColour(*right, kMovieGreen); !green) {
        return green << " on the right";
    }
    return ::testing::AssertionSuccess();
}

// The description a movie with `space`'s matrix, primaries and transfer and `range` carries.
std::string Description(const std::string& space, const std::string& range) {
    return space + "/" + space + "/" + space + "/" + range;
}

// A BGRA camera or screen picture: red on the left, green on the right, at `seconds`.
std::shared_ptr<media::SampleBuffer> RedAndGreenSample(int width, int height, double seconds) {
    auto picture = media::PixelBuffer::create(width, height, media::PixelFormat::BGRA32);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture->data() + static_cast<size_t>(y) * picture->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const Rgb& c = x < width / 2 ? kMovieRed : kMovieGreen;
            row[4 * x] = static_cast<uint8_t>(c[2]);
            row[4 * x + 1] = static_cast<uint8_t>(c[1]);
            row[4 * x + 2] = static_cast<uint8_t>(c[0]);
            row[4 * x + 3] = 255;
        }
    }
    return media::SampleBuffer::createForImageBuffer(
            picture,
            {media::Time::make(1, 30), media::Time::makeWithSeconds(seconds, 1'000'000'000),
             media::Time::invalid()});
}

// Runs an export and waits for it to finish.
void Export(const std::string& source,
            const std::filesystem::path& to,
            std::string_view preset,
            double from,
            double length) {
    auto exporter = AssetExportSession::create(URLAsset::create(source), preset);
    ASSERT_TRUE(exporter);
    exporter->setOutputURL(to);
    exporter->setOutputFileType(std::string(kFileTypeMPEG4));
    exporter->setTimeRange(TimeRange::seconds(from, length));
    std::promise<void> done;
    exporter->exportAsynchronously([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    ASSERT_EQ(exporter->status(), AssetExportSession::Status::Completed)
            << (exporter->error() ? exporter->error()->message : "");
}

using MovieColoursIntegrationTest = dispatch::test::MainLoopFixture;

// Camera and screen pictures written at the sizes the recorders write (the camera recorders'
// HD and SD sizes and their portrait default, the screen recorder's 375 x 667 points), then a
// trim of each: HD movies hold BT.709, SD movies BT.601, limited range, and say so.
TEST_F(MovieColoursIntegrationTest, WrittenMoviesHoldAndNameHdOrSdColoursAndATrimKeepsThem) {
    struct Case {
        const char* name;
        int width;
        int height;
        const char* colours;  // as ffprobe names the matrix, primaries and transfer
    } cases[] = {
            {"camera at 1280 x 720", 1280, 720, "bt709"},
            {"camera at 640 x 480", 640, 480, "smpte170m"},
            {"camera in portrait at 1080 x 1920", 1080, 1920, "bt709"},
            {"screen at 374 x 666", 374, 666, "smpte170m"},
    };

    pelmar::test::TempDir folder("movie-colours");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto movie =
                folder.path() / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".mov");
        auto writer = AssetWriter::create(movie, AssetWriter::FileType::QuickTimeMovie);
        auto video = AssetWriterInput::createVideo({c.width, c.height});
        writer->addInput(video);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(media::Time::make(0, 1));
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(RunLoop::runUntil([&] { return video->isReadyForMoreMediaData(); }, 60));
            ASSERT_TRUE(video->append(RedAndGreenSample(c.width, c.height, i / 30.0)));
        }
        std::atomic<bool> finished{false};
        writer->finishWriting([&] { finished = true; });
        ASSERT_TRUE(RunLoop::runUntil([&] { return finished.load(); }, 60));
        ASSERT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error()->message;

        const auto probe = MovieProbe::probe(movie);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->colours(), Description(c.colours, "tv"));
        EXPECT_TRUE(DecodesRedAndGreen(movie, c.width, c.height, 10));

        const auto trimmed = folder.path() / (movie.stem().string() + "-trim.mp4");
        Export(movie.string(), trimmed, kAssetExportPresetHighestQuality, 0.2, 0.3);
        const auto trimProbe = MovieProbe::probe(trimmed);
        ASSERT_TRUE(trimProbe);
        EXPECT_EQ(trimProbe->colours(), Description(c.colours, "tv"));
        EXPECT_TRUE(DecodesRedAndGreen(trimmed, trimProbe->width, trimProbe->height, 2));
    }
}

// Movies made by ffmpeg with a colour description (or, at an HD size, without one, as BT.709 as
// HD cameras write it), read by the player, the thumbnail generator and an export.
class ReadMovieColoursIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    struct Source {
        const char* name;
        pelmar::test::TwoColourMovie movie;
        const char* written;  // the matrix an export of it names
    };

    std::filesystem::path make(const Source& s) {
        const auto movie =
                folder_.path()
                / (s.movie.matrix + "-" + s.movie.range + "-" + std::to_string(s.movie.height)
                   + (s.movie.tagged ? "" : "-untagged") + (s.movie.rgb ? "-rgb" : "") + ".mp4");
        const auto made = s.movie.write(movie);
        EXPECT_EQ(made.status, 0) << made.output;
        return movie;
    }

    pelmar::test::TempDir folder_{"read-colours"};
};

TEST_F(ReadMovieColoursIntegrationTest, PlayerThumbnailAndExportHonourTheMoviesColours) {
    const Source sources[] = {
            {"BT.709 at an SD size", {.matrix = "bt709"}, "bt709"},
            {"BT.709 in full range", {.matrix = "bt709", .range = "pc"}, "bt709"},
            {"BT.601 at an HD size",
             {.width = 1280, .height = 720, .matrix = "smpte170m"},
             "smpte170m"},
            {"RGB pictures", {.rgb = true}, "smpte170m"},
            {"HD without a description",
             {.width = 1280, .height = 720, .matrix = "bt709", .tagged = false},
             "bt709"},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const auto movie = make(s);

        auto player = std::make_shared<Player>(movie.string());
        std::shared_ptr<const image::Bitmap> shown;
        ASSERT_TRUE(RunLoop::runUntil([&] { return (shown = player->currentPicture()) != nullptr; },
                                      30));
        EXPECT_TRUE(ShowsRedAndGreen(shown.get(), /*bgra=*/true)) << "the player's picture";

        ImageGenerator thumbnails(movie);
        thumbnails.maximumWidth = 160;
        auto [thumbnail, error] = thumbnails.copyImage(media::Time::makeWithSeconds(0.5, 600));
        EXPECT_TRUE(ShowsRedAndGreen(thumbnail.get(), /*bgra=*/false)) << "the thumbnail";

        const auto exported = folder_.path() / (movie.stem().string() + "-export.mp4");
        Export(movie.string(), exported, kAssetExportPresetHighestQuality, 0.3, 0.5);
        const auto probe = MovieProbe::probe(exported);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->colours(), Description(s.written, s.movie.range));
        EXPECT_TRUE(DecodesRedAndGreen(exported, probe->width, probe->height, 1)) << "the export";
    }
}

}  // namespace
}  // namespace pelmar::av
