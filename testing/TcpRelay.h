#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

// TcpRelay: a TCP port on 127.0.0.1, chosen by the system, that passes each connection on to
// another loopback port byte for byte, unless the test's plan resets that connection once the
// client has sent its first bytes (a TLS handshake or a request dropped by the server or by a
// middlebox on the way).
// Ownership: owns its listening socket and one thread per connection; destruction closes every
//     connection and joins every thread.
// Threads: thread-safe; the plan runs on the accepting thread.
// Errors: the constructor throws std::runtime_error when it cannot listen.

namespace pelmar::test {

class TcpRelay {
public:
    // Whether the index-th connection (from 0) is reset.
    using Plan = std::function<bool(int index)>;

    TcpRelay(uint16_t target, Plan reset);
    ~TcpRelay();

    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    uint16_t port() const { return port_; }

    // Connections accepted so far.
    int connections() const { return accepted_.load(); }

private:
    void acceptLoop();
    void relay(int client, bool reset);

    const uint16_t target_;
    const Plan reset_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptThread_;
    pelmar::Mutex mutex_;
    std::vector<std::thread> connections_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::test
