#include "pelmar/platform/av/internal/FetchPlan.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "pelmar/platform/av/internal/ByteCache.h"

namespace pelmar::av::internal {

namespace {

// The first offset at or after `from` that is not held.
int64_t firstMissingAt(const std::map<int64_t, int64_t>& stretches, int64_t from) {
    auto it = stretches.upper_bound(from);
    if (it != stretches.begin() && std::prev(it)->second > from) {
        from = std::prev(it)->second;
    }
    return from;
}

// The missing stretch from `from` (not held), `chunk` bytes at most, short of the movie's end.
FetchRequest missingFrom(const FetchPlan::Holding& holding, int64_t from, int64_t chunk) {
    int64_t end = from + chunk;
    const auto next = holding.stretches.upper_bound(from);
    if (next != holding.stretches.end()) {
        end = std::min(end, next->first);
    }
    if (holding.end() >= 0) {
        end = std::min(end, holding.end());
    }
    return {from, end};
}

}  // namespace

FetchPlan::Holding FetchPlan::Holding::of(const ByteCache& cache, bool whole, bool rangesIgnored) {
    Holding holding;
    holding.waits = cache.waits();
    holding.lastRead = cache.lastRead();
    holding.readEnds = cache.readEnds();
    holding.size = cache.knownSize();
    holding.bound = cache.endBound();
    holding.stretches = cache.stretches();
    holding.whole = whole;
    holding.rangesIgnored = rangesIgnored;
    return holding;
}

bool FetchPlan::complete(const Holding& holding) {
    return holding.end() >= 0 && firstMissingAt(holding.stretches, 0) >= holding.end();
}

namespace {

// What is held, with what is on its way counted as held: all of it, or (`soon`) only what a
// request brings within kReaderChunkBytes of where it stands, so that a reader waiting further on
// is not kept waiting behind a slow request (which then ends where the reader's bytes begin). A
// server that ignores ranges brings everything in its one request.
FetchPlan::Holding withComing(const FetchPlan::Holding& holding, bool soon = false) {
    FetchPlan::Holding merged = holding;
    for (const auto& request : holding.coming) {
        int64_t from = request.start;
        int64_t to = request.end >= 0 ? request.end : std::numeric_limits<int64_t>::max();
        if (soon && !holding.rangesIgnored) {
            to = std::min(to, from + FetchPlan::kReaderChunkBytes);
        }
        if (to <= from) {
            continue;
        }
        auto it = merged.stretches.upper_bound(from);
        if (it != merged.stretches.begin() && std::prev(it)->second >= from) {
            --it;
        }
        while (it != merged.stretches.end() && it->first <= to) {
            from = std::min(from, it->first);
            to = std::max(to, it->second);
            it = merged.stretches.erase(it);
        }
        merged.stretches.emplace(from, to);
    }
    merged.coming.clear();
    return merged;
}

// How much to ask for a reader waiting at `wait`: a full chunk when it reads on from where a
// read ended (or reads first), a few KiB when it has jumped there (a demuxer walking headers, a
// seek), since it may jump on again at once.
int64_t readerChunk(const FetchPlan::Holding& holding, int64_t wait) {
    const auto& ends = holding.readEnds;
    const bool readingOn = ends.empty() || std::find(ends.begin(), ends.end(), wait) != ends.end();
    return readingOn ? FetchPlan::kReaderChunkBytes : FetchPlan::kJumpChunkBytes;
}

}  // namespace

std::optional<FetchRequest> FetchPlan::forReaders(const Holding& holding) {
    const Holding merged = withComing(holding, true);
    if (complete(merged)) {
        return std::nullopt;
    }
    for (const int64_t wait : merged.waits) {
        const bool inside = merged.end() < 0 || wait < merged.end();
        if (inside && firstMissingAt(merged.stretches, wait) == wait) {
            if (merged.rangesIgnored) {
                return FetchRequest{0, -1};
            }
            return missingFrom(merged, wait, readerChunk(merged, wait));
        }
    }
    return std::nullopt;
}

std::optional<FetchRequest> FetchPlan::forWhole(const Holding& holding) {
    const Holding merged = withComing(holding);
    if (!merged.whole || complete(merged)) {
        return std::nullopt;
    }
    int64_t from = firstMissingAt(merged.stretches, std::max<int64_t>(merged.lastRead, 0));
    if (merged.end() >= 0 && from >= merged.end()) {
        from = firstMissingAt(merged.stretches, 0);
    }
    if (merged.end() >= 0 && from >= merged.end()) {
        return std::nullopt;
    }
    if (from == std::numeric_limits<int64_t>::max()) {
        return std::nullopt;
    }
    if (merged.rangesIgnored) {
        return FetchRequest{0, -1};
    }
    return missingFrom(merged, from, kWholeChunkBytes);
}

std::optional<FetchRequest> FetchPlan::next(const Holding& holding) {
    if (auto request = forReaders(holding)) {
        return request;
    }
    return forWhole(holding);
}

}  // namespace pelmar::av::internal
