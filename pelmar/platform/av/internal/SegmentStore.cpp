/*
 * Serves HLS playlists and segments to FFmpeg's HLS demuxer from bytes already cached.
 * SegmentStore keeps held files in a least-recently-used map keyed by URL and options, bounded by
 * bytes, by count and by a process-wide budget of open files. It also counts waiting readers and
 * records the first failure, reporting both to a listener. SegmentReaders wraps a held file or
 * in-memory text in a custom AVIOContext whose opaque is a heap StoredReader, deciphering AES
 * segments on the way. It installs an io_close2 that frees those contexts, and an AVClass chain
 * exposes the reader's "location" so relative playlist URLs resolve.
 */
#include "pelmar/platform/av/internal/SegmentStore.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/SegmentCipher.h"

namespace pelmar::av::internal {

namespace {

// Used both as the AVIO buffer size and as the size of each cipher chunk read.
constexpr int kBufferBytes = 32 * 1024;

// A further file, read from its cache. Its `location` option names where its bytes came from, as
// a network reader's does: a playlist's relative URLs resolve against it. With a cipher, what it
// reads is deciphered on the way, front to back.
// The reader's options, as libavutil reads them: a plain struct whose first member is its class.
struct StoredReaderOptions {
    // This must come first: libavutil's option code expects the AVClass pointer at the start of
    // the struct.
    const AVClass* avClass = nullptr;
    char* location = nullptr;
};

// The opaque of one AVIOContext, created by serve() or serveText() and deleted only by
// SegmentReaders::close().
struct StoredReader {
    StoredReaderOptions options;
    SegmentStore::File file;
    // Bytes held in memory, read in place of a file when there is none.
    std::string text;
    // With a cipher this counts cipher bytes read from the file, not plain bytes handed out.
    int64_t position = 0;  // in the file's bytes
    std::optional<SegmentCipher> cipher;
    std::vector<uint8_t> plain;  // deciphered, not read yet
    size_t plainAt = 0;
    bool ended = false;

    ~StoredReader() { av_freep(&options.location); }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<StoredReader*>(opaque);
        // Text mode copies from text at position and answers EOF once it is used up.
        if (!self->file) {
            const auto n = static_cast<int>(std::min<int64_t>(
                    size, static_cast<int64_t>(self->text.size()) - self->position));
            if (n <= 0) {
                return AVERROR_EOF;
            }
            std::memcpy(buffer, self->text.data() + self->position, static_cast<size_t>(n));
            self->position += n;
            return n;
        }
        if (!self->cipher) {
            // HeldFile::read gives a count or a negative error, including AVERROR_EOF past the
            // end, and position moves only on a count.
            const int n = self->file->read(self->position, buffer, size);
            if (n > 0) {
                self->position += n;
            }
            return n;
        }
        // This refills until plain bytes exist or the end is handled, since one feed may yield
        // nothing (a block held back, or under 16 bytes). For example, a first 32 KiB chunk makes
        // 2048 blocks: 2047 of them (32752 bytes) become readable and 1 is held.
        while (self->plainAt == self->plain.size() && !self->ended) {
            self->plain.clear();
            self->plainAt = 0;
            std::vector<uint8_t> chunk(kBufferBytes);
            const int n =
                    self->file->read(self->position, chunk.data(), static_cast<int>(chunk.size()));
            // At the file's end, finish() appends the last block without its padding. A padding or
            // length error surfaces as the read's error.
            if (n == AVERROR_EOF) {
                self->ended = true;
                const int err = self->cipher->finish(self->plain);
                if (err < 0) {
                    return err;
                }
            } else if (n < 0) {
                return n;
            } else {
                self->position += n;
                self->cipher->feed(chunk.data(), static_cast<size_t>(n), self->plain);
            }
        }
        const auto n = static_cast<int>(
                std::min<size_t>(static_cast<size_t>(size), self->plain.size() - self->plainAt));
        // This is reached when finish() left nothing to read, for example when the last block was
        // all padding.
        if (n == 0) {
            return AVERROR_EOF;
        }
        std::memcpy(buffer, self->plain.data() + self->plainAt, static_cast<size_t>(n));
        self->plainAt += static_cast<size_t>(n);
        return n;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<StoredReader*>(opaque);
        // Any seek, including a size query, is refused on a deciphering stream, which only
        // advances front to back.
        if (self->cipher) {
            return AVERROR(ENOSYS);
        }
        const int64_t total =
                self->file ? self->file->size : static_cast<int64_t>(self->text.size());
        // A size query answers the total without moving the position.
        if (whence & AVSEEK_SIZE) {
            return total;
        }
        int64_t target = offset;
        // AVSEEK_FORCE is masked off, so a forced seek is handled like a plain one.
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                target += self->position;
                break;
            case SEEK_END:
                target += total;
                break;
            default:
                return AVERROR(EINVAL);
        }
        // A target equal to the total (the end) is allowed, and anything past it is rejected.
        if (target < 0 || target > total) {
            return AVERROR(EINVAL);
        }
        self->position = target;
        return target;
    }
};

// The single string option "location", stored at its offset in StoredReaderOptions. The all-null
// entry ends the array, as AVOption tables require.
const AVOption kStoredReaderOptions[] = {
        {"location",
         "where the bytes came from",
         offsetof(StoredReaderOptions, location),
         AV_OPT_TYPE_STRING,
         {.str = nullptr},
         0,
         0,
         AV_OPT_FLAG_DECODING_PARAM,
         nullptr},
        {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

// An immediately invoked lambda fills only the needed fields of a constant class.
const AVClass kStoredReaderClass = [] {
    AVClass stored = {};
    stored.class_name = "StoredReader";
    stored.item_name = av_default_item_name;
    stored.option = kStoredReaderOptions;
    stored.version = LIBAVUTIL_VERSION_INT;
    return stored;
}();

// The options of the reader behind a StoredReader's context, looked up through the context.
void* storedReaderOf(void* object, void* previous) {
    const auto* io = static_cast<AVIOContext*>(object);
    // The reader's options are the only child: the first call (previous null) returns them, and
    // the next returns null to end the walk. This lets an option search through the AVIOContext
    // find "location".
    return previous == nullptr ? &static_cast<StoredReader*>(io->opaque)->options : nullptr;
}

// The context's class has no options of its own and only leads to the reader through child_next.
const AVClass kStoredContextClass = [] {
    AVClass context = {};
    context.class_name = "StoredReaderContext";
    context.item_name = av_default_item_name;
    context.version = LIBAVUTIL_VERSION_INT;
    context.child_next = storedReaderOf;
    return context;
}();

// The buffer is freed through io->buffer rather than the original pointer, because
// avio_context_free leaves the buffer to the caller.
void freeContext(AVIOContext** io) {
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

template <typename Reader>
AVIOContext* contextFor(Reader* reader) {
    // av_malloc is used because the buffer is handed to libavformat's AVIOContext.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 0, reader, Reader::read, nullptr,
                                         Reader::seek);
    // When the context cannot be made, the buffer is freed here and null is returned, leaving the
    // reader to its owner.
    if (io == nullptr) {
        av_free(buffer);
    }
    return io;
}

}  // namespace

// The key is the URL followed by each option as NUL, name, NUL, value, in dictionary order. The
// same URL with a different key or IV therefore maps to another entry. For example, URL a with
// option x=1 becomes a, NUL, x, NUL, 1.
std::string SegmentStore::keyFor(const char* url, const AVDictionary* options) {
    std::string key = url;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        key += '\0';
        key += entry->key;
        key += '\0';
        key += entry->value;
    }
    return key;
}

int HeldFile::read(int64_t at, uint8_t* out, int count) const {
    // offset is where this file starts in the cache. A read at or past size answers EOF, and count
    // is clipped to the bytes left.
    const int64_t left = size - at;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    return cache->read(offset + at, out, static_cast<int>(std::min<int64_t>(count, left)), nullptr,
                       true);
}

SegmentStore::SegmentStore(int64_t maxBytes, std::shared_ptr<ReadAheadBudget> files)
    : maxBytes_(maxBytes), filesBudget_(files ? std::move(files) : processFiles()) {}

const std::shared_ptr<ReadAheadBudget>& SegmentStore::processFiles() {
    // Never destroyed, as the process's read-ahead budget.
    static const auto* files = new std::shared_ptr<ReadAheadBudget>(
            ReadAheadBudget::create(kProcessFiles, kFloorFiles));
    return *files;
}

// A hit moves the key to the front of uses_ through the stored list iterator, making it the most
// recently used.
SegmentStore::File SegmentStore::find(const std::string& key) {
    MutexLock lock(mutex_);
    const auto found = files_.find(key);
    if (found == files_.end()) {
        return nullptr;
    }
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.file;
}

void SegmentStore::keep(const std::string& key, File file) {
    const int64_t size = file->size;
    // A file larger than the whole store is never kept, and this is checked before taking the
    // lock.
    if (size > maxBytes_) {
        return;
    }
    MutexLock lock(mutex_);
    // For a duplicate key the existing entry and its place in uses_ stay as they are.
    if (files_.contains(key)) {
        return;
    }
    // Each kept file holds its cache file open: the stores of the process keep so many together.
    if (!filesShare_) {
        // The store joins the shared budget lazily, on its first keep.
        filesShare_ = ReadAheadBudget::join(filesBudget_);
    }
    // Evicts from the back (least recently used) until the new file fits in bytes, the count is
    // under kMaxFiles, and the budget allows another. With maxBytes 100 and two files of 40 kept,
    // a file of 50 evicts one, leaving 40+50=90. When nothing is left to evict, the file is kept
    // anyway.
    while ((kept_ + size > maxBytes_ || files_.size() >= kMaxFiles || !filesShare_->mayGrow())
           && !uses_.empty()) {
        const auto oldest = files_.find(uses_.back());
        kept_ -= oldest->second.file->size;
        files_.erase(oldest);
        uses_.pop_back();
        // The budget is told the new count after each eviction, so other stores may grow
        // meanwhile.
        filesShare_->hold(static_cast<int64_t>(files_.size()));
    }
    uses_.push_front(key);
    files_.emplace(key, Entry{std::move(file), uses_.begin()});
    kept_ += size;
    // After the insert the budget holds the new count.
    filesShare_->hold(static_cast<int64_t>(files_.size()));
}

int64_t SegmentStore::keptBytes() const {
    MutexLock lock(mutex_);
    return kept_;
}

std::size_t SegmentStore::keptFiles() const {
    MutexLock lock(mutex_);
    return files_.size();
}

std::shared_ptr<SegmentStore> SegmentReaders::storeOf(const AVFormatContext* format) {
    // FFmpeg's HLS demuxer closes what it opened through the format's io_close2, as a reader
    // made here needs.
    if (format == nullptr || format->iformat == nullptr
        || std::strcmp(format->iformat->name, "hls") != 0) {
        return nullptr;
    }
    const ByteCacheInput* input = ByteCacheInput::of(format->pb);
    return input != nullptr ? input->cache()->segments() : nullptr;
}

void SegmentReaders::serveFrom(AVFormatContext* format, AVDictionary** options) {
    // Contexts not read from a ByteCacheInput are left untouched.
    if (ByteCacheInput::of(format->pb) == nullptr) {
        return;
    }
    format->io_close2 = [](AVFormatContext*, AVIOContext* io) {
        // Contexts made here are freed by close(), and any other goes to avio_close.
        return close(io) ? 0 : avio_close(io);
    };
    // FFmpeg's HLS demuxer would reuse a segment's connection for the next one, which a reader
    // made here has not.
    av_dict_set(options, "http_persistent", "0", 0);
    av_dict_set(options, "http_multiple", "0", 0);
}

int SegmentReaders::serve(SegmentStore::File file,
                          const std::string& location,
                          const AVDictionary* cipher,
                          AVIOContext** io) {
    auto reader = std::make_unique<StoredReader>();
    reader->options.avClass = &kStoredReaderClass;
    reader->file = std::move(file);
    // Cipher options that are present but unusable fail with INVALIDDATA, and the unique_ptr frees
    // the reader.
    if (cipher != nullptr && !(reader->cipher = SegmentCipher::of(cipher))) {
        return AVERROR_INVALIDDATA;
    }
    // An empty location leaves the option unset (null).
    if (!location.empty() && (reader->options.location = av_strdup(location.c_str())) == nullptr) {
        return AVERROR(ENOMEM);
    }
    AVIOContext* context = contextFor(reader.get());
    if (context == nullptr) {
        return AVERROR(ENOMEM);
    }
    // Setting the class is what lets option lookups on the context reach the reader's "location".
    context->av_class = &kStoredContextClass;
    if (reader->cipher) {
        // Marked unseekable, which agrees with seek() refusing every request on a deciphering
        // reader.
        context->seekable = 0;
    }
    // From here the context's opaque owns the reader until close().
    reader.release();
    *io = context;
    return 0;
}

// No file is set, so read() serves the text, and seek() works over its length.
int SegmentReaders::serveText(std::string text, const std::string& location, AVIOContext** io) {
    auto reader = std::make_unique<StoredReader>();
    reader->options.avClass = &kStoredReaderClass;
    reader->text = std::move(text);
    if (!location.empty() && (reader->options.location = av_strdup(location.c_str())) == nullptr) {
        return AVERROR(ENOMEM);
    }
    AVIOContext* context = contextFor(reader.get());
    if (context == nullptr) {
        return AVERROR(ENOMEM);
    }
    context->av_class = &kStoredContextClass;
    reader.release();
    *io = context;
    return 0;
}

bool SegmentReaders::close(AVIOContext* io) {
    // The context is recognised as one made here by its read callback. Any other context is left
    // alone and false is returned.
    if (io == nullptr || io->read_packet != StoredReader::read) {
        return false;
    }
    delete static_cast<StoredReader*>(io->opaque);
    freeContext(&io);
    return true;
}

// Each true adds one waiter and each false removes one. The listener gets the new count after the
// lock is released, so it may call back into the store.
void SegmentStore::setWaiting(bool waiting) {
    std::function<void(int)> listener;
    int now = 0;
    {
        MutexLock lock(mutex_);
        waiting_ += waiting ? 1 : -1;
        now = waiting_;
        listener = listener_;
    }
    if (listener) {
        listener(now);
    }
}

int SegmentStore::waiting() const {
    MutexLock lock(mutex_);
    return waiting_;
}

// The first failure wins; later ones are dropped without calling the listener.
void SegmentStore::fail(Error error) {
    std::function<void(int)> listener;
    int now = 0;
    {
        MutexLock lock(mutex_);
        if (failure_) {
            return;
        }
        failure_ = std::move(error);
        now = waiting_;
        listener = listener_;
    }
    // The listener is given the waiting count at the time of the failure.
    if (listener) {
        listener(now);
    }
}

std::optional<Error> SegmentStore::failure() const {
    MutexLock lock(mutex_);
    return failure_;
}

// A replaced listener still receives a call that was copied out before the swap.
void SegmentStore::setListener(std::function<void(int)> listener) {
    MutexLock lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace pelmar::av::internal
