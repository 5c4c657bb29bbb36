#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/MovieDemuxer.h"
#include "pelmar/platform/av/internal/RangeFetch.h"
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
constexpr double kSeconds = 8;
// One slow line that every connection of the fetch shares.
constexpr int64_t kSharedBytesPerSecond = 150 * 1000;

// An 8 s movie (a fragment every half second, a tone alongside, about 1 MB) fragmented and with
// its index first, served by nginx behind one shared slow link.
class SharedLinkTest : public dispatch::test::MainLoopFixture {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("shared-link");
        pelmar::test::CountingMovie counting;
        counting.seconds = kSeconds;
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

// Opening reads the first fragment and the index at the end, not the head of every fragment.
TEST_F(SharedLinkTest, AFragmentedMovieIsReadyWithinItsFirstFragment) {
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

// Opened over the line, the fragmented movie has the duration of every fragment, and a seek far
// into it goes to the fragment the index at its end names (not through every fragment before
// it), landing on the key frame at or before the time.
TEST_F(SharedLinkTest, ASeekFarIntoAFragmentedMovieGoesStraightToItsFragment) {
    ASSERT_TRUE(made_);
    const auto size =
            static_cast<int64_t>(std::filesystem::file_size(folder_->path() / "fragmented.mp4"));
    pelmar::test::NginxHttpServer server;
    server.Start();
    std::filesystem::copy_file(folder_->path() / "fragmented.mp4",
                               server.root() / "fragmented.mp4");
    pelmar::test::TcpRelay link(server.port(), nullptr, kSharedBytesPerSecond);
    const std::string url = "http://127.0.0.1:" + std::to_string(link.port()) + "/fragmented.mp4";
    auto cache = internal::ByteCache::create(folder_->path().string());
    std::atomic<bool> stop{false};
    internal::RangeFetch::Controls controls;
    controls.stopped = [&] { return stop.load(); };
    std::thread fetch([&] { internal::RangeFetch::run(url, *cache, kWait, controls); });
    const std::function<bool()> stopped = [&] { return stop.load(); };
    {
        auto demuxer = internal::MovieDemuxer::open(url, &stopped, cache);
        ASSERT_NE(demuxer, nullptr);
        EXPECT_NEAR(static_cast<double>(demuxer->format().duration) / AV_TIME_BASE, kSeconds, 0.1);
        const int video = demuxer->videoStream();
        ASSERT_GE(video, 0);

        const int64_t before = link.bytesToClients();
        constexpr double kTo = 7.25;
        demuxer->seek(kTo);
        libav::PacketPtr packet(av_packet_alloc());
        ASSERT_EQ(demuxer->read(packet.get()), 0);
        EXPECT_EQ(packet->stream_index, video);
        EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
        const double at = static_cast<double>(packet->pts)
                          * av_q2d(demuxer->format().streams[video]->time_base);
        // A key frame every half second.
        EXPECT_LE(at, kTo);
        EXPECT_GT(at, kTo - 0.5);
        // The fragments from the third to the one at the time hold about three quarters of
        // the movie.
        EXPECT_LT(link.bytesToClients() - before, size / 2)
                << "the line carried " << link.bytesToClients() - before << " bytes of " << size
                << " for the seek";
    }
    stop = true;
    cache->nudge();
    fetch.join();
}

}  // namespace
}  // namespace pelmar::av
