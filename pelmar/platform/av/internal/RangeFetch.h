#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pelmar/platform/av/internal/RangeTransfer.h"

namespace pelmar::av::internal {

class ByteCache;

// RangeFetch: fills a ByteCache from an http(s) URL with libcurl, carrying out FetchPlan with at
// most two HTTP Range requests at once, three while the rest of the movie comes: the first for
// readers, the second for readers too or for the rest of the movie, and the second only once the
// server has answered a range; the third for readers while the second brings the rest of the
// movie, so that no reader waits behind it (a demuxer walking from one fragment's header to the
// next, a seek, a picture copy). It decides nothing about what to fetch, and each request is a
// RangeTransfer, which believes an answer only as far as it is consistent (see there). A request
// started inside the bytes another one is still to bring makes that one end where it begins.
// The readers' first request gives way to the bytes a reader waits for when no slot is free, no
// reader waits in it, and none has read from it for RetryLimits::stall(). A server that answers
// ranges with the whole file (200) is read front to back. A size given as "*" stays unknown
// while answers come, however short: the end is where a 416 or an empty 206 answers for the
// first byte after what is held; one further on says the movie ends there or before (reads from
// there on meet the end).
// TLS is verified against the authorities the URL session trusts (net::configureMediaTransfer);
// only http and https are spoken, and a fetch of an https URL follows redirects to https only.
// Retries: an attempt that ends without its first byte held (broken off, a refused or reset
//     connection, a failed name lookup, a TLS handshake or HTTP/2 stream that broke off, silent
//     for a while, or answered with other bytes) is made again after a back-off, within
//     RetryLimits. An answer that stops part-way (silent or broken off) counts as a failed
//     attempt at the byte where it stopped, quiet since its last bytes.
// Ownership: borrows the cache and the controls for the length of run().
// Threads: run() blocks the calling thread; the controls are called on it. With nothing to ask
//     for, it sleeps in ByteCache::waitForDemand(): whoever changes stopped() or wholeWanted()
//     nudges the cache. While transfers run it waits on them, and wakes at once when a reader
//     starts waiting or the cache is nudged (ByteCache::onDemand).
// Errors: a failed fetch fails the cache with an AVERROR code and a text (an HTTP error status,
//     a certificate that failed verification ("the server's certificate is not trusted"), an
//     inconsistent answer, the size bound, retries spent, or nothing received for the time-out);
//     stopping fails it with AVERROR_EXIT.
// Limits: while a transfer runs, the stop check is looked at every kPollMs.
struct RangeFetch {
    static constexpr int kPollMs = 20;

    struct Controls {
        // True once the fetch should end (the cache then fails with AVERROR_EXIT).
        std::function<bool()> stopped;
        // True while every byte is wanted, not only those readers ask for.
        std::function<bool()> wholeWanted;
        // Where the bytes wanted end (-1: the movie's end): no request asks past it.
        int64_t wantedEnd = -1;
        // Called after bytes have been stored or the fetch has ended.
        std::function<void()> progressed;
        // Told true when a failed attempt is to be made again after its back-off, false once
        // bytes are stored again or the fetch ends (each change once).
        std::function<void(bool)> waiting;
        // Told the URL each answer came from, after redirects.
        std::function<void(const std::string&)> answeredFrom;
        // Told where a redirect that was not followed (to a scheme not fetched) pointed.
        std::function<void(const std::string&)> redirectRefused;
    };

    // Returns once the cache has finished or failed. `timeoutSeconds`: how long the server may
    // send nothing while bytes are asked for before the fetch fails (RetryLimits' other figures
    // as they stand).
    static void run(const std::string& url,
                    ByteCache& cache,
                    double timeoutSeconds,
                    const Controls& controls);
    static void run(const std::string& url,
                    ByteCache& cache,
                    const RetryLimits& limits,
                    const Controls& controls);
};

}  // namespace pelmar::av::internal
