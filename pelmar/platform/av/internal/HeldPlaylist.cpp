/*
 * Serves a playlist to libavformat from memory, as an AVIOContext whose read and seek callbacks
 * walk a byte vector, while the connection the bytes came from stays open inside it. hold() and
 * serve() build such a context through serveHeld. admit() checks it against the open's rules and
 * may swap its bytes for a narrowed master. release() hands the connection back at the right
 * position, and close() frees context, buffer, state and connection together. Because child_next
 * in the class exposes the connection, av_opt_get with AV_OPT_SEARCH_CHILDREN reaches the
 * connection's options, which locationOf relies on.
 */
#include "pelmar/platform/av/internal/HeldPlaylist.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/OpenState.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/av/internal/VariantChoice.h"

namespace pelmar::av::internal {

namespace {

// A held playlist: its bytes, where the demuxer reads, and the connection it came from.
struct HeldPlaylist {
    AVIOContext* source = nullptr;  // owned
    std::vector<unsigned char> bytes;
    // Read offset into `bytes`: seekHeld keeps it within 0..bytes.size(), and readHeld advances it
    // by what it copied.
    int64_t position = 0;
    // How far `source` was read, once `bytes` are no longer what it sent (-1: they are).
    int64_t sourceEnd = -1;
};

// Gives libav the connection as the only child: the first call (previous null) returns `source`,
// and any later call returns null, which ends the iteration.
void* heldSource(void* object, void* previous) {
    const auto* io = static_cast<AVIOContext*>(object);
    return previous == nullptr ? static_cast<HeldPlaylist*>(io->opaque)->source : nullptr;
}

// Its address, not its contents, marks a context as held: isHeld compares the pointer.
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
    // Copies at most what is left. With 100 bytes, position 90 and size 16384, count is 10; at
    // position 100 it is 0 and EOF is returned.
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
    // base is the position for SEEK_CUR, the size for SEEK_END, else 0. The target base+offset
    // must lie in 0..total: with 100 bytes, SEEK_END with -10 lands at 90, while +1 is refused.
    const int64_t base = whence == SEEK_CUR ? held->position : whence == SEEK_END ? total : 0;
    if ((whence & ~AVSEEK_FORCE) > SEEK_END || offset < -base || offset > total - base) {
        return AVERROR(EINVAL);
    }
    held->position = base + offset;
    return held->position;
}

}  // namespace

int HeldPlaylists::readWithinBudget(AVIOContext* io, std::vector<unsigned char>* bytes) {
    std::vector<unsigned char> chunk(64 * 1024);
    int64_t total = 0;
    // Loops until EOF (0), a read error, or the running total passing kMaxPlaylistBytes (EFBIG).
    while (total <= LibavInput::kMaxPlaylistBytes) {
        const int got = avio_read(io, chunk.data(), static_cast<int>(chunk.size()));
        // End of input shows either as AVERROR_EOF or as a zero-byte read with the EOF flag set.
        if (got == AVERROR_EOF || (got == 0 && avio_feof(io) != 0)) {
            return 0;
        }
        if (got < 0) {
            return got;
        }
        total += got;
        // A null `bytes` only measures. The chunk that carries the total past the budget is not
        // appended, so the vector never exceeds it.
        if (bytes != nullptr && total <= LibavInput::kMaxPlaylistBytes) {
            bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + got);
        }
    }
    return AVERROR(EFBIG);
}

bool HeldPlaylists::isHeld(const AVIOContext* io) {
    return io != nullptr && io->av_class == &kHeldPlaylistClass;
}

namespace {

// A held playlist of `held`'s bytes in `*io`, reading from `source` (owned from here on, null for
// bytes that came from no connection): 0, or AVERROR(ENOMEM) with `source` closed.
int serveHeld(std::unique_ptr<HeldPlaylist> held, AVIOContext* source, AVIOContext** io) {
    constexpr int kBufferSize = 16 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    // Once allocated, the buffer belongs to the context; on failure both buffer and `source` are
    // released here, so callers clean up nothing.
    AVIOContext* served = buffer != nullptr ? avio_alloc_context(buffer, kBufferSize, 0, held.get(),
                                                                 readHeld, nullptr, seekHeld)
                                            : nullptr;
    if (served == nullptr) {
        av_free(buffer);
        avio_closep(&source);
        return AVERROR(ENOMEM);
    }
    // Without this class, isHeld, close() and the child lookup would treat the context as a plain
    // one.
    served->av_class = &kHeldPlaylistClass;
    held->source = source;
    *io = served;
    // The context's opaque now owns the HeldPlaylist; close() deletes it.
    held.release();
    return 0;
}

}  // namespace

int HeldPlaylists::hold(AVIOContext** io) {
    auto held = std::make_unique<HeldPlaylist>();
    // On failure avio_closep closes the connection and nulls `*io`. On success the same connection
    // becomes `source`, and `*io` is overwritten with the held context.
    const int err = readWithinBudget(*io, &held->bytes);
    if (err < 0) {
        avio_closep(io);
        return err;
    }
    return serveHeld(std::move(held), *io, io);
}

std::optional<std::string> HeldPlaylists::heldBy(ByteCache& cache) {
    // Handed to cache.read so that, as the header states, no bytes are waited for.
    const std::function<bool()> noWait = [] { return true; };
    const auto read = [&](int64_t size) {
        std::string text(static_cast<size_t>(size), '\0');
        const int got = cache.read(0, reinterpret_cast<uint8_t*>(text.data()),
                                   static_cast<int>(size), &noWait, true);
        // A negative result from the cache leaves the text empty.
        text.resize(static_cast<size_t>(std::max(0, got)));
        return text;
    };
    // Only the contiguous head already cached counts, capped at the budget. With 5000 bytes, held
    // is 5000, but the sniff first reads only min(5000, 32) = 32.
    const int64_t held = std::min<int64_t>(cache.contiguous(), LibavInput::kMaxPlaylistBytes);
    // The head alone tells: a movie's bytes are not read beyond it.
    if (held <= 0
        || OpenState::sniff(read(std::min<int64_t>(held, 32))) != OpenState::Contents::Playlist) {
        return std::nullopt;
    }
    return read(held);
}

int HeldPlaylists::serve(std::string_view text, AVIOContext** io) {
    auto held = std::make_unique<HeldPlaylist>();
    // Copied, so the view need not outlive the context.
    held->bytes.assign(text.begin(), text.end());
    return serveHeld(std::move(held), nullptr, io);
}

int HeldPlaylists::admit(AVFormatContext* format, AVIOContext** io, const char* url) {
    // `*io` must be a held context, since its opaque is taken as a HeldPlaylist.
    auto* held = static_cast<HeldPlaylist*>((*io)->opaque);
    const std::string_view text(reinterpret_cast<const char*>(held->bytes.data()),
                                held->bytes.size());
    // The demuxer reloads the movie's own playlist from where it came from after redirects: its
    // records are kept under that URL.
    const std::string location = locationOf(held->source);
    // An empty location (no redirect info) falls back to `url` as the fetch address.
    if (OpenState::admitPlaylist(format, text, location.empty() ? url : location, location)) {
        // A master plays one variant: the demuxer reads the master naming only that one.
        if (auto narrowed = VariantChoice::narrow(text, {})) {
            // Records where the unnarrowed bytes ended, so release() seeks the connection there
            // rather than to the demuxer's position in the shorter text.
            held->sourceEnd = static_cast<int64_t>(held->bytes.size());
            held->bytes.assign(narrowed->begin(), narrowed->end());
        }
        return 0;
    }
    // Closes the held context and its connection together.
    close(*io);
    *io = nullptr;
    return OpenState::kPastPlaylistBound;
}

AVIOContext* HeldPlaylists::release(AVIOContext* io) {
    auto* held = static_cast<HeldPlaylist*>(io->opaque);
    AVIOContext* source = held->source;
    // Cleared first, so close(io) below leaves the connection open for the caller.
    held->source = nullptr;
    avio_seek(source, held->sourceEnd >= 0 ? held->sourceEnd : avio_tell(io), SEEK_SET);
    close(io);
    return source;
}

std::string HeldPlaylists::locationOf(AVIOContext* io) {
    uint8_t* location = nullptr;
    // Searching children reaches `source` through heldSource for a held context. The string
    // av_opt_get allocates is freed with av_free below.
    if (av_opt_get(io, "location", AV_OPT_SEARCH_CHILDREN, &location) < 0 || location == nullptr) {
        return {};
    }
    std::string found(reinterpret_cast<const char*>(location));
    av_free(location);
    return found;
}

int HeldPlaylists::close(AVIOContext* io) {
    // Segment readers are tried first and closed by SegmentReaders itself.
    if (SegmentReaders::close(io)) {
        return 0;
    }
    if (!isHeld(io)) {
        return avio_close(io);
    }
    auto* held = static_cast<HeldPlaylist*>(io->opaque);
    const int err = avio_closep(&held->source);
    // avio_context_free leaves the buffer, which is freed through io->buffer since the context may
    // have replaced it.
    av_freep(&io->buffer);
    avio_context_free(&io);
    delete held;
    return err;
}

}  // namespace pelmar::av::internal
