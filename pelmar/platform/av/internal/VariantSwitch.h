#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/MovieDemuxer.h"
#include "pelmar/platform/av/internal/VariantChoice.h"

namespace pelmar::av::internal {

class ByteCache;

// VariantSwitch: opens an item's read stage on a variant of its HLS master and moves it between
// the variants. The first open (openFirst()) plays the variant VariantChoice picks for the item's
// VariantWish; a variant whose video no decoder can be opened for is noted in the wish as
// undecodable (no later pick, this item's opens included, falls on it again) and the master is
// opened again on the next pick, until one can be decoded (or has no video) or none is left. Each
// open narrows the master for the pick made as it begins (VariantWish::Pin). It
// says when another variant is wanted (kSegmentsBetweenMoves segments measured since the last
// move and another variant chosen for the wish as it stands), and opens the master again on the
// variant wanted at the time of the move, with what a decoder needs of its video: its codec
// parameters and time base, and a tag its packets are known by. Opened at the segment holding the
// time, the variant keeps its own timestamps (HLS gives matching content in variants matching
// timestamps); opened whole, its times are put on the timeline of the variant first opened by
// their origins.
// Ownership: owned by the stage; shares the item's ByteCache.
// Threads: thread-compatible (the stage's thread).
// Errors: openFirst() gives none with the open's error, or, when no variant is left that can be
//     decoded, an Error (kAssetErrorUnparsable) that says so; open() gives none when the variant
//     cannot be opened there (the stage reads on).
class VariantSwitch {
public:
    // Segments of a variant measured before another move.
    static constexpr uint64_t kSegmentsBetweenMoves = 2;

    // For the stage about to open `location` from `cache` (`stop` ends a blocked read; it must
    // outlive the switch): none unless `cache` holds a master of one or more variants.
    static std::unique_ptr<VariantSwitch> beforeOpen(std::string location,
                                                     std::shared_ptr<ByteCache> cache,
                                                     const std::function<bool()>* stop);

    // The stage's open: the master on the first variant picked whose video a decoder can be
    // opened for (or that has none). None, with `why`, when an open fails or no such variant is
    // left.
    std::unique_ptr<MovieDemuxer> openFirst(std::optional<Error>& why);

    // The stage's open gave `demuxer`: its origin is the timeline every variant is put on.
    void opened(const MovieDemuxer& demuxer);

    // The tag of the packets of the variant read now (never 0).
    int64_t tag() const { return static_cast<int64_t>(current_) + 1; }

    // Another variant than the one read is wanted now (never one found undecodable).
    bool wanted() const;

    struct Move {
        std::unique_ptr<MovieDemuxer> demuxer;
        // Its video's codec parameters and time base (the stage files it as its own stream).
        VideoFacts facts;
        int64_t tag = 0;
    };

    // The variant wanted, opened at `movieSeconds` (of the first variant's timeline): from the
    // segment holding that time (the segments before it are not fetched), or, where its playlist
    // cannot be served so, whole and positioned there. None when it has no video, when no decoder
    // can be opened for its video (it is noted undecodable), or when it cannot be opened or
    // positioned there. A move is counted either way.
    std::optional<Move> open(double movieSeconds);

    // The item's seconds the variant read now was opened at, from the start of the segment
    // holding them on (0 for the open the stage made).
    double openedAt() const { return openedAt_; }

private:
    VariantSwitch() = default;

    std::string location_;
    std::shared_ptr<ByteCache> cache_;
    const std::function<bool()>* stop_ = nullptr;
    std::vector<VariantChoice::Variant> variants_;
    size_t current_ = 0;
    uint64_t switchedAt_ = 0;
    double origin_ = 0;
    double openedAt_ = 0;
};

}  // namespace pelmar::av::internal
