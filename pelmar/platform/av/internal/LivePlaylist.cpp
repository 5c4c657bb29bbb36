/*
 * Reads HLS media playlist text into a Listing and lays every list heard under one followed URL
 * onto a single timeline keyed by media sequence number. heard() parses with read(), slides its
 * window of kept durations forward as the list's first sequence advances, and folds the seconds of
 * dropped segments into firstSeconds_. It answers through secondsAtLocked(), which needs the mutex
 * held. startOf() only reads the start an open stored in its OpenState.
 */
#include "pelmar/platform/av/internal/LivePlaylist.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pelmar/platform/av/internal/OpenState.h"

namespace pelmar::av::internal {

namespace {

// The number after `tag` on `line`, when the line starts with it.
std::optional<double> valueAfter(std::string_view line, std::string_view tag) {
    // A line that does not start with the tag gives none; no separator is needed after the number,
    // so "#EXTINF:1.5," reads 1.5, strtod stopping at the comma.
    if (line.substr(0, tag.size()) != tag) {
        return std::nullopt;
    }
    const std::string rest(line.substr(tag.size()));
    char* end = nullptr;
    const double value = std::strtod(rest.c_str(), &end);
    // strtod consumed nothing, so the tag carries no number and the line counts as an ordinary
    // line.
    if (end == rest.c_str()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<LivePlaylist::Listing> LivePlaylist::read(std::string_view text) {
    Listing listing;
    size_t at = 0;
    // A \r before each \n is dropped, and a last line without \n is still read; `at` then steps
    // past the end and the loop stops.
    while (at < text.size()) {
        size_t next = text.find('\n', at);
        if (next == std::string_view::npos) {
            next = text.size();
        }
        std::string_view line = text.substr(at, next - at);
        at = next + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (const auto duration = valueAfter(line, "#EXTINF:")) {
            // Negative values become 0; the sequence is also truncated to an integer.
            listing.durations.push_back(std::max(0.0, *duration));
        } else if (const auto sequence = valueAfter(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            listing.sequence = static_cast<int64_t>(std::max(0.0, *sequence));
        } else if (const auto target = valueAfter(line, "#EXT-X-TARGETDURATION:")) {
            listing.target = std::max(0.0, *target);
        } else if (line == "#EXT-X-ENDLIST") {
            listing.ended = true;
        }
    }
    // A text with no #EXTINF (a master playlist, or an empty one) is no media list.
    if (listing.durations.empty()) {
        return std::nullopt;
    }
    return listing;
}

std::optional<double> LivePlaylist::heard(const std::string& url, std::string_view text) {
    const auto listing = read(text);
    if (!listing) {
        return std::nullopt;
    }
    MutexLock lock(mutex_);
    // The first list with segments fixes the URL followed, whether it is live, and the sequence
    // that starts at 0; none of these change later, so a whole list heard first keeps the item
    // non-live even if a later list has no end tag.
    if (url_.empty()) {
        url_ = url;
        live_ = !listing->ended;
        first_ = listing->sequence;
    } else if (url != url_) {
        return std::nullopt;
    }
    if (!live_) {
        // A whole list from the first: nothing of it is live.
        return std::nullopt;
    }
    // A list without a positive target keeps the one before; until one is heard, segments never
    // heard count as 0 s.
    if (listing->target > 0) {
        target_ = listing->target;
    }
    const auto count = static_cast<int64_t>(listing->durations.size());
    // The segments the list no longer names move into where the timeline's first one starts.
    while (first_ < listing->sequence) {
        // Example: first_ 12 holding {2, 2, 2, 0.5} at 2.5 s and a list from 18 at target 2: 6.5 s
        // for the known four, then 2 s each for 16 and 17, so 18 starts at 13 s.
        firstSeconds_ += durations_.empty() ? target_ : durations_.front();
        if (!durations_.empty()) {
            durations_.pop_front();
        }
        ++first_;
    }
    for (int64_t i = 0; i < count; ++i) {
        // A segment older than first_ is skipped, a known one takes the latest duration, and a gap
        // past the known end is filled at the target before the new one is appended.
        const int64_t index = listing->sequence + i - first_;
        if (index < 0) {
            continue;
        }
        const double duration = listing->durations[static_cast<size_t>(i)];
        if (index < static_cast<int64_t>(durations_.size())) {
            durations_[static_cast<size_t>(index)] = duration;
            continue;
        }
        durations_.resize(static_cast<size_t>(index), target_);
        durations_.push_back(duration);
    }
    if (listing->ended) {
        ended_ = true;
        // The end is where the segment after the last listed one would start.
        end_ = secondsAtLocked(listing->sequence + count);
        return std::nullopt;
    }
    // Example: a first list from 10 with {1, 1.5, 2, 2, 2} starts at segment 12, at 2.5 s; a list
    // shorter than kSegmentsFromEnd starts at its first segment.
    const double at =
            secondsAtLocked(listing->sequence + std::max<int64_t>(0, count - kSegmentsFromEnd));
    if (!start_) {
        start_ = at;
    }
    return at;
}

double LivePlaylist::secondsAtLocked(int64_t sequence) const {
    // At or before first_, the target is counted back from firstSeconds_; after it, the kept
    // durations are summed and any segment past them counts at the target.
    if (sequence <= first_) {
        return firstSeconds_ - static_cast<double>(first_ - sequence) * target_;
    }
    const auto index = static_cast<size_t>(sequence - first_);
    const size_t known = std::min(index, durations_.size());
    double seconds = firstSeconds_;
    for (size_t i = 0; i < known; ++i) {
        seconds += durations_[i];
    }
    return seconds + static_cast<double>(index - known) * target_;
}

bool LivePlaylist::live() const {
    MutexLock lock(mutex_);
    return live_;
}

bool LivePlaylist::ended() const {
    MutexLock lock(mutex_);
    return ended_;
}

std::optional<double> LivePlaylist::endSeconds() const {
    MutexLock lock(mutex_);
    return end_;
}

std::optional<double> LivePlaylist::start() const {
    MutexLock lock(mutex_);
    return start_;
}

std::optional<double> LivePlaylist::startOf(const AVFormatContext& format) {
    const OpenState* state = OpenState::of(&format);
    // A demuxer with no OpenState behind its opaque gives none.
    return state != nullptr ? state->liveStart : std::nullopt;
}

}  // namespace pelmar::av::internal
