#pragma once

// ScriptedHttpServer: a small HTTP/1.1 server on a loopback port chosen by the system, for tests
// and benchmarks of HTTP clients. Each request is answered by a handler the test gives; the
// answer controls the status, header fields, body, how the body is cut into writes, a
// Content-Length that lies, chunked encoding, a cut of the connection after some bytes and a hook
// before each write (where a test can hold the answer). Connections are kept alive. The server
// records every request, the connections open now and the peak number open at once, and can go down
// for a while as a restarting server does (refuseConnectionsFor). Ownership: owns its listening
// socket and one thread per connection; stop() (or destruction)
//     closes every connection and joins every thread.
// Threads: thread-safe; handlers and hooks run on connection threads, several at once.
// Errors: the constructors throw std::runtime_error when they cannot listen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::test {

struct ScriptedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // as sent with a Content-Length (chunked bodies are not read)

    // The first value of `name` (ASCII case-insensitive).
    std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    // Sent verbatim (without the final CRLF) in place of "HTTP/1.1 <status> <reason>", so that a
    // test can send an odd status line, or interim answers before it ("HTTP/1.1 100 Continue\r\n
    // \r\nHTTP/1.1 200 OK").
    std::optional<std::string> statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent as Content-Length instead of the body's size: a lie when they differ. The connection
    // is closed after such an answer.
    std::optional<int64_t> contentLength;
    bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
    // The body goes out in writes of this many bytes (0: one write).
    std::size_t writeSize = 0;
    // The connection is closed after this many body bytes.
    std::optional<std::size_t> cutAfter;
    // Called before each body write with the bytes written so far; may block.
    std::function<void(std::size_t sent)> beforeWrite;
    // Called once the body has gone, or the connection failed while it went, with the body
    // bytes written.
    std::function<void(std::size_t written)> ended;

    // A reply of `status` and `body`, with a Location header when `location` is given.
    static ScriptedReply make(int status,
                              std::string body,
                              std::optional<std::string> location = std::nullopt) {
        ScriptedReply answer;
        answer.status = status;
        answer.body = std::move(body);
        if (location) {
            answer.headers.emplace_back("Location", std::move(*location));
        }
        return answer;
    }
};

class ScriptedHttpServer {
public:
    using Handler = std::function<ScriptedReply(const ScriptedRequest&)>;

    explicit ScriptedHttpServer(Handler handler);

    // Listens on `host`, an IPv4 loopback address such as "127.0.0.2" (every 127.x.y.z
    // answers on Linux), so that a test has a second host.
    ScriptedHttpServer(Handler handler, std::string host);

    ~ScriptedHttpServer();

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    uint16_t port() const { return port_; }

    // "http://<address>:<port>" + path
    std::string url(const std::string& path = "/") const;

    std::vector<ScriptedRequest> requests() const;

    int peakConnections() const { return peak_.load(); }

    // The connections open now (a client that closes one is seen at once).
    int openConnections() const { return open_.load(); }

    // Stops listening, closes every connection and refuses new ones for `downtime` (measured by
    // the server), then listens on the same port again; returns once connections are refused.
    void refuseConnectionsFor(std::chrono::milliseconds downtime);

    void stop();

private:
    void acceptLoop();

    void serve(int fd);
    // A socket listening on address_ (port_ when it is set); -1 when it cannot be made.
    int listenSocket();

    Handler handler_;
    std::string address_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptThread_;
    std::atomic<int> open_{0};
    std::atomic<int> peak_{0};

    mutable pelmar::Mutex mutex_;
    pelmar::CondVar downChanged_;
    bool stopping_ PELMAR_GUARDED_BY(mutex_) = false;
    std::optional<std::chrono::milliseconds> downtime_ PELMAR_GUARDED_BY(mutex_);
    bool down_ PELMAR_GUARDED_BY(mutex_) = false;
    std::vector<int> connectionFds_ PELMAR_GUARDED_BY(mutex_);
    std::vector<std::thread> connections_ PELMAR_GUARDED_BY(mutex_);
    std::vector<ScriptedRequest> requests_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::test
