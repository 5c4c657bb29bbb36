#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/av/internal/MovieDemuxer.h"
#include "pelmar/platform/av/internal/PacketQueue.h"
#include "pelmar/platform/av/internal/PlaybackClock.h"
#include "pelmar/platform/av/internal/ReadAheadBudget.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

class ByteCache;
class VariantSwitch;

// How far a read stage reads ahead of the player's time.
struct ReadAheadBounds {
    static constexpr double kAheadSeconds = 30;
    static constexpr int64_t kAheadBytes = int64_t{48} * 1024 * 1024;

    double aheadSeconds = kAheadSeconds;
    int64_t aheadBytes = kAheadBytes;
    // Shared with the other stages (ReadAheadBudget::process() when null).
    std::shared_ptr<ReadAheadBudget> budget;
};

// ReadAhead: the read stage of one movie as a player plays it. Its thread opens the movie once
// and reads packets ahead of the player's time (follow()) into a queue per stream, within its
// bounds (ReadAheadBounds: so many seconds beyond that time and so many bytes held) and the
// budget it shares with the other stages of the process (ReadAheadBudget, of which it may always
// hold the floor); the video decoder takes its packets from it (videoReader()), so that a
// demuxer that waits for bytes never holds up the decoding of what is already held. A reader
// waiting on an empty video queue is read for within the byte bound and the budget only, and
// only while the video goes on near there (a video that gave nothing for far longer than another
// stream has ended or begins later: its reader waits for the time, and is not told it waits).
// What it holds, held(), is told from the packets queued for the current serial: from where
// every stream holds all its packets (the place the reading began, or the first packet read
// before it, moved on past each packet dropped; packets handed to the reader count as held) to
// where they all have been read: the player's loaded time. Packets of streams no reader takes
// are dropped once the player's time has passed them, and with nobody reading the video its
// queue is kept from the key packet the time needs. A seek (a reader's, or the player's time
// leaving what is held while nobody reads: any time before it, or a time well past it) starts a
// new serial: the queues are emptied, a read that waits gives up at once, and the demuxer reads
// on from the new place; packets read for an older serial are never handed out. A reader's seek
// to a time whose key packet is still queued drops the packets before it instead. A live HLS list
// is read from where its demuxer started, near its live edge (LivePlaylist::startOf). An item's
// HLS master is opened by its VariantSwitch, on a variant whose video can be decoded (the stage
// fails when none can). When the VariantSwitch says another variant is wanted, the stage has it
// open that variant at the next video key frame read and reads on from that frame's time, the new
// variant's streams filed with the old ones' and its video packets tagged so that the reader
// hands the decoder the new codec parameters and time base with them (PacketSource::newFacts());
// the variant left is closed outside the lock. When that open fails it reads on as it was.
// Ownership: shared by the item (or decoder) that made it and the readers over it; holds a share
//     of its budget; the destructor stops the thread (a blocked read gives up) and joins it.
// Threads: thread-safe; the reading runs on its own thread. `changed` is called on that thread
//     (or a caller's, for a seek) after a change of state() or of held(), without the lock held.
// Errors: a movie that cannot be opened, or a read that fails, puts it in Failed with error().
// Limits: its bounds and budget, each passed by at most the packet read when it was reached.
class ReadAhead {
public:
    static constexpr double kAheadSeconds = ReadAheadBounds::kAheadSeconds;
    static constexpr int64_t kAheadBytes = ReadAheadBounds::kAheadBytes;

    enum class State { Opening, Reading, Ended, Failed };

    // With `cache`, the movie's bytes are read from it (an item's fetch) rather than fetched.
    ReadAhead(std::string location,
              std::shared_ptr<ByteCache> cache = nullptr,
              std::function<void()> changed = nullptr,
              ReadAheadBounds bounds = {});
    ~ReadAhead();

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    const std::string& location() const { return location_; }

    // Over a live list, once opened: where its reading started (near the live edge, on the
    // list's timeline); none otherwise.
    std::optional<double> liveStart() const;

    State state() const;
    std::optional<Error> error() const;

    // Whether the movie was opened (it may have failed since).
    bool opened() const;

    // Blocks until the movie is open or could not be: true once it is; false when it could not
    // be, or when `stop` turned true first.
    bool waitOpen(const std::function<bool()>& stop) const;

    // The facts of the movie's video once open; none without video.
    std::optional<VideoFacts> videoFacts() const;

    // The player's time from now on: `clock`'s plus `offset` is the item's seconds (the
    // movie's, less its origin).
    void follow(const PlaybackClock& clock, double offset = 0);

    // The movie is a playlist (HLS, DASH): its bytes tell nothing of its times.
    bool playlist() const;

    // What is held from the last place read from: [from, until) in the item's seconds; until is
    // infinite once the reading has reached the movie's end.
    struct Held {
        double from = 0;
        double until = 0;
        uint64_t serial = 0;
    };

    Held held() const;

    // The bytes of the packets it holds (those handed out to a reader no longer count).
    int64_t bytes() const;

    // A reader of the video stream's packets (and only those). `stop`, asked while a read waits
    // for a packet, makes the read give up with AVERROR_EXIT; `waiting`, when given, is called
    // while a read has waited for a packet for a while. Both must outlive the reader.
    std::unique_ptr<PacketSource> videoReader(const std::function<bool()>* stop,
                                              const std::function<void()>* waiting);

private:
    class VideoReader;

    void run();
    // Takes the seek asked for, if any, and seeks the demuxer to it; true when it did. A variant
    // moved to holds nothing before the segment it was opened at: for a time before that, the
    // variant wanted is opened at the segment holding the time and `demuxer` is that one.
    bool takeSeek(std::unique_ptr<MovieDemuxer>& demuxer);
    // Starts a new serial at `seconds` of the movie. Returns the serial.
    uint64_t seekLocked(double movieSeconds) PELMAR_REQUIRES(mutex_);
    // A reader's seek: within its queue when it can, else through the demuxer.
    uint64_t seekFor(double movieSeconds);
    // The reader of serial `serial` takes its next packet.
    int take(uint64_t serial,
             AVPacket* out,
             const std::function<bool()>* stop,
             const std::function<void()>* waiting);
    void attach(bool on);
    // Whether the thread reads on now.
    bool wantsMoreLocked() const PELMAR_REQUIRES(mutex_);
    int64_t bytesLocked() const PELMAR_REQUIRES(mutex_);
    // A reader waits on an empty video queue for a video that goes on near here.
    bool videoAwaitedLocked() const PELMAR_REQUIRES(mutex_);
    // Where what is held begins: told from the packets queued (see PacketQueue::from()).
    double heldFromLocked() const PELMAR_REQUIRES(mutex_);
    double untilLocked() const PELMAR_REQUIRES(mutex_);
    double playheadLocked() const PELMAR_REQUIRES(mutex_);
    // Drops what the player's time has passed; with nobody reading the video, moves the reading
    // to the player's time when it has left what is held.
    void followLocked() PELMAR_REQUIRES(mutex_);
    // Files a packet read for the current serial.
    void keepLocked(libav::PacketPtr packet) PELMAR_REQUIRES(mutex_);
    // Moves to the variant wanted at `at`, the item's seconds of a key frame of the variant left:
    // true once `demuxer` is the new one. With `resume`, what the variant left gave before `at`
    // is not taken again; without, the new one reads for a seek to `at`.
    bool switchVariant(std::unique_ptr<MovieDemuxer>& demuxer, double at, bool resume = true);
    // The facts of the video packets tagged `tag`; null for none.
    std::shared_ptr<const VideoFacts> factsOf(int64_t tag) const;
    // Calls `changed_` when held() moved on by enough or the state changed since the last call.
    void tell();

    const std::string location_;
    const std::shared_ptr<ByteCache> cache_;
    const std::function<void()> changed_;
    const ReadAheadBounds bounds_;
    // Its bytes in the budget shared with the other stages.
    const std::unique_ptr<ReadAheadBudget::Share> share_;
    std::atomic<bool> stop_{false};
    // A seek waits for the thread: the read in progress gives up.
    std::atomic<bool> seekWanted_{false};
    // The demuxer's check while a read blocks.
    const std::function<bool()> readStop_;

    mutable Mutex mutex_;
    mutable CondVar wake_;
    State state_ PELMAR_GUARDED_BY(mutex_) = State::Opening;
    bool opened_ PELMAR_GUARDED_BY(mutex_) = false;
    std::optional<Error> error_ PELMAR_GUARDED_BY(mutex_);
    std::optional<VideoFacts> facts_ PELMAR_GUARDED_BY(mutex_);
    double origin_ PELMAR_GUARDED_BY(mutex_) = 0;
    int video_ PELMAR_GUARDED_BY(mutex_) = -1;
    // The video and audio streams whose packets tell what is held.
    std::map<int, PacketQueue> queues_ PELMAR_GUARDED_BY(mutex_);
    std::map<int, double> lastEnd_ PELMAR_GUARDED_BY(mutex_);
    uint64_t serial_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::optional<double> seekTarget_ PELMAR_GUARDED_BY(mutex_);
    // Where the current serial's reading began, in the item's seconds.
    double readFrom_ PELMAR_GUARDED_BY(mutex_) = 0;
    // A video packet of the current serial has been handed out.
    bool videoTaken_ PELMAR_GUARDED_BY(mutex_) = false;
    bool ended_ PELMAR_GUARDED_BY(mutex_) = false;
    PlaybackClock clock_ PELMAR_GUARDED_BY(mutex_);
    // Over a live list: where its demuxer started reading, near its live edge.
    std::optional<double> liveStart_ PELMAR_GUARDED_BY(mutex_);
    double offset_ PELMAR_GUARDED_BY(mutex_) = 0;
    bool playlist_ PELMAR_GUARDED_BY(mutex_) = false;
    int readers_ PELMAR_GUARDED_BY(mutex_) = 0;
    // The demuxer's stream index -> the queue its packets go to (a variant opened later has
    // streams of its own).
    std::map<int, int> remap_ PELMAR_GUARDED_BY(mutex_);
    // After a move to another variant: the time from which its packets are taken.
    std::optional<double> resumeAt_ PELMAR_GUARDED_BY(mutex_);
    // Over a master: its moves between variants (thread only).
    std::unique_ptr<VariantSwitch> variants_;
    // The tag of the video packets filed now (0 over no master), the one the first facts are
    // for, and the facts of every variant moved to, by tag.
    int64_t tag_ PELMAR_GUARDED_BY(mutex_) = 0;
    int64_t firstTag_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::map<int64_t, std::shared_ptr<const VideoFacts>> tagFacts_ PELMAR_GUARDED_BY(mutex_);
    // What tell() last told.
    double toldUntil_ PELMAR_GUARDED_BY(mutex_) = -1;
    State toldState_ PELMAR_GUARDED_BY(mutex_) = State::Opening;
    uint64_t toldSerial_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::thread thread_;
};

}  // namespace pelmar::av::internal
