#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerView.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/PlaybackDecoder.h"
#include "pelmar/platform/av/internal/VideoPresenter.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "testing/CountingMovie.h"
#include "testing/NginxHttpServer.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using TCS = Player::TimeControlStatus;

// MPEG-TS movies of 30 frames a second with a key frame each second and B-frames (as encoders
// write them by default), each frame its own flat colour, from disk and from nginx: one remuxed
// from MPEG-4 as it was written (timestamps from 1.4 s), one whose timestamps start at 10 s.
// MPEG-TS has no index: its seeks search the bytes by decoding time, which runs ahead of the
// presentation time of the key frames. Besides, an MPEG-4 movie padded to 1 Mbit/s, served at
// 300 KB/s under "/slow/". Pictures are read from a painted player view and told apart by
// ffmpeg's own decode.
class PlayerSeekPicturesTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int kRate = 30;
    static constexpr double kSeconds = 4.0;
    static constexpr int kFrames = 120;
    static constexpr int64_t kSlowBytesPerSecond = 300 * 1024;

    struct Movie {
        const char* name;
        std::string file;
    };

    static void SetUpTestSuite() {
        server_ = std::make_unique<pelmar::test::NginxHttpServer>(kSlowBytesPerSecond);
        server_->Start();
        const auto root = server_->root();
        pelmar::test::CountingMovie counting;
        counting.seconds = kSeconds;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = kRate;
        counting.extra = "-bf 2";
        made_ = counting.write(root / "written.mp4").status == 0
                && pelmar::test::RunProgram(
                           "ffmpeg", "-nostdin -v error -y -i '" + (root / "written.mp4").string()
                                             + "' -c copy '" + (root / "remux.ts").string() + "'")
                                   .status
                           == 0;
        counting.extra = "-bf 2 -output_ts_offset 10";
        made_ = made_ && counting.write(root / "late.ts").status == 0;
        counting.extra =
                "-movflags +faststart -b:v 1000k -minrate 1000k -maxrate 1000k"
                " -bufsize 250k -x264-params nal-hrd=cbr";
        made_ = made_ && counting.write(root / "padded.mp4").status == 0;
        for (const char* file : {"remux.ts", "late.ts", "padded.mp4"}) {
            centres_[file] = test::MovieProbe::pixels(root / file, 80, 60);
            made_ = made_ && centres_[file].size() == static_cast<size_t>(kFrames);
        }
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(made_);
        view_->setFrame({0, 0, 160, 120});
    }

    static std::string locationOf(const std::string& file, bool remote) {
        return remote ? server_->Url("/" + file) : (server_->root() / file).string();
    }

    static int dueAt(double seconds) {
        return std::clamp(static_cast<int>(std::floor(seconds * kRate + 1e-6)), 0, kFrames - 1);
    }

    // The frame the view paints now (-1: none of the movie's).
    int shownFrame(const std::string& file) {
        auto shown = ui::render(*view_);
        return shown ? test::MovieProbe::nearestFrame(centres_.at(file), shown->pixel(80, 60), 12)
                     : -1;
    }

    std::shared_ptr<Player> playing(const std::string& location) {
        auto player = std::make_shared<Player>(location);
        view_->setPlayer(player);
        player->play();
        EXPECT_TRUE(RunLoop::runUntil(
                [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
        return player;
    }

    static void seekAndWait(Player& player, double seconds) {
        bool done = false;
        player.seek(media::Time::makeWithSeconds(seconds, 1000), [&](bool) { done = true; });
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 30));
    }

    static inline std::unique_ptr<pelmar::test::NginxHttpServer> server_;
    static inline std::map<std::string, std::vector<std::array<int, 3>>> centres_;
    static inline bool made_ = false;
    std::shared_ptr<PlayerView> view_ = std::make_shared<PlayerView>();
};

TEST_F(PlayerSeekPicturesTest, SeeksIntoTheFirstKeyFramesGroupShowTheFrameDue) {
    const Movie movies[] = {{"remuxed MPEG-TS", "remux.ts"}, {"MPEG-TS from 10 s", "late.ts"}};
    for (const Movie& movie : movies) {
        for (const bool remote : {false, true}) {
            for (const bool paused : {false, true}) {
                SCOPED_TRACE(std::string(movie.name) + (remote ? " from nginx" : " from disk")
                             + (paused ? ", paused" : ", playing"));
                auto player = playing(locationOf(movie.file, remote));
                RunLoop::advance(2.5);
                ASSERT_EQ(shownFrame(movie.file), dueAt(2.5));
                if (paused) {
                    player->pause();
                }
                // The start, within the first second, at and just after the second key frame,
                // and back to the start from there.
                for (const double to : {0.0, 0.5, 1.0, 1.2, 0.0}) {
                    SCOPED_TRACE(to);
                    seekAndWait(*player, to);
                    for (int step = 0; step < 3; ++step) {
                        const double now = player->currentTime().seconds();
                        EXPECT_EQ(shownFrame(movie.file), dueAt(now)) << "at " << now << " s";
                        RunLoop::advance(1.0 / kRate);
                    }
                }
            }
        }
    }
}

TEST_F(PlayerSeekPicturesTest, ARemoteClipLoopedBySeekingToItsStartBeginsEachLoopOnItsFirstFrame) {
    auto player = playing(locationOf("remux.ts", true));
    int ends = 0;
    // As a host loops a clip: back to the start and on at each end.
    auto ended = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(kPlayerItemDidPlayToEndTimeNotification), player->currentItem(), [&] {
                ++ends;
                player->seek(media::Time::zero());
                player->play();
            });
    for (int loop = 1; loop <= 3; ++loop) {
        SCOPED_TRACE(loop);
        for (int step = 0; ends < loop && step < 2 * kFrames; ++step) {
            RunLoop::advance(1.0 / kRate);
        }
        ASSERT_EQ(ends, loop);
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
        EXPECT_EQ(shownFrame("remux.ts"), dueAt(player->currentTime().seconds()));
    }
}

TEST_F(PlayerSeekPicturesTest, ADragOverASlowRemoteMovieNeverGoesBlackAndEndsOnItsPicture) {
    // Painted as a host paints, under the real clock.
    dispatch::test::resetMainLoop(nullptr);
    auto player = std::make_shared<Player>(server_->Url("/slow/padded.mp4"));
    view_->setPlayer(player);
    ASSERT_TRUE(RunLoop::runUntil([&] { return shownFrame("padded.mp4") == 0; }, 30));
    // The slider's seeks to whole seconds, each followed by a paint, faster than the bytes come.
    int last = 0;
    for (int second = 1; second < static_cast<int>(kSeconds); ++second) {
        player->seek(media::Time::make(second, 1), media::Time::zero(), media::Time::zero());
        RunLoop::runOnce();
        const int shown = shownFrame("padded.mp4");
        // The picture shown before, or one of a time the drag reached; never none.
        EXPECT_TRUE(shown == last || (shown % kRate == 0 && shown > 0 && shown <= second * kRate))
                << "after the seek to " << second << " s: " << shown;
        last = shown;
    }
    const int end = dueAt(kSeconds - 1);
    EXPECT_TRUE(RunLoop::runUntil([&] { return shownFrame("padded.mp4") == end; }, 30));
}

// A player's presenter over one movie (10 frames a second, a key frame each second, its index
// first, padded to a constant bit rate so that a share of its bytes holds as much of its time)
// read from a byte cache that a test fills: a decoder that reaches bytes not stored waits for
// them, as one does on a slow network.
class VideoPresenterSeekTest : public ::testing::Test {
protected:
    static constexpr int kRate = 10;
    static constexpr int kFrames = 40;
    static constexpr double kWait = 10;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("presenter-seeks");
        movie_ = folder_->path() / "counting.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = kFrames / kRate;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = kRate;
        counting.extra =
                "-movflags +faststart -b:v 400k -minrate 400k -maxrate 400k -bufsize 100k"
                " -x264-params nal-hrd=cbr";
        made_ = counting.write(movie_).status == 0;
        std::ifstream file(movie_, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        centres_ = test::MovieProbe::pixels(movie_, 80, 60);
        made_ = made_ && centres_.size() == static_cast<size_t>(kFrames);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override { ASSERT_TRUE(made_); }

    // A cache holding the movie's first `share` of bytes.
    static std::shared_ptr<internal::ByteCache> cacheWith(double share) {
        auto cache = internal::ByteCache::create(folder_->path().string());
        const auto stored = static_cast<size_t>(static_cast<double>(bytes_.size()) * share);
        if (!cache || !cache->begin(static_cast<int64_t>(bytes_.size()))
            || !cache->store(0, bytes_.data(), stored)) {
            return nullptr;
        }
        return cache;
    }

    static void storeTheRest(internal::ByteCache& cache) {
        const auto stored = static_cast<size_t>(cache.contiguous());
        ASSERT_TRUE(cache.store(static_cast<int64_t>(stored), bytes_.data() + stored,
                                bytes_.size() - stored));
        cache.finish();
    }

    // The frame a bitmap shows (-1: none, or no frame of the movie).
    static int frameOf(const std::shared_ptr<const image::Bitmap>& picture) {
        return picture ? test::MovieProbe::nearestFrame(centres_, picture->pixel(80, 60), 12) : -1;
    }

    static int frameOf(const std::shared_ptr<const internal::FrameQueue::Picture>& picture) {
        return picture ? frameOf(picture->bitmap) : -1;
    }

    // The frame shown at `seconds` of the presenter's latest seek, waiting up to `wait`.
    int shown(double seconds, double wait) {
        return frameOf(presenter_.present(decoder_, seconds, presenter_.serial(), 160, 120, wait));
    }

    void start(std::string location, std::shared_ptr<internal::ByteCache> cache, double seconds) {
        presenter_.setClock({seconds, 0, 0});
        internal::VideoPresenter::Decoder retired;
        location_ = std::move(location);
        decoder_ = presenter_.use(&item_, location_, 0.0, std::move(cache), nullptr, retired);
    }

    void seek(double seconds) {
        presenter_.seek(&item_, location_, seconds, internal::PlaybackClock{seconds, 0, 0});
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::filesystem::path movie_;
    static inline std::vector<uint8_t> bytes_;
    static inline std::vector<std::array<int, 3>> centres_;
    static inline bool made_ = false;
    int item_ = 0;
    std::string location_;
    internal::VideoPresenter presenter_;
    internal::VideoPresenter::Decoder decoder_;
};

TEST_F(VideoPresenterSeekTest, ADragShowsEachPictureItsBytesAllowAndKeepsTheLastOneOtherwise) {
    auto cache = cacheWith(0.6);
    ASSERT_TRUE(cache);
    start("counting.mp4", cache, 0.5);
    ASSERT_EQ(shown(0.5, kWait), 5);

    // The seeks of a drag across the movie while only its first 2.4 s have arrived.
    struct Step {
        double to;
        bool arrived;
    } steps[] = {{1.5, true}, {3.5, false}, {3.8, false}, {1.2, true}, {3.8, false}};

    int last = 5;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to);
        seek(step.to);
        const int due = static_cast<int>(std::lround(step.to * kRate));
        // At once: the picture shown before, or one of the new time; never none.
        const int atOnce = shown(step.to, 0);
        EXPECT_TRUE(atOnce == last || atOnce == due) << atOnce;
        if (step.arrived) {
            EXPECT_EQ(shown(step.to, kWait), due);
            last = due;
        } else {
            ASSERT_TRUE(pelmar::test::waitUntil([&] { return decoder_->stalled(); }));
            EXPECT_EQ(shown(step.to, 0), last);
        }
    }
    // Once the bytes arrive, the picture of the drag's end.
    storeTheRest(*cache);
    EXPECT_EQ(shown(3.8, kWait), 38);
}

TEST_F(VideoPresenterSeekTest, ATimeReadBeforeASeekDropsNoneOfTheSeeksPictures) {
    start(movie_.string(), nullptr, 3.0);
    ASSERT_EQ(shown(3.0, kWait), 30);
    // A paint reads the time, a seek goes back, its pictures are decoded, then the paint asks.
    const uint64_t before = presenter_.serial();
    seek(0.5);
    const uint64_t after = presenter_.serial();
    EXPECT_NE(before, after);
    auto& pictures = decoder_->pictures();
    ASSERT_TRUE(pelmar::test::waitUntil([&] {
        return pictures.front(after)
               && pictures.ahead(0.5) >= internal::PlaybackDecoder::kFramesAhead;
    }));
    const int stale = frameOf(presenter_.present(decoder_, 3.0, before, 160, 120, 0));
    // The time of before the seek finds the picture shown then, and none of the new time...
    EXPECT_EQ(stale, 30);
    // ... and the seek's own time still finds its picture, without decoding it again.
    EXPECT_EQ(frameOf(pictures.due(0.5, after)), 5);
    EXPECT_EQ(shown(0.5, 0), 5);
}

// A 2 Mbit/s movie (30 frames a second, with sound) from nginx at 100 KB/s, slower than it
// plays, painted as a host paints under the real clock after a seek past what has loaded: while
// the player plays, the picture is the one due at its time (a frame late at most, as the paint
// and the clock are read a moment apart); while the picture due cannot be shown it waits, its
// time standing, and plays on once more has arrived.
class PlayerSlowLinkTest : public dispatch::test::MainLoopFixture {};

TEST_F(PlayerSlowLinkTest, AfterASeekPastWhatHasLoadedTheTimeNeverRunsAheadOfThePicture) {
    constexpr int kRate = 30;
    pelmar::test::NginxHttpServer server(100 * 1000);
    server.Start();
    pelmar::test::CountingMovie counting;
    counting.seconds = 20;
    counting.rate = kRate;
    counting.size = "320x240";
    counting.keyFrameInterval = 2 * kRate;
    counting.audio = true;
    counting.extra =
            "-movflags +faststart -b:v 2000k -minrate 2000k -maxrate 2000k -bufsize 500k"
            " -x264-params nal-hrd=cbr";
    const auto file = server.root() / "movie.mp4";
    ASSERT_EQ(counting.write(file).status, 0);
    const auto centres = test::MovieProbe::pixels(file, 160, 120);
    dispatch::test::resetMainLoop(nullptr);
    auto view = std::make_shared<PlayerView>();
    view->setFrame({0, 0, 320, 240});
    auto player = std::make_shared<Player>(server.Url("/slow/movie.mp4"));
    view->setPlayer(player);
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->currentTime().seconds() >= 1; }, 30));
    player->seek(media::Time::makeWithSeconds(10, 1000));
    int waits = 0;
    auto statuses = player->timeControlStatus.observe([&](const auto& change) {
        waits += change.newValue == TCS::WaitingToPlayAtSpecifiedRate ? 1 : 0;
    });
    // Each turn waits for the next frame's time or a change of state, for 2 s of the movie.
    for (int turn = 0; turn < 600; ++turn) {
        const double before = player->currentTime().seconds();
        const auto status = player->timeControlStatus.get();
        RunLoop::runUntil(
                [&] {
                    return player->currentTime().seconds() >= before + 1.0 / kRate
                           || player->timeControlStatus.get() != status;
                },
                30);
        const double now = player->currentTime().seconds();
        if (now >= 12) {
            break;
        }
        if (player->timeControlStatus.get() != TCS::Playing) {
            continue;
        }
        // The frame due is judged against the times read just before and just after the paint:
        // a paint that a loaded machine holds up runs past the frame due when it began.
        const double paintedFrom = player->currentTime().seconds();
        const auto shown = ui::render(*view);
        const double paintedTo = player->currentTime().seconds();
        ASSERT_TRUE(shown);
        const int frame = test::MovieProbe::nearestFrame(centres, shown->pixel(160, 120), 12);
        const int dueFrom = static_cast<int>(std::floor(paintedFrom * kRate + 1e-6));
        const int dueTo = static_cast<int>(std::floor(paintedTo * kRate + 1e-6));
        EXPECT_LE(dueFrom - frame, 1)
                << "at " << paintedFrom << " s the picture is frame " << frame;
        EXPECT_GE(dueTo - frame, -1) << "at " << paintedTo << " s the picture is frame " << frame;
    }
    EXPECT_GE(player->currentTime().seconds(), 12) << "it played on";
    EXPECT_GT(waits, 0) << "the link is slower than the movie";
}

}  // namespace
}  // namespace pelmar::av
