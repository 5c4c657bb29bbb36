#include "pelmar/platform/av/internal/MovieDemuxer.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FragmentSkipView.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/av/internal/Mp4Boxes.h"
#include "pelmar/platform/av/internal/OpenState.h"

namespace pelmar::av::internal {

namespace {

// How far before a stream's first timestamp a seek aims at the most, in seconds.
constexpr int64_t kSecondsBeforeStart = 8;

bool isRemote(std::string_view location) {
    return location.starts_with("http://") || location.starts_with("https://");
}

// The demuxer reads a fragmented MPEG-4 movie's fragments only as it goes (it was not made to read
// every fragment's header first) and has no index at the end naming them (LibavInput asks for one
// to be used whenever there is one): it can seek only within the fragments it has read.
bool readsFragmentsUnindexed(const AVFormatContext& format) {
    int64_t indexUse = 0;
    return (format.flags & AVFMT_FLAG_IGNIDX) != 0 && format.iformat != nullptr
           && std::strcmp(format.iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0
           && format.priv_data != nullptr
           && av_opt_get_int(format.priv_data, "use_mfra_for", 0, &indexUse) >= 0 && indexUse < 0;
}

}  // namespace

// The fragments of a fragmented MPEG-4 movie held in a cache, walked from the file's start as far
// as asked, each top-level box header and each fragment's header ("moof") read once: where each
// fragment begins, where one track's decode times start in it, and when that track's first key
// frame in it is due. Reads ask the cache for the bytes and wait for them.
class FragmentTrail {
public:
    static constexpr int64_t kMaxMoofBytes = 16 * 1024 * 1024;

    struct Fragment {
        int64_t at = 0;     // where its "moof" begins
        int64_t start = 0;  // the track's first decode time, in its time scale
        // The decode time of the track's first key frame in it; none without one.
        std::optional<int64_t> key;
    };

    FragmentTrail(std::shared_ptr<ByteCache> cache, const std::function<bool()>* stop, int track)
        : cache_(std::move(cache)), stop_(stop), track_(static_cast<uint32_t>(track)) {}

    // Where the first fragment begins; -1 before the walk has found it.
    int64_t first() const { return fragments_.empty() ? -1 : fragments_.front().at; }

    // The last fragment holding a key frame due at or before `target` (walking on until a
    // fragment starts after it, or the file ends); none when there is no such fragment or a read
    // failed on the way.
    std::optional<Fragment> keyAtOrBefore(int64_t target) {
        while (!ended_ && (fragments_.empty() || fragments_.back().start <= target)) {
            if (!step()) {
                return std::nullopt;
            }
        }
        std::optional<Fragment> found;
        for (const Fragment& fragment : fragments_) {
            if (fragment.start > target) {
                break;
            }
            if (fragment.key && *fragment.key <= target) {
                found = fragment;
            }
        }
        return found;
    }

private:
    // Up to `size` bytes at `at`: how many were read; -1 when a read failed.
    int64_t readAt(int64_t at, uint8_t* out, int64_t size) {
        int64_t got = 0;
        while (got < size) {
            const int n = cache_->read(at + got, out + got, static_cast<int>(size - got), stop_);
            if (n == AVERROR_EOF || n == 0) {
                break;
            }
            if (n < 0) {
                return -1;
            }
            got += n;
        }
        return got;
    }

    // Steps over the next top-level box, noting it when it is a fragment: false when a read
    // failed (the walk may go on later); the file's end, or a box that makes no sense, ends it.
    bool step() {
        uint8_t head[16];
        const int64_t got = readAt(next_, head, sizeof head);
        if (got < 0) {
            return false;
        }
        uint64_t length = got >= 8 ? Mp4Boxes::bigEndian(head, 4) : 0;
        int64_t header = 8;
        if (length == 1 && got == 16) {
            length = Mp4Boxes::bigEndian(head + 8, 8);
            header = 16;
        }
        if (length < static_cast<uint64_t>(header)
            || length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - next_)) {
            ended_ = true;  // the end, a box to the end of the file, or nonsense
            return true;
        }
        if (std::memcmp(head + 4, "moof", 4) == 0) {
            if (length > static_cast<uint64_t>(kMaxMoofBytes)) {
                ended_ = true;
                return true;
            }
            std::vector<uint8_t> data(static_cast<size_t>(length));
            const int64_t read = readAt(next_, data.data(), static_cast<int64_t>(length));
            if (read < 0) {
                return false;
            }
            Mp4Boxes::Box moof;
            if (read != static_cast<int64_t>(length)
                || !Mp4Boxes::boxIn(data, 0, static_cast<int64_t>(data.size()), moof)) {
                ended_ = true;
                return true;
            }
            const auto runs = Mp4Boxes::runs(data, moof, {});
            const auto run = runs.find(track_);
            if (run != runs.end()) {
                Fragment fragment;
                fragment.at = next_;
                fragment.start = static_cast<int64_t>(
                        run->second.hasDecodeTime ? run->second.decodeTime : nextStart_);
                if (run->second.hasKey) {
                    fragment.key = fragment.start + static_cast<int64_t>(run->second.firstKey);
                }
                nextStart_ = static_cast<uint64_t>(fragment.start) + run->second.total;
                if (!fragments_.empty() && fragment.start < fragments_.back().start) {
                    ended_ = true;  // times that go back: no order to search by
                    return true;
                }
                fragments_.push_back(fragment);
            }
        }
        next_ += static_cast<int64_t>(length);
        return true;
    }

    std::shared_ptr<ByteCache> cache_;
    const std::function<bool()>* stop_;
    const uint32_t track_;
    std::vector<Fragment> fragments_;
    int64_t next_ = 0;
    uint64_t nextStart_ = 0;
    bool ended_ = false;
};

MovieDemuxer::MovieDemuxer() = default;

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
    demuxer->origin_ = MovieDecoder::originSecondsOf(*format);
    if (demuxer->main_ >= 0) {
        const AVStream& main = *format->streams[demuxer->main_];
        demuxer->firstStart_ = main.start_time;
        if (demuxer->input_ && readsFragmentsUnindexed(*format)) {
            demuxer->location_ = location;
            demuxer->stop_ = stop;
            demuxer->trail_ = std::make_unique<FragmentTrail>(demuxer->input_->cache(),
                                                              demuxer->cacheStop_.get(), main.id);
        }
    }
    return demuxer;
}

void MovieDemuxer::reachFragment(int64_t target) {
    if (!trail_) {
        return;
    }
    const AVStream& main = *format_->streams[main_];
    const int entries = avformat_index_get_entries_count(&main);
    const AVIndexEntry* first =
            entries > 0 ? avformat_index_get_entry(format_->streams[main_], 0) : nullptr;
    const AVIndexEntry* last =
            entries > 0 ? avformat_index_get_entry(format_->streams[main_], entries - 1) : nullptr;
    // Within the fragments the demuxer has read: it seeks there itself.
    if (first != nullptr && last != nullptr && target >= first->timestamp
        && target <= last->timestamp) {
        return;
    }
    const auto fragment = trail_->keyAtOrBefore(target);
    if (!fragment || fragment->at == viewAt_) {
        return;
    }
    if (last != nullptr && fragment->at >= std::max<int64_t>(viewAt_, 0)
        && fragment->at <= last->pos) {
        return;
    }
    reopenAt(fragment->at == trail_->first() ? -1 : fragment->at);
}

bool MovieDemuxer::reopenAt(int64_t to) {
    std::unique_ptr<ByteCacheInput> plain;
    std::unique_ptr<FragmentSkipView> view;
    if (to < 0) {
        plain = std::make_unique<ByteCacheInput>(input_->cache(), cacheStop_.get());
    } else {
        view = std::make_unique<FragmentSkipView>(input_->cache(), cacheStop_.get(),
                                                  trail_->first(), to);
    }
    AVIOContext* io = plain ? plain->context() : view->context();
    if (io == nullptr) {
        return false;
    }
    std::optional<Error> error;
    auto format = LibavInput::open(location_, isRemote(location_), stop_, error, io);
    // The same movie box: the same streams, in the same order.
    if (!format || format->nb_streams != format_->nb_streams) {
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->id != format_->streams[i]->id
            || format->streams[i]->codecpar->codec_type
                       != format_->streams[i]->codecpar->codec_type) {
            return false;
        }
    }
    // The demuxer goes before the input it reads.
    format_ = std::move(format);
    if (plain) {
        input_ = std::move(plain);
        view_.reset();
    } else {
        view_ = std::move(view);
    }
    viewAt_ = to;
    av_packet_unref(held_.get());
    pending_ = false;
    return true;
}

MovieDemuxer::~MovieDemuxer() = default;

bool MovieDemuxer::startedLater() const {
    const OpenState* state = OpenState::of(format_.get());
    return state != nullptr && state->startedLater;
}

double MovieDemuxer::originSeconds() const {
    return origin_;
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
    // The first open's start: a demuxer opened again at a later fragment starts there.
    const int64_t first = firstStart_ != AV_NOPTS_VALUE ? firstStart_ : 0;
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
    reachFragment(wanted);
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
    const int64_t start = video_ == main_ ? firstStart_ : stream.start_time;
    facts.firstFrame = start == AV_NOPTS_VALUE || stream.time_base.den <= 0
                               ? std::numeric_limits<double>::quiet_NaN()
                               : av_q2d(stream.time_base) * static_cast<double>(start);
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
