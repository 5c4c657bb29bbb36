#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pelmar/platform/av/internal/ItemHolding.h"
#include "pelmar/platform/av/internal/ReadAhead.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

class ByteCache;

// PlaylistHolding: what an item holds of an HLS playlist, whose bytes tell nothing of its
// times: what its read stage (ReadAhead, started by startReading()) holds, told from the stage's
// queued packets (ReadAhead::held()) on the playlist's own timeline, and the further files its
// segment store (the cache's SegmentStore) keeps. A live playlist starts near its live edge
// (LivePlaylist) and its duration is indefinite until the stage has read to the end its end tag
// gave: look() tells the duration from then on. A time counts as held only from where the stage
// holds it (less the player's rounding): a time before that, or past it, holds nothing.
// Ownership: made by its item; shares the item's cache, and owns the read stage (which joins its
//     thread when it goes), shared with the readers the item hands it to.
// Threads: thread-safe.
// Errors: a stage that cannot read on (Failed) is told by look()'s failure: its error, or an
//     input/output error naming the playlist.
class PlaylistHolding final : public ItemHolding {
public:
    // The player's nanoseconds against a stream's ticks: how far before what is held a time
    // still counts as in it.
    static constexpr double kSameTime = 1e-4;

    // The timescale of a live playlist's times.
    static constexpr int32_t kLiveTimescale = 1000;

    // A playlist of `duration` (a number, or indefinite while live) whose bytes are in `cache`.
    PlaylistHolding(std::shared_ptr<ByteCache> cache, media::Time duration);
    ~PlaylistHolding() override;

    PlaylistHolding(const PlaylistHolding&) = delete;
    PlaylistHolding& operator=(const PlaylistHolding&) = delete;

    // The rule loadedSecondsFrom() follows over what the stage holds, `held`; `known`: the
    // playlist's duration is a number (a live one's end counts only then).
    static double endFrom(double seconds, const ReadAhead::Held& held, bool known);

    double loadedSecondsFrom(double seconds) const override;
    double loadedSeconds() const override;
    int64_t bytes() const override;
    double startSeconds() const override;
    bool account(const PlayerItemLoader::Progress& progress, bool everything) override;
    Told look(bool ready) override;
    bool startReading(const std::string& location, std::function<void()> changed) override;
    std::shared_ptr<ReadAhead> readAheadOf(const std::string& location) const override;
    void follow(const PlaybackClock& clock) override;
    void noteViewSize(int width, int height) override;

private:
    const std::shared_ptr<ByteCache> cache_;
    mutable Mutex mutex_;
    media::Time duration_ PELMAR_GUARDED_BY(mutex_);
    std::shared_ptr<ReadAhead> stage_ PELMAR_GUARDED_BY(mutex_);
    // The end of what is held from the start, as last looked at.
    double loadedSeconds_ PELMAR_GUARDED_BY(mutex_) = 0;
};

}  // namespace pelmar::av::internal
