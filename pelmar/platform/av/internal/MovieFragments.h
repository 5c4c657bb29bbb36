#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace pelmar::av::internal {

class ByteCache;
class TimeCoverage;

// MovieFragments: feeds a TimeCoverage with the fragments of a fragmented MPEG-4 movie as their
// bytes arrive. It walks the file's top-level boxes in order from the start as far as the box
// headers held allow (a fragment's media need not have arrived to be stepped over), and reads the
// fragment index at the file's end ("mfra") once it is held, and the segment indexes ("sidx") it
// steps over, so that a fragment far from the start is found too. Each fragment (a "moof" box and
// the "mdat" after it) whose bytes have all arrived counts as the decode times it covers in each of
// its tracks: the ones from the start, in order, as the time from the start, and every one as the
// times held apart from it (a time counts where every audio and video track holds it). Every audio
// and video track of the movie box counts from the start, so one with no fragment yet holds the
// time at none. Only the bytes already held are read; nothing is asked for. Cost: advance() reads
// each box header and each "moof" at most twice (by the walk, through the index), each "sidx" once
// (once all of it is held, also when the walk stepped over it before), and each fragment an index
// names once its bytes are held; it looks again only at the named fragments inside the stretches
// held whose bytes have not all arrived. The times held are kept joined per track (and, with more
// than one track, what every track holds) and each fragment held whole adds its times once:
// joining looks at the stretches of time its times touch, and what every track holds is worked
// out again only within the stretch that changed. The coverage is handed every stretch of time
// held whenever that changed. work() and tellWork() count what they looked at.
// Ownership: shares the cache and the coverage.
// Threads: thread-compatible (one caller at a time).
// Errors: open() gives null for a movie that is not a fragmented MPEG-4 one, or whose movie box
//     has not arrived; a box it cannot make sense of ends the walk there for good.
// Limits: a "moof", "sidx" or "mfra" box larger than kMaxMoofBytes is not read (in the walk a
//     "moof" that large ends it); the indexes name at most kMaxNamedFragments fragments not yet
//     found, and further ones are left to the walk.
class MovieFragments {
public:
    static constexpr int64_t kMaxMoofBytes = 16 * 1024 * 1024;
    static constexpr size_t kMaxNamedFragments = size_t{1} << 20;

    static std::unique_ptr<MovieFragments> open(std::shared_ptr<ByteCache> cache,
                                                std::shared_ptr<TimeCoverage> coverage);

    MovieFragments(const MovieFragments&) = delete;
    MovieFragments& operator=(const MovieFragments&) = delete;

    // Walks on over the fragments whose bytes `stretches` (start -> end, exclusive) now hold.
    void advance(const std::map<int64_t, int64_t>& stretches);

    // How many box headers, index entries and named fragments it has looked at so far.
    int64_t work() const { return work_; }

    // How many fragments, times and joined stretches of time telling the coverage has looked at
    // so far.
    int64_t tellWork() const { return tellWork_; }

private:
    // What a track's fragments need from the movie box.
    struct Track {
        uint32_t timescale = 0;
        uint32_t defaultDuration = 0;
        // Where its next fragment's decode time starts when the fragment does not say.
        uint64_t decodeTime = 0;
    };

    // A fragment found: where its bytes end and the decode times (seconds) of each track in it.
    struct Fragment {
        // The end of its "mdat" (of the "moof" itself when another box follows); -1 while the
        // box after the "moof" has not arrived.
        int64_t end = -1;
        std::map<uint32_t, std::pair<double, double>> times;
        bool held = false;
    };

    MovieFragments(std::shared_ptr<ByteCache> cache, std::shared_ptr<TimeCoverage> coverage)
        : cache_(std::move(cache)), coverage_(std::move(coverage)) {}

    // Reads the movie box at `offset` (`size` bytes): the tracks, their time scales and
    // defaults. False when it does not describe a fragmented movie.
    bool readMovie(int64_t offset, int64_t size);
    // The decode times of each track the "moof" box in `box` covers; a track whose fragment
    // does not say where it starts goes on from its last one when `inOrder`, and is left out
    // otherwise. False when the box is not a "moof".
    bool readFragment(const std::vector<uint8_t>& box,
                      bool inOrder,
                      std::map<uint32_t, std::pair<double, double>>& times);
    // Steps over the top-level boxes whose headers are held, reading each "moof".
    void walk();
    // Reads the fragment index at the end of the file once its bytes are held.
    void readIndex();
    // Notes where the fragments a segment index ("sidx") at `box` names begin; false while not
    // all of it is held.
    bool readSegmentIndex(int64_t begin, int64_t end);
    // Reads the segment indexes the walk stepped over whose bytes are now all held.
    void readPassedIndexes(const std::map<int64_t, int64_t>& stretches);
    // Reads the fragments an index names that the walk has not reached, inside `stretches`.
    void readIndexed(const std::map<int64_t, int64_t>& stretches);
    // Notes that a fragment begins at `offset`.
    void name(int64_t offset);
    // Tells the coverage what the fragments held whole now cover.
    void tell(const std::map<int64_t, int64_t>& stretches);
    // Notes that the end of the fragment at `offset` is known.
    void ended(int64_t offset);
    // Adds the times of a fragment held whole to what its tracks hold.
    void join(const Fragment& fragment);
    // Adds [from, to] to what track `id` holds; a change reaches what every track holds.
    void join(uint32_t id, double from, double to);
    // Works out again what every track holds within [from, to], one stretch of track `id`.
    void joinCommon(uint32_t id, double from, double to);

    const std::shared_ptr<ByteCache> cache_;
    const std::shared_ptr<TimeCoverage> coverage_;
    std::map<uint32_t, Track> tracks_;
    // The fragments found, by where their "moof" begins.
    std::map<int64_t, Fragment> fragments_;
    // The fragments whose end is known and whose bytes have not all arrived.
    std::set<int64_t> unheld_;
    // The fragments held whole before the origin was known, joined once it is.
    std::vector<int64_t> heldEarly_;
    // The times each track's fragments held whole cover (seconds from the origin, start -> end,
    // stretches that touch joined), and with more than one track what every track holds; and
    // whether that changed since it was last told.
    std::map<uint32_t, std::map<double, double>> joined_;
    std::map<double, double> common_;
    bool changed_ = false;
    // The fragments the walk found, in file order, and how many of them count from the start.
    std::vector<int64_t> walked_;
    size_t toldFromStart_ = 0;
    // The next top-level box to look at; -1 once the walk has ended for good.
    int64_t next_ = 0;
    // The walk's last "moof", whose end is told by the box after it (-1: none).
    int64_t lastMoof_ = -1;
    // The decode time (seconds) the movie's first fragment starts at, once the walk has read it.
    std::optional<double> origin_;
    // The fragment index: read (or found missing); and the fragments the indexes name not yet
    // read.
    bool indexRead_ = false;
    std::set<int64_t> indexed_;
    // The segment indexes the walk stepped over before all of them was held: begin -> end.
    std::map<int64_t, int64_t> passedIndexes_;
    int64_t work_ = 0;
    int64_t tellWork_ = 0;
};

}  // namespace pelmar::av::internal
