#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/FetchPlan.h"
#include "pelmar/platform/av/internal/ReplyHead.h"

namespace pelmar::av::internal {

class ByteCache;

// RetryLimits: how long a byte cache's fetch keeps asking for a byte the server does not bring.
// Attempts are counted per first byte asked for; an attempt that ends without that byte held
// (broken off, refused, silent for stall(), or answered with other bytes) spends one retry, and
// the next waits backOff(): kFirstBackOff, doubling, at most kMaxBackOff. The fetch fails once
// more than maxRetries attempts at one byte have failed, or the server has sent nothing for
// timeout() while that byte was asked for.
// Ownership: value type. Threads: thread-compatible. Errors: none.
struct RetryLimits {
    using Clock = std::chrono::steady_clock;

    static constexpr int kMaxRetries = 8;
    static constexpr std::chrono::milliseconds kFirstBackOff{250};
    static constexpr std::chrono::milliseconds kMaxBackOff{4000};
    // A transfer that receives nothing for timeout() / kStallsPerTimeout is given up and asked
    // again.
    static constexpr int kStallsPerTimeout = 3;

    double timeoutSeconds = 15;
    int maxRetries = kMaxRetries;
    std::chrono::milliseconds firstBackOff = kFirstBackOff;
    std::chrono::milliseconds maxBackOff = kMaxBackOff;

    Clock::duration timeout() const;
    Clock::duration stall() const;
    // The pause before the next attempt once `failed` attempts (1 or more) have failed.
    Clock::duration backOff(int failed) const;
};

// What a fetch's first answer established about the movie and its server; every later answer
// must agree with it.
class MovieIdentity {
public:
    // What an answer brings.
    enum class Body {
        // Nothing of the movie (a 416, an empty partial answer).
        None,
        // A range of it (a 206).
        Range,
        // The whole file (a 200).
        Whole,
    };

    // The If-Range value for later requests: a strong ETag, else the Last-Modified date.
    std::string ifRange() const;

    // Why an answer carrying `head` from `origin` (scheme, host and port) that brings `body` is
    // not about the same file; none when it is. The first answer sets the origin and the
    // validator held: its ETag, else its Last-Modified date (while none is held, the first a
    // later answer carries). A later answer must come from the same origin, and one that brings
    // bytes must carry the validator held: one without it, like one with another, may bring
    // another file's bytes. An answer without a body is judged by its validator only when it
    // carries one, else by its sizes (the transfer does). A whole file for a range request (once
    // ranges were answered) is the same file only when it carries the validator held.
    std::optional<std::string> check(const ReplyHead& head, const std::string& origin, Body body);

    // A 206 came: a later 200 means the file changed, unless it carries the validator held.
    bool rangesAnswered = false;
    // A 200 came: the server can only be read whole.
    bool rangesIgnored = false;

private:
    bool seen_ = false;
    std::string etag_;
    std::string lastModified_;
    std::string origin_;
};

// How a transfer that libcurl ended with `code` went (`detail`: libcurl's words, when it gave
// any): whether the failure passes (the bytes are asked for again, within the retry budget) or
// ends the fetch, and the AVERROR code and text that name it (a refused connection, a host name
// not found, a connection or TLS handshake broken off, a time-out, an untrusted certificate).
// The one place both the movie's fetch and the fetch of a playlist's further files tell them
// apart.
struct CurlEnding {
    bool passes = false;
    int averror = 0;
    std::string why;
};

CurlEnding curlEnding(CURLcode code, const char* detail);

// The AVERROR code and text for an answer of HTTP `status` that is no usable answer (404 and
// 410: not found; 401; 403; another 4xx; 5xx).
struct HttpFailure {
    int averror = 0;
    std::string why;
};

HttpFailure httpFailure(long status);

// RangeTransfer: one HTTP request of a byte cache's fetch, from its start to its end. It owns its
// libcurl handle, the range it asked for and the first byte it is for (need()), where its bytes
// go next, how far it may go (limitTo), and its silence clock. It stores only bytes the cache does
// not hold yet: a partial answer is stored where its Content-Range says and ends where held bytes
// begin (at or after need()) or at its limit; a whole-file answer skips held bytes. Each answer is
// checked against the MovieIdentity (validator, origin, size), a 416 as much as any other, before
// its first byte is stored or its word on the end is taken. An answer (redirects included) whose
// header fields take more than kMaxHeaderBytes is refused.
// Ownership: borrows the cache, the identity and `progressed`, which must outlive it; the
//     destructor takes the request off its multi handle.
// Threads: thread-compatible (the fetch's thread; libcurl's callbacks run inside its
//     curl_multi_perform).
// Errors: finish() says how it ended; failure() why it was refused.
class RangeTransfer {
public:
    using Clock = std::chrono::steady_clock;

    // The most bytes of header fields one request's answers (redirects included) may send.
    static constexpr int64_t kMaxHeaderBytes = 64 * 1024;

    struct Failure {
        int averror = 0;
        std::string why;
    };

    enum class Ended {
        // It ended of itself, cleanly: at its limit, at held bytes, or at its answer's end.
        Done,
        // libcurl ended it with an error: curlResult() and curlText() say which.
        Broken,
        // Given up: nothing arrived for the stall time.
        Silent,
        // Refused (an inconsistent answer, or the cache failed): failure() says why.
        Failed,
        // The server answered with a status other than 200, 206 or 416: status() says which.
        Status,
    };

    // The first byte a request for `request` is for: its start, or for a server read whole (a
    // request from 0 to the end) the first byte not held.
    static int64_t needOf(const ByteCache& cache, FetchRequest request);

    // A request for `request` of `url`, for needOf() its bytes. Null when out of memory.
    static std::unique_ptr<RangeTransfer> make(const std::string& url,
                                               long connectTimeoutSeconds,
                                               ByteCache& cache,
                                               MovieIdentity& identity,
                                               const std::function<void()>& progressed,
                                               FetchRequest request);

    ~RangeTransfer();

    RangeTransfer(const RangeTransfer&) = delete;
    RangeTransfer& operator=(const RangeTransfer&) = delete;

    void begin(CURLM* multi);

    CURL* easy() const { return easy_.get(); }

    int64_t need() const { return need_; }

    // What it will still bring: from where its bytes go next to its limit (-1: the movie's end).
    FetchRequest coming() const;
    // It ends where `offset` begins (another request brings the bytes from there). True when it
    // has nothing left to bring.
    bool limitTo(int64_t offset);

    // A reader's read ended at `end` at `now`: when that is inside the bytes it brought, it was
    // read from then.
    void readTo(int64_t end, Clock::time_point now);
    // Readers still use it: one waits in what it will still bring, or one read from it within
    // `recent` of `now`.
    bool inUse(const std::vector<int64_t>& waits,
               Clock::time_point now,
               Clock::duration recent) const;

    // Nothing has arrived for `stall` since it began or since its latest bytes.
    bool stalled(Clock::time_point now, Clock::duration stall) const;

    // When its latest bytes came; none before any.
    std::optional<Clock::time_point> lastHeard() const { return lastHeard_; }

    // How it ended, given libcurl's `result`, or none when the fetch gave it up for silence.
    Ended finish(std::optional<CURLcode> result);

    const std::optional<Failure>& failure() const { return failure_; }

    long status() const { return status_; }

    CURLcode curlResult() const { return curlResult_; }

    std::string curlText() const { return errors_; }

    // Why an attempt that left need() missing did so.
    std::string why() const;

    // The answer was the whole file, and all of it arrived.
    bool wholeArrived() const { return wholeArrived_; }

    // The URL that answered, after redirects; empty before an answer.
    const std::string& location() const { return location_; }

    // Where the latest answer's Location pointed, resolved against the URL that sent it; empty
    // when it named none.
    std::string redirect() const;

private:
    RangeTransfer(CURL* easy,
                  ByteCache& cache,
                  MovieIdentity& identity,
                  const std::function<void()>& progressed,
                  FetchRequest request,
                  int64_t need);

    static size_t onHeader(char* data, size_t size, size_t count, void* userdata);
    static size_t onBody(char* data, size_t size, size_t count, void* userdata);

    bool takeAnswer();
    size_t take(const char* data, size_t bytes);
    Ended settle();
    void detach();

    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };

    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    std::unique_ptr<CURL, EasyDeleter> easy_;
    ByteCache& cache_;
    MovieIdentity& identity_;
    const std::function<void()>& progressed_;
    const FetchRequest request_;
    const int64_t need_;
    int64_t limit_;
    int64_t position_;
    CURLM* multi_ = nullptr;
    std::string range_;
    std::unique_ptr<curl_slist, ListDeleter> fields_;
    char errors_[CURL_ERROR_SIZE] = {};
    Clock::time_point started_{};
    std::optional<Clock::time_point> lastHeard_;
    std::optional<Clock::time_point> lastRead_;
    ReplyHead head_;
    int64_t headerBytes_ = 0;
    std::string location_;
    bool answered_ = false;
    long status_ = 0;
    bool refusedStatus_ = false;
    bool discard_ = false;
    bool wholeArrived_ = false;
    bool reachedEnd_ = false;  // at its limit, or where held bytes begin
    int64_t received_ = 0;
    int64_t added_ = 0;
    CURLcode curlResult_ = CURLE_OK;
    std::optional<Failure> failure_;
};

}  // namespace pelmar::av::internal
