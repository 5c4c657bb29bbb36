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
    return std::unique_ptr<Share>(new Share(budget ? budget : process()));
}

int64_t ReadAheadBudget::held() const {
    MutexLock lock(mutex_);
    return held_;
}

ReadAheadBudget::Share::~Share() {
    hold(0);
}

void ReadAheadBudget::Share::hold(int64_t amount) {
    MutexLock lock(budget_->mutex_);
    const int64_t held = std::max<int64_t>(0, amount);
    budget_->held_ += held - held_;
    held_ = held;
}

bool ReadAheadBudget::Share::mayGrow() const {
    MutexLock lock(budget_->mutex_);
    return held_ < budget_->floor_ || budget_->held_ < budget_->bound_;
}

}  // namespace pelmar::av::internal
