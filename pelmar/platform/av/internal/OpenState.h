#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/PlaylistBudget.h"
#include "pelmar/platform/foundation/Error.h"

struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

// OpenState: what one open of a remote movie keeps for as long as its demuxer lives, reachable
// from the demuxer (AVFormatContext::opaque, which means nothing else) for the further URLs it
// opens: the bounds on its playlists (live reloads after the open included), the first step from
// https to http it refused, the first further file that could not be fetched (what
// LibavInput::open reports when the open fails), the time an open is to begin at, and, for a live
// HLS list, where its demuxer starts playing on the item's timeline (LivePlaylist, which hears
// every playlist it admits).
// Its static functions are the rules every URL and playlist of a remote open passes.
// Ownership: made by LibavInput::open and held by the demuxer's pointer (InputFormatDeleter),
//     which frees it once the demuxer is closed. Threads: thread-compatible (the demuxer's).
struct OpenState {
    // The error for a playlist that goes past a bound of the open.
    static constexpr int kPastPlaylistBound = AVERROR(E2BIG);

    // What bytes start like: media, a text playlist or manifest (HLS, DASH), or a list of files
    // that FFmpeg's concat demuxer would open by itself, past every check made here.
    enum class Contents { Media, Playlist, FileList };

    PlaylistBudget playlists;
    std::string refusal;
    std::optional<Error> further;
    // A master playlist read from the item's cache, narrowed to the one variant that plays: the
    // demuxer reads it in place of the movie's input until it opens its first further file.
    AVIOContext* movieInput = nullptr;
    AVIOContext* narrowedMaster = nullptr;
    // What the open's item (or the open alone) knows of its live playlist.
    std::shared_ptr<LivePlaylist> live;
    // Where the demuxer starts playing a live list: set by the first media playlist it reads.
    std::optional<double> liveStart;
    bool mediaListHeard = false;
    // For an open that is to begin at this time of the movie (seconds from its start): each whole
    // media playlist is served from the segment holding it (VariantChoice::fromSegmentHolding),
    // and `startedLater` tells that one was.
    std::optional<double> startAt;
    bool startedLater = false;

    OpenState() = default;
    OpenState(const OpenState&) = delete;
    OpenState& operator=(const OpenState&) = delete;

    ~OpenState() { putBackMovieInput(nullptr); }

    // Gives `format` (when not null) its own input again and frees the narrowed master.
    void putBackMovieInput(AVFormatContext* format);

    static OpenState* of(const AVFormatContext* format);

    // Tells `live` of the playlist `text` fetched as `url` that the demuxer reads: the first media
    // playlist it reads tells where it starts playing.
    void hearPlaylist(const std::string& url, std::string_view text);

    // Keeps the first refusal of a step from https to `url`, named without its query.
    void refuseStepTo(std::string_view url);

    static bool isHttp(std::string_view url);
    static bool isHttps(std::string_view url);
    // The URL an AES-128 HLS segment is fetched from: FFmpeg names it "crypto+<url>".
    static std::string_view withoutCrypto(std::string_view url);

    // What `text`, the first bytes of a file, starts like.
    static Contents sniff(std::string_view text);
    // What the bytes `io` reads start like; `io` is left at its start (the bytes looked at stay
    // in its buffer).
    static Contents sniff(AVIOContext* io);

    // Whether the playlist `text`, fetched as `url` from `base` (after redirects), may be read:
    // the bounds of the open's PlaylistBudget judge it (relative URLs it names resolve against
    // `base`), live reloads included. A format without an open's state reads no playlist.
    static bool admitPlaylist(AVFormatContext* format,
                              std::string_view text,
                              const std::string& url,
                              const std::string& base);

    // The Error of an open of `location` that was refused (`why`: a bound, a step from https to
    // http), naming `location` without its query.
    static Error refused(const std::string& location, const std::string& why);

    // The checks every URL a remote movie names passes before it is fetched: only http(s) (or an
    // AES-128 segment over http(s)), never plain http once the movie is https, and nothing more
    // once the open went past a bound. 0, or the error.
    static int admitUrl(AVFormatContext* format, std::string_view url);
};

}  // namespace pelmar::av::internal
