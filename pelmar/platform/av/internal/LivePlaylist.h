#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

struct AVFormatContext;

namespace pelmar::av::internal {

// LivePlaylist: what an item knows of its live HLS media playlist (one without #EXT-X-ENDLIST)
// over every open that reads it and every reload its demuxers make. The segments heard are laid
// on one timeline, by media sequence number: its 0 is the start of the first segment of the first
// list heard, and each segment starts where the ones before it end (their #EXTINF durations; the
// target duration for one never heard). An open's demuxer starts playing kSegmentsFromEnd segments
// before the last one its first list names (near the live edge, as HLS clients do), and start()
// tells where that is on the timeline. Once a list of the same URL brings the end tag, ended()
// and endSeconds() tell where the last segment ends. Only the URL of the first media list heard
// is followed; other lists (another rendition) are not laid on the timeline.
// Ownership: shared by the item's SegmentStore (or one open, without an item) and the OpenState of
//     each open that reads the list.
// Threads: thread-safe.
// Limits: keeps the durations of the segments the latest list names, no more.
class LivePlaylist {
public:
    // How many segments before the last one listed a live list starts playing.
    static constexpr int kSegmentsFromEnd = 3;

    // A media playlist as it reads: its first media sequence number, target duration, segment
    // durations and end tag; none for a text that names no segment (a master, say).
    struct Listing {
        int64_t sequence = 0;
        double target = 0;
        std::vector<double> durations;
        bool ended = false;
    };

    static std::optional<Listing> read(std::string_view text);

    // Hears the playlist `text` fetched as `url` (the first one an open reads, or a reload).
    // Returns, for a live media list of the URL followed, where a demuxer that starts on this
    // list starts playing on the timeline; none otherwise.
    std::optional<double> heard(const std::string& url, std::string_view text);

    // A live list was heard (with or without its end tag since).
    bool live() const;
    // A live list was heard, and later its end tag.
    bool ended() const;
    // Once ended(): where its last segment ends on the timeline.
    std::optional<double> endSeconds() const;
    // Where the first open that read a live list starts playing; none before one did.
    std::optional<double> start() const;

    // Where the demuxer of `format` (a remote open of an HLS live list) starts playing on the
    // item's timeline; none for any other demuxer.
    static std::optional<double> startOf(const AVFormatContext& format);

private:
    // The start on the timeline of segment `sequence`.
    double secondsAtLocked(int64_t sequence) const PELMAR_REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::string url_ PELMAR_GUARDED_BY(mutex_);
    bool live_ PELMAR_GUARDED_BY(mutex_) = false;
    bool ended_ PELMAR_GUARDED_BY(mutex_) = false;
    double target_ PELMAR_GUARDED_BY(mutex_) = 0;
    // The segment numbered `first_` starts at `firstSeconds_`; `durations_` are those of it and
    // the ones after it.
    int64_t first_ PELMAR_GUARDED_BY(mutex_) = 0;
    double firstSeconds_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::deque<double> durations_ PELMAR_GUARDED_BY(mutex_);
    std::optional<double> end_ PELMAR_GUARDED_BY(mutex_);
    std::optional<double> start_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av::internal
