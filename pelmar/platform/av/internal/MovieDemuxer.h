#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/PacketSource.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

class ByteCache;
class ByteCacheInput;
class FragmentSkipView;
class FragmentTrail;

// What a decoder needs to know of a movie's video stream, read once where the demuxer is used
// (the demuxer changes some of it as it reads).
struct VideoFacts {
    int stream = -1;
    std::shared_ptr<const AVCodecParameters> parameters;
    AVRational timeBase{0, 1};
    // MovieDecoder::originSeconds(), durationSeconds(), isStill(), firstFrameSeconds(),
    // quarterTurns(), frameDurationSeconds() of the movie.
    double origin = 0;
    double duration = 0;
    bool still = false;
    double firstFrame = 0;
    int turns = 0;
    double frameDuration = 0;
    // The key frames the container's index lists when read, in seconds, ascending.
    std::vector<double> keyFrames;
};

// MovieDemuxer: one open demuxer over a movie (or picture) file or URL, its main stream chosen
// (the best video stream, else the best audio stream), read packet by packet from wherever it was
// last positioned. A seek lands on a key packet of the main stream at or before the time, also in
// a container without an index (MPEG-TS, which seeks by searching its bytes, is sent further back
// until the first key packet it reads is at or before the time). A fragmented MPEG-4 movie read
// from a cache and opened without reading every fragment's header (see LibavInput), with no index
// of its fragments, is sought past the fragments its demuxer has read by walking the fragments'
// headers from the first (each once; what was walked is kept) to the one with a key frame at or
// before the time, and opening the demuxer again over a FragmentSkipView that goes straight to it
// (a seek back before that fragment opens it again there, or over the plain input); the
// timestamps, the streams and the origin stay those of the first open.
// Ownership: owns the demuxer and the input it reads; `stop`, when given, must outlive it.
// Threads: thread-compatible.
// Errors: open() gives null and, when asked, the reader's error; read() gives the AVERROR.
class MovieDemuxer : public PacketSource {
public:
    // Opens and probes `location`. `stop` returning true makes blocked reads give up. With
    // `cache`, the bytes of `location` are read from it, and `waiting`, when given, is called
    // again and again while a read waits for bytes that have not arrived. When the open fails,
    // `why` (when given) gets the reader's error. With `startAt`, a playlist is opened to begin
    // at that time of the movie (seconds from its start): see startedLater().
    static std::unique_ptr<MovieDemuxer> open(const std::string& location,
                                              const std::function<bool()>* stop = nullptr,
                                              std::shared_ptr<ByteCache> cache = nullptr,
                                              std::function<void()> waiting = nullptr,
                                              std::optional<Error>* why = nullptr,
                                              std::optional<double> startAt = std::nullopt);

    // Whether the open was given its playlists from the segment holding its `startAt` on: its
    // reading begins at that segment, and nothing before it can be sought to.
    bool startedLater() const;

    ~MovieDemuxer() override;

    MovieDemuxer(const MovieDemuxer&) = delete;
    MovieDemuxer& operator=(const MovieDemuxer&) = delete;

    const AVFormatContext& format() const { return *format_; }

    // The best video stream's index; -1 when the movie has none.
    int videoStream() const { return video_; }

    // The facts of the video stream as they stand; none without one.
    std::optional<VideoFacts> videoFacts() const;

    // The best audio stream's index; -1 when the movie has none.
    int audioStream() const { return audio_; }

    // The stream seeks land on: the video stream, else the best audio stream; -1 for neither.
    int mainStream() const { return main_; }

    // The timestamp, in seconds, from which the container's duration counts (see
    // MovieDecoder::originSeconds()).
    double originSeconds() const;

    // The time of the key frame of the video stream at or before `seconds` from the container's
    // index; -1 when the index does not tell.
    double keyFrameAtOrBefore(double seconds) const;

    // Before any packet was read, a time within a second of the start leaves the first packet
    // next, without a seek: a seek would drop what the open has read already (a playlist would
    // fetch its first segments again), and some sources cannot seek.
    void seek(double seconds) override;

    int read(AVPacket* packet) override;

    // From now on its packets' times are `seconds` later than the container's, and the times it
    // is asked to seek to count the same way (a variant put on another variant's timeline).
    void setTimeShift(double seconds);

    // Positions the reading at the first key packet at or after `seconds` as the container seeks
    // forward (a playlist moves to the segment holding the time): false when it cannot.
    bool seekAtOrAfter(double seconds);

private:
    MovieDemuxer();

    // Before a seek to main-stream ticks `target` in a fragmented movie opened without its
    // fragments' headers: opens the demuxer again at the fragment holding the time when the
    // demuxer has not read it.
    void reachFragment(int64_t target);
    // Opens the demuxer again over the cache, going straight to the fragment at `to` (the plain
    // input for the first fragment); false, with the demuxer as it was, when that fails.
    bool reopenAt(int64_t to);

    // Seeks to main-stream ticks `target` (backward), dropping the packet held.
    void seekTo(int64_t target);
    // Where a seek landed: on a key packet at or before the time (held for read()), after it
    // (or on none before the end), or nowhere because a read failed or was told to stop.
    enum class Landing { AtOrBefore, After, ReadFailed };

    // Reads to the first key packet of the main stream and holds it for read() when it is due at
    // or before `target` ticks.
    Landing landsAtOrBefore(int64_t target);

    // The cache's check while a read waits: tells `waiting`, then asks `stop`. Declared before
    // the input that calls it.
    std::unique_ptr<std::function<bool()>> cacheStop_;
    // Declared before the demuxer that reads through it, which closes before it goes.
    std::unique_ptr<ByteCacheInput> input_;
    std::unique_ptr<FragmentSkipView> view_;
    libav::InputFormatPtr format_;
    // For opening again: where the movie is, what stops its reads, its fragments walked so far
    // (none unless the demuxer reads a fragmented movie's fragments only as it goes), and the
    // fragment the demuxer went straight to (-1: the plain input).
    std::string location_;
    const std::function<bool()>* stop_ = nullptr;
    std::unique_ptr<FragmentTrail> trail_;
    int64_t viewAt_ = -1;
    // The first open's origin and main-stream start (ticks; none: unknown).
    double origin_ = 0;
    int64_t firstStart_ = AV_NOPTS_VALUE;
    libav::PacketPtr held_;
    int video_ = -1;
    int audio_ = -1;
    int main_ = -1;
    // The key packet a seek read to check where it landed, not yet handed out.
    bool pending_ = false;
    // Set once a packet has been read or a seek made: positioning at the start then needs a seek.
    bool moved_ = false;
    double shift_ = 0;
};

}  // namespace pelmar::av::internal
