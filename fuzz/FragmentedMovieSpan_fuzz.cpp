// A movie of arbitrary bytes read through an AVIOContext as a fragmented MPEG-4 movie with an
// index at its end: the head, the index and the last fragments' headers. Nothing may crash or
// read past the bytes, the input is left where it was, and a span found is finite.
#include "pelmar/platform/av/internal/FragmentedMovieSpan.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using pelmar::av::internal::FragmentedMovieSpan;

namespace {

struct Bytes {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t at = 0;
};

int readBytes(void* opaque, uint8_t* out, int wanted) {
    auto* bytes = static_cast<Bytes*>(opaque);
    const int64_t n = std::min<int64_t>(wanted, bytes->size - bytes->at);
    if (n <= 0) {
        return AVERROR_EOF;
    }
    std::memcpy(out, bytes->data + bytes->at, static_cast<size_t>(n));
    bytes->at += n;
    return static_cast<int>(n);
}

int64_t seekBytes(void* opaque, int64_t offset, int whence) {
    auto* bytes = static_cast<Bytes*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return bytes->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += bytes->at;
            break;
        case SEEK_END:
            offset += bytes->size;
            break;
        default:
            return -1;
    }
    if (offset < 0 || offset > bytes->size) {
        return -1;
    }
    bytes->at = offset;
    return offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes{data, static_cast<int64_t>(size), 0};
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (buffer == nullptr) {
        return 0;
    }
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &bytes, readBytes, nullptr, seekBytes);
    if (io == nullptr) {
        av_free(buffer);
        return 0;
    }
    const auto span = FragmentedMovieSpan::read(io);
    if (avio_tell(io) != 0) {
        std::abort();
    }
    if (span && !(std::isfinite(span->seconds()) && span->seconds() >= 0)) {
        std::abort();
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return 0;
}
