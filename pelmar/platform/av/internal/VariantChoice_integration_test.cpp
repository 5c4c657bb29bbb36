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

namespace pelmar::av {
namespace {

using dispatch::RunLoop;

constexpr double kWait = 30;

// A master playlist served by nginx on loopback: three video-only variants of one 4 s movie
// (320x180, 640x360, 1280x720, segments of 1 s) and two audio renditions of its group, "fr"
// listed first and "en" the default.
class VariantChoiceIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    static void SetUpTestSuite() {
        served_ = std::make_unique<test::ServedTestMovie>(test::TestMovie{4, 1280, 720, 30, 30});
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
                << "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\"\n"
                << "v1/list.m3u8\n"
                << "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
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

}  // namespace
}  // namespace pelmar::av
