#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "pelmar/platform/net/URLSessionTask.h"
#include "pelmar/platform/sync/Mutex.h"

// RequestsInFlight: the HTTP client's requests that have not completed yet (the "/session"
// request, service calls, error reports, downloads), so that the facade's end cancels every one
// of them at once instead of leaving them to answer or time out after the facade has gone.
// Ownership: owned by the HTTP client; refers to each task weakly (a running task is kept alive
//     by the transport until it has completed), from add() to done() or close().
// Threads: thread-safe; one mutex guards the table and the closed flag, never held while a task
//     is cancelled.
// Errors: none; a task added once closed is cancelled at once (a suspended one then completes
//     with kURLErrorCancelled, which its completion handler hears on the delegate queue).

namespace pelmar::core::internal {

class RequestsInFlight {
public:
    using Task = std::shared_ptr<net::URLSessionTask>;

    RequestsInFlight() = default;
    RequestsInFlight(const RequestsInFlight&) = delete;
    RequestsInFlight& operator=(const RequestsInFlight&) = delete;

    // Keeps `task` until done(); once closed, cancels it instead.
    void add(const Task& task);

    // The task with this identifier completed.
    void done(uint64_t taskIdentifier);

    // Cancels every task kept and, from now on, every task added. Idempotent.
    void close();

    bool closed() const;

private:
    mutable Mutex mutex_;
    std::map<uint64_t, std::weak_ptr<net::URLSessionTask>> tasks_ PELMAR_GUARDED_BY(mutex_);
    bool closed_ PELMAR_GUARDED_BY(mutex_) = false;
};

}  // namespace pelmar::core::internal
