#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

struct AVIOContext;

namespace pelmar::av::internal {

class ByteCache;

// FragmentSkipView: an input over a movie's ByteCache that shows every byte at its own offset
// except the 16 bytes at `from`, which read as the header of a "skip" box with a 64-bit size
// reaching to `to`. Over a fragmented MPEG-4 movie, with `from` where its first fragment begins and
// `to` where a later one does, a demuxer reads the movie box, steps over the fragments between and
// reads on from the fragment at `to`; nothing moves, so every offset the fragments name still
// holds. Reads wait for bytes and ask for them as a ByteCacheInput's do.
// Ownership: shares the cache; `stop` must outlive it.
// Threads: thread-compatible.
// Errors: context() is null when it could not be allocated; reads give the cache's errors.
class FragmentSkipView {
public:
    static constexpr int kBufferBytes = 64 * 1024;

    // `to` - `from` must be at least 16.
    FragmentSkipView(std::shared_ptr<ByteCache> cache,
                     const std::function<bool()>* stop,
                     int64_t from,
                     int64_t to);
    ~FragmentSkipView();

    FragmentSkipView(const FragmentSkipView&) = delete;
    FragmentSkipView& operator=(const FragmentSkipView&) = delete;

    AVIOContext* context() const { return io_; }

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);

    std::shared_ptr<ByteCache> cache_;
    const std::function<bool()>* stop_;
    const int64_t from_;
    std::array<uint8_t, 16> header_{};
    int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

}  // namespace pelmar::av::internal
