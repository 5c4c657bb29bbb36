#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

// TimeCoverage: the one account of which times of a movie can play, kept up as its bytes arrive.
// It is fed from one of three sources, whichever the movie has:
// - a sample index (samples(): where each sample lies and when it is due): a time counts once
//   the samples due up to it have arrived whole. The samples are kept in byte order, so a new
//   stretch of bytes marks only the samples it completes: those that begin inside it (a binary
//   search to the first, then a walk while inside) and those that begin before it and reach
//   into it (found through the greatest sample end of each block of samples, kept as a tree), and
//   the arrived samples are kept as runs in time order;
// - packets read as their bytes arrive in order (expectStream(), packet()), for fragmented MPEG-4
//   and containers without an index: the time from the start is where the packets of every
//   stream end, the least over the streams, a stream not seen yet counting as none;
// - otherwise the bytes from the start, as the same share of the duration.
// Without an index, a stretch of bytes apart from the start counts as the same share of the
// duration as of the bytes (an estimate), unless the times held apart from the start are told
// exactly (heldApart(): the fragments of a fragmented MPEG-4 movie held whole).
// Cost: stored() is proportional to the samples the new bytes reach (plus the stretches held,
// and a logarithm of the samples), never to the length of the movie nor to the size of its
// largest sample; times() to the number of loaded stretches.
// Ownership: value-like; shared by the fetch's worker and a packet reader.
// Threads: thread-safe.
// Errors: none.
class TimeCoverage {
public:
    // One media sample: when it is due (seconds from the movie's start) and where it lies.
    struct Sample {
        double seconds = 0;
        int64_t begin = 0;
        int64_t end = 0;
    };

    explicit TimeCoverage(double duration) : duration_(duration) {}

    TimeCoverage(const TimeCoverage&) = delete;
    TimeCoverage& operator=(const TimeCoverage&) = delete;

    // The movie's sample index, in any order (once; the bytes stored so far are applied at the
    // next stored()).
    void samples(std::vector<Sample> samples);
    bool indexed() const;

    // From now on the time from the start is told by packets (fragmented MPEG-4, containers
    // without an index): a stream whose packets count (audio or video), then each packet read,
    // with the time it is shown from and where its decoding time ends, in seconds.
    void readsPackets();
    void expectStream(int stream);
    // Whether the time from the start grew.
    bool packet(int stream, double shownFrom, double decodedEnd);

    // From now on the times held apart from the start are the ones told here (seconds, in any
    // order), not estimated from the bytes.
    void heldApart(std::vector<std::pair<double, double>> times);
    // Whether heldApart() tells the stretches apart from the start.
    bool apartTold() const;

    // The bytes held now (start -> end, exclusive; what was held before is held still) and the
    // movie's size (-1 when unknown).
    void stored(const std::map<int64_t, int64_t>& stretches, int64_t size);

    // The stretches of time that can play, in order (seconds; the last closed by the duration).
    std::vector<std::pair<double, double>> times() const;

private:
    // A sample in byte order, with its rank in time order.
    struct Placed {
        int64_t begin = 0;
        uint32_t size = 0;
        uint32_t rank = 0;
    };

    // Where the packets of one stream reach, in seconds.
    struct Reach {
        bool seen = false;
        double first = 0;
        double end = 0;
    };

    void markLocked(int64_t from, int64_t to, int64_t heldFrom, int64_t heldTo)
            PELMAR_REQUIRES(mutex_);
    // Marks the sample at `index` (byte order) when it lies whole in [heldFrom, heldTo) and
    // reaches past `from`.
    void checkLocked(size_t index, int64_t from, int64_t heldFrom, int64_t heldTo)
            PELMAR_REQUIRES(mutex_);
    void arriveLocked(uint32_t rank) PELMAR_REQUIRES(mutex_);
    // The greatest sample end of each block of kBlock samples in byte order, as a tree.
    void buildReachLocked() PELMAR_REQUIRES(mutex_);
    std::vector<std::pair<double, double>> indexedTimesLocked() const PELMAR_REQUIRES(mutex_);
    double shareLocked(int64_t byte) const PELMAR_REQUIRES(mutex_);

    const double duration_;
    mutable Mutex mutex_;
    // The bytes held as of the last stored().
    std::map<int64_t, int64_t> held_ PELMAR_GUARDED_BY(mutex_);
    int64_t size_ PELMAR_GUARDED_BY(mutex_) = -1;
    // The index: samples by byte offset, their times by rank, which have arrived, and the runs
    // of arrived ranks (first -> end, exclusive).
    std::vector<Placed> placed_ PELMAR_GUARDED_BY(mutex_);
    std::vector<double> seconds_ PELMAR_GUARDED_BY(mutex_);
    std::vector<bool> arrived_ PELMAR_GUARDED_BY(mutex_);
    std::map<uint32_t, uint32_t> runs_ PELMAR_GUARDED_BY(mutex_);
    // Samples per leaf of the reach tree.
    static constexpr size_t kBlock = 32;
    // The reach tree: node 1 is the root, node n's children are 2n and 2n + 1, leaf b (block b of
    // placed_) is node leaves_ + b; each holds the greatest sample end under it.
    std::vector<int64_t> reach_ PELMAR_GUARDED_BY(mutex_);
    size_t leaves_ PELMAR_GUARDED_BY(mutex_) = 0;
    // Packets: their reach per stream, and the time from the start they have covered.
    bool packets_ PELMAR_GUARDED_BY(mutex_) = false;
    std::map<int, Reach> reaches_ PELMAR_GUARDED_BY(mutex_);
    double packetSeconds_ PELMAR_GUARDED_BY(mutex_) = -1;
    // The times held apart from the start, when told exactly.
    std::optional<std::vector<std::pair<double, double>>> apart_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av::internal
