#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pelmar::av::internal {

class ByteCache;

// One HTTP range to ask for: [start, end), or from start to the movie's end when end is -1.
struct FetchRequest {
    int64_t start = 0;
    int64_t end = -1;

    bool operator==(const FetchRequest&) const = default;
};

// FetchPlan: the one place that decides what a movie's fetch asks for next, from what its cache
// holds and who waits: first the bytes a reader waits for (the lowest offset first), in a
// request that ends kReaderChunkBytes on (a queued item's probe fetches what it reads and
// little more); then, once the whole movie is wanted, the stretches still missing from where
// reading last ended (and then from the start), kWholeChunkBytes at a time. A request never
// reaches into bytes already held, so no byte is asked for twice. A server that ignores ranges
// can only be read whole, from the start.
// Ownership: value type.
// Threads: thread-compatible.
// Errors: none.
struct FetchPlan {
    static constexpr int64_t kReaderChunkBytes = 256 * 1024;
    static constexpr int64_t kWholeChunkBytes = 1024 * 1024;

    // What the plan looks at.
    struct Holding {
        // start -> end (exclusive), in order, none touching another.
        std::map<int64_t, int64_t> stretches;
        // The movie's size; -1 while unknown.
        int64_t size = -1;
        // Offsets readers wait for, lowest first.
        std::vector<int64_t> waits;
        // Where the latest read ended; -1 before any.
        int64_t lastRead = -1;
        // The item is current: every byte is wanted, not only those readers wait for.
        bool whole = false;
        // The server answered a range with the whole file.
        bool rangesIgnored = false;

        static Holding of(const ByteCache& cache, bool whole, bool rangesIgnored);
    };

    // Every byte of a movie of known size is held.
    static bool complete(const Holding& holding);

    // The next request; none while there is nothing to ask for now.
    static std::optional<FetchRequest> next(const Holding& holding);
};

}  // namespace pelmar::av::internal
