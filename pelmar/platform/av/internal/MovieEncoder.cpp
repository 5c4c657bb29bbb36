/*
 * Writes a movie file through libavformat, with an H.264 (libx264) video track, an AAC audio
 * track, or both. open makes the muxer, opens each requested encoder and adds its stream, then
 * creates the file and writes the header. The encode calls feed frames to an encoder and drain
 * pass every ready packet to the muxer, which shares one reused packet_ and rescales timestamps
 * into the stream's time base. Sound goes through a resampler into a FIFO, which encodeAudioFrames
 * cuts into encoder-sized frames with a running sample count as pts. finish must come last: it
 * flushes both encoders, writes the trailer and releases everything through close.
 */
#include "pelmar/platform/av/internal/MovieEncoder.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "pelmar/platform/av/AssetWriterError.h"

namespace pelmar::av::internal {

namespace {

// Builds an error in the asset writer domain whose message is `what`, a colon, and the text
// libav::avErrorText gives for `averr`.
Error libavError(long code, std::string_view what, int averr) {
    return Error{std::string(kAssetWriterErrorDomain), code,
                 std::string(what) + ": " + libav::avErrorText(averr)};
}

Error plainError(long code, std::string what) {
    return Error{std::string(kAssetWriterErrorDomain), code, std::move(what)};
}

}  // namespace

// Streams are added before the file is opened and the header written, because the header describes
// every stream; on any failure the partly built state is left as it is for close or the
// destructor.
std::optional<Error> MovieEncoder::open(const std::string& path,
                                        const std::optional<VideoConfig>& video,
                                        const std::optional<AudioConfig>& audio,
                                        const char* container) {
    std::error_code ec;
    // With the error_code overload, a failed check counts as "does not exist", so open goes on and
    // avio_open reports any real problem.
    if (std::filesystem::exists(path, ec)) {
        return plainError(kAssetWriterErrorFileExists, "the file already exists: " + path);
    }
    AVFormatContext* muxer = nullptr;
    int err = avformat_alloc_output_context2(&muxer, nullptr, container, path.c_str());
    // The context is handed to format_ before err is checked, so whatever libav returned is owned
    // even when it reports an error.
    format_.reset(muxer);
    if (err < 0 || !format_) {
        return libavError(kAssetWriterErrorCannotOpen,
                          std::string("cannot make a muxer for ") + container, err);
    }
    packet_.reset(av_packet_alloc());
    if (!packet_) {
        return plainError(kAssetWriterErrorCannotOpen, "out of memory");
    }
    if (video) {
        if (auto e = openVideo(*video)) {
            return e;
        }
    }
    if (audio) {
        if (auto e = openAudio(*audio)) {
            return e;
        }
    }
    // The file is only created here, after both encoders opened, so a missing or refused encoder
    // leaves nothing on disk.
    err = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
        return libavError(kAssetWriterErrorCannotOpen, "cannot create " + path, err);
    }
    err = avformat_write_header(format_.get(), nullptr);
    if (err < 0) {
        return libavError(kAssetWriterErrorCannotOpen, "cannot write the movie header", err);
    }
    // Only this flag lets finish run; close clears it again.
    headerWritten_ = true;
    return std::nullopt;
}

std::optional<Error> MovieEncoder::openVideo(const VideoConfig& config) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return plainError(kAssetWriterErrorEncoder, "no H.264 encoder available");
    }
    video_.reset(avcodec_alloc_context3(codec));
    if (!video_) {
        return plainError(kAssetWriterErrorEncoder, "out of memory");
    }
    // H.264 in 4:2:0 needs even sizes.
    video_->width = std::max(2, config.width & ~1);
    // For example, a height of 481 becomes 480, and a height of 1 becomes 0 and is raised to 2.
    video_->height = std::max(2, config.height & ~1);
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_->time_base = AVRational{1, kVideoTimescale};
    // Rounded to the nearest whole rate, so 29.97 gives 30.
    video_->framerate = AVRational{static_cast<int>(config.expectedFrameRate + 0.5), 1};
    // Without B-frames, packets leave the encoder in presentation order, which drain relies on
    // when it drops every remembered duration up to a packet's pts.
    video_->max_b_frames = 0;
    video_->thread_count = 0;  // as many encoder threads as the machine suits
    // Puts the codec setup in extradata, which avcodec_parameters_from_context below copies to the
    // stream for the header.
    video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // When the config gives no colour description, one is chosen from the encoded height;
    // encodeVideo uses it for the scaler and for its black bars.
    videoColour_ = config.colour.value_or(image::colourForHeight(video_->height));
    image::describe(*video_, videoColour_);
    av_opt_set(video_->priv_data, "preset", "veryfast", 0);
    int err = avcodec_open2(video_.get(), codec, nullptr);
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "cannot open the H.264 encoder", err);
    }
    videoStream_ = avformat_new_stream(format_.get(), nullptr);
    if (!videoStream_) {
        return plainError(kAssetWriterErrorEncoder, "cannot add the video track");
    }
    // A starting value only: writing the header may change the stream's time base, which is why
    // drain rescales every packet.
    videoStream_->time_base = video_->time_base;
    err = avcodec_parameters_from_context(videoStream_->codecpar, video_.get());
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "cannot describe the video track", err);
    }
    return std::nullopt;
}

std::optional<Error> MovieEncoder::openAudio(const AudioConfig& config) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        return plainError(kAssetWriterErrorEncoder, "no AAC encoder available");
    }
    audio_.reset(avcodec_alloc_context3(codec));
    if (!audio_) {
        return plainError(kAssetWriterErrorEncoder, "out of memory");
    }
    // Planar float is the sample format the AAC encoder is opened with, and what the resampler and
    // FIFO produce.
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = config.sampleRate;
    av_channel_layout_default(&audio_->ch_layout, config.channels);
    audio_->bit_rate = config.bitRate;
    // One tick per sample, so each frame's pts is the number of samples sent before it.
    audio_->time_base = AVRational{1, config.sampleRate};
    audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int err = avcodec_open2(audio_.get(), codec, nullptr);
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "cannot open the AAC encoder", err);
    }
    audioStream_ = avformat_new_stream(format_.get(), nullptr);
    if (!audioStream_) {
        return plainError(kAssetWriterErrorEncoder, "cannot add the audio track");
    }
    audioStream_->time_base = audio_->time_base;
    err = avcodec_parameters_from_context(audioStream_->codecpar, audio_.get());
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "cannot describe the audio track", err);
    }
    // Room for four encoder frames at first; frame_size is only known after avcodec_open2 above.
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, config.channels, audio_->frame_size * 4));
    audioFrame_.reset(av_frame_alloc());
    if (!fifo_ || !audioFrame_) {
        return plainError(kAssetWriterErrorEncoder, "out of memory");
    }
    return std::nullopt;
}

// Converts a packed 32-bit picture into a new YUV 4:2:0 frame of the encoder's size, scaled to fit
// inside it, then encodes it.
std::optional<Error> MovieEncoder::encodeVideo(const media::PixelBuffer& picture,
                                               int64_t pts,
                                               int64_t duration) {
    if (!video_) {
        return plainError(kAssetWriterErrorEncoder, "the movie has no video track");
    }
    const libav::FramePtr frame(av_frame_alloc());
    if (!frame) {
        return plainError(kAssetWriterErrorEncoder, "out of memory");
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = video_->width;
    frame->height = video_->height;
    int err = av_frame_get_buffer(frame.get(), 0);
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "cannot allocate a picture", err);
    }
    // Aspect fit: the picture keeps its shape, centred, with black bars where it does not fill.
    const double scale = std::min(static_cast<double>(video_->width) / picture.width(),
                                  static_cast<double>(video_->height) / picture.height());
    // Example: encoder 1280x720, picture 640x480: scale is min(2, 1.5) = 1.5, so the fit is
    // 960x720, left is 160 and top 0, giving bars at the sides.
    const int fitW =
            std::clamp(static_cast<int>(picture.width() * scale + 0.5) & ~1, 2, video_->width);
    const int fitH =
            std::clamp(static_cast<int>(picture.height() * scale + 0.5) & ~1, 2, video_->height);
    // Offsets are kept even so that halving them for the chroma planes lands exactly on a chroma
    // sample.
    const int left = ((video_->width - fitW) / 2) & ~1;
    const int top = ((video_->height - fitH) / 2) & ~1;
    if (fitW != video_->width || fitH != video_->height) {
        // Black is luma 0 in full range and 16 in limited range; 128 in both chroma planes is
        // neutral.
        const uint8_t black = videoColour_.range == AVCOL_RANGE_JPEG ? 0 : 16;
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma planes have half the rows, and each fill covers whole linesize rows, padding
            // included.
            const int rows = plane == 0 ? frame->height : frame->height / 2;
            std::fill_n(frame->data[plane], static_cast<size_t>(frame->linesize[plane]) * rows,
                        plane == 0 ? black : 128);
        }
    }
    // Any picture format other than ARGB32 is read as BGRA.
    const AVPixelFormat source =
            picture.format() == media::PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_BGRA;
    if (!image::cachedScaler(scaler_, {picture.width(), picture.height(), source, {}},
                             {fitW, fitH, AV_PIX_FMT_YUV420P, videoColour_}, SWS_BICUBIC)) {
        return plainError(kAssetWriterErrorEncoder, "cannot convert the picture");
    }
    const uint8_t* src[1] = {picture.data()};
    const int srcStride[1] = {static_cast<int>(picture.bytesPerRow())};
    // The scaler writes only into the fitted area: each plane pointer starts at the top-left of
    // the fit, halved for chroma.
    uint8_t* dst[3] = {
            frame->data[0] + static_cast<ptrdiff_t>(top) * frame->linesize[0] + left,
            frame->data[1] + static_cast<ptrdiff_t>(top / 2) * frame->linesize[1] + left / 2,
            frame->data[2] + static_cast<ptrdiff_t>(top / 2) * frame->linesize[2] + left / 2};
    sws_scale(scaler_.get(), src, srcStride, 0, picture.height(), dst, frame->linesize);
    frame->pts = pts;
    // Duration is kept by pts because the packets that come out later do not carry it; drain takes
    // it back from here.
    videoDurations_[pts] = duration;
    err = avcodec_send_frame(video_.get(), frame.get());
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "the H.264 encoder refused a picture", err);
    }
    // The encoder may hold frames while it looks ahead, so this can write no packet at all.
    return drain(video_.get(), videoStream_, true);
}

// Encodes a frame that is already in the encoder's format and size, with no scaling.
std::optional<Error> MovieEncoder::encodeVideoFrame(const AVFrame& picture,
                                                    int64_t pts,
                                                    int64_t duration) {
    if (!video_) {
        return plainError(kAssetWriterErrorEncoder, "the movie has no video track");
    }
    if (picture.format != AV_PIX_FMT_YUV420P || picture.width != video_->width
        || picture.height != video_->height) {
        return plainError(kAssetWriterErrorEncoder, "the picture is not in the encoder's form");
    }
    // A new reference to the same pixels: the encoder may keep it while it looks ahead.
    const libav::FramePtr frame(av_frame_clone(&picture));
    if (!frame) {
        return plainError(kAssetWriterErrorEncoder, "out of memory");
    }
    frame->pts = pts;
    // Cleared so the encoder chooses each frame's type itself instead of keeping the type the
    // source frame carried.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    videoDurations_[pts] = duration;
    const int err = avcodec_send_frame(video_.get(), frame.get());
    if (err < 0) {
        return libavError(kAssetWriterErrorEncoder, "the H.264 encoder refused a picture", err);
    }
    return drain(video_.get(), videoStream_, true);
}

int MovieEncoder::videoWidth() const {
    return video_ ? video_->width : 0;
}

int MovieEncoder::videoHeight() const {
    return video_ ? video_->height : 0;
}

image::ColourDescription MovieEncoder::videoColour() const {
    return videoColour_;
}

// Takes interleaved signed 16-bit samples at any rate and channel count, converts them to the
// encoder's format and queues them.
std::optional<Error> MovieEncoder::encodeAudio(const int16_t* samples,
                                               int frames,
                                               int channels,
                                               int rate,
                                               std::optional<int64_t> startPts) {
    if (!audio_) {
        return plainError(kAssetWriterErrorEncoder, "the movie has no audio track");
    }
    // The first call fixes where audio pts start; startPts on later calls is not used.
    if (!audioStarted_) {
        nextAudioPts_ = startPts.value_or(0);
        audioStarted_ = true;
    }
    // The resampler is rebuilt whenever the input rate or channel count differs from the last
    // call.
    if (!resampler_ || resamplerRate_ != rate || resamplerChannels_ != channels) {
        resampler_.reset();
        AVChannelLayout in{};
        av_channel_layout_default(&in, channels);
        SwrContext* made = nullptr;
        int err =
                swr_alloc_set_opts2(&made, &audio_->ch_layout, AV_SAMPLE_FMT_FLTP,
                                    audio_->sample_rate, &in, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
        libav::ResamplerPtr resampler(made);
        if (err < 0 || (err = swr_init(resampler.get())) < 0) {
            return libavError(kAssetWriterErrorEncoder, "cannot convert the sound", err);
        }
        resampler_ = std::move(resampler);
        resamplerRate_ = rate;
        resamplerChannels_ = channels;
    }
    // swr_get_out_samples gives an upper bound for this input; the extra 32 is a margin.
    const int outCapacity = swr_get_out_samples(resampler_.get(), frames) + 32;
    const int outChannels = audio_->ch_layout.nb_channels;
    std::vector<std::vector<float>> planes(static_cast<size_t>(outChannels),
                                           std::vector<float>(static_cast<size_t>(outCapacity)));
    std::vector<uint8_t*> out(static_cast<size_t>(outChannels));
    for (int c = 0; c < outChannels; ++c) {
        out[static_cast<size_t>(c)] =
                reinterpret_cast<uint8_t*>(planes[static_cast<size_t>(c)].data());
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    const int converted = swr_convert(resampler_.get(), out.data(), outCapacity, in, frames);
    if (converted < 0) {
        return libavError(kAssetWriterErrorEncoder, "cannot convert the sound", converted);
    }
    // The resampler may keep samples back, so a call can yield nothing to queue.
    if (converted > 0) {
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out.data()), converted);
    }
    return encodeAudioFrames(false);
}

// Example with frameSize 1024 and 2500 queued samples: two frames with pts 0 and 1024 go out and
// 452 stay; with flush set, a last frame of 452 samples goes out too.
std::optional<Error> MovieEncoder::encodeAudioFrames(bool flush) {
    // A frame_size of 0 falls back to 1024.
    const int frameSize = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize
           || (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
        // Each frame gets a fresh buffer, since the encoder may still hold a reference to the
        // previous one.
        av_frame_unref(audioFrame_.get());
        audioFrame_->nb_samples = n;
        audioFrame_->format = audio_->sample_fmt;
        audioFrame_->sample_rate = audio_->sample_rate;
        av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout);
        int err = av_frame_get_buffer(audioFrame_.get(), 0);
        if (err < 0) {
            return libavError(kAssetWriterErrorEncoder, "cannot allocate sound", err);
        }
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(audioFrame_->data), n);
        audioFrame_->pts = nextAudioPts_;
        nextAudioPts_ += n;
        err = avcodec_send_frame(audio_.get(), audioFrame_.get());
        if (err < 0) {
            return libavError(kAssetWriterErrorEncoder, "the AAC encoder refused sound", err);
        }
        if (auto e = drain(audio_.get(), audioStream_, false)) {
            return e;
        }
    }
    return std::nullopt;
}

// Moves every packet the encoder has ready into the muxer, stopping when it needs more input
// (EAGAIN) or is fully drained (EOF).
std::optional<Error> MovieEncoder::drain(AVCodecContext* codec, AVStream* stream, bool video) {
    for (;;) {
        int err = avcodec_receive_packet(codec, packet_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) {
            return std::nullopt;
        }
        if (err < 0) {
            return libavError(kAssetWriterErrorEncoder, "the encoder failed", err);
        }
        if (video) {
            auto it = videoDurations_.find(packet_->pts);
            if (it != videoDurations_.end()) {
                packet_->duration = it->second;
                // Drops this entry and every earlier one, keeping the map to the frames still
                // inside the encoder.
                videoDurations_.erase(videoDurations_.begin(), std::next(it));
            }
        }
        packet_->stream_index = stream->index;
        // Converts from the encoder's time base to the one the muxer kept after writing the
        // header.
        av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
        err = av_interleaved_write_frame(format_.get(), packet_.get());
        if (err < 0) {
            return libavError(kAssetWriterErrorMuxer, "cannot write to the movie file", err);
        }
    }
}

// The stream pointers are only cleared because the streams belong to the muxer context freed last;
// encoders and helpers are released before it. No trailer is written here.
void MovieEncoder::close() {
    videoStream_ = nullptr;
    audioStream_ = nullptr;
    headerWritten_ = false;
    audioFrame_.reset();
    packet_.reset();
    fifo_.reset();
    resampler_.reset();
    scaler_.reset();
    audio_.reset();
    video_.reset();
    format_.reset();
}

// A second call, or one after a failed open, fails: close has cleared headerWritten_.
std::optional<Error> MovieEncoder::finish() {
    if (!headerWritten_) {
        return plainError(kAssetWriterErrorMuxer, "the movie was never started");
    }
    if (video_) {
        // A null frame puts the encoder in flush mode, so drain runs until EOF and gets the frames
        // held for lookahead.
        avcodec_send_frame(video_.get(), nullptr);
        if (auto e = drain(video_.get(), videoStream_, true)) {
            return e;
        }
    }
    if (audio_) {
        // The FIFO's leftover samples go out as a last short frame before the AAC encoder is
        // flushed.
        if (auto e = encodeAudioFrames(true)) {
            return e;
        }
        avcodec_send_frame(audio_.get(), nullptr);
        if (auto e = drain(audio_.get(), audioStream_, false)) {
            return e;
        }
    }
    int err = av_write_trailer(format_.get());
    if (err < 0) {
        return libavError(kAssetWriterErrorMuxer, "cannot finish the movie file", err);
    }
    close();
    return std::nullopt;
}

}  // namespace pelmar::av::internal
