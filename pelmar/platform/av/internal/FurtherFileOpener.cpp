#include "pelmar/platform/av/internal/FurtherFileOpener.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar/platform/av/Asset.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/internal/FurtherFetch.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/OpenState.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/av/internal/VariantChoice.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::av::internal {

namespace {

using foundation::startsWithNoCase;

// Up to `count` bytes of `file` from its start.
std::string headOf(const HeldFile& file, int64_t count) {
    std::string text(static_cast<size_t>(std::min(count, file.size)), '\0');
    int64_t at = 0;
    while (at < static_cast<int64_t>(text.size())) {
        const int got = file.read(at, reinterpret_cast<uint8_t*>(text.data() + at),
                                  static_cast<int>(std::min<int64_t>(
                                          1 << 20, static_cast<int64_t>(text.size()) - at)));
        if (got <= 0) {
            break;
        }
        at += got;
    }
    text.resize(static_cast<size_t>(at));
    return text;
}

// The playlist `text` as an open that is to begin later reads it (OpenState::startAt): from the
// segment holding that time, or none when it is read as it is.
std::optional<std::string> startingLater(OpenState* state, std::string_view text) {
    if (state == nullptr || !state->startAt) {
        return std::nullopt;
    }
    auto later = VariantChoice::fromSegmentHolding(text, *state->startAt);
    state->startedLater = state->startedLater || later.has_value();
    return later;
}

// Whether `file` deciphers with the key and IV of `options` (its padding holds together): the
// segment is read through once before the demuxer gets it, so that a wrong key fails the
// segment rather than the demuxer passing over what it could not read.
bool deciphers(const SegmentStore::File& file, const AVDictionary* options) {
    AVIOContext* io = nullptr;
    if (SegmentReaders::serve(file, {}, options, &io) < 0) {
        return false;
    }
    std::vector<uint8_t> chunk(64 * 1024);
    int got = 0;
    while ((got = avio_read(io, chunk.data(), static_cast<int>(chunk.size()))) > 0) {
    }
    const bool whole = got == AVERROR_EOF || (got == 0 && avio_feof(io) != 0 && io->error == 0);
    SegmentReaders::close(io);
    return whole;
}

int64_t intOption(const AVDictionary* options, const char* name, int64_t otherwise) {
    const AVDictionaryEntry* entry = av_dict_get(options, name, nullptr, 0);
    return entry != nullptr ? std::strtoll(entry->value, nullptr, 10) : otherwise;
}

}  // namespace

int FurtherFileOpener::open(AVFormatContext* format,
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
    int err = OpenState::admitUrl(format, url);
    if (err < 0) {
        return err;
    }
    const std::string_view target = OpenState::withoutCrypto(url);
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
    // An AES-128 segment is deciphered as it is read, with the key and IV the demuxer gives.
    const AVDictionary* cipher = crypto ? given : nullptr;
    if (auto kept = store ? store->find(key) : nullptr) {
        // A kept playlist is judged by this open's bounds as a fetched one is.
        if (OpenState::sniff(headOf(*kept, 32)) == OpenState::Contents::Playlist) {
            if (!OpenState::admitPlaylist(format, headOf(*kept, kept->size), url, kept->location)) {
                return OpenState::kPastPlaylistBound;
            }
            const std::string location = kept->location;
            if (auto later = startingLater(state, headOf(*kept, kept->size))) {
                return SegmentReaders::serveText(std::move(*later), location, io);
            }
            return SegmentReaders::serve(std::move(kept), location, cipher, io);
        }
        return SegmentReaders::serve(std::move(kept), {}, cipher, io);
    }
    FurtherFetch::Request request;
    request.url = std::string(target);
    request.folder = foundation::Sandbox::temporaryDirectory().string();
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
    const auto started = std::chrono::steady_clock::now();
    FurtherFetch::Result fetched = FurtherFetch::fetch(request);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const bool refused =
            OpenState::isHttps(target) && startsWithNoCase(fetched.refusedRedirect, "http://");
    if (refused && state != nullptr) {
        state->refuseStepTo(fetched.refusedRedirect);
    }
    if (fetched.averror == 0 && OpenState::isHttps(target)
        && !OpenState::isHttps(fetched.location)) {
        fetched.averror = AVERROR(EPERM);
    }
    if (fetched.averror == 0 && crypto && !deciphers(fetched.file, cipher)) {
        fetched.averror = AVERROR_INVALIDDATA;
        fetched.why = "cannot decrypt the AES-128 segment";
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
    const std::string head = headOf(*fetched.file, 32);
    const OpenState::Contents contents = OpenState::sniff(std::string_view(head));
    if (contents == OpenState::Contents::FileList) {
        return AVERROR(EPERM);
    }
    // Media is kept for the item's other opens, and so is a playlist that says it is whole (a
    // live one is fetched again at each reload, as it changes).
    bool keep = contents == OpenState::Contents::Media;
    if (contents == OpenState::Contents::Playlist) {
        if (fetched.file->size > LibavInput::kMaxPlaylistBytes) {
            return AVERROR(EFBIG);
        }
        const std::string text = headOf(*fetched.file, fetched.file->size);
        if (!OpenState::admitPlaylist(format, text, url, fetched.location)) {
            // The item's other opens read the same playlists: the item fails naming the bound,
            // also when the demuxer of an open that has ended goes past it (a live reload).
            if (store && state != nullptr && !state->playlists.exceeded().empty()) {
                store->fail(OpenState::refused(format->url != nullptr ? format->url : url,
                                               state->playlists.exceeded()));
            }
            return OpenState::kPastPlaylistBound;
        }
        keep = text.find("#EXT-X-ENDLIST") != std::string::npos;
    }
    if (store && contents == OpenState::Contents::Media) {
        // A segment's fetch measures the link the item's variant is chosen for.
        store->wish().noteFetch(fetched.file->size, took.count());
    }
    if (store && keep) {
        store->keep(key, fetched.file);
    }
    if (contents == OpenState::Contents::Playlist) {
        if (auto later = startingLater(state, headOf(*fetched.file, fetched.file->size))) {
            return SegmentReaders::serveText(std::move(*later), fetched.location, io);
        }
    }
    return SegmentReaders::serve(std::move(fetched.file), fetched.location, cipher, io);
}

int FurtherFileOpener::close(AVFormatContext*, AVIOContext* io) {
    return HeldPlaylists::close(io);
}

}  // namespace pelmar::av::internal
