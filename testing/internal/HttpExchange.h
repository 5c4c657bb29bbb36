#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/RequestLog.h"
#include "testing/internal/Answer.h"

// HttpExchange: how the emulator reads a request from httplib and writes its answer: the logged
// headers, the body read through the content reader (optionally cut short), and the answer sent
// whole, cut after some bytes, or parked part way until released.
// Ownership: plain values and free functions; AnswerHold shares its parked flag with the copies
//     httplib keeps.
// Threads: thread-compatible (one request per call).
// Errors: none (a cut or short body is reported in BodyRead).

namespace pelmar::test::internal {

// httplib adds the connection's addresses to the headers as pseudo headers after the real ones;
// these are the real ones.
FieldList loggedHeaders(const httplib::Headers& headers);

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

struct BodyRead {
    bool complete = false;
    bool cut = false;
};

// Reads the request body through httplib's content reader, keeping the start of it in the log
// entry and passing every byte to `sink`, which returns false to stop reading (the body is then
// not complete, and the rest stays unread). With `cutAfter`, stops once that many bytes arrived
// (or after a shorter body) and reports a cut.
BodyRead readBody(const httplib::Request& request,
                  const httplib::ContentReader& reader,
                  LoggedRequest& entry,
                  std::optional<uint64_t> cutAfter,
                  const std::function<bool(std::string_view)>& sink);

// Why a request does not come from this machine's own programs or pages, or std::nullopt when it
// does: its Host must name a loopback address ("127.x.x.x", "[::1]") or "localhost" with the
// port it reached, and an Origin, when it has one, a loopback address or "localhost" (any port).
std::optional<std::string> foreignRequest(const httplib::Request& request);

// The request's Content-Length when it has a well-formed one.
std::optional<uint64_t> declaredLength(const httplib::Request& request);

// Parks an answer once `after` body bytes have gone out, the first time only.
struct AnswerHold {
    uint64_t after = 0;
    std::function<void()> park;
    std::shared_ptr<std::atomic<bool>> parked = std::make_shared<std::atomic<bool>>(false);

    // How many of `wanted` bytes from `offset` may go out now; parks first when the hold point
    // is reached.
    uint64_t allow(uint64_t offset, uint64_t wanted) const {
        if (parked->load()) {
            return wanted;
        }
        if (offset >= after) {
            parked->store(true);
            park();
            return wanted;
        }
        return std::min(wanted, after - offset);
    }
};

// Fits the byte ranges a request asks of a body of `size` bytes as HTTP says (RFC 9110, 14.1.2):
// a range whose last byte lies past the end ends at the last byte. False when no range can be
// served (each starts at or past the end): the answer is then 416. httplib 0.11 does neither; it
// names the asked end in Content-Range and sends a body that ends short of its length.
bool fitRangesToSize(httplib::Ranges& ranges, uint64_t size);

// Sends `answer`; with `cutAfter`, only that many body bytes and then closes; with `hold`, parks
// part way (ignored with `cutAfter`); with `closeAfter`, closes the connection once the whole
// answer is out (httplib would otherwise read what is left of the request's body as the next
// request), "Connection: close" telling the client so.
void writeAnswer(httplib::Response& response,
                 const Answer& answer,
                 std::optional<uint64_t> cutAfter,
                 std::optional<AnswerHold> hold,
                 bool closeAfter = false);

}  // namespace pelmar::test::internal
