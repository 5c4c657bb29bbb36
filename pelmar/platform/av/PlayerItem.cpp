#include "pelmar/platform/av/PlayerItem.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include "pelmar/platform/av/MutableComposition.h"
#include "pelmar/platform/av/PlayerItemLoader.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/internal/ArrivedTime.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/MovieFragments.h"
#include "pelmar/platform/av/internal/PlaybackClock.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/av/internal/SampleMap.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Sandbox.h"

namespace pelmar::av {

namespace {

bool isHttp(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// The one http(s) movie a loaded asset plays from (a remote URLAsset, or a composition whose
// pictures all come from one remote movie, as a subtitled video's); empty otherwise.
std::string remoteSourceOf(const Asset& asset) {
    if (const auto* file = dynamic_cast<const URLAsset*>(&asset)) {
        return file->isRemote() ? file->location() : std::string();
    }
    const auto* composition = dynamic_cast<const MutableComposition*>(&asset);
    if (composition == nullptr) {
        return {};
    }
    std::string source;
    for (const auto& track : composition->compositionTracks()) {
        if (track->mediaType() == TrackMediaType::Text) {
            continue;
        }
        for (const auto& segment : track->segments()) {
            const std::string& url = segment.source ? segment.source->sourceURL() : source;
            if (!isHttp(url) || (!source.empty() && url != source)) {
                return {};
            }
            source = url;
        }
    }
    return source;
}

// A duration a read stage follows: a number, or indefinite (a live playlist's, until its end
// tag comes).
bool followable(const media::Time& duration) {
    return duration.isNumeric()
           || (duration.isValid() && (duration.flags & media::Time::kIndefinite) != 0);
}

// The timescale of a live playlist's times.
constexpr int32_t kLiveTimescale = 1000;

}  // namespace

struct PlayerItem::Upkeep {
    const std::shared_ptr<dispatch::Queue> queue =
            dispatch::Queue::serial("pelmar.player-item.loaded-time");
    std::atomic<bool> queued{false};
};

std::shared_ptr<PlayerItem> PlayerItem::create(std::shared_ptr<Asset> asset) {
    return std::make_shared<PlayerItem>(Key{}, std::move(asset));
}

std::shared_ptr<PlayerItem> PlayerItem::create(std::string url) {
    return create(URLAsset::create(std::move(url)));
}

PlayerItem::PlayerItem(Key, std::shared_ptr<Asset> asset)
    : asset_(std::move(asset)),
      heldQueued_(std::make_shared<std::atomic<bool>>(false)),
      upkeep_(std::make_shared<Upkeep>()),
      maxCacheBytes_(internal::ByteCache::kDefaultMaxBytes) {}

PlayerItem::~PlayerItem() {
    bool probing = false;
    {
        MutexLock lock(mutex_);
        probing = probing_ && fetchStarted_;
    }
    // An asset still probing through this item's bytes, that only its own load holds besides
    // the item, is wanted by nobody: its load is cancelled rather than fetching for itself.
    if (probing && asset_.use_count() <= 2 && asset_->status() == Asset::Status::Loading) {
        asset_->cancelLoading();
    }
    // The read stage joins its thread, which may wait on a silent server until it sees the
    // stop: it goes on the worker, not on the thread that let go of the item.
    std::shared_ptr<internal::ReadAhead> stage;
    {
        MutexLock lock(mutex_);
        stage = std::move(stage_);
    }
    if (stage) {
        upkeep_->queue->async([stage = std::move(stage)] {});
    }
}

void PlayerItem::setMaximumCacheBytes(int64_t bytes) {
    MutexLock lock(mutex_);
    maxCacheBytes_ = bytes > 0 ? bytes : internal::ByteCache::kDefaultMaxBytes;
}

int64_t PlayerItem::maximumCacheBytes() const {
    MutexLock lock(mutex_);
    return maxCacheBytes_;
}

std::optional<Error> PlayerItem::error() const {
    MutexLock lock(mutex_);
    return error_;
}

media::Time PlayerItem::duration() const {
    MutexLock lock(mutex_);
    return duration_;
}

void PlayerItem::load() {
    {
        MutexLock lock(mutex_);
        if (loading_) {
            return;
        }
        loading_ = true;
    }
    if (!asset_) {
        {
            MutexLock lock(mutex_);
            error_ = Error{std::string(kAssetErrorDomain), kAssetErrorUnparsable, "no asset"};
        }
        dispatch::Queue::main()->async(
                [self = shared_from_this()] { self->status.set(Status::Failed); });
        return;
    }
    // A remote asset not loaded yet probes the bytes of the item's own fetch, which starts now
    // with what the probe reads (everything once a player has made the item current).
    const auto remote = std::dynamic_pointer_cast<URLAsset>(asset_);
    if (remote && remote->isRemote() && asset_->status() == Asset::Status::Unknown) {
        std::shared_ptr<internal::ByteCache> cache;
        {
            MutexLock lock(mutex_);
            cache = makeCacheLocked();
            if (cache) {
                fetchURL_ = remote->location();
                probing_ = true;
            }
        }
        if (cache) {
            remote->readThrough(cache);
            updateFetch();
        }
    }
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    asset_->loadValuesAsynchronously([weak] {
        if (auto self = weak.lock()) {
            dispatch::Queue::main()->async([self] { self->finishLoading(); });
        }
    });
}

double PlayerItem::loadedSeconds() const {
    MutexLock lock(mutex_);
    return loadedSeconds_;
}

void PlayerItem::keepWhileAlive(std::shared_ptr<const void> companion) {
    if (!companion) {
        return;
    }
    MutexLock lock(mutex_);
    companions_.push_back(std::move(companion));
}

double PlayerItem::loadedSecondsFrom(double seconds) const {
    MutexLock lock(mutex_);
    if (playlist_) {
        // What the read stage holds, told from its packets: nothing before it, however much
        // after it (to the end, once read to there).
        if (!stage_) {
            return seconds;
        }
        const auto held = stage_->held();
        // The player's nanoseconds against a stream's ticks.
        constexpr double kSameTime = 1e-4;
        if (held.from - kSameTime <= seconds && seconds < held.until) {
            // A live list's end counts once its duration is known.
            return std::isinf(held.until) && !duration_.isNumeric() ? seconds : held.until;
        }
        return seconds;
    }
    if (std::isinf(loadedSeconds_) || seconds < loadedSeconds_) {
        return loadedSeconds_;
    }
    // The bytes of the key frame a seek decodes from lie before the time sought, as a share of
    // the file, but not by much. Stretches told exactly (a fragmented movie's fragments) may
    // start a sound frame or so after the key frame the time sought starts from.
    constexpr double kToldSlack = 0.1;
    const double slack = coverage_ && coverage_->apartTold() ? kToldSlack
                         : duration_.isNumeric() ? std::max(1.0, duration_.seconds() * 0.02)
                                                 : 1.0;
    for (const auto& range : loaded_) {
        if (range.start.seconds() - slack <= seconds && seconds < range.end().seconds()) {
            return range.end().seconds();
        }
    }
    return seconds;
}

void PlayerItem::finishLoading() {
    Status result = Status::ReadyToPlay;
    const std::string remoteSource = remoteSourceOf(*asset_);
    const bool fetch = !remoteSource.empty();
    std::vector<TimeRange> loaded;
    {
        MutexLock lock(mutex_);
        if (asset_->isPlayable() && fetchError_) {
            // The bytes stopped coming before the item was ready.
            error_ = fetchError_;
            result = Status::Failed;
        } else if (asset_->isPlayable()) {
            duration_ = asset_->duration();
            playlist_ = fetch && cache_ && internal::HeldPlaylists::heldBy(*cache_);
            // Only a live playlist's duration is indefinite: it is fetched as any playlist is,
            // also when its asset was probed on a connection of its own.
            const bool fetching = fetch && followable(duration_);
            if (fetching && fetchStarted_) {
                // Fetching since load(): what has arrived so far counts now.
                scheduleCoverage(upkeep_, weak_from_this());
            } else if (fetching) {
                // Fetched once a player makes the item current.
                fetchURL_ = remoteSource;
            } else {
                loadedSeconds_ = std::numeric_limits<double>::infinity();
                loaded.push_back(TimeRange::make(media::Time::zero(), duration_));
            }
        } else {
            error_ = asset_->error().value_or(Error{std::string(kAssetErrorDomain),
                                                    kAssetErrorUnparsable,
                                                    "nothing to play: no audio or video track"});
            result = Status::Failed;
        }
    }
    if (!loaded.empty()) {
        loadedTimeRanges.set(loaded);
    }
    if (result == Status::ReadyToPlay) {
        // Before the status is told: a player that hears it decodes through the stage.
        startReadAhead();
    }
    status.set(result);
    if (result == Status::ReadyToPlay) {
        updateFetch();
        startReadAhead();
    }
}

void PlayerItem::startBuffering() {
    {
        MutexLock lock(mutex_);
        bufferingWanted_ = true;
        // The sample index is read once everything is wanted.
        scheduleCoverage(upkeep_, weak_from_this());
    }
    updateFetch();
    startReadAhead();
}

void PlayerItem::startReadAhead() {
    std::shared_ptr<internal::ReadAhead> stage;
    std::optional<internal::PlaybackClock> followed;
    {
        MutexLock lock(mutex_);
        stage = startReadAheadLocked();
        if (stage && followed_) {
            followed = *followed_;
        }
    }
    if (followed) {
        // A player made the item current before its stage could start: the stage reads for the
        // time it already follows.
        stage->follow(*followed);
    }
}

std::shared_ptr<internal::ReadAhead> PlayerItem::startReadAheadLocked() {
    const std::string location = !fetchedURL_.empty() ? fetchedURL_ : fetchURL_;
    // A playlist only: the byte road's loaded time is told by the bytes held, and its decoder
    // reads them through a stage of its own.
    if (stage_ || !playlist_ || !bufferingWanted_ || !cache_ || location.empty() || fetchError_
        || error_ || !followable(duration_)) {
        return nullptr;
    }
    auto changed = [queued = heldQueued_, weak = weak_from_this()] {
        if (queued->exchange(true)) {
            return;
        }
        dispatch::Queue::main()->async([queued, weak] {
            queued->store(false);
            if (auto self = weak.lock()) {
                self->publishHeld();
            }
        });
    };
    stage_ = std::make_shared<internal::ReadAhead>(location, cache_, std::move(changed));
    return stage_;
}

double PlayerItem::startSeconds() const {
    MutexLock lock(mutex_);
    return playlist_ && cache_ ? cache_->segments()->live()->start().value_or(0.0) : 0.0;
}

std::shared_ptr<internal::ReadAhead> PlayerItem::readAheadOf(const std::string& location) const {
    MutexLock lock(mutex_);
    return stage_ && stage_->location() == location ? stage_ : nullptr;
}

void PlayerItem::noteViewSize(int width, int height) {
    std::shared_ptr<internal::ByteCache> cache;
    {
        MutexLock lock(mutex_);
        cache = playlist_ ? cache_ : nullptr;
    }
    if (cache && width > 0 && height > 0) {
        cache->segments()->wish().setViewSize(width, height);
    }
}

void PlayerItem::followPlayback(const internal::PlaybackClock& clock) {
    std::shared_ptr<internal::ReadAhead> stage;
    {
        MutexLock lock(mutex_);
        stage = stage_;
        followed_ = std::make_unique<internal::PlaybackClock>(clock);
    }
    if (stage) {
        stage->follow(clock);
    }
}

void PlayerItem::publishHeld() {
    std::vector<TimeRange> ranges;
    bool failNow = false;
    {
        MutexLock lock(mutex_);
        if (!playlist_ || !stage_ || !followable(duration_)
            || status.get() != Status::ReadyToPlay) {
            return;
        }
        if (!duration_.isNumeric() && stage_->state() == internal::ReadAhead::State::Ended) {
            // A live list read to the end its end tag gave: its duration is known from now on.
            if (const auto end = cache_->segments()->live()->endSeconds()) {
                duration_ = media::Time::makeWithSeconds(*end, kLiveTimescale);
            }
        }
        if (stage_->state() == internal::ReadAhead::State::Failed && !fetchError_) {
            // A playlist whose media cannot be read any further fails once, with why.
            error_ = stage_->error().value_or(
                    internal::LibavInput::errorFor(AVERROR(EIO), fetchedURL_));
            fetchError_ = error_;
            failNow = true;
        } else {
            const auto held = stage_->held();
            const double duration = duration_.isNumeric() ? duration_.seconds() : held.until;
            const double end = std::isfinite(duration) ? std::min(held.until, duration) : held.from;
            loadedSeconds_ = held.from > 0 ? 0.0 : std::isinf(held.until) ? held.until : end;
            if (end > held.from) {
                const int32_t timescale =
                        duration_.isNumeric() ? duration_.timescale : kLiveTimescale;
                const auto begin = media::Time::makeWithSeconds(held.from, timescale);
                ranges.push_back(TimeRange::make(
                        begin, media::Time::makeWithSeconds(end, timescale) - begin));
            }
            if (ranges == loaded_) {
                return;
            }
            loaded_ = ranges;
        }
    }
    if (failNow) {
        status.set(Status::Failed);
    } else {
        loadedTimeRanges.set(ranges);
    }
}

std::shared_ptr<internal::ByteCache> PlayerItem::makeCacheLocked() {
    if (!cache_) {
        cache_ = internal::ByteCache::create(foundation::Sandbox::temporaryDirectory().string(),
                                             maxCacheBytes_);
        if (cache_) {
            cache_->segments()->setListener([weak = weak_from_this()](int waiting) {
                dispatch::Queue::main()->async([weak, waiting] {
                    if (auto self = weak.lock()) {
                        self->noteFurtherFiles(waiting);
                    }
                });
            });
        }
    }
    return cache_;
}

void PlayerItem::noteFurtherFiles(int /*waiting*/) {
    bool failNow = false;
    std::vector<TimeRange> ranges;
    {
        MutexLock lock(mutex_);
        if (!cache_) {
            return;
        }
        const auto& store = cache_->segments();
        if (auto failure = store->failure(); failure && !fetchError_) {
            fetchError_ = failure;
            failNow = status.get() == Status::ReadyToPlay;
            if (failNow) {
                error_ = std::move(failure);
            }
        }
        ranges = loaded_;
    }
    if (failNow) {
        status.set(Status::Failed);
    } else {
        // Told again, so that a player looks at what has loaded from its time once more.
        loadedTimeRanges.set(ranges);
    }
}

std::shared_ptr<internal::ByteCache> PlayerItem::fetchedBytes() const {
    MutexLock lock(mutex_);
    return cache_;
}

std::shared_ptr<internal::ByteCache> PlayerItem::fetchedBytesOf(const std::string& location) const {
    MutexLock lock(mutex_);
    return cache_ && location == fetchedURL_ ? cache_ : nullptr;
}

void PlayerItem::updateFetch() {
    std::string url;
    std::shared_ptr<internal::ByteCache> cache;
    bool whole = false;
    {
        MutexLock lock(mutex_);
        if (fetchURL_.empty() || fetchError_) {
            return;
        }
        if (fetchStarted_) {
            if (bufferingWanted_ && loader_) {
                loader_->fetchWhole();
            }
            return;
        }
        if (!probing_ && !bufferingWanted_) {
            return;
        }
        cache = makeCacheLocked();
        if (!cache) {
            return;
        }
        fetchStarted_ = true;
        url = fetchURL_;
        whole = bufferingWanted_;
    }
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    auto handler = [weak](const PlayerItemLoader::Progress& progress) {
        if (!progress.error.empty()) {
            dispatch::Queue::main()->async([weak, progress] {
                if (auto self = weak.lock()) {
                    self->failFetch(progress);
                }
            });
        } else if (auto self = weak.lock()) {
            self->noteProgress(progress);
        }
    };
    auto loader = PlayerItemLoader::start(url, std::move(handler), std::move(cache), whole);
    MutexLock lock(mutex_);
    fetchedURL_ = url;
    loader_ = std::move(loader);
    if (bufferingWanted_ && !whole) {
        // Made current meanwhile.
        loader_->fetchWhole();
    }
}

void PlayerItem::failFetch(const PlayerItemLoader::Progress& progress) {
    bool failNow = false;
    {
        MutexLock lock(mutex_);
        if (fetchError_ || std::isinf(loadedSeconds_)) {
            return;
        }
        Error error =
                internal::LibavInput::fetchErrorFor(progress.failure, progress.error, fetchedURL_);
        fetchError_ = error;
        failNow = status.get() == Status::ReadyToPlay;
        if (failNow) {
            error_ = std::move(error);
        }
    }
    if (failNow) {
        status.set(Status::Failed);
    }
}

void PlayerItem::noteProgress(const PlayerItemLoader::Progress& progress) {
    {
        MutexLock lock(mutex_);
        progress_ = progress;
    }
    scheduleCoverage(upkeep_, weak_from_this());
}

void PlayerItem::scheduleCoverage(const std::shared_ptr<Upkeep>& upkeep,
                                  const std::weak_ptr<PlayerItem>& item) {
    if (upkeep->queued.exchange(true)) {
        // The look waiting will see what has changed meanwhile.
        return;
    }
    upkeep->queue->async([upkeep, item] {
        upkeep->queued = false;
        if (auto self = item.lock()) {
            self->updateCoverage();
        }
    });
}

bool PlayerItem::notePlaylistLocked() {
    // Once the fetch's first bytes tell what the movie is: an asset loaded before the item took
    // it (its duration read first) probed on a connection of its own, not through the cache.
    constexpr int64_t kHeadBytes = 64;
    if (playlist_ || playlistSettled_ || !cache_ || !fetchStarted_ || !followable(duration_)) {
        return false;
    }
    playlist_ = internal::HeldPlaylists::heldBy(*cache_).has_value();
    playlistSettled_ = playlist_ || cache_->contiguous() >= kHeadBytes || progress_.finished;
    return playlist_;
}

void PlayerItem::updateCoverage() {
    PlayerItemLoader::Progress progress;
    std::shared_ptr<internal::TimeCoverage> coverage;
    bool becamePlaylist = false;
    {
        MutexLock lock(mutex_);
        becamePlaylist = notePlaylistLocked();
    }
    if (becamePlaylist) {
        startReadAhead();
        return;
    }
    {
        MutexLock lock(mutex_);
        if (std::isinf(loadedSeconds_) || !duration_.isNumeric() || fetchError_ || playlist_) {
            // Before the item is ready its duration is unknown: the count waits for it. A
            // playlist's time is told by its read stage.
            return;
        }
        progress = progress_;
        if (!coverage_) {
            coverage_ = std::make_shared<internal::TimeCoverage>(duration_.seconds());
        }
        coverage = coverage_;
    }
    Loaded next;
    // Every byte there is has arrived: told once, with the last of them.
    next.whole = progress.finished
                 || (progress.expected > 0 && progress.contiguous >= progress.expected);
    if (!next.whole) {
        readSampleMap(progress);
        if (fragments_) {
            fragments_->advance(progress.stretches);
        }
        coverage->stored(progress.stretches, progress.expected);
    }
    const auto times = next.whole ? std::vector<std::pair<double, double>>() : coverage->times();
    bool post = false;
    {
        MutexLock lock(mutex_);
        next.ranges = next.whole ? std::vector{TimeRange::make(media::Time::zero(), duration_)}
                                 : loadedRangesLocked(times);
        pending_ = std::move(next);
        post = !publishQueued_;
        publishQueued_ = true;
    }
    if (post) {
        dispatch::Queue::main()->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->publishLoaded();
            }
        });
    }
}

void PlayerItem::publishLoaded() {
    std::vector<TimeRange> ranges;
    std::shared_ptr<PlayerItemLoader> finishedLoader;
    std::unique_ptr<internal::ArrivedTime> finishedScan;
    // Both join a thread of theirs: they end on the worker, not on the main thread.
    const auto release = [this, &finishedLoader, &finishedScan] {
        if (finishedLoader || finishedScan) {
            upkeep_->queue->async(
                    [loader = std::move(finishedLoader),
                     scan = std::shared_ptr<internal::ArrivedTime>(std::move(finishedScan))] {});
        }
    };
    {
        MutexLock lock(mutex_);
        publishQueued_ = false;
        if (!pending_ || std::isinf(loadedSeconds_)) {
            return;
        }
        Loaded next = std::move(*pending_);
        pending_.reset();
        if (next.whole) {
            loadedSeconds_ = std::numeric_limits<double>::infinity();
            finishedLoader = std::move(loader_);
            finishedScan = std::move(arrived_);
        } else {
            const auto& front = next.ranges;
            loadedSeconds_ = !front.empty() && front.front().start.seconds() == 0
                                     ? front.front().end().seconds()
                                     : 0.0;
        }
        if (next.ranges == loaded_) {
            release();
            return;
        }
        loaded_ = std::move(next.ranges);
        ranges = loaded_;
    }
    release();
    loadedTimeRanges.set(ranges);
}

void PlayerItem::readSampleMap(const PlayerItemLoader::Progress& progress) {
    std::shared_ptr<internal::ByteCache> cache;
    std::shared_ptr<internal::TimeCoverage> coverage;
    std::string location;
    {
        MutexLock lock(mutex_);
        // Only once the item fetches everything: reading the index counts as a read near the
        // file's end, which a fetch of the head alone must not take as a reason to go on. An
        // index whose bytes have not all arrived is read again once the bytes held have doubled,
        // so a large one costs a few reads, not one for each count.
        if (sampleMapSettled_ || !bufferingWanted_ || !cache_ || !coverage_
            || progress.received < 2 * sampleMapTriedAt_) {
            return;
        }
        sampleMapTriedAt_ = std::max<int64_t>(progress.received, 1);
        cache = cache_;
        coverage = coverage_;
        location = fetchedURL_;
    }
    // Read without the lock: it parses the index, from bytes that have arrived only.
    bool failedForNow = false;
    std::unique_ptr<internal::SampleMap> map =
            internal::SampleMap::read(cache, location, failedForNow);
    if (map) {
        coverage->samples(map->take());
    }
    // A fragmented movie tells its time as its fragments arrive, another movie without a sample
    // index as its packets do.
    if (!map && !failedForNow) {
        fragments_ = internal::MovieFragments::open(cache, coverage);
    }
    // The packets read tell their time at once, also while no more bytes come.
    auto advanced = [upkeep = upkeep_, item = weak_from_this()] { scheduleCoverage(upkeep, item); };
    auto arrived = !map && !failedForNow && !fragments_ ? std::make_unique<internal::ArrivedTime>(
                           std::move(cache), location, coverage, advanced)
                                                        : nullptr;
    MutexLock lock(mutex_);
    sampleMapSettled_ = map || !failedForNow;
    if (arrived && !arrived_) {
        arrived_ = std::move(arrived);
    }
}

std::vector<TimeRange> PlayerItem::loadedRangesLocked(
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

}  // namespace pelmar::av
