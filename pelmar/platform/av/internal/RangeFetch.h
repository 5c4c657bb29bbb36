#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pelmar::av::internal {

class ByteCache;

// RangeFetch: fills a ByteCache from an http(s) URL with libcurl, carrying out FetchPlan with at
// most two HTTP Range requests at once (one for readers, one for the rest of the movie, the second
// only once the server has answered a range); it decides nothing about what to fetch. Each answer
// is believed only as far as it is consistent: a 206 is stored at the first byte its
// Content-Range names (one without a range is refused); the first answer's ETag (or
// Last-Modified) is kept and sent as If-Range, and a changed validator, a changed size or a 200
// to a range request after a 206 fails the fetch (the movie changed on the server). A server
// that answers ranges with the whole file (200) is read front to back. A size given as "*" ends
// where the server answers 416 or an empty 206. TLS is verified against the authorities the URL
// session trusts (net::configureMediaTransfer); only http and https are spoken, and a fetch of
// an https URL follows redirects to https only.
// Retries: a transfer that breaks off, or that moves nothing for a third of the time-out, is
//     asked again from its first missing byte after a back-off, at most kMaxRetries times in a
//     row without progress (a completed request, or one that brought kProgressBytes first,
//     resets the count).
// Ownership: borrows the cache and the controls for the length of run().
// Threads: run() blocks the calling thread; the controls are called on it. With nothing to ask
//     for, it sleeps in ByteCache::waitForDemand(): whoever changes stopped() or wholeWanted()
//     nudges the cache.
// Errors: a failed fetch fails the cache with an AVERROR code and a text (an HTTP error status,
//     an untrusted certificate, a refused connection, an inconsistent answer, the size bound,
//     retries spent, or nothing received for `timeoutSeconds`); stopping fails it with
//     AVERROR_EXIT.
// Limits: while a transfer runs, the stop check is looked at every kPollMs.
struct RangeFetch {
    static constexpr int kPollMs = 20;
    static constexpr int kMaxRetries = 4;
    // A broken-off attempt that brought at least this much does not count against kMaxRetries.
    static constexpr int64_t kProgressBytes = 64 * 1024;

    struct Controls {
        // True once the fetch should end (the cache then fails with AVERROR_EXIT).
        std::function<bool()> stopped;
        // True while every byte is wanted, not only those readers ask for.
        std::function<bool()> wholeWanted;
        // Called after bytes have been stored or the fetch has ended.
        std::function<void()> progressed;
    };

    // Returns once the cache has finished or failed. `timeoutSeconds`: how long the server may
    // send nothing while bytes are asked for before the fetch fails.
    static void run(const std::string& url,
                    ByteCache& cache,
                    double timeoutSeconds,
                    const Controls& controls);
};

}  // namespace pelmar::av::internal
