// A fragmented MPEG-4 movie of arbitrary bytes, held in pieces: the first 8 bytes of the input
// tell which of 64 equal pieces of the rest (the file) arrive first, the 9th how: bit 0, the size
// stays unknown; bit 1, the walk advances after each piece (many small deliveries) rather than
// once. Then the whole file arrives. The walk over the boxes, the segment and fragment indexes
// and the fragments are read from what is held at each step. Nothing may crash or read past what
// is held, and the times told are in order, apart from one another and within the movie's
// duration.
#include "pelmar/platform/av/internal/MovieFragments.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"

using pelmar::av::internal::ByteCache;
using pelmar::av::internal::MovieFragments;
using pelmar::av::internal::TimeCoverage;

namespace {

constexpr double kDuration = 10;

const std::string& folder() {
    static const std::string made = [] {
        char name[] = "/tmp/movie-fragments-fuzz-XXXXXX";
        return std::string(::mkdtemp(name) ? name : "/tmp");
    }();
    return made;
}

void check(const TimeCoverage& coverage) {
    double last = -1;
    for (const auto& [from, to] : coverage.times()) {
        if (!(from >= 0 && from > last && to > from && to <= kDuration)) {
            std::abort();
        }
        last = to;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) {
        return 0;
    }
    uint64_t pieces = 0;
    for (int i = 0; i < 8; ++i) {
        pieces = (pieces << 8) | data[i];
    }
    const bool sizeUnknown = (data[8] & 1) != 0;
    const bool eachPiece = (data[8] & 2) != 0;
    data += 9;
    size -= 9;
    auto cache = ByteCache::create(folder());
    if (!cache || !cache->begin(sizeUnknown ? -1 : static_cast<int64_t>(size))) {
        return 0;
    }
    auto coverage = std::make_shared<TimeCoverage>(kDuration);
    std::unique_ptr<MovieFragments> fragments;
    const auto advance = [&] {
        if (!fragments) {
            fragments = MovieFragments::open(cache, coverage);
        }
        if (fragments) {
            fragments->advance(cache->stretches());
            coverage->stored(cache->stretches(), static_cast<int64_t>(size));
            check(*coverage);
        }
    };
    const size_t piece = size / 64 + 1;
    for (size_t i = 0; i < 64 && i * piece < size; ++i) {
        if ((pieces >> i) & 1) {
            cache->store(static_cast<int64_t>(i * piece), data + i * piece,
                         std::min(piece, size - i * piece));
            if (eachPiece) {
                advance();
            }
        }
    }
    advance();
    cache->store(0, data, size);
    advance();
    return 0;
}
