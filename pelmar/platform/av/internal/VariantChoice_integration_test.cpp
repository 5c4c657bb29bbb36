#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/CountingMovie.h"
#include "testing/RangeFileServer.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;

constexpr double kWait = 30;

// The rate of each request for the "/slow/" copy of the files: 1.28 Mbit/s. nginx throttles each
// connection on its own and lets a second's worth through at once, and the byte road may fetch a
// segment over more than one connection, so the throughput measured is above 1.28 Mbit/s (1.3 to
// 1.8 here, side by side with a dozen copies): 80 % of it leaves room for the 600 kbit/s variant
// and stays far below the 7.5 Mbit/s one.
constexpr int64_t kSlowBytesPerSecond = 160'000;

// A master playlist served by nginx on loopback: three video-only variants of one 4 s movie
// (320x180, 640x360, 1280x720, segments of 1 s, a key frame at each segment's start) and two
// audio renditions of its group, "fr" listed first and "en" the default; also under "/slow/",
// throttled.
class VariantChoiceIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    static void SetUpTestSuite() {
        served_ = std::make_unique<test::ServedTestMovie>(test::TestMovie{4, 1280, 720, 30, 30},
                                                          kSlowBytesPerSecond);
        if (!served_->failure().empty()) {
            failure_ = served_->failure();
            return;
        }
        const auto root = served_->server().root();
        const std::string input =
                "ffmpeg -nostdin -v error -y -i '" + served_->path().string() + "' ";
        const auto hls = [&](const std::string& name, const std::string& options) {
            std::filesystem::create_directories(root / name);
            return std::system((input + options + " -f hls -hls_time 1 -hls_list_size 0 "
                                + "-hls_segment_filename '" + (root / name).string()
                                + "/seg%d.ts' '" + (root / name / "list.m3u8").string() + "'")
                                       .c_str())
                   == 0;
        };
        const bool made = hls("v0", "-an -vf scale=320:180 -c:v libx264 -g 30")
                          && hls("v1", "-an -vf scale=640:360 -c:v libx264 -g 30")
                          && hls("v2", "-an -c:v copy") && hls("fr", "-vn -c:a copy")
                          && hls("en", "-vn -c:a copy");
        if (!made) {
            failure_ = "ffmpeg could not make the variants";
            return;
        }
        std::ofstream(root / "master.m3u8")
                << "#EXTM3U\n"
                << "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"fr\",URI=\"fr/list.m3u8\"\n"
                << "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,"
                << "URI=\"en/list.m3u8\"\n"
                << "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180,AUDIO=\"aud\"\n"
                << "v0/list.m3u8\n"
                << "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360,AUDIO=\"aud\"\n"
                << "v1/list.m3u8\n"
                << "#EXT-X-STREAM-INF:BANDWIDTH=7500000,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
                << "v2/list.m3u8\n";
    }

    static void TearDownTestSuite() { served_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    // How many requests nginx answered for URIs starting with `prefix`.
    static long requestsFor(const std::string& prefix) {
        const auto requests = served_->server().requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.uri.rfind(prefix, 0) == 0; });
    }

    static inline std::unique_ptr<test::ServedTestMovie> served_;
    static inline std::string failure_;
};

// The player's item and the asset's own load (each its own road to the master) open the
// 1280x720 variant and the default audio rendition, and ask nothing of the others.
TEST_F(VariantChoiceIntegrationTest, AMasterPlaysOneVariantAndItsAudioRendition) {
    const std::string master = served_->url("/master.m3u8");
    auto player = std::make_shared<Player>(master);
    player->prepareVideo();
    auto item = player->currentItem();
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->status.get() != PlayerItem::Status::Unknown; },
                                  kWait));
    ASSERT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay)
            << (item->error() ? item->error()->message : "");
    const auto picture = player->currentPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1280);
    EXPECT_EQ(picture->height(), 720);

    auto asset = URLAsset::create(master);
    std::atomic<bool> loaded = false;  // set on the global queue
    asset->loadValuesAsynchronously([&] { loaded = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return loaded.load(); }, kWait));
    ASSERT_EQ(asset->status(), Asset::Status::Loaded)
            << (asset->error() ? asset->error()->message : "");
    const auto video = asset->tracks(TrackMediaType::Video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]->naturalSize().width, 1280);
    EXPECT_EQ(asset->tracks(TrackMediaType::Audio).size(), 1u);

    EXPECT_GT(requestsFor("/v2/seg"), 0);
    EXPECT_GT(requestsFor("/en/seg"), 0);
    for (const std::string other : {"/v0/", "/v1/", "/fr/"}) {
        EXPECT_EQ(requestsFor(other), 0) << other;
    }
}

// Over a link too slow for the variant chosen before anything was measured (the asset's probe
// fetches its first segment), the item plays the variant its measured throughput fits: the
// largest one when nothing says how large it is shown, and once its pictures are painted smaller,
// it moves at a key frame to the smallest covering the view's size. The variants left are not
// fetched on, and it plays to its end at the size of the variant it moved to.
TEST_F(VariantChoiceIntegrationTest, AnItemMovesToTheVariantItsLinkAndViewFit) {
    const struct {
        const char* name;
        int paintWidth;
        int paintHeight;
        const char* moveTo;
    } rows[] = {
            {"the link", 0, 0, "/slow/v1/seg"},
            {"the link and a small view", 320, 180, "/slow/v0/seg"},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const long before = requestsFor("/slow/v2/seg");
        auto item = PlayerItem::create(served_->url("/slow/master.m3u8"));
        int ends = 0;
        auto ended = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemDidPlayToEndTimeNotification), item, [&] { ++ends; });
        auto player = std::make_shared<Player>(item);
        player->play();
        std::shared_ptr<const image::Bitmap> picture;
        for (int step = 0; step < 400 && ends == 0; ++step) {
            picture = player->currentPicture(row.paintWidth, row.paintHeight);
            RunLoop::runUntilIdle();
            if (player->timeControlStatus.get() == Player::TimeControlStatus::Playing) {
                RunLoop::advance(0.1);
            } else {
                ASSERT_TRUE(RunLoop::runUntil(
                        [&] {
                            return ends > 0 || item->status.get() == PlayerItem::Status::Failed
                                   || player->timeControlStatus.get()
                                              == Player::TimeControlStatus::Playing;
                        },
                        kWait));
                ASSERT_NE(item->status.get(), PlayerItem::Status::Failed) << item->error()->message;
            }
        }
        EXPECT_EQ(ends, 1);
        EXPECT_GT(requestsFor(row.moveTo), 0);
        EXPECT_GT(requestsFor("/slow/v2/seg") - before, 0) << "opened before anything was measured";
        const auto requests = served_->server().requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const auto& r) { return r.uri == "/slow/v2/seg3.ts"; }),
                  0)
                << "the variant left is still fetched";
        // The variant moved to is the one that played to the end: its last segment was fetched.
        EXPECT_GT(requestsFor(std::string(row.moveTo) + "3.ts"), 0);
        ASSERT_TRUE(picture);
    }
}

// A master of two variants of one 36 s counting movie (every frame its own flat colour, 10 frames
// a second, a key frame at each 1 s segment's start) that differ in the codec a decoder is opened
// for: "big" is 640x360 H.264 at 600 kbit/s, "small" is 320x180 MPEG-4 part 2, both in MPEG-TS
// segments; "bare" is "small" without its decoder setup in the stream, and another master names it
// beside "big". They are served by a RangeFileServer, each test's (or row's) own, whose answers all
// share one link. Real clock.
class VariantSwitchIntegrationTest : public ::testing::Test {
protected:
    static constexpr int kRate = 10;
    static constexpr int kSegments = 36;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("variant-switch");
        const auto dir = folder_->path();
        pelmar::test::CountingMovie counting;
        counting.seconds = kSegments;
        counting.rate = kRate;
        counting.size = "640x360";
        counting.keyFrameInterval = kRate;
        counting.extra =
                "-b:v 600k -minrate 600k -maxrate 600k -bufsize 300k "
                "-x264-params nal-hrd=cbr";
        const auto written = counting.write(dir / "source.mp4");
        if (written.status != 0) {
            failure_ = "the counting movie: " + written.output;
            return;
        }
        const std::string hls = " -f hls -hls_time 1 -hls_list_size 0 ";
        const std::string in = "-nostdin -v error -y -i '" + (dir / "source.mp4").string() + "'";
        std::filesystem::create_directories(dir / "big");
        std::filesystem::create_directories(dir / "small");
        std::filesystem::create_directories(dir / "bare");
        for (const std::string& args :
             {in + " -c:v copy" + hls + "-hls_segment_filename '" + (dir / "big").string()
                      + "/seg%d.ts' '" + (dir / "big" / "list.m3u8").string() + "'",
              // The HLS muxer asks for the decoder's setup apart (a global header), which MPEG-TS
              // does not carry: each key frame brings it along, as a variant played from any
              // segment needs.
              in + " -vf scale=320:180 -c:v mpeg4 -q:v 2 -g 10 -bsf:v dump_extra" + hls
                      + "-hls_segment_filename '" + (dir / "small").string() + "/seg%d.ts' '"
                      + (dir / "small" / "list.m3u8").string() + "'",
              in + " -vf scale=320:180 -c:v mpeg4 -q:v 2 -g 10" + hls + "-hls_segment_filename '"
                      + (dir / "bare").string() + "/seg%d.ts' '"
                      + (dir / "bare" / "list.m3u8").string() + "'"}) {
            const auto made = pelmar::test::RunProgram("ffmpeg", args);
            if (made.status != 0) {
                failure_ = "ffmpeg " + args + ": " + made.output;
                return;
            }
        }
        colours_ = test::MovieProbe::pixels(dir / "source.mp4", 320, 180);
        if (colours_.size() != kSegments * kRate) {
            failure_ = "the counting movie's colours";
            return;
        }
        files_["/master.m3u8"] =
                "#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=700000,RESOLUTION=640x360\n"
                "big/list.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=250000,RESOLUTION=320x180\n"
                "small/list.m3u8\n";
        // Declared far below the link, so that the view's size alone asks for "bare".
        files_["/bare-master.m3u8"] =
                "#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=640x360\n"
                "big/list.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=320x180\n"
                "bare/list.m3u8\n";
        // Masters none of whose variants can be decoded: "bare" alone, and "bare" beside a copy.
        files_["/bare-alone.m3u8"] =
                "#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=320x180\n"
                "bare/list.m3u8\n";
        files_["/bare-twice.m3u8"] =
                "#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=640x360\n"
                "bare2/list.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=320x180\n"
                "bare/list.m3u8\n";
        for (const char* variant : {"big", "small", "bare"}) {
            for (const auto& file : std::filesystem::directory_iterator(dir / variant)) {
                std::ifstream stream(file.path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << stream.rdbuf();
                files_["/" + std::string(variant) + "/" + file.path().filename().string()] =
                        bytes.str();
                if (variant == std::string("bare")) {
                    files_["/bare2/" + file.path().filename().string()] = bytes.str();
                }
            }
        }
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        dispatch::test::resetMainLoop(nullptr);
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    void TearDown() override { dispatch::test::resetMainLoop(nullptr); }

    // What a screen painting `player` at 320x180 every 40 ms saw while it was Playing.
    struct Watched {
        int samples = 0;
        // Pictures more than two frames from the frame due (bar the first half second after a
        // wait or seek ends, while the first pictures may still be on their way).
        int late = 0;
        int worst = 0;
        std::string lateSeen;
        bool soughtBack = false;
    };

    // Plays `player` on the real clock until `item`'s time reaches `playUntil` (or it fails),
    // then, with `seekBackTo`, seeks back there and plays to `playUntil` again.
    // Waits for the player to play before anything is painted: the stage's open has then chosen
    // its variant with no size asked for (the largest), so that what painting small asks for is
    // a move, however slowly the machine runs.
    static bool playingUnpainted(Player& player, PlayerItem& item) {
        return RunLoop::runUntil(
                [&] {
                    return player.timeControlStatus.get() == Player::TimeControlStatus::Playing
                           || item.status.get() == PlayerItem::Status::Failed;
                },
                60);
    }

    // Paints `player` at 320x180 every 10 ms from now on, as a host that paints from the first
    // moment does, until it plays (or `item` fails): the view's size is known before the stage
    // opens.
    static bool playingPainted(Player& player, PlayerItem& item) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            player.currentPicture(320, 180);
            if (player.timeControlStatus.get() == Player::TimeControlStatus::Playing
                || item.status.get() == PlayerItem::Status::Failed) {
                return true;
            }
            RunLoop::runUntil([] { return false; }, 0.01);
        }
        return false;
    }

    // The requests for each of the 36 segments of `variant`, and how many in all.
    static std::pair<int, std::string> segmentRequests(const pelmar::test::RangeFileServer& server,
                                                       const std::string& variant) {
        int all = 0;
        std::string each;
        for (int i = 0; i < kSegments; ++i) {
            const int asked =
                    server.tally("/" + variant + "/seg" + std::to_string(i) + ".ts").requests;
            all += asked;
            each += " " + std::to_string(asked);
        }
        return {all, each};
    }

    static Watched watch(Player& player,
                         PlayerItem& item,
                         double playUntil,
                         std::optional<double> seekBackTo) {
        using Clock = std::chrono::steady_clock;
        using TCS = Player::TimeControlStatus;
        constexpr double kPaintEvery = 0.04;
        constexpr int kLateFrames = 2;
        constexpr double kAllowanceSeconds = 0.5;
        Watched seen;
        seen.soughtBack = !seekBackTo;
        auto resumedAt = Clock::now();
        TCS was = TCS::Paused;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while ((!seen.soughtBack || player.currentTime().seconds() < playUntil)
               && item.status.get() != PlayerItem::Status::Failed && Clock::now() < deadline) {
            if (!seen.soughtBack && player.currentTime().seconds() >= playUntil) {
                seen.soughtBack = true;
                player.seek(media::Time::makeWithSeconds(*seekBackTo, 1000));
                was = TCS::Paused;
            }
            RunLoop::runUntil([] { return false; }, kPaintEvery);
            const TCS control = player.timeControlStatus.get();
            if (control == TCS::Playing && was != TCS::Playing) {
                resumedAt = Clock::now();
            }
            was = control;
            const double before = player.currentTime().seconds();
            const auto picture = player.currentPicture(320, 180);
            if (control != TCS::Playing || player.timeControlStatus.get() != TCS::Playing
                || !picture) {
                continue;
            }
            ++seen.samples;
            const int shown = test::MovieProbe::nearestFrame(
                    colours_, picture->pixel(picture->width() / 2, picture->height() / 2), 24);
            const int behind = shown < 0 ? 999 : dueAt(before) - shown;
            const bool justResumed = std::chrono::duration<double>(Clock::now() - resumedAt).count()
                                     < kAllowanceSeconds;
            if (std::abs(behind) > kLateFrames && !justResumed) {
                ++seen.late;
                seen.worst = std::max(seen.worst, std::abs(behind));
                if (seen.late <= 5) {
                    seen.lateSeen += " frame " + std::to_string(shown) + " at "
                                     + std::to_string(before) + " s;";
                }
            }
        }
        return seen;
    }

    static int dueAt(double seconds) {
        return std::clamp(static_cast<int>(std::floor(seconds * kRate + 1e-6)), 0,
                          kSegments * kRate - 1);
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::map<std::string, std::string> files_;
    static inline std::vector<std::array<int, 3>> colours_;
    static inline std::string failure_;
};

// Played and painted at 320x180 as a screen paints (a picture every 40 ms), over a fast link whose
// segment fetches are too quick to be timed apart from the round trip and over a slow one: the
// item starts on "big" (nothing says how large it shows yet) and moves to "small", which the view's
// size asks for, rather than fetching "big" to its end; "small" is opened at the segment holding
// the time of the move. Every picture shown while Playing is the frame due, within two frames,
// also after a seek back to before the move.
TEST_F(VariantSwitchIntegrationTest, MovesBetweenVariantsAndShowsTheFrameDue) {
    const struct {
        const char* name;
        std::optional<int64_t> bytesPerSecond;
        // The movie's time played to, and then again from where a seek back takes it.
        double playUntil;
        double seekBackTo;
    } rows[] = {
            {"a fast link", std::nullopt, 6, 1.5},
            {"a link of 150 KB/s", 150'000, 8, 1.5},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pelmar::test::RangeFileServer::Options options;
        options.bytesPerSecond = row.bytesPerSecond;
        pelmar::test::RangeFileServer server(files_, options);
        auto item = PlayerItem::create(server.url("/master.m3u8"));
        auto player = std::make_shared<Player>(item);
        player->play();
        ASSERT_TRUE(playingUnpainted(*player, *item));
        const Watched seen = watch(*player, *item, row.playUntil, row.seekBackTo);
        ASSERT_NE(item->status.get(), PlayerItem::Status::Failed) << item->error()->message;
        EXPECT_TRUE(seen.soughtBack);
        EXPECT_GE(player->currentTime().seconds(), row.playUntil);
        EXPECT_GT(seen.samples, 80);
        EXPECT_EQ(seen.late, 0) << "worst " << seen.worst << " frames off:" << seen.lateSeen;
        std::string perSegment;
        for (const char* variant : {"big", "small"}) {
            for (int i = 0; i < kSegments; ++i) {
                const std::string path =
                        "/" + std::string(variant) + "/seg" + std::to_string(i) + ".ts";
                perSegment += " " + std::to_string(server.tally(path).requests);
            }
            perSegment += " |";
        }
        SCOPED_TRACE("requests per segment, big | small:" + perSegment);
        // "small" is moved to once a few of "big"'s segments were measured, and read on: "big"
        // is not fetched to its end.
        EXPECT_GT(server.tally("/small/seg30.ts").requests, 0);
        EXPECT_EQ(server.tally("/big/seg" + std::to_string(kSegments - 1) + ".ts").requests, 0)
                << "the variant left is still fetched";
        // The move (two segments measured at the least) opens "small" at the segment holding
        // its time: nothing before it is fetched, and nothing twice.
        EXPECT_EQ(server.tally("/small/seg0.ts").requests, 0);
        for (int i = 0; i < kSegments; ++i) {
            EXPECT_LE(server.tally("/small/seg" + std::to_string(i) + ".ts").requests, 1) << i;
        }
    }
}

// A master whose small variant cannot be decoded from its segments (MPEG-4 part 2 whose decoder
// setup MPEG-TS does not carry, so its size is unknown), asked for by the view's size once painted
// small: the item is not moved to it and plays "big" on, every picture the frame due.
TEST_F(VariantSwitchIntegrationTest, AVariantThatCannotBeDecodedIsNotMovedTo) {
    pelmar::test::RangeFileServer::Options options;
    options.bytesPerSecond = 150'000;
    pelmar::test::RangeFileServer server(files_, options);
    auto item = PlayerItem::create(server.url("/bare-master.m3u8"));
    auto player = std::make_shared<Player>(item);
    player->play();
    ASSERT_TRUE(playingUnpainted(*player, *item));
    const Watched seen = watch(*player, *item, 8, std::nullopt);
    ASSERT_NE(item->status.get(), PlayerItem::Status::Failed) << item->error()->message;
    EXPECT_GE(player->currentTime().seconds(), 8);
    EXPECT_GT(seen.samples, 80);
    EXPECT_EQ(seen.late, 0) << "worst " << seen.worst << " frames off:" << seen.lateSeen;
    EXPECT_GT(server.tally("/big/seg8.ts").requests, 0);
    int bare = 0;
    std::string perSegment;
    for (int i = 0; i < kSegments; ++i) {
        const int asked = server.tally("/bare/seg" + std::to_string(i) + ".ts").requests;
        bare += asked;
        perSegment += " " + std::to_string(asked);
    }
    SCOPED_TRACE("requests per segment of \"bare\":" + perSegment);
    // One open's probe looks for its size through 5 s of it (FFmpeg's analysis time) and the
    // segment it stops in; each later open would read on from where the item then reads.
    EXPECT_LE(bare, 7) << "the variant found undecodable is tried again";
}

// Painted at 320x180 from the first moment, the view's size asks the stage's first open for
// "bare", whose size no decoder can learn: the open falls back to the next variant the choice
// gives, "big", and the pictures shown while Playing are the frames due; "bare" is opened once,
// and not asked for again. An item loaded before a player takes it knows the size before its
// stage opens for certain; one the player loads knows it when the size comes in time.
TEST_F(VariantSwitchIntegrationTest, AFirstOpenFallsBackFromAVariantThatCannotBeDecoded) {
    const struct {
        const char* name;
        std::optional<int64_t> bytesPerSecond;
        bool loadedFirst;
    } rows[] = {
            {"loaded first, a fast link", std::nullopt, true},
            {"loaded first, a link of 150 KB/s", 150'000, true},
            {"loaded by the player, a fast link", std::nullopt, false},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pelmar::test::RangeFileServer::Options options;
        options.bytesPerSecond = row.bytesPerSecond;
        pelmar::test::RangeFileServer server(files_, options);
        auto item = PlayerItem::create(server.url("/bare-master.m3u8"));
        if (row.loadedFirst) {
            item->load();
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] { return item->status.get() != PlayerItem::Status::Unknown; }, kWait));
            // What a player painting the item gives it.
            item->noteViewSize(320, 180);
        }
        auto player = std::make_shared<Player>(item);
        player->currentPicture(320, 180);
        player->play();
        ASSERT_TRUE(playingPainted(*player, *item));
        const Watched seen = watch(*player, *item, 6, std::nullopt);
        ASSERT_NE(item->status.get(), PlayerItem::Status::Failed) << item->error()->message;
        EXPECT_GE(player->currentTime().seconds(), 6);
        EXPECT_GT(seen.samples, 80);
        EXPECT_EQ(seen.late, 0) << "worst " << seen.worst << " frames off:" << seen.lateSeen;
        EXPECT_GT(server.tally("/big/seg6.ts").requests, 0);
        const auto [bare, perSegment] = segmentRequests(server, "bare");
        SCOPED_TRACE("requests per segment of \"bare\":" + perSegment);
        EXPECT_GT(bare, 0) << "the view's size came after the variant was chosen";
        EXPECT_LE(bare, 7) << "the variant found undecodable is tried again";
    }
}

// A size painted once before the item is ready, and never again, counts for the stage's first
// choice: "bare" is tried for 320x180 before the open falls back to "big".
TEST_F(VariantSwitchIntegrationTest, ASizePaintedBeforeTheItemIsReadyCountsForTheFirstChoice) {
    pelmar::test::RangeFileServer server(files_, {});
    auto item = PlayerItem::create(server.url("/bare-master.m3u8"));
    auto player = std::make_shared<Player>(item);
    player->currentPicture(320, 180);
    player->play();
    ASSERT_TRUE(playingUnpainted(*player, *item));
    RunLoop::runUntil([&] { return server.tally("/big/seg2.ts").requests > 0; }, kWait);
    EXPECT_GT(segmentRequests(server, "bare").first, 0) << "the size painted was not kept";
    EXPECT_GT(server.tally("/big/seg2.ts").requests, 0);
}

// A master none of whose variants can be decoded, of one variant or two, painted from the first
// moment or not: the item fails, saying why, rather than playing on without pictures, and tries
// each variant once.
TEST_F(VariantSwitchIntegrationTest, AMasterWithNoVariantThatCanBeDecodedFails) {
    const struct {
        const char* name;
        const char* master;
        bool painted;
    } rows[] = {
            {"one variant", "/bare-alone.m3u8", false},
            {"two variants, painted", "/bare-twice.m3u8", true},
            {"two variants, unpainted", "/bare-twice.m3u8", false},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pelmar::test::RangeFileServer server(files_, {});
        auto item = PlayerItem::create(server.url(row.master));
        auto player = std::make_shared<Player>(item);
        player->play();
        RunLoop::runUntil(
                [&] {
                    if (row.painted) {
                        player->currentPicture(320, 180);
                    }
                    return item->status.get() == PlayerItem::Status::Failed;
                },
                kWait);
        ASSERT_EQ(item->status.get(), PlayerItem::Status::Failed)
                << "played on for " << player->currentTime().seconds() << " s";
        ASSERT_TRUE(item->error());
        EXPECT_NE(item->error()->message.find("decode"), std::string::npos)
                << item->error()->message;
        EXPECT_LE(segmentRequests(server, "bare").first, 7);
        EXPECT_LE(segmentRequests(server, "bare2").first, 7);
    }
}

}  // namespace
}  // namespace pelmar::av
