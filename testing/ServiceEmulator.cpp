/*
 * Implements the emulator's public methods and the per-request work of its Impl. start() makes the
 * data folder, then starts the servers with two callbacks: each parsed request goes to
 * Impl::handle and each head the servers refuse goes to refuseHead. handle logs the request,
 * refuses foreign ones, takes a scripted fault, reads the body under a size cap, picks one answer,
 * logs it before writing, then applies a cut, hold or byte range. The public accessors forward to
 * the log, counters, settings or data state; those needing the data folder return empty values
 * before start().
 */
#include "testing/ServiceEmulator.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "pelmar/platform/sync/Mutex.h"
#include "testing/FormEncoding.h"
#include "testing/internal/Answer.h"
#include "testing/internal/ConnectionAbort.h"
#include "testing/internal/HttpExchange.h"
#include "testing/internal/ServiceEmulatorImpl.h"
#include "testing/internal/ServiceRoutes.h"
#include "testing/internal/ServiceState.h"

namespace pelmar::test {

using internal::Answer;
using internal::AnswerHold;
using internal::BodyRead;
using internal::Op;
using internal::Route;

// No parsed request exists for a refused head, so the method, target, path and query are split out
// of the raw request line. For "GET /a?b=1 HTTP/1.1" that gives GET, "/a?b=1", "/a" and "b=1"; a
// line without a space logs only headers, status and reason.
void ServiceEmulator::Impl::refuseHead(Role role, const internal::HttpServer::RefusedHead& head) {
    LoggedRequest entry;
    entry.sequence = log.nextSequence();
    entry.role = role;
    entry.hostAddress = head.localAddress;
    entry.port = head.localPort;
    const size_t methodEnd = head.requestLine.find(' ');
    if (methodEnd != std::string::npos) {
        entry.method = head.requestLine.substr(0, methodEnd);
        const size_t targetEnd = head.requestLine.find(' ', methodEnd + 1);
        // The length runs from just after the first space to the second. For "GET /x HTTP/1.1",
        // methodEnd is 3 and targetEnd is 6, giving length 2 and "/x"; without a second space the
        // rest of the line is taken.
        entry.target = head.requestLine.substr(methodEnd + 1, targetEnd == std::string::npos
                                                                      ? std::string::npos
                                                                      : targetEnd - methodEnd - 1);
        const size_t question = entry.target.find('?');
        entry.path = entry.target.substr(0, question);
        if (question != std::string::npos) {
            entry.query = entry.target.substr(question + 1);
        }
    }
    entry.headers = head.headers;
    entry.status = head.status;
    entry.error = head.reason;
    log.append(std::move(entry));
}

// Every return path appends the entry exactly once: the foreign refusal, the request cut, the 416
// range refusal and the normal answer. An exception inside the try still reaches the normal
// append, as a 500.
void ServiceEmulator::Impl::handle(Role role,
                                   const httplib::Request& request,
                                   httplib::Response& response,
                                   const httplib::ContentReader* reader) {
    LoggedRequest entry;
    entry.sequence = log.nextSequence();
    entry.role = role;
    entry.hostAddress = request.local_addr;
    entry.port = request.local_port;
    entry.method = request.method;
    entry.target = request.target;
    // substr(0, npos) keeps the whole target when there is no query.
    const size_t question = entry.target.find('?');
    entry.path = entry.target.substr(0, question);
    bool badQuery = false;
    if (question != std::string::npos) {
        entry.query = entry.target.substr(question + 1);
        // A malformed query is only flagged here. The later chain of checks lets a cut, a short
        // body, a scripted answer or an oversize body take precedence over its 400.
        if (auto params = parseForm(*entry.query)) {
            entry.queryParams = std::move(*params);
        } else {
            badQuery = true;
        }
    }
    entry.headers = internal::loggedHeaders(request.headers);

    // Only pages and programs on this machine may reach the service: a request naming another
    // host (a DNS rebinding), or sent from a page of another origin, is refused before anything
    // of it is read or done.
    if (const auto foreign = internal::foreignRequest(request)) {
        const Answer refused = Answer::failure(403, *foreign);
        entry.status = refused.status;
        entry.error = refused.error;
        log.append(std::move(entry));
        internal::writeAnswer(response, refused, std::nullopt, std::nullopt,
                              /*unread=*/reader != nullptr);
        return;
    }
    // A request with neither Content-Length nor Transfer-Encoding has no body (RFC 9112, 6.3):
    // nothing is read for it, where httplib would wait for the connection's end.
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
        reader = nullptr;
    }

    // An upload counts as in flight from the arrival of its head, held or not.
    std::optional<internal::TrafficCounters::UploadInFlight> inFlight;
    // The optional lives until handle returns, so the in-flight span covers reading, dispatch and
    // writeAnswer alike.
    if (role == Role::Storage && entry.method == "POST") {
        inFlight.emplace(counters);
    }

    // The fault is taken before the route is resolved, so a delay or hold in pause() happens
    // before any body byte is read.
    const std::optional<Fault> fault = faults.take(role, entry.method, entry.path);
    const std::optional<uint64_t> cutRequestAfter =
            fault ? fault->cutRequestAfter : std::optional<uint64_t>{};
    Answer answer;
    bool cut = false;
    bool tooLarge = false;
    try {
        if (fault) {
            faults.pause(*fault);
        }
        const Route route = internal::resolve(role, entry.method, entry.path);
        if (route.op == Op::Session) {
            counters.countSessionCall();
        }
        // With a scripted status, an upload route skips receiveUpload and its body goes through
        // the generic read, so no file is stored for it.
        const bool scriptedAnswer = fault && fault->status != 0;
        if (route.op == Op::StorageUpload && reader && !scriptedAnswer) {
            answer = receiveUpload(route, request, *reader, entry, cutRequestAfter, cut);
        } else {
            // A body over the cap is never kept whole: refused from its announced length
            // before any of it is read, or, without one, no longer read once it reaches the cap.
            const uint64_t cap = route.op == Op::Debugger ? kMaxDebugReportBytes : kMaxBodyBytes;
            std::string body;
            BodyRead read{true, false};
            const std::optional<uint64_t> declared = internal::declaredLength(request);
            if (reader && declared && *declared > cap && !cutRequestAfter) {
                tooLarge = true;
            } else if (reader) {
                read = internal::readBody(request, *reader, entry, cutRequestAfter,
                                          [&](std::string_view bytes) {
                                              // A chunk that would cross the cap is trimmed to the
                                              // room left: with 65000 bytes held, a cap of 65536
                                              // and a 1000-byte chunk, 536 bytes are appended.
                                              // Returning false then stops the read.
                                              if (body.size() + bytes.size() > cap) {
                                                  body.append(bytes.substr(0, cap - body.size()));
                                                  tooLarge = true;
                                                  return false;
                                              }
                                              body.append(bytes);
                                              return true;
                                          });
                cut = read.cut;
            } else if (cutRequestAfter) {
                cut = true;
            }
            const bool formBody = internal::startsWithIgnoreCase(
                    request.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
            bool badForm = false;
            if (formBody && !tooLarge) {
                if (auto params = parseForm(body)) {
                    entry.formParams = std::move(*params);
                } else {
                    // A raw route accepts a form body that does not parse, so only other routes
                    // are refused for it.
                    badForm = !route.raw;
                }
            }
            // The order sets precedence: a cut first, then a short body, a scripted answer, 413, a
            // bad query, a bad form, and only then dispatch. A debugger body over its cap skips
            // the 413 and reaches dispatch with tooLarge set.
            if (cut) {
                // nothing is answered
            } else if (!read.complete && !tooLarge) {
                // Stopping at the cap also leaves the read incomplete, so tooLarge is excluded
                // here to avoid a false 400.
                answer = Answer::failure(400, "body ended before Content-Length bytes arrived");
            } else if (scriptedAnswer) {
                answer.status = fault->status;
                answer.contentType = fault->contentType;
                answer.body = fault->body;
                answer.error = "scripted answer";
            } else if (tooLarge && route.op != Op::Debugger) {
                answer = Answer::failure(413, "body larger than the emulator accepts");
            } else if (badQuery) {
                answer = Answer::failure(400, "malformed query");
            } else if (badForm) {
                answer = Answer::failure(400, "malformed form body");
            } else {
                answer = dispatch(route, entry, std::move(body), tooLarge);
            }
        }
    } catch (const std::exception& error) {
        // Errors from pause, resolve, reading or dispatch all become a 500. A cut already recorded
        // keeps its value and wins below.
        answer = Answer::failure(500, std::string("emulator error: ") + error.what());
    }

    // Status 0 in the log marks that no answer was given. The abort is aimed at this connection
    // through its local and remote address and port.
    if (cut) {
        entry.connectionCut = true;
        entry.status = 0;
        entry.error = "connection cut after " + std::to_string(entry.bodySize) + " body bytes";
        log.append(std::move(entry));
        internal::abortConnection(request.local_addr, request.local_port, request.remote_addr,
                                  request.remote_port);
        response.status = 500;
        return;
    }
    const std::optional<uint64_t> cutResponseAfter =
            fault ? fault->cutResponseAfter : std::optional<uint64_t>{};
    entry.status = answer.status;
    entry.error = answer.error;
    if (cutResponseAfter) {
        entry.connectionCut = true;
        entry.error += (entry.error.empty() ? "" : "; ") + std::string("answer cut after ")
                       + std::to_string(*cutResponseAfter) + " body bytes";
    }
    // What is left of a refused body is never read, so it must not be taken for the next
    // request on the connection.
    const std::optional<uint64_t> declared = internal::declaredLength(request);
    // For example, Content-Length 100 with only 40 body bytes recorded makes unread true.
    // writeAnswer is then told that bytes remain unread on the connection.
    const bool unread = tooLarge || (reader && declared && entry.bodySize < *declared);
    // Logged before the answer leaves, so a client holding the answer finds the entry.
    log.append(std::move(entry));
    // The park callback goes through the fault set, so the parked answer waits on the same release
    // as held requests.
    std::optional<AnswerHold> hold;
    if (fault && fault->holdResponseAfter) {
        hold.emplace();
        hold->after = *fault->holdResponseAfter;
        hold->park = [this] { faults.park(); };
    }
    // httplib cuts a file's body to the request's ranges (which it parsed into the request it owns
    // and hands to this handler as const), but keeps the status set here: a ranged answer must
    // say 206, and the ranges must fit the file first.
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    // Ranges apply only to a 200 file answer; an error or non-file answer ignores them.
    const bool ranged = answer.file && answer.status == 200 && !ranges.empty();
    if (ranged && !internal::fitRangesToSize(ranges, answer.fileSize)) {
        ranges.clear();
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(answer.fileSize));
        return;
    }
    internal::writeAnswer(response, answer, cutResponseAfter, std::move(hold), unread);
    // 206 is set after writeAnswer has filled the response, so it is the status that stays on it.
    if (ranged) {
        response.status = 206;
    }
}

// The key is the fixed prefix directly followed by the app token, with no separator.
std::string ServiceEmulator::sessionKeyFor(std::string_view appToken) {
    return std::string(kSessionKeyPrefix) + std::string(appToken);
}

ServiceEmulator::ServiceEmulator() : ServiceEmulator(Options{}) {}

ServiceEmulator::ServiceEmulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// The data folder, when the emulator made it, goes with impl_, after the servers.
ServiceEmulator::~ServiceEmulator() {
    stop();
}

// started is set before anything can fail, so after a failed start a second call throws
// logic_error instead of retrying.
void ServiceEmulator::start() {
    Impl& impl = *impl_;
    if (impl.started) {
        throw std::logic_error("ServiceEmulator: start() called twice");
    }
    impl.started = true;
    // Peers that vanish mid-answer must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    const Options& options = impl.settings.options();
    // If the folder cannot be made, this throws before any server is started.
    impl.data = std::make_unique<internal::DataDir>(options.dataDir);
    try {
        impl.servers.start(
                options.port, options.onePort, options.keepAlive,
                [&impl](Role role, const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader* reader) {
                    impl.handle(role, request, response, reader);
                },
                {kMaxHeaderLines, kMaxHeaderBytes,
                 [&impl](Role role, const internal::HttpServer::RefusedHead& head) {
                     impl.refuseHead(role, head);
                 }});
    } catch (...) {
        // stop() shuts down whatever servers did start before the error is rethrown. data stays
        // set, so dataDir() still reports the folder.
        stop();
        throw;
    }
    // This runs after the servers start because a port of 0 is only resolved then, and
    // storageBase() reads that port.
    impl.data->state().setStorageBase(storageBase());
}

void ServiceEmulator::stop() {
    Impl& impl = *impl_;
    // Faults are stopped first, waking delayed and held requests, so the server stop that joins
    // their threads does not wait on them.
    impl.faults.stop();
    impl.servers.stop();
}

std::string ServiceEmulator::base(Role role) const {
    std::string url = "http://" + address(role) + ":" + std::to_string(port(role));
    if (role == Role::DevApi) {
        url += "/embed";
    }
    return url;
}

std::string ServiceEmulator::apiBase() const {
    return base(Role::Api);
}

std::string ServiceEmulator::cdnApiBase() const {
    return base(Role::CdnApi);
}

std::string ServiceEmulator::devApiBase() const {
    return base(Role::DevApi);
}

std::string ServiceEmulator::fileServerBase() const {
    return base(Role::FileServer);
}

std::string ServiceEmulator::storageBase() const {
    return base(Role::Storage);
}

std::string ServiceEmulator::address(Role role) const {
    return impl_->servers.address(role);
}

int ServiceEmulator::port(Role role) const {
    return impl_->servers.port(role);
}

const std::filesystem::path& ServiceEmulator::dataDir() const {
    // Before start() a static empty path is returned, so the reference stays valid for the caller.
    static const std::filesystem::path beforeStart;
    return impl_->data ? impl_->data->path() : beforeStart;
}

void ServiceEmulator::setRequireSession(bool required) {
    impl_->settings.setRequireSession(required);
}

int64_t ServiceEmulator::sessionCalls() const {
    return impl_->counters.sessionCalls();
}

std::vector<std::string> ServiceEmulator::sessionTokens() const {
    // Until start() creates the data folder, the state-backed accessors here and below return
    // empty results instead of failing.
    return impl_->data ? impl_->data->state().sessionTokens() : std::vector<std::string>{};
}

std::vector<LoggedRequest> ServiceEmulator::requests() const {
    return impl_->log.snapshot();
}

std::vector<LoggedRequest> ServiceEmulator::requestsTo(const std::string& pathPattern) const {
    return impl_->log.matching("", pathPattern);
}

std::vector<LoggedRequest> ServiceEmulator::requestsMatching(std::string_view method,
                                                             const std::string& pathPattern) const {
    return impl_->log.matching(method, pathPattern);
}

bool ServiceEmulator::waitForRequests(
        const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
        std::chrono::milliseconds timeout) const {
    return impl_->log.waitUntil(predicate, timeout);
}

void ServiceEmulator::clearRequests() {
    impl_->log.clear();
}

std::vector<StoredUpload> ServiceEmulator::uploads() const {
    return impl_->data ? impl_->data->state().uploads() : std::vector<StoredUpload>{};
}

size_t ServiceEmulator::maxConcurrentUploads() const {
    return impl_->counters.maxUploadsInFlight();
}

std::vector<DebugReport> ServiceEmulator::debugReports() const {
    return impl_->data ? impl_->data->state().debugReports() : std::vector<DebugReport>{};
}

std::optional<Json> ServiceEmulator::resource(const std::string& token) const {
    return impl_->data ? impl_->data->state().resourceJson(token) : std::nullopt;
}

SeededResource ServiceEmulator::seedResource(MediaKind kind,
                                             const std::string& appToken,
                                             const std::filesystem::path& file) {
    // Unlike the read accessors, seeding needs the data state and throws before start().
    if (!impl_->data) {
        throw std::logic_error("ServiceEmulator: seedResource() before start()");
    }
    return impl_->data->state().seed(kind, appToken, file);
}

}  // namespace pelmar::test
