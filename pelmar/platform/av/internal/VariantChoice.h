#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::av::internal {

// VariantChoice: picks the one variant of an HLS master playlist that plays, and rewrites the
// master to name only it and at most one rendition of its audio group, so that a demuxer given
// the rewritten text fetches that variant's playlist and segments and nothing of the others.
// The pick: among the variants whose BANDWIDTH fits the throughput (kDefaultBitsPerSecond when
// none was measured; the lowest variant when none fits), the smallest that covers the view's
// size, or the largest when none covers it or no size is given; ties go to the first listed.
// Variants found undecodable (Wanted::undecodable) are left out of it as if not listed.
// The audio rendition kept is the group's DEFAULT=YES one, else its first. Renditions of other
// types, other groups' renditions and I-frame playlists are left out; every other line stays.
// Ownership: functions over text; results are the caller's.
// Threads: thread-safe (no state).
// It also serves a variant's media playlist from the segment holding a time, for an open that is
// to begin there (a move between variants) without fetching the segments before it.
// Errors: none; a playlist that is no master of two or more variants is left as it is.
struct VariantChoice {
    // What a variant is chosen for when no throughput has been measured, in bits per second.
    static constexpr int64_t kDefaultBitsPerSecond = 8'000'000;

    // What the pick is made for; 0 means unknown.
    struct Wanted {
        int viewWidth = 0;
        int viewHeight = 0;
        int64_t bitsPerSecond = 0;
        // The URIs of the variants whose video no decoder can be opened for: never picked.
        std::vector<std::string> undecodable;
    };

    // One "#EXT-X-STREAM-INF" entry of a master, as listed.
    struct Variant {
        int64_t bandwidth = 0;
        int width = 0;
        int height = 0;
        std::string audioGroup;
        std::string uri;
    };

    static std::vector<Variant> variants(std::string_view master);

    // The index in `variants` of the one to play; none when no variant is left (`variants` is
    // empty, or every one is undecodable).
    static std::optional<size_t> choose(const std::vector<Variant>& variants, const Wanted& wanted);

    // `master` naming only the chosen variant and its audio rendition, or none when `master` is
    // not a master playlist of two or more variants. When every variant is undecodable, the one
    // the pick gives among them all (so that an open still reads one variant, and finds it so).
    static std::optional<std::string> narrow(std::string_view master, const Wanted& wanted);

    // `media`, a whole media playlist (it ends with "#EXT-X-ENDLIST"), from the segment holding
    // `seconds` of it (counted by the segments' durations) on: the segments before it left out and
    // its media sequence number moved on by as many, every tag that holds for later segments (a
    // key, an init section) kept. None when nothing would be left out, when `seconds` is past its
    // end, when `media` is no whole media playlist, or when a byte range left out is one a kept
    // segment's range counts from (given without its offset).
    static std::optional<std::string> fromSegmentHolding(std::string_view media, double seconds);
};

}  // namespace pelmar::av::internal
