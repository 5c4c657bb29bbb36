/*
 * Exports a time range of a movie to an MPEG-4 file, either by copying the chosen tracks' packets
 * unchanged or by decoding them and re-encoding through MovieEncoder. run() opens the source
 * through LibavInput and picks copy() or reencode(); both read packets in a loop that checks
 * `stop` each time and reports progress as a fraction of the range. In reencode() decoded pictures
 * go to a PictureSink, which holds each until the next one gives its duration, and sound goes to a
 * SoundSink, which cuts frames to the sample. Every failure comes back as an Error in the export
 * domain.
 */
#include "pelmar/platform/av/internal/ExportTranscoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pelmar/platform/av/AssetExportSession.h"
#include "pelmar/platform/av/AssetWriterError.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/MovieEncoder.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/image/LibavFrames.h"
#include "pelmar/platform/libav/LibavHandles.h"
#include "pelmar/platform/media/PixelBuffer.h"

namespace pelmar::av::internal {

namespace {

// Every error of the export carries kAssetExportErrorDomain, whatever layer it came from.
Error exportError(long code, std::string message) {
    return Error{std::string(kAssetExportErrorDomain), code, std::move(message)};
}

Error cancelledError() {
    return exportError(kAssetExportErrorCancelled, "the export was cancelled");
}

// An encoder failure re-told in the export's domain.
Error encodeError(const Error& cause) {
    // Only an existing output file keeps its own code; any other encoder failure becomes
    // kAssetExportErrorEncode, with the encoder's message kept.
    return exportError(cause.code == kAssetWriterErrorFileExists ? kAssetExportErrorFileExists
                                                                 : kAssetExportErrorEncode,
                       cause.message);
}

double seconds(int64_t ts, AVRational base) {
    // A timestamp in its stream's units, in seconds: 90000 in a base of 1/90000 is 1.0.
    return static_cast<double>(ts) * av_q2d(base);
}

// The stream libav ranks best for `type`, or -1; a video stream that is only an attached picture
// (cover art) counts as none, so it is never treated as the movie's pictures.
int bestStream(AVFormatContext& input, AVMediaType type) {
    const int index = av_find_best_stream(&input, type, -1, -1, nullptr, 0);
    if (index < 0) {
        return -1;
    }
    if (type == AVMEDIA_TYPE_VIDEO
        && (input.streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
        return -1;
    }
    return index;
}

// A decoder opened for `stream`, or null when no decoder exists for its codec or any step of
// setting it up fails.
libav::CodecContextPtr openDecoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) {
        return nullptr;
    }
    libav::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) {
        return nullptr;
    }
    // Packet timestamps are in the stream's base, so the decoder is told which base its frames'
    // timestamps come from.
    decoder->pkt_timebase = stream.time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return decoder;
}

// The pictures of the range, each encoded once the next one tells how long it shows.
class PictureSink {
public:
    // `width` x `height`: the pictures as stored, scaled; `turns`: clockwise quarter turns that
    // make them upright in the movie.
    PictureSink(MovieEncoder& encoder, int width, int height, int turns, double start, double end)
        : encoder_(encoder),
          width_(width),
          height_(height),
          turns_(turns),
          start_(start),
          end_(end) {}

    // A decoded picture at `t` seconds of the source.
    std::optional<Error> add(const AVFrame& frame, double t) {
        // Pictures at or past the range end are dropped.
        if (t >= end_) {
            return std::nullopt;
        }
        if (t < start_) {
            // Before the range: remember it, as it may still be showing at the start.
            held_.reset(av_frame_clone(&frame));
            return std::nullopt;
        }
        // Only true before the first picture of the range, since push() always leaves a pending
        // picture: when the first in-range picture comes after start_, the held one fills the gap
        // from the start. With a start of 10, pictures at 9.9 and 10.1 give the 9.9 picture at
        // 10.0 for 0.1 s, then the 10.1 one. A picture exactly at start_ needs no held one.
        if (!pending_ && !pendingFrame_ && held_ && t > start_) {
            if (auto e = push(*held_, start_)) {
                return e;
            }
        }
        held_.reset();
        return push(frame, t);
    }

    // Ends the last picture at the range end, or one frame later when the source ends first.
    std::optional<Error> finish(double frameDuration) {
        // A held picture but nothing pushed means no picture began inside the range, so the one
        // showing at the start covers it all.
        if (!pending_ && !pendingFrame_ && held_) {
            // The whole range falls within one picture.
            if (auto e = push(*held_, start_)) {
                return e;
            }
        }
        // No picture came at all; started() tells the caller so.
        if (!pending_ && !pendingFrame_) {
            return std::nullopt;
        }
        // The last picture ends at the range end, or one frame after it shows when the range is
        // open or longer; with an infinite end, pendingT_ 12.0 and frames of 1/30 s it ends at
        // 12.033, and it lasts at least one tick.
        const double last = std::min(end_, pendingT_ + frameDuration);
        return encodePending(std::max(1.0 / MovieEncoder::kVideoTimescale, last - pendingT_));
    }

    bool started() const { return started_; }

private:
    std::optional<Error> push(const AVFrame& frame, double t) {
        // A new picture tells how long the pending one shows: from its time to this one's.
        if (pending_ || pendingFrame_) {
            if (auto e = encodePending(t - pendingT_)) {
                return e;
            }
        }
        // turns_ is fixed for the sink, so it only ever uses one of the two conversions and
        // scaler_ always serves the same target form.
        if (turns_ == 0) {
            pendingFrame_ = convertFrame(frame);
        } else {
            pending_ = convert(frame);
        }
        if (!pending_ && !pendingFrame_) {
            return exportError(kAssetExportErrorEncode, "cannot convert a picture");
        }
        // The picture now waits for the next one, or finish(), to learn its duration.
        pendingT_ = t;
        started_ = true;
        return std::nullopt;
    }

    std::optional<Error> encodePending(double duration) {
        // Timestamps count from the range start in kVideoTimescale ticks, so a picture at the
        // range start gets pts 0.
        const auto pts = std::llround((pendingT_ - start_) * MovieEncoder::kVideoTimescale);
        const auto length =
                std::max<long long>(1, std::llround(duration * MovieEncoder::kVideoTimescale));
        auto error = pendingFrame_ ? encoder_.encodeVideoFrame(*pendingFrame_, pts, length)
                                   : encoder_.encodeVideo(*pending_, pts, length);
        // Both are cleared before the error check, so a picture the encoder refused is never sent
        // again.
        pending_.reset();
        pendingFrame_.reset();
        if (error) {
            return encodeError(*error);
        }
        return std::nullopt;
    }

    // An upright picture goes to the encoder in its own form: the decoder's frame itself when it
    // already is planar 4:2:0 at the encoder's size, else one conversion straight into that form.
    libav::FramePtr convertFrame(const AVFrame& frame) {
        const int w = encoder_.videoWidth();
        const int h = encoder_.videoHeight();
        const image::ColourDescription colour = encoder_.videoColour();
        // The frame can only be reused when its format, size and colour description all match what
        // the encoder was opened with.
        if (frame.format == AV_PIX_FMT_YUV420P && frame.width == w && frame.height == h
            && image::colourOf(frame) == colour) {
            return libav::FramePtr(av_frame_clone(&frame));
        }
        libav::FramePtr out(av_frame_alloc());
        if (!out) {
            return nullptr;
        }
        out->format = AV_PIX_FMT_YUV420P;
        out->width = w;
        out->height = h;
        // Allocates the frame's planes for the size and format set above.
        if (av_frame_get_buffer(out.get(), 0) < 0) {
            return nullptr;
        }
        // Prepares scaler_ to convert from the frame's form straight to the encoder's 4:2:0 size
        // and colour; null when that cannot be done.
        if (!image::cachedScaler(scaler_, image::formOf(frame), {w, h, AV_PIX_FMT_YUV420P, colour},
                                 SWS_BICUBIC)) {
            return nullptr;
        }
        sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, out->data,
                  out->linesize);
        return out;
    }

    std::shared_ptr<media::PixelBuffer> convert(const AVFrame& frame) {
        // A packed BGRA buffer at the stored size, turned afterwards; the encoder's size has the
        // sides swapped for odd turns.
        auto picture = media::PixelBuffer::create(width_, height_, media::PixelFormat::BGRA32);
        if (!picture) {
            return nullptr;
        }
        if (!image::cachedScaler(scaler_, image::formOf(frame),
                                 {width_, height_, AV_PIX_FMT_BGRA, {}}, SWS_BILINEAR)) {
            return nullptr;
        }
        // BGRA is one packed plane, so the scaler writes a single plane with the buffer's own row
        // stride.
        uint8_t* dst[1] = {picture->data()};
        const int dstStride[1] = {static_cast<int>(picture->bytesPerRow())};
        sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride);
        return turns_ == 0 ? picture : turned(*picture);
    }

    // `stored` turned clockwise by turns_ quarter turns.
    std::shared_ptr<media::PixelBuffer> turned(const media::PixelBuffer& stored) const {
        const int w = stored.width();
        const int h = stored.height();
        // Odd turns swap the sides: a 4 x 2 picture turned once becomes 2 x 4.
        auto out = media::PixelBuffer::create(turns_ % 2 == 0 ? w : h, turns_ % 2 == 0 ? h : w,
                                              media::PixelFormat::BGRA32);
        if (!out) {
            return nullptr;
        }
        for (int y = 0; y < h; ++y) {
            // Rows are reached by bytesPerRow, which may exceed width times four.
            const uint8_t* row = stored.data() + static_cast<size_t>(y) * stored.bytesPerRow();
            for (int x = 0; x < w; ++x) {
                // One clockwise turn sends (x, y) to (h-1-y, x): in a 4 x 2 picture the top-left
                // pixel lands at (1, 0), the top-right of the 2 x 4 result; three turns send it to
                // (0, 3), the bottom-left.
                const int nx = turns_ == 1 ? h - 1 - y : turns_ == 2 ? w - 1 - x : y;
                const int ny = turns_ == 1 ? x : turns_ == 2 ? h - 1 - y : w - 1 - x;
                std::memcpy(out->data() + static_cast<size_t>(ny) * out->bytesPerRow()
                                    + static_cast<size_t>(nx) * 4,
                            row + static_cast<size_t>(x) * 4, 4);
            }
        }
        return out;
    }

    MovieEncoder& encoder_;
    const int width_;
    const int height_;
    const int turns_;
    const double start_;
    const double end_;
    libav::ScalerPtr scaler_;
    libav::FramePtr held_;
    std::shared_ptr<media::PixelBuffer> pending_;
    libav::FramePtr pendingFrame_;
    double pendingT_ = 0;
    bool started_ = false;
};

// The sound of the range, cut to the sample, as 16-bit interleaved PCM for the encoder.
class SoundSink {
public:
    SoundSink(MovieEncoder& encoder, double start, double end)
        : encoder_(encoder), start_(start), end_(end) {}

    std::optional<Error> add(const AVFrame& frame, double t) {
        // Frames without a rate, channels or samples carry no sound to keep.
        const int rate = frame.sample_rate;
        const int channels = frame.ch_layout.nb_channels;
        if (rate <= 0 || channels <= 0 || frame.nb_samples <= 0) {
            return std::nullopt;
        }
        // The samples of the frame before the start are skipped and those from the end on dropped;
        // at 48000 Hz a 1024-sample frame at 9.99 s with a start of 10 and end of 10.5 skips 480
        // and keeps up to 1024, so 544 go out.
        const auto skip =
                std::clamp<int64_t>(std::llround((start_ - t) * rate), 0, frame.nb_samples);
        const auto keep = std::clamp<int64_t>(std::llround((end_ - t) * rate), 0, frame.nb_samples);
        // Frames wholly before the start or after the end give nothing.
        if (keep <= skip) {
            return std::nullopt;
        }
        // The resampler only changes the sample format to 16-bit at the same rate and layout, and
        // is rebuilt whenever the source's rate, channel count or format changes mid-stream.
        if (!resampler_ || rate != rate_ || channels != channels_ || frame.format != format_) {
            SwrContext* made = nullptr;
            AVChannelLayout layout{};
            av_channel_layout_copy(&layout, &frame.ch_layout);
            int err = swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_S16, rate, &layout,
                                          static_cast<AVSampleFormat>(frame.format), rate, 0,
                                          nullptr);
            // The copied layout only serves building the resampler and is released right after.
            av_channel_layout_uninit(&layout);
            libav::ResamplerPtr resampler(made);
            if (err < 0 || swr_init(resampler.get()) < 0) {
                return exportError(kAssetExportErrorEncode, "cannot convert the sound");
            }
            resampler_ = std::move(resampler);
            rate_ = rate;
            channels_ = channels;
            format_ = frame.format;
        }
        // Room for every sample of the frame, all channels interleaved.
        samples_.resize(static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples_.data())};
        const int converted =
                swr_convert(resampler_.get(), out, frame.nb_samples,
                            const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (converted < 0) {
            return exportError(kAssetExportErrorEncode, "cannot convert the sound");
        }
        // The resampler may hand back fewer samples than given, so the kept end is bounded by what
        // it gave.
        const int64_t last = std::min<int64_t>(keep, converted);
        if (last <= skip) {
            return std::nullopt;
        }
        std::optional<int64_t> startPts;
        if (!started_) {
            // Only the first chunk of kept sound carries a start time: the offset of its first
            // sample from the range start, in the encoder's sample units; in the example above
            // 9.99 + 480/48000 - 10 gives 0.
            startPts = std::llround(std::max(0.0, t + static_cast<double>(skip) / rate - start_)
                                    * MovieEncoder::AudioConfig{}.sampleRate);
            started_ = true;
        }
        // Skipping a sample means skipping one value per channel in interleaved data.
        auto error = encoder_.encodeAudio(samples_.data() + skip * channels,
                                          static_cast<int>(last - skip), channels, rate, startPts);
        if (error) {
            return encodeError(*error);
        }
        return std::nullopt;
    }

private:
    MovieEncoder& encoder_;
    const double start_;
    const double end_;
    libav::ResamplerPtr resampler_;
    int rate_ = 0;
    int channels_ = 0;
    int format_ = -1;
    bool started_ = false;
    std::vector<int16_t> samples_;
};

}  // namespace

std::optional<Error> ExportTranscoder::run() const {
    std::optional<Error> openError;
    // `stop` is passed to the open, so a cancel during the open shows up here as a failed open.
    auto input = LibavInput::open(source, remote, &stop, openError);
    if (!input) {
        // An open that failed because of the stop is reported as a cancel, not a source error.
        if (stop && stop()) {
            return cancelledError();
        }
        return exportError(
                kAssetExportErrorSource,
                openError ? openError->message : "cannot open " + foundation::redactedURL(source));
    }
    // copyStreams chooses between moving the packets as they are and decoding and re-encoding
    // them.
    return copyStreams ? copy(*input) : reencode(*input);
}

std::optional<Error> ExportTranscoder::reencode(AVFormatContext& input) const {
    const int videoIndex = bestStream(input, AVMEDIA_TYPE_VIDEO);
    const int audioIndex = bestStream(input, AVMEDIA_TYPE_AUDIO);
    // A source with neither track has nothing to export.
    if (videoIndex < 0 && audioIndex < 0) {
        return exportError(kAssetExportErrorSource,
                           "no audio or video track in " + foundation::redactedURL(source));
    }
    libav::CodecContextPtr videoDecoder;
    libav::CodecContextPtr audioDecoder;
    std::optional<MovieEncoder::VideoConfig> videoConfig;
    std::optional<MovieEncoder::AudioConfig> audioConfig;
    double frameDuration = 1.0 / 30;
    int storedWidth = 0;
    int storedHeight = 0;
    int turns = 0;
    if (videoIndex >= 0) {
        const AVStream& stream = *input.streams[videoIndex];
        videoDecoder = openDecoder(stream);
        if (!videoDecoder || stream.codecpar->width <= 0 || stream.codecpar->height <= 0) {
            return exportError(kAssetExportErrorSource,
                               "cannot decode the video of " + foundation::redactedURL(source));
        }
        double width = stream.codecpar->width;
        double height = stream.codecpar->height;
        // Only a longestSide above zero limits the size, scaling both sides alike: 1920 x 1080
        // with a longest side of 1280 gives 1280 x 720.
        const double longest = std::max(width, height);
        if (longestSide > 0 && longest > longestSide) {
            width = width * longestSide / longest;
            height = height * longestSide / longest;
        }
        // Sides are rounded and made even, at least 2, as 4:2:0 pictures need: 721 becomes 720.
        storedWidth = std::max(2, static_cast<int>(std::lround(width)) & ~1);
        storedHeight = std::max(2, static_cast<int>(std::lround(height)) & ~1);
        // The movie holds upright pictures: a turned source is turned while converting.
        turns = LibavInput::quarterTurns(stream);
        videoConfig = MovieEncoder::VideoConfig{};
        videoConfig->width = turns % 2 == 0 ? storedWidth : storedHeight;
        videoConfig->height = turns % 2 == 0 ? storedHeight : storedWidth;
        // The movie keeps the source's colours, so its pictures need no conversion of them.
        videoConfig->colour = image::colourOf(*stream.codecpar);
        // When no frame rate can be guessed, pictures keep a duration of 1/30 s for the last one.
        const AVRational rate = av_guess_frame_rate(&input, input.streams[videoIndex], nullptr);
        if (rate.num > 0 && rate.den > 0) {
            videoConfig->expectedFrameRate = av_q2d(rate);
            frameDuration = 1.0 / videoConfig->expectedFrameRate;
        }
    }
    if (audioIndex >= 0) {
        audioDecoder = openDecoder(*input.streams[audioIndex]);
        if (!audioDecoder) {
            return exportError(kAssetExportErrorSource,
                               "cannot decode the sound of " + foundation::redactedURL(source));
        }
        // Sound is encoded with the encoder's default settings whatever the source's.
        audioConfig = MovieEncoder::AudioConfig{};
    }

    MovieEncoder encoder;
    if (auto e = encoder.open(output, videoConfig, audioConfig)) {
        return encodeError(*e);
    }
    const double end = endSeconds;
    std::optional<PictureSink> pictures;
    if (videoConfig) {
        // SoundSink is made regardless but only receives frames when an audio track was opened.
        pictures.emplace(encoder, storedWidth, storedHeight, turns, startSeconds, end);
    }
    SoundSink sound(encoder, startSeconds, end);
    if (startSeconds > 0) {
        // Seeking backward lands on a point at or before the start, so the decoders see the
        // picture already showing there; the offset is in AV_TIME_BASE units as no stream is
        // named.
        av_seek_frame(&input, -1, static_cast<int64_t>(startSeconds * AV_TIME_BASE),
                      AVSEEK_FLAG_BACKWARD);
    }
    // An open-ended range has no span, which turns progress off.
    const double span = std::isfinite(end) ? std::max(end - startSeconds, 1e-6) : 0;
    // A missing track counts as done from the start, so the loop waits only on the tracks there
    // are.
    bool videoDone = videoIndex < 0;
    bool audioDone = audioIndex < 0;
    // The latest time decoded: frames without timestamps take it, and progress is measured by it.
    double reached = startSeconds;
    libav::PacketPtr packet(av_packet_alloc());
    libav::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return exportError(kAssetExportErrorEncode, "out of memory");
    }
    // Feeds one packet (null: drain) to a decoder and hands every picture or sound it gives.
    auto decode = [&](AVCodecContext* decoder, const AVPacket* pkt,
                      bool video) -> std::optional<Error> {
        // A damaged packet is skipped, but a failure to drain still lets the decoder hand over
        // what it holds.
        if (avcodec_send_packet(decoder, pkt) < 0 && pkt != nullptr) {
            return std::nullopt;  // a damaged packet is skipped, as players do
        }
        const AVRational base = input.streams[video ? videoIndex : audioIndex]->time_base;
        while (avcodec_receive_frame(decoder, frame.get()) == 0) {
            const int64_t ts = frame->best_effort_timestamp;
            const double t = ts == AV_NOPTS_VALUE ? reached : seconds(ts, base);
            std::optional<Error> e;
            if (video) {
                // A track is done once a frame reaches the end; that frame still goes to its sink,
                // which drops it.
                videoDone = videoDone || t >= end;
                e = pictures->add(*frame, t);
            } else {
                audioDone = audioDone || t >= end;
                e = sound.add(*frame, t);
            }
            // The frame is cleared before an error returns, so it is reusable on every path.
            av_frame_unref(frame.get());
            if (e) {
                return e;
            }
            reached = std::max(reached, t);
        }
        return std::nullopt;
    };
    // Reading stops once every present track has reached the end, or at the end of the source.
    while (!(videoDone && audioDone)) {
        if (stop && stop()) {
            return cancelledError();
        }
        const int err = av_read_frame(&input, packet.get());
        if (err == AVERROR_EOF) {
            break;
        }
        if (err < 0) {
            // A read error while stopping is a cancel, not a source fault.
            if (stop && stop()) {
                return cancelledError();
            }
            return exportError(kAssetExportErrorSource, "cannot read "
                                                                + foundation::redactedURL(source)
                                                                + ": " + libav::avErrorText(err));
        }
        std::optional<Error> e;
        // Packets of other streams, and of tracks already done, are dropped unread.
        if (packet->stream_index == videoIndex && !videoDone) {
            e = decode(videoDecoder.get(), packet.get(), true);
        } else if (packet->stream_index == audioIndex && !audioDone) {
            e = decode(audioDecoder.get(), packet.get(), false);
        }
        av_packet_unref(packet.get());
        if (e) {
            return e;
        }
        if (progress && span > 0) {
            progress(std::clamp((reached - startSeconds) / span, 0.0, 1.0));
        }
    }
    // At the end of the source the decoders may still hold delayed frames; only tracks that have
    // not reached the end are drained.
    if (videoDecoder && !videoDone) {
        if (auto e = decode(videoDecoder.get(), nullptr, true)) {
            return e;
        }
    }
    if (audioDecoder && !audioDone) {
        if (auto e = decode(audioDecoder.get(), nullptr, false)) {
            return e;
        }
    }
    if (pictures) {
        if (auto e = pictures->finish(frameDuration)) {
            return e;
        }
        // A video track that gave no picture at all fails the export instead of making an empty
        // movie.
        if (!pictures->started()) {
            return exportError(kAssetExportErrorSource,
                               "no picture decoded from " + foundation::redactedURL(source));
        }
    }
    if (auto e = encoder.finish()) {
        return encodeError(*e);
    }
    return std::nullopt;
}

std::optional<Error> ExportTranscoder::copy(AVFormatContext& input) const {
    AVFormatContext* raw = nullptr;
    // The muxer is chosen by name, not by the output file's extension.
    int err = avformat_alloc_output_context2(&raw, nullptr, "mp4", output.c_str());
    libav::OutputFormatPtr muxer(raw);
    if (err < 0 || !muxer) {
        return exportError(kAssetExportErrorEncode, "cannot make an MPEG-4 muxer");
    }
    // Each input stream's index in the output, -1 for streams left out: video is added before
    // audio, so with both they become 0 and 1.
    std::vector<int> map(input.nb_streams, -1);
    int next = 0;
    for (const int type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const int index = bestStream(input, static_cast<AVMediaType>(type));
        if (index < 0) {
            continue;
        }
        AVStream* out = avformat_new_stream(muxer.get(), nullptr);
        if (out == nullptr
            || avcodec_parameters_copy(out->codecpar, input.streams[index]->codecpar) < 0) {
            return exportError(kAssetExportErrorEncode, "cannot add a track");
        }
        // Clearing the tag lets the MPEG-4 muxer choose its own tag for the codec.
        out->codecpar->codec_tag = 0;
        // Only a suggestion: the muxer may pick another base when the header is written, hence the
        // rescale of every packet.
        out->time_base = input.streams[index]->time_base;
        // Copied pictures keep their turn: the display matrix goes with them.
        size_t matrixSize = 0;
        const uint8_t* matrix = av_stream_get_side_data(input.streams[index],
                                                        AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        if (matrix != nullptr) {
            uint8_t* copied = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
            // When the copy cannot be allocated the track is written without its turn.
            if (copied != nullptr) {
                std::memcpy(copied, matrix, matrixSize);
            }
        }
        map[static_cast<size_t>(index)] = next++;
    }
    if (next == 0) {
        return exportError(kAssetExportErrorSource,
                           "no audio or video track in " + foundation::redactedURL(source));
    }
    // The muxer writes through an output opened here.
    err = avio_open(&muxer->pb, output.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
        return exportError(kAssetExportErrorEncode,
                           "cannot create " + output + ": " + libav::avErrorText(err));
    }
    AVDictionary* options = nullptr;
    if (fastStart) {
        // faststart puts the movie's index before its media, so playback can start before the
        // whole file is read.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    err = avformat_write_header(muxer.get(), &options);
    av_dict_free(&options);
    if (err < 0) {
        return exportError(kAssetExportErrorEncode,
                           "cannot copy these tracks into MPEG-4: " + libav::avErrorText(err));
    }
    libav::PacketPtr packet(av_packet_alloc());
    // As in reencode(), an open-ended range has no span and reports no progress.
    const double span = std::isfinite(endSeconds) ? std::max(endSeconds - startSeconds, 1e-6) : 0;
    while (true) {
        if (stop && stop()) {
            return cancelledError();
        }
        err = av_read_frame(&input, packet.get());
        if (err == AVERROR_EOF) {
            break;
        }
        if (err < 0) {
            return exportError(kAssetExportErrorSource, "cannot read "
                                                                + foundation::redactedURL(source)
                                                                + ": " + libav::avErrorText(err));
        }
        const int target = map[static_cast<size_t>(packet->stream_index)];
        const AVRational base = input.streams[packet->stream_index]->time_base;
        // A packet without pts is placed by its dts; without either it counts as time 0.
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const double t = ts == AV_NOPTS_VALUE ? 0 : seconds(ts, base);
        // Packets of dropped streams, and those at or past the end, are not written.
        if (target < 0 || t >= endSeconds) {
            av_packet_unref(packet.get());
            continue;
        }
        packet->stream_index = target;
        // Timestamps move from the source stream's base to the base the muxer settled on for that
        // track.
        av_packet_rescale_ts(packet.get(), base, muxer->streams[target]->time_base);
        // The byte position in the source means nothing in the output, so it is cleared for the
        // muxer.
        packet->pos = -1;
        // The interleaving write orders packets of both tracks by time before they reach the file.
        err = av_interleaved_write_frame(muxer.get(), packet.get());
        if (err < 0) {
            return exportError(kAssetExportErrorEncode,
                               "cannot write " + output + ": " + libav::avErrorText(err));
        }
        if (progress && span > 0) {
            progress(std::clamp((t - startSeconds) / span, 0.0, 1.0));
        }
    }
    // The trailer completes the file; with faststart that is also when the index is moved to the
    // front.
    err = av_write_trailer(muxer.get());
    if (err < 0) {
        return exportError(kAssetExportErrorEncode, "cannot finish " + output);
    }
    return std::nullopt;
}

}  // namespace pelmar::av::internal
