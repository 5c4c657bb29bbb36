#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::av::internal {

// PlaylistBudget: the bounds on the playlists one open of a remote movie reads (HLS master and
// media playlists, DASH manifests) for as long as its demuxer lives, live reloads included. Each
// playlist's text is taken here before the demuxer parses it, so that one naming too many
// playlists or representations, or nesting too deep, is refused before the demuxer builds
// anything of it. Past a bound, every later playlist is refused too and exceeded() says which
// bound it was.
// Segments: a demuxer keeps a record of every segment (and each EXT-X-MAP) of every playlist it
// holds, with the segment's URL and the URI of the key that applies to it copied in, both
// resolved against the playlist's URL. Named::segmentBytes estimates what those records take
// from above (kSegmentRecordBytes each, plus both URLs at most kMaxURLBytes long). The budget
// keeps what the records of each playlist the demuxer holds take now, under the URL it fetched
// the playlist as; a playlist naming more than kMaxSegments segments, or one whose records would
// take more than the records bound (kMaxSegmentRecordBytes unless given) together with the
// records of every playlist the demuxer holds, goes past a bound.
// Reloads: until headerRead() every playlist taken is one the demuxer reads for the first time
// (it reads each once as they are named; one it reloads meanwhile is counted twice, from above).
// Afterwards a playlist taken is a live reload of one it holds: it may name no further playlist,
// and its records are counted with the records of the list it replaces still held, as the demuxer
// frees those only once the new list is built; they replace the smallest list held under that URL
// (the demuxer may hold several playlists of one URL), or add to the others for a URL it holds
// none of.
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

    // The most playlists one open fetches until opened(), reloads included.
    static constexpr int kMaxRequests = 100;

    // The longest URL kept of a named playlist (longer ones are cut, as libavformat cuts them).
    static constexpr size_t kMaxURLBytes = 4096;

    // The most segments (EXTINF entries and EXT-X-MAP sections) one playlist may name.
    static constexpr size_t kMaxSegments = 100000;

    // What a demuxer's record of one segment takes besides its two URLs (the record, the
    // allocator's overhead of three blocks, its place in the grown list), from above.
    static constexpr size_t kSegmentRecordBytes = 256;

    // The most bytes the segment records of the playlists one open's demuxer holds may take
    // together, a reloaded list's previous records included while the new ones are built.
    static constexpr size_t kMaxSegmentRecordBytes = size_t{128} * 1024 * 1024;

    // What a playlist's text names: the URLs of the further playlists it names (HLS: the line
    // after each "#EXT-X-STREAM-INF", the URI of each "#EXT-X-MEDIA"), as written, and the
    // representations of a DASH manifest. Reading stops once more than `limit` are found, so the
    // answer stays small whatever the text.
    // Also the segments the text names and what their records take, a playlist fetched from `base`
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

    // `maxSegmentRecordBytes`: the most bytes the segment records of the playlists held may take
    // together.
    explicit PlaylistBudget(size_t maxSegmentRecordBytes = kMaxSegmentRecordBytes)
        : maxSegmentRecordBytes_(maxSegmentRecordBytes) {}

    // Takes the playlist fetched as `url`, which came from `base` (after redirects), holding
    // `text`: true, or false when it goes past a bound (and every later one does too). Before
    // headerRead() a new playlist of the open, afterwards a live reload (see above).
    bool admit(const std::string& url, std::string_view base, std::string_view text);

    // The demuxer has read its header: the playlists taken from here on are live reloads.
    void headerRead() { headerRead_ = true; }

    // The open has ended: the reloads taken from here on, for as long as the stream plays, count
    // against no bound on requests.
    void opened() { opened_ = true; }

    // What the segment records of the playlists the demuxer holds now take (Named::segmentBytes).
    size_t recordBytes() const { return recordBytes_; }

    // Why the open went past a bound; empty while within them.
    const std::string& exceeded() const { return exceeded_; }

private:
    bool refuse(std::string why);
    bool admitReload(const std::string& url, const Named& named);
    static std::string tooManyVariants();
    static std::string tooManySegments();
    std::string tooManySegmentBytes() const;

    size_t maxSegmentRecordBytes_;
    bool headerRead_ = false;
    bool opened_ = false;
    int requests_ = 0;
    size_t variants_ = 0;
    int deepest_ = 0;
    std::map<std::string, int> levels_;  // a named playlist's URL -> its level
    // A fetched playlist's URL -> what the records of each playlist held of it take.
    std::map<std::string, std::multiset<size_t>> records_;
    size_t recordBytes_ = 0;  // all of records_ together
    std::string exceeded_;
};

}  // namespace pelmar::av::internal
