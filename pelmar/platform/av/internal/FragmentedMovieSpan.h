#pragma once

#include <cstdint>
#include <map>
#include <optional>

struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

// FragmentedMovieSpan: before a demuxer opens a movie read through an AVIOContext, finds whether
// it is a fragmented MPEG-4 movie (its movie box first, its fragments after it, no segment index
// before them) whose length is known without reading every fragment's header, and how long it
// lasts: the fragment duration of its movie box ("mehd") when it has one (with or without an index
// of its fragments at its end, "mfra"), else, with that index, each track from the decode time of
// its first fragment to the end of its last one (the index names where the last one starts; that
// fragment's header tells how long its samples last). It reads the head up to the first fragment's
// header, the file's last kTailBytes (and the index whole when it is larger) and the last
// fragments' headers: where the bytes are fetched, a request or two at the end beside the head the
// demuxer reads anyway.
// Ownership: value type; read() does not keep the input.
// Threads: thread-compatible.
// Errors: read() gives none for any other movie, and for one whose bytes could not be read (a
//     read that failed or was told to stop); it leaves the input where it found it whenever it
//     can seek back.
// Limits: the movie box, the index and each fragment header read are at most kMaxBoxBytes; at
//     most kMaxLeadingBoxes top-level boxes are looked at before the movie box and after it.
class FragmentedMovieSpan {
public:
    static constexpr int64_t kMaxBoxBytes = 16 * 1024 * 1024;
    static constexpr int kMaxLeadingBoxes = 64;
    static constexpr int64_t kTailBytes = 16 * 1024;

    static std::optional<FragmentedMovieSpan> read(AVIOContext* io);

    // The movie's duration in seconds: the fragment duration, else the latest end of a track
    // less the earliest start.
    double seconds() const;

    // Whether the file ends with an index naming its fragments ("mfra"): without one, the demuxer
    // knows only the fragments it has read.
    bool indexed() const { return indexed_; }

    // Gives `format` the movie's duration, and each of its streams whose id names a track the
    // duration of that track, as the demuxer gives a movie it has read whole.
    void tell(AVFormatContext& format) const;

private:
    struct Track {
        uint32_t timescale = 0;
        // Decode times in the track's time scale: where its first fragment starts and where its
        // last one ends (0 while unknown).
        uint64_t first = 0;
        uint64_t end = 0;
    };

    FragmentedMovieSpan() = default;

    std::map<uint32_t, Track> tracks_;
    // The fragment duration in the movie's time scale; 0 without one.
    uint64_t fragmentDuration_ = 0;
    uint32_t movieTimescale_ = 0;
    bool indexed_ = false;
};

}  // namespace pelmar::av::internal
