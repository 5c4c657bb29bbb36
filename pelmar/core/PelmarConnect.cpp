/*
 * Sends HTTP requests to a service for a facade (Pelmar), attaching a session token and auth
 * tokens to requests bound for the service's own origins, and runs file uploads one at a time
 * through background sessions. A request travels from the public get/post/delete wrappers through
 * requestWithCap and sendWithSession to addSessionData and getSession, which shares one "/session"
 * POST among all waiters. It then reaches sendRequest, makeRequestTask and dataTask, which
 * registers the task in requests_ so that detachApplication can end it. JSON answers are parsed
 * inline when small and on parseQueue_ otherwise, then delivered on the URL session's delegate
 * queue. Uploads are made suspended, started through enqueueUpload and tracked per task identifier
 * by the session delegate callbacks; mutex_ guards the session, token and upload state, and
 * applicationMutex_ guards the facade pointer.
 */
#include "pelmar/core/PelmarConnect.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/internal/MultipartBody.h"
#include "pelmar/core/internal/RequestsInFlight.h"
#include "pelmar/core/internal/UploadRequests.h"
#include "pelmar/platform/app/NotificationRequest.h"
#include "pelmar/platform/app/UserNotificationCenter.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/net/URLOrigin.h"
#include "pelmar/platform/net/URLSession.h"

namespace pelmar {

namespace {

// Content type of every form body sent by makeRequestTask and postRawDataWithPath.
constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// A plain prefix test: anything else, "//host/x" included, is treated as a path and resolved under
// the service's API URL.
bool isAbsolute(std::string_view path) {
    return path.starts_with("http://") || path.starts_with("https://");
}

// "k=v&" for every entry of `params` whose value is a string, both sides percent-encoded keeping
// only unreserved characters (so "&", "=", "+" and "/" inside values survive form decoding).
std::string formString(const std::optional<Json>& params) {
    // Empty or non-object params give "", so a GET then ends with a bare "?".
    std::string out;
    if (!params || !params->is_object()) {
        return out;
    }
    for (const auto& [key, value] : params->items()) {
        // Numbers, booleans, null and nested values are dropped, not converted to text.
        if (!value.is_string()) {
            continue;
        }
        out += foundation::percentEncode(key, foundation::kUnreservedChars);
        out += '=';
        out += foundation::percentEncode(value.get_ref<const std::string&>(),
                                         foundation::kUnreservedChars);
        // Every pair keeps its trailing '&', so {"a":"1","b":"x y"} gives "a=1&b=x%20y&".
        out += '&';
    }
    return out;
}

// Strict UTF-8 check: rejects stray continuation bytes, truncated sequences, overlong forms,
// surrogates and code points above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        // Bytes 0x00-0x7F are single-byte characters and need no further checks.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds 6 bits, so E2 82 AC builds 0x2 << 12 | 0x02 << 6 | 0x2C
            // = 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        // The shortest form is required: C0 80 decodes to 0 with length 2 and is refused; ED A0 80
        // decodes to 0xD800 and is refused as a surrogate.
        const bool overlong = (length == 2 && point < 0x80) || (length == 3 && point < 0x800)
                              || (length == 4 && point < 0x10000);
        if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Lets formatURLRequest print a body only when every byte is below 0x80.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The JSON value of an answer when it has the wanted kind. An answer nested deeper than
// kMaxJsonNesting (the value could not be copied) or one whose parsed value could take more than
// kMaxJsonParsedBytes is refused with `error` before it is parsed.
std::optional<Json> parseAnswer(const std::optional<std::string>& data,
                                bool wantArray,
                                std::optional<Error>* error = nullptr) {
    // A missing or empty answer gives no value and leaves `error` untouched.
    if (!data || data->empty()) {
        return std::nullopt;
    }
    // Both limits are checked on the raw text, so an oversized answer never reaches the parser.
    if (!jsonNestsWithin(*data)) {
        if (error != nullptr) {
            *error = net::urlError(net::kURLErrorBadServerResponse,
                                   "the service's answer nests arrays or objects deeper than "
                                           + std::to_string(kMaxJsonNesting) + " levels");
        }
        return std::nullopt;
    }
    if (!jsonParsedBytesWithin(*data)) {
        if (error != nullptr) {
            *error = net::urlError(net::kURLErrorBadServerResponse,
                                   "the service's answer would take more than "
                                           + std::to_string(kMaxJsonParsedBytes >> 20)
                                           + " MiB of memory once parsed");
        }
        return std::nullopt;
    }
    // With exceptions off, malformed text yields a discarded value; that and a value of the wrong
    // kind give no value and no error.
    Json parsed = Json::parse(*data, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || (wantArray ? !parsed.is_array() : !parsed.is_object())) {
        return std::nullopt;
    }
    return parsed;
}

// Builds a random version-4 UUID in upper-case hex, 8-4-4-4-12 form (36 characters plus the
// terminator that text[37] holds).
std::string randomUUID() {
    // Seeded once per thread, so concurrent callers never share generator state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const uint64_t high = generator();
    const uint64_t low = generator();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        // The two 64-bit draws are laid out most significant byte first: bytes 0-7 from `high`,
        // 8-15 from `low`.
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // Keeps the low nibble and sets the version: a drawn 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and sets the top two to 10: a drawn 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The body of an upload that cannot be built: sending it fails at once with the reason.
class FailedBody : public net::BodySource {
public:
    explicit FailedBody(Error error) : error_(std::move(error)) {}

    // Zero, so the request built around it declares a Content-Length of 0.
    int64_t size() const override { return 0; }

    // The stored error is returned on open, so the transfer ends with it through the usual
    // completion path.
    std::optional<Error> open() override { return error_; }

    ReadResult read(std::span<char>) override { return {0, error_}; }

private:
    Error error_;
};

// True when `params` hold what addSessionData attaches: the session token of `appToken` or an
// auth token. Such a request follows redirects only within its own origin.
bool carriesCredentials(const std::optional<Json>& params, const std::string& appToken) {
    if (!params || !params->is_object()) {
        return false;
    }
    // Only field names are checked; a session field for another application token does not count.
    return params->contains(std::string(PelmarConnect::kSessionKeyPrefix) + appToken)
           || params->contains("client_auth") || params->contains("server_auth");
}

// What a diagnostic rendering of a request leaves out: the application token, the session
// token and the auth tokens the request carries, found in it (the path segment after
// "/applications/", the names and values of the session and auth fields of its query, body and
// header fields), each shown as kMasked wherever it occurs.
class SecretMask {
public:
    static constexpr std::string_view kMasked = "***";

    // Collects every secret once, from the URL path, the query, the header fields and a form body.
    explicit SecretMask(const net::URLRequest& request) {
        const std::string_view url = request.url;
        // Only the path part is searched, so "/applications/" inside a query value is not taken as
        // a path segment.
        const std::string_view beforeQuery = url.substr(0, url.find_first_of("?#"));
        if (const size_t at = beforeQuery.find(kApplications); at != std::string_view::npos) {
            const std::string_view rest = beforeQuery.substr(at + kApplications.size());
            // The segment after "/applications/" up to the next '/': ".../v1/applications/T/items"
            // gives "T".
            add(rest.substr(0, rest.find('/')));
        }
        if (const size_t question = url.find('?'); question != std::string_view::npos) {
            const std::string_view query = url.substr(question + 1);
            // The query ends at a fragment, if any.
            addFieldsOf(query.substr(0, query.find('#')));
        }
        for (const auto& [name, value] : request.allHTTPHeaderFields) {
            addField(name, value);
        }
        if (request.httpBody) {
            // The body is read as a form; a non-form body yields no fields.
            addFieldsOf(*request.httpBody);
        }
        // Longest first, so that a secret holding another one is masked whole.
        std::sort(secrets_.begin(), secrets_.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    // `text` with every secret, as it is or percent-encoded, replaced by kMasked.
    std::string apply(std::string text) const {
        for (const std::string& secret : secrets_) {
            size_t at = 0;
            // Scanning resumes after the inserted mask, so "xabab" with secret "ab" becomes
            // "x******".
            while ((at = text.find(secret, at)) != std::string::npos) {
                text.replace(at, secret.size(), kMasked);
                at += kMasked.size();
            }
        }
        return text;
    }

    // A header field's or form field's value: masked whole when its name is that of a secret.
    std::string value(std::string_view name, std::string value) const {
        // A secret-named field hides its value entirely, even when it was not collected as a
        // secret.
        return isSecretName(name) ? std::string(kMasked) : apply(std::move(value));
    }

    // A form text ("k=v&..."), the values of secret fields masked whole.
    std::string form(std::string_view text) const {
        std::string out;
        // Splits on '&'; a pair without '=' is only passed through apply.
        while (!text.empty()) {
            const size_t amp = text.find('&');
            const std::string_view pair = text.substr(0, amp);
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos) {
                out += apply(std::string(pair));
            } else {
                const std::string_view name = pair.substr(0, equals);
                // The decoded name decides whether the value is hidden, but the raw name is what
                // gets printed.
                const std::string decoded =
                        foundation::percentDecode(name).value_or(std::string(name));
                out += apply(std::string(name)) + "="
                       + value(decoded, std::string(pair.substr(equals + 1)));
            }
            // A trailing '&' survives: "a=1&" renders as "a=1&".
            if (amp == std::string_view::npos) {
                break;
            }
            out += '&';
            text.remove_prefix(amp + 1);
        }
        return out;
    }

private:
    static constexpr std::string_view kApplications = "/applications/";

    // The same names addSessionData writes: the session field prefix and the two auth fields.
    static bool isSecretName(std::string_view name) {
        return name.starts_with(PelmarConnect::kSessionKeyPrefix) || name == "client_auth"
               || name == "server_auth";
    }

    void add(std::string_view secret) {
        // An empty secret would match everywhere, so it is skipped.
        if (secret.empty()) {
            return;
        }
        // Each secret is held raw, percent-encoded and percent-decoded, so it is found whichever
        // form the text uses; a failed decode gives "" and is skipped.
        for (std::string text :
             {std::string(secret), foundation::percentEncode(secret, foundation::kUnreservedChars),
              foundation::percentDecode(secret).value_or(std::string())}) {
            // Duplicates are dropped, so a secret that encodes to itself is stored once.
            if (!text.empty()
                && std::find(secrets_.begin(), secrets_.end(), text) == secrets_.end()) {
                secrets_.push_back(std::move(text));
            }
        }
    }

    void addField(std::string_view name, std::string_view value) {
        // The session field's name embeds the application token, so the name itself yields a
        // secret.
        if (name.starts_with(PelmarConnect::kSessionKeyPrefix)) {
            add(name.substr(PelmarConnect::kSessionKeyPrefix.size()));  // the application token
        }
        if (isSecretName(name)) {
            add(value);
        }
    }

    // Mirrors form() in splitting, but collects secrets instead of rendering.
    void addFieldsOf(std::string_view form) {
        while (!form.empty()) {
            const size_t amp = form.find('&');
            const std::string_view pair = form.substr(0, amp);
            const size_t equals = pair.find('=');
            const auto name = foundation::percentDecode(pair.substr(0, equals));
            // Pairs whose name fails to decode, or that have no '=', contribute nothing.
            if (name && equals != std::string_view::npos) {
                const std::string_view raw = pair.substr(equals + 1);
                // The value is decoded when possible; otherwise its raw text is used.
                addField(*name, foundation::percentDecode(raw).value_or(std::string(raw)));
            }
            if (amp == std::string_view::npos) {
                break;
            }
            form.remove_prefix(amp + 1);
        }
    }

    // Sorted longest first once the constructor has filled it.
    std::vector<std::string> secrets_;
};

// Keeps the cancelled code but with its own text; heldUntilDone and didCompleteWithError put it in
// place of a cancellation that follows detachApplication.
Error detachedError() {
    return net::urlError(net::kURLErrorCancelled, "the SDK facade has ended");
}

}  // namespace

// Shared by every client: raised in uploadFileWithPath, lowered in didCompleteWithError when a
// context is found, read by applicationDidEnterBackground.
std::atomic<int64_t> PelmarConnect::uploadsInFlight_{0};

// Per-upload state, stored in backgroundTasksContexts_ under the task identifier by makeUploadTask
// and taken out by didCompleteWithError.
struct PelmarConnect::BackgroundTaskContext {
    DataCallback completion;
    ProgressCallback progress;
    // Filled by didReceiveData; stays empty when the service sends no body.
    std::optional<std::string> responseData;
    // The most body bytes reported so far: a body sent again (on a new connection, after a
    // kept-alive one died) counts from 0 again, which the caller never hears.
    int64_t mostSent = 0;
    // Kept so detachApplication can cancel the upload without the caller's handle.
    Task task;
    // The client stays alive until the upload has ended, so its callback always runs.
    std::shared_ptr<PelmarConnect> owner;
    // Cancelled because the facade ended (guarded by the client's mutex_).
    bool endedByDetach = false;
};

// Construction goes through make_shared, since the methods below rely on shared_from_this and
// weak_from_this.
std::shared_ptr<PelmarConnect> PelmarConnect::create(Pelmar& application) {
    return std::make_shared<PelmarConnect>(Private{}, application);
}

// The parse queue is concurrent by default; setParseQueue can replace it.
PelmarConnect::PelmarConnect(Private, Pelmar& application)
    : requests_(std::make_shared<core::internal::RequestsInFlight>()),
      application_(&application),
      parseQueue_(dispatch::Queue::concurrent("pelmar.connect.parse")) {}

PelmarConnect::~PelmarConnect() = default;

// Read by addSessionData each time it fills a request, so a new token applies to requests whose
// data is added afterwards.
std::optional<std::string> PelmarConnect::clientAuthToken() const {
    MutexLock lock(mutex_);
    return clientAuthToken_;
}

void PelmarConnect::setClientAuthToken(std::optional<std::string> token) {
    MutexLock lock(mutex_);
    clientAuthToken_ = std::move(token);
}

std::optional<std::string> PelmarConnect::serverAuthToken() const {
    MutexLock lock(mutex_);
    return serverAuthToken_;
}

void PelmarConnect::setServerAuthToken(std::optional<std::string> token) {
    MutexLock lock(mutex_);
    serverAuthToken_ = std::move(token);
}

void PelmarConnect::detachApplication() {
    {
        // From here serviceView returns nothing, so new requests fail at once with detachedError.
        WriterMutexLock lock(applicationMutex_);
        application_ = nullptr;
    }
    // Every request still waiting for its answer (the "/session" one too, so that the calls
    // waiting for a session end with it) ends now, whatever the service does.
    requests_->close();
    // Every upload still held ends now, running or waiting for its turn or for a session: each
    // hears that the facade has ended at once, not when its connection goes idle.
    std::vector<Task> uploads;
    {
        // The tasks are cancelled only after the lock is released, because didCompleteWithError
        // takes mutex_.
        MutexLock lock(mutex_);
        for (const auto& [identifier, context] : backgroundTasksContexts_) {
            // Lets didCompleteWithError report the resulting cancellation as detachedError.
            context->endedByDetach = true;
            uploads.push_back(context->task);
        }
    }
    for (const Task& task : uploads) {
        task->cancel();
    }
}

// A snapshot of the facade's settings taken under the reader lock; nullopt once detached.
std::optional<PelmarConnect::ServiceView> PelmarConnect::serviceView() const {
    ReaderMutexLock lock(applicationMutex_);
    if (application_ == nullptr) {
        return std::nullopt;
    }
    ServiceView view;
    view.appToken = application_->getAppToken();
    const PelmarConfig& config = application_->config();
    view.serverAPIUrl = config.serverAPIUrl();
    // The origins of all four configured base URLs; a base without a parsable origin is left out.
    for (const std::string& base : {view.serverAPIUrl, config.cdnAPIUrl(), config.devServerApiUrl(),
                                    config.fileServerUrl()}) {
        if (auto origin = net::urlOrigin(base)) {
            view.origins.push_back(std::move(*origin));
        }
    }
    return view;
}

// Messages are dropped once the facade is detached.
void PelmarConnect::log(std::string_view item) const {
    ReaderMutexLock lock(applicationMutex_);
    if (application_ != nullptr) {
        application_->log(item);
    }
}

// Absolute URLs pass through; a path "/items" under token "T" becomes serverAPIUrl +
// "/v1/applications/T/items".
std::optional<std::string> PelmarConnect::resolve(const std::string& path,
                                                  const ServiceView& view) const {
    if (isAbsolute(path)) {
        return path;
    }
    // No URL when the token is refused, so no request is sent under it.
    if (core::internal::applicationTokenRefusal(view.appToken)) {
        return std::nullopt;
    }
    return view.serverAPIUrl + "/v1/applications/" + view.appToken + path;
}

// Absolute paths and a detached facade give no refusal; sendRequest checks for the detached case
// on its own.
std::optional<Error> PelmarConnect::refusalFor(const std::string& path) const {
    if (isAbsolute(path)) {
        return std::nullopt;
    }
    const auto view = serviceView();
    return view ? core::internal::applicationTokenRefusal(view->appToken) : std::nullopt;
}

// True for relative paths and for absolute URLs whose origin matches a configured one; false for
// any absolute URL after detach.
bool PelmarConnect::isServiceURL(const std::string& path) const {
    if (!isAbsolute(path)) {
        return true;  // resolved against serverAPIUrl
    }
    const auto view = serviceView();
    const auto origin = net::urlOrigin(path);
    return view && origin
           && std::find(view->origins.begin(), view->origins.end(), *origin) != view->origins.end();
}

// Delivered later on the delegate queue, so the caller's callback never runs inside the call that
// started it and runs on the same queue as real completions.
void PelmarConnect::failLater(const DataCallback& callback, Error error) {
    net::URLSession::shared()->delegateQueue()->async(
            [callback, error = std::move(error)] { callback(std::nullopt, nullptr, error); });
}

// Builds a suspended task; callers resume it. POST sends the form as the body; every other method
// appends it as the query.
PelmarConnect::Task PelmarConnect::makeRequestTask(const ServiceView& view,
                                                   const std::string& method,
                                                   const std::string& path,
                                                   const std::optional<Json>& params,
                                                   std::optional<int64_t> answerCap,
                                                   DataCallback callback) {
    // Encoded once: a POST body's length and a GET query both use this text.
    const std::string parameters = formString(params);
    const auto url = resolve(path, view);
    if (!url) {
        return nullptr;  // the callers ask refusalFor() first
    }
    net::URLRequest request(*url, kRequestTimeoutSeconds);
    request.httpMethod = method;
    request.maximumResponseBytes = answerCap;
    // Requests carrying session or auth tokens may follow redirects only within their own origin.
    request.redirectsWithinOriginOnly = carriesCredentials(params, view.appToken);
    if (method == "POST") {
        request.setValue(std::string(kFormContentType), "Content-Type");
        request.setValue(std::to_string(parameters.size()), "Content-Length");
        request.httpBody = parameters;
    } else {
        // Appended even when empty, giving a URL that ends in "?".
        request.url += "?" + parameters;
    }
    return dataTask(std::move(request), std::move(callback));
}

namespace {

// `callback` made to take its task out of `requests` when it completes, and to tell a task that
// the facade's end cancelled as detachedError(). The task's identifier is stored in `identifier`
// once the task is made: its completion runs only after it was resumed or cancelled, which both
// come after the store.
template <class Callback>
auto heldUntilDone(std::shared_ptr<core::internal::RequestsInFlight> requests,
                   std::shared_ptr<std::atomic<uint64_t>> identifier,
                   Callback callback) {
    // The wrapper is generic over the result type, so data and download tasks share it.
    return [requests = std::move(requests), identifier = std::move(identifier),
            callback = std::move(callback)](auto result, PelmarConnect::Response response,
                                            std::optional<Error> error) {
        // The task is removed before its callback runs, whatever the outcome.
        requests->done(identifier->load());
        const bool cancelled = error && error->domain == net::kURLErrorDomain
                               && error->code == net::kURLErrorCancelled;
        // Only cancellations that follow requests->close() are renamed; a caller's own cancel
        // keeps its error.
        if (cancelled && requests->closed()) {
            error = detachedError();
        }
        callback(std::move(result), std::move(response), std::move(error));
    };
}

}  // namespace

// The identifier is shared through a pointer because the callback must exist before the task does;
// the task is returned suspended.
PelmarConnect::Task PelmarConnect::dataTask(net::URLRequest request, DataCallback callback) {
    auto identifier = std::make_shared<std::atomic<uint64_t>>(0);
    Task task = net::URLSession::shared()->dataTask(
            std::move(request), heldUntilDone(requests_, identifier, std::move(callback)));
    identifier->store(task->taskIdentifier());
    // Registering the task lets requests_->close() end it on detach.
    requests_->add(task);
    return task;
}

// Download with no timeout and no session data; started at once.
PelmarConnect::Task PelmarConnect::downloadWithURL(std::string url, DownloadCallback callback) {
    auto identifier = std::make_shared<std::atomic<uint64_t>>(0);
    Task task = net::URLSession::shared()->downloadTask(
            net::URLRequest(std::move(url)),
            heldUntilDone(requests_, identifier, std::move(callback)));
    identifier->store(task->taskIdentifier());
    requests_->add(task);
    task->resume();
    return task;
}

PelmarConnect::Task PelmarConnect::sendRequest(const std::string& method,
                                               const std::string& path,
                                               const std::optional<Json>& params,
                                               std::optional<int64_t> answerCap,
                                               DataCallback callback) {
    // The detach check comes first, so a detached facade reports detachedError rather than a
    // refusal.
    const auto view = serviceView();
    if (!view) {
        failLater(callback, detachedError());
        return nullptr;
    }
    if (auto refusal = refusalFor(path)) {
        failLater(callback, std::move(*refusal));
        return nullptr;
    }
    // Resumed here; the caller receives a running task or nullptr.
    Task task = makeRequestTask(*view, method, path, params, answerCap, std::move(callback));
    task->resume();
    return task;
}

PelmarConnect::Task PelmarConnect::sendWithSession(std::string path,
                                                   std::optional<Json> data,
                                                   Sender send,
                                                   DataCallback callback,
                                                   bool renewOnRefusal) {
    // A relative path under a token that cannot enter a URL asks for no session either.
    if (auto refusal = refusalFor(path)) {
        failLater(callback, std::move(*refusal));
        return nullptr;
    }
    // Kept alive until the session data arrives and, on retry, until the second send.
    auto self = shared_from_this();
    return addSessionData(
            data, path,
            [self, path, data, send, callback = std::move(callback),
             renewOnRefusal](std::optional<Json> params) -> Task {
                // A retry is attempted only when the request carried the current session token;
                // the retry passes false, so a request is repeated at most once.
                const auto used = renewOnRefusal ? self->sessionUsedBy(params) : std::nullopt;
                if (!used) {
                    return send(params, callback);
                }
                // A 401 to a request that carried a session token means the service no longer
                // knows that token (it restarted, or the session expired): the token is dropped,
                // a new session is asked for and the request is made once more. A second 401 is
                // the answer.
                return send(params, [self, path, data, send, callback, used = *used](
                                            std::optional<std::string> bytes, Response response,
                                            std::optional<Error> error) {
                    // Errors and any status other than 401 go to the caller unchanged.
                    if (error || !response || response->statusCode() != kUnauthorizedStatus) {
                        callback(std::move(bytes), std::move(response), std::move(error));
                        return;
                    }
                    self->dropSession(used);
                    // Adds session data again, which starts a new "/session" request because the
                    // refused token was dropped; the caller holds the first attempt's task, not
                    // this one's.
                    self->sendWithSession(path, data, send, callback, /*renewOnRefusal=*/false);
                });
            });
}

// The token and generation a request carried, for dropSession to match later.
std::optional<PelmarConnect::SessionUse> PelmarConnect::sessionUsedBy(
        const std::optional<Json>& params) const {
    if (!params || !params->is_object()) {
        return std::nullopt;
    }
    MutexLock lock(mutex_);
    // No session key means no session has been answered yet.
    if (!sessionKey_) {
        return std::nullopt;
    }
    const auto value = params->find(*sessionKey_);
    if (value == params->end() || !value->is_string()) {
        return std::nullopt;
    }
    return SessionUse{value->get<std::string>(), sessionGeneration_};
}

// Clearing the value makes the next getSession post a new "/session"; sessionKey_ is kept.
void PelmarConnect::dropSession(const SessionUse& use) {
    MutexLock lock(mutex_);
    // Only the token that was refused: a refusal arriving after a new session was had must not
    // drop the new one (even when the service hands out the same text again).
    if (sessionValue_ == use.token && sessionGeneration_ == use.generation) {
        sessionValue_.reset();
    }
}

// No answer cap: the raw bytes are passed through as they arrive.
PelmarConnect::Task PelmarConnect::requestWithMethod(std::string method,
                                                     std::string path,
                                                     std::optional<Json> data,
                                                     DataCallback callback) {
    return requestWithCap(std::move(method), std::move(path), std::move(data), std::nullopt,
                          std::move(callback));
}

// The Sender runs once per attempt, so a retry after a 401 resolves and builds the request again.
PelmarConnect::Task PelmarConnect::requestWithCap(std::string method,
                                                  std::string path,
                                                  std::optional<Json> data,
                                                  std::optional<int64_t> answerCap,
                                                  DataCallback callback) {
    auto self = shared_from_this();
    return sendWithSession(
            path, std::move(data),
            [self, method = std::move(method), path, answerCap](const std::optional<Json>& params,
                                                                DataCallback done) {
                return self->sendRequest(method, path, params, answerCap, std::move(done));
            },
            std::move(callback), /*renewOnRefusal=*/true);
}

// Answers are capped at kMaxServiceAnswerBytes.
PelmarConnect::Task PelmarConnect::requestStringWithMethod(std::string method,
                                                           std::string path,
                                                           std::optional<Json> data,
                                                           StringCallback callback) {
    return requestWithCap(
            std::move(method), std::move(path), std::move(data), kMaxServiceAnswerBytes,
            [callback = std::move(callback)](std::optional<std::string> bytes, Response response,
                                             std::optional<Error> error) {
                std::optional<std::string> text;
                // Empty or invalid UTF-8 bytes give no text but no error either; the response is
                // still passed on.
                if (!error && bytes && !bytes->empty() && isValidUtf8(*bytes)) {
                    text = std::move(bytes);
                }
                callback(std::move(text), std::move(response), std::move(error));
            });
}

PelmarConnect::Task PelmarConnect::requestJSONWithMethod(std::string method,
                                                         std::string path,
                                                         std::optional<Json> data,
                                                         JsonCallback callback) {
    auto self = shared_from_this();
    return requestWithCap(
            std::move(method), std::move(path), std::move(data), kMaxServiceAnswerBytes,
            [self, callback = std::move(callback)](std::optional<std::string> bytes,
                                                   Response response, std::optional<Error> error) {
                // On a transport error nothing is parsed.
                if (error) {
                    callback(std::nullopt, std::move(response), std::move(error));
                    return;
                }
                // A parse failure reaches the callback as the error, together with the response.
                self->parseThen(std::move(bytes), /*wantArray=*/false,
                                [callback, response = std::move(response)](
                                        std::optional<Json> parsed, std::optional<Error> failure) {
                                    callback(std::move(parsed), response, std::move(failure));
                                });
            });
}

// Same as requestJSONWithMethod, but only a top-level array counts as an answer.
PelmarConnect::Task PelmarConnect::requestJSONArrayWithMethod(std::string method,
                                                              std::string path,
                                                              std::optional<Json> data,
                                                              JsonCallback callback) {
    auto self = shared_from_this();
    return requestWithCap(
            std::move(method), std::move(path), std::move(data), kMaxServiceAnswerBytes,
            [self, callback = std::move(callback)](std::optional<std::string> bytes,
                                                   Response response, std::optional<Error> error) {
                if (error) {
                    callback(std::nullopt, std::move(response), std::move(error));
                    return;
                }
                self->parseThen(std::move(bytes), /*wantArray=*/true,
                                [callback, response = std::move(response)](
                                        std::optional<Json> parsed, std::optional<Error> failure) {
                                    callback(std::move(parsed), response, std::move(failure));
                                });
            });
}

// Each wrapper fixes the method; only POST sends its parameters as a body.
PelmarConnect::Task PelmarConnect::getWithPath(std::string path,
                                               std::optional<Json> data,
                                               DataCallback callback) {
    return requestWithMethod("GET", std::move(path), std::move(data), std::move(callback));
}

PelmarConnect::Task PelmarConnect::getStringWithPath(std::string path,
                                                     std::optional<Json> data,
                                                     StringCallback callback) {
    return requestStringWithMethod("GET", std::move(path), std::move(data), std::move(callback));
}

PelmarConnect::Task PelmarConnect::getJsonWithPath(std::string path,
                                                   std::optional<Json> data,
                                                   JsonCallback callback) {
    return requestJSONWithMethod("GET", std::move(path), std::move(data), std::move(callback));
}

PelmarConnect::Task PelmarConnect::getJsonArrayWithPath(std::string path,
                                                        std::optional<Json> data,
                                                        JsonCallback callback) {
    return requestJSONArrayWithMethod("GET", std::move(path), std::move(data), std::move(callback));
}

PelmarConnect::Task PelmarConnect::postWithPath(std::string path,
                                                std::optional<Json> data,
                                                DataCallback callback) {
    return requestWithMethod("POST", std::move(path), std::move(data), std::move(callback));
}

PelmarConnect::Task PelmarConnect::postJsonWithPath(std::string path,
                                                    std::optional<Json> data,
                                                    JsonCallback callback) {
    return requestJSONWithMethod("POST", std::move(path), std::move(data), std::move(callback));
}

// DELETE sends its parameters in the query, as GET does.
PelmarConnect::Task PelmarConnect::deleteWithPath(std::string path,
                                                  std::optional<Json> data,
                                                  DataCallback callback) {
    return requestWithMethod("DELETE", std::move(path), std::move(data), std::move(callback));
}

PelmarConnect::Task PelmarConnect::deleteJsonWithPath(std::string path,
                                                      std::optional<Json> data,
                                                      JsonCallback callback) {
    return requestJSONWithMethod("DELETE", std::move(path), std::move(data), std::move(callback));
}

// The raw data is the body; the parameters, with the session and auth tokens, go into the query
// string.
PelmarConnect::Task PelmarConnect::postRawDataWithPath(std::string path,
                                                       std::string data,
                                                       std::optional<Json> params,
                                                       DataCallback callback) {
    auto self = shared_from_this();
    return sendWithSession(
            path, std::move(params),
            [self, path, data = std::move(data)](const std::optional<Json>& completed,
                                                 DataCallback done) -> Task {
                const auto view = self->serviceView();
                if (!view) {
                    // A facade detached between the session and the send ends here.
                    failLater(done, detachedError());
                    return nullptr;
                }
                const auto url = self->resolve(path, *view);
                if (!url) {
                    // resolve fails only when the token is refused, so the refusal is what the
                    // caller hears.
                    failLater(done, *core::internal::applicationTokenRefusal(view->appToken));
                    return nullptr;
                }
                // The completed parameters, tokens included, travel in the URL.
                net::URLRequest request(*url + "?" + formString(completed), kRequestTimeoutSeconds);
                request.httpMethod = "POST";
                request.redirectsWithinOriginOnly = carriesCredentials(completed, view->appToken);
                request.setValue(std::string(kFormContentType), "Content-Type");
                // No answer cap is set on this request.
                request.setValue(std::to_string(data.size()), "Content-Length");
                request.httpBody = data;
                Task task = self->dataTask(std::move(request), std::move(done));
                task->resume();
                return task;
            },
            std::move(callback), /*renewOnRefusal=*/true);
}

PelmarConnect::Task PelmarConnect::addSessionData(std::optional<Json> data,
                                                  std::string path,
                                                  SessionDataCallback callback) {
    // The session request itself takes no session data, since getSession would otherwise wait on
    // itself.
    if (path == kSessionPath) {
        return callback(std::move(data));
    }
    // Session and auth tokens go only to the service's own hosts.
    const bool attach = isServiceURL(path);
    auto self = shared_from_this();
    return getSession([self, data = std::move(data), attach, callback = std::move(callback)](
                              std::optional<std::string> key, std::optional<std::string> value) {
        // Non-object data is replaced by an empty object, so the caller's values are lost in that
        // case.
        Json completed = data && data->is_object() ? *data : Json::object();
        // Tokens are added only for service URLs and only once a session is held; if the session
        // cannot be had, the request still goes out without them, and the auth tokens go only
        // alongside a session.
        if (attach && key && value) {
            completed[*key] = *value;
            if (auto client = self->clientAuthToken()) {
                completed["client_auth"] = std::move(*client);
            }
            if (auto server = self->serverAuthToken()) {
                completed["server_auth"] = std::move(*server);
            }
        }
        return callback(std::move(completed));
    });
}

// Either calls back at once with a held session or queues the callback for the one "/session"
// request in flight, starting it when none is.
PelmarConnect::Task PelmarConnect::getSession(SessionCallback callback) {
    MutexLock lock(mutex_);
    if (sessionValue_) {
        auto key = sessionKey_;
        auto value = sessionValue_;
        lock.unlock();
        // Called outside the lock, since the callback starts a request that takes mutex_ again.
        return callback(std::move(key), std::move(value));
    }
    // The facade is read without holding mutex_, so that its lock never nests inside ours.
    lock.unlock();
    const auto view = serviceView();
    lock.lock();
    // Checked again because a session may have arrived while the lock was released.
    if (sessionValue_) {
        auto key = sessionKey_;
        auto value = sessionValue_;
        lock.unlock();
        return callback(std::move(key), std::move(value));
    }
    // Queued before the in-flight check, so the callback is never lost.
    sessionWaiters_.push_back(std::move(callback));
    if (sessionTask_) {
        // The caller receives the shared "/session" task; cancelling it ends the wait for every
        // waiter.
        return sessionTask_;  // every waiter shares the one "/session" request in flight
    }
    auto self = shared_from_this();
    Task task;
    if (view) {
        // Goes through dataTask, so detachApplication ends it and sessionAnswered still runs.
        task = makeRequestTask(
                *view, "POST", std::string(kSessionPath), std::nullopt, kMaxServiceAnswerBytes,
                [self](std::optional<std::string> bytes, Response, std::optional<Error> error) {
                    // An error is parsed as no answer, so sessionAnswered still releases the
                    // waiters.
                    self->parseThen(error ? std::nullopt : std::move(bytes), /*wantArray=*/false,
                                    [self](std::optional<Json> answer, std::optional<Error>) {
                                        self->sessionAnswered(answer);
                                    });
                });
    }
    // No task when detached or when the token is refused: every queued waiter is called with no
    // key and no value.
    if (!task) {
        std::vector<SessionCallback> waiters;
        waiters.swap(sessionWaiters_);
        lock.unlock();
        for (auto& waiter : waiters) {
            waiter(std::nullopt, std::nullopt);
        }
        return nullptr;
    }
    // Stored before unlocking so concurrent callers join this request; resumed after unlocking,
    // since its completion takes mutex_.
    sessionTask_ = task;
    lock.unlock();
    task->resume();
    return task;
}

// Applies to parses begun after the change; parseThen copies the queue under the lock.
void PelmarConnect::setParseQueue(std::shared_ptr<dispatch::Queue> queue) {
    MutexLock lock(mutex_);
    parseQueue_ = std::move(queue);
}

void PelmarConnect::parseThen(std::optional<std::string> bytes,
                              bool wantArray,
                              ParsedCallback deliver) {
    // Missing or small answers are parsed on the calling thread; larger ones on parseQueue_, with
    // the result delivered on the delegate queue.
    if (!bytes || bytes->size() <= kInlineParseBytes) {
        std::optional<Error> error;
        auto parsed = parseAnswer(bytes, wantArray, &error);
        deliver(std::move(parsed), std::move(error));
        return;
    }
    std::shared_ptr<dispatch::Queue> queue;
    {
        MutexLock lock(mutex_);
        queue = parseQueue_;
    }
    queue->async([bytes = std::move(bytes), wantArray, deliver = std::move(deliver)] {
        std::optional<Error> error;
        // Held by a shared pointer so the delivering closure carries a pointer rather than the
        // parsed tree.
        auto parsed = std::make_shared<std::optional<Json>>(parseAnswer(bytes, wantArray, &error));
        net::URLSession::shared()->delegateQueue()->async(
                [parsed, error = std::move(error), deliver] {
                    deliver(std::move(*parsed), error);
                });
    });
}

void PelmarConnect::sessionAnswered(const std::optional<Json>& answer) {
    // Read before taking mutex_, as in getSession.
    const auto view = serviceView();
    std::vector<SessionCallback> waiters;
    std::optional<std::string> key;
    std::optional<std::string> value;
    {
        MutexLock lock(mutex_);
        // Cleared first, so the next getSession without a held value starts a new request.
        sessionTask_.reset();
        if (answer) {
            auto token = answer->find("token");
            // A token once held is never replaced by a worse answer.
            if (token != answer->end() && token->is_string()) {
                sessionValue_ = token->get<std::string>();
                // Rises with each new token, even one with the same text, so dropSession can tell
                // sessions apart.
                ++sessionGeneration_;
            }
            if (view) {
                // The field name is the prefix plus the current application token.
                sessionKey_ = std::string(kSessionKeyPrefix) + view->appToken;
            }
        }
        // Waiters are taken under the lock and called after it, each with the same key and value,
        // possibly none.
        waiters.swap(sessionWaiters_);
        key = sessionKey_;
        value = sessionValue_;
    }
    for (auto& waiter : waiters) {
        waiter(key, value);  // the tasks they start are their own business
    }
}

// Renders a request for logs with all secrets collected by SecretMask shown as "***".
std::string PelmarConnect::formatURLRequest(const net::URLRequest& request) {
    const SecretMask mask(request);
    std::string out = "\n-- REQUEST -----------------\nURL: ";
    // The URL passes through redactedURL first, then the mask.
    out += request.url.empty() ? "nil" : mask.apply(foundation::redactedURL(request.url));
    out += "\nMETHOD: ";
    out += request.httpMethod.empty() ? "nil" : request.httpMethod;
    out += "\n";
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
        // Header names pass through apply too, since a session field name contains the application
        // token.
        out += mask.apply(name) + ": " + mask.value(name, value) + "\n";
    }
    // Binary or non-ASCII bodies print as nil.
    if (request.httpBody && isAscii(*request.httpBody)) {
        out += "BODY: " + mask.form(*request.httpBody) + "\n";
    } else {
        out += "BODY: nil\n";
    }
    out += "----------------------------\n";
    return out;
}

PelmarConnect::Task PelmarConnect::uploadFileWithPath(std::string url,
                                                      std::optional<Json> parameters,
                                                      std::string identifier,
                                                      std::string filePath,
                                                      std::string fileName,
                                                      std::string mimeType,
                                                      std::string fileExtension,
                                                      DataCallback callback,
                                                      ProgressCallback progress) {
    // Counted before anything else, so applicationDidEnterBackground sees an upload still waiting
    // for its session.
    uploadsInFlight_.fetch_add(1);
    // The upload's own task is made (suspended) and returned at once, so that whoever holds it
    // cancels this transfer and never the shared "/session" request. Only its start waits until
    // a session is held; the completed dictionary is not used, because the storage form carries
    // exactly the caller's fields and never the session or auth tokens.
    Task task = makeUploadTask(url, parameters, identifier, filePath, fileName, mimeType,
                               fileExtension, std::move(callback), std::move(progress));
    auto self = shared_from_this();
    // Runs even when no session is had, since getSession calls its waiters with no values; the
    // upload is then enqueued all the same.
    addSessionData(parameters, url, [self, task](std::optional<Json>) {
        self->enqueueUpload(task);
        return task;
    });
    return task;
}

PelmarConnect::Task PelmarConnect::makeUploadTask(const std::string& url,
                                                  const std::optional<Json>& parameters,
                                                  const std::string& identifier,
                                                  const std::string& filePath,
                                                  const std::string& fileName,
                                                  const std::string& mimeType,
                                                  const std::string& fileExtension,
                                                  DataCallback callback,
                                                  ProgressCallback progress) {
    // A missing parameter object becomes an empty one.
    auto made = core::internal::MultipartBody::create(parameters.value_or(Json::object()), filePath,
                                                      fileName, mimeType, fileExtension);
    std::shared_ptr<net::BodySource> body = made.body;
    // A body that cannot be built becomes a FailedBody, so the error reaches the caller through
    // the normal completion.
    if (!body) {
        body = std::make_shared<FailedBody>(std::move(*made.error));
    }
    net::URLRequest request(url, kRequestTimeoutSeconds);
    request.httpMethod = "POST";
    request.maximumResponseBytes = kMaxServiceAnswerBytes;
    request.setValue(core::internal::MultipartBody::contentType(), "Content-Type");
    request.setValue(std::to_string(body->size()), "Content-Length");

    // Each upload gets its own background session, with this client as its delegate through a weak
    // reference.
    auto session = net::URLSession::create(net::URLSessionConfiguration::background(identifier),
                                           weak_from_this());
    Task task = session->uploadTask(std::move(request), std::move(body));
    // The session is invalidated once its tasks finish; the upload task itself runs on.
    session->finishTasksAndInvalidate();

    auto context = std::make_shared<BackgroundTaskContext>();
    context->completion = std::move(callback);
    context->progress = std::move(progress);
    context->task = task;
    context->owner = shared_from_this();
    {
        MutexLock lock(mutex_);
        // Registered before the task can start, so every delegate callback finds its context.
        backgroundTasksContexts_.emplace(task->taskIdentifier(), std::move(context));
    }
    return task;
}

// Runs at most one upload at a time; later ones wait in order of arrival.
void PelmarConnect::enqueueUpload(const Task& task) {
    {
        MutexLock lock(mutex_);
        if (!backgroundTasksContexts_.contains(task->taskIdentifier())) {
            return;  // it ended (cancelled) while waiting for the session
        }
        if (uploadRunning_) {
            uploadWaiting_.push_back(task);
            return;
        }
        // Marked running under the lock, resumed outside it.
        uploadRunning_ = task;
    }
    task->resume();
}

// Returns the upload to resume next, or nullptr when the finished one was not the running one.
PelmarConnect::Task PelmarConnect::releaseUpload(const Task& task) {
    MutexLock lock(mutex_);
    if (uploadRunning_ != task) {
        // Ended while waiting (cancelled before its turn).
        std::erase(uploadWaiting_, task);
        return nullptr;
    }
    uploadRunning_.reset();
    if (!uploadWaiting_.empty()) {
        uploadRunning_ = std::move(uploadWaiting_.front());
        uploadWaiting_.pop_front();
    }
    return uploadRunning_;
}

// Appends each chunk to the upload's answer under mutex_.
void PelmarConnect::didReceiveData(net::URLSession&,
                                   const std::shared_ptr<net::URLSessionTask>& task,
                                   const std::string& data) {
    {
        MutexLock lock(mutex_);
        auto it = backgroundTasksContexts_.find(task->taskIdentifier());
        if (it != backgroundTasksContexts_.end()) {
            auto& responseData = it->second->responseData;
            if (!responseData) {
                responseData.emplace();
            }
            responseData->append(data);
            return;
        }
    }
    log("context was not found");
}

// Reports progress only when the total sent grows past the best so far: after 100 bytes, a resend
// reporting 50, 100 and 150 surfaces only 150.
void PelmarConnect::didSendBodyData(net::URLSession&,
                                    const std::shared_ptr<net::URLSessionTask>& task,
                                    int64_t,
                                    int64_t totalBytesSent,
                                    int64_t totalBytesExpectedToSend) {
    ProgressCallback progress;
    {
        MutexLock lock(mutex_);
        auto it = backgroundTasksContexts_.find(task->taskIdentifier());
        // An unknown task is logged; a known one with no progress callback, or no growth, is
        // passed over silently.
        if (it == backgroundTasksContexts_.end()) {
            progress = nullptr;
        } else if (!it->second->progress || totalBytesSent <= it->second->mostSent) {
            return;
        } else {
            it->second->mostSent = totalBytesSent;
            progress = it->second->progress;
        }
    }
    if (!progress) {
        log("context was not found");
        return;
    }
    // Called outside the lock.
    progress(totalBytesSent, totalBytesExpectedToSend);
}

// Ends an upload: its context is taken out, the next upload is chosen, the counter drops and the
// caller hears the outcome.
void PelmarConnect::didCompleteWithError(net::URLSession&,
                                         const std::shared_ptr<net::URLSessionTask>& task,
                                         const std::optional<Error>& error) {
    std::shared_ptr<BackgroundTaskContext> context;
    bool endedByDetach = false;
    {
        MutexLock lock(mutex_);
        auto it = backgroundTasksContexts_.find(task->taskIdentifier());
        if (it != backgroundTasksContexts_.end()) {
            // Taken out under the lock, so a repeated completion for the same task finds nothing.
            context = std::move(it->second);
            endedByDetach = context->endedByDetach;
            backgroundTasksContexts_.erase(it);
        }
    }
    if (!context) {
        log("context was not found");
        return;
    }
    // Released before the caller's completion, but the next upload resumes only afterwards.
    Task next = releaseUpload(task);
    uploadsInFlight_.fetch_sub(1);
    if (context->completion) {
        const bool cancelled = error && error->domain == net::kURLErrorDomain
                               && error->code == net::kURLErrorCancelled;
        // The collected answer, the task's response, and the error, with a cancellation caused by
        // detachApplication reported as detachedError.
        context->completion(std::move(context->responseData), task->response(),
                            endedByDetach && cancelled ? detachedError() : error);
    }
    // The next upload starts only after this one's completion has been delivered.
    if (next) {
        next->resume();
    }
}

void PelmarConnect::applicationDidEnterBackground() {
    // Counts uploads of every client, including those still waiting for a session or their turn.
    if (uploadsInFlight_.load() > 0) {
        askUserToGoBackToTheAppToContinueUpload();
    }
}

void PelmarConnect::askUserToGoBackToTheAppToContinueUpload() {
    // A single local notification, due kReturnNoticeDelaySeconds from the wall clock; nothing is
    // scheduled if that time has no local date.
    const auto fireDate =
            app::DateComponents::local(dispatch::clock().wallNow() + kReturnNoticeDelaySeconds);
    if (!fireDate) {
        return;
    }
    app::NotificationRequest request;
    // A fresh identifier for each notice.
    request.identifier = randomUUID();
    request.content.title = std::string(kReturnNoticeTitle);
    request.content.body = std::string(kReturnNoticeBody);
    request.trigger = app::CalendarNotificationTrigger{*fireDate, /*repeats=*/false};
    app::UserNotificationCenter::current().add(std::move(request));
}

void PelmarConnect::appWakeupSignalTaskComplete(std::string_view identifier) {
    // Other session identifiers are ignored.
    if (identifier != kWakeupSessionIdentifier) {
        return;
    }
    // Every upload reports its own outcome when its transfer ends; completing one here would
    // report an unfinished (or unrelated) upload as a success.
    log("background session events finished for " + std::string(identifier));
}

// Read by callers outside the upload flow; the count is shared by all clients.
int64_t PelmarConnect::uploadsInFlight() {
    return uploadsInFlight_.load();
}

}  // namespace pelmar
