#pragma once

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

// ConnectionPool: the connections some URL sessions' transfers share (one session's, or those of
// the sessions of one delegate: see Transport), with their DNS and TLS session caches, as a
// libcurl share handle. Its users hold it (the session or the transport for the delegate, and
// each transfer while it runs), so the last of them to go closes the pool: its handle
// goes back to the transport thread (Returns), which cleans it up, closing every connection, at
// its next turn (at once once that thread has stopped).
// Ownership: held by shared_ptr by a session and its transfers; owns the share handle.
// Threads: share() on the transport thread only; the destructor on any thread.
// Errors: share() gives null when libcurl cannot make a handle (the transfer then pools nothing).

namespace pelmar::net::internal {

class ConnectionPool {
public:
    // Where pools hand their share handles back once they go.
    class Returns {
    public:
        // `multi` is woken for each handle given back until stop().
        explicit Returns(CURLM* multi) : multi_(multi) {}

        ~Returns();

        Returns(const Returns&) = delete;
        Returns& operator=(const Returns&) = delete;

        // A pool went: its handle is cleaned up by the transport thread, or now after stop().
        void give(CURLSH* share);
        // On the transport thread: cleans up the handles given back, closing their connections.
        void closeGiven();
        // The transport thread has stopped: cleans up what waits and, from now on, what comes.
        void stop();

    private:
        CURLM* const multi_;
        Mutex mutex_;
        std::vector<CURLSH*> given_ PELMAR_GUARDED_BY(mutex_);
        bool stopped_ PELMAR_GUARDED_BY(mutex_) = false;
    };

    ConnectionPool() = default;
    ~ConnectionPool();

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The share handle of the pool, made on first use; it goes back to `returns` with the pool.
    CURLSH* share(const std::shared_ptr<Returns>& returns);

private:
    CURLSH* share_ = nullptr;
    std::weak_ptr<Returns> returns_;
};

}  // namespace pelmar::net::internal
