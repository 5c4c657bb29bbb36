#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pelmar/platform/av/internal/RangeTransfer.h"
#include "pelmar/platform/av/internal/SegmentStore.h"

namespace pelmar::av::internal {

// FurtherFetch: fetches one further file a remote playlist names (a segment, an init section, a
// key, a variant playlist) as the item's byte fetch fetches the movie: RangeFetch into a ByteCache
// of the file's own in `folder`, on disk, so nothing of the file is held in memory. Its answers
// are believed only as far as they are consistent, its failures are told apart and asked again
// as the movie's are, and it fails only when the server brings nothing new for
// RetryLimits::timeout() or the retries at one byte are spent, whatever the file's size or the
// time it takes (the cache's own bound aside), or when `stop` turns true (AVERROR_EXIT).
// Range: the bytes [offset, end) are what comes back (end -1: to the file's end), fewer only
// where the file ends first. They are asked for as the calling thread reads them, never past
// `end`: a partial answer that ends short is asked again from its first missing byte (one that
// starts before `offset` is stored where it says); a server that answers with
// the whole file is read from its start (the bytes before `offset` are stored, not handed over)
// and left once the last byte wanted came.
// Ownership: a function; the result is the caller's.
// Threads: blocks the calling thread, which calls `stop`; the fetch runs on a thread of its own
//     for the length of the call, and `waiting` is called on that thread.
// Errors: in the result: an AVERROR code and a text saying why (the HTTP status, the transfer's
//     failure as curlEnding names it, an inconsistent answer, the attempts made, the time-out).
struct FurtherFetch {
    struct Request {
        std::string url;
        // Where the file's cache is made.
        std::string folder;
        int64_t offset = 0;
        int64_t end = -1;  // -1: to the end of the file
        RetryLimits limits;
        // True once the fetch should end.
        std::function<bool()> stop;
        // Told true while the fetch waits to try again after a failed attempt, false once an
        // attempt brings bytes again or the fetch ends.
        std::function<void(bool)> waiting;
    };

    struct Result {
        int averror = 0;  // 0: `file` holds the bytes
        std::string why;
        SegmentStore::File file;
        // The URL the bytes came from after redirects.
        std::string location;
        // Where a refused redirect would have gone (empty: none was refused).
        std::string refusedRedirect;
    };

    static Result fetch(const Request& request);
};

}  // namespace pelmar::av::internal
