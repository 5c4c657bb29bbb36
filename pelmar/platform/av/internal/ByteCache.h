#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/sync/Mutex.h"

struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

// ByteCache: the byte source of one remote movie. It holds the stretches of the movie stored so
// far, wherever they lie, so that every reader of the movie (the asset's probe, the player's
// decoder, a picture copy) reads the same bytes. It says what it holds and which offsets readers
// wait for; what to fetch next is the fetch's business (FetchPlan), and whether an answer is
// consistent is the transfer's (RangeTransfer): the cache keeps what it is given where it is told.
// Where: a file made in the given folder and unlinked at once, so only the descriptor holds it
//     (nothing is left behind when the process exits or crashes).
// Ownership: made with create() and shared by the fetch and the readers; the space goes with
//     the last holder.
// Threads: thread-safe, except that store() and append() are called by one thread at a time
//     (the fetch: the file is written outside the lock); any number of readers. A read of bytes
//     not stored yet adds its offset to the set of waits and sleeps until something is stored,
//     the end is learnt, the fetch finishes or fails (each wakes every waiting reader, which looks
//     again), or, every kStopPollMs, to look at its stop check. The fetch sleeps in waitForDemand()
//     until a reader starts waiting or nudge(), and hears of both through onDemand() too.
// Errors: a failed fetch makes reads of missing bytes fail with its AVERROR code (never
//     AVERROR_EOF: a failure is not the end of the movie) and a text; a failure after finish()
//     is ignored. Storing past the bound fails the fetch with AVERROR(EFBIG) and frees what was
//     stored.
// Limits: at most maxBytes (kDefaultMaxBytes unless given) are stored, and a movie announced
//     larger than that is refused.
class ByteCache {
public:
    static constexpr int64_t kDefaultMaxBytes = int64_t{2} * 1024 * 1024 * 1024;
    static constexpr int kStopPollMs = 20;
    static constexpr std::size_t kKeptReads = 64;

    // An unlinked cache file in `folder`; null when it cannot be made.
    static std::shared_ptr<ByteCache> create(const std::string& folder,
                                             int64_t maxBytes = kDefaultMaxBytes);

    ~ByteCache();

    ByteCache(const ByteCache&) = delete;
    ByteCache& operator=(const ByteCache&) = delete;

    int64_t maxBytes() const { return maxBytes_; }

    // The fetch: the whole size once it is known (-1: none), bytes at their offsets, then the
    // end (every byte there is has been stored) or a failure.
    // begin() fails the cache (and answers false) when `totalBytes` is over the bound.
    bool begin(int64_t totalBytes);
    // False when the cache has failed (over the bound, or the disk refused the bytes).
    bool store(int64_t offset, const uint8_t* data, size_t size);

    // Kept for the fetch that brings the bytes in order from the start.
    bool append(const uint8_t* data, size_t size) { return store(contiguous(), data, size); }

    void finish();
    void fail(int averror, std::string why = {});
    // While the size is unknown: no byte lies at or past `offset` (the movie ends there or
    // before). Reads from there on meet the end; the lowest such offset stands.
    void endsBy(int64_t offset);

    // The bytes stored from offset 0 without a gap.
    int64_t contiguous() const;
    // All the bytes stored, wherever they lie.
    int64_t stored() const;
    // The stretches stored: start -> end (exclusive), in order, none touching another.
    std::map<int64_t, int64_t> stretches() const;
    // Space the file takes on disk, in bytes (0 once a failure freed it).
    int64_t diskBytes() const;

    bool finished() const;
    // The AVERROR code of a failed fetch; 0 otherwise; and its text (empty when none was given).
    int failure() const;
    std::string failureText() const;

    // For the fetch: the offsets readers wait for, lowest first (none when nobody waits).
    std::vector<int64_t> waits() const;
    // The lowest of them, if a reader waits.
    std::optional<int64_t> wanted() const;
    // Where the latest read ended (-1 before any read): the fetch reads ahead from there.
    int64_t lastRead() const;
    // Where the latest reads that asked (not passive ones) ended, oldest first: kKeptReads of
    // them at most.
    std::vector<int64_t> readEnds() const;
    // Where the reads that asked (not passive ones) ended since `seen`, oldest first: the
    // latest kKeptReads of them at most. `seen` (0 at first) moves on past them.
    std::vector<int64_t> readsSince(uint64_t& seen) const;
    // Waits up to `ms` milliseconds for a reader to want bytes; the offset wanted, if any.
    std::optional<int64_t> waitForWant(int ms);
    // A count that grows whenever a reader starts waiting or nudge() is called.
    uint64_t demand() const;
    // Sleeps until demand() differs from `seen`, or the cache has finished or failed.
    void waitForDemand(uint64_t seen);
    // Wakes the fetch from waitForDemand(): there is more to do, or it should stop.
    void nudge();
    // Has `wake` called whenever demand() grows (none when empty), so that a fetch blocked
    // elsewhere than in waitForDemand() (waiting on its transfers) hears of a reader at once.
    // It is called under the cache's lock: it must return at once and never call the cache.
    void onDemand(std::function<void()> wake);
    // The first offset at or after `from` that is not stored (the size, or -1 when unknown, when
    // everything from there on is stored).
    int64_t firstMissingAt(int64_t from) const;
    // The end of the missing stretch that starts at `from`: the next stored offset, or the size
    // (-1 when unknown).
    int64_t missingEndAt(int64_t from) const;

    // Reads up to `size` bytes at `offset`: the count, AVERROR_EOF at or past the end of the
    // movie (endBound()), or another negative AVERROR when the fetch failed first or `stop`
    // turned true.
    // A `passive` read waits for the bytes without asking for them: the fetch neither hears of
    // the wait nor reads ahead from it.
    int read(int64_t offset,
             uint8_t* out,
             int size,
             const std::function<bool()>* stop,
             bool passive = false);

    // The whole size, once the fetch has begun: announced, or known at the end; -1 otherwise.
    int64_t size(const std::function<bool()>* stop);
    // The same without waiting: -1 while unknown.
    int64_t knownSize() const;
    // The lowest offset no byte lies at or past: the size when known, else what endsBy() was
    // told; -1 when neither.
    int64_t endBound() const;

    // The further files (segments, keys) a playlist read from this cache names, as one reader
    // read them, for the other readers.
    const std::shared_ptr<SegmentStore>& segments() const { return segments_; }

private:
    // The further files it names are kept within the same bound (and the store's own).
    ByteCache(int fd, int64_t maxBytes)
        : fd_(fd),
          maxBytes_(maxBytes),
          segments_(std::make_shared<SegmentStore>(
                  std::min(maxBytes, SegmentStore::kDefaultMaxBytes))) {}

    void markStoredLocked(int64_t from, int64_t to) PELMAR_REQUIRES(mutex_);
    void failLocked(int averror, std::string why) PELMAR_REQUIRES(mutex_);
    int64_t sizeLocked() const PELMAR_REQUIRES(mutex_);
    int64_t boundLocked() const PELMAR_REQUIRES(mutex_);
    void stopWaitingLocked(int64_t offset) PELMAR_REQUIRES(mutex_);
    void demandLocked() PELMAR_REQUIRES(mutex_);

    const int fd_;
    const int64_t maxBytes_;
    mutable Mutex mutex_;
    // Readers sleep on `changed_` (stores, the end, a failure); the fetch on `demanded_`.
    CondVar changed_;
    CondVar demanded_;
    bool begun_ PELMAR_GUARDED_BY(mutex_) = false;
    bool finished_ PELMAR_GUARDED_BY(mutex_) = false;
    int failure_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::string failureText_ PELMAR_GUARDED_BY(mutex_);
    int64_t total_ PELMAR_GUARDED_BY(mutex_) = -1;
    int64_t bound_ PELMAR_GUARDED_BY(mutex_) = -1;
    std::map<int64_t, int64_t> stretches_ PELMAR_GUARDED_BY(mutex_);
    int64_t stored_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::multiset<int64_t> waits_ PELMAR_GUARDED_BY(mutex_);
    uint64_t demand_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::function<void()> wake_ PELMAR_GUARDED_BY(mutex_);
    int64_t lastRead_ PELMAR_GUARDED_BY(mutex_) = -1;
    // The latest reads' ends (kKeptReads at most), and how many reads there have been.
    std::deque<int64_t> readEnds_ PELMAR_GUARDED_BY(mutex_);
    uint64_t reads_ PELMAR_GUARDED_BY(mutex_) = 0;
    const std::shared_ptr<SegmentStore> segments_;
};

// Where an AVIOContext's seek callback over `cache` lands from `position`: the new offset, the
// size for AVSEEK_SIZE (-1 while unknown), or an AVERROR. Shared by the inputs over a cache.
int64_t seekOver(ByteCache& cache,
                 const std::function<bool()>* stop,
                 int64_t position,
                 int64_t offset,
                 int whence);

// ByteCacheInput: a libavformat reader over a ByteCache, with its own position. Give context()
// to a demuxer as its custom I/O and keep this object until the demuxer is closed.
// Ownership: holds the cache; `stop`, when given, must outlive it.
// Threads: thread-compatible (one demuxer reads it).
// Errors: as ByteCache::read.
class ByteCacheInput {
public:
    static constexpr int kBufferBytes = 64 * 1024;

    // `passive`: its reads wait for bytes without asking for them (see ByteCache::read), and it
    // cannot seek.
    ByteCacheInput(std::shared_ptr<ByteCache> cache,
                   const std::function<bool()>* stop,
                   bool passive = false);
    ~ByteCacheInput();

    ByteCacheInput(const ByteCacheInput&) = delete;
    ByteCacheInput& operator=(const ByteCacheInput&) = delete;

    // Null when it could not be allocated.
    AVIOContext* context() const { return io_; }

    const std::shared_ptr<ByteCache>& cache() const { return cache_; }

    // The input whose context() `io` is, or null when `io` is another reader.
    static const ByteCacheInput* of(const AVIOContext* io);

    // A demuxer context that reads this input and nothing else: no protocol, no further file (a
    // playlist's segments, a reference movie's media). Null when out of memory; give it to
    // avformat_open_input, which frees it when the open fails.
    AVFormatContext* confinedFormat() const;

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);

    std::shared_ptr<ByteCache> cache_;
    const std::function<bool()>* stop_;
    const bool passive_;
    int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

}  // namespace pelmar::av::internal
