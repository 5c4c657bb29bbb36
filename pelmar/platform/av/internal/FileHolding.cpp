#include "pelmar/platform/av/internal/FileHolding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pelmar/platform/av/internal/ArrivedTime.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/MovieFragments.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/av/internal/SampleMap.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"

namespace pelmar::av::internal {

FileHolding::FileHolding(media::Time duration,
                         std::shared_ptr<ByteCache> cache,
                         std::string location,
                         std::function<void()> advanced)
    : duration_(duration),
      cache_(std::move(cache)),
      location_(std::move(location)),
      advanced_(std::move(advanced)),
      coverage_(std::make_shared<TimeCoverage>(duration.seconds())) {}

FileHolding::FileHolding(Key, media::Time duration) : duration_(duration) {
    MutexLock lock(mutex_);
    loadedSeconds_ = std::numeric_limits<double>::infinity();
    loaded_.push_back(TimeRange::make(media::Time::zero(), duration_));
}

std::shared_ptr<FileHolding> FileHolding::whole(media::Time duration) {
    return std::make_shared<FileHolding>(Key{}, duration);
}

FileHolding::~FileHolding() = default;

double FileHolding::endFrom(double seconds,
                            double fromStart,
                            const std::vector<TimeRange>& ranges,
                            double slack) {
    if (std::isinf(fromStart) || seconds < fromStart) {
        return fromStart;
    }
    for (const auto& range : ranges) {
        if (range.start.seconds() - slack <= seconds && seconds < range.end().seconds()) {
            return range.end().seconds();
        }
    }
    return seconds;
}

double FileHolding::slackFor(bool told, const media::Time& duration) {
    return told                   ? kToldSlack
           : duration.isNumeric() ? std::max(1.0, duration.seconds() * 0.02)
                                  : 1.0;
}

double FileHolding::loadedSecondsFrom(double seconds) const {
    MutexLock lock(mutex_);
    // The bytes of the key frame a seek decodes from lie before the time sought, as a share of
    // the file, but not by much.
    return endFrom(seconds, loadedSeconds_, loaded_,
                   slackFor(coverage_ && coverage_->apartTold(), duration_));
}

double FileHolding::loadedSeconds() const {
    MutexLock lock(mutex_);
    return loadedSeconds_;
}

int64_t FileHolding::bytes() const {
    std::shared_ptr<ReadAhead> stage;
    {
        MutexLock lock(mutex_);
        stage = stage_;
    }
    return (cache_ ? cache_->stored() : 0) + (stage ? stage->bytes() : 0);
}

std::shared_ptr<ReadAhead> FileHolding::readAheadOf(const std::string& location) const {
    if (location.empty() || (!location_.empty() && location != location_)) {
        return nullptr;
    }
    MutexLock lock(mutex_);
    if (!stage_) {
        stage_ = std::make_shared<ReadAhead>(location, cache_);
    }
    return stage_->location() == location ? stage_ : nullptr;
}

bool FileHolding::account(const PlayerItemLoader::Progress& progress, bool everything) {
    {
        MutexLock lock(mutex_);
        if (!coverage_ || std::isinf(loadedSeconds_) || !duration_.isNumeric()) {
            return false;
        }
    }
    Loaded next;
    // Every byte there is has arrived: told once, with the last of them.
    next.whole = progress.finished
                 || (progress.expected > 0 && progress.contiguous >= progress.expected);
    if (!next.whole) {
        readSampleMap(progress, everything);
        if (fragments_) {
            fragments_->advance(progress.stretches);
        }
        coverage_->stored(progress.stretches, progress.expected);
    }
    const auto times = next.whole ? std::vector<std::pair<double, double>>() : coverage_->times();
    MutexLock lock(mutex_);
    next.ranges = next.whole ? std::vector{TimeRange::make(media::Time::zero(), duration_)}
                             : rangesLocked(times);
    pending_ = std::move(next);
    return true;
}

ItemHolding::Told FileHolding::look(bool /*ready*/) {
    Told told;
    MutexLock lock(mutex_);
    if (!pending_ || std::isinf(loadedSeconds_)) {
        return told;
    }
    Loaded next = std::move(*pending_);
    pending_.reset();
    if (next.whole) {
        loadedSeconds_ = std::numeric_limits<double>::infinity();
        told.whole = true;
        told.leftovers = std::shared_ptr<ArrivedTime>(std::move(arrived_));
    } else {
        const auto& front = next.ranges;
        loadedSeconds_ = !front.empty() && front.front().start.seconds() == 0
                                 ? front.front().end().seconds()
                                 : 0.0;
    }
    if (next.ranges != loaded_) {
        loaded_ = std::move(next.ranges);
        told.ranges = loaded_;
    }
    return told;
}

void FileHolding::readSampleMap(const PlayerItemLoader::Progress& progress, bool everything) {
    {
        MutexLock lock(mutex_);
        // Only once the item fetches everything: reading the index counts as a read near the
        // file's end, which a fetch of the head alone must not take as a reason to go on. An
        // index whose bytes have not all arrived is read again once the bytes held have doubled,
        // so a large one costs a few reads, not one for each count.
        if (sampleMapSettled_ || !everything || !cache_
            || progress.received < 2 * sampleMapTriedAt_) {
            return;
        }
        sampleMapTriedAt_ = std::max<int64_t>(progress.received, 1);
    }
    // Read without the lock: it parses the index, from bytes that have arrived only.
    bool failedForNow = false;
    std::unique_ptr<SampleMap> map = SampleMap::read(cache_, location_, failedForNow);
    if (map) {
        coverage_->samples(map->take());
    }
    // A fragmented movie tells its time as its fragments arrive, another movie without a sample
    // index as its packets do.
    if (!map && !failedForNow) {
        fragments_ = MovieFragments::open(cache_, coverage_);
    }
    // The packets read tell their time at once, also while no more bytes come.
    auto arrived = !map && !failedForNow && !fragments_
                           ? std::make_unique<ArrivedTime>(cache_, location_, coverage_, advanced_)
                           : nullptr;
    MutexLock lock(mutex_);
    sampleMapSettled_ = map || !failedForNow;
    if (arrived && !arrived_) {
        arrived_ = std::move(arrived);
    }
}

std::vector<TimeRange> FileHolding::rangesLocked(
        const std::vector<std::pair<double, double>>& times) {
    const int32_t timescale = duration_.timescale;
    const auto range = [&](double start, double end) {
        const auto begin = media::Time::makeWithSeconds(start, timescale);
        return TimeRange::make(begin, media::Time::makeWithSeconds(end, timescale) - begin);
    };
    // The range from the start only ever grows: what was told stays, and joins the stretches
    // it reaches.
    double fromStart = toldFromStart_;
    size_t next = 0;
    for (; next < times.size() && times[next].first <= fromStart; ++next) {
        fromStart = std::max(fromStart, times[next].second);
    }
    std::vector<TimeRange> now;
    if (fromStart > 0) {
        now.push_back(range(0, fromStart));
    }
    for (; next < times.size(); ++next) {
        now.push_back(range(times[next].first, times[next].second));
    }
    toldFromStart_ = fromStart;
    return now;
}

}  // namespace pelmar::av::internal
