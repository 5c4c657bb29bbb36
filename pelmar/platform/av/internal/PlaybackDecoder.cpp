#include "pelmar/platform/av/internal/PlaybackDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/dispatch/Queue.h"

namespace pelmar::av::internal {

namespace {

// Times closer than this are one time: the player's nanosecond clock against a stream's ticks.
constexpr double kSameTime = 1e-4;

// A time this far past the newest frame decoded is reached by a seek when a key frame lies
// between; nearer ones are decoded forward.
constexpr double kSeekAheadSeconds = 1.0;

// While decoding trails the clock, one picture in this much movie time is still made, so that a
// decoder slower than the movie shows something moving rather than nothing.
constexpr double kTrailingPictureSeconds = 0.25;

// Late pictures are dropped by the decode thread only this long after the next one is due, so
// that a presenter reading the clock a moment before it still finds the picture due then.
constexpr double kDropMarginSeconds = 0.05;

// How often the thread looks at a running clock when nothing else wakes it.
constexpr auto kRunningPoll = std::chrono::milliseconds(5);
constexpr auto kStillPoll = std::chrono::milliseconds(100);

}  // namespace

PlaybackDecoder::PlaybackDecoder(std::string location,
                                 PlaybackClock clock,
                                 double offset,
                                 std::shared_ptr<ByteCache> cache,
                                 int maxWidth,
                                 int maxHeight,
                                 std::function<void()> changed,
                                 std::shared_ptr<ReadAhead> stage)
    : location_(std::move(location)),
      cache_(std::move(cache)),
      changed_(std::move(changed)),
      stage_(stage ? std::move(stage) : std::make_shared<ReadAhead>(location_, cache_)) {
    queue_.setListener(changed_);
    {
        MutexLock lock(mutex_);
        clock_ = clock;
        offset_ = offset;
        seekRequest_ = SeekRequest{std::max(0.0, clock.now() + offset)};
        awaitingSeekPicture_ = true;
        seekSerialStart_ = queue_.flush(clock.serial);
        maxWidth_ = std::max(0, maxWidth);
        maxHeight_ = std::max(0, maxHeight);
    }
    thread_ = std::thread([this] { run(); });
}

PlaybackDecoder::~PlaybackDecoder() {
    stop_ = true;
    queue_.wake();
    thread_.join();
    // The last hold of the read stage joins its thread, which may wait on a silent server until
    // it sees the stop: that happens off the thread that let go of the decoder.
    dispatch::Queue::global()->async([stage = std::move(stage_)] {});
}

void PlaybackDecoder::seek(double seconds, PlaybackClock clock) {
    MutexLock lock(mutex_);
    clock_ = clock;
    offset_ = seconds - clock.seconds;
    seekRequest_ = SeekRequest{std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0};
    // A wait for bytes of the old time gives up: the new time's may be there already.
    seekPending_ = true;
    awaitingSeekPicture_ = true;
    // Nothing queued for the old time shows from now on. Flushed before the thread can take the
    // request: a flush after it had started the request's serial would refuse all its pictures.
    // From now on the ring answers the times of this seek only.
    seekSerialStart_ = queue_.flush(clock.serial);
}

void PlaybackDecoder::setClock(PlaybackClock clock) {
    {
        MutexLock lock(mutex_);
        clock_ = clock;
    }
    queue_.wake();
}

double PlaybackDecoder::pictureLimit(bool seekPictures) const {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    const auto state = queue_.state();
    if (state == FrameQueue::State::Failed || state == FrameQueue::State::EndOfFile) {
        return kNever;
    }
    const bool stalled = state == FrameQueue::State::Stalled;
    MutexLock lock(mutex_);
    const double reach = queue_.reach();
    if (std::isinf(reach) && reach < 0) {
        // Nothing to show: after the player's seek until its first picture, or while the
        // decoding waits for bytes (not while it goes on after a flush of its own).
        return (seekPictures && awaitingSeekPicture_) || stalled ? -kNever : kNever;
    }
    return stalled ? reach - offset_ : kNever;
}

void PlaybackDecoder::seekPictureQueued(uint64_t serial) {
    bool waited = false;
    {
        MutexLock lock(mutex_);
        // A picture of a serial before the latest seek's (queued just before that seek flushed
        // the ring) does not end its wait.
        if (serial >= seekSerialStart_) {
            waited = std::exchange(awaitingSeekPicture_, false);
        }
    }
    // The ring told of its first picture before the wait ended: whoever waits for the picture
    // looks again now that pictureLimit() has moved.
    if (waited && changed_) {
        changed_();
    }
}

void PlaybackDecoder::setMaximumSize(int maxWidth, int maxHeight) {
    MutexLock lock(mutex_);
    maxWidth_ = std::max(0, maxWidth);
    maxHeight_ = std::max(0, maxHeight);
}

std::shared_ptr<image::Bitmap> PlaybackDecoder::copy(const Picture& picture,
                                                     int maxWidth,
                                                     int maxHeight) const {
    const std::function<bool()> stop = [this] { return stop_.load(); };
    MovieDecoder::Failure failure = MovieDecoder::Failure::Open;
    auto movie = MovieDecoder::open(location_, failure, &stop, cache_);
    if (!movie) {
        return nullptr;
    }
    const double origin = movie->originSeconds();
    movie->seek(picture.start + origin);
    // The frame that starts at the picture's time, or the last one before it.
    libav::FramePtr found;
    while (auto frame = movie->nextFrame()) {
        const double start = movie->frameSeconds(*frame) - origin;
        if (found && std::isfinite(start) && start > picture.start + kSameTime) {
            break;
        }
        found = std::move(frame);
        if (std::isfinite(start) && start >= picture.start - kSameTime) {
            break;
        }
    }
    return found ? movie->picture(*found, maxWidth, maxHeight, true, image::PixelFormat::RGBA8)
                 : nullptr;
}

// The decoding of one open movie on the decoder's thread: the serial being decoded, where it
// stands, and the frame held back until the next one shows whether it is ever seen. Each turn of
// run() is one of its steps.
class PlaybackDecoder::Decoding {
public:
    Decoding(PlaybackDecoder& owner,
             std::unique_ptr<MovieDecoder> movie,
             std::atomic<bool>& waiting)
        : owner_(owner),
          movie_(std::move(movie)),
          waitingForBytes_(waiting),
          origin_(movie_->originSeconds()),
          frameDuration_(movie_->frameDurationSeconds()),
          firstPicture_(movie_->firstFrameSeconds() - origin_) {}

    // Flushes the ring under a new serial and seeks the movie to `seconds`.
    void startSerial(double seconds) {
        serial_ = owner_.queue_.flush();
        seekedTo_ = seconds;
        decodedUpTo_ = seconds;
        waitingForBytes_ = false;
        movie_->seek(seconds + origin_);
        owner_.queue_.setStalled(false);
        held_.reset();
        heldStart_ = -1;
        heldFirst_ = false;
        nextIsFirst_ = true;
        lastQueued_ = -1;
        finished_ = false;
    }

    // Whether decoding should go to `now` directly: playing backwards, the time went back before
    // the picture kept (and more of the movie lies before it); or it ran far ahead of the
    // decoding with a key frame in between. (Forwards, the time never goes back without a seek;
    // what is kept may be ahead of a clock read a moment before the presenter dropped a picture.)
    bool needsSeek(double now, const PlaybackClock& clock) const {
        if (clock.rate < 0) {
            const auto front = owner_.queue_.front(clock.serial);
            if (front && now + kSameTime < front->start && front->from >= front->start) {
                return true;
            }
        }
        if (now > decodedUpTo_ + kSeekAheadSeconds) {
            const double key = movie_->keyFrameAtOrBefore(now + origin_);
            return key >= 0 && key - origin_ > decodedUpTo_ + kSameTime;
        }
        return false;
    }

    // Drops late pictures; when the ring holds enough (or the movie is done) waits for a change
    // or a look at the clock and returns true.
    bool waitForRoom(double now, const PlaybackClock& clock, uint64_t seen) {
        // The ring holds the picture due and a few after it; late ones make room.
        (void)owner_.queue_.due(now - kDropMarginSeconds, clock.serial);
        if (!finished_ && owner_.queue_.ahead(now) < kFramesAhead) {
            return false;
        }
        // A running clock is looked at often: it moves pictures out and (backwards) may ask for
        // a seek. Seeks and clock changes wake the thread at once.
        const bool clockMatters = clock.rate < 0 || (clock.rate > 0 && !finished_);
        owner_.queue_.waitFor(seen, clockMatters ? kRunningPoll : kStillPoll);
        return true;
    }

    // Decodes the next frame, queues the held one if it will show, and holds the new one; false
    // when there was no next frame (see finish()).
    bool decodeNext(double now, const Wishes& wishes) {
        waitingForBytes_ = false;
        libav::FramePtr frame = movie_->nextFrame();
        owner_.framesDecoded_ = movie_->framesDecoded();
        owner_.queue_.setStalled(false);
        double start = frame ? movie_->frameSeconds(*frame) - origin_ : 0;
        if (frame && !std::isfinite(start)) {
            start = held_ ? heldStart_ + frameDuration_ : 0;
        }
        if (held_) {
            queueHeld(frame != nullptr, start, now, wishes);
        }
        if (!frame) {
            finished_ = true;
            return false;
        }
        decodedUpTo_ = std::max(decodedUpTo_, start);
        held_ = std::move(frame);
        heldStart_ = start;
        heldFirst_ = nextIsFirst_;
        nextIsFirst_ = false;
        return true;
    }

    // After the last frame: records why there is no next one; false when the thread must stop.
    bool finish() {
        switch (movie_->outcome()) {
            case MovieDecoder::Outcome::Stopped:
                // A wait for bytes given up for a seek: the seek starts over from the top.
                return !owner_.stop_;
            case MovieDecoder::Outcome::Failed:
                owner_.queue_.setState(serial_, FrameQueue::State::Failed);
                return true;
            case MovieDecoder::Outcome::EndOfFile:
            case MovieDecoder::Outcome::Reading:
                owner_.queue_.setState(serial_, FrameQueue::State::EndOfFile);
                return true;
        }
        return true;
    }

private:
    // The held frame, converted only when it will show: the last frame, one whose successor (due
    // at `next`) is not due yet, or, while decoding trails the clock, one now and then.
    void queueHeld(bool hasNext, double next, double now, const Wishes& wishes) {
        const bool shows =
                !hasNext || next > now + kSameTime
                || (lastQueued_ < 0 && heldStart_ + kSameTime >= seekedTo_)
                || (lastQueued_ >= 0 && heldStart_ - lastQueued_ >= kTrailingPictureSeconds);
        if (shows) {
            auto picture = std::make_shared<Picture>();
            picture->bitmap = movie_->picture(*held_, wishes.maxWidth, wishes.maxHeight, true,
                                              image::PixelFormat::BGRA8);
            picture->start = heldStart_;
            // Only the movie's first picture shows before its own time (from the time of a seek
            // to or before it); any other frame a seek reaches first shows from its time.
            const bool movieFirst = !(heldStart_ > firstPicture_ + kSameTime);
            picture->from = heldFirst_ && movieFirst ? std::min(heldStart_, seekedTo_) : heldStart_;
            picture->end = hasNext ? next : std::numeric_limits<double>::infinity();
            picture->serial = serial_;
            if (picture->bitmap && owner_.queue_.push(std::move(picture))) {
                lastQueued_ = heldStart_;
                owner_.seekPictureQueued(serial_);
            }
        }
        held_.reset();
        heldStart_ = -1;
    }

    PlaybackDecoder& owner_;
    const std::unique_ptr<MovieDecoder> movie_;
    std::atomic<bool>& waitingForBytes_;
    const double origin_;
    const double frameDuration_;
    const double firstPicture_;
    // The serial being decoded, the time it was started for, and the newest time decoded since
    // (never less than the seek's time: leading frames of an open GOP come before their key).
    uint64_t serial_ = 0;
    double seekedTo_ = 0;
    double decodedUpTo_ = 0;
    // The newest frame decoded, not converted until the next one shows whether it is ever seen.
    libav::FramePtr held_;
    double heldStart_ = -1;
    bool heldFirst_ = false;
    bool nextIsFirst_ = true;
    // The start of the newest picture queued for the serial (-1: none yet).
    double lastQueued_ = -1;
    // No frame after `held_`: the movie ended, or it cannot be read any further.
    bool finished_ = false;
};

PlaybackDecoder::Wishes PlaybackDecoder::takeWishes() {
    MutexLock lock(mutex_);
    Wishes wishes;
    wishes.request = std::exchange(seekRequest_, std::nullopt);
    seekPending_ = false;
    wishes.clock = clock_;
    wishes.offset = offset_;
    wishes.maxWidth = maxWidth_;
    wishes.maxHeight = maxHeight_;
    return wishes;
}

void PlaybackDecoder::run() {
    // A read that waits for a packet gives up when a seek is asked for (seekPending_): the
    // stage reads from the new place anyway.
    std::atomic<bool> waitingForBytes{false};
    const std::function<bool()> stop = [&] { return stop_.load() || seekPending_.load(); };
    const std::function<void()> waiting = [&] {
        queue_.setStalled(true);
        waitingForBytes = true;
    };
    if (!stage_->waitOpen([this] { return stop_.load(); })) {
        if (!stop_) {
            queue_.setState(0, FrameQueue::State::Failed);
        }
        return;
    }
    MovieDecoder::Failure failure = MovieDecoder::Failure::Open;
    auto movie = MovieDecoder::reading(stage_, failure, &stop, &waiting);
    if (!movie) {
        queue_.setState(0, FrameQueue::State::Failed);
        return;
    }
    queue_.setStalled(false);
    Decoding decoding(*this, std::move(movie), waitingForBytes);

    while (!stop_) {
        const uint64_t seen = queue_.changes();
        const Wishes wishes = takeWishes();
        if (wishes.request) {
            decoding.startSerial(wishes.request->seconds);
            continue;
        }
        const double now = std::max(0.0, wishes.clock.now() + wishes.offset);
        stage_->follow(wishes.clock, wishes.offset);
        if (decoding.needsSeek(now, wishes.clock)) {
            decoding.startSerial(now);
            continue;
        }
        if (decoding.waitForRoom(now, wishes.clock, seen)) {
            continue;
        }
        if (!decoding.decodeNext(now, wishes) && !decoding.finish()) {
            return;
        }
    }
}

}  // namespace pelmar::av::internal
