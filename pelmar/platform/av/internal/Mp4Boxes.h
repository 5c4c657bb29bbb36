#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace pelmar::av::internal {

// Mp4Boxes: reads the boxes of an MPEG-4 file from bytes held in memory: a box's header, its
// children, and what a fragment's header ("moof") tells of the decode times of each track.
// Ownership: plain functions over the caller's bytes; a Box's type views those bytes.
// Threads: thread-compatible.
// Errors: a box that does not fit within its parent (or the bytes given) is not found.
// Limits: none beyond the bytes given.
struct Mp4Boxes {
    // A box: where it begins, where its payload starts and where it ends (within the bytes or
    // the file), and its type.
    struct Box {
        int64_t begin = 0;
        int64_t payload = 0;
        int64_t end = 0;
        std::string_view type;
    };

    // What one track's part of a fragment tells: where its decode times start (when it says so)
    // and how long its samples last, in the track's time scale; and where its first sync sample
    // (a key frame) is due, from where its samples start (a sample whose flags the fragment does
    // not give counts as one).
    struct Run {
        bool hasDecodeTime = false;
        uint64_t decodeTime = 0;
        uint64_t total = 0;
        bool hasKey = false;
        uint64_t firstKey = 0;
    };

    // The unsigned big-endian number of `bytes` bytes at `at`.
    static uint64_t bigEndian(const uint8_t* at, int bytes);

    // The box header at `at` of `data` (which ends at `limit`); false when it does not fit.
    static bool boxIn(const std::vector<uint8_t>& data, int64_t at, int64_t limit, Box& box);

    // Calls `each` for every child box of `parent` in `data`.
    template <class Each>
    static void children(const std::vector<uint8_t>& data, const Box& parent, Each&& each) {
        Box child;
        for (int64_t at = parent.payload; boxIn(data, at, parent.end, child); at = child.end) {
            each(child);
        }
    }

    // The runs of each track the "moof" box `moof` of `data` holds, by track; a sample without a
    // duration of its own, nor one its track fragment names, lasts the track's entry in
    // `defaults` (the movie's "trex" defaults; 0 when it has none). Several parts of one track
    // add up, from where the first starts.
    static std::map<uint32_t, Run> runs(const std::vector<uint8_t>& data,
                                        const Box& moof,
                                        const std::map<uint32_t, uint32_t>& defaults);
};

}  // namespace pelmar::av::internal
