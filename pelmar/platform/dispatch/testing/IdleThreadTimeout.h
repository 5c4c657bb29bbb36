#pragma once

#include <cstddef>

#include "pelmar/platform/dispatch/internal/ThreadPool.h"

namespace pelmar::dispatch::test {

// IdleThreadTimeout: sets how long an idle thread of the shared pool waits for work before it
// ends, for the life of the object, and puts the value before it back afterwards. Tests that count
// the process's threads use 0, so that threads end as soon as the work is done rather than after
// seconds of real time.
// Ownership: RAII; one at a time.
// Threads: thread-safe (the pool's own lock).
// Errors: none.
class IdleThreadTimeout {
public:
    explicit IdleThreadTimeout(double seconds)
        : before_(internal::ThreadPool::instance().idleTimeout()) {
        internal::ThreadPool::instance().setIdleTimeout(seconds);
    }

    ~IdleThreadTimeout() { internal::ThreadPool::instance().setIdleTimeout(before_); }

    // The threads the shared pool holds now.
    static std::size_t poolThreads() { return internal::ThreadPool::instance().threadCount(); }

    IdleThreadTimeout(const IdleThreadTimeout&) = delete;
    IdleThreadTimeout& operator=(const IdleThreadTimeout&) = delete;

private:
    const double before_;
};

}  // namespace pelmar::dispatch::test
