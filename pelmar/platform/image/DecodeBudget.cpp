#include "pelmar/platform/image/DecodeBudget.h"

#include <algorithm>
#include <utility>

namespace pelmar::image {

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr) {
            budget_->release(pixels_);
        }
        budget_ = std::exchange(other.budget_, nullptr);
        pixels_ = other.pixels_;
    }
    return *this;
}

DecodeBudget::Reservation::~Reservation() {
    if (budget_ != nullptr) {
        budget_->release(pixels_);
    }
}

DecodeBudget& DecodeBudget::process() {
    static DecodeBudget* const budget = new DecodeBudget(kProcessPixels, kProcessLongestWait);
    return *budget;
}

std::optional<DecodeBudget::Reservation> DecodeBudget::reserve(int64_t pixels) {
    const int64_t wanted = std::clamp<int64_t>(pixels, 1, totalPixels_);
    const auto deadline = std::chrono::steady_clock::now() + longestWait_;
    MutexLock lock(mutex_);
    ++waiting_;
    while (inUse_ + wanted > totalPixels_) {
        if (!released_.waitUntil(mutex_, deadline) && inUse_ + wanted > totalPixels_) {
            --waiting_;
            return std::nullopt;
        }
    }
    --waiting_;
    inUse_ += wanted;
    peak_ = std::max(peak_, inUse_);
    return Reservation(this, wanted);
}

void DecodeBudget::release(int64_t pixels) {
    {
        MutexLock lock(mutex_);
        inUse_ -= pixels;
    }
    released_.notifyAll();
}

int64_t DecodeBudget::inUse() const {
    MutexLock lock(mutex_);
    return inUse_;
}

int64_t DecodeBudget::peak() const {
    MutexLock lock(mutex_);
    return peak_;
}

int DecodeBudget::waiting() const {
    MutexLock lock(mutex_);
    return waiting_;
}

}  // namespace pelmar::image
