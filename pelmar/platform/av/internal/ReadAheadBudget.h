#pragma once

#include <cstdint>
#include <memory>

#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

// ReadAheadBudget: the bytes the read stages of a process hold ahead of their players' times,
// bounded together. Each stage holds a Share and tells it the bytes it holds; a share may grow
// while it holds less than the floor (what the time due needs, so that no stage starves for the
// others) or while all shares together hold less than the bound. Together they hold at most the
// bound, or a floor for each share when there are more than the bound has floors for, plus the
// packet each stage reads past either.
// Ownership: made by create() and held by shared_ptr; each Share keeps its budget alive and gives
//     its bytes back when it goes. process() is the one budget of the process, never destroyed.
// Threads: thread-safe; its lock is taken last (it calls nothing out).
class ReadAheadBudget {
public:
    static constexpr int64_t kProcessBytes = int64_t{128} * 1024 * 1024;
    static constexpr int64_t kFloorBytes = int64_t{8} * 1024 * 1024;

    class Share {
    public:
        ~Share();

        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // The bytes the stage holds now.
        void hold(int64_t bytes);

        // Whether the stage may read another packet.
        bool mayGrow() const;

    private:
        friend class ReadAheadBudget;

        explicit Share(std::shared_ptr<ReadAheadBudget> budget) : budget_(std::move(budget)) {}

        const std::shared_ptr<ReadAheadBudget> budget_;
        int64_t bytes_ PELMAR_GUARDED_BY(budget_->mutex_) = 0;
    };

    static std::shared_ptr<ReadAheadBudget> create(int64_t bound = kProcessBytes,
                                                   int64_t floor = kFloorBytes);

    // The budget every stage draws from unless given another.
    static const std::shared_ptr<ReadAheadBudget>& process();

    // A share of `budget` for one stage.
    static std::unique_ptr<Share> join(const std::shared_ptr<ReadAheadBudget>& budget);

    // The bytes all shares hold now.
    int64_t held() const;

    int64_t bound() const { return bound_; }

    int64_t floor() const { return floor_; }

private:
    struct Key {};

public:
    ReadAheadBudget(Key, int64_t bound, int64_t floor) : bound_(bound), floor_(floor) {}

private:
    const int64_t bound_;
    const int64_t floor_;
    mutable Mutex mutex_;
    int64_t held_ PELMAR_GUARDED_BY(mutex_) = 0;
};

}  // namespace pelmar::av::internal
