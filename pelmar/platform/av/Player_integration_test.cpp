#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelmar/platform/av/ImageGenerator.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerLayer.h"
#include "pelmar/platform/av/PlayerView.h"
#include "pelmar/platform/av/PlayerViewController.h"
#include "pelmar/platform/av/QueuePlayer.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/PlaybackDecoder.h"
#include "pelmar/platform/av/internal/VideoPresenter.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/OffsetMovies.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "testing/CountingMovie.h"
#include "testing/Matchers.h"
#include "testing/NginxHttpServer.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using TCS = Player::TimeControlStatus;

// Pictures a player's decoder makes ahead of the one due.
constexpr int kDecodedAhead = internal::PlaybackDecoder::kFramesAhead;

// Real movies, on disk and from nginx (also throttled under "/slow/"), played on the manual
// clock. One nginx per test program.
class PlayerIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int64_t kSlowBytesPerSecond = 160 * 1024;

    static void SetUpTestSuite() {
        movie_ = std::make_unique<test::ServedTestMovie>(test::TestMovie{}, kSlowBytesPerSecond);
    }

    static void TearDownTestSuite() { movie_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(movie_->failure().empty()) << movie_->failure();
    }

    static inline std::unique_ptr<test::ServedTestMovie> movie_;
};

TEST_F(PlayerIntegrationTest, LocalAndRemoteMoviesPlayToTheirEndInAQueue) {
    auto local = PlayerItem::create(movie_->path().string());
    auto remote = PlayerItem::create(movie_->url());
    auto player = std::make_shared<QueuePlayer>(std::vector{local, remote});
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    EXPECT_NEAR(local->duration().seconds(), 5.0, 0.05);
    RunLoop::advance(local->duration().seconds());
    EXPECT_EQ(player->currentItem(), remote);
    // A remote item plays what has arrived: the clock waits until all of it has.
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                return player->timeControlStatus.get() == TCS::Playing
                       && std::isinf(remote->loadedSeconds());
            },
            30));
    EXPECT_NEAR(remote->duration().seconds(), 5.0, 0.05);
    RunLoop::advance(remote->duration().seconds());
    EXPECT_TRUE(player->items().empty());
}

TEST_F(PlayerIntegrationTest, AThrottledItemLoadsAsItsBytesArriveAndStallsAtTheirEnd) {
    auto item = PlayerItem::create(movie_->url("/slow/movie.mp4"));
    std::vector<double> loaded;
    auto ranges = item->loadedTimeRanges.observe([&](const auto& change) {
        if (change.newValue && !change.newValue->empty()) {
            EXPECT_EQ(change.newValue->front().start.seconds(), 0.0);
            loaded.push_back(change.newValue->front().end().seconds());
        }
    });
    int stalls = 0;
    auto stalled = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(kPlayerItemPlaybackStalledNotification), item, [&] { ++stalls; });
    auto player = std::make_shared<Player>(item);
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    ASSERT_FALSE(loaded.empty());
    const double duration = item->duration().seconds();
    ASSERT_LT(item->loadedSeconds(), duration) << "the first bytes, not the whole movie";
    EXPECT_EQ(stalls, 0);

    // The clock runs past what has arrived: playback waits at its end and says so once.
    RunLoop::advance(duration);
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate);
    EXPECT_LT(player->currentTime().seconds(), duration);
    EXPECT_EQ(player->rate(), 1.0f);

    // The rest arrives, in steps, and playback goes on by itself to the end.
    ASSERT_TRUE(RunLoop::runUntil([&] { return std::isinf(item->loadedSeconds()); }, 30));
    EXPECT_GE(loaded.size(), 3u);
    EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end()));
    EXPECT_NEAR(loaded.back(), duration, 1e-6);
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    RunLoop::advance(duration);
    EXPECT_NEAR(player->currentTime().seconds(), duration, 1e-6);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(stalls, 1);
}

TEST_F(PlayerIntegrationTest, UnplayableSourcesFailTheirItem) {
    struct Case {
        const char* name;
        std::string url;
        long code;
    } cases[] = {
            {"missing file", (movie_->folder() / "none.mp4").string(), kAssetErrorNotFound},
            {"404", movie_->url("/none.mp4"), kAssetErrorNotFound},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = PlayerItem::create(c.url);
        auto player = std::make_shared<Player>(item);
        player->play();
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return item->status.get() == PlayerItem::Status::Failed; }, 30));
        RunLoop::runUntilIdle();
        EXPECT_THAT(item->error(), pelmar::test::IsError(kAssetErrorDomain, c.code));
        EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);
        EXPECT_FALSE(item->duration().isValid());
    }
}

TEST_F(PlayerIntegrationTest, LayerGivesThePictureAtThePlayersCurrentTime) {
    auto player = std::make_shared<Player>(movie_->path().string());
    PlayerLayer layer(player);
    EXPECT_FALSE(layer.isReadyForDisplay());
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    EXPECT_TRUE(layer.isReadyForDisplay());
    RunLoop::advance(2.0);
    auto [image, error] = layer.copyCurrentImage(320, 320);
    ASSERT_TRUE(image) << error->message;
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 180);
    ImageGenerator generator(movie_->path());
    generator.maximumWidth = 320;
    auto [atTwo, e2] = generator.copyImage(2.0);
    auto [atZero, e0] = generator.copyImage(0.0);
    ASSERT_TRUE(atTwo && atZero);
    const auto same = [](const image::Bitmap& a, const image::Bitmap& b) {
        return std::equal(a.row(90), a.row(90) + 320 * 4, b.row(90));
    };
    EXPECT_TRUE(same(*image, *atTwo));
    EXPECT_FALSE(same(*image, *atZero));

    PlayerLayer empty;
    EXPECT_THAT(empty.copyCurrentImage().second,
                pelmar::test::IsError(kAssetErrorDomain, kAssetErrorUnparsable));
}

TEST_F(PlayerIntegrationTest, SublayerPaintsThePictureCoveringItsFrameOnly) {
    auto player = std::make_shared<Player>(movie_->path().string());
    auto layer = std::make_shared<PlayerLayer>(player);
    layer->setVideoGravity(LayerVideoGravity::ResizeAspectFill);
    layer->setFrame({50, 50, 100, 100});
    auto view = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 200});
    view->layer()->setBackgroundColor(ui::Color::white());
    view->layer()->addSublayer(layer);
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    RunLoop::advance(1.0);
    auto shown = ui::render(*view);
    ASSERT_TRUE(shown);
    const auto white = [&](int x, int y) {
        const uint8_t* p = shown->pixel(x, y);
        return p[0] > 250 && p[1] > 250 && p[2] > 250;
    };
    EXPECT_TRUE(white(25, 100));
    EXPECT_TRUE(white(100, 175));
    // The 16:9 picture covers the whole square frame: its top and bottom rows are picture too.
    int lit = 0;
    for (int x = 52; x < 148; x += 8) {
        lit += white(x, 51) ? 0 : 1;
        lit += white(x, 148) ? 0 : 1;
    }
    EXPECT_GT(lit, 18);

    layer->removeFromSuperlayer();
    EXPECT_TRUE(view->layer()->sublayers().empty());
    auto gone = ui::render(*view);
    EXPECT_TRUE(gone && gone->pixel(100, 100)[0] > 250);
}

TEST_F(PlayerIntegrationTest, PlayerScreenShowsThePictureFittedInBlack) {
    auto screen = std::make_shared<PlayerViewController>();
    EXPECT_TRUE(screen->showsPlaybackControls);
    EXPECT_TRUE(screen->allowsPictureInPicturePlayback);
    EXPECT_FALSE(screen->entersFullScreenWhenPlaybackBegins);
    auto player = std::make_shared<Player>(movie_->path().string());
    screen->setPlayer(player);
    auto view = screen->view();
    ASSERT_EQ(screen->playerView(), view);
    EXPECT_EQ(screen->playerView()->player(), player);
    view->setFrame({0, 0, 320, 320});
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    RunLoop::advance(1.0);
    auto shown = ui::render(*view);
    ASSERT_TRUE(shown);
    // 640x360 fitted into 320x320: bars of 70 points above and below the picture.
    const auto dark = [&](int x, int y) {
        const uint8_t* p = shown->pixel(x, y);
        return p[0] < 8 && p[1] < 8 && p[2] < 8;
    };
    EXPECT_TRUE(dark(160, 10));
    EXPECT_TRUE(dark(160, 310));
    int lit = 0;
    for (int x = 0; x < 320; x += 8) {
        lit += dark(x, 160) ? 0 : 1;
    }
    EXPECT_GT(lit, 20);
    const std::filesystem::path folder = PELMAR_SNAPSHOT_DIR;
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(ui::snapshot(*view, folder / "PlayerViewController_playing.png"));
}

TEST_F(PlayerIntegrationTest, APaintedRemoteItemIsFetchedOnce) {
    // Its own name on the server, so that no other test's requests are counted.
    const auto served = movie_->server().root() / "painted.mp4";
    std::filesystem::copy_file(movie_->path(), served,
                               std::filesystem::copy_options::overwrite_existing);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(served));
    {
        auto item = PlayerItem::create(movie_->url("/painted.mp4"));
        auto player = std::make_shared<Player>(item);
        auto view = std::make_shared<PlayerView>(ui::Rect{0, 0, 320, 180});
        view->setPlayer(player);
        player->play();
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
        // Painted once per frame for two seconds, as a screen at 30 frames a second.
        std::shared_ptr<image::Bitmap> shown;
        for (int frame = 0; frame < 60; ++frame) {
            shown = ui::render(*view);
            ASSERT_TRUE(shown);
            RunLoop::advance(1.0 / 30);
        }
        const uint8_t* centre = shown->pixel(160, 90);
        EXPECT_GT(centre[0] + centre[1] + centre[2], 30) << "the picture came from the fetch";
        ASSERT_TRUE(RunLoop::runUntil([&] { return std::isinf(item->loadedSeconds()); }, 30));
    }
    const auto fetches = [](const std::vector<pelmar::test::NginxRequest>& requests) {
        std::vector<pelmar::test::NginxRequest> mine;
        std::copy_if(requests.begin(), requests.end(), std::back_inserter(mine),
                     [](const auto& r) { return r.uri == "/painted.mp4"; });
        return mine;
    };
    const auto sent = [&](const std::vector<pelmar::test::NginxRequest>& requests) {
        int64_t bytes = 0;
        for (const auto& r : fetches(requests)) {
            bytes += r.bodyBytes;
        }
        return bytes;
    };
    // Logged by nginx once the connections are done with.
    ASSERT_TRUE(movie_->server().WaitForRequests(
            [&](const auto& requests) { return sent(requests) >= size; }));
    // Each byte once, in ranges that never overlap.
    EXPECT_EQ(sent(movie_->server().requests()), size);
    for (const auto& r : fetches(movie_->server().requests())) {
        EXPECT_THAT(r.status, ::testing::AnyOf(200, 206));
    }
}

// A movie whose every frame is its own flat colour (10 fps, a key frame each second), painted
// through a player view as a screen shows it.
class PlayerPictureIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int kRate = 10;
    static constexpr int kFrames = 40;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("player-pictures");
        movie_ = folder_->path() / "counting.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = 4.0;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = kRate;
        made_ = counting.write(movie_).status == 0;
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(made_);
        view_->setFrame({0, 0, 160, 120});
    }

    // Whether the painted view shows frame `index` of the movie (the painting is BGRA).
    ::testing::AssertionResult PaintsFrame(int index) {
        auto shown = ui::render(*view_);
        if (!shown) {
            return ::testing::AssertionFailure() << "nothing painted";
        }
        const auto expected = test::MovieProbe::pixel(movie_, index, 80, 60);
        if (!expected) {
            return ::testing::AssertionFailure() << "ffmpeg cannot decode frame " << index;
        }
        const uint8_t* got = shown->pixel(80, 60);
        const int rgb[3] = {got[2], got[1], got[0]};
        for (int c = 0; c < 3; ++c) {
            if (std::abs(rgb[c] - (*expected)[c]) > 4) {
                return ::testing::AssertionFailure()
                       << "channel " << c << " is " << rgb[c] << ", frame " << index << " has "
                       << (*expected)[c];
            }
        }
        return ::testing::AssertionSuccess();
    }

    void playUntilPlaying(Player& player) {
        player.play();
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return player.timeControlStatus.get() == TCS::Playing; }, 30));
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::filesystem::path movie_;
    static inline bool made_ = false;
    std::shared_ptr<PlayerView> view_ = std::make_shared<PlayerView>();
};

TEST_F(PlayerPictureIntegrationTest, PlayingDecodesEachFrameOnceAndPaintsItAtItsTime) {
    auto player = std::make_shared<Player>(movie_.string());
    view_->setPlayer(player);
    playUntilPlaying(*player);
    const std::set<int> checked{0, 1, 9, 10, 26, 39};
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        if (checked.count(frame) != 0) {
            EXPECT_TRUE(PaintsFrame(frame));
        } else {
            ASSERT_TRUE(ui::render(*view_));
        }
        // Never more than the frame shown and the few decoded ahead of it.
        EXPECT_LE(player->videoFramesDecoded(),
                  frame + 2 + internal::PlaybackDecoder::kFramesAhead);
        RunLoop::advance(1.0 / kRate);
    }
    EXPECT_EQ(player->videoFramesDecoded(), kFrames);
    // Paused at the end, the last picture stays.
    RunLoop::advance(1.0);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_TRUE(PaintsFrame(kFrames - 1));
    EXPECT_EQ(player->videoFramesDecoded(), kFrames);
}

TEST_F(PlayerPictureIntegrationTest, SeekDecodesFromTheKeyFrameOnceThenGoesOnInOrder) {
    struct Case {
        const char* name;
        double from;
        double to;
    } cases[] = {
            {"forward past a key frame", 0.0, 2.5},
            {"backward", 3.2, 1.3},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = std::make_shared<Player>(movie_.string());
        view_->setPlayer(player);
        playUntilPlaying(*player);
        RunLoop::advance(c.from);
        ASSERT_TRUE(ui::render(*view_));
        player->pause();
        const int64_t before = player->videoFramesDecoded();
        bool done = false;
        player->seek(media::Time::makeWithSeconds(c.to, 1000), [&](bool) { done = true; });
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 30));
        const int target = static_cast<int>(std::lround(c.to * kRate));
        EXPECT_TRUE(PaintsFrame(target));
        // From the key frame at or before the time through it, and a few ahead; the count may
        // also hold the few that were being decoded ahead of the old time. Decoding from the
        // start of the movie, or once per paint, would count more.
        const int fromKey = target - target / kRate * kRate + 1;
        EXPECT_LE(player->videoFramesDecoded() - before,
                  fromKey + 2 * (internal::PlaybackDecoder::kFramesAhead + 1));
        // Paused, the picture stays; playing on, the next frames follow in order.
        EXPECT_TRUE(PaintsFrame(target));
        player->play();
        for (int next = target + 1; next <= target + 3; ++next) {
            RunLoop::advance(1.0 / kRate);
            EXPECT_TRUE(PaintsFrame(next));
        }
    }
}

TEST_F(PlayerPictureIntegrationTest, AQueuePlayedToItsEndKeepsTheLastPicture) {
    auto player = std::make_shared<QueuePlayer>(std::vector{PlayerItem::create(movie_.string())});
    view_->setPlayer(player);
    playUntilPlaying(*player);
    RunLoop::advance(1.0);
    EXPECT_TRUE(PaintsFrame(kRate));
    RunLoop::advance(5.0);
    ASSERT_TRUE(player->items().empty()) << "the queue advanced past its last item";
    EXPECT_TRUE(PaintsFrame(kFrames - 1));

    // A queue emptied by hand shows nothing any more.
    player->removeAllItems();
    auto shown = ui::render(*view_);
    ASSERT_TRUE(shown);
    EXPECT_LT(shown->pixel(80, 60)[1], 8);
}

template <typename Picture>
constexpr bool kHoldsADecodedFrame = requires(const Picture& picture) {
    picture.frame;
};

TEST(PlaybackDecoderPictureTest, AQueuedPictureHoldsItsBitmapAndNoDecodedFrame) {
    // A few pictures wait ahead of the one showing; a decoded frame kept with each (12 MB at 4K)
    // would multiply the memory of a playing movie.
    EXPECT_FALSE(kHoldsADecodedFrame<internal::PlaybackDecoder::Picture>);
}

TEST(PlaybackDecoderStateTest, TheEndAStallAndAFailureAreThreeStates) {
    pelmar::test::TempDir folder("decoder-states");
    const auto movie = folder.path() / "counting.mp4";
    pelmar::test::CountingMovie counting;
    counting.seconds = 4;
    counting.size = "160x120";
    counting.keyFrameInterval = 10;
    counting.extra = "-movflags +faststart";
    ASSERT_EQ(counting.write(movie).status, 0);
    std::ifstream file(movie, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const size_t half = bytes.size() / 2;

    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the fetch fails" : "the bytes arrive");
        // The first half has arrived; the time stands at the last frame, in the second.
        auto cache = internal::ByteCache::create(folder.path().string());
        ASSERT_TRUE(cache && cache->begin(static_cast<int64_t>(bytes.size())));
        ASSERT_TRUE(cache->store(0, bytes.data(), half));
        auto decoder = std::make_shared<internal::PlaybackDecoder>(
                "counting.mp4", internal::PlaybackClock{3.95, 0, 0}, 0.0, cache, 160, 120);
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return decoder->stalled(); }));
        EXPECT_FALSE(decoder->ended());
        EXPECT_FALSE(decoder->failed());
        if (cut) {
            cache->fail(-EIO, "the connection broke");
            ASSERT_TRUE(pelmar::test::waitUntil([&] { return decoder->failed(); }));
            EXPECT_FALSE(decoder->ended());
            EXPECT_FALSE(decoder->stalled());
            continue;
        }
        ASSERT_TRUE(cache->store(half, bytes.data() + half, bytes.size() - half));
        cache->finish();
        ASSERT_TRUE(pelmar::test::waitUntil([&] { return decoder->ended(); }));
        EXPECT_FALSE(decoder->stalled());
        EXPECT_FALSE(decoder->failed());
        const auto last = internal::VideoPresenter::pictureAt(decoder, 3.95, 0, 10);
        ASSERT_TRUE(last);
        EXPECT_NEAR(last->start, 3.9, 1e-6);
    }
}

// Movies whose first frame is not at timestamp zero, from disk and from nginx (through the byte
// cache; the MPEG-4 ones have their index at the end), played on the manual clock and sought while
// playing and while paused: the pictures keep to the item's time, and a seek to or before the
// first picture decodes it once.
class PlayerTimeBaseIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    using Movies = test::OffsetMovies;

    static void SetUpTestSuite() {
        server_ = std::make_unique<pelmar::test::NginxHttpServer>();
        server_->Start();
        made_ = movies_.write(server_->root());
        // The centre pixel of every frame, decoded once by ffmpeg for all the checks.
        for (const auto& movie : movies_.movies) {
            auto& centre = centres_[movie.path];
            centre = test::MovieProbe::pixels(movie.path, 80, 60);
            made_ = made_ && centre.size() == static_cast<size_t>(Movies::kFrames);
        }
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(made_);
    }

    // Whether the player's picture now is the frame due at its current time.
    static ::testing::AssertionResult ShowsTheFrameDue(Player& player, const Movies::Movie& movie) {
        const double now = player.currentTime().seconds();
        const int due = Movies::frameAt(movie, now);
        const auto picture = player.currentPicture(160, 120);
        if (!picture) {
            return ::testing::AssertionFailure() << "no picture at " << now << " s";
        }
        const auto& expected = centres_.at(movie.path).at(static_cast<size_t>(due));
        const uint8_t* got = picture->pixel(80, 60);
        const int rgb[3] = {got[2], got[1], got[0]};
        for (int c = 0; c < 3; ++c) {
            if (std::abs(rgb[c] - expected[c]) > 4) {
                return ::testing::AssertionFailure()
                       << "at " << now << " s channel " << c << " is " << rgb[c] << ", frame "
                       << due << " has " << expected[c];
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Each movie from disk, then from nginx.
    static std::vector<std::pair<Movies::Movie, bool>> roads() {
        std::vector<std::pair<Movies::Movie, bool>> all;
        for (const auto& movie : movies_.movies) {
            all.emplace_back(movie, false);
            all.emplace_back(movie, true);
        }
        return all;
    }

    static inline std::unique_ptr<pelmar::test::NginxHttpServer> server_;
    static inline Movies movies_;
    static inline std::map<std::filesystem::path, std::vector<std::array<int, 3>>> centres_;
    static inline bool made_ = false;
};

TEST_F(PlayerTimeBaseIntegrationTest, PicturesFollowTheItemsTimeThroughSeeksPlayingAndPaused) {
    // Decoding from the key frame at or before a seek's time through it, and a few ahead.
    constexpr int kPerSeek = Movies::kRate + 2 * (internal::PlaybackDecoder::kFramesAhead + 1);
    for (const auto& road : roads()) {
        // Named, not bound: lambdas below capture them.
        const Movies::Movie& movie = road.first;
        const bool remote = road.second;
        SCOPED_TRACE(std::string(movie.name) + (remote ? " from nginx" : " from disk"));
        auto item = PlayerItem::create(remote ? server_->Url("/" + movie.path.filename().string())
                                              : movie.path.string());
        auto player = std::make_shared<Player>(item);
        player->prepareVideo();
        player->play();
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
        // One time base: the duration and the pictures count from the same start.
        const double lead = movie.firstPictureAt;
        EXPECT_NEAR(item->duration().seconds(), Movies::kSeconds + lead, 0.05);

        int shown = 0;
        int seeks = 0;
        const auto step = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                EXPECT_TRUE(ShowsTheFrameDue(*player, movie));
                ++shown;
                RunLoop::advance(1.0 / Movies::kRate);
            }
        };
        const auto seekTo = [&](double seconds) {
            bool done = false;
            player->seek(media::Time::makeWithSeconds(seconds, 1000), [&](bool) { done = true; });
            ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 30));
            ++seeks;
            EXPECT_NEAR(player->currentTime().seconds(), seconds, 1e-6);
        };

        step(10);
        for (const bool playing : {true, false}) {
            SCOPED_TRACE(playing ? "playing" : "paused");
            if (!playing) {
                player->pause();
            }
            for (const double to : {0.0, 2.05, 0.0}) {
                SCOPED_TRACE(to);
                seekTo(to);
                // Paused, the same picture stays; playing, the next ones follow in order.
                step(6);
                EXPECT_LE(player->videoFramesDecoded(), shown + (seeks + 1) * kPerSeek);
            }
        }
        // Played on to the end: the last picture stays.
        player->play();
        RunLoop::advance(Movies::kSeconds + lead);
        EXPECT_EQ(player->rate(), 0.0f);
        EXPECT_TRUE(ShowsTheFrameDue(*player, movie));
        EXPECT_LE(player->videoFramesDecoded(), Movies::kFrames + (seeks + 1) * kPerSeek);
    }
}

TEST_F(PlayerPictureIntegrationTest, TheDecoderFollowsTheClockWithNobodyAskingAndStopsWhenPaused) {
    auto player = std::make_shared<Player>(movie_.string());
    view_->setPlayer(player);
    playUntilPlaying(*player);
    ASSERT_TRUE(PaintsFrame(0));
    // Nothing painted for 2.5 s: the decoder follows the clock on its own, from the key frame
    // before the time (more than the few frames ahead of the start a decoder paced by the
    // painting would have made).
    const int64_t atStart = player->videoFramesDecoded();
    RunLoop::advance(2.5);
    const int due = static_cast<int>(std::lround(2.5 * kRate));
    EXPECT_TRUE(RunLoop::runUntil(
            [&] { return player->videoFramesDecoded() >= atStart + due % kRate + 1; }, 30))
            << player->videoFramesDecoded() << " frames decoded";
    EXPECT_TRUE(PaintsFrame(due));
    // Paused, nothing is decoded beyond the few frames ahead of the time.
    player->pause();
    EXPECT_TRUE(PaintsFrame(due));
    const int64_t atPause = player->videoFramesDecoded();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t settled = player->videoFramesDecoded();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(player->videoFramesDecoded(), settled);
    EXPECT_LE(settled - atPause, kDecodedAhead + 2);
}

// Movies sought while playing and paused, whose seeks are easy to get wrong: an MPEG-TS file whose
// timestamps start at 10 s with a key frame every 2 s (no index: its seeks search the bytes), and
// an MPEG-4 movie with open GOPs (leading B-frames before each key frame's time), from disk and
// from nginx. Each picture is checked against ffmpeg's own decode of the movie.
class PlayerSeekIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int kRate = 10;
    static constexpr double kSeconds = 8.0;
    static constexpr int kFrames = 80;

    struct Movie {
        const char* name;
        std::filesystem::path path;
    };

    static void SetUpTestSuite() {
        server_ = std::make_unique<pelmar::test::NginxHttpServer>();
        server_->Start();

        struct Kind {
            const char* name;
            const char* file;
            const char* options;
        } kinds[] = {
                {"MPEG-TS from 10 s", "late.ts", "-output_ts_offset 10"},
                {"open GOP", "opengop.mp4", "-bf 3 -x264-params open-gop=1"},
        };

        made_ = true;
        for (const Kind& kind : kinds) {
            pelmar::test::CountingMovie counting;
            counting.seconds = kSeconds;
            counting.rate = kRate;
            counting.size = "160x120";
            counting.keyFrameInterval = 2 * kRate;
            counting.extra = kind.options;
            const auto path = server_->root() / kind.file;
            made_ = made_ && counting.write(path).status == 0;
            centres_[path] = test::MovieProbe::pixels(path, 80, 60);
            made_ = made_ && centres_[path].size() == static_cast<size_t>(kFrames);
            movies_.push_back({kind.name, path});
        }
    }

    static void TearDownTestSuite() {
        movies_.clear();
        server_.reset();
    }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(made_);
    }

    static ::testing::AssertionResult ShowsTheFrameDue(Player& player, const Movie& movie) {
        const double now = player.currentTime().seconds();
        // A frame shows from a tenth of a millisecond before its time (the player's clock
        // against the stream's ticks).
        const int due =
                std::clamp(static_cast<int>(std::floor(now * kRate + 2e-3)), 0, kFrames - 1);
        const auto picture = player.currentPicture(160, 120);
        if (!picture) {
            return ::testing::AssertionFailure() << "no picture at " << now << " s";
        }
        const int shown =
                test::MovieProbe::nearestFrame(centres_.at(movie.path), picture->pixel(80, 60));
        if (shown != due) {
            return ::testing::AssertionFailure()
                   << "at " << now << " s frame " << shown << " shows, " << due << " is due";
        }
        return ::testing::AssertionSuccess();
    }

    static inline std::unique_ptr<pelmar::test::NginxHttpServer> server_;
    static inline std::vector<Movie> movies_;
    static inline std::map<std::filesystem::path, std::vector<std::array<int, 3>>> centres_;
    static inline bool made_ = false;
};

TEST_F(PlayerSeekIntegrationTest, SeeksLandOnTheFrameDueWithAndWithoutAnIndex) {
    for (const auto& movie : movies_) {
        for (const bool remote : {false, true}) {
            SCOPED_TRACE(std::string(movie.name) + (remote ? " from nginx" : " from disk"));
            auto item =
                    PlayerItem::create(remote ? server_->Url("/" + movie.path.filename().string())
                                              : movie.path.string());
            auto player = std::make_shared<Player>(item);
            player->prepareVideo();
            player->play();
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
            // One time base: the duration counts from the first frame, as the pictures do.
            EXPECT_NEAR(item->duration().seconds(), kSeconds, 0.05);
            int64_t decodedBefore = player->videoFramesDecoded();
            for (const bool playing : {true, false}) {
                SCOPED_TRACE(playing ? "playing" : "paused");
                if (!playing) {
                    player->pause();
                }
                // The start, 20 % and 50 % of the movie, and a time just before a key frame.
                for (const double to : {0.0, 1.6, 4.0, 5.95}) {
                    SCOPED_TRACE(to);
                    bool done = false;
                    player->seek(media::Time::makeWithSeconds(to, 1000),
                                 [&](bool) { done = true; });
                    ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 30));
                    for (int step = 0; step < 3; ++step) {
                        EXPECT_TRUE(ShowsTheFrameDue(*player, movie));
                        RunLoop::advance(1.0 / kRate);
                    }
                    // From the key frame at or before the time (a GOP at most, and the leading
                    // frames of an open one), through the frames shown and a few ahead.
                    const int64_t decoded = player->videoFramesDecoded();
                    EXPECT_LE(decoded - decodedBefore, 4 * kRate + 3 + 2 * (kDecodedAhead + 1));
                    decodedBefore = decoded;
                }
            }
        }
    }
}

// Pictures asked for under the real clock, as a host app paints: rarely, or right after a seek.
class PlayerRealClockIntegrationTest : public ::testing::Test {
protected:
    static constexpr int kRate = 5;
    static constexpr int kFrames = 40;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("player-real-clock");
        movie_ = folder_->path() / "counting.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = kFrames / kRate;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = 2 * kRate;
        made_ = counting.write(movie_).status == 0;
        centres_ = test::MovieProbe::pixels(movie_, 80, 60);
        made_ = made_ && centres_.size() == static_cast<size_t>(kFrames);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        dispatch::test::resetMainLoop(nullptr);
        ASSERT_TRUE(made_);
    }

    void TearDown() override { dispatch::test::resetMainLoop(nullptr); }

    static int dueAt(double seconds) {
        return std::clamp(static_cast<int>(std::floor(seconds * kRate + 1e-6)), 0, kFrames - 1);
    }

    // The frame the player shows now and the frames due just before and after it was asked for;
    // -1 for no picture.
    static std::array<int, 3> ask(Player& player) {
        const int before = dueAt(player.currentTime().seconds());
        const auto picture = player.currentPicture(160, 120);
        const int after = dueAt(player.currentTime().seconds());
        return {picture ? test::MovieProbe::nearestFrame(centres_, picture->pixel(80, 60)) : -1,
                before, after};
    }

    std::shared_ptr<Player> playing() {
        auto player = std::make_shared<Player>(movie_.string());
        player->prepareVideo();
        player->play();
        EXPECT_TRUE(RunLoop::runUntil(
                [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
        return player;
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::filesystem::path movie_;
    static inline std::vector<std::array<int, 3>> centres_;
    static inline bool made_ = false;
};

TEST_F(PlayerRealClockIntegrationTest, APictureAskedForRarelyIsTheFrameDue) {
    for (const double every : {0.5, 0.25}) {
        SCOPED_TRACE(every);
        auto player = playing();
        // Played for a while with nobody asking, as a host that runs its loop before painting.
        RunLoop::runFor(1.5);
        while (player->currentTime().seconds() < 5.0) {
            const auto [shown, before, after] = ask(*player);
            // The frame due, or the one before it when the clock has only just passed it.
            EXPECT_GE(shown, before - 1) << "at frame " << before;
            EXPECT_LE(shown, after) << "at frame " << before;
            RunLoop::runFor(every);
        }
    }
}

TEST_F(PlayerRealClockIntegrationTest, ThePictureBeforeASeekStaysUntilOneOfItsTimeShows) {
    auto player = playing();
    ASSERT_TRUE(RunLoop::runUntil([&] { return ask(*player)[0] >= 0; }, 30));
    RunLoop::runFor(0.5);
    for (const double to : {6.0, 1.0}) {
        SCOPED_TRACE(to);
        const int old = ask(*player)[0];
        player->seek(media::Time::makeWithSeconds(to, 1000));
        // At once: the picture shown before, or one of the new time; never none (a black
        // flash), and no other picture decoded for the time before the seek.
        const auto [shown, before, after] = ask(*player);
        EXPECT_TRUE(shown == old || std::abs(shown - dueAt(to)) <= 1) << shown;
        ASSERT_TRUE(RunLoop::runUntil([&] { return ask(*player)[0] >= dueAt(to); }, 30));
        RunLoop::runFor(0.3);
    }
}

// A frame-numbered movie with its index at the end (as cameras write it), served slowly by nginx:
// the index arrives early, the samples at its end last.
class PlayerLoadedTimeIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int kRate = 10;
    static constexpr double kSeconds = 8.0;
    static constexpr int kFrames = 80;
    static constexpr int64_t kBytesPerSecond = 40'000;

    static void SetUpTestSuite() {
        server_ = std::make_unique<pelmar::test::NginxHttpServer>(kBytesPerSecond);
        server_->Start();
        pelmar::test::CountingMovie counting;
        counting.seconds = kSeconds;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = kRate;
        // 50 KB a second of pictures (padded at a constant bit rate): 10 s to arrive whole.
        counting.extra =
                "-b:v 400k -minrate 400k -maxrate 400k -bufsize 100k -x264-params nal-hrd=cbr";
        movie_ = server_->root() / "end.mp4";
        made_ = counting.write(movie_).status == 0;
        centres_ = test::MovieProbe::pixels(movie_, 80, 60);
        made_ = made_ && centres_.size() == static_cast<size_t>(kFrames);
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(made_);
    }

    static inline std::unique_ptr<pelmar::test::NginxHttpServer> server_;
    static inline std::filesystem::path movie_;
    static inline std::vector<std::array<int, 3>> centres_;
    static inline bool made_ = false;
};

// A movie without an index whose first half takes nine tenths of its bytes (noise in a band along
// its top, away from the centre that tells the frame), played from the start while it arrives
// from nginx: the time that has loaded is the time whose frames have arrived, not a share of the
// bytes, and every picture shown is the one due.
TEST_F(PlayerLoadedTimeIntegrationTest, AnUnevenMovieWithoutAnIndexLoadsTheTimeWhoseFramesArrived) {
    constexpr int kUnevenFrames = 400;
    pelmar::test::NginxHttpServer server(100'000);
    server.Start();
    const auto movie = server.root() / "uneven.ts";
    pelmar::test::CountingMovie uneven;
    uneven.seconds = kUnevenFrames / kRate;
    uneven.rate = kRate;
    uneven.size = "160x120";
    uneven.keyFrameInterval = kRate;
    uneven.extra =
            "-filter_complex \"[0:v]split[a][b];[b]crop=iw:ih/4:0:0,noise=alls=90:allf=t[n];"
            "[a][n]overlay=0:0:enable='lt(t,20)'[v]\" -map \"[v]\"";
    ASSERT_EQ(uneven.write(movie).status, 0);
    const auto centres = test::MovieProbe::pixels(movie, 80, 60);
    ASSERT_EQ(centres.size(), static_cast<size_t>(kUnevenFrames));
    // Where each frame's packet starts in the file (no B-frames: in frame order).
    std::string positions;
    ASSERT_EQ(pelmar::test::RunShellCommand("ffprobe -v error -select_streams v -show_entries "
                                            "packet=pos -of default=nw=1:nk=1 '"
                                                    + movie.string() + "'",
                                            positions),
              0);
    std::vector<int64_t> starts;
    std::istringstream lines(positions);
    for (int64_t pos = 0; lines >> pos;) {
        starts.push_back(pos);
    }
    ASSERT_EQ(starts.size(), static_cast<size_t>(kUnevenFrames));

    auto item = PlayerItem::create(server.Url("/slow/uneven.ts"));
    int ends = 0;
    auto ended = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(kPlayerItemDidPlayToEndTimeNotification), item, [&] { ++ends; });
    auto player = std::make_shared<Player>(item);
    player->prepareVideo();
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    int shown = 0;
    int wrong = 0;
    bool partly = false;
    while (ends == 0) {
        const double now = player->currentTime().seconds();
        // A frame has arrived once the next one's packet has begun to.
        const double loaded = item->loadedSeconds();
        const int64_t arrived = item->fetchedBytes() ? item->fetchedBytes()->contiguous() : 0;
        const int last = std::isinf(loaded)
                                 ? kUnevenFrames
                                 : static_cast<int>(std::ceil(loaded * kRate - 1e-6)) - 1;
        if (last >= 0 && last + 1 < kUnevenFrames) {
            partly = true;
            if (arrived < starts[last + 1]) {
                ++wrong;
                ADD_FAILURE() << loaded << " s loaded, but frame " << last << " has not arrived";
            }
        }
        if (player->timeControlStatus.get() == TCS::Playing) {
            const auto picture = player->currentPicture(160, 120);
            // A frame shows from a tenth of a millisecond before its time (the player's clock
            // against the stream's ticks), where a wait may have stood the time.
            const int due = std::clamp(static_cast<int>(std::floor(now * kRate + 2e-3)), 0,
                                       kUnevenFrames - 1);
            const int seen =
                    picture ? test::MovieProbe::nearestFrame(centres, picture->pixel(80, 60)) : -1;
            if (seen != due) {
                ++wrong;
                ADD_FAILURE() << "frame " << seen << " at " << now << " s, where " << due
                              << " is due";
            }
            ++shown;
            RunLoop::advance(1.0 / kRate);
        } else {
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] {
                        return player->timeControlStatus.get() != TCS::WaitingToPlayAtSpecifiedRate;
                    },
                    30))
                    << "stalled for good at " << now << " s";
        }
        ASSERT_LT(shown, 2 * kUnevenFrames);
        ASSERT_LT(wrong, 5);
    }
    EXPECT_TRUE(partly) << "the movie arrived whole before it played";
    EXPECT_GE(shown, kUnevenFrames - 1);
}

TEST_F(PlayerLoadedTimeIntegrationTest,
       ASeekNearTheEndStallsUntilItsSamplesArriveThenShowsEachPicture) {
    auto item = PlayerItem::create(server_->Url("/slow/end.mp4"));
    int ends = 0;
    auto ended = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(kPlayerItemDidPlayToEndTimeNotification), item, [&] { ++ends; });
    auto player = std::make_shared<Player>(item);
    player->prepareVideo();
    player->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    // The probe's read of the index at the end is not kept waiting behind the request that
    // brings the whole movie in order: the player starts long before the pictures at the end.
    ASSERT_FALSE(std::isinf(item->loadedSeconds())) << "started only once everything had arrived";
    // The index at the end has arrived, the pictures there have not: no time there has loaded.
    for (const auto& range : item->loadedTimeRanges.get()) {
        EXPECT_LT(range.end().seconds(), kSeconds - 0.5)
                << "loaded " << range.start.seconds() << "+" << range.duration.seconds();
    }

    // Sought to 90 % while playing: the time waits there for the pictures' bytes, never ends.
    bool sought = false;
    player->seek(media::Time::makeWithSeconds(0.9 * kSeconds, 1000), [&](bool) { sought = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return sought; }, 30));
    const auto shows = [&](double seconds) {
        const auto picture = player->currentPicture(160, 120);
        const int due =
                std::clamp(static_cast<int>(std::floor(seconds * kRate + 1e-6)), 0, kFrames - 1);
        return picture && test::MovieProbe::nearestFrame(centres_, picture->pixel(80, 60)) == due;
    };
    int shown = 0;
    bool waited = false;
    while (ends == 0) {
        const double now = player->currentTime().seconds();
        if (player->timeControlStatus.get() == TCS::Playing) {
            EXPECT_TRUE(shows(now)) << "at " << now << " s";
            ++shown;
            RunLoop::advance(1.0 / kRate);
        } else {
            // Waiting is right only where the samples have not arrived, or (once the decoder has
            // waited for bytes) until the player's play-on margin has arrived after them.
            EXPECT_LT(item->loadedSecondsFrom(now),
                      std::min(kSeconds, now + Player::kPlayOnSeconds) + 0.2)
                    << "waiting at " << now << " s";
            waited = true;
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] {
                        return player->timeControlStatus.get() != TCS::WaitingToPlayAtSpecifiedRate;
                    },
                    30))
                    << "stalled for good at " << now << " s";
        }
        ASSERT_LT(shown, 2 * kFrames);
    }
    EXPECT_TRUE(waited) << "played on as if the samples there had arrived";
    EXPECT_NEAR(player->currentTime().seconds(), kSeconds, 1e-3);
    EXPECT_GE(shown, static_cast<int>(0.1 * kSeconds * kRate) - 1);
}

}  // namespace
}  // namespace pelmar::av
