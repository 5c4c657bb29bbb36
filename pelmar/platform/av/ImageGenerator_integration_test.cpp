/*
 * Runs ImageGenerator against real movies in a temporary sandbox: movies made with ffmpeg, a
 * counting movie whose frames can be told apart, and a movie served over loopback HTTP. The cases
 * check the first picture's size and rotation, the errors for paths that cannot be read, which
 * frame the tolerances pick and the time reported for it, times counted from the movie's start
 * when its timestamps begin late, one handler call per requested time with failures past the end,
 * and a batch that opens the movie once. Asynchronous results go into shared state and an Outcome,
 * and the test thread waits on that Outcome.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/ImageGenerator.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "testing/CountingMovie.h"
#include "testing/Matchers.h"
#include "testing/TempSandbox.h"
#include "testing/Waits.h"

namespace pelmar::av {
namespace {

class ImageGeneratorIntegrationTest : public ::testing::Test {
protected:
    // That the picture of the 10 frames/s counting `movie` taken at `seconds` (at that time
    // exactly, or with the default tolerance) is frame `frame`, and is said to be at its time
    // (within `slack` seconds).
    static void expectFrameAt(const std::filesystem::path& movie,
                              double seconds,
                              bool exact,
                              int frame,
                              double slack) {
        ImageGenerator generator(movie);
        // Both tolerances must be zero to ask for the exact frame; left alone, both stay infinite,
        // and the key frame at or before the time is taken.
        if (exact) {
            generator.requestedTimeToleranceBefore = media::Time::zero();
            generator.requestedTimeToleranceAfter = media::Time::zero();
        }
        media::Time actual;
        // Timescale 600, so 2.3 s becomes 1380/600.
        auto [image, error] =
                generator.copyImage(media::Time::makeWithSeconds(seconds, 600), &actual);
        ASSERT_FALSE(error) << *error;
        EXPECT_TRUE(pelmar::test::ShowsFrame(image.get(), movie, frame));
        // The frame's own time is frame/10 at 10 frames/s, e.g. frame 23 at 2.3 s; the MP4 cases
        // allow 1e-6 of slack and the late-starting TS case 1e-3.
        EXPECT_NEAR(actual.seconds(), frame / 10.0, slack);
    }

    // A one-second movie from ffmpeg's test source, with `extra` output options.
    std::filesystem::path makeMovie(const std::string& name,
                                    const std::string& size,
                                    const std::string& extra = "") {
        const auto plain = sandbox_.root() / ("plain-" + name);
        const auto path = sandbox_.root() / name;
        // testsrc at rate 10 for duration 1 gives ten frames at the chosen size.
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size
                                 + ":rate=10:duration=1 -pix_fmt yuv420p '" + plain.string() + "'";
        // Stream metadata such as a rotation is kept only when the stream is copied.
        const std::string copy = "ffmpeg -nostdin -v error -y -i '" + plain.string() + "' -c copy "
                                 + extra + " '" + path.string() + "'";
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; a failed command is recorded, and the path is still returned.
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
        return path;
    }

    pelmar::test::TempSandbox sandbox_;
};

TEST_F(ImageGeneratorIntegrationTest, FirstFrameScaledToFitAndTurnedByTheTrackRotation) {
    // Worked numbers: 640x360 fitted into 320x320 scales by min(320/640, 320/360) = 0.5, giving
    // 320x180; 160x120 with a 1920x1080 limit stays 160x120; a 90-degree rotation swaps 320x240
    // into 240x320 only when the transform is applied.
    struct Case {
        const char* name;
        std::string size;
        std::string extra;
        bool applyTransform;
        int maxW;
        int maxH;
        int width;
        int height;
    } cases[] = {
            {"as stored", "320x240", "", true, 0, 0, 320, 240},
            {"scaled down to fit", "640x360", "", true, 320, 320, 320, 180},
            {"never scaled up", "160x120", "", true, 1920, 1080, 160, 120},
            {"rotated track", "320x240", "-metadata:s:v rotate=90", true, 0, 0, 240, 320},
            {"rotation ignored", "320x240", "-metadata:s:v rotate=90", false, 0, 0, 320, 240},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes m.mp4 again, and ffmpeg's -y overwrites the previous one.
        ImageGenerator generator(makeMovie("m.mp4", c.size, c.extra));
        generator.appliesPreferredTrackTransform = c.applyTransform;
        generator.maximumWidth = c.maxW;
        generator.maximumHeight = c.maxH;
        auto [image, error] = generator.copyImage(0);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_EQ(image->format(), image::PixelFormat::RGBA8);
    }
}

TEST_F(ImageGeneratorIntegrationTest, UnreadableFilesFailWithAnError) {
    const auto text = sandbox_.root() / "a.txt";
    // A text file that libavformat cannot recognise as any container, so opening fails.
    std::system(("echo hello > '" + text.string() + "'").c_str());

    struct Case {
        std::filesystem::path path;
        long code;
        std::string text;
    };

    const auto missing = sandbox_.root() / "missing.mp4";
    const Case cases[] = {
            {text, image::kImageErrorOpen,
             "cannot open " + text.string() + ": Invalid data found when processing input"},
            {missing, image::kImageErrorOpen,
             "cannot open " + missing.string() + ": No such file or directory"},
            // Nothing listens on port 1; the query (a session token) stays out of the text.
            {"http://127.0.0.1:1/m.mp4?token=SECRET", image::kImageErrorOpen,
             "cannot open http://127.0.0.1:1/m.mp4: Connection refused"},
    };
    // Each case goes through the asynchronous path, where a failure must come with a null image
    // and an error in the image domain.
    for (const auto& [path, code, message] : cases) {
        SCOPED_TRACE(path.string());
        pelmar::test::Outcome<std::optional<Error>> done;
        ImageGenerator(path).generateImageAsynchronously(
                0, [done](auto image, std::optional<Error> error) {
                    EXPECT_FALSE(image);
                    done.set(error);
                });
        const auto error = done.get();
        EXPECT_THAT(error, pelmar::test::IsError(image::kImageErrorDomain, code, message));
    }
}

TEST_F(ImageGeneratorIntegrationTest, ZeroToleranceTakesTheExactFrameTheDefaultTheKeyFrameBefore) {
    const auto movie = sandbox_.root() / "counting.mp4";
    ASSERT_EQ(pelmar::test::CountingMovie{}.write(movie).status, 0);  // key frames every 3 s

    // With key frames every 3 s, 2.3 s gives frame 23 when exact but key frame 0 by default, while
    // 3.0 s lands on a key frame, so both give frame 30; 11.95 s lies inside frame 119, which
    // begins at 11.9 s.
    struct Case {
        const char* name;
        double seconds;
        bool exact;
        int frame;
    } cases[] = {
            {"exact between key frames", 2.3, true, 23},
            {"default between key frames", 2.3, false, 0},
            {"exact on a key frame", 3.0, true, 30},
            {"default on a key frame", 3.0, false, 30},
            {"exact inside the last frame", 11.95, true, 119},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFrameAt(movie, c.seconds, c.exact, c.frame, 1e-6);
    }
}

TEST_F(ImageGeneratorIntegrationTest, TimesCountFromTheStartOfTheMovieAsThePlayersDo) {
    // An MPEG-TS file whose timestamps begin at 10 s: its first frame is at 0 for the player, and
    // so for thumbnails and the track's range.
    const auto movie = sandbox_.root() / "late.ts";
    pelmar::test::CountingMovie counting;
    counting.seconds = 4;
    counting.size = "160x120";
    // Counted in frames, as in the live playlist test, so at 10 frames/s this is one key frame a
    // second.
    counting.keyFrameInterval = 10;
    // Shifts every timestamp by 10 s, yet the track range, the duration and the thumbnail times
    // must still start at 0.
    counting.extra = "-output_ts_offset 10";
    ASSERT_EQ(counting.write(movie).status, 0);

    auto asset = URLAsset::create(movie.string());
    const auto tracks = asset->tracks(TrackMediaType::Video);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_NEAR(tracks.front()->timeRange().start.seconds(), 0.0, 1e-3);
    EXPECT_NEAR(tracks.front()->timeRange().duration.seconds(), 4.0, 0.05);
    EXPECT_NEAR(asset->duration().seconds(), 4.0, 0.05);

    // Key frames each second, so by default 2.3 s falls back to the key frame at 2.0 s (frame 20),
    // while exact gives frame 23; 3.95 s exact is frame 39, the last of the 4 s movie.
    struct Case {
        double seconds;
        bool exact;
        int frame;
    } cases[] = {{0.0, true, 0}, {2.3, true, 23}, {2.3, false, 20}, {3.95, true, 39}};

    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seconds << (c.exact ? " exact" : " key frame"));
        expectFrameAt(movie, c.seconds, c.exact, c.frame, 1e-3);
    }
}

TEST_F(ImageGeneratorIntegrationTest, EveryRequestedTimeGetsOneHandlerAndTimesPastTheEndFail) {
    const auto movie = sandbox_.root() / "counting.mp4";
    ASSERT_EQ(pelmar::test::CountingMovie{}.write(movie).status, 0);
    // The times are 0 s, 4 s, 12 s, 30 s and 8 s; 12 s is the end of the 12 s counting movie and
    // 30 s is past it, so both fail, and 8 s after them still succeeds, as a failure does not end
    // the batch.
    const std::vector<media::Time> times = {
            media::Time::make(0, 600), media::Time::make(4 * 600, 600),
            media::Time::make(12 * 600, 600), media::Time::make(30, 1), media::Time::make(8, 1)};

    struct Delivery {
        media::Time requested;
        bool image;
        ImageGenerator::Result result;
        std::optional<Error> error;
    };

    // What the generator's thread collects is shared with it, so a test that gives up waiting
    // leaves it nothing freed to write to.
    auto collected = std::make_shared<std::vector<Delivery>>();
    pelmar::test::Outcome<std::vector<Delivery>> done;
    ImageGenerator(movie).generateImagesAsynchronously(
            times, [collected, done, count = times.size()](media::Time requested, auto image,
                                                           media::Time, auto result, auto error) {
                // Handlers run one at a time and in the order of the times, so the vector needs no
                // lock, and index i matches times[i] below.
                collected->push_back({requested, image != nullptr, result, error});
                // The Outcome is set only after the last handler, so done.get() sees all
                // deliveries.
                if (collected->size() == count) {
                    done.set(*collected);
                }
            });
    const auto deliveries = done.get("not every time was delivered");
    ASSERT_EQ(deliveries.size(), times.size());
    // Parallel to times: true where the time is at or past the end.
    const bool fails[] = {false, false, true, true, false};
    for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].requested, times[i]);
        EXPECT_EQ(deliveries[i].image, !fails[i]);
        EXPECT_EQ(deliveries[i].result,
                  fails[i] ? ImageGenerator::Result::Failed : ImageGenerator::Result::Succeeded);
        if (fails[i]) {
            EXPECT_THAT(deliveries[i].error, pelmar::test::IsError(kImageGeneratorErrorDomain,
                                                                   kImageGeneratorErrorPastEnd));
        }
    }
}

TEST_F(ImageGeneratorIntegrationTest, ABatchOfTimesOpensTheMovieOnce) {
    test::ServedTestMovie served(test::TestMovie(3, 160, 120, 10, 10).silent());
    ASSERT_EQ(served.failure(), "");
    // The last time, 1/2 s, comes after 2 s, so the batch also seeks backwards within the same
    // opening.
    const std::vector<media::Time> times = {media::Time::make(0, 1), media::Time::make(1, 1),
                                            media::Time::make(2, 1), media::Time::make(1, 2)};

    struct Tally {
        size_t delivered = 0;
        int pictures = 0;
    };

    auto tally = std::make_shared<Tally>();
    pelmar::test::Outcome<int> pictures;
    ImageGenerator(served.url())
            .generateImagesAsynchronously(
                    times, [tally, pictures, count = times.size()](media::Time, auto image,
                                                                   media::Time, auto, auto) {
                        tally->pictures += image ? 1 : 0;
                        if (++tally->delivered == count) {
                            pictures.set(tally->pictures);
                        }
                    });
    EXPECT_EQ(pictures.get("not every time was delivered"), static_cast<int>(times.size()));
    // Opening reads the movie from its first byte; the seeks between times read further on.
    ASSERT_TRUE(served.server().WaitForRequests(
            [](const auto& requests) { return !requests.empty(); }));
    int opens = 0;
    for (const auto& request : served.server().requests()) {
        // A second opening would show up as another request with no Range or a range from byte 0,
        // so a count of exactly one shows that all four times shared one opening.
        opens += !request.range || *request.range == "bytes=0-" ? 1 : 0;
    }
    EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace pelmar::av
