#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>

namespace pelmar {

namespace image {
class DecodeBudget;
}  // namespace image

// A width and height in pixels.
struct PelmarSize {
    double width = 0;
    double height = 0;

    bool operator==(const PelmarSize&) const = default;
};

// PelmarRemoteImageManagerConfiguration: the settings an image manager starts with.
// Ownership: a plain value type, copied into the manager.
// Threads: thread-compatible.
// Errors: none; the manager clamps both concurrency limits to at least 1.
struct PelmarRemoteImageManagerConfiguration {
    // The most bytes an image answer from the network may hold (local files and "data:" URLs
    // are not held to it). One that announces more is refused before its
    // body is read, one without a length is stopped once it passes the cap; both fail with
    // net::kURLErrorDataLengthExceedsMaximum, whose message names the cap, and are not retried.
    // Values below 1 count as 1; the session configuration's maximumResponseBytes still applies.
    static constexpr int64_t kDefaultMaxImageResponseBytes = 32LL * 1024 * 1024;

    // Twice the processors, at least 2 (also when the processor count cannot be read).
    static uint64_t defaultMaxConcurrentOperations(unsigned activeProcessorCount) {
        return std::max<uint64_t>(2, 2ULL * activeProcessorCount);
    }

    uint64_t maxConcurrentOperations =
            defaultMaxConcurrentOperations(std::thread::hardware_concurrency());
    uint64_t maxConcurrentDownloads = 10;
    double estimatedRemainingTimeThreshold = 0.1;  // seconds
    bool shouldBlurProgressive = true;
    PelmarSize maxProgressiveRenderSize{1024, 1024};
    float highQualityBPSThreshold = 500000;  // bytes per second
    float lowQualityBPSThreshold = 50000;    // bytes per second
    bool shouldUpgradeLowQualityImages = false;
    int64_t maxImageResponseBytes = kDefaultMaxImageResponseBytes;
    // The budget of decoded pixels that the manager's decodes of downloaded and cached bytes
    // reserve from while they run (shared with whoever else holds it); none means
    // image::DecodeBudget::process(), which progressive renders always use.
    std::shared_ptr<image::DecodeBudget> decodeBudget{};
};

}  // namespace pelmar
