/*
 * Keeps one libcurl share handle per pool, pooling connections, DNS and TLS sessions, and routes
 * its cleanup through Returns. The pool makes the handle on the transport thread and binds it to a
 * Returns queue. When the pool goes, the handle is queued there and the multi handle is woken to
 * clean it up. If Returns has stopped or is gone, the handle is cleaned up at once on the
 * destroying thread.
 */
#include "pelmar/platform/net/internal/ConnectionPool.h"

#include <utility>

namespace pelmar::net::internal {

ConnectionPool::Returns::~Returns() {
    stop();
}

void ConnectionPool::Returns::give(CURLSH* share) {
    {
        MutexLock lock(mutex_);
        // The flag is read under the lock, so a handle given after stop() is never queued and left
        // behind.
        if (!stopped_) {
            given_.push_back(share);
            curl_multi_wakeup(multi_);
            return;
        }
    }
    curl_share_cleanup(share);
}

void ConnectionPool::Returns::closeGiven() {
    std::vector<CURLSH*> given;
    {
        MutexLock lock(mutex_);
        // Swapping under the lock and cleaning up outside it keeps give() from other threads from
        // waiting while connections close.
        given.swap(given_);
    }
    for (CURLSH* share : given) {
        curl_share_cleanup(share);
    }
}

void ConnectionPool::Returns::stop() {
    {
        MutexLock lock(mutex_);
        // The flag is set before the drain, so anything given later is cleaned up by give()
        // itself.
        stopped_ = true;
    }
    closeGiven();
}

ConnectionPool::~ConnectionPool() {
    if (share_ == nullptr) {
        return;
    }
    // An expired weak_ptr means Returns is destroyed, so no thread would drain a queued handle.
    if (auto returns = returns_.lock()) {
        returns->give(share_);
    } else {
        curl_share_cleanup(share_);
    }
}

CURLSH* ConnectionPool::share(const std::shared_ptr<Returns>& returns) {
    if (share_ == nullptr) {
        share_ = curl_share_init();
        if (share_ == nullptr) {
            return nullptr;
        }
        // Every transfer runs on the one transport thread, so the share needs no lock functions.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Bound only when the handle is made: later calls with another Returns keep the first. On
        // init failure nothing is bound and the next call retries.
        returns_ = returns;
    }
    return share_;
}

}  // namespace pelmar::net::internal
