#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

// LibavInput: opens a local path or an http(s) URL with libavformat for the asset layer: network
// time-outs, a bounded probe, a stop check polled while blocked, and the Error (kAssetErrorDomain)
// that explains a failure. A remote or cache-backed open speaks only kRemoteProtocols, verifies
// TLS certificates and host names against the authorities net::trustedAuthorities() names, and
// lets the demuxer open further URLs (playlists, segments, keys) only over http(s) (AES-128
// segments included), never over a plain http URL once the movie is https. Every further URL is
// fetched by FurtherFetch (the byte fetch's transfer, retries and time-out, redirects checked)
// into a cache file of its own and handed to the demuxer from there (AES-128 segments deciphered
// as they are read); on an item's road (a ByteCacheInput) a file another open fetched is read
// from the item's SegmentStore, which also hears of fetches that wait and of one that failed. A
// further file that cannot be fetched fails the open, naming it. A playlist or manifest is fetched
// once per open (each live reload once) and held in memory; one larger than kMaxPlaylistBytes
// fails, and the playlists of one open stay within the bounds of PlaylistBudget (variants, nesting
// depth, requests, segments and what the demuxer keeps of them): past one, the open fails naming
// it. The bounds hold for as long as the demuxer lives: a live reload, during the open or after
// it, may name no further playlist, and its segment records count with those of every playlist
// the demuxer holds, the list it replaces included (still held while the new one is built). A
// reload past a bound fails the read that fetched it with OpenState::kPastPlaylistBound, and
// nothing more is fetched for the demuxer; on an item's road the item's SegmentStore hears the
// Error naming the bound.
// A live HLS list starts LivePlaylist::kSegmentsFromEnd segments before its last (near its live
// edge); every playlist the open reads is heard by the open's LivePlaylist (the item's, on an
// item's road), which tells where on the item's timeline its demuxer starts.
// A fragmented MPEG-4 movie read through an input that can seek (an item's cache) whose index at
// its end names its fragments, or whose movie box gives the fragments' duration (see
// FragmentedMovieSpan), is opened without the demuxer reading every fragment's header first: it
// reads its fragments as it goes and seeks by that index when there is one (without one, only
// within the fragments it has read), and the movie's and each stream's duration come from the
// span.
// A master playlist plays one variant: the demuxer is given the master narrowed by
// VariantChoice, so it opens only that variant and its audio rendition. A local file opens with
// the `file` protocol alone and opens nothing further (it may have come from the network).
// Redirects: when an https URL is opened, the URL FFmpeg's http was redirected to must be https
// (an open whose final URL cannot be read is refused), and a further URL's redirects go to https
// only. An open that refused a step from https to http (a redirect, or an https playlist naming
// an http URL) fails with an error that says so, naming the http URL without its query. Not
// checked: redirects FFmpeg's http follows on a later request of the movie's own URL (a seek, a
// reconnect).
// The demuxer's AVFormatContext::opaque points at the open's own state (OpenState: the rules
// every URL and playlist of the open passes) for as long as the demuxer lives; the returned
// pointer owns that state and frees it once the demuxer is closed; nothing else uses the opaque.
// What the open fetches once over libavformat's connection is held by
// HeldPlaylists; every further file goes through FurtherFileOpener (FurtherFetch, SegmentStore).
// Ownership: the caller owns the returned demuxer (and with it the open's state); `stop` must
//     outlive it.
// Threads: thread-compatible.
// Errors: see URLAsset.h for the codes.
struct LibavInput {
    // What a remote or cache-backed demuxer may open, also for the further URLs it names.
    // "crypto" carries the AES-128 segments of HLS, over http(s) only.
    static constexpr const char* kRemoteProtocols = "http,https,tls,tcp,crypto";

    // The most a playlist or manifest may hold; past it, the open or read fails with
    // AVERROR(EFBIG).
    static constexpr int64_t kMaxPlaylistBytes = 8 * 1024 * 1024;

    // Opens and probes `location`. `stop` returning true makes blocked reads give up, and the
    // TLS handshake that names an untrusted certificate after a failed remote open. With
    // `io`, the bytes come from it (it must outlive the demuxer) and `location` only names them.
    // With `startAt`, a playlist's open begins at that time of the movie (seconds from its start;
    // see OpenState::startAt).
    static libav::InputFormatPtr open(const std::string& location,
                                      bool remote,
                                      const std::function<bool()>* stop,
                                      std::optional<Error>& error,
                                      AVIOContext* io = nullptr,
                                      std::optional<double> startAt = std::nullopt);

    // Opens the local file `path` as open() opens a local path (the `file` protocol alone, no
    // further opens) without finding its streams: 0, or the AVERROR code with `*format` null.
    static int openLocalFile(const std::string& path, AVFormatContext** format);

    // The Error for an AVERROR code met while opening or reading `location`.
    static Error errorFor(int averr, const std::string& location);

    // The Error for the item's byte fetch of `location` that failed with the AVERROR code `averr`
    // and the text `why`: errorFor's, with `why` added, or for an https location whose redirect
    // to http the fetch refused, one that says so.
    static Error fetchErrorFor(int averr, const std::string& why, const std::string& location);

    // Clockwise quarter turns (0..3) that show the stream's pictures upright, from its display
    // matrix (snapped to the nearest quarter turn; 0 without one).
    static int quarterTurns(const AVStream& stream);
};

}  // namespace pelmar::av::internal
