/*
 * Integration tests that load one served test movie as a plain path, as a file URL and over http
 * from a loopback nginx, plus files written per test into its folder. They check track
 * descriptions, durations and rotation transforms, the error code for each unusable source, that
 * error texts leave out the query, and what cancelling does. One ServedTestMovie is built per
 * suite and shared by all tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/foundation/URL.h"
#include "testing/Matchers.h"
#include "testing/Patience.h"

namespace pelmar::av {
namespace {

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before any load reads it.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Local files and nginx on loopback serving the same movie. One nginx per test program.
class URLAssetIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { movie_ = std::make_unique<test::ServedTestMovie>(); }

    static void TearDownTestSuite() { movie_.reset(); }

    // Stops each test at once when the server or movie could not be set up, and shows the setup
    // failure.
    void SetUp() override { ASSERT_TRUE(movie_->failure().empty()) << movie_->failure(); }

    // Waits up to kPatience for the completion handler. On a timeout the expectation fails, but
    // the asset is still returned.
    static std::shared_ptr<URLAsset> loaded(const std::string& url) {
        auto asset = URLAsset::create(url);
        std::promise<void> done;
        asset->loadValuesAsynchronously([&done] { done.set_value(); });
        EXPECT_EQ(done.get_future().wait_for(pelmar::test::kPatience), std::future_status::ready);
        return asset;
    }

    static inline std::unique_ptr<test::ServedTestMovie> movie_;
};

// All three forms of the same movie must give the same description: about 5 s, one 640x360 h264
// video track at 30 fps and one 44.1 kHz stereo audio track.
TEST_F(URLAssetIntegrationTest, LocalAndRemoteMoviesLoadDurationTracksAndSize) {
    const std::string sources[] = {movie_->path().string(),
                                   foundation::fileURLFromPath(movie_->path()),
                                   movie_->url("/movie.mp4")};
    for (const auto& url : sources) {
        SCOPED_TRACE(url);
        auto asset = loaded(url);
        ASSERT_EQ(asset->status(), Asset::Status::Loaded) << asset->error()->message;
        EXPECT_NEAR(asset->duration().seconds(), 5.0, 0.05);
        ASSERT_EQ(asset->tracks(TrackMediaType::Video).size(), 1u);
        ASSERT_EQ(asset->tracks(TrackMediaType::Audio).size(), 1u);
        EXPECT_TRUE(asset->tracks(TrackMediaType::Text).empty());
        const auto& video = *asset->tracks(TrackMediaType::Video).front();
        EXPECT_EQ(video.naturalSize(), (ui::Size{640, 360}));
        EXPECT_EQ(video.codec(), "h264");
        EXPECT_NEAR(video.nominalFrameRate(), 30.0, 0.01);
        EXPECT_TRUE(video.preferredTransform().isIdentity());
        EXPECT_NEAR(video.timeRange().duration.seconds(), 5.0, 0.05);
        const auto& audio = *asset->tracks(TrackMediaType::Audio).front();
        EXPECT_EQ(audio.sampleRate(), 44100);
        EXPECT_EQ(audio.channels(), 2);
        EXPECT_TRUE(asset->isPlayable());
        // Two tracks of one asset never share an ID.
        EXPECT_NE(video.trackID(), audio.trackID());
    }
}

// The first synchronous accessor call loads the asset: the status is Unknown before it and Loaded
// after it.
TEST_F(URLAssetIntegrationTest, SynchronousAccessorsLoadOnFirstUse) {
    auto asset = URLAsset::create(movie_->path().string());
    EXPECT_EQ(asset->status(), Asset::Status::Unknown);
    EXPECT_EQ(asset->tracks().size(), 2u);
    EXPECT_EQ(asset->status(), Asset::Status::Loaded);
}

TEST_F(URLAssetIntegrationTest, RotatedMovieHasAQuarterTurnTransform) {
    const auto path = movie_->folder() / "rotated.mp4";
    // The turn is stored as metadata, so naturalSize stays 320x240 and only preferredTransform
    // turns the picture.
    const auto rotated = test::TestMovie(1, 320, 240, 10, 10).silent().turned(90);
    ASSERT_TRUE(rotated.make(path));
    auto asset = loaded(path.string());
    ASSERT_EQ(asset->tracks(TrackMediaType::Video).size(), 1u);
    const auto& video = *asset->tracks(TrackMediaType::Video).front();
    EXPECT_EQ(video.naturalSize(), (ui::Size{320, 240}));
    const ui::AffineTransform t = video.preferredTransform();
    // The stored 320x240 picture shows as 240x320: its corners land inside that upright frame.
    const ui::Point corner = t.apply({320, 240});
    const ui::Point origin = t.apply({0, 0});
    EXPECT_DOUBLE_EQ(std::abs(corner.x - origin.x), 240);
    EXPECT_DOUBLE_EQ(std::abs(corner.y - origin.y), 320);
    EXPECT_GE(std::min(corner.x, origin.x), 0);
    EXPECT_GE(std::min(corner.y, origin.y), 0);
}

// A subtitle file on its own loads as a single Text track but is not playable, since it has no
// audio or video.
TEST_F(URLAssetIntegrationTest, WebVttFileIsOneTextTrack) {
    const auto path = movie_->folder() / "words.vtt";
    writeFile(path,
              "WEBVTT\n\n00:00:01.500 --> 00:00:02.250\nhello\n\n"
              "00:00:02.250 --> 00:00:03.000\nworld\n\n");
    auto asset = loaded(path.string());
    ASSERT_EQ(asset->status(), Asset::Status::Loaded) << asset->error()->message;
    ASSERT_EQ(asset->tracks().size(), 1u);
    EXPECT_EQ(asset->tracks(TrackMediaType::Text).size(), 1u);
    EXPECT_FALSE(asset->isPlayable());
}

// Each source fails with its own code: missing path or file URL and 404 give NotFound, a folder
// gives Unreadable, garbage or empty bytes give Unparsable, and a foreign scheme or an empty URL
// gives BadURL.
TEST_F(URLAssetIntegrationTest, UnusableSourcesFailWithTheirReason) {
    writeFile(movie_->folder() / "garbage.mp4", std::string(4096, 'x'));
    writeFile(movie_->folder() / "empty.mp4", "");
    std::filesystem::create_directories(movie_->folder() / "folder.mp4");

    struct Case {
        const char* name;
        std::string url;
        long code;
    } cases[] = {
            {"missing file", (movie_->folder() / "none.mp4").string(), kAssetErrorNotFound},
            {"missing file URL", foundation::fileURLFromPath(movie_->folder() / "none.mp4"),
             kAssetErrorNotFound},
            {"folder", (movie_->folder() / "folder.mp4").string(), kAssetErrorUnreadable},
            {"not a movie", (movie_->folder() / "garbage.mp4").string(), kAssetErrorUnparsable},
            {"empty file", (movie_->folder() / "empty.mp4").string(), kAssetErrorUnparsable},
            {"404", movie_->url("/none.mp4"), kAssetErrorNotFound},
            {"other scheme", "ftp://127.0.0.1/movie.mp4", kAssetErrorBadURL},
            {"empty URL", "", kAssetErrorBadURL},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = loaded(c.url);
        EXPECT_EQ(asset->status(), Asset::Status::Failed);
        EXPECT_THAT(asset->error(), pelmar::test::IsError(kAssetErrorDomain, c.code));
        // Every failed asset reports zero duration, no tracks and not playable, whatever the
        // reason.
        EXPECT_EQ(asset->duration(), media::Time::zero());
        EXPECT_TRUE(asset->tracks().empty());
        EXPECT_FALSE(asset->isPlayable());
    }
}

// Both a fetch failure and an open with no streams must redact the query, yet still name the URL
// without it.
TEST_F(URLAssetIntegrationTest, ErrorTextsLeaveOutTheQueryOfTheURL) {
    // FFmpeg's metadata format: it opens, and holds no stream at all.
    writeFile(movie_->server().root() / "tags-only.mp4", ";FFMETADATA1\ntitle=no tracks\n");

    const struct {
        const char* name;
        std::string path;
        long code;
    } cases[] = {
            {"404", "/none.mp4", kAssetErrorNotFound},
            {"no tracks", "/tags-only.mp4", kAssetErrorUnparsable},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = loaded(movie_->url(c.path) + "?token=SECRET");
        ASSERT_THAT(asset->error(), pelmar::test::IsError(kAssetErrorDomain, c.code));
        EXPECT_THAT(asset->error()->message, ::testing::Not(::testing::HasSubstr("SECRET")));
        EXPECT_THAT(asset->error()->message, ::testing::HasSubstr(movie_->url(c.path)));
    }
}

// Once loading is cancelled before any access, tracks() does not load, and the status stays
// Cancelled.
TEST_F(URLAssetIntegrationTest, CancelledBeforeLoadingNeverReads) {
    auto asset = URLAsset::create(movie_->path().string());
    asset->cancelLoading();
    EXPECT_TRUE(asset->tracks().empty());
    EXPECT_EQ(asset->status(), Asset::Status::Cancelled);
    EXPECT_THAT(asset->error(), pelmar::test::IsError(kAssetErrorDomain, kAssetErrorCancelled));
}

}  // namespace
}  // namespace pelmar::av
