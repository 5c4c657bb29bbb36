#include "pelmar/platform/av/internal/LibavInput.h"

extern "C" {
#include <libavutil/display.h>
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
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/TransferSecurity.h"

namespace pelmar::av::internal {

namespace {

int interrupted(void* opaque) {
    const auto* stop = static_cast<const std::function<bool()>*>(opaque);
    return stop != nullptr && *stop && (*stop)() ? 1 : 0;
}

Error assetError(long code, std::string message) {
    return Error{std::string(kAssetErrorDomain), code, std::move(message)};
}

using foundation::startsWithNoCase;

bool isHttpUrl(std::string_view url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

bool isHttpsUrl(std::string_view url) {
    return startsWithNoCase(url, "https://");
}

// The URL an AES-128 HLS segment is fetched from: FFmpeg names it "crypto+<url>".
std::string_view withoutCrypto(std::string_view url) {
    return startsWithNoCase(url, "crypto+") ? url.substr(7) : url;
}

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

// Reads a playlist to its end: 0 when it ends within LibavInput::kMaxPlaylistBytes, else
// AVERROR(EFBIG) (an answer that never ends must not grow the demuxer without bound), or the
// error that ended the reading.
int readWithinBudget(AVIOContext* io) {
    std::vector<unsigned char> chunk(64 * 1024);
    int64_t total = 0;
    while (total <= LibavInput::kMaxPlaylistBytes) {
        const int got = avio_read(io, chunk.data(), static_cast<int>(chunk.size()));
        if (got == AVERROR_EOF || (got == 0 && avio_feof(io) != 0)) {
            return 0;
        }
        if (got < 0) {
            return got;
        }
        total += got;
    }
    return AVERROR(EFBIG);
}

// What the bytes `io` reads start like: media, a text playlist or manifest (HLS, DASH), or a
// list of files that FFmpeg's concat demuxer would open by itself, past every check made here.
// `io` is left at its start (the bytes looked at stay in its buffer).
enum class Contents { Media, Playlist, FileList };

Contents sniff(AVIOContext* io) {
    unsigned char head[32] = {};
    const int got = avio_read(io, head, sizeof(head));
    avio_seek(io, 0, SEEK_SET);
    std::string_view text(reinterpret_cast<const char*>(head), got > 0 ? got : 0);
    if (text.starts_with("ffconcat")) {
        return Contents::FileList;
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    return text.starts_with("#EXTM3U") || text.starts_with("<") ? Contents::Playlist
                                                                : Contents::Media;
}

// 0 for media, or for a playlist read to its end within its budget (`reopen` then says that `io`
// is spent and has to be opened again); AVERROR(EFBIG) past the budget; AVERROR(EPERM) for a
// file list.
int checkContents(AVIOContext* io, bool& reopen) {
    reopen = false;
    switch (sniff(io)) {
        case Contents::Media:
            return 0;
        case Contents::FileList:
            return AVERROR(EPERM);
        case Contents::Playlist:
            reopen = true;
            return readWithinBudget(io);
    }
    return 0;
}

// Whether `io` (opened for an https URL) still reads from an https URL after the redirects
// FFmpeg's http followed.
bool stayedSecure(AVIOContext* io) {
    uint8_t* location = nullptr;
    if (av_opt_get(io, "location", AV_OPT_SEARCH_CHILDREN, &location) < 0 || location == nullptr) {
        return true;
    }
    const bool secure = isHttpsUrl(reinterpret_cast<const char*>(location));
    av_free(location);
    return secure;
}

// A URL named by a remote movie (the movie itself, an HLS playlist, segment or key) is opened
// only over http(s) (or as an AES-128 segment over http(s)), never over plain http once the movie
// is https, and with its certificate verified. A playlist or manifest is read once against its
// budget first, and then opened again to be parsed; a concat file list is refused.
int openFurtherUrl(AVFormatContext* format,
                   AVIOContext** io,
                   const char* url,
                   int flags,
                   AVDictionary** options) {
    if (url == nullptr || defaultIoOpen() == nullptr) {
        return AVERROR(EPERM);
    }
    const std::string_view target = withoutCrypto(url);
    const bool secure = isHttpsUrl(target);
    if (!isHttpUrl(target)
        || (!secure && format->url != nullptr && isHttpsUrl(withoutCrypto(format->url)))) {
        return AVERROR(EPERM);
    }
    // A file another open of the same item read whole is read again from its store.
    const auto store = SegmentReaders::storeOf(format);
    const std::string key =
            store ? SegmentStore::keyFor(url, options != nullptr ? *options : nullptr) : "";
    if (store && SegmentReaders::openStored(*store, key, io)) {
        return 0;
    }
    // The image-sequence demuxer, for one, gives no options.
    AVDictionary* ownOptions = nullptr;
    AVDictionary** used = options != nullptr ? options : &ownOptions;
    AVDictionary* kept = nullptr;
    int err = verifyTls(used);
    if (err >= 0) {
        err = av_dict_copy(&kept, *used, 0);
    }
    if (err >= 0) {
        err = defaultIoOpen()(format, io, url, flags, used);
    }
    if (err >= 0 && secure && !stayedSecure(*io)) {
        avio_closep(io);
        err = AVERROR(EPERM);
    }
    bool reopen = false;
    if (err >= 0) {
        err = checkContents(*io, reopen);
        if (err < 0 || reopen) {
            avio_closep(io);
        }
    }
    if (err >= 0 && reopen) {
        err = defaultIoOpen()(format, io, url, flags, &kept);
        if (err >= 0 && secure && !stayedSecure(*io)) {
            avio_closep(io);
            err = AVERROR(EPERM);
        }
    }
    if (err >= 0 && !reopen && store) {
        err = SegmentReaders::record(store, key, io);
    }
    av_dict_free(&ownOptions);
    av_dict_free(&kept);
    return err;
}

// A protocol list that names no protocol: what a local file's demuxer may open by itself.
constexpr const char* kNoProtocol = "none";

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
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) {
        return 0;
    }
    const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(degrees)) {
        return 0;
    }
    return static_cast<int>(((std::lround(degrees / 90.0) % 4) + 4) % 4);
}

libav::InputFormatPtr LibavInput::open(const std::string& location,
                                       bool remote,
                                       const std::function<bool()>* stop,
                                       std::optional<Error>& error,
                                       AVIOContext* io) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        error = assetError(kAssetErrorUnreadable, "out of memory");
        return nullptr;
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = const_cast<std::function<bool()>*>(stop);
    raw->probesize = URLAsset::kMaxProbeBytes;
    AVDictionary* options = nullptr;
    if (io != nullptr) {
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else if (remote) {
        const auto micros = static_cast<int64_t>(URLAsset::kNetworkTimeoutSeconds * 1e6);
        av_dict_set_int(&options, "rw_timeout", micros, 0);
        av_dict_set(&options, "reconnect", "0", 0);
        verifyTls(&options);
    }
    int err = 0;
    if (io != nullptr || remote) {
        // Remote bytes never make the demuxer open anything but http(s) (a playlist naming a
        // local file, say), and what it does open is verified as the movie itself.
        av_dict_set(&options, "protocol_whitelist", kRemoteProtocols, 0);
        raw->io_open = openFurtherUrl;
        SegmentReaders::serveFrom(raw, &options);
        bool reopen = false;
        if (io != nullptr) {
            err = checkContents(io, reopen);
        }
        if (err >= 0 && reopen) {
            err = static_cast<int>(std::min<int64_t>(avio_seek(io, 0, SEEK_SET), 0));
        }
    } else {
        confineToItself(raw, &options);
    }
    // avformat_open_input frees the context itself when it fails.
    if (err >= 0) {
        err = avformat_open_input(&raw, location.c_str(), nullptr, &options);
    } else {
        avformat_free_context(raw);
    }
    av_dict_free(&options);
    if (err < 0) {
        error = errorFor(err, location);
        if (err == AVERROR(EFBIG)) {
            error->message += " (a playlist or manifest larger than "
                              + std::to_string(kMaxPlaylistBytes) + " bytes)";
        } else if (remote && io == nullptr && err == AVERROR(EIO)) {
            // FFmpeg's TLS says only "Input/output error" for a certificate it does not trust.
            const auto seconds = static_cast<long>(std::ceil(URLAsset::kNetworkTimeoutSeconds));
            if (auto why = net::certificateProblem(location, seconds)) {
                error->message += " (" + *why + ")";
            }
        }
        return nullptr;
    }
    libav::InputFormatPtr format(raw);
    err = avformat_find_stream_info(format.get(), nullptr);
    if (err < 0) {
        error = errorFor(err == AVERROR_EOF ? AVERROR_INVALIDDATA : err, location);
        return nullptr;
    }
    return format;
}

}  // namespace pelmar::av::internal
