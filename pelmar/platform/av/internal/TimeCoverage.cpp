/*
 * Keeps an account of which times of a movie can play, updated as stretches of its bytes arrive,
 * and answers it through one of three sources. samples() stores the index in byte order with each
 * sample's time rank and builds a tree of the greatest sample end per block. stored() then passes
 * only the newly held byte gaps to markLocked(), which finds the samples they complete through
 * checkLocked() and records them with arriveLocked() as runs of consecutive ranks. times() reads
 * those runs, or else the packet reach or the byte share of the duration. All state sits under one
 * mutex, so the fetch worker and the packet reader may call in any order.
 */
#include "pelmar/platform/av/internal/TimeCoverage.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <numeric>

namespace pelmar::av::internal {

void TimeCoverage::samples(std::vector<Sample> samples) {
    // Time order gives each sample its rank; byte order is where new bytes look.
    std::vector<uint32_t> order(samples.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&samples](uint32_t a, uint32_t b) {
        return samples[a].seconds < samples[b].seconds;
    });
    std::vector<double> seconds(samples.size());
    std::vector<Placed> placed(samples.size());
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const Sample& sample = samples[order[rank]];
        // A sample whose end precedes its begin gets size 0, and one larger than the uint32 range
        // is cut to that range.
        const auto size = static_cast<uint32_t>(std::clamp<int64_t>(
                sample.end - sample.begin, 0, std::numeric_limits<uint32_t>::max()));
        seconds[rank] = sample.seconds;
        placed[rank] = {sample.begin, size, static_cast<uint32_t>(rank)};
    }
    // Frees the caller's vector before the lock is taken, as only placed and seconds are kept.
    samples.clear();
    samples.shrink_to_fit();
    // markLocked's binary search needs this byte order; the stable sort keeps samples with equal
    // offsets in time order.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.begin < b.begin; });
    MutexLock lock(mutex_);
    placed_ = std::move(placed);
    seconds_ = std::move(seconds);
    // A second call starts over: no sample counts as arrived and no run is kept.
    arrived_.assign(seconds_.size(), false);
    runs_.clear();
    buildReachLocked();
    // What had arrived before the index was read counts at once.
    for (const auto& [from, to] : held_) {
        // Each stretch is passed as its own bounds, so a sample that lies whole inside it counts.
        markLocked(from, to, from, to);
    }
}

bool TimeCoverage::indexed() const {
    MutexLock lock(mutex_);
    return !placed_.empty();
}

void TimeCoverage::readsPackets() {
    MutexLock lock(mutex_);
    packets_ = true;
}

void TimeCoverage::expectStream(int stream) {
    MutexLock lock(mutex_);
    reaches_.try_emplace(stream);
}

bool TimeCoverage::packet(int stream, double shownFrom, double decodedEnd) {
    MutexLock lock(mutex_);
    Reach& reach = reaches_[stream];
    // The first packet of a stream sets both bounds; later ones only widen them.
    reach.first = reach.seen ? std::min(reach.first, shownFrom) : shownFrom;
    reach.end = reach.seen ? std::max(reach.end, decodedEnd) : decodedEnd;
    reach.seen = true;
    // Every stream must have been seen: one whose first packet has not arrived covers nothing.
    double origin = std::numeric_limits<double>::infinity();
    double arrived = std::numeric_limits<double>::infinity();
    for (const auto& [index, each] : reaches_) {
        if (!each.seen) {
            return false;
        }
        origin = std::min(origin, each.first);
        arrived = std::min(arrived, each.end);
    }
    // packetSeconds_ starts at -1, so the first call that finds every stream seen reports growth
    // even at 0 seconds; after that only a larger span counts.
    if (arrived - origin <= packetSeconds_) {
        return false;
    }
    packetSeconds_ = arrived - origin;
    return true;
}

void TimeCoverage::heldApart(std::vector<std::pair<double, double>> times) {
    // Sorted by start, because times() joins a stretch only with the one before it.
    std::sort(times.begin(), times.end());
    MutexLock lock(mutex_);
    apart_ = std::move(times);
}

bool TimeCoverage::apartTold() const {
    MutexLock lock(mutex_);
    return apart_.has_value();
}

void TimeCoverage::stored(const std::map<int64_t, int64_t>& stretches, int64_t size) {
    MutexLock lock(mutex_);
    size_ = size;
    // Before an index exists, only held_ and size_ change.
    if (!placed_.empty()) {
        // Only the bytes not held before can complete a sample: the gaps of each stretch that
        // the stretches held before leave.
        for (const auto& [from, to] : stretches) {
            // Starts at the old stretch that overlaps `from`, if any. Example: held {0→100,
            // 200→300}, new 50→400: cursor reaches 100, gap [100, 200) is marked, cursor reaches
            // 300, then [300, 400).
            auto old = held_.upper_bound(from);
            if (old != held_.begin() && std::prev(old)->second > from) {
                --old;
            }
            int64_t cursor = from;
            for (; old != held_.end() && old->first < to; ++old) {
                if (old->first > cursor) {
                    // The whole new stretch is passed as the held bounds, so a sample spanning old
                    // and new bytes counts once it is whole.
                    markLocked(cursor, old->first, from, to);
                }
                cursor = std::max(cursor, old->second);
            }
            if (cursor < to) {
                markLocked(cursor, to, from, to);
            }
        }
    }
    // Replaced whole, as `stretches` includes what was held before.
    held_ = stretches;
}

void TimeCoverage::buildReachLocked() {
    // Rounds the leaf count up to a power of two, at least 1. Example: 100 samples make 4 blocks
    // and 4 leaves; 5 blocks make 8 leaves.
    const size_t blocks = (placed_.size() + kBlock - 1) / kBlock;
    leaves_ = 1;
    while (leaves_ < blocks) {
        leaves_ *= 2;
    }
    // The unused leaves hold the least int64, so they never reach past any `from`.
    reach_.assign(2 * leaves_, std::numeric_limits<int64_t>::min());
    for (size_t i = 0; i < placed_.size(); ++i) {
        int64_t& leaf = reach_[leaves_ + i / kBlock];
        leaf = std::max(leaf, placed_[i].begin + int64_t{placed_[i].size});
    }
    for (size_t node = leaves_ - 1; node >= 1; --node) {
        reach_[node] = std::max(reach_[2 * node], reach_[2 * node + 1]);
    }
}

void TimeCoverage::markLocked(int64_t from, int64_t to, int64_t heldFrom, int64_t heldTo) {
    // The samples that begin inside [from, to).
    const auto first = std::lower_bound(placed_.begin(), placed_.end(), from,
                                        [](const Placed& p, int64_t at) { return p.begin < at; });
    // The index of the first sample that begins at or after `from`.
    const auto before = static_cast<size_t>(first - placed_.begin());
    for (size_t i = before; i < placed_.size() && placed_[i].begin < to; ++i) {
        checkLocked(i, from, heldFrom, heldTo);
    }
    // The samples that begin before it and reach into it: only the blocks whose greatest end
    // lies past `from` are looked into, so a large sample costs no walk over its neighbours.
    if (before == 0) {
        return;
    }
    // Only blocks up to the one holding sample before - 1 can hold samples that begin before
    // `from`.
    const size_t lastBlock = (before - 1) / kBlock;

    // Nodes to look at, with the first and last block under each.
    struct Node {
        size_t node, firstBlock, lastBlock;
    };

    std::vector<Node> pending{{1, 0, leaves_ - 1}};
    while (!pending.empty()) {
        const Node at = pending.back();
        pending.pop_back();
        // Prunes subtrees past the last block and those whose greatest end does not pass `from`.
        if (at.firstBlock > lastBlock || reach_[at.node] <= from) {
            continue;
        }
        if (at.firstBlock == at.lastBlock) {
            // Stops at `before`, as the samples from there on were checked by the first loop.
            const size_t end = std::min(before, (at.firstBlock + 1) * kBlock);
            for (size_t i = at.firstBlock * kBlock; i < end; ++i) {
                checkLocked(i, from, heldFrom, heldTo);
            }
            continue;
        }
        const size_t middle = at.firstBlock + (at.lastBlock - at.firstBlock) / 2;
        pending.push_back({2 * at.node, at.firstBlock, middle});
        pending.push_back({2 * at.node + 1, middle + 1, at.lastBlock});
    }
}

void TimeCoverage::checkLocked(size_t index, int64_t from, int64_t heldFrom, int64_t heldTo) {
    const Placed& p = placed_[index];
    const int64_t end = p.begin + p.size;
    // The arrived check keeps a sample from being merged into the runs twice.
    if (end > from && p.begin >= heldFrom && end <= heldTo && !arrived_[p.rank]) {
        arriveLocked(p.rank);
    }
}

void TimeCoverage::arriveLocked(uint32_t rank) {
    arrived_[rank] = true;
    uint32_t first = rank;
    uint32_t end = rank + 1;
    // Joins the neighbouring runs. Example: runs {0→3, 4→6}, rank 3 arrives: 4→6 is taken in and
    // erased, 0→3 ends at 3, so runs[0] = 6.
    auto next = runs_.upper_bound(rank);
    if (next != runs_.end() && next->first == end) {
        end = next->second;
        next = runs_.erase(next);
    }
    if (next != runs_.begin() && std::prev(next)->second == rank) {
        first = std::prev(next)->first;
    }
    runs_[first] = end;
}

std::vector<std::pair<double, double>> TimeCoverage::times() const {
    MutexLock lock(mutex_);
    if (!placed_.empty()) {
        return indexedTimesLocked();
    }
    std::vector<std::pair<double, double>> times;
    const auto first = held_.find(0);
    // Only the stretch that starts at byte 0 counts from the start.
    const int64_t contiguous = first == held_.end() ? 0 : first->second;
    // In packet mode the bytes are ignored; packetSeconds_ at -1 clamps to 0.
    const double fromStart =
            packets_ ? std::clamp(packetSeconds_, 0.0, duration_) : shareLocked(contiguous);
    if (fromStart > 0) {
        times.emplace_back(0, fromStart);
    }
    if (apart_) {
        // Told exactly: what lies past the time from the start, stretches that touch joined.
        for (const auto& [from, to] : *apart_) {
            // Each told stretch is cut to lie past the time from the start and within the
            // duration.
            const double start = std::max(from, fromStart);
            const double end = std::min(to, duration_);
            if (end <= start) {
                continue;
            }
            if (!times.empty() && start <= times.back().second) {
                times.back().second = std::max(times.back().second, end);
            } else {
                times.emplace_back(start, end);
            }
        }
        return times;
    }
    for (const auto& [from, to] : held_) {
        const double start = std::max(shareLocked(from), fromStart);
        const double end = shareLocked(to);
        // The stretch at byte 0 is skipped, as fromStart already covers it.
        if (from != 0 && end > start) {
            times.emplace_back(start, end);
        }
    }
    return times;
}

std::vector<std::pair<double, double>> TimeCoverage::indexedTimesLocked() const {
    std::vector<std::pair<double, double>> times;
    const auto count = static_cast<uint32_t>(seconds_.size());
    for (const auto& [first, end] : runs_) {
        // The first samples count from the movie's start; a run lasts until the next sample
        // that has not arrived is due.
        const double from = first == 0 ? 0.0 : seconds_[first];
        // A run that reaches the last rank plays to the duration. Example: seconds {0, 1, 2, 3},
        // duration 4, runs {0→2, 3→4} give [0, 2) and [3, 4).
        const double to = end == count ? duration_ : std::min(seconds_[end], duration_);
        if (to > from) {
            times.emplace_back(from, to);
        }
    }
    return times;
}

double TimeCoverage::shareLocked(int64_t byte) const {
    // An unknown (-1) or zero size gives no share. Example: 2500 of 10000 bytes in a 10 s movie
    // gives 2.5 s.
    if (size_ <= 0) {
        return 0;
    }
    return std::min(duration_, duration_ * static_cast<double>(byte) / static_cast<double>(size_));
}

}  // namespace pelmar::av::internal
