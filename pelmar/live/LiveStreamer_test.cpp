/*
 * Tests for LiveStreamer: a failed create returns null and calls no delegate, a delegate may stop
 * or drop the streamer from onError, stop() ends a publish wait, metadata reflects the encoders'
 * settings, a lost server is reported once, a stopped streamer sends nothing more, and its log
 * lines reach the host's sink. LiveStreamer::create runs on a std::async thread in each test,
 * because its handshake and connect need the ScriptedRtmpServer, driven on the test thread, to
 * answer. The WaitingAtTheGate and Publishing fixtures build those shared starting states.
 */
#include "pelmar/live/LiveStreamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/live/AACEncoder.h"
#include "pelmar/live/AMF0.h"
#include "pelmar/live/H264Encoder.h"
#include "pelmar/live/testing/Bytes.h"
#include "pelmar/live/testing/LoopbackPeer.h"
#include "pelmar/live/testing/RTMPWire.h"
#include "pelmar/live/testing/RecordingStreamerDelegate.h"
#include "pelmar/live/testing/RefusingPort.h"
#include "pelmar/live/testing/ScriptedRtmpServer.h"
#include "pelmar/live/testing/ThreadState.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/LogCapture.h"
#include "pelmar/platform/foundation/LogSink.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/Patience.h"
#include "testing/SyntheticMedia.h"

namespace pelmar::live {
namespace {

// Counts every callback, of any kind, in one atomic counter, so a test can check that none, or
// exactly one, arrived.
class CountingDelegate : public LiveStreamerDelegate {
public:
    void onError(const std::string&) override { ++calls; }

    void onPublishStart() override { ++calls; }

    void onPublishStop() override { ++calls; }

    std::atomic<int> calls{0};
};

// Every case must fail inside create: no streamer, no delegate call, at least one log line, and
// never a logged connection.
TEST(LiveStreamerTest, FailedConnectionYieldsNoStreamerAndNoDelegateCall) {
    test::LoopbackPeer silent;  // listens, but never answers the handshake
    const test::RefusingPort refusing;

    struct Case {
        const char* name;
        std::string address;
        const char* logged;
    };

    const Case cases[] = {
            {"closed port", "rtmp://127.0.0.1:" + std::to_string(refusing.port()) + "/live",
             "can't connect socket"},
            {"silent server", "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live",
             nullptr},
            {"port out of range", "rtmp://127.0.0.1:70000/live", "invalid port"},
            // The "port" here is a piece of the password: the log names the redacted address.
            {"password holding a slash", "rtmp://user:pa/ss@127.0.0.1/live",
             "invalid port: rtmp://127.0.0.1/live"},
    };
    // Short time-outs keep the silent-server case, which can only end by timing out, quick.
    RTMPClient::Options options;
    options.timeouts.connect = std::chrono::milliseconds(500);
    options.timeouts.receive = std::chrono::milliseconds(200);
    options.timeouts.send = std::chrono::milliseconds(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        foundation::Log::Capture log;
        auto delegate = std::make_shared<CountingDelegate>();
        EXPECT_EQ(LiveStreamer::create(c.address, "cam", delegate, options), nullptr);
        EXPECT_EQ(delegate->calls.load(), 0);
        EXPECT_FALSE(log.lines().empty());
        // The silent server's failure text is not pinned; only its failure, its log lines and the
        // absence of a connection are checked.
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        EXPECT_FALSE(log.contains("RTMP client connected"));
        // The password fragment from the last case must never reach the log.
        EXPECT_FALSE(log.contains(": pa")) << c.address;
    }
}

// Gives up on the streamer at the first error, on the thread that reports it: stops it, or lets
// go of the only reference to it.
class GivingUpDelegate : public LiveStreamerDelegate {
public:
    // With `owned` set, this delegate holds the only reference, so resetting it destroys the
    // streamer on the thread that reported the error; otherwise the weak pointer, if still live,
    // is used to stop it.
    void onError(const std::string&) override {
        if (owned) {
            owned.reset();
            gaveUp.set_value();
        } else if (auto target = streamer.lock()) {
            target->stop();
        }
    }

    // In the stop case, this is the signal that the stop has finished.
    void onPublishStop() override { gaveUp.set_value(); }

    // Weak, so that in the stop case the delegate does not keep the streamer alive.
    std::weak_ptr<LiveStreamer> streamer;
    std::shared_ptr<LiveStreamer> owned;
    std::promise<void> gaveUp;
};

TEST(LiveStreamerTest, DelegateMayStopOrReleaseTheStreamerWhenTheServerRefusesIt) {
    // Runs once with the streamer stopped from the callback and once with it released there.
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "stopped");
        test::ScriptedRtmpServer server;
        auto delegate = std::make_shared<GivingUpDelegate>();
        auto pending = std::async(std::launch::async, [&] {
            return LiveStreamer::create(
                    "rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live", "cam",
                    delegate);
        });
        server.Handshake();
        server.ReadCommand();  // connect
        // create returns once connect has been sent; the server has not answered it yet.
        auto streamer = pending.get();
        ASSERT_NE(streamer, nullptr);
        delegate->streamer = streamer;
        // Moving the pointer out leaves the delegate as the only owner, so `streamer` is null at
        // the final check.
        if (release) {
            delegate->owned = std::move(streamer);
        }
        // An _error reply to transaction 1, the connect call, makes the client report an error
        // while it is not yet publishing.
        server.WriteCommand({AMFValue::String("_error"), AMFValue::Number(1), AMFValue::Null(),
                             test::StatusObject("error", "NetConnection.Connect.Rejected")});

        delegate->gaveUp.get_future().get();
        // Either way the client shuts down its sending side, so the server sees end of stream.
        EXPECT_TRUE(server.peer.ReadsEndOfStream());
        if (streamer) {
            streamer->stop();
        }
    }
}

// A streamer whose server has taken "publish" but never confirms it: the first sample waits at the
// publishing gate, holding the streamer.
struct WaitingAtTheGate {
    // The 60 s publish time-out is far beyond the test's patience, so only stop() can end the wait
    // in time.
    WaitingAtTheGate() {
        RTMPClient::Options options;
        options.publishTimeout = std::chrono::seconds(60);
        auto pending = std::async(std::launch::async, [&] {
            return LiveStreamer::create(
                    "rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live", "cam",
                    delegate, options);
        });
        server.Handshake();
        // The server takes every command up to publish but never sends the status that confirms
        // it.
        server.AnswerUntilPublish();
        streamer = pending.get();
        std::promise<pid_t> tid;
        // The feeder gives its thread id to the test, which then waits until that thread is
        // blocked inside putAudioSample.
        feeder = std::async(std::launch::async, [&] {
            tid.set_value(test::CurrentThreadId());
            // Audio alone starts the stream once it spans more than the muxer waits for video.
            streamer->putAudioSample(test::Hex("01"), test::Hex("11 88"),
                                     media::Time::make(0, 1000));
            streamer->putAudioSample(test::Hex("02"), test::Hex("11 88"),
                                     media::Time::make(2000, 1000));
        });
        // True once the feeder's thread has been seen blocked, meaning the gate is really holding
        // it.
        waiting = test::WaitUntilBlocked(tid.get_future().get());
    }

    test::ScriptedRtmpServer server;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<LiveStreamer> streamer;
    std::future<void> feeder;
    bool waiting = false;
};

TEST(LiveStreamerTest, StopEndsAWaitForPublishingAtOnceWithoutAnError) {
    WaitingAtTheGate gate;
    ASSERT_NE(gate.streamer, nullptr);
    ASSERT_TRUE(gate.waiting);
    // Run on its own thread, so a stop that hangs fails the wait below instead of hanging the
    // test.
    auto stopping = std::async(std::launch::async, [&] { gate.streamer->stop(); });
    // Well inside the 60 s the sample would otherwise wait for.
    ASSERT_EQ(stopping.wait_for(test::kPatience), std::future_status::ready);
    // The blocked putAudioSample must also return once stop() has run.
    ASSERT_EQ(gate.feeder.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(gate.server.peer.ReadsEndOfStream());
    gate.server.peer.CloseConnection();
    // onPublishStop only: the wait that the stop cut short is no failure.
    EXPECT_EQ(gate.delegate->calls.load(), 1);
}

// Forwards each encoded H.264 sample to the streamer as the encoder produces it.
class VideoToStreamer : public H264EncoderDelegate {
public:
    void compressedVideoDataReceived(
            const std::shared_ptr<const media::SampleBuffer>& sampleBuffer) override {
        streamer->putVideoSample(sampleBuffer);
    }

    std::shared_ptr<LiveStreamer> streamer;
};

// Forwards each encoded AAC frame, with its audio specific config and time stamp, to the streamer.
class AudioToStreamer : public AACEncoderDelegate {
public:
    void compressedAudioDataReceived(std::span<const uint8_t> data,
                                     std::span<const uint8_t> asc,
                                     media::Time pts) override {
        streamer->putAudioSample(data, asc, pts);
    }

    std::shared_ptr<LiveStreamer> streamer;
};

TEST(LiveStreamerTest, MetadataTellsTheEncodersSettingsWhenAudioStartsFirst) {
    test::ScriptedRtmpServer server;
    auto pending = std::async(std::launch::async, [&] {
        return LiveStreamer::create(
                "rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live", "cam");
    });
    server.Handshake();
    server.AcceptPublish();
    auto videoOut = std::make_shared<VideoToStreamer>();
    auto audioOut = std::make_shared<AudioToStreamer>();
    // Both adapters share one streamer; the null check follows because create may fail.
    videoOut->streamer = audioOut->streamer = pending.get();
    ASSERT_NE(videoOut->streamer, nullptr);
    auto video = H264Encoder::create(640, 360, 500'000, 25);
    auto audio = AACEncoder::create(48000, 1, 64'000);
    video->setDelegate(videoOut);
    audio->setDelegate(audioOut);
    // A tenth of a second of sound before the first picture.
    audio->putCMSampleBuffer(test::SinePcm(0, 4800, 48000, 1));
    video->putCVPixelBuffer(test::MovingPattern(640, 360, 0), media::Time::make(4, 40));

    // The first message after publish is the metadata: "@setDataFrame", then "onMetaData", then
    // the array, hence three values.
    const auto metadata = test::DecodeAmf(server.ReadMessage().Data());
    ASSERT_EQ(metadata.size(), 3U);
    EXPECT_EQ(metadata[1]->ToStringImpl(), "STRING: onMetaData");
    const auto& array = dynamic_cast<const AMFArray&>(*metadata[2]);
    EXPECT_EQ(array.GetValue("width")->ToStringImpl(), "NUMBER: 640.000000");
    EXPECT_EQ(array.GetValue("height")->ToStringImpl(), "NUMBER: 360.000000");
    EXPECT_EQ(array.GetValue("framerate")->ToStringImpl(), "NUMBER: 25.000000");
    EXPECT_EQ(array.GetValue("audiosamplerate")->ToStringImpl(), "NUMBER: 48000.000000");
    // The audio encoder was created with one channel.
    EXPECT_EQ(array.GetValue("stereo")->ToStringImpl(), "BOOL: false");
    server.peer.CloseConnection();
    videoOut->streamer->stop();
}

// A streamer publishing to a scripted server that has confirmed publishing, with one key frame
// and the audio configuration sent.
struct Publishing {
    // Ends with a confirmed publish: two video frames from the encoder and one audio sample have
    // been put, at the time stamps given.
    Publishing() {
        auto pending = std::async(std::launch::async, [&] {
            return LiveStreamer::create(
                    "rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live", "cam",
                    delegate);
        });
        server.Handshake();
        server.AcceptPublish();
        streamer = pending.get();
        auto encoder = H264Encoder::create(320, 180, 300'000, 30);
        auto recorder = std::make_shared<VideoToStreamer>();
        recorder->streamer = streamer;
        encoder->setDelegate(recorder);
        encoder->putCVPixelBuffer(test::MovingPattern(320, 180, 0), media::Time::make(0, 30));
        encoder->putCVPixelBuffer(test::MovingPattern(320, 180, 1), media::Time::make(1, 30));
        // The "12 10" bytes are the audio configuration that goes with each sample.
        streamer->putAudioSample(test::Hex("21 10 04"), test::Hex("12 10"),
                                 media::Time::make(0, 1000));
    }

    test::ScriptedRtmpServer server;
    std::shared_ptr<test::RecordingStreamerDelegate> delegate =
            std::make_shared<test::RecordingStreamerDelegate>();
    std::shared_ptr<LiveStreamer> streamer;
};

// The client keeps a single lost-connection flag, so the receiver and the failing sends between
// them report the loss once.
TEST(LiveStreamerTest, AServerGoneMidStreamIsReportedOnceHoweverManySamplesFollow) {
    Publishing publishing;
    ASSERT_NE(publishing.streamer, nullptr);
    publishing.server.peer.CloseConnection();
    // Five seconds of audio packets into the cut connection.
    for (int i = 0; i < 220; ++i) {
        publishing.streamer->putAudioSample(test::Hex("21 10 04"), test::Hex("12 10"),
                                            media::Time::make(23 * (i + 1), 1000));
    }
    // Samples put after the error was reported must add no further error.
    ASSERT_TRUE(publishing.delegate->waitForError());
    for (int i = 0; i < 20; ++i) {
        publishing.streamer->putAudioSample(test::Hex("21 10 04"), test::Hex("12 10"),
                                            media::Time::make(23 * (i + 221), 1000));
    }
    // Counted once the streamer has stopped, so an error told late is counted too.
    publishing.streamer->stop();
    // Exactly one error and one onPublishStop, however many sends failed.
    EXPECT_EQ(publishing.delegate->errors().size(), 1U)
            << ::testing::PrintToString(publishing.delegate->errors());
    EXPECT_EQ(publishing.delegate->stops(), 1);
}

TEST(LiveStreamerTest, AStoppedStreamerSendsNothingMore) {
    Publishing publishing;
    ASSERT_NE(publishing.streamer, nullptr);
    // The server reads every message on a thread of its own until the client hangs up.
    auto received = std::async(std::launch::async, [&] {
        std::vector<std::string> messages;
        try {
            for (;;) {
                const auto message = publishing.server.ReadMessage();
                const auto type = message.Header().packetType;
                // Commands are recorded by name and other messages by their numeric packet type.
                messages.push_back(type == RTMPPacketType::Command
                                           ? test::DecodeAmf(message.Data())[0]->ToStringImpl()
                                           : std::to_string(static_cast<int>(type)));
            }
        } catch (const std::exception&) {
        }
        return messages;
    });
    publishing.streamer->putAudioSample(test::Hex("0A 0B"), test::Hex("12 10"),
                                        media::Time::make(23, 1000));
    // Samples put after this stop, spaced a second apart, must never reach the wire.
    publishing.streamer->stop();
    // Far enough apart that a muxer still sending would let them out.
    for (int second = 1; second <= 3; ++second) {
        publishing.streamer->putAudioSample(test::Hex("0C"), test::Hex("12 10"),
                                            media::Time::make(second, 1));
    }
    // A second stop must change nothing.
    publishing.streamer->stop();
    ASSERT_EQ(received.wait_for(test::kPatience), std::future_status::ready);
    const auto messages = received.get();
    // Metadata, the two sequence headers and the media put before stop(); then the end of the
    // stream and nothing after it.
    ASSERT_GE(messages.size(), 2U);
    // CloseImpl sends FCUnpublish and then deleteStream, so these are the last two messages.
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{"STRING: FCUnpublish", "STRING: deleteStream"}))
            << ::testing::PrintToString(messages);
    // Type 9 is RTMP's video message: the fixture's frames reached the server before the stop.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "9"), messages.end())
            << ::testing::PrintToString(messages);
    // Stopping is no failure: no error, and one onPublishStop.
    EXPECT_EQ(publishing.delegate->errors(), std::vector<std::string>{});
    EXPECT_EQ(publishing.delegate->stops(), 1);
}

// Makes `sink` the process's log sink while alive; the default one is back afterwards, whatever
// the test did meanwhile.
class ScopedLogSink {
public:
    // The sink is process wide, so it is replaced, not stacked.
    explicit ScopedLogSink(foundation::LogSink sink) { foundation::LogSink::set(std::move(sink)); }

    // Restores the standard-stream sink even when the test fails part way.
    ~ScopedLogSink() { foundation::LogSink::set(foundation::LogSink::standardStreams()); }

    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;
};

// Captures what reaches standard output and standard error while alive, or until taken.
class CapturedStreams {
public:
    // Uses googletest's internal capture; it must be ended with take() before the object goes
    // away.
    CapturedStreams() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }

    // Ends the capture even when an ASSERT returns from the test early.
    ~CapturedStreams() { take(); }

    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    // Standard output, then standard error.
    std::pair<std::string, std::string> take() {
        // googletest's capture can be read only once, so the first result is kept and returned on
        // any later call.
        if (!taken_) {
            taken_ = true;
            out_ = ::testing::internal::GetCapturedStdout();
            err_ = ::testing::internal::GetCapturedStderr();
        }
        return {out_, err_};
    }

private:
    bool taken_ = false;
    std::string out_;
    std::string err_;
};

TEST(LiveStreamerTest, ItsLinesGoToTheLogSinkTheHostSet) {
    struct Case {
        const char* name;
        bool quiet;
    };

    for (const Case c : {Case{"callback", false}, Case{"quiet", true}}) {
        SCOPED_TRACE(c.name);
        // The sink may be called from the streamer's other threads, so `lines` is guarded.
        Mutex mutex;
        std::vector<std::pair<foundation::LogChannel, std::string>> lines;
        const ScopedLogSink sink(
                c.quiet ? foundation::LogSink::quiet()
                        : foundation::LogSink::callback(
                                [&](foundation::LogChannel channel, std::string_view line) {
                                    MutexLock lock(mutex);
                                    lines.emplace_back(channel, line);
                                }));
        // Sees every line written, whatever the sink does with it.
        const foundation::LogCapture written(foundation::LogChannel::Output);
        CapturedStreams printed;
        {
            Publishing publishing;
            ASSERT_NE(publishing.streamer, nullptr);
            publishing.streamer->stop();
        }
        const auto [out, err] = printed.take();
        // In both cases nothing may reach standard output or standard error directly.
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        // The streamer did write its lines; only the sink decides where they went.
        EXPECT_TRUE(written.contains("publishing successfully started"));
        // Locked before reading, in case a late callback is still adding lines.
        MutexLock lock(mutex);
        if (c.quiet) {
            continue;
        }
        auto has = [&](foundation::LogChannel channel, const std::string& prefix) {
            return std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
                // rfind at position 0 matches only when the line begins with the prefix.
                return line.first == channel && line.second.rfind(prefix, 0) == 0;
            });
        };
        EXPECT_TRUE(has(foundation::LogChannel::Output, "connecting to rtmp server 127.0.0.1:"));
        EXPECT_TRUE(has(foundation::LogChannel::Output, "publishing successfully started"));
        EXPECT_TRUE(has(foundation::LogChannel::Output, "closing rtmp connection"));
        // The connection notice goes to the Diagnostic channel, unlike the progress lines above.
        EXPECT_TRUE(has(foundation::LogChannel::Diagnostic, "RTMP client connected"));
    }
}

}  // namespace
}  // namespace pelmar::live
