#include "pelmar/platform/av/internal/MovieDemuxer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/av/internal/OpenState.h"

namespace pelmar::av::internal {

namespace {

// How far before a stream's first timestamp a seek aims at the most, in seconds.
constexpr int64_t kSecondsBeforeStart = 8;

bool isRemote(std::string_view location) {
    return location.starts_with("http://") || location.starts_with("https://");
}

}  // namespace

std::unique_ptr<MovieDemuxer> MovieDemuxer::open(const std::string& location,
                                                 const std::function<bool()>* stop,
                                                 std::shared_ptr<ByteCache> cache,
                                                 std::function<void()> waiting,
                                                 std::optional<Error>* why,
                                                 std::optional<double> startAt) {
    std::unique_ptr<MovieDemuxer> demuxer(new MovieDemuxer());
    if (cache) {
        // Called by the cache only while a read waits for missing bytes.
        demuxer->cacheStop_ =
                std::make_unique<std::function<bool()>>([stop, waiting = std::move(waiting)] {
                    if (waiting) {
                        waiting();
                    }
                    return stop != nullptr && *stop && (*stop)();
                });
        demuxer->input_ =
                std::make_unique<ByteCacheInput>(std::move(cache), demuxer->cacheStop_.get());
        if (demuxer->input_->context() == nullptr) {
            return nullptr;
        }
    }
    std::optional<Error> error;
    demuxer->format_ =
            LibavInput::open(location, isRemote(location), stop, error,
                             demuxer->input_ ? demuxer->input_->context() : nullptr, startAt);
    demuxer->held_.reset(av_packet_alloc());
    if (!demuxer->format_ || !demuxer->held_) {
        if (why != nullptr) {
            *why = std::move(error);
        }
        return nullptr;
    }
    AVFormatContext* format = demuxer->format_.get();
    demuxer->video_ =
            std::max(-1, av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0));
    demuxer->audio_ =
            std::max(-1, av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0));
    demuxer->main_ = demuxer->video_ >= 0 ? demuxer->video_ : demuxer->audio_;
    return demuxer;
}

MovieDemuxer::~MovieDemuxer() = default;

bool MovieDemuxer::startedLater() const {
    const OpenState* state = OpenState::of(format_.get());
    return state != nullptr && state->startedLater;
}

double MovieDemuxer::originSeconds() const {
    return MovieDecoder::originSecondsOf(*format_);
}

void MovieDemuxer::setTimeShift(double seconds) {
    shift_ = std::isfinite(seconds) ? seconds : 0.0;
}

void MovieDemuxer::seek(double shifted) {
    if (main_ < 0) {
        return;
    }
    const double seconds = shifted - shift_;
    const AVStream& stream = *format_->streams[main_];
    const AVRational base = stream.time_base;
    const int64_t first = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    const int64_t target = seconds > 0 && base.num > 0
                                   ? static_cast<int64_t>(std::floor(seconds * base.den / base.num))
                                   : first;
    const int64_t second = base.num > 0 ? std::max<int64_t>(1, base.den / base.num) : 1;
    if (!moved_ && target <= first + second) {
        return;
    }
    // A key frame this close after the time is at it (the player's nanoseconds against ticks).
    const int64_t slack = std::max<int64_t>(1, second / 10000);
    const int64_t wanted = std::max(target, first);
    // Aims go back before the first timestamp too: a demuxer that searches by decoding times
    // (MPEG-TS, whose first key frame with B-frames after it is decoded before it is due) lands
    // on the next key frame when aimed at the first one's own time.
    const int64_t earliest = first - kSecondsBeforeStart * second;
    // Each time the demuxer lands after the time, twice as far back as before.
    int64_t back = second;
    int64_t aim = wanted;
    while (true) {
        seekTo(aim);
        const Landing landing = landsAtOrBefore(wanted + slack);
        if (landing == Landing::ReadFailed) {
            // Not a place too late but a read that failed (or was told to stop): the reading
            // goes on from this aim, never from somewhere further back that happens to be there.
            seekTo(aim);
            return;
        }
        if (landing == Landing::AtOrBefore || aim <= earliest) {
            break;
        }
        aim = std::max(earliest, wanted - back);
        back *= 2;
    }
    if (!pending_) {
        // Nothing at or before the time even from the start: read from wherever it stands.
        seekTo(earliest);
    }
}

void MovieDemuxer::seekTo(int64_t target) {
    moved_ = true;
    // A read given up for this seek left its error, and an end, on the input (a demuxer that
    // seeks by its index does not move the input itself): the reading starts afresh.
    if (format_->pb != nullptr && format_->pb->error == AVERROR_EXIT) {
        format_->pb->error = 0;
        format_->pb->eof_reached = 0;
    }
    av_seek_frame(format_.get(), main_, target, AVSEEK_FLAG_BACKWARD);
    av_packet_unref(held_.get());
    pending_ = false;
}

MovieDemuxer::Landing MovieDemuxer::landsAtOrBefore(int64_t target) {
    // A key frame lies within a few seconds of packets; a demuxer that finds none in this many
    // has landed nowhere useful.
    constexpr int kMaxPackets = 20000;
    for (int read = 0; read < kMaxPackets; ++read) {
        const int err = av_read_frame(format_.get(), held_.get());
        if (err == AVERROR_EOF) {
            return Landing::After;
        }
        if (err < 0) {
            return Landing::ReadFailed;
        }
        if (held_->stream_index == main_ && (held_->flags & AV_PKT_FLAG_KEY) != 0) {
            const int64_t at = held_->pts != AV_NOPTS_VALUE ? held_->pts : held_->dts;
            if (at != AV_NOPTS_VALUE && at > target) {
                av_packet_unref(held_.get());
                return Landing::After;
            }
            pending_ = true;
            return Landing::AtOrBefore;
        }
        // Packets before the first key frame cannot be decoded on their own.
        av_packet_unref(held_.get());
    }
    return Landing::After;
}

std::optional<VideoFacts> MovieDemuxer::videoFacts() const {
    if (video_ < 0) {
        return std::nullopt;
    }
    const AVStream& stream = *format_->streams[video_];
    std::shared_ptr<AVCodecParameters> parameters(avcodec_parameters_alloc(),
                                                  libav::CodecParametersDeleter());
    if (!parameters || avcodec_parameters_copy(parameters.get(), stream.codecpar) < 0) {
        return std::nullopt;
    }
    VideoFacts facts;
    facts.stream = video_;
    facts.parameters = std::move(parameters);
    facts.timeBase = stream.time_base;
    facts.origin = originSeconds();
    // A live list has no duration yet, and is no still picture for that.
    const bool live = LivePlaylist::startOf(*format_).has_value();
    facts.duration = live                    ? std::numeric_limits<double>::infinity()
                     : format_->duration > 0 ? static_cast<double>(format_->duration) / AV_TIME_BASE
                                             : 0.0;
    facts.still = (format_->duration <= 0 && !live)
                  || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC)
                  || (format_->iformat->flags & AVFMT_NOTIMESTAMPS);
    facts.firstFrame = stream.start_time == AV_NOPTS_VALUE || stream.time_base.den <= 0
                               ? std::numeric_limits<double>::quiet_NaN()
                               : av_q2d(stream.time_base) * static_cast<double>(stream.start_time);
    facts.turns = LibavInput::quarterTurns(stream);
    const AVRational rate =
            stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    facts.frameDuration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.0;
    const AVRational base = stream.time_base;
    if (base.num > 0 && base.den > 0) {
        const int entries = avformat_index_get_entries_count(&stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(format_->streams[video_], i);
            if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) != 0) {
                facts.keyFrames.push_back(static_cast<double>(entry->timestamp) * base.num
                                          / base.den);
            }
        }
        std::sort(facts.keyFrames.begin(), facts.keyFrames.end());
    }
    return facts;
}

double MovieDemuxer::keyFrameAtOrBefore(double shifted) const {
    const double seconds = shifted - shift_;
    if (video_ < 0) {
        return -1;
    }
    const AVRational base = format_->streams[video_]->time_base;
    if (base.num <= 0 || !(seconds >= 0)) {
        return -1;
    }
    const auto target = static_cast<int64_t>(std::floor(seconds * base.den / base.num));
    const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(
            format_->streams[video_], target, AVSEEK_FLAG_BACKWARD);
    if (entry == nullptr || (entry->flags & AVINDEX_KEYFRAME) == 0) {
        return -1;
    }
    return static_cast<double>(entry->timestamp) * base.num / base.den + shift_;
}

bool MovieDemuxer::seekAtOrAfter(double shifted) {
    const double seconds = shifted - shift_;
    moved_ = true;
    pending_ = false;
    av_packet_unref(held_.get());
    const auto target = static_cast<int64_t>(std::llround(seconds * AV_TIME_BASE));
    return av_seek_frame(format_.get(), -1, target, 0) >= 0;
}

int MovieDemuxer::read(AVPacket* packet) {
    moved_ = true;
    int err = 0;
    if (std::exchange(pending_, false)) {
        av_packet_move_ref(packet, held_.get());
    } else {
        err = av_read_frame(format_.get(), packet);
    }
    if (err >= 0 && shift_ != 0 && packet->stream_index >= 0
        && static_cast<unsigned>(packet->stream_index) < format_->nb_streams) {
        const int64_t ticks =
                av_rescale_q(std::llround(shift_ * AV_TIME_BASE), AVRational{1, AV_TIME_BASE},
                             format_->streams[packet->stream_index]->time_base);
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts += ticks;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts += ticks;
        }
    }
    return err;
}

}  // namespace pelmar::av::internal
