#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "testing/CountingMovie.h"
#include "testing/MisbehavingRangeServer.h"
#include "testing/NginxHttpServer.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using TCS = Player::TimeControlStatus;

// A remote movie played on the manual clock from a throttled nginx, so that its fetch is under
// way while it plays.
class PlayerRemoteFetchTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int64_t kSlowBytesPerSecond = 400 * 1024;

    static void SetUpTestSuite() {
        movie_ = std::make_unique<test::ServedTestMovie>(test::TestMovie{}, kSlowBytesPerSecond);
        test::TestMovie{}.make(movie_->folder() / "movie.ts");
    }

    static void TearDownTestSuite() { movie_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(movie_->failure().empty()) << movie_->failure();
    }

    // Plays the movie served as `name` for four seconds of its time, copying the current
    // picture every `copyEvery` frames (never when 0), until all of it has arrived; the
    // requests nginx answered for it.
    static std::vector<pelmar::test::NginxRequest> play(const std::string& name, int copyEvery) {
        const auto served = movie_->server().root() / name;
        std::filesystem::copy_file(
                name.ends_with(".ts") ? movie_->folder() / "movie.ts" : movie_->path(), served,
                std::filesystem::copy_options::overwrite_existing);
        {
            auto item = PlayerItem::create(movie_->url("/slow/" + name));
            auto player = std::make_shared<Player>(item);
            player->play();
            EXPECT_TRUE(RunLoop::runUntil(
                    [&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
            for (int frame = 0; frame < 120; ++frame) {
                if (copyEvery > 0 && frame % copyEvery == 0) {
                    EXPECT_TRUE(player->copyCurrentPicture(160, 90));
                }
                RunLoop::advance(1.0 / 30);
            }
            EXPECT_TRUE(RunLoop::runUntil([&] { return std::isinf(item->loadedSeconds()); }, 60));
        }
        const auto mine = [&](const std::vector<pelmar::test::NginxRequest>& requests) {
            std::vector<pelmar::test::NginxRequest> out;
            std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                         [&](const auto& r) { return r.uri == "/slow/" + name; });
            return out;
        };
        const auto size = static_cast<int64_t>(std::filesystem::file_size(served));
        // Logged by nginx once the connections are done with.
        EXPECT_TRUE(movie_->server().WaitForRequests([&](const auto& requests) {
            int64_t sent = 0;
            for (const auto& r : mine(requests)) {
                sent += r.bodyBytes;
            }
            return sent >= size;
        }));
        return mine(movie_->server().requests());
    }

    static inline std::unique_ptr<test::ServedTestMovie> movie_;
};

// Pictures copied from a playing movie read its bytes beside the player's decoder: the
// requests of the one do not cancel those of the other.
TEST_F(PlayerRemoteFetchTest, CopyingPicturesWhilePlayingAddsNoRequests) {
    for (const char* ext : {".mp4", ".ts"}) {
        const auto alone = play(std::string("alone") + ext, 0);
        const auto copied = play(std::string("copied") + ext, 10);
        const auto shown = [](const std::vector<pelmar::test::NginxRequest>& requests) {
            std::string text;
            for (const auto& r : requests) {
                text += r.range.value_or("-") + " ";
            }
            return text;
        };
        SCOPED_TRACE(ext);
        EXPECT_LE(copied.size(), alone.size())
                << "alone: " << shown(alone) << "\nwith copies: " << shown(copied);
    }
}

// A fragmented movie (an empty index first, then one fragment a second, no fragment index) over
// the slow link: opening it walks the header of every fragment, and each of those jumps fetches
// a few KiB, not the media between them, so the item is ready with little of the movie held; its
// duration is the whole movie's, and a seek near its end shows the frame due.
TEST_F(PlayerRemoteFetchTest, AFragmentedMovieIsReadyWithLittleOfItFetched) {
    constexpr double kSeconds = 20;
    constexpr int kRate = 10;
    const auto file = movie_->server().root() / "fragmented.mp4";
    pelmar::test::CountingMovie counting;
    counting.seconds = kSeconds;
    counting.rate = kRate;
    counting.keyFrameInterval = kRate;
    counting.size = "160x120";
    counting.audio = true;
    counting.extra =
            "-b:v 2M -minrate 2M -maxrate 2M -bufsize 2M -x264-params nal-hrd=cbr"
            " -movflags frag_keyframe+empty_moov+default_base_moof";
    ASSERT_EQ(counting.write(file).status, 0);
    const auto colours = test::MovieProbe::pixels(file, 80, 60);
    ASSERT_EQ(colours.size(), static_cast<size_t>(kSeconds * kRate));
    const auto size = static_cast<int64_t>(std::filesystem::file_size(file));

    auto item = PlayerItem::create(movie_->url("/slow/fragmented.mp4"));
    item->load();
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->status.get() != PlayerItem::Status::Unknown; },
                                  60));
    ASSERT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
    const auto bytes = item->fetchedBytes();
    ASSERT_TRUE(bytes);
    const int64_t held = bytes->stored();
    EXPECT_LT(held, size / 4) << held << " of " << size << " bytes held when ready";
    EXPECT_NEAR(item->duration().seconds(), kSeconds, 0.15);

    auto player = std::make_shared<Player>(item);
    bool sought = false;
    player->seek(media::Time::makeWithSeconds(18.55, 1000), [&](bool done) { sought = done; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return sought; }, 60));
    const auto picture = player->currentPicture(160, 120);
    ASSERT_TRUE(picture);
    EXPECT_EQ(test::MovieProbe::nearestFrame(colours, picture->pixel(80, 60)), 185);
}

// A server that gives the size as "*" and at most 64 KiB an answer: the first answer is not
// the whole movie, so the item never reports it all loaded from it, and the fetch goes on.
TEST_F(PlayerRemoteFetchTest, ShortAnswersOfAMovieOfUnknownSizeAreNotItsEnd) {
    std::ifstream in(movie_->path(), std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    // Answers after the first few are held until the end of the test.
    pelmar::test::MisbehavingRangeServer server(
            file, [&](int i, const pelmar::test::ScriptedRequest&) {
                pelmar::test::MisbehavingRangeServer::Answer a;
                a.unknownSize = true;
                a.capBytes = 64 * 1024;
                if (i >= 4) {
                    a.beforeWrite = [&](std::size_t) {
                        std::unique_lock lock(mutex);
                        changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
                    };
                }
                return a;
            });
    {
        auto item = PlayerItem::create(server.url("/movie.mp4"));
        auto player = std::make_shared<Player>(item);
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return item->status.get() != PlayerItem::Status::Unknown; }, 30));
        ASSERT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
        EXPECT_TRUE(RunLoop::runUntil([&] { return server.requests().size() >= 5; }, 30))
                << "the fetch ended after " << server.requests().size() << " requests";
        EXPECT_FALSE(std::isinf(item->loadedSeconds()));
        EXPECT_LT(item->loadedSeconds(), item->duration().seconds());
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
}

}  // namespace
}  // namespace pelmar::av
