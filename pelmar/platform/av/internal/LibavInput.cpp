#include "pelmar/platform/av/internal/LibavInput.h"

extern "C" {
#include <libavutil/aes.h>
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
#include "pelmar/platform/av/internal/FurtherFetch.h"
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

// What one open of a remote movie keeps while LibavInput::open runs, reachable from its demuxer
// (AVFormatContext::opaque, which means nothing else) for the further URLs it opens: the bounds
// on its playlists, the first step from https to http it refused, and the first further file
// that could not be fetched. Afterwards the format's opaque is null again: the playlists it
// fetches then (live reloads) are judged on their own.
struct OpenState {
    PlaylistBudget playlists;
    std::string refusal;
    std::optional<Error> further;
    // A master playlist read from the item's cache, narrowed to the one variant that plays: the
    // demuxer reads it in place of the movie's input until it opens its first further file.
    AVIOContext* movieInput = nullptr;
    AVIOContext* narrowedMaster = nullptr;

    OpenState() = default;
    OpenState(const OpenState&) = delete;
    OpenState& operator=(const OpenState&) = delete;

    ~OpenState() { putBackMovieInput(nullptr); }

    // Gives `format` (when not null) its own input again and frees the narrowed master.
    void putBackMovieInput(AVFormatContext* format) {
        if (narrowedMaster == nullptr) {
            return;
        }
        if (format != nullptr && format->pb == narrowedMaster) {
            format->pb = movieInput;
        }
        SegmentReaders::close(narrowedMaster);
        narrowedMaster = nullptr;
    }

    static OpenState* of(const AVFormatContext* format) {
        return format != nullptr ? static_cast<OpenState*>(format->opaque) : nullptr;
    }

    // Keeps the first refusal of a step from https to `url`, named without its query.
    void refuseStepTo(std::string_view url) {
        if (refusal.empty()) {
            refusal = "a step from https to http was refused ("
                      + foundation::redactedURL(withoutCrypto(url)) + ")";
        }
    }
};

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

// The URL `io` reads from after the redirects it followed (its `location`), or empty when it
// names none.
std::string locationOf(AVIOContext* io) {
    uint8_t* location = nullptr;
    if (av_opt_get(io, "location", AV_OPT_SEARCH_CHILDREN, &location) < 0 || location == nullptr) {
        return {};
    }
    std::string found(reinterpret_cast<const char*>(location));
    av_free(location);
    return found;
}

// Reads `io` to its end into `bytes`: 0 when it ends within LibavInput::kMaxPlaylistBytes, else
// AVERROR(EFBIG) (an answer that never ends must not grow the process without bound), or the
// error that ended the reading.
int readWithinBudget(AVIOContext* io, std::vector<unsigned char>* bytes) {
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
        if (bytes != nullptr && total <= LibavInput::kMaxPlaylistBytes) {
            bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + got);
        }
    }
    return AVERROR(EFBIG);
}

// A playlist or manifest fetched once and read to its end within its budget, served to the
// demuxer from memory. The connection it came from stays open beside it, reachable as the
// context's child, so that the options a demuxer reads through it (the `location` after
// redirects, which relative URLs resolve against, and the http settings it passes on to the
// URLs it opens) still read as from the connection.
struct HeldPlaylist {
    AVIOContext* source = nullptr;  // owned
    std::vector<unsigned char> bytes;
    int64_t position = 0;
    // How far `source` was read, once `bytes` are no longer what it sent (-1: they are).
    int64_t sourceEnd = -1;
};

void* heldSource(void* object, void* previous) {
    const auto* io = static_cast<AVIOContext*>(object);
    return previous == nullptr ? static_cast<HeldPlaylist*>(io->opaque)->source : nullptr;
}

const AVClass kHeldPlaylistClass = [] {
    AVClass held = {};
    held.class_name = "HeldPlaylist";
    held.item_name = av_default_item_name;
    held.version = LIBAVUTIL_VERSION_INT;
    held.child_next = heldSource;
    return held;
}();

int readHeld(void* opaque, uint8_t* buffer, int size) {
    auto* held = static_cast<HeldPlaylist*>(opaque);
    const auto total = static_cast<int64_t>(held->bytes.size());
    const auto count = static_cast<int>(std::min<int64_t>(size, total - held->position));
    if (count <= 0) {
        return AVERROR_EOF;
    }
    std::memcpy(buffer, held->bytes.data() + held->position, static_cast<size_t>(count));
    held->position += count;
    return count;
}

int64_t seekHeld(void* opaque, int64_t offset, int whence) {
    auto* held = static_cast<HeldPlaylist*>(opaque);
    const auto total = static_cast<int64_t>(held->bytes.size());
    if ((whence & AVSEEK_SIZE) != 0) {
        return total;
    }
    const int64_t base = whence == SEEK_CUR ? held->position : whence == SEEK_END ? total : 0;
    if ((whence & ~AVSEEK_FORCE) > SEEK_END || offset < -base || offset > total - base) {
        return AVERROR(EINVAL);
    }
    held->position = base + offset;
    return held->position;
}

bool isHeld(const AVIOContext* io) {
    return io != nullptr && io->av_class == &kHeldPlaylistClass;
}

// Replaces `*io` (an opened playlist, at its start) by a HeldPlaylist of its bytes, or closes it
// and gives the error: AVERROR(EFBIG) past the budget.
int hold(AVIOContext** io) {
    auto held = std::make_unique<HeldPlaylist>();
    int err = readWithinBudget(*io, &held->bytes);
    constexpr int kBufferSize = 16 * 1024;
    auto* buffer = err >= 0 ? static_cast<unsigned char*>(av_malloc(kBufferSize)) : nullptr;
    AVIOContext* served = buffer != nullptr ? avio_alloc_context(buffer, kBufferSize, 0, held.get(),
                                                                 readHeld, nullptr, seekHeld)
                                            : nullptr;
    if (served == nullptr) {
        av_free(buffer);
        avio_closep(io);
        return err < 0 ? err : AVERROR(ENOMEM);
    }
    served->av_class = &kHeldPlaylistClass;
    held->source = *io;
    *io = served;
    held.release();
    return 0;
}

// Closes `io`: a HeldPlaylist, a reader of a file in memory or a context libavformat opened.
int closeInput(AVIOContext* io) {
    if (SegmentReaders::close(io)) {
        return 0;
    }
    if (!isHeld(io)) {
        return avio_close(io);
    }
    auto* held = static_cast<HeldPlaylist*>(io->opaque);
    const int err = avio_closep(&held->source);
    av_freep(&io->buffer);
    avio_context_free(&io);
    delete held;
    return err;
}

int closeFurtherUrl(AVFormatContext*, AVIOContext* io) {
    return closeInput(io);
}

// The connection a HeldPlaylist `io` was read from, at the position the demuxer reached in it,
// with `io` freed: what a format keeps once its demuxer has read the playlist.
AVIOContext* release(AVIOContext* io) {
    auto* held = static_cast<HeldPlaylist*>(io->opaque);
    AVIOContext* source = held->source;
    held->source = nullptr;
    avio_seek(source, held->sourceEnd >= 0 ? held->sourceEnd : avio_tell(io), SEEK_SET);
    closeInput(io);
    return source;
}

// What the bytes `io` reads start like: media, a text playlist or manifest (HLS, DASH), or a
// list of files that FFmpeg's concat demuxer would open by itself, past every check made here.
// `io` is left at its start (the bytes looked at stay in its buffer).
enum class Contents { Media, Playlist, FileList };

Contents sniff(std::string_view text) {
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

Contents sniff(AVIOContext* io) {
    unsigned char head[32] = {};
    const int got = avio_read(io, head, sizeof(head));
    avio_seek(io, 0, SEEK_SET);
    return sniff(std::string_view(reinterpret_cast<const char*>(head), got > 0 ? got : 0));
}

// The error for a playlist that goes past a bound of `state`.
constexpr int kPastPlaylistBound = AVERROR(E2BIG);

// For bytes of `location` that come from the item's cache: 0 for media, or for a playlist that
// ends within its budget and within the bounds of `state` (`io` then has to be put back to its
// start); AVERROR(EFBIG) past the budget, kPastPlaylistBound past a bound; AVERROR(EPERM) for a
// file list.
int checkContents(AVIOContext* io, const std::string& location, OpenState& state, bool& rewind) {
    rewind = false;
    switch (sniff(io)) {
        case Contents::Media:
            return 0;
        case Contents::FileList:
            return AVERROR(EPERM);
        case Contents::Playlist: {
            rewind = true;
            std::vector<unsigned char> bytes;
            const int err = readWithinBudget(io, &bytes);
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (err < 0) {
                return err;
            }
            if (!state.playlists.admit(location, location, text)) {
                return kPastPlaylistBound;
            }
            // A master plays one variant: the demuxer reads the master naming only that one.
            if (auto narrowed = VariantChoice::narrow(text, {})) {
                state.movieInput = io;
                return SegmentReaders::serve(std::make_shared<const std::vector<uint8_t>>(
                                                     narrowed->begin(), narrowed->end()),
                                             location, &state.narrowedMaster);
            }
            return 0;
        }
    }
    return 0;
}

// Whether the playlist `text`, fetched as `url` from `base` (after redirects), may be read.
// During an open, its bounds judge it (relative URLs it names resolve against `base`);
// afterwards (a live reload) it may name no further playlist.
bool admitPlaylist(AVFormatContext* format,
                   std::string_view text,
                   const std::string& url,
                   const std::string& base) {
    OpenState* state = OpenState::of(format);
    return state != nullptr ? state->playlists.admit(url, base.empty() ? url : base, text)
                            : PlaylistBudget::admitReload(text, base.empty() ? url : base);
}

// A playlist `*io` (a HeldPlaylist) fetched as `url`: 0 when it may be read, or
// kPastPlaylistBound with `*io` closed.
int admitHeldPlaylist(AVFormatContext* format, AVIOContext** io, const char* url) {
    auto* held = static_cast<HeldPlaylist*>((*io)->opaque);
    const std::string_view text(reinterpret_cast<const char*>(held->bytes.data()),
                                held->bytes.size());
    if (admitPlaylist(format, text, url, locationOf(held->source))) {
        // A master plays one variant: the demuxer reads the master naming only that one.
        if (auto narrowed = VariantChoice::narrow(text, {})) {
            held->sourceEnd = static_cast<int64_t>(held->bytes.size());
            held->bytes.assign(narrowed->begin(), narrowed->end());
        }
        return 0;
    }
    closeInput(*io);
    *io = nullptr;
    return kPastPlaylistBound;
}

// The checks every URL a remote movie names passes before it is fetched: only http(s) (or an
// AES-128 segment over http(s)), never plain http once the movie is https, and nothing more once
// the open went past a bound. 0, or the error.
int admitUrl(AVFormatContext* format, std::string_view url) {
    const std::string_view target = withoutCrypto(url);
    OpenState* state = OpenState::of(format);
    if (!isHttpUrl(target)) {
        return AVERROR(EPERM);
    }
    if (!isHttpsUrl(target) && format->url != nullptr && isHttpsUrl(withoutCrypto(format->url))) {
        if (state != nullptr) {
            state->refuseStepTo(target);
        }
        return AVERROR(EPERM);
    }
    // Past a bound the open is failing: nothing more is fetched for it.
    if (state != nullptr && !state->playlists.exceeded().empty()) {
        return kPastPlaylistBound;
    }
    return 0;
}

// The 16 bytes a hexadecimal option of `options` names, or none.
std::optional<std::vector<uint8_t>> hexOption(const AVDictionary* options, const char* name) {
    const AVDictionaryEntry* entry = av_dict_get(options, name, nullptr, 0);
    if (entry == nullptr || std::strlen(entry->value) != 32) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char pair[3] = {entry->value[2 * i], entry->value[2 * i + 1], '\0'};
        char* end = nullptr;
        bytes[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
        if (end != pair + 2) {
            return std::nullopt;
        }
    }
    return bytes;
}

// Decrypts an AES-128 segment (CBC, PKCS#7 padding) with the key and IV the HLS demuxer gives
// as options: 0, or AVERROR_INVALIDDATA.
int decrypt(std::vector<uint8_t>& bytes, const AVDictionary* options) {
    const auto key = hexOption(options, "key");
    const auto iv = hexOption(options, "iv");
    if (!key || !iv || bytes.empty() || bytes.size() % 16 != 0) {
        return AVERROR_INVALIDDATA;
    }
    std::unique_ptr<AVAES, decltype(&av_free)> aes(av_aes_alloc(), &av_free);
    if (!aes || av_aes_init(aes.get(), key->data(), 128, 1) < 0) {
        return AVERROR(ENOMEM);
    }
    std::vector<uint8_t> plain(bytes.size());
    std::vector<uint8_t> chain = *iv;
    av_aes_crypt(aes.get(), plain.data(), bytes.data(), static_cast<int>(bytes.size() / 16),
                 chain.data(), 1);
    const uint8_t padding = plain.back();
    if (padding == 0 || padding > 16) {
        return AVERROR_INVALIDDATA;
    }
    plain.resize(plain.size() - padding);
    bytes = std::move(plain);
    return 0;
}

int64_t intOption(const AVDictionary* options, const char* name, int64_t otherwise) {
    const AVDictionaryEntry* entry = av_dict_get(options, name, nullptr, 0);
    return entry != nullptr ? std::strtoll(entry->value, nullptr, 10) : otherwise;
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
    int err = admitUrl(format, url);
    if (err >= 0) {
        err = verifyTls(options);
    }
    if (err >= 0) {
        err = defaultIoOpen()(format, io, url, AVIO_FLAG_READ, options);
    }
    if (err < 0) {
        return err;
    }
    if (isHttpsUrl(url)) {
        const std::string location = locationOf(*io);
        if (!isHttpsUrl(location)) {
            OpenState* state = OpenState::of(format);
            if (state != nullptr && startsWithNoCase(location, "http://")) {
                state->refuseStepTo(location);
            }
            avio_closep(io);
            return AVERROR(EPERM);
        }
    }
    switch (sniff(*io)) {
        case Contents::Media:
            return 0;
        case Contents::FileList:
            avio_closep(io);
            return AVERROR(EPERM);
        case Contents::Playlist:
            err = hold(io);
            return err < 0 ? err : admitHeldPlaylist(format, io, url);
    }
    return 0;
}

// Every further URL a remote movie names (an HLS variant playlist, segment or key, a DASH
// segment, an image of a sequence) passes admitUrl() and is fetched whole by FurtherFetch, under
// the retries, back-off, silence time-out, deadline and bounds of the item's byte fetch, with the
// demuxer's stop check; its redirects are checked as the movie's (an AES-128 segment's too, which
// is decrypted here). On an item's road, a file another open of the item fetched is read again
// from its SegmentStore, and the store hears of the fetches that wait and of one that failed, so
// that the item waits or fails rather than the demuxer passing over the file. A playlist is held
// within its budget and bounds; a concat file list is refused.
int openFurtherUrl(AVFormatContext* format,
                   AVIOContext** io,
                   const char* url,
                   int /*flags*/,
                   AVDictionary** options) {
    if (url == nullptr) {
        return AVERROR(EPERM);
    }
    if (OpenState* state = OpenState::of(format)) {
        // The demuxer has read the master: the item's store is found through its own input.
        state->putBackMovieInput(format);
    }
    int err = admitUrl(format, url);
    if (err < 0) {
        return err;
    }
    const std::string_view target = withoutCrypto(url);
    const bool crypto = target.data() != url;
    const AVDictionary* given = options != nullptr ? *options : nullptr;
    OpenState* state = OpenState::of(format);
    // A file another open of the same item read is read again from its store; once a file of the
    // item could not be fetched, nothing more is.
    const auto store = SegmentReaders::storeOf(format);
    if (store && store->failure()) {
        return AVERROR(EIO);
    }
    const std::string key = store ? SegmentStore::keyFor(url, given) : "";
    if (store && SegmentReaders::openStored(*store, key, io)) {
        return 0;
    }
    FurtherFetch::Request request;
    request.url = std::string(target);
    request.offset = std::max<int64_t>(0, intOption(given, "offset", 0));
    request.end = intOption(given, "end_offset", -1);
    request.limits.timeoutSeconds = URLAsset::kNetworkTimeoutSeconds;
    request.stop = [format] {
        const AVIOInterruptCB& check = format->interrupt_callback;
        return check.callback != nullptr && check.callback(check.opaque) != 0;
    };
    if (store) {
        request.waiting = [store](bool waiting) { store->setWaiting(waiting); };
    }
    FurtherFetch::Result fetched = FurtherFetch::fetch(request);
    const bool refused = isHttpsUrl(target) && startsWithNoCase(fetched.refusedRedirect, "http://");
    if (refused && state != nullptr) {
        state->refuseStepTo(fetched.refusedRedirect);
    }
    if (fetched.averror == 0 && isHttpsUrl(target) && !isHttpsUrl(fetched.location)) {
        fetched.averror = AVERROR(EPERM);
    }
    if (fetched.averror == 0 && crypto) {
        fetched.averror = decrypt(fetched.bytes, given);
        fetched.why = fetched.averror < 0 ? "cannot decrypt the AES-128 segment" : "";
    }
    if (fetched.averror < 0) {
        if (fetched.averror != AVERROR_EXIT) {
            const Error error =
                    refused ? Error{std::string(kAssetErrorDomain), kAssetErrorUnreadable,
                                    "cannot read " + foundation::redactedURL(target)
                                            + ": a step from https to http was refused ("
                                            + foundation::redactedURL(fetched.refusedRedirect)
                                            + ")"}
                            : LibavInput::fetchErrorFor(fetched.averror, fetched.why,
                                                        std::string(target));
            if (store) {
                store->fail(error);
            }
            if (state != nullptr && !state->further) {
                state->further = error;
            }
        }
        return fetched.averror;
    }
    const std::string_view text(reinterpret_cast<const char*>(fetched.bytes.data()),
                                fetched.bytes.size());
    const Contents contents = sniff(text.substr(0, 32));
    if (contents == Contents::FileList) {
        return AVERROR(EPERM);
    }
    if (contents == Contents::Playlist) {
        if (static_cast<int64_t>(text.size()) > LibavInput::kMaxPlaylistBytes) {
            return AVERROR(EFBIG);
        }
        if (!admitPlaylist(format, text, url, fetched.location)) {
            return kPastPlaylistBound;
        }
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(fetched.bytes));
    if (store && contents == Contents::Media) {
        store->keep(key, bytes);
    }
    return SegmentReaders::serve(std::move(bytes), fetched.location, io);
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

Error LibavInput::fetchErrorFor(int averr, const std::string& why, const std::string& location) {
    // The fetch follows an https URL's redirects over https only; libcurl refuses another scheme
    // naming it: 'Protocol "http" not supported'.
    if (averr == AVERROR(EPROTONOSUPPORT) && isHttpsUrl(location)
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
                                       AVIOContext* io) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        error = assetError(kAssetErrorUnreadable, "out of memory");
        return nullptr;
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = stopOpaque(stop);
    raw->probesize = URLAsset::kMaxProbeBytes;
    OpenState state;
    raw->opaque = &state;
    AVDictionary* options = nullptr;
    AVIOContext* opened = nullptr;  // the remote movie's own connection, opened here
    int err = 0;
    if (io != nullptr || remote) {
        // Remote bytes never make the demuxer open anything but http(s) (a playlist naming a
        // local file, say), and what it does open is verified as the movie itself.
        raw->protocol_whitelist = av_strdup(kRemoteProtocols);
        raw->io_open = openFurtherUrl;
        raw->io_close2 = closeFurtherUrl;
        // HLS would otherwise ask for the next playlist on the connection of the last one,
        // which here is a HeldPlaylist.
        av_dict_set(&options, "http_persistent", "0", 0);
        err = raw->protocol_whitelist != nullptr ? 0 : AVERROR(ENOMEM);
    }
    if (err >= 0 && io != nullptr) {
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        // An item's bytes: segments read whole are kept for its other opens; closeFurtherUrl
        // closes the readers that keep them.
        SegmentReaders::serveFrom(raw, &options);
        raw->io_close2 = closeFurtherUrl;
        bool rewind = false;
        err = checkContents(io, location, state, rewind);
        if (err >= 0 && rewind) {
            err = static_cast<int>(std::min<int64_t>(avio_seek(io, 0, SEEK_SET), 0));
        }
        if (err >= 0 && state.narrowedMaster != nullptr) {
            raw->pb = state.narrowedMaster;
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
    state.putBackMovieInput(err >= 0 ? raw : nullptr);
    if (err < 0 && opened != nullptr) {
        closeInput(opened);
    } else if (opened != nullptr) {
        // The format owns its connection from here on; a held playlist has been read.
        raw->pb = isHeld(opened) ? release(opened) : opened;
        raw->flags &= ~AVFMT_FLAG_CUSTOM_IO;
    }
    // A playlist past a bound or a refused step from https to http fails the open, also where
    // the demuxer went on without the playlist or segment refused.
    const auto refused = [&state, &location]() -> std::optional<Error> {
        const std::string& why =
                !state.playlists.exceeded().empty() ? state.playlists.exceeded() : state.refusal;
        if (why.empty()) {
            // A further file that could not be fetched fails the open too, naming the file.
            return state.further;
        }
        return assetError(kAssetErrorUnreadable,
                          "cannot read " + foundation::redactedURL(location) + ": " + why);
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
    libav::InputFormatPtr format(raw);
    err = avformat_find_stream_info(format.get(), nullptr);
    if (auto why = refused()) {
        error = std::move(why);
        return nullptr;
    }
    if (err < 0) {
        error = errorFor(err == AVERROR_EOF ? AVERROR_INVALIDDATA : err, location);
        return nullptr;
    }
    // What the format opens from here on is judged without this open's state.
    format->opaque = nullptr;
    return format;
}

}  // namespace pelmar::av::internal
