#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/TimeCoverage.h"

namespace pelmar::av::internal {

class ByteCache;

// SampleMap: where a movie's media samples lie in its file and when they are due, read from the
// container's index (an MPEG-4 movie's sample tables), for TimeCoverage to tell the bytes that
// have arrived as the times that can play. Only the bytes in the cache are read: nothing a
// playlist or a reference names is opened.
// Ownership: value type, made by read().
// Threads: thread-compatible.
// Errors: read() gives null when the container indexes no samples up front (MPEG-TS, a playlist,
//     a fragmented MPEG-4 movie, whose fragments each index their own), or its index cannot be
//     read from the bytes that have arrived.
// Limits: at most kMaxSamples samples.
class SampleMap {
public:
    static constexpr size_t kMaxSamples = 4'000'000;

    // The map of the movie `location` whose bytes `cache` holds, read from the bytes already
    // there (it never waits for more). `failedForNow` turns true when the index could not be read
    // yet (its bytes have not all arrived), false when there is none to read.
    static std::unique_ptr<SampleMap> read(std::shared_ptr<ByteCache> cache,
                                           const std::string& location,
                                           bool& failedForNow);

    // The samples, handed over (the map is empty afterwards).
    std::vector<TimeCoverage::Sample> take() { return std::move(samples_); }

private:
    std::vector<TimeCoverage::Sample> samples_;
};

}  // namespace pelmar::av::internal
