/*
 * Runs AssetExportSession end to end against real media files. One ServedTestMovie is started per
 * suite and shared by every test, locally and over HTTP. Each test builds a session with
 * session(), exports it with run(), which blocks until the completion handler fires, then inspects
 * status, error and the written file with MovieProbe or URLAsset. The cases cover preset sizes and
 * ranges, rotated sources, HTTP sources, error text for remote URLs, refusal to overwrite,
 * cancellation under throttled reads, invalid settings, and preset availability per source kind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "pelmar/platform/av/AssetExportSession.h"
#include "pelmar/platform/av/MutableComposition.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "testing/Matchers.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/Waits.h"

namespace pelmar::av {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 5-second 640x360 movie at 30 frames per second with a key frame every 2 seconds, on disk and
// behind nginx (throttled under "/slow/"). One nginx per test program.
class AssetExportSessionIntegrationTest : public ::testing::Test {
protected:
    // The per-second byte limit the served movie gets under "/slow/", so that a read from there
    // stays under way long enough to cancel.
    static constexpr int64_t kSlowBytesPerSecond = 64 * 1024;

    // Made once for the suite, because the served movie stands behind one server per test program.
    static void SetUpTestSuite() {
        movie_ = std::make_unique<test::ServedTestMovie>(test::TestMovie{}, kSlowBytesPerSecond);
    }

    static void TearDownTestSuite() { movie_.reset(); }

    // A failure to make or serve the movie stops each test here, with the reason, instead of
    // surfacing later as an export error.
    void SetUp() override { ASSERT_TRUE(movie_->failure().empty()) << movie_->failure(); }

    std::filesystem::path output(const std::string& name) const { return out_.path() / name; }

    // Returns null when create() refuses the asset or preset; callers assert on that. The output
    // file type is always MPEG-4 here.
    static std::shared_ptr<AssetExportSession> session(
            std::string_view preset,
            const std::filesystem::path& to,
            const std::string& source = movie_->path().string()) {
        auto made = AssetExportSession::create(URLAsset::create(source), preset);
        if (made) {
            made->setOutputURL(to);
            made->setOutputFileType(std::string(kFileTypeMPEG4));
        }
        return made;
    }

    // Runs the export and waits for its completion.
    static void run(AssetExportSession& exporter) {
        std::promise<void> done;
        exporter.exportAsynchronously([&done] { done.set_value(); });
        // The two-minute wait keeps a hung export from blocking the suite; `done` lives on this
        // frame, so the handler must have fired before run() returns.
        ASSERT_EQ(done.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    }

    pelmar::test::TempDir out_{"export-out"};
    static inline std::unique_ptr<test::ServedTestMovie> movie_;
};

TEST_F(AssetExportSessionIntegrationTest, ExportsATwoSecondRangeAsH264AndAacAtThePresetSize) {
    // Two-second ranges starting at 1.5 s fall between the key frames at 0 s and 2 s, so
    // passthrough has to cut mid-group; the expected sizes keep the source's roughly 16:9 shape.
    struct Case {
        const char* name;
        std::string_view preset;
        double start;
        int width;
        int height;
    } cases[] = {
            {"low quality between key frames", kAssetExportPresetLowQuality, 1.5, 240, 134},
            {"medium quality between key frames", kAssetExportPresetMediumQuality, 1.5, 480, 270},
            {"highest quality on a key frame", kAssetExportPresetHighestQuality, 2.0, 640, 360},
            {"passthrough from the start copies", kAssetExportPresetPassthrough, 0.0, 640, 360},
            {"passthrough between key frames", kAssetExportPresetPassthrough, 1.5, 640, 360},
    };

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct file per case, since an output that already exists makes the export fail.
        const auto to = output("range" + std::to_string(index++) + ".mp4");
        auto exporter = session(c.preset, to);
        ASSERT_NE(exporter, nullptr);
        exporter->setTimeRange(TimeRange::seconds(c.start, 2.0));
        run(*exporter);
        // The message is printed only on failure, to say why the export stopped.
        ASSERT_EQ(exporter->status(), AssetExportSession::Status::Completed)
                << exporter->error()->message;
        EXPECT_FALSE(exporter->error());
        EXPECT_FLOAT_EQ(exporter->progress(), 1.0f);
        const auto probe = test::MovieProbe::probe(to);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->videoCodec, "h264");
        EXPECT_EQ(probe->audioCodec, "aac");
        EXPECT_EQ(probe->width, c.width);
        EXPECT_EQ(probe->height, c.height);
        // One frame at 30 fps is the tolerance on each duration.
        EXPECT_NEAR(probe->duration, 2.0, 1.0 / 30);
        EXPECT_NEAR(probe->videoDuration, 2.0, 1.0 / 30);
        // The exported video starts at zero even when the range began at 1.5 s.
        EXPECT_NEAR(probe->videoStart, 0.0, 1.0 / 30);
        // Two seconds at 30 frames per second is 60 frames, even for passthrough between key
        // frames.
        EXPECT_EQ(probe->videoFrames, 60);
    }
}

TEST_F(AssetExportSessionIntegrationTest, TurnedSourceStaysUpright) {
    const auto source = output("turned-source.mp4");
    // The source is stored with a 90-degree turn, which the two cases below handle differently.
    const auto turned = test::TestMovie(1, 320, 240, 10, 10).turned(90);
    ASSERT_TRUE(turned.make(source));

    struct Case {
        const char* name;
        std::string_view preset;
        double start;
        ui::Size stored;
        bool transformed;
    } cases[] = {
            {"re-encoded pictures are turned",
             kAssetExportPresetHighestQuality,
             0.5,
             {240, 320},
             false},
            {"copied pictures keep their turn",
             kAssetExportPresetPassthrough,
             0.0,
             {320, 240},
             true},
    };

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto to = output("turned" + std::to_string(index++) + ".mp4");
        auto exporter = session(c.preset, to, source.string());
        ASSERT_NE(exporter, nullptr);
        exporter->setTimeRange(TimeRange::seconds(c.start, 0.5));
        run(*exporter);
        ASSERT_EQ(exporter->status(), AssetExportSession::Status::Completed)
                << exporter->error()->message;
        auto exported = URLAsset::create(to.string());
        ASSERT_EQ(exported->tracks(TrackMediaType::Video).size(), 1u);
        const auto& video = *exported->tracks(TrackMediaType::Video).front();
        // A re-encode writes the pictures upright, swapping 320x240 to 240x320 with an identity
        // transform; passthrough keeps the stored size and carries the turn as a non-identity
        // transform.
        EXPECT_EQ(video.naturalSize(), c.stored);
        EXPECT_EQ(!video.preferredTransform().isIdentity(), c.transformed);
    }
}

TEST_F(AssetExportSessionIntegrationTest, WholeMovieFromAnHttpSource) {
    const auto to = output("whole.mp4");
    // Exports the whole movie over HTTP at the unthrottled path, with no time range set.
    auto exporter = session(kAssetExportPresetLowQuality, to, movie_->url("/movie.mp4"));
    ASSERT_NE(exporter, nullptr);
    run(*exporter);
    ASSERT_EQ(exporter->status(), AssetExportSession::Status::Completed)
            << exporter->error()->message;
    const auto probe = test::MovieProbe::probe(to);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration, 5.0, 1.0 / 30);
    // Five seconds at 30 frames per second.
    EXPECT_EQ(probe->videoFrames, 150);
}

// A remote source's error names its URL as every error does: no query, the application token
// masked. Here the server's movie becomes a subtitle file once the session is made, so the export
// finds no audio or video track.
TEST_F(AssetExportSessionIntegrationTest, ARemoteSourcesErrorNamesItsURLRedacted) {
    const auto transport = out_.path() / "movie.ts";
    // Makes an MPEG-TS copy of the movie without re-encoding; the server hands it out until
    // `changed` is set.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + movie_->path().string()
                           + "' -c copy -f mpegts '" + transport.string() + "'")
                                  .c_str()),
              0);
    const std::string movie = readFile(transport);
    std::atomic<bool> changed{false};
    // Answers every request with status 200, with the movie before the switch and the subtitle
    // text after it.
    pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest&) {
        return pelmar::test::ScriptedReply::make(
                200, changed ? "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n" : movie);
    });
    auto exporter = session(kAssetExportPresetLowQuality, output("words.mp4"),
                            server.url("/v1/applications/APP-SECRET/movie.ts?sess=SECRET"));
    ASSERT_NE(exporter, nullptr);
    // Switched after the session is made and before the export, so that creation sees a movie and
    // the export does not.
    changed = true;
    run(*exporter);
    ASSERT_EQ(exporter->status(), AssetExportSession::Status::Failed);
    ASSERT_TRUE(exporter->error());
    // The application segment of the path is masked as "***" and the query is gone.
    EXPECT_THAT(exporter->error()->message,
                ::testing::HasSubstr(server.url("/v1/applications/***/movie.ts")));
    // Neither the masked path segment nor the query value may appear anywhere in the message.
    EXPECT_EQ(exporter->error()->message.find("SECRET"), std::string::npos)
            << exporter->error()->message;
}

TEST_F(AssetExportSessionIntegrationTest, ExistingOutputFailsAndIsLeftAlone) {
    const auto to = output("taken.mp4");
    // Writes a file at the output path before the export starts.
    std::ofstream(to) << "keep me";
    auto exporter = session(kAssetExportPresetMediumQuality, to);
    run(*exporter);
    EXPECT_EQ(exporter->status(), AssetExportSession::Status::Failed);
    EXPECT_THAT(exporter->error(),
                pelmar::test::IsError(kAssetExportErrorDomain, kAssetExportErrorFileExists));
    // The existing file's content is unchanged after the failed export.
    EXPECT_EQ(readFile(to), "keep me");
}

TEST_F(AssetExportSessionIntegrationTest, CancelStopsAReadUnderWayAndRemovesThePartialFile) {
    const auto to = output("cancelled.mp4");
    // Passthrough from the throttled path, so the copy is still reading when it is cancelled.
    auto exporter = session(kAssetExportPresetPassthrough, to, movie_->url("/slow/movie.mp4"));
    ASSERT_NE(exporter, nullptr);
    std::promise<void> done;
    exporter->exportAsynchronously([&done] { done.set_value(); });
    // Cancel once the copy is under way: the first packets are written, the rest is still
    // coming in at the throttled rate.
    EXPECT_TRUE(pelmar::test::waitUntil([&] { return exporter->progress() != 0.0f; }));
    ASSERT_GT(exporter->progress(), 0.0f);
    ASSERT_LT(exporter->progress(), 1.0f);
    exporter->cancelExport();
    // The completion handler still fires after a cancel, within the shared patience.
    ASSERT_EQ(done.get_future().wait_for(pelmar::test::kPatience), std::future_status::ready);
    EXPECT_EQ(exporter->status(), AssetExportSession::Status::Cancelled);
    EXPECT_THAT(exporter->error(),
                pelmar::test::IsError(kAssetExportErrorDomain, kAssetExportErrorCancelled));
    // The partial output is removed.
    EXPECT_FALSE(std::filesystem::exists(to));
    // The connection was dropped long before the whole movie went out.
    ASSERT_TRUE(movie_->server().WaitForRequests([](const auto& requests) {
        return !requests.empty() && requests.back().uri == "/slow/movie.mp4";
    }));
    // The last request to the slow path sent fewer body bytes than the movie file holds.
    EXPECT_LT(movie_->server().requests().back().bodyBytes,
              static_cast<int64_t>(std::filesystem::file_size(movie_->path())));
}

TEST_F(AssetExportSessionIntegrationTest, SettingsThatCannotBeExportedFail) {
    // Each case sets up one invalid setting and expects a failure with the given code: two output
    // problems and two bad ranges (past the five-second end, and zero length).
    struct Case {
        const char* name;
        std::string fileType;
        bool withOutput;
        TimeRange range;
        long code;
    } cases[] = {
            {"no output URL",
             std::string(kFileTypeMPEG4),
             false,
             {},
             kAssetExportErrorInvalidOutput},
            {"another file type", "com.example.movie", true, {}, kAssetExportErrorInvalidOutput},
            {"range past the end", std::string(kFileTypeMPEG4), true, TimeRange::seconds(6, 1),
             kAssetExportErrorInvalidTimeRange},
            {"empty range", std::string(kFileTypeMPEG4), true, TimeRange::seconds(1, 0),
             kAssetExportErrorInvalidTimeRange},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto exporter = AssetExportSession::create(URLAsset::create(movie_->path().string()),
                                                   kAssetExportPresetMediumQuality);
        ASSERT_NE(exporter, nullptr);
        if (c.withOutput) {
            // With `withOutput` false no output URL is set, which is the first case's failure.
            exporter->setOutputURL(output("never.mp4"));
        }
        exporter->setOutputFileType(c.fileType);
        exporter->setTimeRange(c.range);
        run(*exporter);
        EXPECT_EQ(exporter->status(), AssetExportSession::Status::Failed);
        EXPECT_THAT(exporter->error(), pelmar::test::IsError(kAssetExportErrorDomain, c.code));
        // Checked in every case, since no invalid setting may leave the output file behind.
        EXPECT_FALSE(std::filesystem::exists(output("never.mp4")));
    }
}

TEST_F(AssetExportSessionIntegrationTest, PresetsAndPhotoAlbumCompatibilityFollowTheSource) {
    // Sources the exporter must turn down: a WebVTT subtitle file, plus a one-second sound-only
    // file made below.
    const auto vtt = output("words.vtt");
    std::ofstream(vtt) << "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhi\n\n";
    const auto sound = output("sound.m4a");
    test::TestMovie soundOnly;
    soundOnly.seconds = 1;
    soundOnly.video = false;
    ASSERT_TRUE(soundOnly.make(sound));
    // The full preset list, in the order exportPresets() is expected to return it for an
    // exportable source.
    const std::vector<std::string> all = {std::string(kAssetExportPresetLowQuality),
                                          std::string(kAssetExportPresetMediumQuality),
                                          std::string(kAssetExportPresetHighestQuality),
                                          std::string(kAssetExportPresetPassthrough)};

    struct Case {
        const char* name;
        std::shared_ptr<Asset> asset;
        std::filesystem::path path;
        bool presets;
        bool album;
    } cases[] = {
            {"movie", URLAsset::create(movie_->path().string()), movie_->path(), true, true},
            {"sound only", URLAsset::create(sound), sound, true, false},
            {"subtitles", URLAsset::create(vtt), vtt, false, false},
            {"missing", URLAsset::create(output("none.mp4")), output("none.mp4"), false, false},
            {"composition", MutableComposition::create(), {}, false, false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources with audio or video offer all four presets; subtitles, a missing file and an
        // empty composition offer none, and create() agrees with that.
        EXPECT_EQ(AssetExportSession::exportPresets(c.asset),
                  c.presets ? all : std::vector<std::string>{});
        EXPECT_EQ(AssetExportSession::create(c.asset, kAssetExportPresetLowQuality) != nullptr,
                  c.presets);
        // Only the movie with video passes the saved-photos-album check; the sound-only file
        // offers presets but fails it.
        EXPECT_EQ(videoAtPathIsCompatibleWithSavedPhotosAlbum(c.path), c.album);
    }
    // A preset name outside the four known ones makes create() return null even for the valid
    // movie.
    EXPECT_EQ(AssetExportSession::create(URLAsset::create(movie_->path().string()),
                                         "AssetExportPresetSomething"),
              nullptr);
}

}  // namespace
}  // namespace pelmar::av
