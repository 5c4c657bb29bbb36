#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pelmar/platform/av/internal/MovieDemuxer.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

class ByteCache;
class ReadAhead;

// MovieDecoder: a video decoder over a movie (or picture) file or URL, read in presentation order
// from wherever it was last positioned: the frame grabber and the player's decode thread both work
// through it, so that a movie is opened once per use and decoded forward. Its packets come from a
// demuxer of its own (open()) or from a player's read stage (reading()). When the source says
// its packets now belong to a stream of other facts (a variant of other codec parameters or
// time base), the frames still in the decoder come out first and a decoder opened for the new
// facts takes over from that packet.
// Ownership: owns the libavcodec context and its own demuxer, or shares the stage; frames it
//     returns are the caller's. `stop`, when given, must outlive it.
// Threads: thread-compatible.
// Errors: open() gives null and says which step failed; nextFrame() gives null at the end of the
//     movie or when reading fails.
class MovieDecoder {
public:
    enum class Failure { Open, NoVideo, Decoder };

    // Opens and probes `location` and opens a decoder for its best video stream. `stop` returning
    // true makes blocked reads give up. With `cache`, the bytes of `location` are read from it,
    // and `waiting`, when given, is called again and again while a read waits for bytes that
    // have not arrived (a stall). When the open fails, `why` (when given) gets the reader's error
    // (a server refused for its certificate is named there).
    static std::unique_ptr<MovieDecoder> open(const std::string& location,
                                              Failure& failure,
                                              const std::function<bool()>* stop = nullptr,
                                              std::shared_ptr<ByteCache> cache = nullptr,
                                              std::function<void()> waiting = nullptr,
                                              std::optional<Error>* why = nullptr);

    // A decoder of the video of the movie `stage` has opened, taking its packets from there
    // (`stop` and `waiting` as ReadAhead::videoReader() takes them; both must outlive it); null
    // when the stage could not open the movie (Open) or the movie has no video.
    static std::unique_ptr<MovieDecoder> reading(std::shared_ptr<ReadAhead> stage,
                                                 Failure& failure,
                                                 const std::function<bool()>* stop,
                                                 const std::function<void()>* waiting);

    ~MovieDecoder();

    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // A still picture (no timestamps, or no duration and no live list): it has no end.
    bool isStill() const;

    // The container's duration in seconds; 0 when unknown, infinite for a live list.
    double durationSeconds() const;

    // originSeconds() of an open container.
    static double originSecondsOf(const AVFormatContext& format);

    // The timestamp, in seconds, from which the container's duration counts: its first timestamp
    // when the duration spans from there to its end (an MPEG-TS file whose timestamps start at
    // 1.4 s), zero when the duration counts from zero (an MPEG-4 movie whose empty edit or start
    // offset delays its first frame); for a live HLS list, its first timestamp less where its
    // demuxer started on the item's timeline (LivePlaylist::startOf). A frame's time in the movie
    // is its timestamp less this.
    double originSeconds() const;

    // The timestamp of the video's first frame in seconds (as originSeconds() counts them); NaN
    // when the container does not tell.
    double firstFrameSeconds() const;

    // Clockwise quarter turns (0..3) that show the pictures upright.
    int quarterTurns() const;

    // The stream time base, for turning frame timestamps into times.
    AVRational timeBase() const;

    // Makes the next frame the key frame at or before `seconds` (the first frame for 0 or less),
    // with or without an index: a demuxer that lands after the time (MPEG-TS, which seeks by
    // searching its bytes) is sent further back until the first key frame it reads is at or
    // before it. Before any frame was read, a time within a second of the start leaves the
    // first frame next, without a seek.
    void seek(double seconds);

    // The time of the key frame at or before `seconds` from the container's index; -1 when the
    // index does not tell.
    double keyFrameAtOrBefore(double seconds) const;

    // How the reading stands once nextFrame() has given null.
    enum class Outcome { Reading, EndOfFile, Failed, Stopped };

    // The next frame in presentation order; null at the end or on a read or decode error
    // (outcome() tells which).
    libav::FramePtr nextFrame();

    Outcome outcome() const { return outcome_; }

    // A frame's presentation time in seconds (its best-effort timestamp); NaN when it has none.
    double frameSeconds(const AVFrame& frame) const;

    // How long a frame shows at the stream's frame rate, in seconds; 0 when it does not say.
    double frameDurationSeconds() const;

    // Frames decoded since open, counting those dropped before they were shown.
    int64_t framesDecoded() const { return framesDecoded_; }

    // `frame` upright (when `upright`) and scaled down, keeping its aspect, to fit maxWidth x
    // maxHeight (0 leaves a side unbounded; never scaled up). RGBA8 pictures have straight alpha;
    // BGRA8 ones are opaque, as a painter reads them in place. Null when the size is outside the
    // bitmap caps.
    std::shared_ptr<image::Bitmap> picture(const AVFrame& frame,
                                           int maxWidth,
                                           int maxHeight,
                                           bool upright,
                                           image::PixelFormat format);

    // As picture(), for a frame turned by `turns` quarter turns, with a scaler the caller keeps.
    static std::shared_ptr<image::Bitmap> convert(const AVFrame& frame,
                                                  int maxWidth,
                                                  int maxHeight,
                                                  int turns,
                                                  image::PixelFormat format,
                                                  libav::ScalerPtr& scaler);

private:
    MovieDecoder() = default;

    // Opens the decoder of `facts`' stream; false when it cannot be.
    bool openCodec(VideoFacts facts, Failure& failure);
    // The decoder for the facts the source announced takes over, with the packet that came with
    // them; false when it cannot be opened.
    bool takeOverPending();

    // Declared before the source that reads from it.
    std::unique_ptr<MovieDemuxer> demuxer_;
    std::shared_ptr<ReadAhead> stage_;
    // Where the packets come from: the demuxer, or the stage's reader.
    std::unique_ptr<PacketSource> stageReader_;
    PacketSource* source_ = nullptr;
    VideoFacts facts_;
    libav::CodecContextPtr codec_;
    libav::PacketPtr packet_;
    // Facts the source announced, and the first packet of theirs, waiting for the decoder of
    // the facts before them to give out its last frames.
    std::shared_ptr<const VideoFacts> pendingFacts_;
    libav::PacketPtr pendingPacket_;
    libav::ScalerPtr scaler_;
    bool draining_ = false;
    bool ended_ = false;
    Outcome outcome_ = Outcome::Reading;
    int64_t framesDecoded_ = 0;
};

}  // namespace pelmar::av::internal
