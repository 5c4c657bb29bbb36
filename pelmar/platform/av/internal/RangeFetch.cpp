#include "pelmar/platform/av/internal/RangeFetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FetchPlan.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/TransferSecurity.h"

namespace pelmar::av::internal {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using foundation::startsWithNoCase;

struct Failure {
    int averror = 0;
    std::string why;
};

Failure httpFailure(long status) {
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

Failure curlFailure(CURLcode code, const char* detail) {
    std::string why = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CONNECT_ERROR:
            return {AVERROR(EACCES), "the server's certificate is not trusted: " + why};
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return {AVERROR(ECONNREFUSED), why};
        case CURLE_OPERATION_TIMEDOUT:
            return {AVERROR(ETIMEDOUT), why};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {AVERROR(EPROTONOSUPPORT), "only http and https are fetched: " + why};
        default:
            return {AVERROR(EIO), why};
    }
}

// A transfer that ended this way may be asked again from where it stopped.
bool brokeOff(CURLcode code) {
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
            return true;
        default:
            return false;
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty()
           && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'
               || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<int64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "bytes first-last/total", "bytes first-last/*" or "bytes */total"; -1 for what it leaves out.
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;
};

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trimmed(value);
    if (!startsWithNoCase(value, "bytes ")) {
        return std::nullopt;
    }
    value = trimmed(value.substr(6));
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string_view span = value.substr(0, slash);
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        const auto parsed = number(total);
        if (!parsed) {
            return std::nullopt;
        }
        range.total = *parsed;
    }
    if (span == "*") {
        return range;
    }
    const auto dash = span.find('-');
    const auto first = dash == std::string_view::npos ? std::nullopt : number(span.substr(0, dash));
    const auto last = dash == std::string_view::npos ? std::nullopt : number(span.substr(dash + 1));
    if (!first || !last || *last < *first || (range.total >= 0 && *last >= range.total)) {
        return std::nullopt;
    }
    range.first = *first;
    range.last = *last;
    return range;
}

// The header fields of the answer under way (those of a redirect or an interim answer are
// forgotten at the next status line).
struct Head {
    std::optional<ContentRange> range;
    bool rangeUnreadable = false;
    std::string etag;
    std::string lastModified;
};

// What the first answer said about the movie; later answers must say the same.
class Validator {
public:
    // The If-Range value for later requests: a strong ETag, else the Last-Modified date.
    std::string ifRange() const {
        if (!etag_.empty() && !etag_.starts_with("W/")) {
            return etag_;
        }
        return lastModified_;
    }

    // Why `head` is not an answer about the same file; none when it is (the first answer is).
    std::optional<std::string> check(const Head& head) {
        if (!seen_) {
            seen_ = true;
            etag_ = head.etag;
            lastModified_ = head.lastModified;
            return std::nullopt;
        }
        if (!etag_.empty() && !head.etag.empty() && head.etag != etag_) {
            return "the movie changed on the server while it was fetched (ETag " + etag_ + ", then "
                   + head.etag + ")";
        }
        if (etag_.empty() && !lastModified_.empty() && !head.lastModified.empty()
            && head.lastModified != lastModified_) {
            return "the movie changed on the server while it was fetched (modified " + lastModified_
                   + ", then " + head.lastModified + ")";
        }
        return std::nullopt;
    }

    bool seen() const { return seen_; }

private:
    bool seen_ = false;
    std::string etag_;
    std::string lastModified_;
};

// What the fetch has learnt across its requests.
struct Knowledge {
    Validator validator;
    // A 206 came: a later 200 means the file changed.
    bool rangesAnswered = false;
    // A 200 came: the server can only be read whole.
    bool rangesIgnored = false;
};

enum class Outcome { Complete, BrokeOff, Failed, Stopped };

// One request of the plan, carried out: where its bytes go and whether its answer is believed.
class Transfer {
public:
    Transfer(ByteCache& cache,
             const RangeFetch::Controls& controls,
             Knowledge& knowledge,
             CURL* easy,
             FetchRequest request)
        : cache_(cache),
          controls_(controls),
          knowledge_(knowledge),
          easy_(easy),
          request_(request),
          position_(request.start) {}

    static size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
        auto* self = static_cast<Transfer*>(userdata);
        const std::string_view line(data, size * count);
        const auto colon = line.find(':');
        const auto value = colon == std::string_view::npos ? std::string_view()
                                                           : trimmed(line.substr(colon + 1));
        if (startsWithNoCase(line, "http/")) {
            self->head_ = {};
        } else if (startsWithNoCase(line, "content-range:")) {
            self->head_.range = parseContentRange(value);
            self->head_.rangeUnreadable = !self->head_.range;
        } else if (startsWithNoCase(line, "etag:")) {
            self->head_.etag = value;
        } else if (startsWithNoCase(line, "last-modified:")) {
            self->head_.lastModified = value;
        }
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* userdata) {
        auto* self = static_cast<Transfer*>(userdata);
        const size_t bytes = size * count;
        if (!self->takeAnswer()) {
            return 0;
        }
        if (self->discard_) {
            return bytes;
        }
        // Bytes another request has brought meanwhile (a reader's, ahead of this one) are not
        // fetched again: a partial answer ends where they begin.
        const size_t kept = self->status_ == 206 ? self->missingPart(bytes) : bytes;
        if (kept > 0
            && !self->cache_.store(self->position_, reinterpret_cast<const uint8_t*>(data), kept)) {
            self->failure_ = Failure{self->cache_.failure(), self->cache_.failureText()};
            return 0;
        }
        self->position_ += static_cast<int64_t>(kept);
        self->received_ += static_cast<int64_t>(kept);
        self->lastByte_ = Clock::now();
        if (self->controls_.progressed) {
            self->controls_.progressed();
        }
        if (kept < bytes) {
            self->reachedHeld_ = true;
            return 0;  // ends the request
        }
        return bytes;
    }

    // Starts the request on `multi`.
    void begin(CURLM* multi) {
        range_ = std::to_string(request_.start) + "-"
                 + (request_.end > request_.start ? std::to_string(request_.end - 1)
                                                  : std::string());
        const std::string ifRange = knowledge_.validator.ifRange();
        if (!ifRange.empty()) {
            fields_.reset(curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str()));
        }
        curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, fields_.get());
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        errors_[0] = '\0';
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
        curl_multi_add_handle(multi, easy_);
        multi_ = multi;
        active_ = Clock::now();
    }

    // Takes the request off its connection, unless it has ended there.
    ~Transfer() { detach(); }

    // How many of `bytes` arriving at position_ are not held yet, up to the first held byte.
    // Bytes before those asked for (an answer that starts elsewhere) are all taken, as they come.
    size_t missingPart(size_t bytes) const {
        if (position_ < request_.start) {
            return bytes;
        }
        if (cache_.firstMissingAt(position_) != position_) {
            return 0;
        }
        const int64_t end = cache_.missingEndAt(position_);
        return end >= 0 && end - position_ < static_cast<int64_t>(bytes)
                       ? static_cast<size_t>(end - position_)
                       : bytes;
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Whether nothing has arrived for `stall` (looked at while it runs).
    bool stalled(Clock::duration stall) {
        if (received_ != seen_) {
            seen_ = received_;
            active_ = Clock::now();
            return false;
        }
        return Clock::now() - active_ >= stall;
    }

    // What the request came to: libcurl's `result` once it has ended, none when it was given
    // up for silence.
    Outcome finish(std::optional<CURLcode> result) {
        detach();
        if (failure_) {
            return Outcome::Failed;
        }
        if (reachedHeld_) {
            return Outcome::Complete;
        }
        if (!result) {
            why_ = "the server sent nothing for a while";
            return Outcome::BrokeOff;
        }
        if (*result != CURLE_OK) {
            const Failure failure = curlFailure(*result, errors_);
            if (brokeOff(*result)) {
                why_ = failure.why;
                return Outcome::BrokeOff;
            }
            failure_ = failure;
            return Outcome::Failed;
        }
        if (!takeAnswer()) {
            return Outcome::Failed;
        }
        return settle();
    }

    CURL* easy() const { return easy_; }

    // What the request will still bring: from where its bytes go next to its end.
    FetchRequest coming() const { return {std::max(position_, request_.start), request_.end}; }

    const std::optional<Failure>& failure() const { return failure_; }

    const std::string& why() const { return why_; }

    int64_t received() const { return received_; }

    Clock::time_point lastByte() const { return lastByte_; }

    // The answer was the whole file, and all of it arrived.
    bool wholeArrived() const { return wholeArrived_; }

private:
    // Looks at the answer's head once, before its first body byte (or at its end); false when
    // it is refused (failure_ says why).
    bool takeAnswer() {
        if (answered_) {
            return !failure_;
        }
        answered_ = true;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
        const auto refuse = [this](int averror, std::string why) {
            failure_ = Failure{averror, std::move(why)};
            return false;
        };
        if (status_ != 200 && status_ != 206 && status_ != 416) {
            failure_ = httpFailure(status_);
            return false;
        }
        if (auto changed = knowledge_.validator.check(head_)) {
            return refuse(AVERROR(EIO), std::move(*changed));
        }
        const int64_t known = cache_.knownSize();
        int64_t total = -1;
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (status_ == 206 && !head_.range && length == 0) {
            // An empty partial answer: nothing there (past the end of a size given as "*").
            discard_ = true;
        } else if (status_ == 206) {
            if (!head_.range || head_.range->first < 0) {
                return refuse(AVERROR_INVALIDDATA,
                              "the server's partial answer names no usable byte range");
            }
            knowledge_.rangesAnswered = true;
            // Stored where the server says its bytes lie, whatever was asked.
            position_ = head_.range->first;
            total = head_.range->total;
        } else if (status_ == 200) {
            if (knowledge_.rangesAnswered) {
                return refuse(AVERROR(EIO),
                              "the movie changed on the server while it was fetched (a range "
                              "request was answered with the whole file)");
            }
            knowledge_.rangesIgnored = true;
            position_ = 0;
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
        if (!cache_.begin(total >= 0 ? total : known)) {
            failure_ = Failure{cache_.failure(), cache_.failureText()};
            return false;
        }
        return true;
    }

    // A request the server answered in full: what it tells of the movie's end, and whether the
    // bytes asked for came.
    Outcome settle() {
        if (status_ == 200) {
            wholeArrived_ = true;
            return Outcome::Complete;
        }
        const auto stretches = cache_.stretches();
        const int64_t heldEnd = stretches.empty() ? 0 : stretches.rbegin()->second;
        const int64_t known = cache_.knownSize();
        const bool nothing = status_ == 416 || received_ == 0;
        if (nothing && known < 0) {
            // A size given as "*": a 416 or an empty answer past what is held is the end.
            if (request_.start < heldEnd) {
                failure_ = Failure{AVERROR(EIO), "the server refused bytes inside the movie"};
                return Outcome::Failed;
            }
            cache_.begin(request_.start);
            return Outcome::Complete;
        }
        if (known >= 0 && request_.start >= known) {
            return Outcome::Complete;
        }
        if (status_ == 416) {
            failure_ = Failure{AVERROR(EIO), "the server refused bytes inside the movie"};
            return Outcome::Failed;
        }
        // The first byte asked for must have come; a server that keeps answering elsewhere is
        // asked again a bounded number of times.
        if (cache_.firstMissingAt(request_.start) == request_.start) {
            why_ = "the server answered bytes other than those asked for";
            return Outcome::BrokeOff;
        }
        return Outcome::Complete;
    }

    void detach() {
        if (multi_ != nullptr) {
            curl_multi_remove_handle(multi_, easy_);
            curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
            multi_ = nullptr;
        }
    }

    ByteCache& cache_;
    const RangeFetch::Controls& controls_;
    Knowledge& knowledge_;
    CURL* easy_;
    const FetchRequest request_;
    CURLM* multi_ = nullptr;
    std::string range_;
    HeaderList fields_;
    char errors_[CURL_ERROR_SIZE] = {};
    Clock::time_point active_{};
    int64_t seen_ = 0;
    Head head_;
    bool answered_ = false;
    long status_ = 0;
    bool discard_ = false;
    bool wholeArrived_ = false;
    bool reachedHeld_ = false;  // ended where bytes another request brought begin
    int64_t position_ = 0;
    int64_t received_ = 0;
    Clock::time_point lastByte_{};
    std::optional<Failure> failure_;
    std::string why_;
};

// The options of every request of a fetch: what may be spoken and trusted, and its time bounds.
void configureTransfer(CURL* e, const std::string& url, long timeoutSeconds) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    net::configureMediaTransfer(e, url);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
}

}  // namespace

void RangeFetch::run(const std::string& url,
                     ByteCache& cache,
                     double timeoutSeconds,
                     const Controls& controls) {
    const auto stopped = [&controls] { return controls.stopped && controls.stopped(); };
    const auto tell = [&controls] {
        if (controls.progressed) {
            controls.progressed();
        }
    };
    const auto end = [&](int averror, std::string why) {
        cache.fail(averror, std::move(why));
        tell();
    };
    net::initializeCurl();
    Multi multi(curl_multi_init());
    // One handle for the requests readers wait for, one for the whole movie's.
    Easy readerEasy(curl_easy_init());
    Easy wholeEasy(curl_easy_init());
    if (!multi || !readerEasy || !wholeEasy) {
        end(AVERROR(ENOMEM), "out of memory");
        return;
    }
    const double timeout = std::max(0.1, timeoutSeconds);
    for (CURL* easy : {readerEasy.get(), wholeEasy.get()}) {
        configureTransfer(easy, url, std::max(1L, static_cast<long>(std::ceil(timeout))));
    }
    const auto limit =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    // A silent transfer is given up after a third of the time-out and asked again.
    const auto stall = limit / 3;

    Knowledge knowledge;
    std::unique_ptr<Transfer> forReaders;
    std::unique_ptr<Transfer> forWhole;
    int retries = 0;
    Clock::time_point quietSince = Clock::now();
    Clock::time_point notBefore{};
    // What a transfer that has ended came to; false when the fetch is over.
    const auto settle = [&](std::unique_ptr<Transfer>& transfer,
                            std::optional<CURLcode> result) -> bool {
        const Outcome outcome = transfer->finish(result);
        if (transfer->received() > 0) {
            quietSince = std::max(quietSince, transfer->lastByte());
        }
        const std::unique_ptr<Transfer> ended = std::move(transfer);
        switch (outcome) {
            case Outcome::Failed:
                end(ended->failure()->averror, ended->failure()->why);
                return false;
            case Outcome::Stopped:
                end(AVERROR_EXIT, "stopped");
                return false;
            case Outcome::Complete:
                retries = 0;
                if (ended->wholeArrived()) {
                    cache.finish();
                    tell();
                    return false;
                }
                return true;
            case Outcome::BrokeOff:
                break;
        }
        if (Clock::now() - quietSince >= limit) {
            end(AVERROR(ETIMEDOUT), "the server sent nothing for "
                                            + std::to_string(static_cast<int>(std::lround(timeout)))
                                            + " seconds");
            return false;
        }
        // A cut after a good stretch is progress: only attempts that bring next to nothing
        // count against the bound.
        retries = ended->received() >= kProgressBytes ? 1 : retries + 1;
        if (retries > kMaxRetries) {
            end(AVERROR(EIO), "the transfer broke off " + std::to_string(retries)
                                      + " times in a row (" + ended->why() + ")");
            return false;
        }
        // Asked again from the first missing byte, after a pause that doubles each time.
        notBefore = Clock::now() + std::chrono::milliseconds(125) * (1 << std::min(retries, 4));
        return true;
    };
    while (true) {
        if (cache.failure() != 0 || cache.finished()) {
            return;
        }
        const uint64_t demand = cache.demand();
        const bool whole = controls.wholeWanted && controls.wholeWanted();
        auto holding = FetchPlan::Holding::of(cache, whole, knowledge.rangesIgnored);
        // A movie that has all arrived is finished, even when the fetch was stopped meanwhile.
        if (FetchPlan::complete(holding)) {
            cache.finish();
            tell();
            return;
        }
        if (stopped()) {
            end(AVERROR_EXIT, "stopped");
            return;
        }
        for (const auto* transfer : {forReaders.get(), forWhole.get()}) {
            if (transfer != nullptr) {
                holding.coming.push_back(transfer->coming());
            }
        }
        // Two requests at once only once the server is known to answer ranges.
        const bool idle = !forReaders && !forWhole;
        const bool second = knowledge.rangesAnswered && !knowledge.rangesIgnored;
        if (Clock::now() >= notBefore) {
            // Readers first, on either handle; the whole movie only on its own.
            for (auto* slot : {&forReaders, &forWhole}) {
                const bool free = !*slot && (idle || second);
                if (!free) {
                    continue;
                }
                auto request = FetchPlan::forReaders(holding);
                if (!request && slot == &forWhole) {
                    request = FetchPlan::forWhole(holding);
                }
                if (!request) {
                    continue;
                }
                if (retries == 0 && !forReaders && !forWhole) {
                    quietSince = Clock::now();
                }
                CURL* easy = slot == &forReaders ? readerEasy.get() : wholeEasy.get();
                *slot = std::make_unique<Transfer>(cache, controls, knowledge, easy, *request);
                (*slot)->begin(multi.get());
                holding.coming.push_back((*slot)->coming());
                if (!second) {
                    break;
                }
            }
        }
        if (!forReaders && !forWhole) {
            if (Clock::now() < notBefore) {
                curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
            } else {
                cache.waitForDemand(demand);
            }
            continue;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            end(AVERROR(EIO), "the transfer could not go on");
            return;
        }
        int left = 0;
        bool goOn = true;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            for (auto* transfer : {&forReaders, &forWhole}) {
                if (goOn && *transfer && (*transfer)->easy() == message->easy_handle) {
                    goOn = settle(*transfer, message->data.result);
                }
            }
        }
        for (auto* transfer : {&forReaders, &forWhole}) {
            if (goOn && *transfer && (*transfer)->stalled(stall)) {
                goOn = settle(*transfer, std::nullopt);
            }
        }
        if (!goOn) {
            return;
        }
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
}

}  // namespace pelmar::av::internal
