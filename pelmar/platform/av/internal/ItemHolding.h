#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/PlayerItemLoader.h"
#include "pelmar/platform/av/TimeRange.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/media/Time.h"

namespace pelmar::av::internal {

class ReadAhead;
struct PlaybackClock;

// ItemHolding: what one player item holds of its movie, told from what is held (the bytes of a
// file's cache, the packets of a playlist's read stage), one of a kind per item: a file's
// (FileHolding) or a playlist's (PlaylistHolding). The item calls it without asking which.
// Ownership: held by its item (shared, so that the item can let it go on its worker: a holding
//     may join threads of its own when it goes).
// Threads: thread-safe. account() runs on the item's worker, look() on the main thread.
// Errors: a holding that can hold no more says so with look()'s failure.
class ItemHolding {
public:
    // What a look at the holding tells its item.
    struct Told {
        // The held time ranges now, in order; none when nothing has changed that the item shows.
        std::optional<std::vector<TimeRange>> ranges;
        // The movie's duration, once a live playlist has been read to the end its end tag gave.
        std::optional<media::Time> duration;
        // The holding can hold no more, and why.
        std::optional<Error> failure;
        // Everything is held: the item's fetch is done with.
        bool whole = false;
        // What the holding no longer needs and joins a thread when it goes: the item lets it go
        // on its worker, not on the main thread.
        std::shared_ptr<void> leftovers;
    };

    virtual ~ItemHolding() = default;

    // The end of what is held from `seconds`: the end of the held range `seconds` falls in (as
    // each kind counts it), `seconds` itself when it falls in none; infinite once everything is
    // held.
    virtual double loadedSecondsFrom(double seconds) const = 0;

    // The end of what is held from the start, as last told by look(): 0 when nothing from the
    // start is, infinite once everything is.
    virtual double loadedSeconds() const = 0;

    // The bytes it keeps (cached bytes, queued packets, kept segment files).
    virtual int64_t bytes() const = 0;

    // Where playing starts: 0, or a live playlist's start near its live edge.
    virtual double startSeconds() const { return 0; }

    // On the item's worker, after the fetch's count changed (`progress`); `everything`: the item
    // fetches everything. True when a look() is due.
    virtual bool account(const PlayerItemLoader::Progress& progress, bool everything) = 0;

    // On the main thread, with whether the item is ready to play: what has changed since the
    // last look.
    virtual Told look(bool ready) = 0;

    // Starts reading ahead of the player's time from `location`, once; `changed` is called
    // (on any thread, without a lock held) when a look() is due. True when it started now.
    virtual bool startReading(const std::string& /*location*/, std::function<void()> /*changed*/) {
        return false;
    }

    // The read stage that reads `location`, once started; null otherwise.
    virtual std::shared_ptr<ReadAhead> readAheadOf(const std::string& /*location*/) const {
        return nullptr;
    }

    // The player's time, for the reading ahead of it.
    virtual void follow(const PlaybackClock& /*clock*/) {}

    // The size the pictures are shown at, for the choice of a variant.
    virtual void noteViewSize(int /*width*/, int /*height*/) {}
};

}  // namespace pelmar::av::internal
