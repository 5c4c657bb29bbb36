#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/foundation/Observable.h"
#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/media/Time.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::dispatch {
class Queue;
class Timer;
}  // namespace pelmar::dispatch

namespace pelmar::av::internal {
class PlaybackDecoder;
struct PlaybackClock;
class VideoPresenter;
}  // namespace pelmar::av::internal

// Player: plays one item on the installed clock. The current time advances with the clock at the
// player's rate while the item is ready; play() on an item that is still loading waits
// (timeControlStatus WaitingToPlayAtSpecifiedRate) and plays once it is ready. The time runs from
// the item's startSeconds() (near a live playlist's edge) to its duration, and a seek lands within
// them; an item whose duration is not a number never ends. Once something
// shows its pictures (prepareVideo(), which a PlayerLayer calls), the current item's video is
// decoded in order on a thread of its own that follows the player's clock, keeping a few
// pictures ready ahead of the current time whether or not anyone asks for them (and none beyond
// those while the time stands still); currentPicture() gives the picture due at the current time
// without decoding anything itself, however long since it was last asked for. A seek decodes
// from the key frame at or before its time. The decoder takes its packets from a read stage
// (internal::ReadAhead) that reads them ahead of the time on a thread of its own: a playlist
// item's, which reads ahead whether or not its pictures are shown, or the decoder's own.
// Whoever made an item current (a queue, replaceCurrentItem(), an insert), the player has it
// buffer (PlayerItem::startBuffering()) and gives it the time on every change
// (PlayerItem::followPlayback()), so that a playlist item's stage runs however it became
// current. It plays only what has loaded from the current time (the item's loadedSecondsFrom();
// an HTTP item fetches its bytes once, a playlist's are what its read stage holds, see
// PlayerItem). It waits on one
// signal: what the time due needs is not there, because the media at that time has not loaded,
// or because its pictures are shown and the picture due cannot be (the decoder waits for its
// packets, or a seek's first picture is not decoded yet; on a manual clock, which stands while
// the decoder works, that picture is waited for as it is painted instead). Reaching that point
// while playing posts kPlayerItemPlaybackStalledNotification (sender: the item) and waits
// (WaitingToPlay...) with the last picture kept and the time standing, and plays on by itself
// once the picture can show and kPlayOnSeconds more (or the rest of the item) have loaded. At
// the item's end the player posts
// kPlayerItemDidPlayToEndTimeNotification (sender: the item) and then acts as actionAtItemEnd
// says (a plain player pauses there). A seek while playing waits for one main-loop turn before
// playing on, as a real seek does.
// Time base: the current time, the item's duration and the times of its pictures (as do its
// tracks' time ranges and ImageGenerator's times) count from one start, the timestamp the container
// counts its duration from: a movie's first timestamp when its duration runs from there (an MPEG-TS
// file whose timestamps begin at 1.4 s shows its first frame at 0), zero when it runs from zero (an
// MPEG-4 movie whose empty edit or start offset delays its first frame: that frame is due at its
// own time and shows from 0 until then). After a seek to or before the first picture, the first
// picture shows; after any seek the picture shown before it stays until one of the seek's time
// is ready, and no other picture decoded for the time before the seek shows after it. A picture
// asked for with a time read before a seek drops none of the seek's pictures. Ownership: create
// with std::make_shared (timers and hops hold it weakly, so a player that is
//     not held by a shared_ptr never ends or completes a seek); holds its items. Destroying it
//     stops its timers; periodic observers' blocks already queued still run.
// Threads: thread-safe. `status` and `timeControlStatus` observers run on the thread that made
//     the change: the caller's for play/pause/seek/rate, the main thread for changes that come
//     from loading, seek completion, the clock or an item's end. Seek completions and
//     notifications run on the main thread; periodic observers on the queue they were added with.
//     timeControlStatus is set before the notifications of the same change are posted, and
//     always to the status the player has when it is set, so the last command wins.
//     The decode thread is stopped and joined when the item stops being current, and with the
//     player.
// Failures: when the current item fails (to load, or later while its bytes are fetched) the player
//     stops there: its rate turns to 0 and the time stays where playback stopped, with the item
//     still current (a queue passes an item that fails before it played: see QueuePlayer). If it
//     was asked to play it posts kPlayerItemFailedToPlayToEndTimeNotification (sender: the item),
//     once per item. An item is told one ending: played to its end or failed, never both. `status`
//     says whether the player can play at all: once ReadyToPlay it stays so when an item fails; the
//     item's status and error tell the failure.
// Errors: error() holds the error of a current item that failed, until the item stops being
//     current. A video that cannot be decoded gives no pictures.

namespace pelmar::av {

class Player : public std::enable_shared_from_this<Player> {
public:
    enum class Status : int { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

    enum class TimeControlStatus : int {
        Paused = 0,
        WaitingToPlayAtSpecifiedRate = 1,
        Playing = 2
    };

    // None: the player stays at the item's end, keeping its rate (a seek back plays on).
    enum class ActionAtItemEnd : int { Advance = 0, Pause = 1, None = 2 };

    using SeekCompletion = std::function<void(bool finished)>;
    using TimeObserverBlock = std::function<void(media::Time)>;
    // Returned by addPeriodicTimeObserver; pass it to removeTimeObserver.
    using TimeObserver = std::shared_ptr<void>;

    // The timescale of the times the player reports (nanoseconds).
    static constexpr int32_t kTimescale = 1'000'000'000;

    Player();
    explicit Player(std::shared_ptr<PlayerItem> item);
    // A player over PlayerItem::create(url).
    explicit Player(const std::string& url);
    virtual ~Player();

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // ReadyToPlay once a current item has become ready.
    foundation::Observable<Status> status{Status::Unknown};

    foundation::Observable<TimeControlStatus> timeControlStatus{TimeControlStatus::Paused};

    std::shared_ptr<PlayerItem> currentItem() const;

    // Replaces the current item (a queue player keeps the rest of its queue); starts at 0.
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

    // setRate(1).
    void play();

    // setRate(0).
    void pause();

    float rate() const;

    // Negative rates play backwards and stop at 0. A current item that failed to load keeps
    // the rate at 0: there is nothing to play.
    void setRate(float rate);

    // Clamped to [0, 1]. Only recorded: nothing is heard.
    float volume() const;
    void setVolume(float volume);

    bool isMuted() const;
    void setMuted(bool muted);

    ActionAtItemEnd actionAtItemEnd() const;
    void setActionAtItemEnd(ActionAtItemEnd action);

    std::optional<Error> error() const;

    // The current item's time (zero without an item), within [0, its duration].
    media::Time currentTime() const;

    // Moves to `to`, clamped to the item. The tolerances are accepted and the time is always
    // exact (no frames to snap to). `completion` runs on the main queue: true once the seek is
    // done (into an item still loading: once it is ready), false when a later seek or an item
    // change replaced it, when the item failed to load, or when there is no item; also false at
    // once, the time left as it is, while the item is a live playlist (its duration indefinite:
    // FFmpeg's HLS demuxer cannot seek a list without its end tag, and reads on from its live
    // edge).
    void seek(media::Time to, SeekCompletion completion = nullptr);
    void seek(media::Time to,
              media::Time toleranceBefore,
              media::Time toleranceAfter,
              SeekCompletion completion = nullptr);

    // Calls `block` with the current time on `queue` (the main queue when null) every `interval`
    // of clock time while playing, and once whenever playback starts, stops or seeks. The player
    // does not keep the observer alive past removeTimeObserver() or its own end.
    [[nodiscard]] TimeObserver addPeriodicTimeObserver(media::Time interval,
                                                       std::shared_ptr<dispatch::Queue> queue,
                                                       TimeObserverBlock block);

    void removeTimeObserver(const TimeObserver& observer);

    // How long currentPicture() waits for the decoder under a manual clock, in real seconds.
    static constexpr double kPictureWaitSeconds = 10;

    // Once playback has waited for what the time due needs, it plays on when this much from the
    // current time has loaded (or the rest of the item).
    static constexpr double kPlayOnSeconds = 1.0;

    // Starts decoding the current item's video (and that of each item that becomes current) ahead
    // of the first picture asked for. Later calls do nothing.
    void prepareVideo();

    // The picture of the current item's video at the current time: upright, opaque BGRA; null
    // without a ready item with video, or before the item's first picture has been decoded.
    // After a seek, the picture shown before it stays until the first of the seek's time has
    // been decoded (while a drag's seeks wait for bytes, say). After the last item of a queue has
    // played to its end, its last picture stays. It never decodes on the calling thread and, with
    // a real clock, never waits: it gives the newest picture decoded at or before the time, late
    // ones dropped. Under a manual clock (tests, tools that step time) it waits up to
    // kPictureWaitSeconds of real time for the decoder to reach the time, so that the picture
    // follows the clock exactly. `maxWidth` x `maxHeight` (0: full size) bounds the pictures
    // decoded from now on; one made earlier may come at another size.
    std::shared_ptr<const image::Bitmap> currentPicture(int maxWidth = 0, int maxHeight = 0);

    // The current picture made again from its frame, which is decoded once more for it on the
    // calling thread (pictures keep no decoded frame): upright, straight RGBA, fitted to
    // maxWidth x maxHeight (0 leaves a side unbounded); null when there is none.
    std::shared_ptr<image::Bitmap> copyCurrentPicture(int maxWidth, int maxHeight);

    // Video frames decoded for the current item so far, including those decoded only on the way
    // to a seek's time; 0 before its video is decoded.
    int64_t videoFramesDecoded() const;

protected:
    // The items the player holds, current first (a plain player holds at most one).
    std::vector<std::shared_ptr<PlayerItem>> queuedItems() const;

    // Inserts `item` after `after` (at the end when null or not queued; first when `atFront`).
    // False when the item is already queued.
    bool insertItem(std::shared_ptr<PlayerItem> item,
                    const std::shared_ptr<PlayerItem>& after,
                    bool atFront = false);

    void removeItem(const std::shared_ptr<PlayerItem>& item);

    void removeAllItems();

    // Drops the current item; the next (if any) becomes current at time 0.
    void advanceToNext();

private:
    // How an item's playback ended, as told: one ending per item.
    enum class Ending { None, PlayedToEnd, Failed };

    struct Entry;
    struct PeriodicObserver;
    struct Changes;
    struct PictureSource;

    // The current item's decoder, started when needed, the movie time that shows now and the
    // serial of the seek that time runs from.
    std::shared_ptr<internal::PlaybackDecoder> videoNow(double& sourceSeconds, uint64_t& serial);
    void startVideo(Changes& changes);

    void applyItemStatus(const std::shared_ptr<PlayerItem>& item, PlayerItem::Status itemStatus);
    void applyLoadedRanges(const std::shared_ptr<PlayerItem>& item);
    // The end of what the current item has loaded, in seconds (infinite when all of it has).
    double loadedLocked() const PELMAR_REQUIRES(mutex_);
    // Playing forward and at the end of what has loaded, short of the item's end, or at the time
    // up to which the decoder, waiting for packets, has pictures; then until kPlayOnSeconds more
    // have loaded.
    bool starvedLocked() PELMAR_REQUIRES(mutex_);
    // Where forward playback must stop to wait: the end of what has loaded or of the pictures.
    double playableLocked() const PELMAR_REQUIRES(mutex_);
    // The decoding changed state (on its thread): the player looks again on the main queue.
    void applyPictureState();
    // Tells the current item's decoder that the time moved to position_ by a seek.
    void seekVideoLocked() PELMAR_REQUIRES(mutex_);
    // The time as the decode thread follows it.
    internal::PlaybackClock clockLocked() const PELMAR_REQUIRES(mutex_);
    void finishSeek(uint64_t generation, bool finished);
    void postSeekEnd(uint64_t generation, bool finished);
    void onItemEnd(uint64_t generation);
    double positionLocked() const PELMAR_REQUIRES(mutex_);
    double durationLocked() const PELMAR_REQUIRES(mutex_);
    // Where the current item's time starts (PlayerItem::startSeconds()), within its duration.
    double startLocked() const PELMAR_REQUIRES(mutex_);
    // The current item is a playlist that is live now: its duration is indefinite.
    bool liveLocked() const PELMAR_REQUIRES(mutex_);
    // Recomputes the time control status and timers after a change; returns what to announce.
    void refreshLocked(Changes& changes) PELMAR_REQUIRES(mutex_);
    void announce(Changes& changes);
    // Sets timeControlStatus to the status the player has now, unless that was told last.
    void publishControl();
    void dropCurrentLocked(Changes& changes) PELMAR_REQUIRES(mutex_);
    // Advances or pauses, as actionAtItemEnd says, when the current item ends.
    void finishCurrentLocked(Changes& changes) PELMAR_REQUIRES(mutex_);
    // A queue asked to play passes the failed items at its head, telling each failure once.
    void passFailedLocked(Changes& changes) PELMAR_REQUIRES(mutex_);
    // Tell an item's ending, played to its end or failed, never both: an item told it failed is
    // never told an end, and one told an end (or its failure) is not told a failure.
    void tellEndLocked(Entry& entry, Changes& changes) PELMAR_REQUIRES(mutex_);
    void tellFailureLocked(Entry& entry, Changes& changes) PELMAR_REQUIRES(mutex_);
    void notifyObservers(const std::vector<std::shared_ptr<PeriodicObserver>>& observers);

    mutable Mutex mutex_;
    std::vector<Entry> items_ PELMAR_GUARDED_BY(mutex_);
    float rate_ PELMAR_GUARDED_BY(mutex_) = 0;
    float volume_ PELMAR_GUARDED_BY(mutex_) = 1;
    bool muted_ PELMAR_GUARDED_BY(mutex_) = false;
    ActionAtItemEnd actionAtItemEnd_ PELMAR_GUARDED_BY(mutex_) = ActionAtItemEnd::Pause;
    std::optional<Error> error_ PELMAR_GUARDED_BY(mutex_);
    // The time at `anchor_` of the clock; it moves with the clock while `running_`.
    double position_ PELMAR_GUARDED_BY(mutex_) = 0;
    double anchor_ PELMAR_GUARDED_BY(mutex_) = 0;
    bool running_ PELMAR_GUARDED_BY(mutex_) = false;
    TimeControlStatus control_ PELMAR_GUARDED_BY(mutex_) = TimeControlStatus::Paused;
    // Held while timeControlStatus is set; taken before `mutex_`, never after it.
    RecursiveMutex publishMutex_;
    TimeControlStatus published_ PELMAR_GUARDED_BY(publishMutex_) = TimeControlStatus::Paused;
    bool everReady_ PELMAR_GUARDED_BY(mutex_) = false;
    bool seeking_ PELMAR_GUARDED_BY(mutex_) = false;
    // Playback waits for what the time due needs (see starvedLocked()).
    bool starved_ PELMAR_GUARDED_BY(mutex_) = false;
    uint64_t seekGeneration_ PELMAR_GUARDED_BY(mutex_) = 0;
    SeekCompletion pendingSeek_ PELMAR_GUARDED_BY(mutex_);
    // The seek that waits for the current item to load (0: none).
    uint64_t seekAwaitingItem_ PELMAR_GUARDED_BY(mutex_) = 0;
    // Bumped whenever the end timer is replaced, so a stale fire is ignored.
    uint64_t endGeneration_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<dispatch::Timer> endTimer_ PELMAR_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<PeriodicObserver>> observers_ PELMAR_GUARDED_BY(mutex_);
    // The pictures of the current item's video.
    const std::unique_ptr<internal::VideoPresenter> presenter_;
};

}  // namespace pelmar::av
