#include "pelmar/platform/av/internal/ReadAheadBudget.h"

#include <algorithm>
#include <utility>

namespace pelmar::av::internal {

std::shared_ptr<ReadAheadBudget> ReadAheadBudget::create(int64_t bound, int64_t floor) {
    return std::make_shared<ReadAheadBudget>(Key{}, std::max<int64_t>(0, bound),
                                             std::max<int64_t>(0, floor));
}

const std::shared_ptr<ReadAheadBudget>& ReadAheadBudget::process() {
    // Never destroyed: a stage that goes during exit still gives its share back.
    static const auto* budget = new std::shared_ptr<ReadAheadBudget>(create());
    return *budget;
}

std::unique_ptr<ReadAheadBudget::Share> ReadAheadBudget::join(
        const std::shared_ptr<ReadAheadBudget>& budget) {
    auto share = std::unique_ptr<Share>(new Share(budget ? budget : process()));
    MutexLock lock(share->budget_->mutex_);
    // Its floor is kept for it from the start.
    share->budget_->reserved_ += share->budget_->reservedFor(0);
    return share;
}

int64_t ReadAheadBudget::reservedFor(int64_t held) const {
    return std::max(held, floor_);
}

int64_t ReadAheadBudget::held() const {
    MutexLock lock(mutex_);
    return held_;
}

ReadAheadBudget::Share::~Share() {
    MutexLock lock(budget_->mutex_);
    budget_->held_ -= held_;
    budget_->reserved_ -= budget_->reservedFor(held_);
}

void ReadAheadBudget::Share::hold(int64_t amount) {
    MutexLock lock(budget_->mutex_);
    const int64_t held = std::max<int64_t>(0, amount);
    budget_->held_ += held - held_;
    budget_->reserved_ += budget_->reservedFor(held) - budget_->reservedFor(held_);
    held_ = held;
}

bool ReadAheadBudget::Share::mayGrow() const {
    MutexLock lock(budget_->mutex_);
    // Within its floor, which is kept for it, or while the floors kept and what is held past
    // them leave room.
    return held_ < budget_->floor_ || budget_->reserved_ < budget_->bound_;
}

}  // namespace pelmar::av::internal
