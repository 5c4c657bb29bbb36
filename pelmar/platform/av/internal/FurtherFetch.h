#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/RangeTransfer.h"

namespace pelmar::av::internal {

// FurtherFetch: fetches one further file a remote playlist names (a segment, a key, a variant
// playlist) whole into memory, by the rules of the item's byte fetch: http and https only, its
// redirects to https only when it is https, peers verified (net::configureMediaTransfer); an
// attempt that breaks off, is refused, answers 5xx, 408 or 429, or sends nothing for
// RetryLimits::stall() is made again after RetryLimits::backOff(), asking for the bytes still
// missing, until more than maxRetries attempts in a row brought nothing new. It fails once the
// server has sent nothing for RetryLimits::timeout(), once its deadline (kDeadline) has passed
// since the fetch began, at an answer whose header fields take more than kMaxHeaderBytes, at a file
// larger than kMaxBytes, at any other HTTP error or transfer error, or when `stop` turns true
// (AVERROR_EXIT). A byte range [offset, end) is asked for as such; a server that answers it with
// the whole file has the bytes outside it skipped. Ownership: a function; the result is the
// caller's. Threads: blocks the calling thread; `stop` and `waiting` are called on it. Errors: in
// the result: an AVERROR code and a text saying why (the HTTP status, libcurl's
//     words, the bound or time-out met, the attempts made).
struct FurtherFetch {
    // The largest file fetched.
    static constexpr int64_t kMaxBytes = int64_t{64} * 1024 * 1024;
    // The most bytes of header fields one answer (redirects included) may send.
    static constexpr int64_t kMaxHeaderBytes = 64 * 1024;
    // The longest one further file may take, its attempts and pauses included.
    static constexpr std::chrono::seconds kDeadline{60};

    struct Request {
        std::string url;
        int64_t offset = 0;
        int64_t end = -1;  // -1: to the end of the file
        RetryLimits limits;
        std::chrono::milliseconds deadline = kDeadline;
        // True once the fetch should end.
        std::function<bool()> stop;
        // Told true while the fetch waits to try again after a failed attempt, false once an
        // attempt brings bytes again or the fetch ends.
        std::function<void(bool)> waiting;
    };

    struct Result {
        int averror = 0;  // 0: `bytes` hold the file
        std::string why;
        std::vector<uint8_t> bytes;
        // The URL the bytes came from after redirects.
        std::string location;
        // Where a refused redirect would have gone (empty: none was refused).
        std::string refusedRedirect;
    };

    static Result fetch(const Request& request);
};

}  // namespace pelmar::av::internal
