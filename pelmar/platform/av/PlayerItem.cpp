#include "pelmar/platform/av/PlayerItem.h"

#include <atomic>
#include <cmath>
#include <string_view>

#include "pelmar/platform/av/MutableComposition.h"
#include "pelmar/platform/av/PlayerItemLoader.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FileHolding.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/PlaybackClock.h"
#include "pelmar/platform/av/internal/PlaylistHolding.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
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
      lookQueued_(std::make_shared<std::atomic<bool>>(false)),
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
    // The holding's read stage or packet reader joins its thread, which may wait on a silent
    // server until it sees the stop: it goes on the worker, not on the thread that let go of
    // the item.
    std::shared_ptr<internal::ItemHolding> holding;
    {
        MutexLock lock(mutex_);
        holding = std::move(holding_);
    }
    if (holding) {
        upkeep_->queue->async([holding = std::move(holding)] {});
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
    return holding_ ? holding_->loadedSeconds() : 0.0;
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
    return holding_ ? holding_->loadedSecondsFrom(seconds) : seconds;
}

int64_t PlayerItem::bytesHeld() const {
    std::shared_ptr<internal::ItemHolding> holding;
    {
        MutexLock lock(mutex_);
        holding = holding_;
    }
    return holding ? holding->bytes() : 0;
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
            fetched_ = fetching;
            // Held whole, or a playlist's, from now on; a fetched file's once the fetch's first
            // bytes say it is not a playlist.
            holdingLocked();
            if (!fetching) {
                loaded.push_back(TimeRange::make(media::Time::zero(), duration_));
            } else if (fetchStarted_) {
                // Fetching since load(): what has arrived so far counts now.
                scheduleCoverage(upkeep_, weak_from_this());
            } else {
                // Fetched once a player makes the item current.
                fetchURL_ = remoteSource;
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
    std::shared_ptr<internal::ItemHolding> holding;
    std::optional<internal::PlaybackClock> followed;
    {
        MutexLock lock(mutex_);
        holding = startReadingLocked();
        if (holding && followed_) {
            followed = *followed_;
        }
    }
    if (followed) {
        // A player made the item current before its reading could start: it reads for the time
        // the player already follows.
        holding->follow(*followed);
    }
}

std::shared_ptr<internal::ItemHolding> PlayerItem::startReadingLocked() {
    const std::string location = !fetchedURL_.empty() ? fetchedURL_ : fetchURL_;
    if (!holding_ || !bufferingWanted_ || location.empty() || fetchError_ || error_
        || !followable(duration_)) {
        return nullptr;
    }
    auto changed = [queued = lookQueued_, weak = weak_from_this()] { scheduleLook(queued, weak); };
    return holding_->startReading(location, std::move(changed)) ? holding_ : nullptr;
}

std::shared_ptr<internal::ItemHolding> PlayerItem::holdingLocked() {
    if (holding_ || !fetched_) {
        return holding_;
    }
    if (!*fetched_) {
        holding_ = internal::FileHolding::whole(duration_);
    } else if (playlist_ && cache_) {
        holding_ = std::make_shared<internal::PlaylistHolding>(cache_, duration_);
    } else if (playlistSettled_ && cache_ && duration_.isNumeric()) {
        auto advanced = [upkeep = upkeep_, item = weak_from_this()] {
            scheduleCoverage(upkeep, item);
        };
        holding_ = std::make_shared<internal::FileHolding>(duration_, cache_, fetchURL_,
                                                           std::move(advanced));
    }
    if (holding_ && viewSize_) {
        // A size painted before the holding was made counts from its first choice.
        holding_->noteViewSize(viewSize_->first, viewSize_->second);
    }
    return holding_;
}

double PlayerItem::startSeconds() const {
    MutexLock lock(mutex_);
    return holding_ ? holding_->startSeconds() : 0.0;
}

std::shared_ptr<internal::ReadAhead> PlayerItem::readAheadOf(const std::string& location) const {
    MutexLock lock(mutex_);
    return holding_ ? holding_->readAheadOf(location) : nullptr;
}

void PlayerItem::noteViewSize(int width, int height) {
    std::shared_ptr<internal::ItemHolding> holding;
    {
        MutexLock lock(mutex_);
        viewSize_ = std::make_pair(width, height);
        holding = holding_;
    }
    if (holding) {
        holding->noteViewSize(width, height);
    }
}

void PlayerItem::followPlayback(const internal::PlaybackClock& clock) {
    std::shared_ptr<internal::ItemHolding> holding;
    {
        MutexLock lock(mutex_);
        holding = holding_;
        followed_ = std::make_unique<internal::PlaybackClock>(clock);
    }
    if (holding) {
        holding->follow(clock);
    }
}

void PlayerItem::scheduleLook(const std::shared_ptr<std::atomic<bool>>& queued,
                              const std::weak_ptr<PlayerItem>& item) {
    if (queued->exchange(true)) {
        // The look waiting will see what has changed meanwhile.
        return;
    }
    dispatch::Queue::main()->async([queued, item] {
        queued->store(false);
        if (auto self = item.lock()) {
            self->publishHolding();
        }
    });
}

void PlayerItem::publishHolding() {
    std::vector<TimeRange> ranges;
    bool failNow = false;
    bool publish = false;
    std::shared_ptr<PlayerItemLoader> finishedLoader;
    std::shared_ptr<void> leftovers;
    {
        MutexLock lock(mutex_);
        if (!holding_) {
            return;
        }
        auto told = holding_->look(status.get() == Status::ReadyToPlay);
        if (told.duration) {
            duration_ = *told.duration;
        }
        if (told.whole) {
            finishedLoader = std::move(loader_);
        }
        leftovers = std::move(told.leftovers);
        if (told.failure && !fetchError_) {
            error_ = std::move(told.failure);
            fetchError_ = error_;
            failNow = true;
        } else if (told.ranges && *told.ranges != loaded_) {
            loaded_ = std::move(*told.ranges);
            ranges = loaded_;
            publish = true;
        }
    }
    // Both join a thread of theirs: they end on the worker, not on the main thread.
    if (finishedLoader || leftovers) {
        upkeep_->queue->async(
                [loader = std::move(finishedLoader), leftovers = std::move(leftovers)] {});
    }
    if (failNow) {
        status.set(Status::Failed);
    } else if (publish) {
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
        if (fetchError_ || (holding_ && std::isinf(holding_->loadedSeconds()))) {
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
    std::shared_ptr<internal::ItemHolding> holding;
    PlayerItemLoader::Progress progress;
    bool everything = false;
    bool madeNow = false;
    bool failed = false;
    {
        MutexLock lock(mutex_);
        notePlaylistLocked();
        const bool had = holding_ != nullptr;
        holding = holdingLocked();
        // Before the item is ready and its fetch's first bytes have told what its movie is,
        // there is nothing to hold: the count waits for it.
        if (!holding) {
            return;
        }
        madeNow = !had;
        progress = progress_;
        everything = bufferingWanted_;
        failed = fetchError_.has_value();
    }
    if (madeNow) {
        startReadAhead();
    }
    if (!failed && holding->account(progress, everything)) {
        scheduleLook(lookQueued_, weak_from_this());
    }
}

}  // namespace pelmar::av
