#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

// TcpRelay: a TCP port on 127.0.0.1, chosen by the system, that passes each connection on to
// another loopback port byte for byte, unless the test's plan resets that connection once the
// client has sent its first bytes (a TLS handshake or a request dropped by the server or by a
// middlebox on the way). The test may also break the link the way a server or the way to it
// fails: reset every connection open now, go down (open connections closed, new ones refused,
// for a while as a restarting server or for good), or go silent (connections stay open and new
// ones are accepted, but nothing passes any more, as a frozen server). With a shared rate, every
// byte that passes either way, over all connections together, goes through one line of that many
// bytes per second (a slow link that every connection shares): each piece waits its turn and its
// time on the line before it is passed on.
// Ownership: owns its listening socket and one thread per connection; destruction closes every
//     connection and joins every thread.
// Threads: thread-safe; the plan runs on the accepting thread.
// Errors: the constructor throws std::runtime_error when it cannot listen.

namespace pelmar::test {

class TcpRelay {
public:
    // Over a shared line, the relay's receive window toward the target: what a server may have
    // sent that has not yet passed the line stays near this.
    static constexpr int kSlowWindowBytes = 32 * 1024;

    // Whether the index-th connection (from 0) is reset.
    using Plan = std::function<bool(int index)>;

    // `sharedBytesPerSecond` (more than 0), when given, paces all connections together.
    TcpRelay(uint16_t target,
             Plan reset,
             std::optional<int64_t> sharedBytesPerSecond = std::nullopt);
    ~TcpRelay();

    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    uint16_t port() const { return port_; }

    // Connections accepted so far.
    int connections() const { return accepted_.load(); }

    // Bytes passed from the target to clients so far, over all connections.
    int64_t bytesToClients() const { return toClients_.load(); }

    // Every connection open now is reset: its client sees the connection reset by the peer.
    void resetConnections();

    // Closes every open connection and refuses new ones for `downtime` (for good when none),
    // then listens on the same port again. Returns once connections are refused.
    void goDown(std::optional<std::chrono::milliseconds> downtime);

    // From now on nothing passes either way: open connections stay open, new ones are accepted
    // and never answered. For good.
    void goSilent();

private:
    struct Link {
        int client = -1;
        int server = -1;
    };

    void acceptLoop();
    // Waits for `bytes` to pass the shared line (at once without one); false when the relay goes
    // meanwhile.
    bool pace(int64_t bytes);
    void relay(int client, bool reset);
    // A socket listening on port_ (any port while it is 0); -1 when it cannot be made.
    int listenSocket();
    // A socket bound to port_ that does not listen; -1 when it cannot be made.
    int holdPort() const;

    const uint16_t target_;
    const Plan reset_;
    int listenFd_ = -1;
    // Closed at destruction: every thread ends.
    int wakeFds_[2] = {-1, -1};
    // Written to by goDown: the accepting thread stops listening.
    int downFds_[2] = {-1, -1};
    // Closed by goSilent: every relaying thread stops passing bytes.
    int silenceFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int64_t> toClients_{0};
    const std::optional<int64_t> sharedBytesPerSecond_;
    std::thread acceptThread_;
    pelmar::Mutex mutex_;
    pelmar::CondVar changed_;
    std::vector<std::thread> connections_ PELMAR_GUARDED_BY(mutex_);
    std::vector<Link> links_ PELMAR_GUARDED_BY(mutex_);
    // Connections accepted while silent, held open until destruction.
    std::vector<int> held_ PELMAR_GUARDED_BY(mutex_);
    std::optional<std::chrono::milliseconds> downtime_ PELMAR_GUARDED_BY(mutex_);
    bool wantDown_ PELMAR_GUARDED_BY(mutex_) = false;
    bool silent_ PELMAR_GUARDED_BY(mutex_) = false;
    // When the shared line is free again.
    std::chrono::steady_clock::time_point lineFree_ PELMAR_GUARDED_BY(mutex_){};
};

}  // namespace pelmar::test
