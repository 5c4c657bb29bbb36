#include "pelmar/platform/av/internal/PlaybackDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "pelmar/platform/av/internal/MovieDecoder.h"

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
                                 std::function<void()> changed)
    : location_(std::move(location)), cache_(std::move(cache)) {
    queue_.setListener(std::move(changed));
    {
        MutexLock lock(mutex_);
        clock_ = clock;
        offset_ = offset;
        seekRequest_ = SeekRequest{std::max(0.0, clock.now() + offset)};
        queue_.flush(clock.serial);
        maxWidth_ = std::max(0, maxWidth);
        maxHeight_ = std::max(0, maxHeight);
    }
    thread_ = std::thread([this] { run(); });
}

PlaybackDecoder::~PlaybackDecoder() {
    stop_ = true;
    queue_.wake();
    thread_.join();
}

void PlaybackDecoder::seek(double seconds, PlaybackClock clock) {
    MutexLock lock(mutex_);
    clock_ = clock;
    offset_ = seconds - clock.seconds;
    seekRequest_ = SeekRequest{std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0};
    // A wait for bytes of the old time gives up: the new time's may be there already.
    seekPending_ = true;
    // Nothing queued for the old time shows from now on. Flushed before the thread can take the
    // request: a flush after it had started the request's serial would refuse all its pictures.
    // From now on the ring answers the times of this seek only.
    queue_.flush(clock.serial);
}

void PlaybackDecoder::setClock(PlaybackClock clock) {
    {
        MutexLock lock(mutex_);
        clock_ = clock;
    }
    queue_.wake();
}

double PlaybackDecoder::pictureLimit() const {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    const auto state = queue_.state();
    if (state == FrameQueue::State::Failed) {
        return kNever;
    }
    MutexLock lock(mutex_);
    const double reach = queue_.reach();
    if (std::isinf(reach) && reach < 0) {
        return -kNever;
    }
    return state == FrameQueue::State::Stalled ? reach - offset_ : kNever;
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

void PlaybackDecoder::run() {
    // Once the movie is open, a read that waits for bytes gives up when a seek is asked for
    // (seekPending_): the demuxer is sought afresh anyway.
    std::atomic<bool> opened{false};
    std::atomic<bool> waitingForBytes{false};
    const std::function<bool()> stop = [&] {
        return stop_.load() || (waitingForBytes.load() && seekPending_.load());
    };
    MovieDecoder::Failure failure = MovieDecoder::Failure::Open;
    auto movie = MovieDecoder::open(location_, failure, &stop, cache_, [&] {
        queue_.setStalled(true);
        waitingForBytes = opened.load();
    });
    if (!movie) {
        queue_.setState(0, FrameQueue::State::Failed);
        return;
    }
    opened = true;
    queue_.setStalled(false);
    const double origin = movie->originSeconds();
    const double frameDuration = movie->frameDurationSeconds();
    // Only the movie's first picture shows before its own time (from the time of a seek to or
    // before it); any other frame a seek reaches first shows from its time.
    const double firstPicture = movie->firstFrameSeconds() - origin;

    // The serial being decoded, the time it was started for, and the newest time decoded since
    // (never less than the seek's time: leading frames of an open GOP come before their key).
    uint64_t serial = 0;
    double seekedTo = 0;
    double decodedUpTo = 0;
    // The newest frame decoded, not converted until the next one shows whether it is ever seen.
    libav::FramePtr held;
    double heldStart = -1;
    bool heldFirst = false;
    bool nextIsFirst = true;
    // The start of the newest picture queued for the serial (-1: none yet).
    double lastQueued = -1;
    // No frame after `held`: the movie ended, or it cannot be read any further.
    bool finished = false;

    const auto startSerial = [&](double seconds) {
        serial = queue_.flush();
        seekedTo = seconds;
        decodedUpTo = seconds;
        waitingForBytes = false;
        movie->seek(seconds + origin);
        queue_.setStalled(false);
        held.reset();
        heldStart = -1;
        heldFirst = false;
        nextIsFirst = true;
        lastQueued = -1;
        finished = false;
    };

    while (!stop_) {
        const uint64_t seen = queue_.changes();
        std::optional<SeekRequest> request;
        PlaybackClock clock;
        double offset = 0;
        int maxWidth = 0;
        int maxHeight = 0;
        {
            MutexLock lock(mutex_);
            request = std::exchange(seekRequest_, std::nullopt);
            seekPending_ = false;
            clock = clock_;
            offset = offset_;
            maxWidth = maxWidth_;
            maxHeight = maxHeight_;
        }
        if (request) {
            startSerial(request->seconds);
            continue;
        }
        const double now = std::max(0.0, clock.now() + offset);

        // Playing backwards, the time went back before the picture kept (and more of the movie
        // lies before it); or it ran far ahead of the decoding with a key frame in between:
        // decoding goes there directly. (Forwards, the time never goes back without a seek; what
        // is kept may be ahead of a clock read a moment before the presenter dropped a picture.)
        bool behind = false;
        if (clock.rate < 0) {
            const auto front = queue_.front(clock.serial);
            behind = front && now + kSameTime < front->start && front->from >= front->start;
        }
        bool farAhead = false;
        if (!behind && now > decodedUpTo + kSeekAheadSeconds) {
            const double key = movie->keyFrameAtOrBefore(now + origin);
            farAhead = key >= 0 && key - origin > decodedUpTo + kSameTime;
        }
        if (behind || farAhead) {
            startSerial(now);
            continue;
        }

        // The ring holds the picture due and a few after it; late ones make room.
        (void)queue_.due(now - kDropMarginSeconds, clock.serial);
        if (finished || queue_.ahead(now) >= kFramesAhead) {
            // A running clock is looked at often: it moves pictures out and (backwards) may ask
            // for a seek. Seeks and clock changes wake the thread at once.
            const bool clockMatters = clock.rate < 0 || (clock.rate > 0 && !finished);
            queue_.waitFor(seen, clockMatters ? kRunningPoll : kStillPoll);
            continue;
        }

        waitingForBytes = false;
        libav::FramePtr frame = movie->nextFrame();
        framesDecoded_ = movie->framesDecoded();
        queue_.setStalled(false);
        double start = frame ? movie->frameSeconds(*frame) - origin : 0;
        if (frame && !std::isfinite(start)) {
            start = held ? heldStart + frameDuration : 0;
        }
        if (held) {
            // Converted only when it will show: the last frame, one whose successor is not due
            // yet, or, while decoding trails the clock, one now and then.
            const bool shows =
                    !frame || start > now + kSameTime
                    || (lastQueued < 0 && heldStart + kSameTime >= seekedTo)
                    || (lastQueued >= 0 && heldStart - lastQueued >= kTrailingPictureSeconds);
            if (shows) {
                auto picture = std::make_shared<Picture>();
                picture->bitmap =
                        movie->picture(*held, maxWidth, maxHeight, true, image::PixelFormat::BGRA8);
                picture->start = heldStart;
                const bool movieFirst = !(heldStart > firstPicture + kSameTime);
                picture->from = heldFirst && movieFirst ? std::min(heldStart, seekedTo) : heldStart;
                picture->end = frame ? start : std::numeric_limits<double>::infinity();
                picture->serial = serial;
                if (picture->bitmap && queue_.push(std::move(picture))) {
                    lastQueued = heldStart;
                }
            }
            held.reset();
            heldStart = -1;
        }
        if (frame) {
            decodedUpTo = std::max(decodedUpTo, start);
            held = std::move(frame);
            heldStart = start;
            heldFirst = nextIsFirst;
            nextIsFirst = false;
            continue;
        }
        finished = true;
        switch (movie->outcome()) {
            case MovieDecoder::Outcome::Stopped:
                if (stop_) {
                    return;
                }
                // A wait for bytes given up for a seek: the seek starts over from the top.
                break;
            case MovieDecoder::Outcome::Failed:
                queue_.setState(serial, FrameQueue::State::Failed);
                break;
            case MovieDecoder::Outcome::EndOfFile:
            case MovieDecoder::Outcome::Reading:
                queue_.setState(serial, FrameQueue::State::EndOfFile);
                break;
        }
    }
}

}  // namespace pelmar::av::internal
