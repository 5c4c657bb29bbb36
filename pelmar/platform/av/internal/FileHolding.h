#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/av/internal/ItemHolding.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

class ArrivedTime;
class ByteCache;
class MovieFragments;
class TimeCoverage;

// FileHolding: what an item holds of a movie file (not a playlist), told from the bytes its
// fetch has put in its cache. A local movie is held whole from the start (whole()). A fetched
// one keeps one account of which times can play (TimeCoverage), fed once the item fetches
// everything from the movie's sample index (SampleMap), else from its fragments as they arrive
// (MovieFragments), else from its packets read as they arrive (ArrivedTime), else from the share
// of its bytes; the index and other bytes that hold no samples never count. Its held ranges are
// the stretches of time the account tells, the one from the start never shrinking; all of the
// movie once every byte has arrived. A time counts as held from a little before a held stretch
// (the bytes of a seek's key frame lie before the time sought): kToldSlack where the stretches
// are told exactly, else a fiftieth of the duration, at least a second.
// Ownership: made by its item; shares the item's cache, and owns the packet reader it may start
//     (which joins its thread when it goes: look() hands it over once everything is held).
// Threads: thread-safe; account() is called on one thread at a time (the item's worker).
// Errors: none: a sample index that cannot be read yet is read again once the bytes held have
//     doubled; one that is not there is done without.
// Limits: a movie held whole is told so once, and nothing changes after.
class FileHolding final : public ItemHolding {
public:
    // How far before a stretch told exactly a time counts as in it: the fragment a seek's key
    // frame lies in may start a sound frame or so after the time sought.
    static constexpr double kToldSlack = 0.1;

    // A fetched movie of `duration` (a number) whose bytes come into `cache` from `location`;
    // `advanced` is called (on a thread of the packet reader) when packets read tell more.
    FileHolding(media::Time duration,
                std::shared_ptr<ByteCache> cache,
                std::string location,
                std::function<void()> advanced);

    // A movie held whole from the start: a local one.
    static std::shared_ptr<FileHolding> whole(media::Time duration);

    ~FileHolding() override;

    FileHolding(const FileHolding&) = delete;
    FileHolding& operator=(const FileHolding&) = delete;

    // The rule loadedSecondsFrom() follows: `fromStart` the end of what is held from the start,
    // `ranges` the held stretches in order, `slack` how far before a stretch a time counts as in
    // it.
    static double endFrom(double seconds,
                          double fromStart,
                          const std::vector<TimeRange>& ranges,
                          double slack);

    // The slack for a movie of `duration` whose stretches apart from the start are told exactly
    // (`told`) or estimated from the share of the bytes.
    static double slackFor(bool told, const media::Time& duration);

    double loadedSecondsFrom(double seconds) const override;
    double loadedSeconds() const override;
    int64_t bytes() const override;
    bool account(const PlayerItemLoader::Progress& progress, bool everything) override;
    Told look(bool ready) override;
    // The read stage of the movie at `location` (its own, when fetched), made at the first ask
    // and kept while the holding lives, so that its packets count among the bytes it keeps.
    std::shared_ptr<ReadAhead> readAheadOf(const std::string& location) const override;

private:
    struct Key {};

public:
    explicit FileHolding(Key, media::Time duration);

private:
    // What the held ranges are to become, from account() to look().
    struct Loaded {
        std::vector<TimeRange> ranges;
        // Every byte has arrived.
        bool whole = false;
    };

    // Reads where the movie's samples lie (once the item fetches everything); without a sample
    // index, starts walking its fragments or reading its packets as they arrive.
    void readSampleMap(const PlayerItemLoader::Progress& progress, bool everything);
    // The held stretches the coverage tells; the one from the start never shrinks.
    std::vector<TimeRange> rangesLocked(const std::vector<std::pair<double, double>>& times)
            PELMAR_REQUIRES(mutex_);

    const media::Time duration_;
    const std::shared_ptr<ByteCache> cache_;
    const std::string location_;
    const std::function<void()> advanced_;
    // The account of which times can play; null for a movie held whole from the start.
    const std::shared_ptr<TimeCoverage> coverage_;
    mutable Mutex mutex_;
    // The end of what is held from the start, and the held stretches, as last looked at.
    double loadedSeconds_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::vector<TimeRange> loaded_ PELMAR_GUARDED_BY(mutex_);
    // account()'s latest result, not yet looked at.
    std::optional<Loaded> pending_ PELMAR_GUARDED_BY(mutex_);
    // The end of the range from the start told so far (it never shrinks).
    double toldFromStart_ PELMAR_GUARDED_BY(mutex_) = 0;
    // Set once the sample map has been read or found not to be there; the bytes held at the
    // latest try (an index not all there yet is read again once they have doubled).
    bool sampleMapSettled_ PELMAR_GUARDED_BY(mutex_) = false;
    int64_t sampleMapTriedAt_ PELMAR_GUARDED_BY(mutex_) = 0;
    // Without a sample map: reads the packets as they arrive into the coverage.
    std::unique_ptr<ArrivedTime> arrived_ PELMAR_GUARDED_BY(mutex_);
    // A fragmented movie: walks its fragments as they arrive (in account() only).
    std::unique_ptr<MovieFragments> fragments_;
    // The read stage its pictures are decoded from, once asked for.
    mutable std::shared_ptr<ReadAhead> stage_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av::internal
