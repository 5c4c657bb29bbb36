/*
 * Implements a first-come, first-served pixel budget: reserve() takes a ticket, joins line_, and
 * waits on released_ until its ticket is at the front and its pixels fit, or the deadline passes.
 * Every grant, refusal and release wakes all waiters, since only the one at the front can go on.
 */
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
        // The moved-from reservation now has no budget, so its destructor gives nothing back.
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
    // With a total of 5000, a 100x100 picture of 10000 pixels reserves 5000 and runs alone; zero
    // or negative becomes 1.
    const int64_t wanted = std::clamp<int64_t>(pixels, 1, totalPixels_);
    const auto deadline = std::chrono::steady_clock::now() + longestWait_;
    MutexLock lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    line_.push_back(ticket);
    while (!l_servable(ticket, wanted)) {
        // Refusal needs both a false wait and an unservable ticket, so a release that arrives as
        // the deadline passes is still taken.
        if (!released_.waitUntil(mutex_, deadline) && !l_servable(ticket, wanted)) {
            // The ticket may sit anywhere in line, not only first.
            line_.erase(std::find(line_.begin(), line_.end(), ticket));
            // The one behind may fit where this one did not.
            released_.notifyAll();
            return std::nullopt;
        }
    }
    line_.pop_front();
    inUse_ += wanted;
    peak_ = std::max(peak_, inUse_);
    // The next in line may fit beside this one.
    released_.notifyAll();
    return Reservation(this, wanted);
}

bool DecodeBudget::l_servable(uint64_t ticket, int64_t wanted) const {
    return line_.front() == ticket && inUse_ + wanted <= totalPixels_;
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
    return static_cast<int>(line_.size());
}

}  // namespace pelmar::image
