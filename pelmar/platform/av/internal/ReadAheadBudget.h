#pragma once

#include <cstdint>
#include <memory>

#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

// ReadAheadBudget: what the read stages of a process hold ahead of their players' times,
// bounded together: the bytes of their packets, or (another budget) the segment files their items
// keep open. Each holder has a Share and tells it what it holds; a share may grow while it holds
// less than the floor (what the time due needs, kept for each share from its start so that no
// holder starves for the others) or while the shares, each counted so, hold less than the bound.
// Together they hold at most the bound (or a floor each, when there are more holders than the bound
// has floors for) plus what each takes past it at once (a packet). Ownership: made by create() and
// held by shared_ptr; each Share keeps its budget alive and gives
//     back what it held when it goes. process() is the process's budget of read-ahead bytes,
//     never destroyed.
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

        // What the holder holds now.
        void hold(int64_t amount);

        // Whether the holder may take more (read another packet, keep another file).
        bool mayGrow() const;

    private:
        friend class ReadAheadBudget;

        explicit Share(std::shared_ptr<ReadAheadBudget> budget) : budget_(std::move(budget)) {}

        const std::shared_ptr<ReadAheadBudget> budget_;
        int64_t held_ PELMAR_GUARDED_BY(budget_->mutex_) = 0;
    };

    static std::shared_ptr<ReadAheadBudget> create(int64_t bound = kProcessBytes,
                                                   int64_t floor = kFloorBytes);

    // The budget of read-ahead bytes every stage draws from unless given another.
    static const std::shared_ptr<ReadAheadBudget>& process();

    // A share of `budget` (the process's when null) for one holder.
    static std::unique_ptr<Share> join(const std::shared_ptr<ReadAheadBudget>& budget);

    // What all shares hold now.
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
    // What a share holding `held` counts for: at least its floor.
    int64_t reservedFor(int64_t held) const;

    // What the shares hold, each counted as at least its floor.
    int64_t reserved_ PELMAR_GUARDED_BY(mutex_) = 0;
};

}  // namespace pelmar::av::internal
