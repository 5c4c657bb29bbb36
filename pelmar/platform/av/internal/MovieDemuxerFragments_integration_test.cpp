#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/MovieDemuxer.h"
#include "pelmar/platform/av/internal/RangeFetch.h"
#include "pelmar/platform/av/testing/FragmentDuration.h"
#include "testing/CountingMovie.h"
#include "testing/RangeFileServer.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

constexpr double kWait = 60;
constexpr int kSeconds = 8;
constexpr int kRate = 30;
constexpr const char* kPath = "/movie.mp4";

struct CodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};

// How ffmpeg cuts the movie in fragments, and how far apart its key frames are.
struct Cut {
    const char* name;
    const char* flags;  // the muxer's options besides empty_moov and skip_trailer
    int keyFrameInterval;
};

// An 8 s fragmented movie (with a tone alongside) without an index of its fragments at its end,
// its movie box giving the fragments' duration; each frame one flat colour (CountingMovie). Served
// by a RangeFileServer over a link slow enough that the item's fetch has not reached the movie's
// end by the time the demuxer is open, unless the demuxer asks for it.
class FragmentsWithoutIndexTest : public ::testing::TestWithParam<Cut> {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("frag-no-index");
    }

    static void TearDownTestSuite() {
        folder_.reset();
        movies_.clear();
    }

    // The movie cut as `cut` says, made once.
    static const std::string& movie(const Cut& cut) {
        auto& bytes = movies_[cut.name];
        if (!bytes.empty()) {
            return bytes;
        }
        pelmar::test::CountingMovie counting;
        counting.seconds = kSeconds;
        counting.rate = kRate;
        counting.size = "320x240";
        counting.keyFrameInterval = cut.keyFrameInterval;
        counting.audio = true;
        counting.extra = std::string(
                                 "-b:v 1M -minrate 1M -maxrate 1M -bufsize 1M -x264-params "
                                 "nal-hrd=cbr -movflags empty_moov+skip_trailer")
                         + cut.flags;
        const auto plain = folder_->path() / (std::string(cut.name) + "-plain.mp4");
        const auto file = folder_->path() / (std::string(cut.name) + ".mp4");
        if (counting.write(plain).status == 0
            && av::test::withFragmentDuration(plain, file, kSeconds)) {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return bytes;
    }

    void SetUp() override {
        bytes_ = movie(GetParam());
        ASSERT_FALSE(bytes_.empty());
        pelmar::test::RangeFileServer::Options options;
        options.bytesPerSecond = 250'000;
        server_ = std::make_unique<pelmar::test::RangeFileServer>(
                std::map<std::string, std::string>{{kPath, bytes_}}, options);
        cache_ = ByteCache::create(folder_->path().string());
        RangeFetch::Controls controls;
        controls.stopped = [this] { return stop_.load(); };
        fetch_ = std::thread([this, controls, url = server_->url(kPath)] {
            RangeFetch::run(url, *cache_, kWait, controls);
        });
    }

    void TearDown() override {
        demuxer_.reset();
        stop_ = true;
        if (cache_) {
            cache_->nudge();
        }
        if (fetch_.joinable()) {
            fetch_.join();
        }
    }

    bool open() {
        demuxer_ = MovieDemuxer::open(server_->url(kPath), &stopped_, cache_);
        if (!demuxer_ || demuxer_->videoStream() < 0) {
            return false;
        }
        const AVStream& video = *demuxer_->format().streams[demuxer_->videoStream()];
        // The frames' colours count from the first frame, whose timestamp is the stream's start.
        firstFrame_ = static_cast<int>(std::llround(static_cast<double>(video.start_time)
                                                    * av_q2d(video.time_base) * kRate));
        decoder_.reset(avcodec_alloc_context3(avcodec_find_decoder(video.codecpar->codec_id)));
        return decoder_ && avcodec_parameters_to_context(decoder_.get(), video.codecpar) >= 0
               && avcodec_open2(decoder_.get(), nullptr, nullptr) >= 0;
    }

    // After a seek to `seconds`: the first video packet is a key frame at or before the time, and
    // decoding on from it, the frame due at the time (the last one due at or before it) shows the
    // colour of its frame: its number is its timestamp in frames, whole (ffmpeg starts the second
    // frame late, beside the sound, and the others a frame apart from it).
    ::testing::AssertionResult showsFrameAfterSeek(double seconds) {
        demuxer_->seek(seconds);
        avcodec_flush_buffers(decoder_.get());
        const int video = demuxer_->videoStream();
        const AVRational base = demuxer_->format().streams[video]->time_base;
        libav::PacketPtr packet(av_packet_alloc());
        libav::FramePtr frame(av_frame_alloc());
        bool first = true;
        int shown = -1;  // the frame due so far, and its luma
        int shownLuma = 0;
        for (int read = 0; read < 2000 && demuxer_->read(packet.get()) >= 0; ++read) {
            if (packet->stream_index != video) {
                av_packet_unref(packet.get());
                continue;
            }
            const double at = static_cast<double>(packet->pts) * av_q2d(base);
            if (std::exchange(first, false)
                && ((packet->flags & AV_PKT_FLAG_KEY) == 0 || at > seconds + 1e-6
                    || at < seconds - static_cast<double>(GetParam().keyFrameInterval) / kRate
                                       - 0.1)) {
                return ::testing::AssertionFailure()
                       << "after a seek to " << seconds << " s the first video packet is at " << at
                       << " s, key " << (packet->flags & AV_PKT_FLAG_KEY);
            }
            avcodec_send_packet(decoder_.get(), packet.get());
            av_packet_unref(packet.get());
            while (avcodec_receive_frame(decoder_.get(), frame.get()) >= 0) {
                const double when =
                        static_cast<double>(frame->best_effort_timestamp) * av_q2d(base);
                const int luma =
                        frame->data[0][(frame->height / 2) * frame->linesize[0] + frame->width / 2];
                av_frame_unref(frame.get());
                if (when <= seconds + 1e-6) {
                    shown = static_cast<int>(std::floor(when * kRate + 1e-6)) - firstFrame_;
                    shownLuma = luma;
                    continue;
                }
                if (shown < 0) {
                    return ::testing::AssertionFailure()
                           << "after a seek to " << seconds << " s the first frame is at " << when
                           << " s";
                }
                const int expected = 16 + 8 * (shown % 26);
                if (std::abs(shownLuma - expected) > 4) {
                    return ::testing::AssertionFailure()
                           << "after a seek to " << seconds << " s frame " << shown
                           << " shows luma " << shownLuma << " where it has " << expected;
                }
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "no frame after a seek to " << seconds << " s";
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::map<std::string, std::string> movies_;
    std::string bytes_;
    std::unique_ptr<pelmar::test::RangeFileServer> server_;
    std::shared_ptr<ByteCache> cache_;
    std::atomic<bool> stop_{false};
    const std::function<bool()> stopped_ = [this] { return stop_.load(); };
    std::thread fetch_;
    std::unique_ptr<MovieDemuxer> demuxer_;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder_;
    int firstFrame_ = 0;
};

// Open once the movie box and the first fragment have arrived, not after every fragment's header
// to the end of the file, with the duration the movie box gives.
TEST_P(FragmentsWithoutIndexTest, IsOpenAfterItsHeadAndFirstFragment) {
    ASSERT_TRUE(open());
    const auto tally = server_->tally(kPath);
    const auto size = static_cast<int64_t>(bytes_.size());
    const std::string served = std::to_string(tally.requests) + " requests brought "
                               + std::to_string(tally.bytes) + " bytes, "
                               + std::to_string(tally.covered) + " of " + std::to_string(size);
    // From the start, and the end where an index would be. Reading every fragment's header asks
    // for many of them on their own, and brings the bytes between as the link allows.
    EXPECT_LE(tally.requests, 3) << served;
    EXPECT_LT(tally.covered, size / 8) << served;
    EXPECT_EQ(demuxer_->format().duration, int64_t{kSeconds} * AV_TIME_BASE);
    EXPECT_NEAR(demuxer_->originSeconds(), 0, 0.05);
}

// Seeks past the fragments read so far land on the key frame before the time and show the frame
// due; so do seeks back before the fragment a seek went to, and within it; the timestamps stay
// the movie's.
TEST_P(FragmentsWithoutIndexTest, SeeksAheadAndBackShowTheFrameDue) {
    ASSERT_TRUE(open());
    for (const double seconds : {6.5, 7.9, 1.2, 5.1, 5.4, 0.1, 3.3}) {
        EXPECT_TRUE(showsFrameAfterSeek(seconds));
        EXPECT_NEAR(demuxer_->originSeconds(), 0, 0.05);
    }
}

// A fragment at each key frame, every half second; and fragments of a quarter of a second with
// a key frame every second, so that most fragments start with frames that need an earlier one.
INSTANTIATE_TEST_SUITE_P(
        Cuts,
        FragmentsWithoutIndexTest,
        ::testing::Values(Cut{"FragmentPerKeyFrame", "+frag_keyframe", kRate / 2},
                          Cut{"FragmentsBetweenKeyFrames", " -frag_duration 250000", kRate}),
        [](const ::testing::TestParamInfo<Cut>& cut) { return std::string(cut.param.name); });

}  // namespace
}  // namespace pelmar::av::internal
