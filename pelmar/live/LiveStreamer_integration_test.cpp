/*
 * Publishes media through LiveStreamer to a local nginx RTMP server, or to a scripted RTMP peer,
 * and then checks what arrived. The recording is read back with ffprobe, ffmpeg and a small FLV
 * tag reader. One nginx serves the whole program through a googletest environment, and each test
 * asserts that it started. Encoders hand their output to the streamer through small adapter
 * delegates. MediaClock keeps two feeding threads in step by media time. Recordings are read only
 * after FinishedRecording has waited for nginx to close them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/live/AACEncoder.h"
#include "pelmar/live/H264Encoder.h"
#include "pelmar/live/LiveStreamer.h"
#include "pelmar/live/testing/Bytes.h"
#include "pelmar/live/testing/H264Fixture.h"
#include "pelmar/live/testing/RecordingStreamerDelegate.h"
#include "pelmar/live/testing/ScriptedRtmpServer.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/NginxRtmpServer.h"
#include "testing/SyntheticMedia.h"

namespace pelmar::live {
namespace {

// One nginx for the whole test program; a test fails with the reason when it did not start.
class NginxEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test. A failed start is stored rather than thrown, so every test
    // that needs nginx fails with this message through REQUIRE_NGINX.
    void SetUp() override {
        try {
            server.Start();
            started = true;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }

    // Stop is called even when Start threw, so whatever Start left behind is stopped too.
    void TearDown() override { server.Stop(); }

    // These are static so that the free helpers Nginx() and REQUIRE_NGINX can reach them without a
    // pointer to the environment.
    static test::NginxRtmpServer server;
    static bool started;
    static std::string failure;
};

test::NginxRtmpServer NginxEnvironment::server;
bool NginxEnvironment::started = false;
std::string NginxEnvironment::failure;
// Registration happens during static initialization. googletest owns the environment from here and
// calls SetUp before any test runs; kNginx exists only to make this call happen.
const auto* const kNginx = ::testing::AddGlobalTestEnvironment(new NginxEnvironment);

test::NginxRtmpServer& Nginx() {
    return NginxEnvironment::server;
}

using RecordingDelegate = test::RecordingStreamerDelegate;

// Forwards each encoded video sample unchanged to the streamer. It holds shared ownership of the
// streamer, so the streamer lives at least as long as this adapter.
class VideoToStreamer : public H264EncoderDelegate {
public:
    explicit VideoToStreamer(std::shared_ptr<LiveStreamer> streamer)
        : streamer_(std::move(streamer)) {}

    void compressedVideoDataReceived(
            const std::shared_ptr<const media::SampleBuffer>& sampleBuffer) override {
        streamer_->putVideoSample(sampleBuffer);
    }

private:
    std::shared_ptr<LiveStreamer> streamer_;
};

// The audio counterpart: each encoded packet goes to the streamer together with its
// AudioSpecificConfig and presentation time.
class AudioToStreamer : public AACEncoderDelegate {
public:
    explicit AudioToStreamer(std::shared_ptr<LiveStreamer> streamer)
        : streamer_(std::move(streamer)) {}

    void compressedAudioDataReceived(std::span<const uint8_t> data,
                                     std::span<const uint8_t> asc,
                                     media::Time pts) override {
        streamer_->putAudioSample(data, asc, pts);
    }

private:
    std::shared_ptr<LiveStreamer> streamer_;
};

// Keeps two feeding threads within a tenth of a second of media time of each other, as a camera
// and a microphone would be, without pacing either to the wall clock.
class MediaClock {
public:
    // feeder is 0 or 1, and the other feeder is 1 - feeder. The call records this feeder's time
    // and wakes the other. It then blocks while the other has not finished and lags by more than
    // 0.1 s. Example: the camera reaches 0.5 s while the microphone is at 0.35 s; the camera waits
    // until the microphone reports at least 0.4 s or finishes.
    void advance(int feeder, double seconds) {
        pelmar::MutexLock lock(mutex_);
        time_[feeder] = seconds;
        changed_.notifyAll();
        // The condition is checked again after every wake, because notifyAll also wakes this
        // thread when only its own side would have changed.
        while (!done_[1 - feeder] && time_[1 - feeder] < seconds - 0.1) {
            changed_.wait(mutex_);
        }
    }

    // Without this flag, the other feeder could wait forever once this one stops advancing near
    // the end of its media.
    void finish(int feeder) {
        pelmar::MutexLock lock(mutex_);
        done_[feeder] = true;
        changed_.notifyAll();
    }

private:
    pelmar::Mutex mutex_;
    pelmar::CondVar changed_;
    double time_[2] PELMAR_GUARDED_BY(mutex_) = {0, 0};
    bool done_[2] PELMAR_GUARDED_BY(mutex_) = {false, false};
};

// One FLV tag: type 8 is audio, 9 is video and 18 is script data. The body excludes the 11-byte
// tag header and the 4-byte trailing size.
struct FlvTag {
    uint8_t type;
    uint32_t time;  // ms
    std::vector<uint8_t> body;
};

// The tags of an FLV file.
std::vector<FlvTag> ReadFlvTags(const std::filesystem::path& path) {
    const auto bytes = test::ReadFileBytes(path);
    std::vector<FlvTag> tags;
    // Skips the 9-byte FLV file header and the 4-byte zero previous-tag size that follows it: 13
    // bytes.
    size_t at = 13;
    // Each tag has an 11-byte header (type, 24-bit body size, 24-bit low time, 8-bit high time,
    // 3-byte stream id), then the body, then a 4-byte previous-tag size.
    while (at + 11 <= bytes.size()) {
        const size_t size =
                (size_t{bytes[at + 1]} << 16) | (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        // FLV stores the top time byte after the lower three, so byte 7 supplies bits 24 to 31.
        // Example: bytes 4 to 7 of 00 01 F4 00 give 500 ms.
        const uint32_t time = (uint32_t{bytes[at + 7]} << 24) | (uint32_t{bytes[at + 4]} << 16)
                              | (uint32_t{bytes[at + 5]} << 8) | bytes[at + 6];
        // A tag cut short at the end of the file ends the read, and the tags before it are still
        // returned.
        if (at + 11 + size + 4 > bytes.size()) {
            break;
        }
        tags.push_back({bytes[at], time,
                        std::vector<uint8_t>(
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 11),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 11 + size))});
        at += 11 + size + 4;
    }
    return tags;
}

// The recording of `stream` once nginx has closed it (its record-done hook has run).
std::filesystem::path FinishedRecording(const std::string& stream) {
    // An empty path means nginx did not finish the recording in time. The failure is added with
    // nginx's log, the empty path is still returned, and later reads of it fail in their own way.
    auto path = Nginx().WaitForRecording(stream);
    if (path.empty()) {
        ADD_FAILURE() << "nginx did not close the recording of " << stream << ": " << Nginx().Log();
    }
    return path;
}

// The process id and a per-process counter keep stream names distinct between tests and between
// concurrent runs. nginx refuses a second publisher of a name that is already publishing, as the
// BadName case below shows.
std::string UniqueName(const std::string& base) {
    static int counter = 0;
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A streamer publishing `name` to nginx, fed by an H.264 and a stereo AAC encoder; `streamer`
// is null when it could not connect.
struct Publisher {
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<LiveStreamer> streamer;
    std::shared_ptr<H264Encoder> video;
    std::shared_ptr<AACEncoder> audio;
    std::shared_ptr<VideoToStreamer> videoOut;
    std::shared_ptr<AudioToStreamer> audioOut;
};

// The streamer is created first so both adapters can hold it, and the encoders' output then flows
// straight into it. Video bitrate is width*height*5, for example 640x360 gives 1,152,000; audio is
// stereo at 128,000. Callers must check streamer before feeding the encoders, since the adapters
// forward to it.
Publisher Publish(const std::string& name, int width, int height, int fps, int sampleRate) {
    Publisher p;
    p.delegate = std::make_shared<RecordingDelegate>();
    p.streamer = LiveStreamer::create(Nginx().Url(), name, p.delegate);
    p.video = H264Encoder::create(width, height, width * height * 5, fps);
    p.audio = AACEncoder::create(sampleRate, 2, 128'000);
    p.videoOut = std::make_shared<VideoToStreamer>(p.streamer);
    p.audioOut = std::make_shared<AudioToStreamer>(p.streamer);
    p.video->setDelegate(p.videoOut);
    p.audio->setDelegate(p.audioOut);
    return p;
}

// Energy of the difference between decoded 16-bit stereo PCM (first channel) and the 440 Hz
// sine at `sampleRate`, over frames [from, to), relative to the sine's energy.
double SineError(const std::vector<uint8_t>& pcm, int64_t from, int64_t to, int sampleRate) {
    double error = 0;
    double signal = 0;
    for (int64_t i = from; i < to; ++i) {
        const auto at = static_cast<size_t>(i) * 4;
        // The two bytes are joined little-endian, and the cast to int16_t restores the sign of the
        // sample.
        const auto decoded = static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8));
        const double expected = test::SineSample(i, 440.0, sampleRate);
        error += (decoded - expected) * (decoded - expected);
        signal += expected * expected;
    }
    return error / signal;
}

// This is a macro so that ASSERT_TRUE returns from the test body itself; inside a helper function
// it would only return from the helper.
#define REQUIRE_NGINX() ASSERT_TRUE(NginxEnvironment::started) << NginxEnvironment::failure

// Ten seconds of 640x360 video at 30 fps and a 44.1 kHz stereo 440 Hz sine are fed from two
// threads. The recording must then have the right codecs, sizes, packet counts, steady audio
// spacing and audio that decodes back to the sine.
TEST(LiveStreamerIntegrationTest, PublishesTenSecondsFedFromTwoThreadsInSyncAndWhole) {
    REQUIRE_NGINX();
    constexpr int kFps = 30;
    constexpr int kFrames = 10 * kFps;
    constexpr int kRate = 44100;
    constexpr int64_t kSamples = 10 * kRate;
    // 44100 / 30 = 1470 audio frames per chunk, so there is one chunk per video frame interval.
    constexpr int64_t kChunk = kRate / kFps;
    const std::string name = UniqueName("e2e");

    const Publisher publisher = Publish(name, 640, 360, kFps, kRate);
    ASSERT_NE(publisher.streamer, nullptr);
    const auto& delegate = publisher.delegate;
    const auto& streamer = publisher.streamer;
    const auto& video = publisher.video;
    const auto& audio = publisher.audio;

    MediaClock clock;
    std::thread camera([&] {
        for (int i = 0; i < kFrames; ++i) {
            // The clock is advanced before the frame is encoded, so the camera cannot run more
            // than 0.1 s of media time ahead of the microphone.
            clock.advance(0, static_cast<double>(i) / kFps);
            video->putCVPixelBuffer(test::MovingPattern(640, 360, i), media::Time::make(i, kFps));
        }
        clock.finish(0);
    });
    std::thread microphone([&] {
        for (int64_t at = 0; at < kSamples; at += kChunk) {
            clock.advance(1, static_cast<double>(at) / kRate);
            // std::min clips only a final partial chunk. Here 300 × 1470 = 441,000 exactly, so
            // every chunk is whole.
            audio->putCMSampleBuffer(test::SinePcm(at, std::min(kChunk, kSamples - at), kRate, 2));
        }
        // Flushing before finish lets the encoder's last packets reach the streamer before stop is
        // called below.
        audio->flush();
        clock.finish(1);
    });
    camera.join();
    microphone.join();
    // stop is called only after both threads have joined, so every sample has already been put.
    streamer->stop();
    EXPECT_EQ(delegate->starts(), 1);
    EXPECT_EQ(delegate->stops(), 1);
    // googletest evaluates the streamed message only when the expectation fails, that is when
    // errors is not empty, so front() always has an element.
    EXPECT_TRUE(delegate->errors().empty()) << delegate->errors().front();

    // The recording is probed only after nginx has closed it; probing earlier could see a partial
    // file.
    const auto recording = FinishedRecording(name);
    const auto probe = nlohmann::json::parse(test::RunCommand(
            "ffprobe -v error -count_packets -show_entries "
            "stream=codec_type,codec_name,profile,width,height,sample_rate,channels,start_time,"
            "nb_read_packets:format=duration -of json '"
            + recording.string() + "'"));
    nlohmann::json videoStream;
    nlohmann::json audioStream;
    for (const auto& stream : probe.at("streams")) {
        (stream.at("codec_type") == "video" ? videoStream : audioStream) = stream;
    }
    // ffprobe's JSON reports duration, start_time and sample_rate as strings but width, height and
    // channels as numbers, hence stod here and string comparisons for sample_rate.
    EXPECT_NEAR(std::stod(probe.at("format").at("duration").get<std::string>()), 10.0, 0.2);
    ASSERT_FALSE(videoStream.is_null()) << probe.dump();
    ASSERT_FALSE(audioStream.is_null()) << probe.dump();
    EXPECT_EQ(videoStream.at("codec_name"), "h264");
    EXPECT_TRUE(videoStream.at("profile") == "Constrained Baseline"
                || videoStream.at("profile") == "Baseline")
            << videoStream.at("profile");
    EXPECT_EQ(videoStream.at("width"), 640);
    EXPECT_EQ(videoStream.at("height"), 360);
    EXPECT_EQ(videoStream.at("nb_read_packets"), std::to_string(kFrames));
    EXPECT_EQ(audioStream.at("codec_name"), "aac");
    EXPECT_EQ(audioStream.at("sample_rate"), "44100");
    EXPECT_EQ(audioStream.at("channels"), 2);
    const double videoStart = std::stod(videoStream.at("start_time").get<std::string>());
    const double audioStart = std::stod(audioStream.at("start_time").get<std::string>());
    EXPECT_LE(std::abs(videoStart - audioStart), 0.05);

    // Packet times from the recording: each stream spans 10 s, and the audio packets follow each
    // other at exactly 1024 samples, every input sample in one of them (the last padded).
    auto times = [&](const char* stream) {
        std::istringstream lines(test::RunCommand(
                "ffprobe -v error -select_streams " + std::string(stream)
                + " -show_entries packet=pts_time -of csv=p=0 '" + recording.string() + "'"));
        std::vector<double> values;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                values.push_back(std::stod(line));
            }
        }
        return values;
    };
    const auto videoTimes = times("v");
    const auto audioTimes = times("a");
    ASSERT_EQ(videoTimes.size(), static_cast<size_t>(kFrames));
    // One AAC packet per 1024 samples, rounded up: (441000 + 1023) / 1024 = 431.
    ASSERT_EQ(audioTimes.size(), static_cast<size_t>((kSamples + 1023) / 1024));
    // Last minus first spans n-1 frame intervals, so one frame duration (1/30 s) is added to get
    // the total length.
    EXPECT_NEAR(videoTimes.back() - videoTimes.front() + 1.0 / kFps, 10.0, 0.2);
    EXPECT_NEAR(audioTimes.back() - audioTimes.front() + 1024.0 / kRate, 10.0, 0.2);
    for (size_t i = 1; i < audioTimes.size(); ++i) {
        const double step = audioTimes[i] - audioTimes[i - 1];
        // 1024 / 44100 ≈ 0.02322 s. A missing packet would leave a step of about 0.046 s, and a
        // repeated time a step of 0, both outside 0.0225 to 0.0245.
        ASSERT_TRUE(step >= 0.0225 && step <= 0.0245) << "audio packet " << i << " after " << step;
    }
    // (431 - 1) × 1024 / 44100 ≈ 9.985 s within 2 ms, so small per-step deviations cannot add up
    // unnoticed.
    EXPECT_NEAR(audioTimes.back() - audioTimes.front(),
                static_cast<double>(audioTimes.size() - 1) * 1024.0 / kRate, 0.002);

    // The decoded audio is the sine that went in, sample for sample (the first packet, which the
    // stream leaves out, held only the encoder's priming; the first 1024 samples lack its help).
    const auto pcmPath = Nginx().recordDir() / (name + ".pcm");
    // Only the audio is decoded, to raw signed 16-bit little-endian PCM, which is the layout
    // SineError reads.
    test::RunCommand("ffmpeg -v error -y -i '" + recording.string() + "' -map 0:a -f s16le '"
                     + pcmPath.string() + "'");
    const auto pcm = test::ReadFileBytes(pcmPath);
    // 431 packets × 1024 frames × 4 bytes = 1,765,376 bytes; the last packet is padded out to a
    // full 1024 frames.
    ASSERT_EQ(pcm.size(), static_cast<size_t>((kSamples + 1023) / 1024 * 1024 * 4));
    // The comparison runs from frame 1024 up to 441,000, so the padding past the input is not
    // compared.
    EXPECT_LT(SineError(pcm, 1024, kSamples, kRate), 0.001);
}

// name serves as the test-name suffix and as part of the stream name. rate is what the AAC encoder
// is created with.
struct OffTableRate {
    const char* name;
    int rate;
    int tableRate;  // the nearest rate of the AAC table, which the stream carries
};

class OffTableRateIntegrationTest : public ::testing::TestWithParam<OffTableRate> {};

TEST_P(OffTableRateIntegrationTest, AudioAtARateOutsideTheAacTablePlaysAtTheNearestTableRate) {
    REQUIRE_NGINX();
    constexpr int kFps = 30;
    constexpr int kSeconds = 4;
    const int kRate = GetParam().rate;
    const int kTableRate = GetParam().tableRate;
    // Chunks are truncated per frame: 37800/30 = 1260, 192000/30 = 6400, but 4000/30 = 133. At
    // 4000 Hz that feeds 3990 samples per second rather than 4000.
    const int64_t kChunk = kRate / kFps;
    const std::string name = UniqueName(std::string("offrate-") + GetParam().name);

    const Publisher publisher = Publish(name, 320, 180, kFps, kRate);
    ASSERT_NE(publisher.streamer, nullptr);
    const auto& delegate = publisher.delegate;
    const auto& streamer = publisher.streamer;
    const auto& video = publisher.video;
    const auto& audio = publisher.audio;
    // Video and audio are fed from one thread here, which keeps them in step without a MediaClock.
    for (int i = 0; i < kSeconds * kFps; ++i) {
        video->putCVPixelBuffer(test::MovingPattern(320, 180, i), media::Time::make(i, kFps));
        audio->putCMSampleBuffer(test::SinePcm(i * kChunk, kChunk, kRate, 2));
    }
    audio->flush();
    streamer->stop();
    EXPECT_TRUE(delegate->errors().empty()) << delegate->errors().front();
    const auto recording = FinishedRecording(name);

    const auto probe = nlohmann::json::parse(test::RunCommand(
            "ffprobe -v error -select_streams a -count_packets -show_entries "
            "stream=codec_name,profile,sample_rate,channels,nb_read_packets -of json '"
            + recording.string() + "'"));
    ASSERT_EQ(probe.at("streams").size(), 1u) << probe.dump();
    const auto& stream = probe.at("streams")[0];
    EXPECT_EQ(stream.at("codec_name"), "aac");
    EXPECT_EQ(stream.at("profile"), "LC");
    // ffprobe reports sample_rate as a string, so the table rate is compared in decimal text.
    EXPECT_EQ(stream.at("sample_rate"), std::to_string(kTableRate));
    EXPECT_EQ(stream.at("channels"), 2);
    // Every packet but the priming one, which the stream leaves out: what was sent, in whole
    // packets.
    const int64_t packets = std::stoll(stream.at("nb_read_packets").get<std::string>());
    // About 4 × 32000 / 1024 = 125 packets at the 32 kHz table rate. The tolerance is one packet's
    // duration, 1024 / 32000 = 0.032 s there. The test expects the duration at the table rate to
    // equal the seconds fed.
    EXPECT_NEAR(static_cast<double>(packets) * 1024 / kTableRate, kSeconds, 1024.0 / kTableRate);

    // Neither ffprobe decoding every frame nor FFmpeg's decoder has a word to say about it.
    EXPECT_EQ(test::RunCommand("ffprobe -v error -select_streams a -show_frames '"
                               + recording.string() + "' 2>&1 >/dev/null"),
              "");
    const auto pcmPath = Nginx().recordDir() / (name + ".pcm");
    // The PCM goes to the file and stderr is captured, so an empty result again means ffmpeg
    // printed no diagnostics.
    EXPECT_EQ(test::RunCommand("ffmpeg -v error -y -i '" + recording.string()
                               + "' -map 0:a -f s16le '" + pcmPath.string() + "' 2>&1"),
              "");
    // As long as what was sent, and the tone that was sent, at the table rate.
    const auto pcm = test::ReadFileBytes(pcmPath);
    // Each counted packet must decode to exactly 1024 stereo 16-bit frames: packets × 1024 × 4
    // bytes.
    ASSERT_EQ(pcm.size(), static_cast<size_t>(packets * 1024 * 4));
    // One packet's worth is skipped at each end, and the sine is compared at the table rate. The
    // limit of 0.01 is looser than the 0.001 used when no rate change is involved.
    EXPECT_LT(SineError(pcm, 1024, kSeconds * kTableRate - 1024, kTableRate), 0.01);
}

// googletest finds this through argument-dependent lookup and uses it to print the parameter in
// failure messages.
void PrintTo(const OffTableRate& rate, std::ostream* out) {
    *out << rate.name << " (" << rate.rate << " Hz)";
}

// The parameter's name becomes the instance suffix, for example
// Rates/OffTableRateIntegrationTest.AudioAtARateOutsideTheAacTablePlaysAtTheNearestTableRate/between.
std::string OffTableRateName(const ::testing::TestParamInfo<OffTableRate>& rate) {
    return rate.param.name;
}

// Between table rates, above the table's highest and below its lowest.
INSTANTIATE_TEST_SUITE_P(Rates,
                         OffTableRateIntegrationTest,
                         ::testing::Values(OffTableRate{"between", 37800, 32000},
                                           OffTableRate{"above", 192000, 96000},
                                           OffTableRate{"below", 4000, 7350}),
                         OffTableRateName);

// A camera picture of two known colours, red (sRGB 200,40,40) on the left and green (40,200,40)
// on the right, streamed at an HD and an SD size: the recording says which colours it holds (HD
// BT.709, SD BT.601, limited range) and ffmpeg, honouring that, decodes them within 3 levels.
TEST(LiveStreamerIntegrationTest, StreamedPicturesKeepTheirColoursAndNameThem) {
    REQUIRE_NGINX();

    // The HD case 1280x720 is expected to be tagged bt709 and the SD case 640x360 smpte170m.
    struct Case {
        int width;
        int height;
        const char* colours;  // as ffprobe names the matrix, primaries and transfer
    } cases[] = {{1280, 720, "bt709"}, {640, 360, "smpte170m"}};

    constexpr int kFps = 30;
    constexpr int kRate = 44100;
    const int red[3] = {200, 40, 40};
    const int green[3] = {40, 200, 40};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const std::string name = UniqueName("colours");
        const Publisher publisher = Publish(name, c.width, c.height, kFps, kRate);
        ASSERT_NE(publisher.streamer, nullptr);
        // BGRA32 stores each pixel as blue, green, red, alpha, so each RGB triple is written in
        // reverse with alpha 255.
        auto picture = media::PixelBuffer::create(c.width, c.height, media::PixelFormat::BGRA32);
        for (int y = 0; y < c.height; ++y) {
            uint8_t* row = picture->data() + static_cast<size_t>(y) * picture->bytesPerRow();
            for (int x = 0; x < c.width; ++x) {
                // The left half, x below width/2, is red and the rest is green. For 640, columns 0
                // to 319 are red.
                const int* rgb = x < c.width / 2 ? red : green;
                const uint8_t bgra[4] = {static_cast<uint8_t>(rgb[2]), static_cast<uint8_t>(rgb[1]),
                                         static_cast<uint8_t>(rgb[0]), 255};
                std::copy(std::begin(bgra), std::end(bgra), row + 4 * x);
            }
        }
        // One second of video: 30 copies of the same picture, each with a 1470-sample audio chunk
        // so both tracks are present.
        for (int i = 0; i < kFps; ++i) {
            publisher.video->putCVPixelBuffer(picture, media::Time::make(i, kFps));
            publisher.audio->putCMSampleBuffer(
                    test::SinePcm(int64_t{i} * kRate / kFps, kRate / kFps, kRate, 2));
        }
        publisher.audio->flush();
        publisher.streamer->stop();
        EXPECT_TRUE(publisher.delegate->errors().empty()) << publisher.delegate->errors().front();

        const auto recording = FinishedRecording(name);
        const auto probe = nlohmann::json::parse(test::RunCommand(
                "ffprobe -v error -select_streams v:0 -show_entries "
                "stream=color_space,color_primaries,color_transfer,color_range -of json '"
                + recording.string() + "'"));
        const auto& video = probe.at("streams").at(0);
        // value(key, "") yields an empty string when ffprobe omits the field, so a missing tag
        // fails the comparison instead of throwing.
        EXPECT_EQ(video.value("color_space", ""), c.colours);
        EXPECT_EQ(video.value("color_primaries", ""), c.colours);
        EXPECT_EQ(video.value("color_transfer", ""), c.colours);
        // "tv" is ffprobe's name for limited range.
        EXPECT_EQ(video.value("color_range", ""), "tv");
        for (const bool left : {true, false}) {
            // Samples one pixel a quarter and three quarters across at half height, well inside
            // each colour's half.
            const int x = left ? c.width / 4 : c.width * 3 / 4;
            // Crops to the chosen pixel and selects frame 15; the backslash keeps the comma inside
            // eq() from ending the filter. One rgb24 pixel is written to stdout.
            const std::string pixel = test::RunCommand(
                    "ffmpeg -v error -i '" + recording.string() + "' -vf \"format=rgb24,crop=1:1:"
                    + std::to_string(x) + ":" + std::to_string(c.height / 2)
                    + ",select=eq(n\\,15)\" -vsync 0 -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
            // Exactly three bytes, one per channel, or the crop or selection went wrong.
            ASSERT_EQ(pixel.size(), 3u);
            const int* expected = left ? red : green;
            for (int channel = 0; channel < 3; ++channel) {
                // The char is read as unsigned char first, since a plain char may be signed and
                // would turn levels above 127 negative.
                EXPECT_NEAR(static_cast<unsigned char>(pixel[static_cast<size_t>(channel)]),
                            expected[channel], 3)
                        << (left ? "left" : "right") << ", channel " << channel;
            }
        }
    }
}

// Keeps every encoded frame in the order the encoder delivers it.
class RecordingVideo : public H264EncoderDelegate {
public:
    void compressedVideoDataReceived(
            const std::shared_ptr<const media::SampleBuffer>& sampleBuffer) override {
        frames.push_back(sampleBuffer);
    }

    std::vector<std::shared_ptr<const media::SampleBuffer>> frames;
};

// Three encoded frames of 320x180: a key frame, then two that depend on it.
std::vector<std::shared_ptr<const media::SampleBuffer>> ThreeFrames() {
    auto encoder = H264Encoder::create(320, 180, 300'000, 30);
    auto recorder = std::make_shared<RecordingVideo>();
    encoder->setDelegate(recorder);
    for (int i = 0; i < 3; ++i) {
        encoder->putCVPixelBuffer(test::MovingPattern(320, 180, i), media::Time::make(i, 30));
    }
    // Returns whatever the encoder delivered after three puts; callers assert that the count is 3
    // and which frames are key frames.
    return recorder->frames;
}

// What a stopped streamer sends (nothing) is checked at a scripted peer, which, unlike nginx,
// would record it.
TEST(LiveStreamerIntegrationTest, SendsConfigurationFirstAndNothingBeforeAKeyFrame) {
    REQUIRE_NGINX();
    const auto frames = ThreeFrames();
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_TRUE(frames[0]->isKeyFrame());
    ASSERT_FALSE(frames[1]->isKeyFrame());
    const std::string name = UniqueName("tags");
    auto delegate = std::make_shared<RecordingDelegate>();
    // Created without encoders, so the test decides exactly which samples reach the streamer and
    // in what order.
    auto streamer = LiveStreamer::create(Nginx().Url(), name, delegate);
    ASSERT_NE(streamer, nullptr);

    streamer->putVideoSample(frames[1]);  // before any key frame: dropped
    streamer->putAudioSample(test::Hex("01 02 03"), test::Hex("12 10"), media::Time::make(0, 1000));
    streamer->putVideoSample(frames[0]);
    streamer->putAudioSample(test::Hex("0A 0B"), test::Hex("12 10"), media::Time::make(23, 1000));
    streamer->putVideoSample(frames[1]);
    streamer->putVideoSample(frames[2]);
    streamer->stop();
    EXPECT_EQ(delegate->starts(), 1);
    EXPECT_EQ(delegate->stops(), 1);
    EXPECT_TRUE(delegate->errors().empty()) << delegate->errors().front();

    // nginx repeats the sequence headers it holds when it opens the recording, so those are
    // checked for what they say, the media tags one by one.
    std::vector<std::vector<uint8_t>> videoFrames;
    std::vector<std::string> audioPackets;
    bool sequenceHeaderFirst = false;
    for (const auto& tag : ReadFlvTags(FinishedRecording(name))) {
        ASSERT_GE(tag.body.size(), 2u);
        // A video tag whose second body byte is 0 is an AVC sequence header, and its first byte
        // 0x17 marks key frame plus AVC. The flag records whether one came before any video frame.
        if (tag.type == 9 && tag.body[1] == 0) {
            EXPECT_EQ(tag.body[0], 0x17);
            // The flag only ever turns true: a header seen before the first frame sets it, and
            // later repeats cannot clear it.
            sequenceHeaderFirst = sequenceHeaderFirst || videoFrames.empty();
        } else if (tag.type == 9) {
            videoFrames.push_back(tag.body);
        } else if (tag.type == 8 && tag.body[1] == 0) {
            // The AAC sequence header must carry the configuration 12 10 that was given with each
            // packet, and it must come before every audio packet.
            EXPECT_EQ(test::ToHex(tag.body), "AF 00 12 10");
            EXPECT_TRUE(audioPackets.empty()) << "configuration after a packet";
        } else if (tag.type == 8) {
            audioPackets.push_back(test::ToHex(tag.body));
        }
    }
    EXPECT_TRUE(sequenceHeaderFirst);
    // The three frames from the key frame on; the key frame carries its SPS and PPS in front,
    // each with its 4-byte length.
    ASSERT_EQ(videoFrames.size(), 3u);
    const auto& key = videoFrames[0];
    const auto& sps = frames[0]->formatDescription()->sps();
    ASSERT_GT(key.size(), 9 + sps.size());
    // 17 01 marks a key-frame AVC NAL-unit tag. Bytes 2 to 4 are the composition time, bytes 5 to
    // 8 the first length, and the SPS starts at byte 9.
    EXPECT_EQ(test::ToHex({key.begin(), key.begin() + 2}), "17 01");
    EXPECT_EQ(test::ToHex({key.begin() + 5, key.begin() + 9}),
              test::ToHex({0, 0, 0, static_cast<uint8_t>(sps.size())}));
    EXPECT_EQ(std::vector<uint8_t>(key.begin() + 9,
                                   key.begin() + 9 + static_cast<std::ptrdiff_t>(sps.size())),
              sps);
    // 0x27 marks an inter frame in AVC, so the two frames after the key frame went out as non-key
    // frames.
    EXPECT_EQ(videoFrames[1][0], 0x27);
    EXPECT_EQ(videoFrames[2][0], 0x27);
    // The first audio call gave the configuration alone; only the second's packet went out.
    EXPECT_EQ(audioPackets, std::vector<std::string>{"AF 01 0A 0B"});
}

TEST(LiveStreamerIntegrationTest, ServerThatRefusesOrDropsTheStreamReachesOnError) {
    REQUIRE_NGINX();
    const auto frames = ThreeFrames();
    RTMPClient::Options options;
    // Waits for the server's answer to publish are bounded at 3 s, which limits how long each
    // refusal takes to appear.
    options.publishTimeout = std::chrono::milliseconds(3000);

    {
        SCOPED_TRACE("stream name already publishing");
        const std::string name = UniqueName("taken");
        auto firstDelegate = std::make_shared<RecordingDelegate>();
        auto first = LiveStreamer::create(Nginx().Url(), name, firstDelegate, options);
        ASSERT_NE(first, nullptr);
        // The first publisher must be confirmed before the second tries the same name, or the two
        // could race for it.
        ASSERT_TRUE(firstDelegate->waitForStart());
        auto delegate = std::make_shared<RecordingDelegate>();
        auto second = LiveStreamer::create(Nginx().Url(), name, delegate, options);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(delegate->waitForError("NetStream.Publish.BadName"));
        // The stream starts once both tracks have given a frame.
        second->putVideoSample(frames[0]);
        second->putAudioSample(test::Hex("21 10 04"), test::Hex("12 10"), media::Time::make(0, 1));
        EXPECT_TRUE(delegate->waitForError("can't start publishing"));
        EXPECT_EQ(delegate->starts(), 0);
        // The refused second publisher must leave the first one undisturbed.
        EXPECT_TRUE(firstDelegate->errors().empty());
    }
    {
        SCOPED_TRACE("unknown application");
        auto delegate = std::make_shared<RecordingDelegate>();
        // Url("nosuchapp") points at an application path that the shared nginx is not expected to
        // serve.
        auto streamer = LiveStreamer::create(Nginx().Url("nosuchapp"), UniqueName("lost"), delegate,
                                             options);
        ASSERT_NE(streamer, nullptr);
        streamer->putVideoSample(frames[0]);
        streamer->putAudioSample(test::Hex("21 10 04"), test::Hex("12 10"),
                                 media::Time::make(0, 1));
        EXPECT_TRUE(delegate->waitForError("can't start publishing"));
        EXPECT_EQ(delegate->starts(), 0);
    }
    {
        SCOPED_TRACE("server gone while publishing");
        // Uses a server of its own, so killing it leaves the shared nginx running for the other
        // tests.
        test::NginxRtmpServer own;
        own.Start();
        auto delegate = std::make_shared<RecordingDelegate>();
        auto streamer = LiveStreamer::create(own.Url(), UniqueName("dropped"), delegate, options);
        ASSERT_NE(streamer, nullptr);
        streamer->putVideoSample(frames[0]);
        ASSERT_TRUE(delegate->waitForStart());
        own.Kill();
        // Samples go on arriving; the lost connection is told once, whichever side notices it.
        for (int i = 0; i < 100; ++i) {
            streamer->putVideoSample(frames[1 + i % 2]);
        }
        EXPECT_TRUE(delegate->waitForError());
        for (int i = 0; i < 100; ++i) {
            streamer->putVideoSample(frames[1 + i % 2]);
        }
        // After 200 puts around the kill, exactly one error must have been reported.
        EXPECT_EQ(delegate->errors().size(), 1U) << ::testing::PrintToString(delegate->errors());
        streamer->stop();
        EXPECT_EQ(delegate->stops(), 1);
    }
}

// The FLV file a recording server would make of the audio, video and metadata messages a
// client published: the messages as tags at their message times.
std::vector<uint8_t> FlvOfMessages(const std::vector<RTMPPacket>& messages) {
    // Thirteen bytes: the file header, then the zero previous-tag size that ReadFlvTags skips.
    std::vector<uint8_t> flv = test::Hex("46 4C 56 01 05 00 00 00 09 00 00 00 00");
    for (const auto& message : messages) {
        const auto type = static_cast<uint8_t>(message.Header().packetType);
        std::vector<uint8_t> body = message.Data();
        // Type 18 is an FLV script-data tag.
        if (type == 18) {
            // "@setDataFrame" is for the server; a file keeps what follows it.
            body.erase(body.begin(), body.begin() + 16);
        } else if (type != 8 && type != 9) {
            continue;
        }
        const uint32_t size = static_cast<uint32_t>(body.size());
        const uint32_t time = message.Header().timestamp;
        // Uses the same layout ReadFlvTags parses: 24-bit size, the low 24 bits of the time, then
        // the time's top byte, then a zero stream id.
        const uint8_t header[11] = {type,
                                    static_cast<uint8_t>(size >> 16),
                                    static_cast<uint8_t>(size >> 8),
                                    static_cast<uint8_t>(size),
                                    static_cast<uint8_t>(time >> 16),
                                    static_cast<uint8_t>(time >> 8),
                                    static_cast<uint8_t>(time),
                                    static_cast<uint8_t>(time >> 24),
                                    0,
                                    0,
                                    0};
        flv.insert(flv.end(), std::begin(header), std::end(header));
        flv.insert(flv.end(), body.begin(), body.end());
        // The previous-tag size written after each tag is the body plus its 11-byte header,
        // big-endian.
        const uint32_t tagSize = size + 11;
        for (const int shift : {24, 16, 8, 0}) {
            flv.push_back(static_cast<uint8_t>(tagSize >> shift));
        }
    }
    return flv;
}

TEST(LiveStreamerIntegrationTest,
     ALatePublishStartReportsTheFailedWaitThenPublishesAPlayableStream) {
    constexpr int kFps = 30;
    constexpr int kRate = 44100;
    constexpr int64_t kChunk = kRate / kFps;
    test::ScriptedRtmpServer server;
    auto delegate = std::make_shared<RecordingDelegate>();
    RTMPClient::Options options;
    // 200 ms, so the wait for the withheld publish confirmation gives up while the first frames
    // are still being fed.
    options.publishTimeout = std::chrono::milliseconds(200);
    // create runs on its own thread so that this thread can act as the server through the
    // handshake. get() is called only after the server has answered up to publish.
    auto pending = std::async(std::launch::async, [&] {
        return LiveStreamer::create(
                "rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live", "late",
                delegate, options);
    });
    server.Handshake();
    server.AnswerUntilPublish();  // and says nothing yet
    const auto streamer = pending.get();
    ASSERT_NE(streamer, nullptr);
    auto video = H264Encoder::create(320, 180, 300'000, kFps);
    auto audio = AACEncoder::create(kRate, 2, 128'000);
    auto videoOut = std::make_shared<VideoToStreamer>(streamer);
    auto audioOut = std::make_shared<AudioToStreamer>(streamer);
    video->setDelegate(videoOut);
    audio->setDelegate(audioOut);
    // Feeds frames [from, to), each with a 1470-sample audio chunk starting at sample i × 1470.
    auto feed = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            video->putCVPixelBuffer(test::MovingPattern(320, 180, i), media::Time::make(i, kFps));
            audio->putCMSampleBuffer(test::SinePcm(i * kChunk, kChunk, kRate, 2));
        }
    };

    // The first frames meet a server that has not confirmed: the wait for it gives up.
    feed(0, 10);
    ASSERT_TRUE(delegate->waitForError("can't start publishing"));
    // The confirmation arrives only after the error has been reported, which gives the event order
    // expected below.
    server.ConfirmPublish();
    ASSERT_TRUE(delegate->waitForStart());
    // From here the server only listens, on a thread of its own, until the client hangs up.
    auto received = std::async(std::launch::async, [&server] {
        std::vector<RTMPPacket> messages;
        try {
            for (;;) {
                messages.push_back(server.ReadMessage());
            }
        } catch (const std::exception&) {
        }
        return messages;
    });
    feed(10, 5 * kFps);
    audio->flush();
    streamer->stop();
    // Collected after stop, so the list is complete once the client has closed the connection.
    const auto messages = received.get();
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"onError(can't start publishing)",
                                                            "onPublishStart", "onPublishStop"}));

    // What the server got plays: the configuration came again ahead of the media, and video
    // resumed at a key frame.
    const auto path = Nginx().recordDir() / (UniqueName("late") + ".flv");
    test::WriteFileBytes(path, FlvOfMessages(messages));
    const auto probe = nlohmann::json::parse(test::RunCommand(
            "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of json '"
            + path.string() + "'"));
    std::vector<std::string> codecs;
    for (const auto& stream : probe.at("streams")) {
        codecs.push_back(stream.at("codec_name").get<std::string>());
        if (codecs.back() == "h264") {
            EXPECT_EQ(stream.at("width"), 320);
            EXPECT_EQ(stream.at("height"), 180);
        } else {
            EXPECT_EQ(stream.at("sample_rate"), "44100");
        }
    }
    // Sorted, because the order of streams in the file is not fixed.
    std::sort(codecs.begin(), codecs.end());
    EXPECT_EQ(codecs, (std::vector<std::string>{"aac", "h264"})) << probe.dump();
    // Decodes the whole file to a null output, so any decoder diagnostic fails the test.
    EXPECT_EQ(test::RunCommand("ffmpeg -v error -i '" + path.string() + "' -f null - 2>&1"), "");
    // At least the second key frame (frame 60) onwards, all of it decodable.
    const auto packets = test::ProbeVideoPackets(path.string());
    // 150 frames fed minus the 60 before the second key frame leaves at least 90 packets.
    ASSERT_GE(packets.size(), static_cast<size_t>(5 * kFps - 60));
    // From its first comma, the first packet's line must read ",K_", ffprobe's flags for a key
    // packet, so the video resumed at a key frame.
    EXPECT_EQ(packets[0].substr(packets[0].find(',')), ",K_");
}

TEST(LiveStreamerIntegrationTest, StopWhileSamplesArriveFromTwoThreadsIsSafe) {
    REQUIRE_NGINX();
    const auto frames = ThreeFrames();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto streamer = LiveStreamer::create(Nginx().Url(), UniqueName("race"), delegate);
    ASSERT_NE(streamer, nullptr);
    streamer->putVideoSample(frames[0]);
    // The streamer has started publishing before the threads begin, so stop races against real
    // sending.
    ASSERT_TRUE(delegate->waitForStart());
    std::thread camera([&] {
        for (int i = 0; i < 300; ++i) {
            // Each copy is retimed to a duration of 1/30 s, a presentation time of i/30 s and no
            // decode time. Every third copy is a key frame, so key frames keep recurring.
            auto frame = frames[static_cast<size_t>(i % 3)]->copyWithNewTiming(
                    {media::SampleTimingInfo{media::Time::make(1, 30), media::Time::make(i, 30),
                                             media::Time::invalid()}});
            frame->setKeyFrame(i % 3 == 0);
            streamer->putVideoSample(frame);
        }
    });
    std::thread microphone([&] {
        for (int i = 0; i < 300; ++i) {
            streamer->putAudioSample(test::Hex("21 10 04"), test::Hex("12 10"),
                                     media::Time::make(i * 1024, 44100));
        }
    });
    // stop runs while both threads are still putting samples, so puts made after stop must do no
    // harm.
    streamer->stop();
    camera.join();
    microphone.join();
    // A second stop after the joins must not report again: stops stays at 1.
    streamer->stop();
    EXPECT_EQ(delegate->stops(), 1);
    EXPECT_TRUE(delegate->errors().empty()) << delegate->errors().front();
}

}  // namespace
}  // namespace pelmar::live
