/*
 * The calling thread reads the range through the cache while a second thread runs RangeFetch::run
 * to fill it. cache->read blocks until bytes arrive or `stop` turns true. When reading ends, the
 * `read` flag tells RangeFetch to stop, and the thread is joined before the result is built. The
 * controls' lambdas refer to this frame's locals, so the join has to come first.
 */
#include "pelmar/platform/av/internal/FurtherFetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/RangeFetch.h"

namespace pelmar::av::internal {

namespace {

// What one read of the file asks for at most.
constexpr int kReadBytes = 64 * 1024;

}  // namespace

FurtherFetch::Result FurtherFetch::fetch(const Request& request) {
    Result result;
    auto cache = ByteCache::create(request.folder);
    if (!cache) {
        // A cache that cannot be created fails at once with EIO, before any thread starts.
        result.averror = AVERROR(EIO);
        result.why = "no file could be made to hold it";
        return result;
    }
    std::string location = request.url;
    std::string refused;
    // The fetch ends once the bytes wanted have been read, or the reading gave up.
    std::atomic<bool> read{false};
    RangeFetch::Controls controls;
    controls.stopped = [&read] { return read.load(); };
    // A whole file is fetched ahead of the reads too; a range only as far as it is read.
    controls.wholeWanted = [&request] { return request.end < 0; };
    controls.wantedEnd = request.end;
    controls.waiting = request.waiting;
    controls.answeredFrom = [&location](const std::string& url) { location = url; };
    controls.redirectRefused = [&refused](const std::string& url) { refused = url; };
    std::thread fetching([&request, &cache, &controls] {
        RangeFetch::run(request.url, *cache, request.limits, controls);
    });

    const std::function<bool()> stopped = [&request] { return request.stop && request.stop(); };
    std::vector<uint8_t> chunk(kReadBytes);
    // A negative offset reads from byte 0.
    int64_t at = std::max<int64_t>(0, request.offset);
    int err = 0;
    while (request.end < 0 || at < request.end) {
        // Example: offset 100 and end 200 ask for 100 bytes; with end -1 each read asks for 64
        // KiB.
        const auto want = static_cast<int>(
                request.end < 0 ? kReadBytes : std::min<int64_t>(kReadBytes, request.end - at));
        const int got = cache->read(at, chunk.data(), want, &stopped);
        // EOF is not an error: a file that ends before `end` yields fewer bytes.
        if (got == AVERROR_EOF) {
            break;
        }
        if (got < 0) {
            err = got;
            break;
        }
        at += got;
    }
    // The flag is set before nudge() and the join, so RangeFetch::run, polling `stopped`, can
    // finish.
    read = true;
    cache->nudge();
    fetching.join();

    result.location = location;
    result.refusedRedirect = refused;
    if (err < 0) {
        result.averror = err;
        // AVERROR_EXIT comes from `stop`; any other error takes the cache's failure text.
        result.why = err == AVERROR_EXIT ? "stopped" : cache->failureText();
        return result;
    }
    const int64_t from = std::max<int64_t>(0, request.offset);
    // The file covers [from, at): with offset 100, end 200 and all bytes read, its size is 100.
    result.file =
            std::make_shared<const HeldFile>(HeldFile{std::move(cache), from, at - from, location});
    return result;
}

}  // namespace pelmar::av::internal
