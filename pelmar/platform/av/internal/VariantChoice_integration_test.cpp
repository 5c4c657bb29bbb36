#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"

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
        int shownWidth;
    } rows[] = {
            {"the link", 0, 0, "/slow/v1/seg", 640},
            {"the link and a small view", 320, 180, "/slow/v0/seg", 320},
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
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), row.shownWidth);
    }
}

}  // namespace
}  // namespace pelmar::av
