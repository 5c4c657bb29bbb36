#include "pelmar/platform/av/internal/FetchPlan.h"

#include <algorithm>
#include <iterator>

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

// The missing stretch from `from` (not held), `chunk` bytes at most, short of the size.
FetchRequest missingFrom(const FetchPlan::Holding& holding, int64_t from, int64_t chunk) {
    int64_t end = from + chunk;
    const auto next = holding.stretches.upper_bound(from);
    if (next != holding.stretches.end()) {
        end = std::min(end, next->first);
    }
    if (holding.size >= 0) {
        end = std::min(end, holding.size);
    }
    return {from, end};
}

}  // namespace

FetchPlan::Holding FetchPlan::Holding::of(const ByteCache& cache, bool whole, bool rangesIgnored) {
    Holding holding;
    holding.waits = cache.waits();
    holding.lastRead = cache.lastRead();
    holding.size = cache.knownSize();
    holding.stretches = cache.stretches();
    holding.whole = whole;
    holding.rangesIgnored = rangesIgnored;
    return holding;
}

bool FetchPlan::complete(const Holding& holding) {
    return holding.size >= 0 && firstMissingAt(holding.stretches, 0) >= holding.size;
}

std::optional<FetchRequest> FetchPlan::next(const Holding& holding) {
    if (complete(holding)) {
        return std::nullopt;
    }
    std::optional<int64_t> from;
    for (const int64_t wait : holding.waits) {
        const bool inside = holding.size < 0 || wait < holding.size;
        if (inside && firstMissingAt(holding.stretches, wait) == wait) {
            from = wait;
            break;
        }
    }
    const int64_t chunk = from ? kReaderChunkBytes : kWholeChunkBytes;
    if (!from && holding.whole) {
        from = firstMissingAt(holding.stretches, std::max<int64_t>(holding.lastRead, 0));
        if (holding.size >= 0 && *from >= holding.size) {
            from = firstMissingAt(holding.stretches, 0);
        }
    }
    if (!from) {
        return std::nullopt;
    }
    if (holding.rangesIgnored) {
        // No other way in than the whole answer again.
        return FetchRequest{0, -1};
    }
    return missingFrom(holding, *from, chunk);
}

}  // namespace pelmar::av::internal
