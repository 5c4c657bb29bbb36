#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace pelmar::av::internal {

class ByteCache;
class TimeCoverage;

// MovieFragments: feeds a TimeCoverage with the fragments of a fragmented MPEG-4 movie as their
// bytes arrive: it walks the file's top-level boxes in order from the start, as far as the
// bytes held allow, and tells each fragment (a "moof" box and the "mdat" after it) whose bytes
// have all arrived as the decode times it covers in each of its tracks. Every audio and video
// track of the movie box counts from the start, so one with no fragment yet holds the time at
// none. Only the bytes already held are read; nothing is asked for.
// Cost: advance() reads each box header once and each fragment's "moof" once, so it follows
// the fragments that arrive, not the length of the movie.
// Ownership: shares the cache and the coverage.
// Threads: thread-compatible (one caller at a time).
// Errors: open() gives null for a movie that is not a fragmented MPEG-4 one, or whose movie box
//     has not arrived; a box it cannot make sense of ends the walk there for good.
// Limits: a "moof" box larger than kMaxMoofBytes ends the walk.
class MovieFragments {
public:
    static constexpr int64_t kMaxMoofBytes = 16 * 1024 * 1024;

    static std::unique_ptr<MovieFragments> open(std::shared_ptr<ByteCache> cache,
                                                std::shared_ptr<TimeCoverage> coverage);

    MovieFragments(const MovieFragments&) = delete;
    MovieFragments& operator=(const MovieFragments&) = delete;

    // Walks on over the fragments whose bytes `stretches` (start -> end, exclusive) now hold.
    void advance(const std::map<int64_t, int64_t>& stretches);

private:
    // What a track's fragments need from the movie box.
    struct Track {
        uint32_t timescale = 0;
        uint32_t defaultDuration = 0;
        // Where its next fragment's decode time starts when the fragment does not say.
        uint64_t decodeTime = 0;
    };

    MovieFragments(std::shared_ptr<ByteCache> cache, std::shared_ptr<TimeCoverage> coverage)
        : cache_(std::move(cache)), coverage_(std::move(coverage)) {}

    // Reads the movie box at `offset` (`size` bytes): the tracks, their time scales and
    // defaults. False when it does not describe a fragmented movie.
    bool readMovie(int64_t offset, int64_t size);
    // Tells the coverage the decode times the "moof" box in `box` covers.
    bool readFragment(const std::vector<uint8_t>& box);

    const std::shared_ptr<ByteCache> cache_;
    const std::shared_ptr<TimeCoverage> coverage_;
    std::map<uint32_t, Track> tracks_;
    // The next top-level box to look at; -1 once the walk has ended for good.
    int64_t next_ = 0;
    // A "moof" box read whose "mdat" has not all arrived: where it starts (-1: none).
    int64_t pendingMoof_ = -1;
    std::vector<uint8_t> pendingBox_;
};

}  // namespace pelmar::av::internal
