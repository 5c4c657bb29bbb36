#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "testing/ServiceTypes.h"

// HttpServer: httplib's server with access to its listening socket, so the emulator can widen the
// accept backlog that the packaged library fixes at 5 (bursts of concurrent first requests would
// otherwise wait for SYN retries), and with a cap on each request's head. httplib reads every
// header line into memory before a handler runs, so this server hands it the connection through a
// stream that stops reading a head at the cap: a request line longer than kMaxRequestLineBytes is
// answered 414, more header lines or bytes (every byte after the request line, up to the blank
// line) than capHeads() allows 431, each with "Connection: close", and the rest of the request
// stays unread. The refusal's hook hears of it with what was read of the head within the caps.
// Connections are otherwise served as httplib serves them (keep-alive count and timeout, read and
// write timeouts).
// Ownership: as httplib::Server.
// Threads: as httplib::Server (listen on one thread, stop from another); capHeads() before listen.
//     The hook runs on the worker thread of the refused connection.
// Errors: widenBacklog() returns false when the socket is not listening.

namespace pelmar::test::internal {

class HttpServer : public httplib::Server {
public:
    static constexpr size_t kMaxRequestLineBytes = 8192;

    // A request refused for its head.
    struct RefusedHead {
        int status = 0;           // 414 or 431
        std::string reason;       // what the answer's body says
        std::string requestLine;  // without its line end; empty when it was too long
        FieldList headers;        // the whole header lines read within the caps
        std::string localAddress;
        int localPort = 0;
    };

    using HeadRefusal = std::function<void(const RefusedHead&)>;

    bool widenBacklog(int backlog) {
        const int socket = svr_sock_;
        return socket != INVALID_SOCKET && ::listen(socket, backlog) == 0;
    }

    void capHeads(size_t maxLines, size_t maxBytes, HeadRefusal refused) {
        maxLines_ = maxLines;
        maxBytes_ = maxBytes;
        refused_ = std::move(refused);
    }

private:
    bool process_and_close_socket(socket_t socket) override;

    size_t maxLines_ = std::numeric_limits<size_t>::max();
    size_t maxBytes_ = std::numeric_limits<size_t>::max();
    HeadRefusal refused_;
};

}  // namespace pelmar::test::internal
