#pragma once

#include <cstdint>

namespace pelmar::av::internal {

// PlaybackClock: a player's time as the decode thread of its current item reads it: the item's
// seconds at an instant of the installed clock (dispatch::clock()), moving from there at a rate
// (0 while the player is paused, waits or seeks), under the serial of the seek it runs from:
// pictures answer only a time of their own seek's serial, so a time read before a seek never
// drops the pictures made for it.
// Ownership: value type.
// Threads: thread-compatible; now() reads the installed clock, which is thread-safe.
// Errors: none.
struct PlaybackClock {
    double seconds = 0;
    double at = 0;
    double rate = 0;
    uint64_t serial = 0;

    // The item's seconds at the installed clock's present instant.
    double now() const;
};

}  // namespace pelmar::av::internal
