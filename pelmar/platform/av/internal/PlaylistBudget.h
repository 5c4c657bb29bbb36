#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::av::internal {

// PlaylistBudget: the bounds on the playlists one open of a remote movie reads (HLS master and
// media playlists, DASH manifests). Each playlist's text is taken here before the demuxer parses
// it, so that one naming too many playlists or representations, or nesting too deep, is refused
// before the demuxer builds anything of it. Past a bound, every later playlist is refused too and
// exceeded() says which bound it was.
// Segments: a demuxer keeps a record of every segment (and each EXT-X-MAP) of every playlist an
// open reads, with the segment's URL and the URI of the key that applies to it copied in, both
// resolved against the playlist's URL. heldBytes() estimates what those records take from above
// (kSegmentRecordBytes each, plus both URLs at most kMaxURLBytes long); a playlist naming more
// than kMaxSegments segments, or playlists whose records together would take more than
// kMaxSegmentRecordBytes, go past a bound.
// Depth: a playlist is one level below the deepest playlist that named it (the URL it names
// resolved against where that playlist came from); one that nothing named is taken at the deepest
// level named so far (the movie's own playlist, the first, at level 0).
// Ownership: a value, one per open.
// Threads: thread-compatible.
class PlaylistBudget {
public:
    // The most variants and renditions (HLS) and representations (DASH) that the playlists of
    // one open name together.
    static constexpr size_t kMaxVariants = 64;

    // The deepest level a playlist may name further playlists from plus one: 1 lets the movie's
    // playlist name its variants, 2 lets those name one more level.
    static constexpr int kMaxDepth = 2;

    // The most playlists one open fetches, live reloads included.
    static constexpr int kMaxRequests = 100;

    // The longest URL kept of a named playlist (longer ones are cut, as libavformat cuts them).
    static constexpr size_t kMaxURLBytes = 4096;

    // The most segments (EXTINF entries and EXT-X-MAP sections) one playlist may name.
    static constexpr size_t kMaxSegments = 100000;

    // What a demuxer's record of one segment takes besides its two URLs (the record, the
    // allocator's overhead of three blocks, its place in the grown list), from above.
    static constexpr size_t kSegmentRecordBytes = 256;

    // The most bytes the segment records of one open's playlists may take together (a live
    // reload's new records are counted alone, as the demuxer drops the old ones).
    static constexpr size_t kMaxSegmentRecordBytes = size_t{128} * 1024 * 1024;

    // What a playlist's text names: the URLs of the further playlists it names (HLS: the line
    // after each "#EXT-X-STREAM-INF", the URI of each "#EXT-X-MEDIA"), as written, and the
    // representations of a DASH manifest. Reading stops once more than `limit` are found, so the
    // answer stays small whatever the text.
    // Also the segments the text names and heldBytes() for them, a playlist fetched from `base`
    // (read whole, whatever `limit`).
    struct Named {
        std::vector<std::string> playlists;
        size_t representations = 0;
        size_t segments = 0;
        size_t segmentBytes = 0;

        size_t count() const { return playlists.size() + representations; }
    };

    static Named read(std::string_view text, size_t limit, std::string_view base = {});

    // `reference` resolved against `base` (RFC 3986, dot segments removed): what a demuxer opens
    // for a URL a playlist fetched from `base` names.
    static std::string resolve(std::string_view base, std::string_view reference);

    // The value of the attribute `name` in an HLS tag's attribute list (`BANDWIDTH=1,AUDIO="a"`),
    // without its quotes; none when the list does not name it.
    static std::optional<std::string_view> attribute(std::string_view attributes,
                                                     std::string_view name);

    // Takes the playlist fetched as `url`, which came from `base` (after redirects), holding
    // `text`: true, or false when it goes past a bound (and every later one does too).
    bool admit(const std::string& url, std::string_view base, std::string_view text);

    // Why the open went past a bound; empty while within them.
    const std::string& exceeded() const { return exceeded_; }

    // Whether `text`, a playlist fetched from `base` after the open (a live reload), may be read:
    // it names no further playlist, at most kMaxVariants representations and at most kMaxSegments
    // segments whose records take at most kMaxSegmentRecordBytes.
    static bool admitReload(std::string_view text, std::string_view base = {});

private:
    bool refuse(std::string why);
    static std::string tooManySegments();
    static std::string tooManySegmentBytes();

    int requests_ = 0;
    size_t variants_ = 0;
    size_t segmentBytes_ = 0;
    int deepest_ = 0;
    std::map<std::string, int> levels_;  // a named playlist's URL -> its level
    std::string exceeded_;
};

}  // namespace pelmar::av::internal
