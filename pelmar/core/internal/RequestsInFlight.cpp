/*
 * Tracks unfinished network tasks by identifier under one mutex until each one completes or
 * close() cancels them all.
 */
#include "pelmar/core/internal/RequestsInFlight.h"

#include <vector>

namespace pelmar::core::internal {

void RequestsInFlight::add(const Task& task) {
    {
        MutexLock lock(mutex_);
        if (!closed_) {
            // emplace keeps any existing entry, so a second task with the same identifier is not
            // recorded.
            tasks_.emplace(task->taskIdentifier(), task);
            return;
        }
    }
    // Reached only once the table is closed; the task is cancelled after the lock has been
    // released.
    task->cancel();
}

void RequestsInFlight::done(uint64_t taskIdentifier) {
    MutexLock lock(mutex_);
    tasks_.erase(taskIdentifier);
}

void RequestsInFlight::close() {
    std::vector<Task> running;
    {
        MutexLock lock(mutex_);
        closed_ = true;
        for (const auto& [identifier, weak] : tasks_) {
            // Tasks that have already been destroyed are skipped.
            if (auto task = weak.lock()) {
                running.push_back(std::move(task));
            }
        }
        tasks_.clear();
    }
    // Cancelled outside the lock: a task's completion may run on this thread and call done().
    for (const Task& task : running) {
        task->cancel();
    }
}

bool RequestsInFlight::closed() const {
    MutexLock lock(mutex_);
    return closed_;
}

}  // namespace pelmar::core::internal
