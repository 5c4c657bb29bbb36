#include "pelmar/platform/av/internal/FurtherFetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "pelmar/platform/av/internal/PlaylistBudget.h"
#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/net/TransferSecurity.h"

namespace pelmar::av::internal {

namespace {

using Clock = RetryLimits::Clock;

// How often a pause between attempts looks at the stop check.
constexpr std::chrono::milliseconds kPoll{20};

struct CurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// `duration` in seconds, as a text ("60", "0.5").
std::string seconds(std::chrono::milliseconds duration) {
    std::string text = std::to_string(static_cast<double>(duration.count()) / 1000.0);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text;
}

// One attempt: where its bytes go and what it met.
struct Attempt {
    CURL* easy = nullptr;
    const FurtherFetch::Request* request = nullptr;
    std::vector<uint8_t>* bytes = nullptr;
    // Bytes of the answer before the ones wanted (a whole file for a range).
    int64_t skip = 0;
    // Bytes still wanted (-1: all there are).
    int64_t wanted = -1;
    int64_t headerBytes = 0;
    bool rangeChecked = false;
    int64_t askedFrom = 0;
    Clock::time_point began;
    Clock::time_point lastByte;
    Clock::time_point deadline;
    Clock::duration stall{};
    // Why the attempt was broken off here; 0 when it was not.
    int abortedWith = 0;
    std::string abortedWhy;
    // Broken off for its silence: another attempt may follow.
    bool silent = false;
    // Where the latest redirect named went.
    std::string redirect;

    bool abort(int averror, std::string why) {
        abortedWith = averror;
        abortedWhy = std::move(why);
        return false;
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* opaque) {
    auto* attempt = static_cast<Attempt*>(opaque);
    const size_t n = size * count;
    attempt->headerBytes += static_cast<int64_t>(n);
    attempt->lastByte = Clock::now();
    if (attempt->headerBytes > FurtherFetch::kMaxHeaderBytes) {
        attempt->abort(AVERROR_INVALIDDATA, "more than "
                                                    + std::to_string(FurtherFetch::kMaxHeaderBytes)
                                                    + " bytes of header fields");
        return 0;
    }
    // A new answer (after a redirect or an interim one) starts its own header.
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        attempt->rangeChecked = false;
    }
    // Where a redirect goes, resolved against the URL it answers.
    constexpr std::string_view kLocation = "location:";
    if (line.size() > kLocation.size()
        && std::equal(kLocation.begin(), kLocation.end(), line.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           })) {
        line.remove_prefix(kLocation.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
            line.remove_suffix(1);
        }
        char* answering = nullptr;
        curl_easy_getinfo(attempt->easy, CURLINFO_EFFECTIVE_URL, &answering);
        attempt->redirect = PlaylistBudget::resolve(answering != nullptr ? answering : "", line);
    }
    return n;
}

// Checks, at the first body byte, what the answer holds: a 206 must start where it was asked
// to; a 200 holds the whole file, whose bytes before the ones wanted are skipped.
bool checkAnswer(CURL* easy, Attempt& attempt) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const int64_t end = attempt.request->end;
    if (status == 206) {
        curl_header* range = nullptr;
        if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &range) != CURLHE_OK
            || range == nullptr) {
            return attempt.abort(AVERROR_INVALIDDATA, "a partial answer without Content-Range");
        }
        const std::string_view value(range->value);
        const auto first = value.starts_with("bytes ") ? std::atoll(range->value + 6) : -1;
        if (first != attempt.askedFrom) {
            return attempt.abort(AVERROR_INVALIDDATA,
                                 "a partial answer from another byte (" + std::string(value) + ")");
        }
        attempt.skip = 0;
    } else {
        attempt.skip = attempt.askedFrom;
    }
    attempt.wanted = end >= 0 ? end - attempt.askedFrom : -1;
    attempt.rangeChecked = true;
    return true;
}

size_t onBody(char* data, size_t size, size_t count, void* opaque) {
    auto* attempt = static_cast<Attempt*>(opaque);
    size_t n = size * count;
    attempt->lastByte = Clock::now();
    const size_t taken = n;
    if (attempt->skip > 0) {
        const auto skipped = static_cast<size_t>(std::min<int64_t>(attempt->skip, n));
        attempt->skip -= static_cast<int64_t>(skipped);
        data += skipped;
        n -= skipped;
    }
    if (attempt->wanted >= 0) {
        n = static_cast<size_t>(std::min<int64_t>(attempt->wanted, static_cast<int64_t>(n)));
        attempt->wanted -= static_cast<int64_t>(n);
    }
    if (static_cast<int64_t>(attempt->bytes->size() + n) > FurtherFetch::kMaxBytes) {
        attempt->abort(AVERROR(EFBIG),
                       "larger than " + std::to_string(FurtherFetch::kMaxBytes) + " bytes");
        return 0;
    }
    attempt->bytes->insert(attempt->bytes->end(), data, data + n);
    return taken;
}

size_t onWrite(char* data, size_t size, size_t count, void* opaque) {
    auto* attempt = static_cast<Attempt*>(opaque);
    long status = 0;
    curl_easy_getinfo(attempt->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        // An error's body is not the file.
        attempt->lastByte = Clock::now();
        return size * count;
    }
    if (!attempt->rangeChecked && !checkAnswer(attempt->easy, *attempt)) {
        return 0;
    }
    return onBody(data, size, count, attempt);
}

int onProgress(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* attempt = static_cast<Attempt*>(opaque);
    const auto now = Clock::now();
    if (attempt->request->stop && attempt->request->stop()) {
        attempt->abort(AVERROR_EXIT, "stopped");
        return 1;
    }
    if (now >= attempt->deadline) {
        attempt->abort(AVERROR(ETIMEDOUT),
                       "not fetched within " + seconds(attempt->request->deadline) + " s");
        return 1;
    }
    if (now - attempt->lastByte >= attempt->stall) {
        attempt->abort(AVERROR(ETIMEDOUT), "the server sent nothing");
        attempt->silent = true;
        return 1;
    }
    return 0;
}

// Whether an attempt that ended so may be made again.
bool retryable(CURLcode code, long status) {
    switch (code) {
        case CURLE_OK:
            return status >= 500 || status == 408 || status == 429;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

int httpError(long status) {
    switch (status) {
        case 400:
            return AVERROR_HTTP_BAD_REQUEST;
        case 401:
            return AVERROR_HTTP_UNAUTHORIZED;
        case 403:
            return AVERROR_HTTP_FORBIDDEN;
        case 404:
            return AVERROR_HTTP_NOT_FOUND;
        default:
            return status >= 500 ? AVERROR_HTTP_SERVER_ERROR : AVERROR_HTTP_OTHER_4XX;
    }
}

int curlError(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return AVERROR(ECONNREFUSED);
        case CURLE_OPERATION_TIMEDOUT:
            return AVERROR(ETIMEDOUT);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return AVERROR(EPROTONOSUPPORT);
        default:
            return AVERROR(EIO);
    }
}

}  // namespace

FurtherFetch::Result FurtherFetch::fetch(const Request& request) {
    Result result;
    net::initializeCurl();
    const auto began = Clock::now();
    const auto deadline = began + request.deadline;
    auto lastByte = began;
    int failed = 0;
    bool toldWaiting = false;
    const auto tellWaiting = [&](bool now) {
        if (now != toldWaiting && request.waiting) {
            request.waiting(now);
        }
        toldWaiting = now;
    };
    std::string lastWhy;
    while (true) {
        std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
        if (!easy) {
            result.averror = AVERROR(ENOMEM);
            break;
        }
        CURL* e = easy.get();
        Attempt attempt;
        attempt.request = &request;
        attempt.bytes = &result.bytes;
        attempt.askedFrom = request.offset + static_cast<int64_t>(result.bytes.size());
        attempt.began = Clock::now();
        attempt.lastByte = attempt.began;
        attempt.deadline = deadline;
        // The last attempt before the time-out is cut short where the time-out falls.
        attempt.stall = std::max<Clock::duration>(
                kPoll, std::min(request.limits.stall(),
                                lastByte + request.limits.timeout() - attempt.began));
        char errors[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        net::configureMediaTransfer(e, request.url);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 0L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &attempt);
        attempt.easy = e;
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &attempt);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &attempt);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        std::string range;
        if (attempt.askedFrom > 0 || request.end >= 0) {
            range = std::to_string(attempt.askedFrom) + "-"
                    + (request.end >= 0 ? std::to_string(request.end - 1) : "");
            curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
        }
        const size_t before = result.bytes.size();
        const CURLcode code = curl_easy_perform(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &location);
        result.location = location != nullptr ? location : request.url;
        if (result.bytes.size() > before) {
            // Progress: the attempts are counted afresh from here.
            lastByte = attempt.lastByte;
            failed = 0;
            tellWaiting(false);
        }
        if (code == CURLE_OK && status >= 200 && status < 300) {
            break;
        }
        if (code == CURLE_UNSUPPORTED_PROTOCOL && !attempt.redirect.empty()) {
            result.refusedRedirect = attempt.redirect;
        }
        const bool silent = attempt.silent;
        if (attempt.abortedWith != 0 && !silent) {
            result.averror = attempt.abortedWith;
            result.why = attempt.abortedWhy;
            break;
        }
        // An attempt cut short by the time-out keeps the reason of the one before it.
        const bool cutShort = silent && attempt.stall < request.limits.stall() && !lastWhy.empty();
        lastWhy = cutShort           ? lastWhy
                  : silent           ? "the server sent nothing for a while"
                  : code == CURLE_OK ? "HTTP status " + std::to_string(status)
                                     : foundation::escapeControls(
                                             errors[0] != '\0' ? errors : curl_easy_strerror(code));
        const int averror = silent             ? AVERROR(ETIMEDOUT)
                            : code == CURLE_OK ? httpError(status)
                                               : curlError(code);
        const auto now = Clock::now();
        if (!(silent || retryable(code, status))) {
            result.averror = averror;
            result.why = lastWhy;
            break;
        }
        if (now - lastByte >= request.limits.timeout()) {
            result.averror = AVERROR(ETIMEDOUT);
            result.why = "nothing new came for "
                         + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                  request.limits.timeout())
                                                  .count())
                         + " s over " + std::to_string(failed + 1) + " attempts (" + lastWhy + ")";
            break;
        }
        if (++failed > request.limits.maxRetries) {
            result.averror = averror;
            result.why = "gave up after " + std::to_string(failed) + " attempts (" + lastWhy + ")";
            break;
        }
        tellWaiting(true);
        const auto resume = std::min(now + request.limits.backOff(failed), deadline);
        bool stopped = false;
        while (Clock::now() < resume && !stopped) {
            stopped = request.stop && request.stop();
            std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, resume - Clock::now()));
        }
        if (stopped) {
            result.averror = AVERROR_EXIT;
            result.why = "stopped";
            break;
        }
        if (Clock::now() >= deadline) {
            result.averror = AVERROR(ETIMEDOUT);
            result.why = "not fetched within " + seconds(request.deadline) + " s (" + lastWhy + ")";
            break;
        }
    }
    tellWaiting(false);
    if (result.averror != 0) {
        result.bytes.clear();
    }
    return result;
}

}  // namespace pelmar::av::internal
