#include "testing/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Blocks until `fd` has something to say (its peer closed, for a pipe): the relay's end.
void waitFor(int fd) {
    pollfd end = {fd, POLLIN, 0};
    while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

TcpRelay::TcpRelay(uint16_t target, Plan reset, std::optional<int64_t> sharedBytesPerSecond)
    : target_(target), reset_(std::move(reset)), sharedBytesPerSecond_(sharedBytesPerSecond) {
    if (sharedBytesPerSecond_ && *sharedBytesPerSecond_ <= 0) {
        throw std::invalid_argument("the relay's shared rate must be more than 0");
    }
    listenFd_ = listenSocket();
    if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0 || ::pipe2(downFds_, O_CLOEXEC) != 0
        || ::pipe2(silenceFds_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        throw std::runtime_error("the relay cannot listen");
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
    // Wakes every thread: the pipe's read end sees the end once the write end closes.
    ::close(wakeFds_[1]);
    acceptThread_.join();
    std::vector<std::thread> connections;
    std::vector<int> held;
    {
        MutexLock lock(mutex_);
        connections.swap(connections_);
        held.swap(held_);
        if (!silent_) {
            ::close(silenceFds_[1]);
        }
    }
    for (auto& connection : connections) {
        connection.join();
    }
    for (const int fd : held) {
        ::close(fd);
    }
    for (const int fd : {wakeFds_[0], downFds_[0], downFds_[1], silenceFds_[0], listenFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

int TcpRelay::listenSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in address = loopback(port_);
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port_ = ntohs(address.sin_port);
    return fd;
}

int TcpRelay::holdPort() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connections just closed may linger on the port; reusing it lets the bind through.
    const int one = 1;
    const sockaddr_in address = loopback(port_);
    if (fd >= 0
        && (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void TcpRelay::resetConnections() {
    MutexLock lock(mutex_);
    for (const Link& link : links_) {
        // The relaying thread sees its server end and closes the client's side: with a reset.
        const linger abort{1, 0};
        ::setsockopt(link.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::shutdown(link.server, SHUT_RDWR);
    }
}

void TcpRelay::goDown(std::optional<std::chrono::milliseconds> downtime) {
    MutexLock lock(mutex_);
    downtime_ = downtime;
    wantDown_ = true;
    const char wake = 1;
    (void)!::write(downFds_[1], &wake, 1);
    while (wantDown_) {
        changed_.wait(mutex_);
    }
    // Only once nothing listens, so that no client reconnects in between.
    for (const Link& link : links_) {
        ::shutdown(link.client, SHUT_RDWR);
        ::shutdown(link.server, SHUT_RDWR);
    }
}

void TcpRelay::goSilent() {
    MutexLock lock(mutex_);
    if (!silent_) {
        silent_ = true;
        ::close(silenceFds_[1]);
    }
}

void TcpRelay::acceptLoop() {
    while (true) {
        pollfd fds[3] = {
                {wakeFds_[0], POLLIN, 0}, {downFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, listenFd_ >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            char wake = 0;
            (void)!::read(downFds_[0], &wake, 1);
            std::optional<std::chrono::milliseconds> downtime;
            // While down the port stays bound without listening: connections to it are refused,
            // and the system hands it to no other server meanwhile (a port freed while the test
            // runs may go to another test's server, whose answers would stand in for a refusal).
            std::optional<Descriptor> holder;
            {
                MutexLock lock(mutex_);
                downtime = downtime_;
                if (listenFd_ >= 0) {
                    ::close(listenFd_);
                    listenFd_ = -1;
                }
                holder.emplace(holdPort());
                wantDown_ = false;
                changed_.notifyAll();
            }
            // Down for `downtime`, unless the relay goes meanwhile.
            pollfd stop = {wakeFds_[0], POLLIN, 0};
            if (::poll(&stop, 1, downtime ? static_cast<int>(downtime->count()) : -1) != 0) {
                return;
            }
            holder.reset();
            listenFd_ = listenSocket();
            if (listenFd_ < 0) {
                return;
            }
            continue;
        }
        if (fds[2].revents == 0) {
            continue;
        }
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int index = accepted_++;
        MutexLock lock(mutex_);
        if (silent_) {
            held_.push_back(client);
            continue;
        }
        const bool reset = reset_ && reset_(index);
        connections_.emplace_back([this, client, reset] { relay(client, reset); });
    }
}

bool TcpRelay::pace(int64_t bytes) {
    if (!sharedBytesPerSecond_) {
        return true;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point done;
    {
        MutexLock lock(mutex_);
        const auto start = std::max(Clock::now(), lineFree_);
        done = start
               + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                       static_cast<double>(bytes) / static_cast<double>(*sharedBytesPerSecond_)));
        lineFree_ = done;
    }
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(done - Clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd stop = {wakeFds_[0], POLLIN, 0};
        const int woken = ::poll(&stop, 1, static_cast<int>(left.count()));
        if (woken > 0) {
            return false;
        }
    }
}

void TcpRelay::relay(int clientFd, bool reset) {
    Descriptor client(clientFd);
    char buffer[16 * 1024];
    // Over a shared line, small pieces take turns, so that no connection holds it for long.
    const size_t piece =
            sharedBytesPerSecond_ ? std::min<size_t>(sizeof buffer, 4096) : sizeof buffer;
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
    if (sharedBytesPerSecond_ && server.get() >= 0) {
        // A slow link pushes back on the server: it sends little more than the line has passed,
        // rather than the whole answer into loopback's large buffers at once.
        const int window = kSlowWindowBytes;
        (void)::setsockopt(server.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    }
    const sockaddr_in address = loopback(target_);
    if (server.get() < 0
        || ::connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
                   != 0) {
        client.reset();
        return;
    }
    {
        MutexLock lock(mutex_);
        links_.push_back({client.get(), server.get()});
    }
    // Both ways until either side ends, the link goes silent or the relay goes.
    bool silent = false;
    while (true) {
        pollfd fds[4] = {{client.get(), POLLIN, 0},
                         {server.get(), POLLIN, 0},
                         {wakeFds_[0], POLLIN, 0},
                         {silenceFds_[0], POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[2].revents != 0) {
            break;
        }
        if (fds[3].revents != 0) {
            silent = true;
            break;
        }
        bool ended = false;
        for (int from = 0; from < 2 && !ended; ++from) {
            if (fds[from].revents == 0) {
                continue;
            }
            const ssize_t n = ::recv(fds[from].fd, buffer, piece, 0);
            ended = n <= 0 || !pace(n)
                    || !writeAll(fds[1 - from].fd, buffer, static_cast<size_t>(n));
            if (!ended && from == 1) {
                toClients_ += n;
            }
        }
        if (ended) {
            break;
        }
    }
    if (silent) {
        // A frozen server: the connection stays open, passing nothing, until the relay goes.
        waitFor(wakeFds_[0]);
    }
    MutexLock lock(mutex_);
    links_.erase(std::find_if(links_.begin(), links_.end(),
                              [&](const Link& link) { return link.client == client.get(); }));
}

}  // namespace pelmar::test
