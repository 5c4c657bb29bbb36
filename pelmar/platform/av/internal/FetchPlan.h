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
// holds, what is on its way and who waits. For readers: the bytes a reader waits for (the lowest
// offset first) that are neither held nor on their way, in a request that ends kReaderChunkBytes
// on when the wait is where one of the latest reads ended, or nothing has been read yet (a reader
// reading on), and kJumpChunkBytes on when it is not (a reader that jumped there: a demuxer
// walking from one fragment's header to the next, a seek), so that such a walk fetches a little
// at each header and not the media between them (a queued item's probe fetches what it reads and
// little more). For the whole movie, once it is wanted: the stretches still missing from where
// reading last ended (and then from the start), kWholeChunkBytes at a time. Readers' requests
// come first: the fetch asks forReaders() before forWhole() for each free request it may make.
// A request never reaches into bytes held, on their way, or at or past where the movie ends (its
// size, or the bound a server set); for readers, bytes count as on their way only within
// kReaderChunkBytes of where their request stands, so a reader's request may lie inside the
// range a running request asked for (the fetch then ends that one where the reader's begins). A
// server that ignores ranges can only be read whole, from the start.
// Ownership: value type.
// Threads: thread-compatible.
// Errors: none.
struct FetchPlan {
    static constexpr int64_t kReaderChunkBytes = 256 * 1024;
    static constexpr int64_t kJumpChunkBytes = 16 * 1024;
    static constexpr int64_t kWholeChunkBytes = 1024 * 1024;

    // What the plan looks at.
    struct Holding {
        // start -> end (exclusive), in order, none touching another.
        std::map<int64_t, int64_t> stretches;
        // The movie's size; -1 while unknown.
        int64_t size = -1;
        // While the size is unknown: no byte lies at or past it (a server said there was
        // nothing there); -1 when unknown too.
        int64_t bound = -1;
        // Offsets readers wait for, lowest first.
        std::vector<int64_t> waits;
        // Where the latest read ended; -1 before any.
        int64_t lastRead = -1;
        // Where the latest reads of any reader ended (ByteCache::kKeptReads at most), oldest
        // first; none before any.
        std::vector<int64_t> readEnds;
        // The item is current: every byte is wanted, not only those readers wait for.
        bool whole = false;
        // The server answered a range with the whole file.
        bool rangesIgnored = false;
        // What requests under way will still bring (end -1: up to the movie's end).
        std::vector<FetchRequest> coming;

        static Holding of(const ByteCache& cache, bool whole, bool rangesIgnored);

        // Where the movie ends at the latest: the size, else the bound; -1 when neither is known.
        int64_t end() const { return size >= 0 ? size : bound; }
    };

    // Every byte before the bound is held (the end of a movie of unknown size is then the
    // bound).
    static bool complete(const Holding& holding);

    // The next request for readers; none while nobody waits for bytes that are not coming.
    static std::optional<FetchRequest> forReaders(const Holding& holding);
    // The next request for the whole movie; none unless it is wanted and something is missing.
    static std::optional<FetchRequest> forWhole(const Holding& holding);
    // forReaders(), else forWhole().
    static std::optional<FetchRequest> next(const Holding& holding);
};

}  // namespace pelmar::av::internal
