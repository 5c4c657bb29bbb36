#include "testing/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pelmar::test {

namespace {

// Closes the descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}

    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }

    // Closes with a reset instead of an orderly end.
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Writes all of `size` bytes; false when the peer has gone.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(uint16_t target, Plan reset) : target_(target), reset_(std::move(reset)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listenFd_, 64) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        throw std::runtime_error("the relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
    // Wakes every thread: the pipe's read end sees the end once the write end closes.
    ::close(wakeFds_[1]);
    acceptThread_.join();
    std::vector<std::thread> connections;
    {
        MutexLock lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        connection.join();
    }
    ::close(wakeFds_[0]);
    ::close(listenFd_);
}

void TcpRelay::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int index = accepted_++;
        const bool reset = reset_ && reset_(index);
        MutexLock lock(mutex_);
        connections_.emplace_back([this, client, reset] { relay(client, reset); });
    }
}

void TcpRelay::relay(int clientFd, bool reset) {
    Descriptor client(clientFd);
    char buffer[16 * 1024];
    if (reset) {
        // Once the client has spoken: then its connection is reset.
        pollfd fds[2] = {{client.get(), POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0 && fds[0].revents != 0) {
            (void)::recv(client.get(), buffer, sizeof buffer, 0);
        }
        client.reset();
        return;
    }
    Descriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(target_);
    if (server.get() < 0
        || ::connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
                   != 0) {
        client.reset();
        return;
    }
    // Both ways until either side ends or the relay goes.
    while (true) {
        pollfd fds[3] = {
                {client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 || fds[2].revents != 0) {
            return;
        }
        for (int from = 0; from < 2; ++from) {
            if (fds[from].revents == 0) {
                continue;
            }
            const ssize_t n = ::recv(fds[from].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !writeAll(fds[1 - from].fd, buffer, static_cast<size_t>(n))) {
                return;
            }
        }
    }
}

}  // namespace pelmar::test
