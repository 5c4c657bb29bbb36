/*
 * Serves each accepted connection through CappedHeadStream, which buffers socket reads and, while
 * a request's head is being read, counts its lines and bytes against the caps. Before each
 * keep-alive request, process_and_close_socket calls startRequest and then lets httplib's
 * process_request read through the stream. Once a cap is passed, the stream keeps the refusal,
 * reads nothing more and swallows httplib's writes. The loop then sends its own 414 or 431 answer
 * through send(), tells the hook and ends the connection. The socket is shut down and closed here
 * on every path.
 */
#include "testing/internal/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace pelmar::test::internal {

namespace {

// Sub-millisecond parts are truncated for poll: 5 s and 500700 µs give 5500 ms.
int milliseconds(time_t seconds, time_t microseconds) {
    return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

// Whether `socket` becomes ready for `events` within `timeoutMs`.
bool waitFor(socket_t socket, short events, int timeoutMs) {
    // An EINTR restarts poll with the whole timeout, so an interrupted wait can last longer than
    // timeoutMs. A timeout or other error gives false; revents is not checked, so a hangup also
    // counts as ready and the following recv reports it.
    pollfd entry{socket, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Another address family leaves `port` untouched and `ip` empty, since `text` starts zeroed.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// A connection's socket as httplib reads and writes it, reading each request's head within caps.
// Once a head passes a cap the stream reads nothing more (httplib then sees the connection end)
// and sends nothing more (httplib's own answer to the broken head is dropped).
class CappedHeadStream final : public httplib::Stream {
public:
    CappedHeadStream(socket_t socket,
                     int readTimeoutMs,
                     int writeTimeoutMs,
                     size_t maxLines,
                     size_t maxBytes)
        : socket_(socket),
          readTimeoutMs_(readTimeoutMs),
          writeTimeoutMs_(writeTimeoutMs),
          maxLines_(maxLines),
          maxBytes_(maxBytes) {}

    // The next bytes belong to a new request's head.
    void startRequest() {
        // Bytes already buffered between begin_ and end_ are kept, because they may be the start
        // of a pipelined next request.
        inHead_ = true;
        refusal_ = {};
        line_.clear();
        lines_ = 0;
        headerBytes_ = 0;
    }

    // Set once the head passed a cap.
    const HttpServer::RefusedHead& refusal() const { return refusal_; }

    bool refused() const { return refusal_.status != 0; }

    // Whether a request's first byte arrives within `timeoutMs`.
    bool waitForRequest(int timeoutMs) const {
        // Buffered bytes count as an arrived request without polling.
        return begin_ < end_ || waitFor(socket_, POLLIN, timeoutMs);
    }

    bool is_readable() const override {
        return begin_ < end_ || waitFor(socket_, POLLIN, readTimeoutMs_);
    }

    bool is_writable() const override { return waitFor(socket_, POLLOUT, writeTimeoutMs_); }

    // Returning 0 once refused looks like the connection's end to httplib.
    ssize_t read(char* ptr, size_t size) override {
        if (refused()) {
            return 0;
        }
        // The buffer is refilled only when it is empty; recv's 0 or error is passed back to
        // httplib as is.
        if (begin_ == end_) {
            if (!is_readable()) {
                return -1;
            }
            ssize_t received = 0;
            do {
                received = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
            } while (received < 0 && errno == EINTR);
            if (received <= 0) {
                return received;
            }
            begin_ = 0;
            end_ = static_cast<size_t>(received);
        }
        size_t count = std::min(size, end_ - begin_);
        // During the head, lookAtHead may shorten `count` so that a read ends exactly at the
        // head's blank line; body bytes stay buffered with inHead_ false and are not counted
        // against the caps.
        if (inHead_) {
            count = lookAtHead(count);
            if (count == 0) {
                return 0;
            }
        }
        std::memcpy(ptr, buffer_.data() + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    // Claiming every byte as written lets httplib finish its own answer to the broken head while
    // nothing reaches the socket.
    ssize_t write(const char* ptr, size_t size) override {
        if (refused()) {
            return static_cast<ssize_t>(size);
        }
        return send(ptr, size);
    }

    // Sends every byte, waiting for room up to the write timeout each time.
    ssize_t send(const char* ptr, size_t size) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a send of 0 bytes counts as
        // failure, and -1 is returned even when part of the data went out.
        size_t sent = 0;
        while (sent < size) {
            if (!is_writable()) {
                return -1;
            }
            const ssize_t n = ::send(socket_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return -1;
            }
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    // When getpeername fails, `ip` and `port` keep whatever they held.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            addressOf(address, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            addressOf(address, ip, port);
        }
    }

    socket_t socket() const override { return socket_; }

private:
    // Looks at the next `count` head bytes in the buffer and returns how many of them httplib
    // may read: all of them, the ones up to the head's end, or those before a cap was passed.
    size_t lookAtHead(size_t count) {
        // Bytes are checked one at a time, so a cap stops the stream at the byte that passes it
        // rather than at the end of a line.
        for (size_t i = 0; i < count; ++i) {
            const char c = buffer_[begin_ + i];
            // headerBytes_ counts every byte after the request line, line ends included.
            if (lines_ > 0) {
                ++headerBytes_;
            }
            if (c != '\n') {
                line_ += c;
                if (lines_ == 0 && line_.size() > HttpServer::kMaxRequestLineBytes) {
                    refuse(414, "request line longer than the emulator accepts");
                    // Returning i hands httplib only the bytes before the offending one; the rest
                    // stays unread, because later reads return 0.
                    return i;
                }
                // Only bytes other than '\n' are checked, with 2 bytes of slack: with maxBytes_
                // 100, the byte that brings the count to 103 is refused.
                if (headerBytes_ > maxBytes_ + 2) {
                    refuse(431, "header lines beyond what the emulator accepts");
                    return i;
                }
                continue;
            }
            // A trailing '\r' is dropped, so lines ended by CRLF or by a bare LF read alike.
            const std::string_view line = std::string_view(line_).substr(
                    0, line_.ends_with('\r') ? line_.size() - 1 : line_.size());
            if (lines_ == 0) {
                refusal_.requestLine = line;
            } else if (line.empty()) {
                // Only a blank line after the request line ends the head; a blank first line is
                // taken as the request line.
                inHead_ = false;  // the body, or the next request, follows
                line_.clear();
                return i + 1;
            } else if (lines_ > maxLines_) {
                refuse(431, "header lines beyond what the emulator accepts");
                return i;
            } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
                // Only leading spaces and tabs are trimmed from the value; trailing ones stay.
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                    value.remove_prefix(1);
                }
                refusal_.headers.emplace_back(line.substr(0, colon), value);
            }
            ++lines_;
            line_.clear();
        }
        return count;
    }

    void refuse(int status, std::string reason) {
        refusal_.status = status;
        refusal_.reason = std::move(reason);
        // With no whole line read yet, the cap passed was the request line's, so no request line
        // is reported.
        if (lines_ == 0) {
            refusal_.requestLine.clear();
        }
        get_local_ip_and_port(refusal_.localAddress, refusal_.localPort);
    }

    const socket_t socket_;
    const int readTimeoutMs_;
    const int writeTimeoutMs_;
    const size_t maxLines_;
    const size_t maxBytes_;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
    bool inHead_ = true;
    std::string line_;                 // the head's line being read
    size_t lines_ = 0;                 // whole lines of the head so far, the request line included
    size_t headerBytes_ = 0;           // bytes after the request line
    HttpServer::RefusedHead refusal_;  // the request line and header lines so far, then why
};

std::string refusalAnswer(const HttpServer::RefusedHead& refusal) {
    const std::string body = R"({"error":")" + refusal.reason + R"("})";
    const char* status =
            refusal.status == 414 ? "414 URI Too Long" : "431 Request Header Fields Too Large";
    return std::string("HTTP/1.1 ") + status
           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// svr_sock_ becoming INVALID_SOCKET stops the loop once the server is stopped. `left == 1` asks
// httplib to close after the last allowed request. With no request at all, the call returns false.
bool HttpServer::process_and_close_socket(socket_t socket) {
    CappedHeadStream stream(socket, milliseconds(read_timeout_sec_, read_timeout_usec_),
                            milliseconds(write_timeout_sec_, write_timeout_usec_), maxLines_,
                            maxBytes_);
    bool served = false;
    for (size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET
         && stream.waitForRequest(static_cast<int>(keep_alive_timeout_sec_ * 1000));
         --left) {
        stream.startRequest();
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        if (stream.refused()) {
            const std::string answer = refusalAnswer(stream.refusal());
            // send() rather than write(), since write() discards everything once the stream has
            // refused.
            stream.send(answer.data(), answer.size());
            if (refused_) {
                refused_(stream.refusal());
            }
            // A refused request counts as not served, whatever process_request returned.
            served = false;
            break;
        }
        if (!served || closed) {
            break;
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

}  // namespace pelmar::test::internal
