#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar/platform/av/Asset.h"
#include "pelmar/platform/av/PlayerItemLoader.h"
#include "pelmar/platform/av/TimeRange.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/foundation/Observable.h"
#include "pelmar/platform/media/Time.h"
#include "pelmar/platform/sync/Mutex.h"

// PlayerItem: one asset as a player presents it: its status (unknown until the asset has loaded,
// then ready to play, or failed when the asset cannot be read or has neither audio nor video),
// its duration once ready, the stretch of it that has loaded, and the notifications players post
// about it with the item as sender. A local item has loaded whole once it is ready. An HTTP item
// fetches its bytes (PlayerItemLoader) into a byte cache (an unlinked file in the app's temporary
// folder) that its asset's probe and the player's decoder read (also for a composition whose
// pictures all come from one remote movie, as a subtitled video's): load() fetches only what the
// probe reads, by HTTP range; once a player makes the item current every byte is fetched, those
// the decoder waits for first, none twice. What the item holds is told by one holding
// (internal::ItemHolding), made once the item is ready and knows what its movie is (an HTTP
// movie's kind is known from the asset's probe through the item's fetch, or, for an asset loaded
// before the item took it, from the fetch's first bytes), and asked the same way whatever its
// kind: its loaded ranges, the loaded time from a time (loadedSecondsFrom()), where playing
// starts, the read stage, the view's size. A file's (internal::FileHolding) is whole from the
// start for a local item; for an HTTP one, its loaded ranges are the times whose media samples
// have arrived, told from the movie's sample index (the index and other bytes that hold no
// samples never count); for a movie without one up front (fragmented MPEG-4, MPEG-TS,
// Matroska, WebM), the range from the start is the time whose fragments or packets have arrived
// in every stream, read as they come, and a stretch of bytes apart from the start counts as
// the same share of the duration as of the bytes; all of it once every byte has. That account
// (internal::TimeCoverage) is kept up off the main thread, at a cost that follows the bytes
// that arrive rather than the length of the movie. An HLS playlist's (internal::PlaylistHolding),
// whose bytes tell nothing of its times, starts its read stage (internal::ReadAhead) once the
// item is ready, current (startBuffering()) and known to be a playlist, whichever comes last;
// the stage follows the player's time from the last one given (followPlayback()) and reads the
// media ahead of it whether or not its pictures are shown, and the item's loaded range is what
// the stage holds, told from its packets (ReadAhead::held()). At most one look at the holding
// waits on the main queue at a time; what it tells becomes the item's loaded ranges there. A
// player plays only what has loaded: reaching the end of a loaded range while playing stalls
// until more arrives.
// Ownership: made by create() and held by shared_ptr; holds its asset, its loader (which refers
//     to it weakly), the cache file, removed with the last of them, its one holding (let go on
//     its worker, as the holding's read stage or packet reader joins a thread), and what
//     keepWhileAlive() gave it. Players hold their items;
//     dropping the item stops its fetch at once, and a load of its asset that nobody else holds
//     is cancelled with it (no request reaches the server after the item is gone).
// Threads: thread-safe. The asset loads in the background once a player takes the item (or
//     load() is called); status and loadedTimeRanges then change on the main thread, so their
//     observers run there.
// Errors: error() once the status is Failed: the asset's error (kAssetErrorDomain), or
//     kAssetErrorUnparsable when it has no audio or video track. An HTTP item's fetch asks again
//     for a transfer that breaks off or stalls, from its first missing byte, a bounded number of
//     times; when that fails too (retries spent, an answer that contradicts an earlier one, or a
//     server that sends nothing for kFetchTimeoutSeconds while bytes are asked for) the item
//     fails: its status turns to Failed (also after ReadyToPlay) with the fetch's error
//     (kAssetErrorUnreadable, or kAssetErrorNotFound for a 404), so a player that plays it posts
//     kPlayerItemFailedToPlayToEndTimeNotification and stops. The further files of an HLS item
//     (segments, keys, variant playlists) come by the same rules (internal::FurtherFetch): while
//     one waits to be asked for again, its read stage holds nothing past it, so that a player
//     waits there; one that cannot be fetched, or media its stage cannot read, fails the item
//     with an error naming it.
// Limits: an HTTP item keeps at most maximumCacheBytes() (ByteCache::kDefaultMaxBytes unless
//     set); a larger movie fails to load, or stops loading, with an error that says so.

namespace pelmar::av {

namespace internal {
class ByteCache;
class ItemHolding;
class ReadAhead;
struct PlaybackClock;
}  // namespace internal

// Posted on the main thread by the player when an item has played to its end; sender: the item.
inline constexpr std::string_view kPlayerItemDidPlayToEndTimeNotification =
        "AVPlayerItemDidPlayToEndTimeNotification";
// Posted when an item that was asked to play fails; sender: the item; userInfo "error": its text.
inline constexpr std::string_view kPlayerItemFailedToPlayToEndTimeNotification =
        "AVPlayerItemFailedToPlayToEndTimeNotification";
// Posted when playback reaches the end of what has loaded while playing; sender: the item.
inline constexpr std::string_view kPlayerItemPlaybackStalledNotification =
        "AVPlayerItemPlaybackStalledNotification";
// Posted when a seek moves the item's time; sender: the item.
inline constexpr std::string_view kPlayerItemTimeJumpedNotification =
        "AVPlayerItemTimeJumpedNotification";

class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    enum class Status : int { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

    // How long an HTTP item's server may send nothing while bytes are asked for before the item
    // fails (URLAsset's network time-out).
    static constexpr double kFetchTimeoutSeconds = URLAsset::kNetworkTimeoutSeconds;

    static std::shared_ptr<PlayerItem> create(std::shared_ptr<Asset> asset);

    // An item over URLAsset::create(url).
    static std::shared_ptr<PlayerItem> create(std::string url);

    PlayerItem(const PlayerItem&) = delete;
    PlayerItem& operator=(const PlayerItem&) = delete;

    const std::shared_ptr<Asset>& asset() const { return asset_; }

    // Changes on the main thread after load(): to ReadyToPlay or Failed, and from ReadyToPlay to
    // Failed when an HTTP item's fetch fails.
    foundation::Observable<Status> status{Status::Unknown};

    // What has loaded: empty until the item is ready and, for an HTTP item, until its first bytes
    // have arrived; then the loaded stretches in order (one from 0 for bytes fetched from the
    // start). Changes on the main thread.
    foundation::Observable<std::vector<TimeRange>> loadedTimeRanges;

    std::optional<Error> error() const;

    // Invalid until the item is ready; the asset's duration then. A live HLS playlist's is
    // indefinite (media::Time::indefinite()) until its end tag has come and its last segment has
    // been read: the end of that segment from then on.
    media::Time duration() const;

    // Where playing the item starts: 0, or for a live HLS playlist the time near its live edge
    // (internal::LivePlaylist) where its media is read from; earlier times cannot be played.
    double startSeconds() const;

    // Starts loading the asset once; later calls do nothing.
    void load();

    // The end of what has loaded from the start, in seconds; infinite once everything has (or for
    // an item whose duration is not a number), 0 before the item is ready.
    double loadedSeconds() const;

    // The end of what the item's holding holds from `seconds`; `seconds` itself before the item
    // holds anything. A file's: the end of the loaded range that `seconds` falls in (a range
    // starting a little after it counts: the bytes of a seek's key frame lie before its time),
    // `seconds` when none does, infinite once everything has loaded. A playlist's: the end of
    // what its read stage holds (infinite once read to the end, when the duration is known) for
    // a time within it, else `seconds`.
    double loadedSecondsFrom(double seconds) const;

    // The bytes the item keeps now, whatever its kind: its cache (a file's bytes; a playlist's
    // text and its kept segments), and the packets its read stage holds. 0 before it is ready.
    int64_t bytesHeld() const;

    // The bound on the bytes an HTTP item keeps on disk (a playlist's kept segments: within it
    // and within SegmentStore::kDefaultMaxBytes); set before the item loads.
    void setMaximumCacheBytes(int64_t bytes);
    int64_t maximumCacheBytes() const;

    // Called by a player that makes the item current: an HTTP item fetches all its bytes (once it
    // is ready, if it is not yet). Later calls do nothing.
    void startBuffering();

    // The bytes of an HTTP item as its fetch brings them, for the player's decoder; null for other
    // items and before the fetch has begun.
    std::shared_ptr<internal::ByteCache> fetchedBytes() const;

    // The same when `location` is the movie the item fetches (the decoder's source), else null.
    std::shared_ptr<internal::ByteCache> fetchedBytesOf(const std::string& location) const;

    // The read stage of an HTTP item that a player has made current, when `location` is the
    // movie it reads (the decoder's source); null otherwise.
    std::shared_ptr<internal::ReadAhead> readAheadOf(const std::string& location) const;

    // The size the item's pictures are shown at, for the choice of an HLS master's variant;
    // kept from the first call, also before the item is ready.
    void noteViewSize(int width, int height);

    // The player's time, for the read stage of the item (see readAheadOf()).
    void followPlayback(const internal::PlaybackClock& clock);

    // Holds `companion` (a file its asset reads, say) until the item goes.
    void keepWhileAlive(std::shared_ptr<const void> companion);

private:
    struct Key {};

public:
    PlayerItem(Key, std::shared_ptr<Asset> asset);
    ~PlayerItem();

private:
    void finishLoading();
    // The one place the fetch starts or widens: it starts once its URL is known and either the
    // asset probes through it or buffering is wanted; it fetches everything once buffering is.
    void updateFetch();

    // The worker that keeps the loaded time, and whether a look of its is waiting.
    struct Upkeep;

    // On the fetch's thread: keeps the count and has the worker look at it.
    void noteProgress(const PlayerItemLoader::Progress& progress);
    // Has the worker look at the latest count and packets: once for any number of calls
    // meanwhile, from any thread (also the item's own packet reader, which holds no reference to
    // the item).
    static void scheduleCoverage(const std::shared_ptr<Upkeep>& upkeep,
                                 const std::weak_ptr<PlayerItem>& item);
    // Whether the fetch's bytes have just told that the movie is a playlist (true once).
    bool notePlaylistLocked() PELMAR_REQUIRES(mutex_);
    // The one place the kind of the item's holding is decided: made once the item is ready and
    // knows what its movie is (held whole from the start when it is not fetched, else a
    // playlist's or a file's, as the fetch's bytes tell); null until then.
    std::shared_ptr<internal::ItemHolding> holdingLocked() PELMAR_REQUIRES(mutex_);
    // On the worker: hands the holding the fetch's latest count (once it is made).
    void updateCoverage();
    // Has the main thread look at the holding: once for any number of calls meanwhile, from any
    // thread (also the holding's own threads, which hold no reference to the item).
    static void scheduleLook(const std::shared_ptr<std::atomic<bool>>& queued,
                             const std::weak_ptr<PlayerItem>& item);
    // On the main thread: what the holding tells becomes the item's: its loaded ranges, a
    // duration it now knows, a failure (the item fails once), the end of the fetch.
    void publishHolding();
    // The fetch failed for good: the item fails (now, or once it is ready).
    void failFetch(const PlayerItemLoader::Progress& progress);
    // Once the item is ready, current and holding, its holding starts reading ahead (a
    // playlist's only).
    void startReadAhead();
    // The holding when it started reading now, else null.
    std::shared_ptr<internal::ItemHolding> startReadingLocked() PELMAR_REQUIRES(mutex_);
    // Main thread: the item's further files (its SegmentStore) wait (`waiting` of them, as a
    // change left them) or failed.
    void noteFurtherFiles(int waiting);
    // Makes the cache the fetch fills and that the asset and the decoder read; null on failure.
    std::shared_ptr<internal::ByteCache> makeCacheLocked() PELMAR_REQUIRES(mutex_);

    const std::shared_ptr<Asset> asset_;
    mutable Mutex mutex_;
    bool loading_ PELMAR_GUARDED_BY(mutex_) = false;
    media::Time duration_ PELMAR_GUARDED_BY(mutex_);
    std::optional<Error> error_ PELMAR_GUARDED_BY(mutex_);
    bool bufferingWanted_ PELMAR_GUARDED_BY(mutex_) = false;
    // The URL the item's bytes come from; empty when they are not fetched.
    std::string fetchURL_ PELMAR_GUARDED_BY(mutex_);
    // The asset probes through the cache: the fetch starts before buffering is wanted.
    bool probing_ PELMAR_GUARDED_BY(mutex_) = false;
    bool fetchStarted_ PELMAR_GUARDED_BY(mutex_) = false;
    // Why the fetch failed, once it has.
    std::optional<Error> fetchError_ PELMAR_GUARDED_BY(mutex_);
    // Set once the item is ready: whether its movie comes through its fetch.
    std::optional<bool> fetched_ PELMAR_GUARDED_BY(mutex_);
    // The movie is a playlist: its loaded time is what its read stage holds, not its bytes.
    bool playlist_ PELMAR_GUARDED_BY(mutex_) = false;
    // The fetch's first bytes have told whether the movie is a playlist.
    bool playlistSettled_ PELMAR_GUARDED_BY(mutex_) = false;
    // What the item holds, one of a kind (see holdingLocked()).
    std::shared_ptr<internal::ItemHolding> holding_ PELMAR_GUARDED_BY(mutex_);
    // The size last noted for the pictures, handed to the holding once it is made.
    std::optional<std::pair<int, int>> viewSize_ PELMAR_GUARDED_BY(mutex_);
    // The player's time as last given (followPlayback()), for a holding that reads later.
    std::unique_ptr<internal::PlaybackClock> followed_ PELMAR_GUARDED_BY(mutex_);
    // A look at the holding waits on the main queue.
    const std::shared_ptr<std::atomic<bool>> lookQueued_;
    std::shared_ptr<PlayerItemLoader> loader_ PELMAR_GUARDED_BY(mutex_);
    std::shared_ptr<internal::ByteCache> cache_ PELMAR_GUARDED_BY(mutex_);
    // What the cache holds the bytes of, once the fetch has started.
    std::string fetchedURL_ PELMAR_GUARDED_BY(mutex_);
    // The fetch's last count, for the worker.
    PlayerItemLoader::Progress progress_ PELMAR_GUARDED_BY(mutex_);
    // The loaded stretches as times, in order, as last published (main thread).
    std::vector<TimeRange> loaded_ PELMAR_GUARDED_BY(mutex_);
    const std::shared_ptr<Upkeep> upkeep_;
    int64_t maxCacheBytes_ PELMAR_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<const void>> companions_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av
