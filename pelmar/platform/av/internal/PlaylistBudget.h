#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::av::internal {

// PlaylistBudget: the bounds on the playlists one open of a remote movie reads (HLS master and
// media playlists, DASH manifests). Each playlist's text is taken here before the demuxer parses
// it, so that one naming too many playlists or representations, or nesting too deep, is refused
// before the demuxer builds anything of it. Past a bound, every later playlist is refused too and
// exceeded() says which bound it was.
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

    // What a playlist's text names: the URLs of the further playlists it names (HLS: the line
    // after each "#EXT-X-STREAM-INF", the URI of each "#EXT-X-MEDIA"), as written, and the
    // representations of a DASH manifest. Reading stops once more than `limit` are found, so the
    // answer stays small whatever the text.
    struct Named {
        std::vector<std::string> playlists;
        size_t representations = 0;

        size_t count() const { return playlists.size() + representations; }
    };

    static Named read(std::string_view text, size_t limit);

    // `reference` resolved against `base` (RFC 3986, dot segments removed): what a demuxer opens
    // for a URL a playlist fetched from `base` names.
    static std::string resolve(std::string_view base, std::string_view reference);

    // Takes the playlist fetched as `url`, which came from `base` (after redirects), holding
    // `text`: true, or false when it goes past a bound (and every later one does too).
    bool admit(const std::string& url, std::string_view base, std::string_view text);

    // Why the open went past a bound; empty while within them.
    const std::string& exceeded() const { return exceeded_; }

    // Whether `text`, a playlist fetched after the open (a live reload), may be read: it names no
    // further playlist and at most kMaxVariants representations.
    static bool admitReload(std::string_view text);

private:
    bool refuse(std::string why);

    int requests_ = 0;
    size_t variants_ = 0;
    int deepest_ = 0;
    std::map<std::string, int> levels_;  // a named playlist's URL -> its level
    std::string exceeded_;
};

}  // namespace pelmar::av::internal
