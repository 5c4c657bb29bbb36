#include "pelmar/platform/av/internal/FragmentedMovieSpan.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/testing/FragmentDuration.h"
#include "testing/CountingMovie.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

using Format = std::unique_ptr<AVFormatContext, FormatCloser>;

// `file` opened and probed by the demuxer as it stands (with `flags` and `options`).
Format probed(const std::filesystem::path& file, int flags, const char* mfra) {
    AVFormatContext* raw = avformat_alloc_context();
    raw->flags |= flags;
    AVDictionary* options = nullptr;
    if (mfra != nullptr) {
        av_dict_set(&options, "use_mfra_for", mfra, 0);
    }
    const int err = avformat_open_input(&raw, file.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        return nullptr;
    }
    Format format(raw);
    return avformat_find_stream_info(format.get(), nullptr) >= 0 ? std::move(format) : nullptr;
}

struct Case {
    const char* name;
    const char* flags;  // the muxer's -movflags
    bool found;
};

class FragmentedMovieSpanTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { folder_ = std::make_unique<pelmar::test::TempDir>("span"); }

    static void TearDownTestSuite() { folder_.reset(); }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
};

// A fragmented movie whose index at the end names its fragments gets, without the demuxer reading
// every fragment's header, the durations the demuxer finds when it does; any other movie is left
// to the demuxer, and the input is left where it was.
TEST_P(FragmentedMovieSpanTest, GivesTheDurationsTheWholeWalkFinds) {
    const Case& c = GetParam();
    const auto file = folder_->path() / (std::string(c.name) + ".mp4");
    pelmar::test::CountingMovie counting;
    counting.seconds = 3;
    counting.rate = 30;
    counting.size = "160x120";
    counting.keyFrameInterval = 15;
    counting.audio = true;
    counting.extra = std::string("-movflags ") + c.flags;
    ASSERT_EQ(counting.write(file).status, 0);

    AVIOContext* io = nullptr;
    ASSERT_GE(avio_open(&io, file.c_str(), AVIO_FLAG_READ), 0);
    ASSERT_EQ(avio_seek(io, 100, SEEK_SET), 100);
    const auto span = FragmentedMovieSpan::read(io);
    EXPECT_EQ(avio_tell(io), 100);
    avio_closep(&io);
    ASSERT_EQ(span.has_value(), c.found);
    if (!span) {
        return;
    }
    const Format walked = probed(file, 0, nullptr);
    const Format first = probed(file, AVFMT_FLAG_IGNIDX, "pts");
    ASSERT_TRUE(walked && first);
    span->tell(*first);
    EXPECT_NEAR(span->seconds(), 3, 0.1);
    const auto seconds = [](int64_t ticks, AVRational base) {
        return static_cast<double>(ticks) * av_q2d(base);
    };
    EXPECT_NEAR(seconds(first->duration, AVRational{1, AV_TIME_BASE}),
                seconds(walked->duration, AVRational{1, AV_TIME_BASE}), 0.01);
    ASSERT_EQ(first->nb_streams, walked->nb_streams);
    for (unsigned i = 0; i < first->nb_streams; ++i) {
        SCOPED_TRACE(i);
        const AVStream& a = *first->streams[i];
        const AVStream& b = *walked->streams[i];
        EXPECT_NEAR(seconds(a.duration, a.time_base), seconds(b.duration, b.time_base), 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(
        Movies,
        FragmentedMovieSpanTest,
        ::testing::Values(Case{"FragmentsAfterAnEmptyMovieBox", "frag_keyframe+empty_moov", true},
                          Case{"FragmentsAfterAMovieBoxWithSamples", "frag_keyframe", true},
                          Case{"FragmentsWithoutAnIndexAtTheEnd",
                               "frag_keyframe+empty_moov+skip_trailer", false},
                          Case{"FragmentsAfterACompleteSegmentIndex",
                               "frag_keyframe+empty_moov+global_sidx", false},
                          Case{"IndexFirst", "+faststart", false}),
        [](const ::testing::TestParamInfo<Case>& movie) { return std::string(movie.param.name); });

// The fragment duration of the movie box, when it has one, is the duration: no fragment's header
// needs to be read for it, with an index at the end or without one (which the span tells).
TEST(FragmentedMovieSpanDurationTest, TheMovieBoxsFragmentDurationIsTheDuration) {
    pelmar::test::TempDir folder("span-mehd");
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "with an index at the end" : "without an index at the end");
        const auto plain = folder.path() / "plain.mp4";
        const auto file = folder.path() / "fragmented.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = 3;
        counting.size = "160x120";
        counting.extra = std::string("-movflags frag_keyframe+empty_moov")
                         + (indexed ? "" : "+skip_trailer");
        ASSERT_EQ(counting.write(plain).status, 0);
        // A fragment duration of 5 s, so that it cannot be the fragments' own.
        ASSERT_TRUE(av::test::withFragmentDuration(plain, file, 5));

        AVIOContext* io = nullptr;
        ASSERT_GE(avio_open(&io, file.c_str(), AVIO_FLAG_READ), 0);
        const auto span = FragmentedMovieSpan::read(io);
        avio_closep(&io);
        ASSERT_TRUE(span);
        EXPECT_EQ(span->indexed(), indexed);
        EXPECT_DOUBLE_EQ(span->seconds(), 5);
        const Format first = probed(file, AVFMT_FLAG_IGNIDX, indexed ? "pts" : nullptr);
        ASSERT_TRUE(first);
        span->tell(*first);
        EXPECT_EQ(first->duration, 5 * AV_TIME_BASE);
    }
}

}  // namespace
}  // namespace pelmar::av::internal
