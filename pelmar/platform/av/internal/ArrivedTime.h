#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pelmar::av::internal {

class ByteCache;
class TimeCoverage;

// ArrivedTime: feeds a TimeCoverage with a movie's packets as their bytes arrive in order from
// the start, for movies whose samples are not indexed up front (fragmented MPEG-4, MPEG-TS,
// Matroska, WebM): a thread of its own reads the packets without decoding them. Every audio and
// video stream the container announces counts from the start, so one whose first packet has
// not arrived holds the time at none. It waits for bytes without asking for them, so it never
// changes what the fetch brings.
// Ownership: owns its thread; shares the cache and the coverage.
// Threads: destruction stops and joins the thread.
// Errors: a movie it cannot read (a playlist, a failed fetch) tells the coverage nothing.
class ArrivedTime {
public:
    // `advanced` (when given) is called on the reader's thread whenever the time from the start
    // the coverage tells has grown.
    ArrivedTime(std::shared_ptr<ByteCache> cache,
                std::string location,
                std::shared_ptr<TimeCoverage> coverage,
                std::function<void()> advanced = nullptr);
    ~ArrivedTime();

    ArrivedTime(const ArrivedTime&) = delete;
    ArrivedTime& operator=(const ArrivedTime&) = delete;

private:
    void run();

    const std::shared_ptr<ByteCache> cache_;
    const std::string location_;
    const std::shared_ptr<TimeCoverage> coverage_;
    const std::function<void()> advanced_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pelmar::av::internal
