#include "pelmar/platform/av/internal/LibavInput.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar/platform/av/Asset.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FragmentedMovieSpan.h"
#include "pelmar/platform/av/internal/FurtherFileOpener.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/OpenState.h"
#include "pelmar/platform/av/internal/PlaylistBudget.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/av/internal/VariantChoice.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/libav/DisplayMatrix.h"
#include "pelmar/platform/net/TransferSecurity.h"

namespace pelmar::av::internal {

namespace {

int interrupted(void* opaque) {
    const auto* stop = static_cast<const std::function<bool()>*>(opaque);
    return stop != nullptr && *stop && (*stop)() ? 1 : 0;
}

void* stopOpaque(const std::function<bool()>* stop) {
    return const_cast<std::function<bool()>*>(stop);
}

Error assetError(long code, std::string message) {
    return Error{std::string(kAssetErrorDomain), code, std::move(message)};
}

using foundation::startsWithNoCase;

// FFmpeg's TLS verifies the peer and its host name against the authorities libcurl's transfers
// trust (a bundle file; FFmpeg's TLS reads no certificate folder).
int verifyTls(AVDictionary** options) {
    int err = av_dict_set(options, "tls_verify", "1", 0);
    const std::string bundle = net::trustedAuthorities().bundleFile;
    if (err >= 0 && !bundle.empty()) {
        err = av_dict_set(options, "ca_file", bundle.c_str(), 0);
    }
    return err;
}

using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// libavformat's own way of opening the further URLs a demuxer names (playlist segments).
IoOpen defaultIoOpen() {
    static const IoOpen open = [] {
        AVFormatContext* probe = avformat_alloc_context();
        const IoOpen found = probe != nullptr ? probe->io_open : nullptr;
        avformat_free_context(probe);
        return found;
    }();
    return open;
}

// For bytes of `location` that come from the item's cache: 0 for media, or for a playlist that
// ends within its budget and within the bounds of `state` (`io` then has to be put back to its
// start); AVERROR(EFBIG) past the budget, OpenState::kPastPlaylistBound past a bound;
// AVERROR(EPERM) for a file list.
int checkContents(AVIOContext* io, const std::string& location, OpenState& state, bool& rewind) {
    rewind = false;
    switch (OpenState::sniff(io)) {
        case OpenState::Contents::Media:
            return 0;
        case OpenState::Contents::FileList:
            return AVERROR(EPERM);
        case OpenState::Contents::Playlist: {
            rewind = true;
            std::vector<unsigned char> bytes;
            const int err = HeldPlaylists::readWithinBudget(io, &bytes);
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (err < 0) {
                return err;
            }
            if (!state.playlists.admit(location, location, text)) {
                return OpenState::kPastPlaylistBound;
            }
            state.hearPlaylist(location, text);
            // A master plays one variant: the demuxer reads the master naming only that one,
            // chosen for what the item knows of its view and its link.
            const ByteCacheInput* input = ByteCacheInput::of(io);
            const auto store = input != nullptr ? input->cache()->segments() : nullptr;
            const auto wanted = store ? store->wish().wanted() : VariantChoice::Wanted{};
            if (auto narrowed = VariantChoice::narrow(text, wanted)) {
                state.movieInput = io;
                return HeldPlaylists::serve(*narrowed, &state.narrowedMaster);
            }
            return 0;
        }
    }
    return 0;
}

// The remote movie itself, on the road where no cache brings its bytes: opened with libavformat's
// http, verified as every URL it names is. Its redirects are checked once it is open: it must
// still read from an https URL when it is https. A playlist or manifest is fetched once and held
// within its budget (see HeldPlaylist); a concat file list is refused.
int openMovieItself(AVFormatContext* format,
                    AVIOContext** io,
                    const char* url,
                    AVDictionary** options) {
    if (url == nullptr || defaultIoOpen() == nullptr) {
        return AVERROR(EPERM);
    }
    int err = OpenState::admitUrl(format, url);
    if (err >= 0) {
        err = verifyTls(options);
    }
    if (err >= 0) {
        err = defaultIoOpen()(format, io, url, AVIO_FLAG_READ, options);
    }
    if (err < 0) {
        return err;
    }
    if (OpenState::isHttps(url)) {
        const std::string location = HeldPlaylists::locationOf(*io);
        if (!OpenState::isHttps(location)) {
            OpenState* state = OpenState::of(format);
            if (state != nullptr && startsWithNoCase(location, "http://")) {
                state->refuseStepTo(location);
            }
            avio_closep(io);
            return AVERROR(EPERM);
        }
    }
    switch (OpenState::sniff(*io)) {
        case OpenState::Contents::Media:
            return 0;
        case OpenState::Contents::FileList:
            avio_closep(io);
            return AVERROR(EPERM);
        case OpenState::Contents::Playlist:
            err = HeldPlaylists::hold(io);
            return err < 0 ? err : HeldPlaylists::admit(format, io, url);
    }
    return 0;
}

// A protocol list that names no protocol: what a local file's demuxer may open by itself.
constexpr const char* kNoProtocol = "none";

// The name of libavformat's MPEG-4 (and QuickTime) demuxer.
constexpr const char* kMpeg4Demuxer = "mov,mp4,m4a,3gp,3g2,mj2";

// A local file opens itself (an image demuxer opens its one file by name) and nothing else: a
// file that came from the network may hold a playlist naming other files or URLs. Its demuxer's
// own list allows no protocol, so that one opening inputs by itself (concat) opens none either.
int openOnlyItself(AVFormatContext* format,
                   AVIOContext** io,
                   const char* url,
                   int flags,
                   AVDictionary** options) {
    if (url == nullptr || format->url == nullptr || std::strcmp(url, format->url) != 0) {
        return AVERROR(EPERM);
    }
    AVDictionary* own = nullptr;
    int err = options != nullptr ? av_dict_copy(&own, *options, 0) : 0;
    if (err >= 0) {
        err = av_dict_set(&own, "protocol_whitelist", "file", 0);
    }
    if (err >= 0) {
        err = avio_open2(io, url, flags, &format->interrupt_callback, &own);
    }
    av_dict_free(&own);
    return err;
}

void confineToItself(AVFormatContext* format, AVDictionary** options) {
    av_dict_set(options, "protocol_whitelist", kNoProtocol, 0);
    format->io_open = openOnlyItself;
}

// A fragmented MPEG-4 movie: libavformat's MPEG-4 demuxer leaves the duration unknown once the
// movie box has told it that fragments follow ("mvex"), where a movie with its index whole gets
// the duration of its movie header.
bool fragmentedMpeg4(const AVFormatContext& format) {
    return format.iformat != nullptr && std::strcmp(format.iformat->name, kMpeg4Demuxer) == 0
           && format.duration == AV_NOPTS_VALUE;
}

// The probe of a fragmented MPEG-4 movie ends once every stream's codec parameters are known.
// Such a movie lays out each fragment's media one track after another, so the probe's own rules
// (a first packet of every stream, and 20 frames to tell a frame rate by) read a whole fragment
// of every track first: a second or more of the movie before it is ready. The fragments' headers,
// which the demuxer has read by then, already give the frame rate and the first times.
void boundFragmentedProbe(AVFormatContext& format) {
    if (fragmentedMpeg4(format)) {
        format.fps_probe_size = 0;
        format.max_ts_probe = 0;
    }
}

}  // namespace

Error LibavInput::errorFor(int averr, const std::string& location) {
    // A remote location's query may hold the session token: the text keeps scheme, host and path.
    const std::string why = foundation::redactedURL(location) + ": " + libav::avErrorText(averr);
    if (averr == AVERROR(ENOENT) || averr == AVERROR_HTTP_NOT_FOUND) {
        return assetError(kAssetErrorNotFound, "cannot find " + why);
    }
    if (averr == AVERROR_INVALIDDATA || averr == AVERROR_DECODER_NOT_FOUND
        || averr == AVERROR_DEMUXER_NOT_FOUND || averr == AVERROR_STREAM_NOT_FOUND
        || averr == AVERROR_PATCHWELCOME || averr == AVERROR(EINVAL)) {
        return assetError(kAssetErrorUnparsable, "cannot parse " + why);
    }
    return assetError(kAssetErrorUnreadable, "cannot read " + why);
}

Error LibavInput::fetchErrorFor(int averr, const std::string& why, const std::string& location) {
    // The fetch follows an https URL's redirects over https only; libcurl refuses another scheme
    // naming it: 'Protocol "http" not supported'.
    if (averr == AVERROR(EPROTONOSUPPORT) && OpenState::isHttps(location)
        && why.find("\"http\"") != std::string::npos) {
        return assetError(kAssetErrorUnreadable,
                          "cannot read " + foundation::redactedURL(location)
                                  + ": a step from https to http was refused (a redirect to http)");
    }
    Error error = errorFor(averr, location);
    if (!why.empty()) {
        error.message += " (" + why + ")";
    }
    return error;
}

int LibavInput::openLocalFile(const std::string& path, AVFormatContext** format) {
    *format = avformat_alloc_context();
    if (*format == nullptr) {
        return AVERROR(ENOMEM);
    }
    AVDictionary* options = nullptr;
    confineToItself(*format, &options);
    // avformat_open_input frees the context itself when it fails.
    const int err = avformat_open_input(format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    return err;
}

int LibavInput::quarterTurns(const AVStream& stream) {
    return libav::uprightQuarterTurns(stream);
}

libav::InputFormatPtr LibavInput::open(const std::string& location,
                                       bool remote,
                                       const std::function<bool()>* stop,
                                       std::optional<Error>& error,
                                       AVIOContext* io,
                                       std::optional<double> startAt) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        error = assetError(kAssetErrorUnreadable, "out of memory");
        return nullptr;
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = stopOpaque(stop);
    raw->probesize = URLAsset::kMaxProbeBytes;
    // The open's state lives as long as the demuxer: its live reloads are judged by it too.
    auto state = std::make_shared<OpenState>();
    state->startAt = startAt;
    raw->opaque = state.get();
    // The item's live playlist is known across its opens; an open without an item knows its own.
    const ByteCacheInput* itemInput = io != nullptr ? ByteCacheInput::of(io) : nullptr;
    state->live = itemInput != nullptr ? itemInput->cache()->segments()->live()
                                       : std::make_shared<LivePlaylist>();
    AVDictionary* options = nullptr;
    AVIOContext* opened = nullptr;            // the remote movie's own connection, opened here
    std::optional<FragmentedMovieSpan> span;  // a fragmented movie's duration, found cheaply
    int err = 0;
    if (io != nullptr || remote) {
        // Remote bytes never make the demuxer open anything but http(s) (a playlist naming a
        // local file, say), and what it does open is verified as the movie itself.
        raw->protocol_whitelist = av_strdup(kRemoteProtocols);
        raw->io_open = FurtherFileOpener::open;
        raw->io_close2 = FurtherFileOpener::close;
        // HLS would otherwise ask for the next playlist on the connection of the last one,
        // which here is a HeldPlaylist.
        av_dict_set(&options, "http_persistent", "0", 0);
        // A live list plays from near its live edge, where LivePlaylist says it starts.
        av_dict_set_int(&options, "live_start_index", -LivePlaylist::kSegmentsFromEnd, 0);
        err = raw->protocol_whitelist != nullptr ? 0 : AVERROR(ENOMEM);
    }
    if (err >= 0 && io != nullptr) {
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        // An item's bytes: segments read whole are kept for its other opens; closeFurtherUrl
        // closes the readers that keep them.
        SegmentReaders::serveFrom(raw, &options);
        raw->io_close2 = FurtherFileOpener::close;
        bool rewind = false;
        err = checkContents(io, location, *state, rewind);
        if (err >= 0 && rewind) {
            err = static_cast<int>(std::min<int64_t>(avio_seek(io, 0, SEEK_SET), 0));
        }
        if (err >= 0 && state->narrowedMaster != nullptr) {
            raw->pb = state->narrowedMaster;
        } else if (err >= 0) {
            span = FragmentedMovieSpan::read(io);
        }
        if (span) {
            // A fragmented movie whose length is known without reading every fragment's header:
            // the demuxer reads the fragments as it goes (and seeks by the index at the end when
            // there is one; MovieDemuxer finds a fragment further on without it) instead of
            // reading the header of every fragment to the end of the file before it is open. The
            // duration that reading would have found comes from the span.
            raw->flags |= AVFMT_FLAG_IGNIDX;
            if (span->indexed()) {
                av_dict_set(&options, "use_mfra_for", "pts", 0);
            }
        }
    } else if (err >= 0 && remote) {
        AVDictionary* connection = nullptr;
        const auto micros = static_cast<int64_t>(URLAsset::kNetworkTimeoutSeconds * 1e6);
        av_dict_set_int(&connection, "rw_timeout", micros, 0);
        av_dict_set(&connection, "reconnect", "0", 0);
        // A name such as an image sequence's "frame%03d.jpg" names no one URL: its demuxer opens
        // each file itself, through openFurtherUrl. Anything else is opened here, so that a
        // playlist is fetched once and held (libavformat closes what it opened itself as a plain
        // connection).
        AVProbeData byName = {};
        byName.filename = location.c_str();
        int score = 0;
        if (av_probe_input_format2(&byName, 0, &score) != nullptr) {
            av_dict_copy(&options, connection, 0);
        } else {
            // libavformat's opener compares the URL it opens with the format's own.
            raw->url = av_strdup(location.c_str());
            err = raw->url != nullptr ? openMovieItself(raw, &opened, location.c_str(), &connection)
                                      : AVERROR(ENOMEM);
            av_freep(&raw->url);  // avformat_open_input sets it afresh
            raw->pb = opened;
            raw->flags |= AVFMT_FLAG_CUSTOM_IO;  // closed here whatever avformat_open_input does
        }
        av_dict_free(&connection);
    } else if (err >= 0) {
        confineToItself(raw, &options);
    }
    // avformat_open_input frees the context itself when it fails (and leaves `opened` open).
    if (err >= 0) {
        err = avformat_open_input(&raw, location.c_str(), nullptr, &options);
    } else {
        avformat_free_context(raw);
    }
    av_dict_free(&options);
    state->putBackMovieInput(err >= 0 ? raw : nullptr);
    // The demuxer has read each playlist once: those it fetches from here on are reloads.
    state->playlists.headerRead();
    if (err < 0 && opened != nullptr) {
        HeldPlaylists::close(opened);
    } else if (opened != nullptr) {
        // The format owns its connection from here on; a held playlist has been read.
        raw->pb = HeldPlaylists::isHeld(opened) ? HeldPlaylists::release(opened) : opened;
        raw->flags &= ~AVFMT_FLAG_CUSTOM_IO;
    }
    // A playlist past a bound or a refused step from https to http fails the open, also where
    // the demuxer went on without the playlist or segment refused.
    const auto refused = [&state, &location]() -> std::optional<Error> {
        const std::string& why =
                !state->playlists.exceeded().empty() ? state->playlists.exceeded() : state->refusal;
        if (why.empty()) {
            // A further file that could not be fetched fails the open too, naming the file.
            return state->further;
        }
        return OpenState::refused(location, why);
    };
    if (err >= 0 && refused()) {
        avformat_close_input(&raw);
        err = AVERROR(EPERM);
    }
    if (err < 0) {
        if (auto why = refused()) {
            error = std::move(why);
            return nullptr;
        }
        error = errorFor(err, location);
        if (err == AVERROR(EFBIG)) {
            error->message += " (a playlist or manifest larger than "
                              + std::to_string(kMaxPlaylistBytes) + " bytes)";
        } else if (remote && io == nullptr && err == AVERROR(EIO)
                   && interrupted(stopOpaque(stop)) == 0) {
            // FFmpeg's TLS says only "Input/output error" for a certificate it does not trust.
            const auto seconds = static_cast<long>(std::ceil(URLAsset::kNetworkTimeoutSeconds));
            const std::function<bool()> stopped = [stop] {
                return interrupted(stopOpaque(stop)) != 0;
            };
            if (auto why = net::certificateProblem(location, seconds, stopped)) {
                error->message += " (" + *why + ")";
            }
        }
        return nullptr;
    }
    libav::InputFormatPtr format(raw, libav::InputFormatDeleter{state});
    boundFragmentedProbe(*format);
    err = avformat_find_stream_info(format.get(), nullptr);
    if (auto why = refused()) {
        error = std::move(why);
        return nullptr;
    }
    if (err < 0) {
        error = errorFor(err == AVERROR_EOF ? AVERROR_INVALIDDATA : err, location);
        return nullptr;
    }
    if (span) {
        span->tell(*format);
    }
    state->playlists.opened();
    return format;
}

}  // namespace pelmar::av::internal
