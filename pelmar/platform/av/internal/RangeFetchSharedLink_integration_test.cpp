#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "testing/CountingMovie.h"
#include "testing/NginxHttpServer.h"
#include "testing/TcpRelay.h"
#include "testing/TempDir.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;

constexpr double kWait = 60;
// One slow line that every connection of the fetch shares.
constexpr int64_t kSharedBytesPerSecond = 150 * 1000;

// An 8 s movie (a fragment every half second, a tone alongside, about 1 MB) fragmented and with
// its index first, served by nginx behind one shared slow link.
class SharedLinkTest : public dispatch::test::MainLoopFixture {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("shared-link");
        pelmar::test::CountingMovie counting;
        counting.seconds = 8;
        counting.rate = 30;
        counting.size = "320x240";
        counting.keyFrameInterval = 15;
        counting.audio = true;
        const std::string rate =
                "-b:v 1M -minrate 1M -maxrate 1M -bufsize 1M -x264-params nal-hrd=cbr";
        counting.extra = rate + " -movflags +faststart";
        made_ = counting.write(folder_->path() / "index-first.mp4").status == 0;
        counting.extra = rate + " -movflags frag_keyframe+empty_moov";
        made_ = made_ && counting.write(folder_->path() / "fragmented.mp4").status == 0;
    }

    static void TearDownTestSuite() { folder_.reset(); }

    // The bytes that crossed the link until an item of `name` was ready to play.
    int64_t bytesUntilReady(const std::string& name) {
        pelmar::test::NginxHttpServer server;
        server.Start();
        std::filesystem::copy_file(folder_->path() / name, server.root() / name);
        pelmar::test::TcpRelay link(server.port(), nullptr, kSharedBytesPerSecond);
        const std::string url = "http://127.0.0.1:" + std::to_string(link.port()) + "/" + name;
        auto item = PlayerItem::create(url);
        item->load();
        EXPECT_TRUE(RunLoop::runUntil(
                [&] { return item->status.get() != PlayerItem::Status::Unknown; }, kWait));
        EXPECT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
        const int64_t bytes = link.bytesToClients();
        asked_ = server.requests().size();
        return bytes;
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline bool made_ = false;
    // Requests nginx had answered by then.
    size_t asked_ = 0;
};

// Disabled: fails today. Opening the fragmented movie reads the head of every fragment (16 KiB
// at each "moof", one request after another, to the end of the file) before it is ready.
TEST_F(SharedLinkTest, DISABLED_AFragmentedMovieIsReadyWithinItsFirstFragment) {
    ASSERT_TRUE(made_);
    const auto size =
            static_cast<int64_t>(std::filesystem::file_size(folder_->path() / "fragmented.mp4"));
    const int64_t indexFirst = bytesUntilReady("index-first.mp4");
    const int64_t fragmented = bytesUntilReady("fragmented.mp4");
    // Each fragment holds a sixteenth of the movie.
    EXPECT_LT(fragmented, 2 * indexFirst + size / 16)
            << "ready after " << fragmented << " bytes over the link (" << asked_
            << " requests answered), against " << indexFirst << " with the index first, of "
            << size;
}

}  // namespace
}  // namespace pelmar::av
