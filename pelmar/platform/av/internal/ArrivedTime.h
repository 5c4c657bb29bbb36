#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace pelmar::av::internal {

class ByteCache;

// ArrivedTime: how much of a movie's time, from its start, has arrived whole, for containers
// that index no samples (MPEG-TS, Matroska, WebM): a thread of its own reads the movie's packets
// (without decoding them) as their bytes arrive in order from the start, and the time arrived is
// where the packets read so far end, the least over the audio and video streams. It waits for
// bytes without asking for them, so it never changes what the fetch brings.
// Ownership: owns its thread; shares the cache.
// Threads: seconds() from any thread; destruction stops and joins the thread.
// Errors: a movie it cannot read (a playlist, an indexed container, a failed fetch) leaves
//     seconds() at -1 for good.
class ArrivedTime {
public:
    ArrivedTime(std::shared_ptr<ByteCache> cache, std::string location);
    ~ArrivedTime();

    ArrivedTime(const ArrivedTime&) = delete;
    ArrivedTime& operator=(const ArrivedTime&) = delete;

    // Seconds from the movie's start whose packets have all arrived; -1 while none is known.
    double seconds() const { return seconds_.load(); }

private:
    void run();

    const std::shared_ptr<ByteCache> cache_;
    const std::string location_;
    std::atomic<bool> stop_{false};
    std::atomic<double> seconds_{-1};
    std::thread thread_;
};

}  // namespace pelmar::av::internal
