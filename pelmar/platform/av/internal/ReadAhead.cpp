#include "pelmar/platform/av/internal/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/av/internal/VariantSwitch.h"

namespace pelmar::av::internal {

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();

// How often a waiting reader looks at its stop, and the thread at the player's time.
constexpr auto kReaderPoll = std::chrono::milliseconds(10);
constexpr auto kIdlePoll = std::chrono::milliseconds(50);

// A reader that has found nothing for this long tells that it waits.
constexpr auto kWaitingAfter = std::chrono::milliseconds(40);

// A stream this far behind the furthest one read holds nothing more near here (an audio track
// that ended before the video): it no longer holds back what counts as held.
constexpr double kSparseSeconds = 10;

// With nobody reading the video, a player's time this far past what is held is reached by a seek
// rather than by reading everything on the way (a time before what is held always is).
constexpr double kFollowSeekSeconds = 2;

// Times closer than this are one time: the player's nanoseconds against a stream's ticks.
constexpr double kSameTime = 1e-4;

// held() moves on in steps of at least this much before `changed` is called for it.
constexpr double kTellStepSeconds = 0.25;

bool tracked(const AVStream& stream) {
    const AVMediaType type = stream.codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && stream.time_base.num > 0
           && stream.time_base.den > 0;
}

}  // namespace

// The decoder's view of the stage: the video packets of its own serial.
class ReadAhead::VideoReader : public PacketSource {
public:
    VideoReader(ReadAhead& stage,
                const std::function<bool()>* stop,
                const std::function<void()>* waiting)
        : stage_(stage), stop_(stop), waiting_(waiting) {
        stage_.attach(true);
        serial_ = stage_.held().serial;
        MutexLock lock(stage_.mutex_);
        tag_ = stage_.firstTag_;
    }

    ~VideoReader() override { stage_.attach(false); }

    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    void seek(double seconds) override { serial_ = stage_.seekFor(seconds); }

    int read(AVPacket* packet) override {
        const int read = stage_.take(serial_, packet, stop_, waiting_);
        if (read >= 0) {
            const auto tag = static_cast<int64_t>(reinterpret_cast<intptr_t>(packet->opaque));
            packet->opaque = nullptr;
            if (tag != 0 && tag != tag_) {
                tag_ = tag;
                newFacts_ = stage_.factsOf(tag);
            }
        }
        return read;
    }

    std::shared_ptr<const VideoFacts> newFacts() override { return std::exchange(newFacts_, {}); }

private:
    ReadAhead& stage_;
    // The tag of the packets handed out last, and the facts of a new one not yet asked for.
    int64_t tag_ = 0;
    std::shared_ptr<const VideoFacts> newFacts_;
    const std::function<bool()>* stop_;
    const std::function<void()>* waiting_;
    uint64_t serial_ = 0;
};

ReadAhead::ReadAhead(std::string location,
                     std::shared_ptr<ByteCache> cache,
                     std::function<void()> changed,
                     ReadAheadBounds bounds)
    : location_(std::move(location)),
      cache_(std::move(cache)),
      changed_(std::move(changed)),
      bounds_(std::move(bounds)),
      share_(ReadAheadBudget::join(bounds_.budget)),
      readStop_([this] { return stop_.load() || seekWanted_.load(); }) {
    thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
    stop_ = true;
    {
        MutexLock lock(mutex_);
        wake_.notifyAll();
    }
    thread_.join();
}

ReadAhead::State ReadAhead::state() const {
    MutexLock lock(mutex_);
    return state_;
}

std::optional<Error> ReadAhead::error() const {
    MutexLock lock(mutex_);
    return error_;
}

bool ReadAhead::opened() const {
    MutexLock lock(mutex_);
    return opened_;
}

bool ReadAhead::waitOpen(const std::function<bool()>& stop) const {
    MutexLock lock(mutex_);
    while (!opened_ && state_ != State::Failed) {
        if (stop && stop()) {
            return false;
        }
        wake_.waitFor(mutex_, kReaderPoll);
    }
    return opened_;
}

std::optional<VideoFacts> ReadAhead::videoFacts() const {
    MutexLock lock(mutex_);
    return facts_;
}

void ReadAhead::follow(const PlaybackClock& clock, double offset) {
    {
        MutexLock lock(mutex_);
        clock_ = clock;
        offset_ = std::isfinite(offset) ? offset : 0.0;
        followLocked();
        wake_.notifyAll();
    }
    tell();
}

bool ReadAhead::playlist() const {
    MutexLock lock(mutex_);
    return playlist_;
}

double ReadAhead::playheadLocked() const {
    const double now = clock_.now() + offset_;
    return std::isfinite(now) ? std::max(0.0, now) : 0.0;
}

void ReadAhead::followLocked() {
    if (!opened_) {
        return;
    }
    const double playhead = playheadLocked();
    if (readers_ == 0 && !seekTarget_) {
        // Nobody decodes the video: the player's time is all that says where to read.
        if (playhead + kSameTime < heldFromLocked()
            || playhead > untilLocked() + kFollowSeekSeconds) {
            seekLocked(playhead + origin_);
            return;
        }
    }
    for (auto& [stream, queue] : queues_) {
        if (stream != video_) {
            queue.dropBefore(playhead);
        } else if (readers_ == 0) {
            // Kept from the key packet the time needs, for a decoder that comes to show it.
            (void)queue.skipToKey(playhead);
        }
    }
}

ReadAhead::Held ReadAhead::held() const {
    MutexLock lock(mutex_);
    return Held{heldFromLocked(), untilLocked(), serial_};
}

std::optional<double> ReadAhead::liveStart() const {
    MutexLock lock(mutex_);
    return liveStart_;
}

int64_t ReadAhead::bytes() const {
    MutexLock lock(mutex_);
    return bytesLocked();
}

int64_t ReadAhead::bytesLocked() const {
    int64_t bytes = 0;
    for (const auto& [stream, queue] : queues_) {
        bytes += queue.bytes();
    }
    return bytes;
}

std::unique_ptr<PacketSource> ReadAhead::videoReader(const std::function<bool()>* stop,
                                                     const std::function<void()>* waiting) {
    return std::make_unique<VideoReader>(*this, stop, waiting);
}

void ReadAhead::attach(bool on) {
    MutexLock lock(mutex_);
    readers_ += on ? 1 : -1;
    wake_.notifyAll();
}

double ReadAhead::heldFromLocked() const {
    // Each stream holds every packet of its own from its queue's from(): the time is held from
    // where they all do.
    if (queues_.empty()) {
        return readFrom_;
    }
    double from = -kForever;
    for (const auto& [stream, queue] : queues_) {
        from = std::max(from, queue.from());
    }
    return from;
}

double ReadAhead::untilLocked() const {
    if (ended_) {
        return kForever;
    }
    double furthest = readFrom_;
    for (const auto& [stream, end] : lastEnd_) {
        furthest = std::max(furthest, end);
    }
    double until = furthest;
    for (const auto& [stream, end] : lastEnd_) {
        if (end + kSparseSeconds >= furthest) {
            until = std::min(until, end);
        }
    }
    return until;
}

uint64_t ReadAhead::seekLocked(double movieSeconds) {
    ++serial_;
    videoTaken_ = false;
    resumeAt_.reset();
    seekTarget_ = std::isfinite(movieSeconds) ? movieSeconds : 0.0;
    seekWanted_ = true;
    readFrom_ = std::max(0.0, *seekTarget_ - origin_);
    for (auto& [stream, queue] : queues_) {
        queue.reset(readFrom_);
    }
    for (auto& [stream, end] : lastEnd_) {
        end = readFrom_;
    }
    ended_ = false;
    if (opened_ && state_ != State::Opening) {
        state_ = State::Reading;
        error_.reset();
    }
    wake_.notifyAll();
    return serial_;
}

uint64_t ReadAhead::seekFor(double movieSeconds) {
    uint64_t serial = 0;
    {
        MutexLock lock(mutex_);
        const double seconds = movieSeconds - origin_;
        auto video = queues_.find(video_);
        // A key packet still queued at or before the time, with the time held: decoding on from
        // there reaches it without reading anything again.
        if (!seekTarget_ && video != queues_.end() && seconds <= untilLocked()) {
            if (video->second.skipToKey(seconds)) {
                wake_.notifyAll();
                return serial_;
            }
            // Nothing handed out or dropped since the reading started at the time itself: the
            // first packets read from there are where a seek would land.
            if (!videoTaken_ && video->second.from() <= readFrom_ + kSameTime
                && std::abs(seconds - readFrom_) <= kSameTime) {
                return serial_;
            }
        }
        serial = seekLocked(movieSeconds);
    }
    tell();
    return serial;
}

int ReadAhead::take(uint64_t serial,
                    AVPacket* out,
                    const std::function<bool()>* stop,
                    const std::function<void()>* waiting) {
    const auto since = std::chrono::steady_clock::now();
    MutexLock lock(mutex_);
    while (true) {
        if (stop_ || (stop != nullptr && *stop && (*stop)()) || serial != serial_) {
            return AVERROR_EXIT;
        }
        auto queue = queues_.find(video_);
        if (queue != queues_.end() && !queue->second.empty()) {
            libav::PacketPtr packet = queue->second.pop();
            videoTaken_ = true;
            av_packet_move_ref(out, packet.get());
            // Room was made: the thread may read on.
            wake_.notifyAll();
            return 0;
        }
        if (ended_) {
            return AVERROR_EOF;
        }
        if (state_ == State::Failed) {
            return AVERROR(EIO);
        }
        // Only a wait for what is being read is a wait for bytes: held back by the bounds, the
        // reader waits for the time to move on.
        if (waiting != nullptr && *waiting && wantsMoreLocked()
            && std::chrono::steady_clock::now() - since >= kWaitingAfter) {
            lock.unlock();
            (*waiting)();
            lock.lock();
        }
        wake_.waitFor(mutex_, kReaderPoll);
    }
}

bool ReadAhead::videoAwaitedLocked() const {
    const auto video = queues_.find(video_);
    if (readers_ == 0 || video == queues_.end() || !video->second.empty()) {
        return false;
    }
    // A video that has given nothing for far longer than another stream has ended, or does not
    // begin near here: its reader waits for the time, not for bytes.
    const auto last = lastEnd_.find(video_);
    double furthest = readFrom_;
    for (const auto& [stream, end] : lastEnd_) {
        furthest = std::max(furthest, end);
    }
    return last == lastEnd_.end() || last->second + kSparseSeconds >= furthest;
}

bool ReadAhead::wantsMoreLocked() const {
    if (ended_ || state_ == State::Failed) {
        return false;
    }
    if (bytesLocked() >= bounds_.aheadBytes || !share_->mayGrow()) {
        return false;
    }
    // The reader waits for its next packet: read for it within the byte bound.
    if (videoAwaitedLocked()) {
        return true;
    }
    const double ahead = untilLocked() - std::max(playheadLocked(), heldFromLocked());
    return ahead < bounds_.aheadSeconds;
}

void ReadAhead::keepLocked(libav::PacketPtr packet) {
    const auto mapped = remap_.find(packet->stream_index);
    if (mapped == remap_.end()) {
        return;
    }
    packet->stream_index = mapped->second;
    auto queue = queues_.find(packet->stream_index);
    if (queue == queues_.end()) {
        return;
    }
    // The packet's time base is its stream's (set by the reader).
    const AVRational base = packet->time_base;
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    double start = readFrom_;
    double end = readFrom_;
    const bool timed = stamp != AV_NOPTS_VALUE && base.num > 0 && base.den > 0;
    if (timed) {
        start = av_q2d(base) * static_cast<double>(stamp) - origin_;
        end = start + av_q2d(base) * static_cast<double>(std::max<int64_t>(0, packet->duration));
    }
    if (resumeAt_) {
        // Just after a move to another variant: what the one left has already given is not
        // taken twice, and its video goes on from a key packet.
        const bool video = packet->stream_index == video_;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (!timed || start + kSameTime < *resumeAt_ || (video && !key)) {
            return;
        }
        if (video) {
            resumeAt_.reset();
        }
    }
    if (timed) {
        auto& last = lastEnd_[packet->stream_index];
        last = std::max(last, end);
    }
    if (packet->stream_index == video_) {
        // Which variant's codec parameters and time base the packet is decoded with.
        packet->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(tag_));
    }
    queue->second.push(std::move(packet), start, end);
}

bool ReadAhead::switchVariant(std::unique_ptr<MovieDemuxer>& demuxer, double at, bool resume) {
    double origin = 0;
    {
        MutexLock lock(mutex_);
        origin = origin_;
    }
    auto move = variants_->open(at + origin);
    if (!move) {
        return false;
    }
    const int audio = move->demuxer->audioStream();
    std::unique_ptr<MovieDemuxer> left;
    {
        MutexLock lock(mutex_);
        int firstAudio = -1;
        for (const auto& [stream, queue] : queues_) {
            if (stream != video_ && firstAudio < 0) {
                firstAudio = stream;
            }
        }
        remap_.clear();
        remap_[move->demuxer->videoStream()] = video_;
        if (audio >= 0 && firstAudio >= 0) {
            remap_[audio] = firstAudio;
        }
        // Filed as the stage's video stream, on its timeline.
        VideoFacts facts = std::move(move->facts);
        facts.stream = video_;
        if (facts_) {
            facts.origin = facts_->origin;
            facts.duration = facts_->duration;
            facts.firstFrame = facts_->firstFrame;
            facts.keyFrames = facts_->keyFrames;
        }
        tagFacts_[move->tag] = std::make_shared<const VideoFacts>(std::move(facts));
        tag_ = move->tag;
        if (resume) {
            resumeAt_ = at;
        }
        left = std::exchange(demuxer, std::move(move->demuxer));
    }
    // The variant left closes outside the lock: its close may wait on its connections.
    left.reset();
    return true;
}

std::shared_ptr<const VideoFacts> ReadAhead::factsOf(int64_t tag) const {
    MutexLock lock(mutex_);
    if (tag == firstTag_) {
        return facts_ ? std::make_shared<const VideoFacts>(*facts_) : nullptr;
    }
    const auto found = tagFacts_.find(tag);
    return found != tagFacts_.end() ? found->second : nullptr;
}

void ReadAhead::tell() {
    bool changed = false;
    {
        MutexLock lock(mutex_);
        const double until = untilLocked();
        changed = state_ != toldState_ || serial_ != toldSerial_
                  || (std::isinf(until) != std::isinf(toldUntil_))
                  || until >= toldUntil_ + kTellStepSeconds || until < toldUntil_;
        if (changed) {
            toldState_ = state_;
            toldSerial_ = serial_;
            toldUntil_ = until;
        }
    }
    if (changed && changed_) {
        changed_();
    }
}

bool ReadAhead::takeSeek(std::unique_ptr<MovieDemuxer>& demuxer) {
    double target = 0;
    double origin = 0;
    {
        MutexLock lock(mutex_);
        if (!seekTarget_) {
            return false;
        }
        target = *std::exchange(seekTarget_, std::nullopt);
        seekWanted_ = false;
        origin = origin_;
    }
    if (variants_ && demuxer->startedLater() && target - origin < variants_->openedAt()) {
        // The variant moved to was opened at a later segment and holds nothing before it.
        switchVariant(demuxer, target - origin, false);
    }
    demuxer->seek(target);
    return true;
}

void ReadAhead::run() {
    // A master's open plays the variant picked for the item's wish as it begins, passing over
    // those whose video cannot be decoded.
    auto variants = VariantSwitch::beforeOpen(location_, cache_, &readStop_);
    std::optional<Error> why;
    auto demuxer = variants ? variants->openFirst(why)
                            : MovieDemuxer::open(location_, &readStop_, cache_, nullptr, &why);
    {
        MutexLock lock(mutex_);
        if (!demuxer) {
            state_ = State::Failed;
            error_ = why ? std::move(why)
                         : std::optional<Error>(LibavInput::errorFor(AVERROR(EIO), location_));
        } else {
            const AVFormatContext& format = demuxer->format();
            // A seek asked for before the open (a reader's, in the movie's seconds) counts from
            // the movie's origin, known only now.
            origin_ = demuxer->originSeconds();
            if (seekTarget_) {
                readFrom_ = std::max(0.0, *seekTarget_ - origin_);
            } else if (const auto live = LivePlaylist::startOf(format)) {
                // A live list is read from where its demuxer started, near its live edge.
                readFrom_ = *live;
            }
            liveStart_ = LivePlaylist::startOf(format);
            for (unsigned i = 0; i < format.nb_streams; ++i) {
                if (tracked(*format.streams[i])) {
                    queues_[static_cast<int>(i)].reset(readFrom_);
                    lastEnd_[static_cast<int>(i)] = readFrom_;
                    remap_[static_cast<int>(i)] = static_cast<int>(i);
                }
            }
            facts_ = demuxer->videoFacts();
            video_ = demuxer->videoStream();
            const std::string_view name = format.iformat->name;
            playlist_ = name == "hls" || name == "dash";
            opened_ = true;
            state_ = State::Reading;
            if (variants && playlist_) {
                tag_ = firstTag_ = variants->tag();
            }
        }
        wake_.notifyAll();
    }
    tell();
    if (!demuxer) {
        return;
    }
    if (variants && playlist()) {
        // The variants of a master, to move between them as the item's link and view change.
        variants->opened(*demuxer);
        variants_ = std::move(variants);
    }
    libav::PacketPtr packet(av_packet_alloc());
    while (!stop_ && packet) {
        if (takeSeek(demuxer)) {
            continue;
        }
        uint64_t serial = 0;
        {
            MutexLock lock(mutex_);
            followLocked();
            share_->hold(bytesLocked());
            if (seekTarget_) {
                continue;
            }
            if (!wantsMoreLocked()) {
                wake_.waitFor(mutex_, kIdlePoll);
                continue;
            }
            serial = serial_;
        }
        const int read = demuxer->read(packet.get());
        std::optional<double> switchAt;
        {
            MutexLock lock(mutex_);
            if (serial != serial_ || seekTarget_) {
                // Read for a place left meanwhile.
                av_packet_unref(packet.get());
                continue;
            }
            if (read >= 0) {
                packet->time_base = demuxer->format().streams[packet->stream_index]->time_base;
                const auto mapped = remap_.find(packet->stream_index);
                const bool videoKey = mapped != remap_.end() && mapped->second == video_
                                      && (packet->flags & AV_PKT_FLAG_KEY) != 0;
                const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (videoKey && stamp != AV_NOPTS_VALUE && !resumeAt_ && variants_
                    && variants_->wanted()) {
                    // A key frame: the variant wanted now takes over from its time.
                    switchAt = av_q2d(packet->time_base) * static_cast<double>(stamp) - origin_;
                } else {
                    libav::PacketPtr kept(av_packet_alloc());
                    if (kept) {
                        av_packet_move_ref(kept.get(), packet.get());
                        keepLocked(std::move(kept));
                    }
                }
            } else if (read == AVERROR_EOF) {
                ended_ = true;
                state_ = State::Ended;
            } else if (read == AVERROR_EXIT || read == AVERROR(EAGAIN)) {
                // Given up for a seek or the stop, or nothing yet: looked at again.
            } else {
                state_ = State::Failed;
                error_ = LibavInput::errorFor(read, location_);
            }
            // The budget knows of the packet before any stage asks it for room again.
            share_->hold(bytesLocked());
            wake_.notifyAll();
        }
        if (switchAt && !switchVariant(demuxer, *switchAt)) {
            // The variant wanted could not be opened there: the one open reads on from the key
            // frame it gave, without the packet held back for the move.
            MutexLock lock(mutex_);
            if (serial == serial_ && !seekTarget_) {
                keepLocked(libav::PacketPtr(av_packet_clone(packet.get())));
            }
        }
        av_packet_unref(packet.get());
        tell();
    }
}

}  // namespace pelmar::av::internal
