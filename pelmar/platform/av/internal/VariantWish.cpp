#include "pelmar/platform/av/internal/VariantWish.h"

#include <algorithm>
#include <cmath>

namespace pelmar::av::internal {

void VariantWish::setViewSize(int width, int height) {
    MutexLock lock(mutex_);
    width_ = std::max(0, width);
    height_ = std::max(0, height);
}

void VariantWish::noteFetch(int64_t bytes, double seconds) {
    if (bytes <= 0 || !(seconds >= 0) || !std::isfinite(seconds)) {
        return;
    }
    MutexLock lock(mutex_);
    samples_.emplace_back(bytes, seconds);
    while (samples_.size() > kSamples) {
        samples_.pop_front();
    }
    ++fetches_;
}

int64_t VariantWish::measuredBitsPerSecond() const {
    MutexLock lock(mutex_);
    int64_t bytes = 0;
    double seconds = 0;
    for (const auto& [b, s] : samples_) {
        bytes += b;
        seconds += s;
    }
    if (samples_.empty()) {
        return 0;
    }
    return static_cast<int64_t>(
            std::llround(static_cast<double>(bytes) * 8 / std::max(seconds, kShortestTotal)));
}

uint64_t VariantWish::fetches() const {
    MutexLock lock(mutex_);
    return fetches_;
}

void VariantWish::noteUndecodable(const std::string& uri) {
    MutexLock lock(mutex_);
    if (std::find(undecodable_.begin(), undecodable_.end(), uri) == undecodable_.end()) {
        undecodable_.push_back(uri);
    }
}

VariantChoice::Wanted VariantWish::wanted() const {
    const int64_t measured = measuredBitsPerSecond();
    MutexLock lock(mutex_);
    VariantChoice::Wanted wanted;
    wanted.viewWidth = width_;
    wanted.viewHeight = height_;
    wanted.bitsPerSecond = static_cast<int64_t>(static_cast<double>(measured) * kHeadroom);
    wanted.undecodable = undecodable_;
    return wanted;
}

}  // namespace pelmar::av::internal
