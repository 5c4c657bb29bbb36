/*
 * Helpers for the emulator's request handlers. They log request headers without httplib's address
 * fields and read a request body under an optional cut, keeping a capped copy for the log. They
 * refuse requests whose Host or Origin is not local, parse Content-Length strictly, and trim byte
 * ranges to a file's size. writeAnswer picks how a response body goes out: from a file descriptor,
 * cut short, followed by a close, held back, or set whole.
 */
#include "testing/internal/HttpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace pelmar::test::internal {

namespace {

// Each content-provider call reads at most this many bytes, which bounds the buffer allocated per
// call.
constexpr size_t kDownloadChunkBytes = 256 * 1024;

// httplib feeds multipart bodies to its own parser, which keeps too little of the part headers to
// check them; with the type hidden while reading, the raw bytes come through. The request object
// is httplib's own mutable one, handed to handlers as const.
class HiddenContentType {
public:
    explicit HiddenContentType(const httplib::Request& request)
        : request_(const_cast<httplib::Request&>(request)) {
        auto range = request_.headers.equal_range("Content-Type");
        saved_.assign(range.first, range.second);
        request_.headers.erase(range.first, range.second);
    }

    // Runs on every exit from readBody, including an exception from the reader, so later code sees
    // the request's Content-Type again.
    ~HiddenContentType() {
        for (auto& header : saved_) {
            request_.headers.emplace(std::move(header));
        }
    }

    HiddenContentType(const HiddenContentType&) = delete;
    HiddenContentType& operator=(const HiddenContentType&) = delete;

private:
    httplib::Request& request_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

// Going from the back drops only the last field of each of the four names, so an earlier field
// with the same name stays in the log.
FieldList loggedHeaders(const httplib::Headers& headers) {
    FieldList fields(headers.begin(), headers.end());
    for (const char* pseudo : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            if (it->first == pseudo) {
                // std::next(it).base() is the forward iterator to the element that the reverse
                // iterator it points at.
                fields.erase(std::next(it).base());
                break;
            }
        }
    }
    return fields;
}

// Only the first prefix.size() characters are compared, so "LOCALHOST:80" starts with "localhost".
// The cast to unsigned char keeps tolower defined for bytes above 127.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a))
                         == std::tolower(static_cast<unsigned char>(b));
              });
}

// With cutAfter 10, bodySize 8 and a 5-byte chunk, 8+5 >= 10 trims the chunk to 2 bytes. bodySize
// becomes 10, and returning false stops the reader.
BodyRead readBody(const httplib::Request& request,
                  const httplib::ContentReader& reader,
                  LoggedRequest& entry,
                  std::optional<uint64_t> cutAfter,
                  const std::function<bool(std::string_view)>& sink) {
    HiddenContentType hidden(request);
    BodyRead result;
    const bool ok = reader([&](const char* data, size_t length) {
        std::string_view bytes(data, length);
        // Because the test is >=, a chunk that ends exactly at the cut also counts as cut, and
        // reading stops there.
        if (cutAfter && entry.bodySize + bytes.size() >= *cutAfter) {
            bytes = bytes.substr(0, static_cast<size_t>(*cutAfter - entry.bodySize));
            result.cut = true;
        }
        entry.bodySize += bytes.size();
        if (entry.body.size() < RequestLog::kBodyCap) {
            entry.body.append(bytes.substr(0, RequestLog::kBodyCap - entry.body.size()));
        }
        // An empty slice, as when the cut falls on a chunk boundary, is never passed to the sink.
        // A sink that returns false ends the read, and the result is then incomplete.
        if (sink && !bytes.empty() && !sink(bytes)) {
            return false;
        }
        return !result.cut;
    });
    result.complete = ok && !result.cut;
    // Whenever a cut was asked for, the result says cut, even if the body ended before reaching
    // it.
    if (cutAfter) {
        result.cut = true;
    }
    return result;
}

namespace {

// Whether `host` (without a port) is a loopback address or "localhost".
bool isLoopbackHost(std::string_view host) {
    // Matches "localhost" exactly in any letter case.
    if (startsWithIgnoreCase(host, "localhost")
        && host.size() == std::string_view("localhost").size()) {
        return true;
    }
    if (host == "[::1]") {
        return true;
    }
    in_addr address{};
    const std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1
           && (ntohl(address.s_addr) >> 24) == 127;
}

// Splits "host[:port]" (an IPv6 host in brackets); the port is -1 when absent or malformed.
std::pair<std::string_view, int> hostAndPort(std::string_view authority) {
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // In "[::1]" every colon lies before the bracket, so there is no port. In "[::1]:8080" the
    // last colon follows it.
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
        return {authority, -1};
    }
    int port = -1;
    const std::string_view digits = authority.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // "host:" and "host:80x" both give -1, as do out-of-range digits.
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
        port = -1;
    }
    return {authority.substr(0, colon), port};
}

}  // namespace

std::optional<std::string> foreignRequest(const httplib::Request& request) {
    // Refuses a request with no Host header or with more than one.
    if (request.get_header_value_count("Host") != 1) {
        return "a request must name one host";
    }
    const std::string authority = request.get_header_value("Host");
    const auto [host, port] = hostAndPort(authority);
    // A Host without a port gives -1, which never equals local_port, so it is refused.
    if (!isLoopbackHost(host) || port != request.local_port) {
        return "host not served here: only a loopback address or localhost on port "
               + std::to_string(request.local_port);
    }
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        std::string_view rest = origin;
        const size_t scheme = rest.find("://");
        if (scheme != std::string_view::npos) {
            rest.remove_prefix(scheme + 3);
        }
        const bool web =
                startsWithIgnoreCase(origin, "http://") || startsWithIgnoreCase(origin, "https://");
        if (!web || rest.find('/') != std::string_view::npos
            || !isLoopbackHost(hostAndPort(rest).first)) {
            return "origin not allowed: only pages served from a loopback address or localhost";
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> declaredLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) {
        return std::nullopt;
    }
    const std::string text = request.get_header_value("Content-Length");
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // Empty text, a sign, trailing characters such as "12 ", or a value too large for uint64_t all
    // give nullopt.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return length;
}

// For size 100, (10,200) becomes (10,99) and (150,160) is dropped. A suffix passes through
// unchanged. The function returns false only when every range given starts past the end; an empty
// list stays empty and returns true.
bool fitRangesToSize(httplib::Ranges& ranges, uint64_t size) {
    const auto last = static_cast<ssize_t>(size) - 1;
    httplib::Ranges served;
    for (auto [first, end] : ranges) {
        if (first < 0) {
            served.emplace_back(first, end);  // a suffix: the last `end` bytes, fitted by httplib
        } else if (first <= last) {
            served.emplace_back(first, end < 0 ? end : std::min<ssize_t>(end, last));
        }
    }
    if (served.empty() && !ranges.empty()) {
        return false;
    }
    ranges = std::move(served);
    return true;
}

void writeAnswer(httplib::Response& response,
                 const Answer& answer,
                 std::optional<uint64_t> cutAfter,
                 std::optional<AnswerHold> hold,
                 bool closeAfter) {
    response.status = answer.status;
    // A cut takes precedence over a hold.
    if (cutAfter) {
        hold.reset();
    }
    if (answer.file) {
        const uint64_t size = answer.fileSize;
        const uint64_t limit = cutAfter ? std::min(*cutAfter, size) : size;
        const bool cut = cutAfter.has_value();
        // The full file size is announced. With fileSize 1000 and cutAfter 300, bytes 0 to 299 are
        // sent and then the provider stops.
        response.set_content_provider(
                static_cast<size_t>(size), answer.contentType,
                [file = answer.file, limit, cut, hold](size_t offset, size_t length,
                                                       httplib::DataSink& sink) {
                    // This also stops at once when cutAfter is 0.
                    if (offset >= limit) {
                        return false;
                    }
                    uint64_t wanted =
                            std::min<uint64_t>({length, limit - offset, kDownloadChunkBytes});
                    // wanted becomes whatever hold->allow returns for this offset.
                    if (hold) {
                        wanted = hold->allow(offset, wanted);
                    }
                    std::string buffer(wanted, '\0');
                    const ssize_t got = ::pread(file->fd, buffer.data(), buffer.size(),
                                                static_cast<off_t>(offset));
                    // A failed read or zero bytes read ends the response, and so does a write the
                    // sink refuses.
                    if (got <= 0 || !sink.write(buffer.data(), static_cast<size_t>(got))) {
                        return false;
                    }
                    // With a cut, the provider returns false once the limit is reached, so the
                    // connection ends short of the announced length.
                    return !(cut && offset + static_cast<uint64_t>(got) >= limit);
                });
        return;
    }
    if (cutAfter) {
        // A copy is kept in a shared_ptr so that the provider owns its bytes.
        auto body = std::make_shared<std::string>(answer.body);
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(*cutAfter, body->size()));
        response.set_content_provider(
                body->size(), answer.contentType,
                [body, limit](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset < limit) {
                        sink.write(body->data() + offset, limit - offset);
                    }
                    return false;  // ends the connection short of the announced length
                });
        return;
    }
    // An empty body skips this branch and goes on to the hold or plain case.
    if (closeAfter && !answer.body.empty()) {
        response.set_header("Connection", "close");
        auto body = std::make_shared<std::string>(answer.body);
        response.set_content_provider(body->size(), answer.contentType,
                                      [body](size_t offset, size_t, httplib::DataSink& sink) {
                                          sink.write(body->data() + offset, body->size() - offset);
                                          return false;  // ends the connection after the answer
                                      });
        return;
    }
    // The provider writes only what hold->allow permits at each offset and returns the sink's
    // result.
    if (hold) {
        auto body = std::make_shared<std::string>(answer.body);
        response.set_content_provider(
                body->size(), answer.contentType,
                [body, hold](size_t offset, size_t length, httplib::DataSink& sink) {
                    const uint64_t wanted =
                            hold->allow(offset, std::min(length, body->size() - offset));
                    return sink.write(body->data() + offset, static_cast<size_t>(wanted));
                });
        return;
    }
    response.set_content(answer.body, answer.contentType);
}

}  // namespace pelmar::test::internal
