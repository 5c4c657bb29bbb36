/*
 * Decodes a movie's video stream into frames and turns frames into scaled, upright bitmaps. A
 * decoder reads packets either from a MovieDemuxer it owns or from a reader of a shared ReadAhead
 * stage; source_ points at whichever one it has, and every read and seek goes through it.
 * nextFrame() feeds packets to the libavcodec context until a frame comes out. When the source
 * reports new stream facts, it drains the old decoder, then opens a new one on those facts and
 * starts it with the packet that announced them. seek() resets that state, and convert() scales
 * with a kept swscale context before turning the bitmap.
 */
#include "pelmar/platform/av/internal/MovieDecoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/image/LibavFrames.h"

namespace pelmar::av::internal {

namespace {

// Decoder threads: enough to keep up with a 1080p movie, few enough to share the machine.
constexpr int kDecoderThreads = 4;

// `source` turned clockwise by `turns` quarter turns.
std::shared_ptr<image::Bitmap> rotate(std::shared_ptr<image::Bitmap> source, int turns) {
    // With no turn or no bitmap, the input is passed back unchanged.
    if (turns == 0 || !source) {
        return source;
    }
    const int w = source->width();
    const int h = source->height();
    // An odd number of quarter turns swaps width and height.
    const int outW = turns % 2 == 0 ? w : h;
    const int outH = turns % 2 == 0 ? h : w;
    auto out = image::Bitmap::create(outW, outH, source->layout());
    if (!out) {
        return nullptr;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each source pixel is written to its place in the turned bitmap; for one turn on a
            // 4x2 source, (0,0) lands at (1,0), the top-right of the 2x4 output. Any value other
            // than 1 or 2 is handled as three turns, and four bytes are copied per pixel, as in
            // the RGBA or BGRA bitmaps convert() makes.
            int nx = x;
            int ny = y;
            if (turns == 1) {
                nx = h - 1 - y;
                ny = x;
            } else if (turns == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            std::copy_n(source->pixel(x, y), 4, out->row(ny) + static_cast<size_t>(nx) * 4);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<MovieDecoder> MovieDecoder::open(const std::string& location,
                                                 Failure& failure,
                                                 const std::function<bool()>* stop,
                                                 std::shared_ptr<ByteCache> cache,
                                                 std::function<void()> waiting,
                                                 std::optional<Error>* why) {
    // Each step sets its own failure, so a caller can tell a movie that did not open from one
    // without video and from one whose codec did not start.
    auto demuxer = MovieDemuxer::open(location, stop, std::move(cache), std::move(waiting), why);
    if (!demuxer) {
        failure = Failure::Open;
        return nullptr;
    }
    auto facts = demuxer->videoFacts();
    if (!facts) {
        failure = Failure::NoVideo;
        return nullptr;
    }
    std::unique_ptr<MovieDecoder> decoder(new MovieDecoder());
    decoder->demuxer_ = std::move(demuxer);
    // source_ borrows from demuxer_, which the decoder owns, so it lives exactly as long.
    decoder->source_ = decoder->demuxer_.get();
    if (!decoder->openCodec(std::move(*facts), failure)) {
        return nullptr;
    }
    return decoder;
}

std::unique_ptr<MovieDecoder> MovieDecoder::reading(std::shared_ptr<ReadAhead> stage,
                                                    Failure& failure,
                                                    const std::function<bool()>* stop,
                                                    const std::function<void()>* waiting) {
    if (!stage->opened()) {
        failure = Failure::Open;
        return nullptr;
    }
    auto facts = stage->videoFacts();
    if (!facts) {
        failure = Failure::NoVideo;
        return nullptr;
    }
    std::unique_ptr<MovieDecoder> decoder(new MovieDecoder());
    // The reader is made before `stage` is moved away, and the decoder keeps the stage for as long
    // as its reader.
    decoder->stageReader_ = stage->videoReader(stop, waiting);
    decoder->stage_ = std::move(stage);
    decoder->source_ = decoder->stageReader_.get();
    if (!decoder->openCodec(std::move(*facts), failure)) {
        return nullptr;
    }
    return decoder;
}

bool MovieDecoder::openCodec(VideoFacts facts, Failure& failure) {
    // Set first so that every early return below reports a decoder failure.
    failure = Failure::Decoder;
    const AVCodec* codec = avcodec_find_decoder(facts.parameters->codec_id);
    if (codec == nullptr) {
        return false;
    }
    libav::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), facts.parameters.get()) < 0) {
        return false;
    }
    context->thread_count = kDecoderThreads;
    // Frames carry their packets' times in the stream's time base.
    context->pkt_timebase = facts.timeBase;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return false;
    }
    // The packets are made on the first call and reused when a decoder for new facts takes over.
    if (!packet_) {
        packet_.reset(av_packet_alloc());
    }
    if (!pendingPacket_) {
        pendingPacket_.reset(av_packet_alloc());
    }
    if (!packet_ || !pendingPacket_) {
        return false;
    }
    // codec_ and facts_ change only on success; a failed call leaves the previous decoder in
    // place.
    codec_ = std::move(context);
    facts_ = std::move(facts);
    return true;
}

MovieDecoder::~MovieDecoder() = default;

bool MovieDecoder::isStill() const {
    return facts_.still;
}

double MovieDecoder::durationSeconds() const {
    return facts_.duration;
}

double MovieDecoder::originSeconds() const {
    return facts_.origin;
}

double MovieDecoder::originSecondsOf(const AVFormatContext& format) {
    // start_time counts in AV_TIME_BASE units; without one, the origin is 0.
    if (format.start_time == AV_NOPTS_VALUE) {
        return 0.0;
    }
    const double start = static_cast<double>(format.start_time) / AV_TIME_BASE;
    if (const auto live = LivePlaylist::startOf(format)) {
        // A live list's first packets lie where its demuxer started on the item's timeline.
        return start - *live;
    }
    // Without a known duration the movie's start is the origin, never below 0.
    if (format.duration <= 0) {
        return std::max(0.0, start);
    }
    // The end of the latest stream, less the duration, is where the duration counts from.
    double end = -1;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        if (stream.start_time != AV_NOPTS_VALUE && stream.duration != AV_NOPTS_VALUE
            && stream.time_base.den > 0) {
            end = std::max(end, av_q2d(stream.time_base)
                                        * static_cast<double>(stream.start_time + stream.duration));
        }
    }
    if (end < 0) {
        return std::max(0.0, start);
    }
    const double duration = static_cast<double>(format.duration) / AV_TIME_BASE;
    // Example: a start of 1.4 s, a stream ending at 61.4 s and a 60 s duration give 1.4; a 65 s
    // duration gives -3.6, clamped to 0. The result always lies between 0 and the start.
    return std::clamp(end - duration, 0.0, std::max(0.0, start));
}

double MovieDecoder::firstFrameSeconds() const {
    return facts_.firstFrame;
}

int MovieDecoder::quarterTurns() const {
    return facts_.turns;
}

AVRational MovieDecoder::timeBase() const {
    return facts_.timeBase;
}

bool MovieDecoder::takeOverPending() {
    Failure failure = Failure::Decoder;
    // Taking the facts out first settles a pending change exactly once, whether the new decoder
    // opens or not.
    const auto facts = std::exchange(pendingFacts_, nullptr);
    if (!openCodec(*facts, failure)) {
        av_packet_unref(pendingPacket_.get());
        return false;
    }
    // The held packet is the first of the new facts; it is fed only when it carries something and
    // belongs to the new video stream, and released either way.
    if (pendingPacket_->data != nullptr || pendingPacket_->side_data_elems > 0) {
        if (pendingPacket_->stream_index == facts_.stream) {
            avcodec_send_packet(codec_.get(), pendingPacket_.get());
        }
    }
    av_packet_unref(pendingPacket_.get());
    return true;
}

void MovieDecoder::seek(double seconds) {
    // The source moves first; a pending change of facts is then settled before the flush, the
    // packet held for it being from before the seek.
    source_->seek(seconds);
    if (pendingFacts_) {
        // What comes after the seek is of the new facts: their decoder takes over at once.
        av_packet_unref(pendingPacket_.get());
        if (!takeOverPending()) {
            // With no decoder left, every nextFrame() afterwards reports Failed.
            codec_.reset();
        }
    }
    if (codec_) {
        avcodec_flush_buffers(codec_.get());
    }
    // Draining and the end are cleared so decoding starts again at the new position.
    av_packet_unref(packet_.get());
    draining_ = false;
    ended_ = false;
    outcome_ = Outcome::Reading;
}

double MovieDecoder::keyFrameAtOrBefore(double seconds) const {
    if (demuxer_) {
        return demuxer_->keyFrameAtOrBefore(seconds);
    }
    // The index as the stage read it when it opened the movie.
    const auto& keys = facts_.keyFrames;
    // The keys must be in ascending order; the 1e-9 lets a key at exactly `seconds` count despite
    // rounding. Example: keys {0, 2, 4} give 2 for both 3 s and 2 s, and -1 when none lies at or
    // before.
    const auto after = std::upper_bound(keys.begin(), keys.end(), seconds + 1e-9);
    return after == keys.begin() ? -1 : *std::prev(after);
}

libav::FramePtr MovieDecoder::nextFrame() {
    libav::FramePtr frame(av_frame_alloc());
    if (!frame) {
        outcome_ = Outcome::Failed;
        return nullptr;
    }
    // After the end, calls give null and leave outcome_ as it was.
    if (ended_) {
        return nullptr;
    }
    if (!codec_) {
        outcome_ = Outcome::Failed;
        return nullptr;
    }
    while (true) {
        const int received = avcodec_receive_frame(codec_.get(), frame.get());
        if (received == 0) {
            ++framesDecoded_;
            return frame;
        }
        if (received == AVERROR_EOF && pendingFacts_) {
            // The frames of the facts before are out: the new facts' decoder goes on.
            draining_ = false;
            if (!takeOverPending()) {
                ended_ = true;
                codec_.reset();
                outcome_ = Outcome::Failed;
                return nullptr;
            }
            continue;
        }
        // Any other result, or a decoder asking for input while it drains, ends decoding; outcome_
        // changes only while still Reading, so a Stopped or Failed read is not overwritten by the
        // drain's AVERROR_EOF.
        if (received != AVERROR(EAGAIN) || draining_) {
            ended_ = true;
            if (outcome_ == Outcome::Reading) {
                outcome_ = received == AVERROR_EOF ? Outcome::EndOfFile : Outcome::Failed;
            }
            return nullptr;
        }
        const int read = source_->read(packet_.get());
        if (read < 0) {
            // The end of the bytes, a read that failed, or one that was told to stop: the
            // frames still inside the decoder come out first.
            outcome_ = read == AVERROR_EOF    ? Outcome::Reading
                       : read == AVERROR_EXIT ? Outcome::Stopped
                                              : Outcome::Failed;
            // A read at the end keeps Reading, so the decoder's own AVERROR_EOF after the drain
            // turns it into EndOfFile.
            draining_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (auto facts = source_->newFacts()) {
            // A stream of other facts from this packet on: the decoder gives out what it holds.
            pendingFacts_ = std::move(facts);
            // The announcing packet waits in pendingPacket_ until the old decoder is empty and the
            // new one takes it.
            av_packet_move_ref(pendingPacket_.get(), packet_.get());
            draining_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        // Packets of any other stream are released unsent.
        if (packet_->stream_index == facts_.stream) {
            // A packet the decoder refuses is skipped: the frames after it may still decode.
            avcodec_send_packet(codec_.get(), packet_.get());
        }
        // Each packet is released after sending so the next read can reuse packet_.
        av_packet_unref(packet_.get());
    }
}

double MovieDecoder::frameSeconds(const AVFrame& frame) const {
    const AVRational base = timeBase();
    const int64_t pts = frame.best_effort_timestamp;
    // An unknown time or a time base that is not positive gives NaN. Example: pts 3003 in 1/30000
    // is 0.1001 s.
    if (pts == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(pts) * base.num / base.den;
}

double MovieDecoder::frameDurationSeconds() const {
    return facts_.frameDuration;
}

std::shared_ptr<image::Bitmap> MovieDecoder::picture(const AVFrame& frame,
                                                     int maxWidth,
                                                     int maxHeight,
                                                     bool upright,
                                                     image::PixelFormat format) {
    // Turns apply only when `upright`; the decoder's own scaler_ is handed over so convert can
    // reuse it.
    return convert(frame, maxWidth, maxHeight, upright ? quarterTurns() : 0, format, scaler_);
}

std::shared_ptr<image::Bitmap> MovieDecoder::convert(const AVFrame& frame,
                                                     int maxWidth,
                                                     int maxHeight,
                                                     int turns,
                                                     image::PixelFormat format,
                                                     libav::ScalerPtr& scaler) {
    if (frame.width <= 0 || frame.height <= 0) {
        return nullptr;
    }
    // The limit applies to the picture as shown, so turned sizes are compared with it.
    const double shownW = turns % 2 == 0 ? frame.width : frame.height;
    const double shownH = turns % 2 == 0 ? frame.height : frame.width;
    // scale starts at 1, so a frame is shrunk to fit but never enlarged, and a limit of 0 or less
    // sets no bound. Example: 1920x1080 with one quarter turn and maxWidth 540 compares 1080 with
    // 540, giving scale 0.5, a 960x540 bitmap, and 540x960 once turned.
    double scale = 1.0;
    if (maxWidth > 0) {
        scale = std::min(scale, maxWidth / shownW);
    }
    if (maxHeight > 0) {
        scale = std::min(scale, maxHeight / shownH);
    }
    // Each side is at least one pixel however small the scale.
    const int width = std::max(1, static_cast<int>(std::lround(frame.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(frame.height * scale)));
    // Any format other than BGRA8 gives straight RGBA8; only BGRA8 is marked premultiplied and
    // opaque.
    const bool bgra = format == image::PixelFormat::BGRA8;
    auto bitmap = image::Bitmap::create(
            width, height,
            {.format = bgra ? image::PixelFormat::BGRA8 : image::PixelFormat::RGBA8,
             .premultiplied = bgra,
             .opaque = bgra});
    if (!bitmap) {
        return nullptr;
    }
    // Kept from frame to frame: a playing movie converts every frame at the same sizes.
    if (!image::cachedScaler(scaler, image::formOf(frame),
                             {width, height, bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA, {}},
                             SWS_BILINEAR)
        || !image::scaleInto(*scaler, frame.data, frame.linesize, frame.height, *bitmap)) {
        return nullptr;
    }
    // The scaler works at the unturned sizes above; the turn comes last.
    return rotate(std::move(bitmap), turns);
}

}  // namespace pelmar::av::internal
