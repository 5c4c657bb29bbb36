#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelmar::av::internal {

class ByteCache;

// SampleMap: where a movie's media samples lie in its file and when they are due, read from the
// container's index (an MPEG-4 movie's sample tables), so that the bytes that have arrived can be
// told as the times that can play: a time counts once the samples due in it have arrived, and
// bytes that hold no sample (the index itself, headers) never count. Only the bytes in the cache
// are read: nothing a playlist or a reference names is opened.
// Ownership: value type, made by read().
// Threads: thread-compatible.
// Errors: read() gives null when the container indexes no samples (MPEG-TS, a playlist), or its
//     index cannot be read from the bytes that have arrived.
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

    // The stretches of time (seconds from the movie's start; the last one closed by `duration`)
    // whose samples lie wholly in `stretches` (byte offsets, start -> end exclusive), in order.
    std::vector<std::pair<double, double>> loadedTimes(const std::map<int64_t, int64_t>& stretches,
                                                       double duration) const;

private:
    struct Sample {
        double seconds = 0;
        int64_t begin = 0;
        int64_t end = 0;
    };

    // In time order.
    std::vector<Sample> samples_;
};

}  // namespace pelmar::av::internal
