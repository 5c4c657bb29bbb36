#include "pelmar/platform/libav/LibavLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pelmar/platform/foundation/LogSink.h"
#include "pelmar/platform/libav/LibavHandles.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/RunProgram.h"

namespace pelmar::libav {
namespace {

// Opens libx264, encodes one small picture and closes it: the encoder prints its banner when it
// opens and its statistics when it closes, both at FFmpeg's info level.
void EncodeOnePicture() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(codec, nullptr);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = 64;
    context->height = 64;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    ASSERT_GE(avcodec_open2(context.get(), codec, nullptr), 0);
    FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = 64;
    picture->height = 64;
    ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
    av_frame_make_writable(picture.get());
    for (int plane = 0; plane < 3; ++plane) {
        std::fill_n(picture->data[plane], picture->linesize[plane] * (plane == 0 ? 64 : 32), 128);
    }
    picture->pts = 0;
    ASSERT_GE(avcodec_send_frame(context.get(), picture.get()), 0);
    ASSERT_GE(avcodec_send_frame(context.get(), nullptr), 0);
    PacketPtr packet(av_packet_alloc());
    while (avcodec_receive_packet(context.get(), packet.get()) >= 0) {
        av_packet_unref(packet.get());
    }
}

class LibavLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        foundation::LogSink::set(foundation::LogSink::standardStreams());
        foundation::LogSink::setLibraryLogging(false);
    }
};

TEST_F(LibavLogTest, EncoderBannersAndStatisticsAreSilentUntilAskedForThenReachTheSink) {
    Mutex mutex;
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    EncodeOnePicture();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    foundation::LogSink::setLibraryLogging(true);
    foundation::LogSink::set(foundation::LogSink::callback(
            [&](foundation::LogChannel channel, std::string_view line) {
                MutexLock lock(mutex);
                EXPECT_EQ(channel, foundation::LogChannel::Library);
                lines.emplace_back(line);
            }));
    ::testing::internal::CaptureStderr();
    EncodeOnePicture();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    MutexLock lock(mutex);
    ASSERT_FALSE(lines.empty());
    // Whole lines, each with the component that wrote it in front.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.rfind("[libx264 @ ", 0), 0U) << line;
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("frame I:1") != std::string::npos;
    }));
}

// FFmpeg names the URLs it opens ("Opening '<url>' for reading"), queries and the application
// token included; the sink gets them as foundation::redactedURL shows them, also when FFmpeg
// hands over the line in pieces.
TEST_F(LibavLogTest, URLsInFFmpegsLinesReachTheSinkRedacted) {
    Mutex mutex;
    std::vector<std::string> lines;
    foundation::LogSink::setLibraryLogging(true);
    foundation::LogSink::set(
            foundation::LogSink::callback([&](foundation::LogChannel, std::string_view line) {
                MutexLock lock(mutex);
                lines.emplace_back(line);
            }));
    const char* url =
            "https://cdn.example:8443/v1/applications/APP-SECRET/videos/v-1/video.mp4"
            "?sess=SESSION-SECRET&seed=3";
    av_log(nullptr, AV_LOG_INFO, "Opening '%s' for reading\n", url);
    av_log(nullptr, AV_LOG_INFO, "HLS request for url '%s", "crypto+http://u:PASS@host/a/");
    av_log(nullptr, AV_LOG_INFO, "applications/APP-SECRET/k.bin?k=KEY-SECRET', offset 0\n");
    av_log(nullptr, AV_LOG_INFO, "two: http://h/x?a=SECRET-1 and https://h/y#SECRET-2 end\n");
    av_log(nullptr, AV_LOG_INFO, "no URL here: a://\n");

    MutexLock lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{
                             "Opening 'https://cdn.example:8443/v1/applications/***/videos/v-1/"
                             "video.mp4' for reading",
                             "HLS request for url 'crypto+http://host/a/applications/***/k.bin', "
                             "offset 0",
                             "two: http://h/x and https://h/y end",
                             "no URL here: a://",
                     }));
}

// Text FFmpeg quotes from a server (a playlist's segment URIs and tags) reaches the sink with its
// control characters escaped, inside a URL and outside one: a terminal showing the log neither
// retitles itself nor shows a line the server forged.
TEST_F(LibavLogTest, ServerTextInFFmpegsLinesReachesTheSinkWithControlCharactersEscaped) {
    Mutex mutex;
    std::vector<std::string> lines;
    foundation::LogSink::setLibraryLogging(true);
    foundation::LogSink::set(
            foundation::LogSink::callback([&](foundation::LogChannel, std::string_view line) {
                MutexLock lock(mutex);
                lines.emplace_back(line);
            }));
    av_log(nullptr, AV_LOG_INFO, "Opening '%s' for reading\n",
           "http://h/seg\x1B]0;TITLE\x07\x1B[31m.ts?k=SECRET");
    av_log(nullptr, AV_LOG_INFO, "Skip ('%s')\n", "#EXT-X-X:\x1B[2J\rrtmp: forged\x7F\xC2\x9B");

    MutexLock lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{
                             "Opening 'http://h/seg\\x1B]0;TITLE\\x07\\x1B[31m.ts' for reading",
                             "Skip ('#EXT-X-X:\\x1B[2J\\x0Drtmp: forged\\x7F\\xC2\\x9B')",
                     }));
}

// Long lines reach the sink whole up to kMaxLogLineBytes and each on its own line; a longer one
// is cut at the bound and still ends its line, whether it came in one piece or in several.
TEST_F(LibavLogTest, LongLinesStayWholeUpToTheBoundAndEachEndsItsLine) {
    Mutex mutex;
    std::vector<std::string> lines;
    foundation::LogSink::setLibraryLogging(true);
    foundation::LogSink::set(
            foundation::LogSink::callback([&](foundation::LogChannel, std::string_view line) {
                MutexLock lock(mutex);
                lines.emplace_back(line);
            }));
    const std::string atBound(kMaxLogLineBytes, 'a');
    const std::string overBound(kMaxLogLineBytes + 100, 'b');
    const std::string half(kMaxLogLineBytes / 2 + 10, 'c');

    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // handed to av_log one by one
        std::vector<std::string> lines;
    };

    const Case cases[] = {
            {"a line longer than FFmpeg's own buffer",
             {std::string(3000, 'x') + "\n", "next\n"},
             {std::string(3000, 'x'), "next"}},
            {"a line at the bound", {atBound + "\n", "next\n"}, {atBound, "next"}},
            {"a line over the bound in one piece",
             {overBound + "\n", "next\n"},
             {overBound.substr(0, kMaxLogLineBytes), "next"}},
            {"a line over the bound without its newline",
             {overBound, "tail\n", "next\n"},
             {overBound.substr(0, kMaxLogLineBytes), "next"}},
            {"a line over the bound in pieces",
             {half, half, half + "\n", "next\n"},
             {(half + half).substr(0, kMaxLogLineBytes), "next"}},
            {"two lines in one piece", {"one\ntwo\n"}, {"one", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            MutexLock lock(mutex);
            lines.clear();
        }
        for (const auto& piece : c.pieces) {
            av_log(nullptr, AV_LOG_INFO, "%s", piece.c_str());
        }
        MutexLock lock(mutex);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(LibavLogTest, AHostGetsFFmpegsLogBackWithOneCall) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* printed;  // the host's line that reaches standard error, if any
    };

    const Case cases[] = {
            {"routed to the SDK, whose library lines are off", "", nullptr},
            {"handed back", "--hand-back", "host warning after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = test::RunProgramApart(HOST_LOG_PROBE_PATH, c.arguments);
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.printed != nullptr ? std::string(c.printed) + "\n" : "");
    }
}

}  // namespace
}  // namespace pelmar::libav
