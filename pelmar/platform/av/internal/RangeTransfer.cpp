#include "pelmar/platform/av/internal/RangeTransfer.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/PlaylistBudget.h"
#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/net/TransferSecurity.h"

namespace pelmar::av::internal {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// One part of `url`, lower-cased; empty when it has none.
std::string partOf(CURLU* url, CURLUPart what, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(url, what, &raw, flags) != CURLUE_OK) {
        return {};
    }
    const std::unique_ptr<char, TextDeleter> text(raw);
    std::string part(text.get());
    for (char& c : part) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return part;
}

// "scheme://host:port" of `url` (the port given or the scheme's own), lower-cased: never its
// user name or password. Empty when `url` cannot be read.
std::string originOf(const char* url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || url == nullptr
        || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) {
        return {};
    }
    return partOf(parsed.get(), CURLUPART_SCHEME, 0) + "://"
           + partOf(parsed.get(), CURLUPART_HOST, 0) + ":"
           + partOf(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::string shown(const std::string& validator) {
    return validator.empty() ? std::string("none") : printableOf(validator);
}

}  // namespace

RetryLimits::Clock::duration RetryLimits::timeout() const {
    return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.1, timeoutSeconds)));
}

RetryLimits::Clock::duration RetryLimits::stall() const {
    return timeout() / kStallsPerTimeout;
}

RetryLimits::Clock::duration RetryLimits::backOff(int failed) const {
    auto pause = std::chrono::duration_cast<Clock::duration>(firstBackOff);
    for (int i = 1; i < failed && pause < maxBackOff; ++i) {
        pause *= 2;
    }
    return std::min(pause, std::chrono::duration_cast<Clock::duration>(maxBackOff));
}

std::string MovieIdentity::ifRange() const {
    if (!etag_.empty() && !etag_.starts_with("W/")) {
        return etag_;
    }
    return lastModified_;
}

std::optional<std::string> MovieIdentity::check(const ReplyHead& head,
                                                const std::string& origin,
                                                Body body) {
    if (!seen_) {
        seen_ = true;
        etag_ = head.etag;
        lastModified_ = head.lastModified;
        origin_ = origin;
        return std::nullopt;
    }
    if (origin != origin_) {
        return "a range of the movie was answered by another server (" + printableOf(origin)
               + ", not " + printableOf(origin_) + ")";
    }
    // An answer without a body is judged by a validator only when it carries one.
    const bool bytes = body != Body::None;
    const bool held = !etag_.empty() || !lastModified_.empty();
    if (!etag_.empty() && head.etag != etag_ && (bytes || !head.etag.empty())) {
        return "the movie changed on the server while it was fetched (ETag " + shown(etag_)
               + ", then " + shown(head.etag) + ")";
    }
    if (etag_.empty() && !lastModified_.empty() && head.lastModified != lastModified_
        && (bytes || !head.lastModified.empty())) {
        return "the movie changed on the server while it was fetched (modified "
               + shown(lastModified_) + ", then " + shown(head.lastModified) + ")";
    }
    if (!bytes) {
        return std::nullopt;
    }
    if (!held) {
        etag_ = head.etag;
        lastModified_ = head.lastModified;
    }
    if (body == Body::Whole && rangesAnswered && !held) {
        return "the movie changed on the server while it was fetched (a range request was "
               "answered with the whole file)";
    }
    return std::nullopt;
}

CurlEnding curlEnding(CURLcode code, const char* detail) {
    const std::string why = foundation::escapeControls(
            detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code));
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        // A TLS handshake reset, an HTTP/2 stream or connection reset: each passes like a
        // connection that broke off.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {true, AVERROR(EIO), "the connection broke off (" + why + ")"};
        case CURLE_OPERATION_TIMEDOUT:
            return {true, AVERROR(ETIMEDOUT), "the connection timed out (" + why + ")"};
        // A server restarting: refused like one that is silent, it is asked again.
        case CURLE_COULDNT_CONNECT:
            return {true, AVERROR(ECONNREFUSED), "the connection was refused (" + why + ")"};
        // A resolver briefly unreachable.
        case CURLE_COULDNT_RESOLVE_HOST:
            return {true, AVERROR(EHOSTUNREACH), "the host name was not found (" + why + ")"};
        // Only a peer that failed verification is untrusted.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return {false, AVERROR(EACCES), "the server's certificate is not trusted: " + why};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {false, AVERROR(EPROTONOSUPPORT), "only http and https are fetched: " + why};
        default:
            return {false, AVERROR(EIO), why};
    }
}

HttpFailure httpFailure(long status) {
    const std::string why = "the server answered HTTP " + std::to_string(status);
    if (status == 404 || status == 410) {
        return {AVERROR_HTTP_NOT_FOUND, why};
    }
    if (status == 401) {
        return {AVERROR_HTTP_UNAUTHORIZED, why};
    }
    if (status == 403) {
        return {AVERROR_HTTP_FORBIDDEN, why};
    }
    if (status >= 400 && status < 500) {
        return {AVERROR_HTTP_OTHER_4XX, why};
    }
    if (status >= 500) {
        return {AVERROR_HTTP_SERVER_ERROR, why};
    }
    return {AVERROR(EIO), why};
}

int64_t RangeTransfer::needOf(const ByteCache& cache, FetchRequest request) {
    const int64_t missing = cache.firstMissingAt(request.start);
    return missing >= request.start ? missing : request.start;
}

std::unique_ptr<RangeTransfer> RangeTransfer::make(const std::string& url,
                                                   long connectTimeoutSeconds,
                                                   ByteCache& cache,
                                                   MovieIdentity& identity,
                                                   const std::function<void()>& progressed,
                                                   FetchRequest request) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    std::unique_ptr<RangeTransfer> transfer(
            new RangeTransfer(easy, cache, identity, progressed, request, needOf(cache, request)));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    net::configureMediaTransfer(easy, url);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &RangeTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RangeTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errors_);
    return transfer;
}

RangeTransfer::RangeTransfer(CURL* easy,
                             ByteCache& cache,
                             MovieIdentity& identity,
                             const std::function<void()>& progressed,
                             FetchRequest request,
                             int64_t need)
    : easy_(easy),
      cache_(cache),
      identity_(identity),
      progressed_(progressed),
      request_(request),
      need_(need),
      limit_(request.end),
      position_(request.start) {}

RangeTransfer::~RangeTransfer() {
    detach();
    // Before the header list and the error buffer it points to go.
    easy_.reset();
}

void RangeTransfer::begin(CURLM* multi) {
    range_ = std::to_string(request_.start) + "-"
             + (request_.end > request_.start ? std::to_string(request_.end - 1) : std::string());
    const std::string ifRange = identity_.ifRange();
    if (!ifRange.empty()) {
        fields_.reset(curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str()));
    }
    curl_easy_setopt(easy_.get(), CURLOPT_RANGE, range_.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, fields_.get());
    curl_multi_add_handle(multi, easy_.get());
    multi_ = multi;
    started_ = Clock::now();
}

FetchRequest RangeTransfer::coming() const {
    return {std::max(position_, need_), limit_};
}

bool RangeTransfer::limitTo(int64_t offset) {
    const FetchRequest left = coming();
    if (offset < left.start || (left.end >= 0 && offset >= left.end)) {
        return false;
    }
    limit_ = offset;
    return limit_ <= left.start;
}

void RangeTransfer::readTo(int64_t end, Clock::time_point now) {
    if (end > request_.start && end <= position_) {
        lastRead_ = now;
    }
}

bool RangeTransfer::inUse(const std::vector<int64_t>& waits,
                          Clock::time_point now,
                          Clock::duration recent) const {
    const FetchRequest left = coming();
    for (const int64_t wait : waits) {
        if (wait >= left.start && (left.end < 0 || wait < left.end)) {
            return true;
        }
    }
    return lastRead_ && now - *lastRead_ < recent;
}

bool RangeTransfer::stalled(Clock::time_point now, Clock::duration stall) const {
    return now - lastHeard_.value_or(started_) >= stall;
}

size_t RangeTransfer::onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<RangeTransfer*>(userdata);
    self->headerBytes_ += static_cast<int64_t>(size * count);
    if (self->headerBytes_ > kMaxHeaderBytes) {
        self->failure_ = Failure{AVERROR_INVALIDDATA, "more than " + std::to_string(kMaxHeaderBytes)
                                                              + " bytes of header fields"};
        return 0;
    }
    self->head_.take(std::string_view(data, size * count));
    return size * count;
}

std::string RangeTransfer::redirect() const {
    if (head_.location.empty()) {
        return {};
    }
    char* answering = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &answering);
    return PlaylistBudget::resolve(answering != nullptr ? answering : "", head_.location);
}

size_t RangeTransfer::onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<RangeTransfer*>(userdata);
    const size_t bytes = size * count;
    if (!self->takeAnswer()) {
        return 0;
    }
    self->lastHeard_ = Clock::now();
    self->received_ += static_cast<int64_t>(bytes);
    if (self->discard_) {
        return bytes;
    }
    const int64_t before = self->added_;
    const size_t taken = self->take(data, bytes);
    if (self->added_ > before && self->progressed_) {
        self->progressed_();
    }
    return taken;
}

// Stores what of `bytes` (arriving at position_) the cache does not hold; answers `bytes`, or
// less to end the request (at its limit, where held bytes begin, or on a failure).
size_t RangeTransfer::take(const char* data, size_t bytes) {
    const bool partial = status_ == 206;
    size_t used = 0;
    while (used < bytes) {
        const int64_t at = position_;
        if (partial && limit_ >= 0 && at >= limit_) {
            reachedEnd_ = true;
            return 0;
        }
        int64_t n = static_cast<int64_t>(bytes - used);
        if (partial && limit_ >= 0) {
            n = std::min(n, limit_ - at);
        }
        const int64_t missing = cache_.firstMissingAt(at);
        if (missing != at) {
            // Held already: a partial answer for need() ends here (the bytes on from here came
            // another way); anything else passes over them.
            if (partial && at >= need_) {
                reachedEnd_ = true;
                return 0;
            }
            n = std::min(n, missing - at);
            position_ += n;
            used += static_cast<size_t>(n);
            continue;
        }
        const int64_t end = cache_.missingEndAt(at);
        if (end >= 0) {
            n = std::min(n, end - at);
        }
        if (!cache_.store(at, reinterpret_cast<const uint8_t*>(data + used),
                          static_cast<size_t>(n))) {
            failure_ = Failure{cache_.failure(), cache_.failureText()};
            return 0;
        }
        position_ += n;
        added_ += n;
        used += static_cast<size_t>(n);
    }
    return bytes;
}

// Looks at the answer's head once, before its first body byte (or at its end); false when it
// is refused (failure_ says why).
bool RangeTransfer::takeAnswer() {
    if (answered_) {
        return !failure_ && !refusedStatus_;
    }
    answered_ = true;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
    const auto refuse = [this](int averror, std::string why) {
        failure_ = Failure{averror, std::move(why)};
        return false;
    };
    if (status_ != 200 && status_ != 206 && status_ != 416) {
        refusedStatus_ = true;
        return false;
    }
    // Every answer, a 416 too, is about the same file from the same server, or refused.
    const char* url = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
    location_ = url != nullptr ? url : "";
    curl_off_t length = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const bool empty = status_ == 416 || (status_ == 206 && !head_.range && length == 0);
    using Body = MovieIdentity::Body;
    const Body body = empty ? Body::None : status_ == 206 ? Body::Range : Body::Whole;
    if (auto changed = identity_.check(head_, originOf(url), body)) {
        return refuse(AVERROR(EIO), std::move(*changed));
    }
    const int64_t known = cache_.knownSize();
    int64_t total = -1;
    if (status_ == 206 && !head_.range && length == 0) {
        // An empty partial answer: nothing there (past the end of a size given as "*").
        discard_ = true;
    } else if (status_ == 206) {
        if (!head_.range || head_.range->first < 0) {
            return refuse(AVERROR_INVALIDDATA,
                          "the server's partial answer names no usable byte range");
        }
        identity_.rangesAnswered = true;
        // Stored where the server says its bytes lie, whatever was asked.
        position_ = head_.range->first;
        // A size given as "*" stays unknown: an answer that ends short of what was asked is
        // only as much as the server sends at once.
        total = head_.range->total;
    } else if (status_ == 200) {
        // After ranges were answered, the whole file with the validator held (checked above) is
        // the same file from a server that did not take this range.
        identity_.rangesIgnored = identity_.rangesIgnored || !identity_.rangesAnswered;
        position_ = 0;
        // The whole file comes, whatever was asked.
        limit_ = -1;
        total = length;
    } else {
        // 416: nothing there; the size, when the answer gives it.
        discard_ = true;
        total = head_.range ? head_.range->total : -1;
    }
    if (total >= 0 && known >= 0 && total != known) {
        return refuse(AVERROR(EIO), "the movie changed on the server while it was fetched ("
                                            + std::to_string(known) + " bytes, then "
                                            + std::to_string(total) + ")");
    }
    // A movie of unknown size that was found to end by some byte has nothing there or after.
    const int64_t bound = known < 0 ? cache_.endBound() : -1;
    const int64_t reaches = status_ == 206 && head_.range ? head_.range->last + 1 : total;
    if (bound >= 0 && reaches > bound) {
        const std::string was = "it ended by byte " + std::to_string(bound);
        return refuse(AVERROR(EIO), "the movie changed on the server while it was fetched (" + was
                                            + ", then went on to byte " + std::to_string(reaches)
                                            + ")");
    }
    if (!cache_.begin(total >= 0 ? total : known)) {
        failure_ = Failure{cache_.failure(), cache_.failureText()};
        return false;
    }
    return true;
}

RangeTransfer::Ended RangeTransfer::finish(std::optional<CURLcode> result) {
    detach();
    if (refusedStatus_) {
        return Ended::Status;
    }
    if (failure_) {
        return Ended::Failed;
    }
    if (reachedEnd_) {
        return Ended::Done;
    }
    if (!result) {
        return Ended::Silent;
    }
    if (*result != CURLE_OK) {
        curlResult_ = *result;
        return Ended::Broken;
    }
    if (!takeAnswer()) {
        return refusedStatus_ ? Ended::Status : Ended::Failed;
    }
    return settle();
}

// A request the server answered in full: what it tells of the movie's end.
RangeTransfer::Ended RangeTransfer::settle() {
    if (status_ == 200) {
        wholeArrived_ = true;
        return Ended::Done;
    }
    const auto stretches = cache_.stretches();
    const int64_t heldEnd = stretches.empty() ? 0 : stretches.rbegin()->second;
    const bool nothing = status_ == 416 || received_ == 0;
    if (nothing && cache_.knownSize() < 0) {
        // A size given as "*": a 416 or an empty answer right after what is held is the end;
        // one further on says only that the end lies there or before.
        if (request_.start < heldEnd) {
            failure_ = Failure{AVERROR(EIO), "the server refused bytes inside the movie"};
            return Ended::Failed;
        }
        if (request_.start == heldEnd) {
            cache_.begin(request_.start);
        } else {
            cache_.endsBy(request_.start);
        }
        return Ended::Done;
    }
    const int64_t known = cache_.knownSize();
    if (status_ == 416 && (known < 0 || request_.start < known)) {
        failure_ = Failure{AVERROR(EIO), "the server refused bytes inside the movie"};
        return Ended::Failed;
    }
    return Ended::Done;
}

std::string RangeTransfer::why() const {
    if (status_ == 200) {
        return "the server ignores byte ranges, and its answers end before the bytes not held yet";
    }
    if (status_ == 206 && received_ > 0) {
        return "the server answered bytes other than those asked for";
    }
    return "the server sent nothing";
}

void RangeTransfer::detach() {
    if (multi_ != nullptr) {
        curl_multi_remove_handle(multi_, easy_.get());
        multi_ = nullptr;
    }
}

}  // namespace pelmar::av::internal
