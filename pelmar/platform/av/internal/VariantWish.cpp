/*
 * Turns what an item learns while it plays into the VariantChoice::Wanted that variants are picked
 * by. It keeps, under one mutex, the view size, a sliding window of recent fetch samples and the
 * list of undecodable variant URIs. wanted() builds the answer from these unless a pin is in
 * place. A Pin swaps a frozen answer into pinned_ and puts back the one it replaced when
 * destroyed.
 */
#include "pelmar/platform/av/internal/VariantWish.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelmar::av::internal {

void VariantWish::setViewSize(int width, int height) {
    MutexLock lock(mutex_);
    // A negative size is kept as 0, the value wanted() carries while the size is unknown.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
}

void VariantWish::noteFetch(int64_t bytes, double seconds) {
    // The negated comparison also rejects NaN seconds. A rejected fetch is neither sampled nor
    // counted in fetches_.
    if (bytes <= 0 || !(seconds >= 0) || !std::isfinite(seconds)) {
        return;
    }
    MutexLock lock(mutex_);
    samples_.emplace_back(bytes, seconds);
    // Only the last kSamples stay, so with 3 samples a fourth fetch pushes out the first.
    while (samples_.size() > kSamples) {
        samples_.pop_front();
    }
    ++fetches_;
}

int64_t VariantWish::measuredBitsPerSecond() const {
    MutexLock lock(mutex_);
    return measuredLocked();
}

int64_t VariantWish::measuredLocked() const {
    int64_t bytes = 0;
    double seconds = 0;
    for (const auto& [b, s] : samples_) {
        bytes += b;
        seconds += s;
    }
    if (samples_.empty()) {
        return 0;
    }
    // For example, 1,500,000 bytes over 1.5 s gives 8,000,000 bits per second. The same bytes over
    // 0.001 s are divided by 0.02 instead, giving 600,000,000.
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
    MutexLock lock(mutex_);
    return pinned_ ? *pinned_ : learntLocked();
}

VariantChoice::Wanted VariantWish::learntLocked() const {
    VariantChoice::Wanted wanted;
    wanted.viewWidth = width_;
    wanted.viewHeight = height_;
    // With kHeadroom 0.8, a measured 8,000,000 becomes 6,400,000; the cast truncates any fraction.
    wanted.bitsPerSecond = static_cast<int64_t>(static_cast<double>(measuredLocked()) * kHeadroom);
    wanted.undecodable = undecodable_;
    return wanted;
}

VariantWish::Pin::Pin(VariantWish& wish) : wish_(wish) {
    MutexLock lock(wish_.mutex_);
    // A pin made inside another takes the outer pin's answer, not a freshly learnt one.
    wanted_ = wish_.pinned_ ? *wish_.pinned_ : wish_.learntLocked();
    // The replaced value is kept so the destructor restores it. Nested pins therefore unwind
    // correctly only in reverse order.
    before_ = std::exchange(wish_.pinned_, wanted_);
}

VariantWish::Pin::~Pin() {
    MutexLock lock(wish_.mutex_);
    wish_.pinned_ = std::move(before_);
}

}  // namespace pelmar::av::internal
