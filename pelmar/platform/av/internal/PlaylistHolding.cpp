#include "pelmar/platform/av/internal/PlaylistHolding.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/PlaybackClock.h"
#include "pelmar/platform/av/internal/SegmentStore.h"

namespace pelmar::av::internal {

PlaylistHolding::PlaylistHolding(std::shared_ptr<ByteCache> cache, media::Time duration)
    : cache_(std::move(cache)), duration_(duration) {}

PlaylistHolding::~PlaylistHolding() = default;

double PlaylistHolding::endFrom(double seconds, const ReadAhead::Held& held, bool known) {
    // Nothing before what the stage holds, however much after it (to the end, once read to
    // there).
    if (held.from - kSameTime <= seconds && seconds < held.until) {
        // A live list's end counts once its duration is known.
        return std::isinf(held.until) && !known ? seconds : held.until;
    }
    return seconds;
}

double PlaylistHolding::loadedSecondsFrom(double seconds) const {
    MutexLock lock(mutex_);
    return stage_ ? endFrom(seconds, stage_->held(), duration_.isNumeric()) : seconds;
}

double PlaylistHolding::loadedSeconds() const {
    MutexLock lock(mutex_);
    return loadedSeconds_;
}

int64_t PlaylistHolding::bytes() const {
    std::shared_ptr<ReadAhead> stage;
    {
        MutexLock lock(mutex_);
        stage = stage_;
    }
    return (stage ? stage->bytes() : 0) + cache_->stored() + cache_->segments()->keptBytes();
}

double PlaylistHolding::startSeconds() const {
    std::shared_ptr<ReadAhead> stage;
    {
        MutexLock lock(mutex_);
        stage = stage_;
    }
    // The stage's reading, once open, is what plays: a list that grew since the item's first
    // open read it starts later there.
    if (const auto start = stage ? stage->liveStart() : std::nullopt) {
        return *start;
    }
    return cache_->segments()->live()->start().value_or(0.0);
}

bool PlaylistHolding::account(const PlayerItemLoader::Progress& /*progress*/, bool /*everything*/) {
    // The playlist's bytes tell nothing of its times: its stage tells when to look.
    return false;
}

ItemHolding::Told PlaylistHolding::look(bool ready) {
    Told told;
    MutexLock lock(mutex_);
    if (!stage_ || !ready) {
        return told;
    }
    if (!duration_.isNumeric() && stage_->state() == ReadAhead::State::Ended) {
        // A live list read to the end its end tag gave: its duration is known from now on.
        if (const auto end = cache_->segments()->live()->endSeconds()) {
            duration_ = media::Time::makeWithSeconds(*end, kLiveTimescale);
            told.duration = duration_;
        }
    }
    if (stage_->state() == ReadAhead::State::Failed) {
        // A playlist whose media cannot be read any further: the item fails, with why.
        told.failure =
                stage_->error().value_or(LibavInput::errorFor(AVERROR(EIO), stage_->location()));
    }
    const auto held = stage_->held();
    const double duration = duration_.isNumeric() ? duration_.seconds() : held.until;
    const double end = std::isfinite(duration) ? std::min(held.until, duration) : held.from;
    loadedSeconds_ = held.from > 0 ? 0.0 : std::isinf(held.until) ? held.until : end;
    std::vector<TimeRange> ranges;
    if (end > held.from) {
        const int32_t timescale = duration_.isNumeric() ? duration_.timescale : kLiveTimescale;
        const auto begin = media::Time::makeWithSeconds(held.from, timescale);
        ranges.push_back(
                TimeRange::make(begin, media::Time::makeWithSeconds(end, timescale) - begin));
    }
    told.ranges = std::move(ranges);
    return told;
}

bool PlaylistHolding::startReading(const std::string& location, std::function<void()> changed) {
    MutexLock lock(mutex_);
    if (stage_) {
        return false;
    }
    stage_ = std::make_shared<ReadAhead>(location, cache_, std::move(changed));
    return true;
}

std::shared_ptr<ReadAhead> PlaylistHolding::readAheadOf(const std::string& location) const {
    MutexLock lock(mutex_);
    return stage_ && stage_->location() == location ? stage_ : nullptr;
}

void PlaylistHolding::follow(const PlaybackClock& clock) {
    std::shared_ptr<ReadAhead> stage;
    {
        MutexLock lock(mutex_);
        stage = stage_;
    }
    if (stage) {
        stage->follow(clock);
    }
}

void PlaylistHolding::noteViewSize(int width, int height) {
    if (width > 0 && height > 0) {
        cache_->segments()->wish().setViewSize(width, height);
    }
}

}  // namespace pelmar::av::internal
