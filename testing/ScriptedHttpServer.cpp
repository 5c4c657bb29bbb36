/*
 * Serves HTTP/1.1 on a loopback address for a caller's handler. The constructor binds a socket and
 * starts an accept thread, which starts one thread per connection to run serve(). serve() reads
 * each request head and Content-Length body, records it, asks the handler for a ScriptedReply and
 * writes it as told: fixed length or chunked, in pieces with beforeWrite before each, cut short or
 * with a false Content-Length, then ended with the bytes written. One pipe wakes the accept loop
 * both for stop() and for refuseConnectionsFor(), which closes the listener for a while and
 * reopens it on the same port; connectionFds_ lets both shut live connections from outside their
 * threads.
 */
#include "testing/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pelmar::test {
namespace {

// ASCII only, so header names compare the same under any locale.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// send may take only part, so this loops; MSG_NOSIGNAL makes writing to a closed peer fail here
// instead of raising SIGPIPE, and a return of 0 also counts as failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Any other status gets a placeholder phrase; a reply can give its own statusLine instead.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// The first header with that name wins.
std::optional<std::string> ScriptedRequest::header(const std::string& name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler)
    : ScriptedHttpServer(std::move(handler), "127.0.0.1") {}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, std::string host)
    : handler_(std::move(handler)), address_(std::move(host)) {
    sockaddr_in address{};
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1
        || (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("ScriptedHttpServer listens on loopback only, not " + address_);
    }
    listenFd_ = listenSocket();
    if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        // errno is read before close() can change it, so the message names the failing call.
        const std::string why = std::strerror(errno);
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        throw std::runtime_error("ScriptedHttpServer cannot listen: " + why);
    }
    // Started last, once the listener and wake pipe exist, since acceptLoop() polls both.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// With port_ 0 the kernel picks a port, which is kept so a reopen after downtime binds the same
// number and url() stays valid; SO_REUSEADDR lets that bind succeed while old connections linger.
int ScriptedHttpServer::listenSocket() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        // Restored so the caller's strerror reports the failing call, not close().
        errno = error;
        return -1;
    }
    if (port_ == 0) {
        port_ = ntohs(address.sin_port);
    }
    return fd;
}

ScriptedHttpServer::~ScriptedHttpServer() {
    stop();
}

std::string ScriptedHttpServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
    pelmar::MutexLock lock(mutex_);
    return requests_;
}

// stopping_ makes a second call return at once. Shutting the sockets wakes threads blocked in recv
// or send, the wake byte ends the accept thread, and that thread is joined before connections_ is
// taken so no thread is added afterwards.
void ScriptedHttpServer::stop() {
    std::vector<std::thread> connections;
    {
        pelmar::MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        // Frees a refuseConnectionsFor() caller waiting for down_.
        downChanged_.notifyAll();
        for (const int fd : connectionFds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    const char wake = 1;
    (void)!::write(wakeFds_[1], &wake, 1);
    acceptThread_.join();
    {
        pelmar::MutexLock lock(mutex_);
        // Swapped out under the lock but joined outside it, because each ending serve() takes the
        // mutex to remove its fd.
        connections.swap(connections_);
    }
    for (auto& thread : connections) {
        thread.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

// Hands the downtime to the accept thread through the pipe and blocks until the listener is
// closed.
void ScriptedHttpServer::refuseConnectionsFor(std::chrono::milliseconds downtime) {
    pelmar::MutexLock lock(mutex_);
    if (stopping_) {
        return;
    }
    downtime_ = downtime;
    const char wake = 1;
    (void)!::write(wakeFds_[1], &wake, 1);
    while (!down_ && !stopping_) {
        downChanged_.wait(mutex_);
    }
    // Only once nothing listens, so that no client reconnects in between.
    for (const int fd : connectionFds_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void ScriptedHttpServer::acceptLoop() {
    for (;;) {
        // No timeout: it waits for a connection or a wake byte; an interrupted poll goes round
        // again.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // A wake byte with no downtime pending means stop(). With one, the listener is closed
        // under the lock and down_ announced.
        if ((fds[1].revents & POLLIN) != 0) {
            char wake = 0;
            (void)!::read(wakeFds_[0], &wake, 1);
            std::chrono::milliseconds downtime{};
            {
                pelmar::MutexLock lock(mutex_);
                if (stopping_ || !downtime_) {
                    return;
                }
                downtime = *downtime_;
                downtime_.reset();
                ::close(listenFd_);
                listenFd_ = -1;
                down_ = true;
                downChanged_.notifyAll();
            }
            // Down for `downtime`, unless stopped meanwhile.
            pollfd stop = {wakeFds_[0], POLLIN, 0};
            // Any wake byte, from stop(), or a poll error ends the thread while down; a time-out
            // reopens.
            if (::poll(&stop, 1, static_cast<int>(downtime.count())) != 0) {
                return;
            }
            pelmar::MutexLock lock(mutex_);
            listenFd_ = listenSocket();
            down_ = false;
            // If the port cannot be bound again the thread ends with listenFd_ at -1, which stop()
            // skips.
            if (listenFd_ < 0) {
                return;
            }
            continue;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pelmar::MutexLock lock(mutex_);
        // A connection accepted as stop() begins is closed instead of getting a thread stop()
        // might not join.
        if (stopping_) {
            ::close(fd);
            return;
        }
        const int now = ++open_;
        int peak = peak_.load();
        // Raises peak_ only when now is greater; compare_exchange_weak reloads peak when another
        // thread changed it.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
        connectionFds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedHttpServer::serve(int fd) {
    // Holds bytes past the current request, so a pipelined next request is parsed from it.
    std::string buffer;
    char chunk[16384];
    bool keepAlive = true;
    while (keepAlive) {
        std::size_t headEnd;
        // A closed or failed recv ends the connection, dropping any partial head.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                keepAlive = false;
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        if (!keepAlive) {
            break;
        }
        ScriptedRequest request;
        const std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const std::size_t space1 = requestLine.find(' ');
        const std::size_t space2 = requestLine.find(' ', space1 + 1);
        request.method = requestLine.substr(0, space1);
        // Expects "METHOD target VERSION": "GET /a?b=1 HTTP/1.1" gives target "/a?b=1".
        request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        while (lineEnd != std::string::npos) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
            lineEnd = next;
            // Split at the first colon; lines without one are skipped, and only leading blanks of
            // the value are removed.
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        // Request bodies are read and recorded.
        if (const auto length = request.header("Content-Length")) {
            // A body cut short by the peer closing is kept as it arrived.
            const auto size = static_cast<std::size_t>(std::stoull(*length));
            while (buffer.size() < size) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    break;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            request.body = buffer.substr(0, std::min(size, buffer.size()));
            buffer.erase(0, std::min(size, buffer.size()));
        }
        {
            pelmar::MutexLock lock(mutex_);
            // Recorded before the handler runs, so requests() shows it while its answer is still
            // being written.
            requests_.push_back(request);
        }
        ScriptedReply reply = handler_(request);
        const bool lies = reply.contentLength
                          && *reply.contentLength != static_cast<int64_t>(reply.body.size());
        // A Content-Length that differs from the body, or a cut, leaves the stream out of step, so
        // the connection closes after this reply, as it does when the client sent "Connection:
        // close".
        keepAlive = !lies && !reply.cutAfter
                    && lower(request.header("Connection").value_or("")) != "close";
        // A statusLine replaces the whole first line.
        std::string out = reply.statusLine.value_or("HTTP/1.1 " + std::to_string(reply.status) + " "
                                                    + reason(reply.status))
                          + "\r\n";
        for (const auto& [name, value] : reply.headers) {
            out += name + ": " + value + "\r\n";
        }
        if (reply.chunked) {
            out += "Transfer-Encoding: chunked\r\n";
        } else {
            // A set contentLength is announced even when it differs from the body.
            out += "Content-Length: "
                   + std::to_string(
                           reply.contentLength.value_or(static_cast<int64_t>(reply.body.size())))
                   + "\r\n";
        }
        out += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
        if (!writeAll(fd, out.data(), out.size())) {
            // ended still runs, with 0, so the handler's accounting sees the reply finish.
            if (reply.ended) {
                reply.ended(0);
            }
            break;
        }
        // cutAfter bounds the bytes sent: body 10000 with cutAfter 3000 sends 3000 and closes.
        // With writeSize 4096, 10000 bytes go as 4096, 4096 and 1808, beforeWrite getting 0, 4096
        // and 8192.
        const std::size_t total = std::min(reply.body.size(), reply.cutAfter.value_or(SIZE_MAX));
        const std::size_t step =
                reply.writeSize > 0 ? reply.writeSize : std::max<std::size_t>(total, 1);
        bool ok = true;
        std::size_t written = 0;
        for (std::size_t sent = 0; ok && sent < total; sent += step) {
            if (reply.beforeWrite) {
                reply.beforeWrite(sent);
            }
            const std::size_t n = std::min(step, total - sent);
            if (reply.chunked) {
                char size[32];
                // Each chunk starts with its size in hex: 4096 gives "1000\r\n".
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                ok = writeAll(fd, size, std::strlen(size))
                     && writeAll(fd, reply.body.data() + sent, n) && writeAll(fd, "\r\n", 2);
            } else {
                ok = writeAll(fd, reply.body.data() + sent, n);
            }
            // Only pieces written whole are counted.
            written += ok ? n : 0;
        }
        // A cut reply gets no final chunk, so the client sees an unfinished chunked body.
        if (ok && reply.chunked && !reply.cutAfter) {
            ok = writeAll(fd, "0\r\n\r\n", 5);
        }
        if (reply.ended) {
            reply.ended(written);
        }
        keepAlive = keepAlive && ok;
    }
    {
        pelmar::MutexLock lock(mutex_);
        // Removed under the lock before close(), so stop() or refuseConnectionsFor() never shut an
        // fd number that may already be reused.
        connectionFds_.erase(std::remove(connectionFds_.begin(), connectionFds_.end(), fd),
                             connectionFds_.end());
        --open_;
    }
    ::close(fd);
}

}  // namespace pelmar::test
