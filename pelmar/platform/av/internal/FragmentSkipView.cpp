/*
 * Implements the skip-box view. The constructor encodes the 16-byte header once and wraps the
 * object in a read-only AVIOContext whose callbacks receive it back as `opaque`. readPacket serves
 * header bytes from the array while the position lies in [from, from + 16), and otherwise reads
 * the cache at the same offset. seekTo hands the offset arithmetic to seekOver and keeps
 * `position_`, which both callbacks share.
 */
#include "pelmar/platform/av/internal/FragmentSkipView.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

#include "pelmar/platform/av/internal/ByteCache.h"

namespace pelmar::av::internal {

FragmentSkipView::FragmentSkipView(std::shared_ptr<ByteCache> cache,
                                   const std::function<bool()>* stop,
                                   int64_t from,
                                   int64_t to)
    : cache_(std::move(cache)), stop_(stop), from_(from) {
    // size 1: the size is the 64-bit one after the type.
    const auto length = static_cast<uint64_t>(to - from);
    header_ = {0, 0, 0, 1, 's', 'k', 'i', 'p'};
    // Big-endian: i = 0 takes the top byte (shift 56) and i = 7 the lowest, so a span of 0x1000
    // bytes gives byte 14 = 0x10 and byte 15 = 0x00.
    for (int i = 0; i < 8; ++i) {
        header_[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(length >> (56 - 8 * i));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    // If allocation fails, io_ stays null and context() reports it.
    if (buffer == nullptr) {
        return;
    }
    // Write flag 0 and no write callback make it read-only; `this` is the opaque handed back to
    // both callbacks, so the object must stay where it is (copying is deleted).
    io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, readPacket, nullptr, seekTo);
    if (io_ == nullptr) {
        // Nothing else owns the buffer yet when the context cannot be made.
        av_free(buffer);
    }
}

FragmentSkipView::~FragmentSkipView() {
    if (io_ != nullptr) {
        // The buffer freed is the one the context holds now, not the pointer given at
        // construction.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

int FragmentSkipView::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FragmentSkipView*>(opaque);
    const auto headerSize = static_cast<int64_t>(self->header_.size());
    const int64_t at = self->position_;
    int n = 0;
    // A read that starts in the header returns only header bytes, however many were asked for, so
    // one read never mixes header and cache bytes.
    if (at >= self->from_ && at < self->from_ + headerSize) {
        // Within the header: hand out what is left of it.
        n = static_cast<int>(std::min<int64_t>(size, self->from_ + headerSize - at));
        std::memcpy(buffer, self->header_.data() + (at - self->from_), static_cast<size_t>(n));
    } else {
        // Before the header, a read stops where it begins.
        const int wanted = at < self->from_
                                   ? static_cast<int>(std::min<int64_t>(size, self->from_ - at))
                                   : size;
        // Example: from = 1000, position 990, size 64 gives wanted = 10, so the next read starts
        // at the header.
        n = self->cache_->read(at, buffer, wanted, self->stop_);
    }
    // Zero or an error leaves the position where it was.
    if (n > 0) {
        self->position_ += n;
    }
    return n;
}

int64_t FragmentSkipView::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FragmentSkipView*>(opaque);
    const int64_t to = seekOver(*self->cache_, self->stop_, self->position_, offset, whence);
    // AVSEEK_SIZE only asks for the size and must not move the position; AVSEEK_FORCE is masked
    // off so a forced size query is recognised too.
    if (to >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE) {
        self->position_ = to;
    }
    return to;
}

}  // namespace pelmar::av::internal
