#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

// PacketQueue: the packets of one stream that a read stage holds, in the order they were read,
// with the bytes they take and the time each covers (in the item's seconds), and the time from
// which it holds every packet of its stream read since it was last reset (from()): packets
// dropped move it on; packets handed out with pop() do not (their reader holds them).
// Ownership: owns its packets; pop() hands one over.
// Threads: thread-compatible (the stage's lock guards it).
class PacketQueue {
public:
    void push(libav::PacketPtr packet, double start, double end);

    // The oldest packet, taken out; null when empty.
    libav::PacketPtr pop();

    // Drops the packets that end at or before `seconds`.
    void dropBefore(double seconds);

    // Drops the packets before the last key packet that starts at or before `seconds`: true,
    // or false (nothing dropped) when no held key packet does.
    bool skipToKey(double seconds);

    // Empties the queue for a reading that begins at `from`.
    void reset(double from);

    // Held from here on: where the reading began, or the first packet read if earlier, moved on
    // past every packet dropped since.
    double from() const { return from_; }

    bool empty() const { return entries_.empty(); }

    std::size_t size() const { return entries_.size(); }

    int64_t bytes() const { return bytes_; }

private:
    struct Entry {
        libav::PacketPtr packet;
        double start = 0;
        double end = 0;
    };

    void dropFront();

    std::deque<Entry> entries_;
    int64_t bytes_ = 0;
    double from_ = 0;
    // Nothing has left the queue since it was reset: a packet read from before `from_` is held.
    bool whole_ = true;
};

}  // namespace pelmar::av::internal
