/*
 * Keeps a movie's fetched bytes in an unlinked temporary file and records which byte ranges are
 * stored as merged [start, end) stretches, guarded by one mutex. The fetch side calls begin,
 * store, finish or fail. Readers call read, which waits on changed_ until its bytes are stored,
 * the end is reached, the cache fails or the stop check fires. A non-passive read also records its
 * offset in waits_ and raises demand_, which the fetch can watch through wanted, waitForWant and
 * waitForDemand. ByteCacheInput exposes the cache to libavformat as an AVIOContext with its own
 * position. Going over maxBytes fails the cache with EFBIG and discards what it holds.
 */
#include "pelmar/platform/av/internal/ByteCache.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <vector>

namespace pelmar::av::internal {

namespace {

// How often a waiting read looks at its stop check.
constexpr auto kStopPoll = std::chrono::milliseconds(ByteCache::kStopPollMs);

bool stopped(const std::function<bool()>* stop) {
    // A null pointer or an empty function means the reader is never stopped.
    return stop != nullptr && *stop && (*stop)();
}

}  // namespace

std::shared_ptr<ByteCache> ByteCache::create(const std::string& folder, int64_t maxBytes) {
    std::string pattern = folder + "/pelmar-movie-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // mkostemp fills in the XXXXXX of path in place. O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Only the descriptor keeps the bytes: the file goes with it, however the process ends.
    ::unlink(path.data());
    // A maxBytes of zero or less selects kDefaultMaxBytes.
    return std::shared_ptr<ByteCache>(
            new ByteCache(fd, maxBytes > 0 ? maxBytes : kDefaultMaxBytes));
}

ByteCache::~ByteCache() {
    ::close(fd_);
}

bool ByteCache::begin(int64_t totalBytes) {
    MutexLock lock(mutex_);
    if (failure_ != 0) {
        return false;
    }
    begun_ = true;
    // A negative total leaves total_ as it is, so the size stays unknown until finish derives it.
    if (totalBytes >= 0) {
        total_ = totalBytes;
        if (totalBytes > maxBytes_) {
            failLocked(AVERROR(EFBIG), "the movie (" + std::to_string(totalBytes)
                                               + " bytes) is larger than the cache limit of "
                                               + std::to_string(maxBytes_) + " bytes");
            return false;
        }
    }
    // Wakes size(), which waits for begun_.
    changed_.notifyAll();
    return true;
}

bool ByteCache::store(int64_t offset, const uint8_t* data, size_t size) {
    {
        MutexLock lock(mutex_);
        if (failure_ != 0) {
            return false;
        }
        // The end of the write is checked against the limit. E.g. with a limit of 100, offset 90
        // and size 20 end at 110, so the cache fails.
        if (offset + static_cast<int64_t>(size) > maxBytes_) {
            failLocked(AVERROR(EFBIG), "the movie is larger than the cache limit of "
                                               + std::to_string(maxBytes_) + " bytes");
            return false;
        }
    }
    // Only the fetch writes, and readers read only stretches marked stored, so the write needs
    // no lock.
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd_, data + written, size - written,
                                   static_cast<off_t>(offset + static_cast<int64_t>(written)));
        // A zero-byte write also counts as a failure; otherwise the loop would never advance.
        if (n <= 0) {
            fail(AVERROR(EIO), "cannot keep the fetched bytes");
            return false;
        }
        written += static_cast<size_t>(n);
    }
    MutexLock lock(mutex_);
    // Checked again because a failure can arrive while the write runs unlocked. In that case the
    // bytes are not marked as stored.
    if (failure_ != 0) {
        return false;
    }
    // A store alone also counts as begun, so size() waiters go on even without a begin.
    begun_ = true;
    markStoredLocked(offset, offset + static_cast<int64_t>(size));
    changed_.notifyAll();
    return true;
}

void ByteCache::markStoredLocked(int64_t from, int64_t to) {
    if (to <= from) {
        return;
    }
    // Merge with every stretch that touches [from, to).
    auto it = stretches_.upper_bound(from);
    if (it != stretches_.begin() && std::prev(it)->second >= from) {
        --it;
    }
    while (it != stretches_.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        // stored_ stays the sum of all stretch lengths, because the merged stretch is added back
        // whole below.
        stored_ -= it->second - it->first;
        it = stretches_.erase(it);
    }
    stretches_.emplace(from, to);
    stored_ += to - from;
}

void ByteCache::finish() {
    MutexLock lock(mutex_);
    if (failure_ != 0) {
        return;
    }
    begun_ = true;
    finished_ = true;
    // An unknown size becomes the end of the last stretch, or 0 when nothing is stored.
    if (total_ < 0) {
        total_ = stretches_.empty() ? 0 : stretches_.rbegin()->second;
    }
    changed_.notifyAll();
    // Wakes both the readers and a fetch waiting for demand.
    demanded_.notifyAll();
}

void ByteCache::fail(int averror, std::string why) {
    MutexLock lock(mutex_);
    failLocked(averror, std::move(why));
}

void ByteCache::failLocked(int averror, std::string why) {
    // Once finish has run, later failures are ignored.
    if (finished_ || failure_ != 0) {
        // Every byte has arrived (or the first failure stands): nothing to undo.
        return;
    }
    begun_ = true;
    // A failure is never told as the end of the movie.
    failure_ = averror < 0 && averror != AVERROR_EOF ? averror : AVERROR(EIO);
    failureText_ = std::move(why);
    // Only an over-limit failure discards the bytes and truncates the file.
    if (failure_ == AVERROR(EFBIG)) {
        // Over the bound: what was written goes at once.
        stretches_.clear();
        stored_ = 0;
        (void)::ftruncate(fd_, 0);
    }
    changed_.notifyAll();
    demanded_.notifyAll();
}

int64_t ByteCache::contiguous() const {
    MutexLock lock(mutex_);
    // Works because merging keeps the stretch that covers offset 0 keyed at exactly 0. Its end is
    // the length readable from the start.
    const auto first = stretches_.find(0);
    return first == stretches_.end() ? 0 : first->second;
}

int64_t ByteCache::stored() const {
    MutexLock lock(mutex_);
    return stored_;
}

std::map<int64_t, int64_t> ByteCache::stretches() const {
    MutexLock lock(mutex_);
    return stretches_;
}

int64_t ByteCache::diskBytes() const {
    struct stat info {};

    if (::fstat(fd_, &info) != 0) {
        return 0;
    }
    // st_blocks counts allocated 512-byte blocks, so a file with gaps reports less than its
    // length.
    return static_cast<int64_t>(info.st_blocks) * 512;
}

bool ByteCache::finished() const {
    MutexLock lock(mutex_);
    return finished_;
}

int ByteCache::failure() const {
    MutexLock lock(mutex_);
    return failure_;
}

std::string ByteCache::failureText() const {
    MutexLock lock(mutex_);
    return failureText_;
}

std::vector<int64_t> ByteCache::waits() const {
    MutexLock lock(mutex_);
    std::vector<int64_t> offsets;
    // Several readers may wait at one offset. upper_bound skips to the next distinct offset, so
    // each offset is listed once.
    for (auto it = waits_.begin(); it != waits_.end(); it = waits_.upper_bound(*it)) {
        offsets.push_back(*it);
    }
    return offsets;
}

std::optional<int64_t> ByteCache::wanted() const {
    MutexLock lock(mutex_);
    if (waits_.empty()) {
        return std::nullopt;
    }
    // The lowest offset any reader is waiting at.
    return *waits_.begin();
}

uint64_t ByteCache::demand() const {
    MutexLock lock(mutex_);
    return demand_;
}

void ByteCache::waitForDemand(uint64_t seen) {
    MutexLock lock(mutex_);
    // Returns once demand_ differs from seen, or the cache has finished or failed. The loop
    // absorbs spurious wakes.
    while (demand_ == seen && !finished_ && failure_ == 0) {
        demanded_.wait(mutex_);
    }
}

void ByteCache::nudge() {
    MutexLock lock(mutex_);
    demandLocked();
}

void ByteCache::onDemand(std::function<void()> wake) {
    MutexLock lock(mutex_);
    wake_ = std::move(wake);
}

// Runs with mutex_ held, so wake_ is called under the lock.
void ByteCache::demandLocked() {
    ++demand_;
    demanded_.notifyAll();
    if (wake_) {
        wake_();
    }
}

int64_t ByteCache::lastRead() const {
    MutexLock lock(mutex_);
    return lastRead_;
}

std::vector<int64_t> ByteCache::readEnds() const {
    MutexLock lock(mutex_);
    return {readEnds_.begin(), readEnds_.end()};
}

std::vector<int64_t> ByteCache::readsSince(uint64_t& seen) const {
    MutexLock lock(mutex_);
    // readEnds_ keeps only the last kKeptReads entries, so fresh is capped to it. E.g. seen 3,
    // reads_ 10 and 4 kept gives 4. A seen value above reads_ gives none.
    const uint64_t fresh = std::min<uint64_t>(reads_ - std::min(seen, reads_), readEnds_.size());
    seen = reads_;
    return {readEnds_.end() - static_cast<std::ptrdiff_t>(fresh), readEnds_.end()};
}

int64_t ByteCache::knownSize() const {
    MutexLock lock(mutex_);
    return sizeLocked();
}

std::optional<int64_t> ByteCache::waitForWant(int ms) {
    MutexLock lock(mutex_);
    if (waits_.empty()) {
        // Waits at most once, up to ms, and only when nothing is wanted yet. Demand, finish or
        // failure end the wait early.
        demanded_.waitUntil(mutex_,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    }
    if (waits_.empty()) {
        return std::nullopt;
    }
    return *waits_.begin();
}

int64_t ByteCache::firstMissingAt(int64_t from) const {
    MutexLock lock(mutex_);
    auto it = stretches_.upper_bound(from);
    // If from lies inside a stored stretch, the result skips to that stretch's end, capped at a
    // known total. E.g. with [0,100) stored, from 40 gives 100.
    if (it != stretches_.begin() && std::prev(it)->second > from) {
        from = std::prev(it)->second;
    }
    return total_ >= 0 && from >= total_ ? total_ : from;
}

int64_t ByteCache::missingEndAt(int64_t from) const {
    MutexLock lock(mutex_);
    const auto next = stretches_.upper_bound(from);
    // Returns the start of the next stretch after from, or total_ when there is none, which can be
    // negative while the size is unknown.
    return next != stretches_.end() ? next->first : total_;
}

void ByteCache::endsBy(int64_t offset) {
    MutexLock lock(mutex_);
    // A bound is set only while the size is unknown, and it is only ever lowered.
    if (sizeLocked() >= 0 || offset < 0 || (bound_ >= 0 && bound_ <= offset)) {
        return;
    }
    bound_ = offset;
    changed_.notifyAll();
}

int64_t ByteCache::endBound() const {
    MutexLock lock(mutex_);
    return boundLocked();
}

int64_t ByteCache::boundLocked() const {
    const int64_t total = sizeLocked();
    // A known size wins over bound_. Without either, the result is negative.
    return total >= 0 ? total : bound_;
}

int64_t ByteCache::sizeLocked() const {
    if (total_ >= 0) {
        return total_;
    }
    // Once finished with no total given, the stored byte count serves as the size.
    return finished_ ? stored_ : -1;
}

int ByteCache::read(
        int64_t offset, uint8_t* out, int size, const std::function<bool()>* stop, bool passive) {
    if (size <= 0) {
        return 0;
    }
    int64_t available = 0;
    {
        MutexLock lock(mutex_);
        bool waiting = false;
        int code = 0;
        while (true) {
            const int64_t end = boundLocked();
            // An offset at or beyond the known end or bound reads as end of file.
            if (end >= 0 && offset >= end) {
                code = AVERROR_EOF;
                break;
            }
            auto it = stretches_.upper_bound(offset);
            // The bytes at offset are stored. available runs to the end of that stretch.
            if (it != stretches_.begin() && std::prev(it)->second > offset) {
                available = std::prev(it)->second - offset;
                break;
            }
            // Finished, yet offset falls in a gap: the read reports end of file.
            if (finished_) {
                code = AVERROR_EOF;
                break;
            }
            if (failure_ != 0) {
                code = failure_;
                break;
            }
            // The stop check is polled every kStopPoll, because the wait below is timed.
            if (stopped(stop)) {
                code = AVERROR_EXIT;
                break;
            }
            // Passive readers never register a wait, so they never draw the fetch to their offset.
            if (!waiting && !passive) {
                // Told to the fetch once; other readers are not woken by it.
                waiting = true;
                waits_.insert(offset);
                demandLocked();
            }
            changed_.waitUntil(mutex_, std::chrono::steady_clock::now() + kStopPoll);
        }
        // Out of the set of waits however the read ends.
        if (waiting) {
            stopWaitingLocked(offset);
        }
        if (code != 0) {
            return code;
        }
        if (!passive) {
            // The recorded end is clipped to the requested size.
            lastRead_ = offset + std::min<int64_t>(available, size);
            readEnds_.push_back(lastRead_);
            if (readEnds_.size() > kKeptReads) {
                readEnds_.pop_front();
            }
            ++reads_;
        }
    }
    // Reads at most to the end of the stored stretch, so a short read is normal.
    const auto wanted = static_cast<size_t>(std::min<int64_t>(available, size));
    const ssize_t n = ::pread(fd_, out, wanted, static_cast<off_t>(offset));
    // A zero or failed pread is reported as EIO.
    return n > 0 ? static_cast<int>(n) : AVERROR(EIO);
}

void ByteCache::stopWaitingLocked(int64_t offset) {
    // Erases one entry only, because other readers may still wait at the same offset.
    const auto it = waits_.find(offset);
    if (it != waits_.end()) {
        waits_.erase(it);
    }
}

int64_t ByteCache::size(const std::function<bool()>* stop) {
    MutexLock lock(mutex_);
    // Blocks until begin, store, finish or a failure. Returns -1 when stopped or while the size is
    // unknown.
    while (!begun_ && failure_ == 0) {
        if (stopped(stop)) {
            return -1;
        }
        changed_.waitUntil(mutex_, std::chrono::steady_clock::now() + kStopPoll);
    }
    return sizeLocked();
}

ByteCacheInput::ByteCacheInput(std::shared_ptr<ByteCache> cache,
                               const std::function<bool()>* stop,
                               bool passive)
    : cache_(std::move(cache)), stop_(stop), passive_(passive) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) {
        return;
    }
    // The write flag is 0, so the context is read-only. A passive input gets no seek callback and
    // is marked unseekable, so libavformat reads it forward only.
    io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, readPacket, nullptr,
                             passive ? nullptr : seekTo);
    if (io_ == nullptr) {
        av_free(buffer);
    } else if (passive) {
        io_->seekable = 0;
    }
}

ByteCacheInput::~ByteCacheInput() {
    if (io_ != nullptr) {
        // Freed through io_->buffer because libavformat may replace the buffer it was given.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

const ByteCacheInput* ByteCacheInput::of(const AVIOContext* io) {
    // Only contexts whose read callback is readPacket are recognised; any other gives nullptr.
    return io != nullptr && io->read_packet == readPacket
                   ? static_cast<const ByteCacheInput*>(io->opaque)
                   : nullptr;
}

namespace {

int refuseFurtherOpen(AVFormatContext* /*format*/,
                      AVIOContext** /*io*/,
                      const char* /*url*/,
                      int /*flags*/,
                      AVDictionary** /*options*/) {
    return AVERROR(EPERM);
}

}  // namespace

AVFormatContext* ByteCacheInput::confinedFormat() const {
    if (io_ == nullptr) {
        return nullptr;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) {
        return nullptr;
    }
    // With no protocols allowed and io_open refusing, the demuxer cannot open anything beyond this
    // cache.
    format->protocol_whitelist = av_strdup("none");
    if (format->protocol_whitelist == nullptr) {
        avformat_free_context(format);
        return nullptr;
    }
    format->pb = io_;
    // Custom IO keeps libavformat from freeing pb, which this input frees in its destructor.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseFurtherOpen;
    return format;
}

int ByteCacheInput::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<ByteCacheInput*>(opaque);
    // position_ advances only by the bytes actually returned.
    const int n = self->cache_->read(self->position_, buffer, size, self->stop_, self->passive_);
    if (n > 0) {
        self->position_ += n;
    }
    return n;
}

int64_t seekOver(ByteCache& cache,
                 const std::function<bool()>* stop,
                 int64_t position,
                 int64_t offset,
                 int whence) {
    // Waits until the cache has begun, so the size can be answered.
    const int64_t size = cache.size(stop);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            // A size query returns -1 while the size is unknown.
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += position;
            break;
        case SEEK_END:
            if (size < 0) {
                // A seek from the end needs a known size.
                return AVERROR(ENOSYS);
            }
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    return offset < 0 ? AVERROR(EINVAL) : offset;
}

int64_t ByteCacheInput::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<ByteCacheInput*>(opaque);
    const int64_t to = seekOver(*self->cache_, self->stop_, self->position_, offset, whence);
    // A size query leaves the position where it is.
    if (to >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE) {
        self->position_ = to;
    }
    return to;
}

}  // namespace pelmar::av::internal
