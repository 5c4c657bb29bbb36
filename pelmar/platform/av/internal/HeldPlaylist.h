#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

class ByteCache;

// HeldPlaylists: a playlist or manifest fetched once over libavformat's own connection and read
// to its end within LibavInput::kMaxPlaylistBytes, served to the demuxer from memory. The
// connection it came from stays open beside it, reachable as the context's child, so that the
// options a demuxer reads through it (the `location` after redirects, which relative URLs
// resolve against, and the http settings it passes on to the URLs it opens) still read as from
// the connection.
// Ownership: a held playlist owns its connection; close() frees both.
// Threads: thread-compatible (the demuxer's).
struct HeldPlaylists {
    // Reads `io` to its end into `bytes` (when given): 0 when it ends within
    // LibavInput::kMaxPlaylistBytes, else AVERROR(EFBIG) (an answer that never ends must not grow
    // the process without bound), or the error that ended the reading.
    static int readWithinBudget(AVIOContext* io, std::vector<unsigned char>* bytes);

    // Replaces `*io` (an opened playlist, at its start) by a held playlist of its bytes, or
    // closes it and gives the error: AVERROR(EFBIG) past the budget.
    static int hold(AVIOContext** io);

    // A held playlist of `text` in `*io`, read from no connection: 0, or AVERROR(ENOMEM).
    static int serve(std::string_view text, AVIOContext** io);

    static bool isHeld(const AVIOContext* io);

    // The playlist or manifest whose bytes `cache` holds from its start (an item's own movie),
    // as far as they have arrived and within LibavInput::kMaxPlaylistBytes, without waiting for
    // any; none when they do not start as one (OpenState::sniff) or have not arrived.
    static std::optional<std::string> heldBy(ByteCache& cache);

    // A held playlist `*io` fetched as `url` (the movie's own): 0 when the open's rules let it be
    // read (OpenState::admitPlaylist, as fetched from its location after redirects, which the
    // demuxer reloads it from), or OpenState::kPastPlaylistBound with `*io` closed.
    static int admit(AVFormatContext* format, AVIOContext** io, const char* url);

    // The connection a held playlist `io` was read from, at the position the demuxer reached in
    // it, with `io` freed: what a format keeps once its demuxer has read the playlist.
    static AVIOContext* release(AVIOContext* io);

    // The URL `io` reads from after the redirects it followed (its `location`), or empty when it
    // names none.
    static std::string locationOf(AVIOContext* io);

    // Closes `io`: a held playlist, a reader of a further file (SegmentReaders) or a context
    // libavformat opened.
    static int close(AVIOContext* io);
};

}  // namespace pelmar::av::internal
