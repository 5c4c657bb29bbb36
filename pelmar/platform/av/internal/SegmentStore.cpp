#include "pelmar/platform/av/internal/SegmentStore.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"

namespace pelmar::av::internal {

namespace {

constexpr int kBufferBytes = 32 * 1024;

// A kept file, read from memory.
struct StoredReader {
    SegmentStore::Bytes bytes;
    int64_t position = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<StoredReader*>(opaque);
        const auto total = static_cast<int64_t>(self->bytes->size());
        const int n = static_cast<int>(std::min<int64_t>(size, total - self->position));
        if (n <= 0) {
            return AVERROR_EOF;
        }
        std::memcpy(buffer, self->bytes->data() + self->position, static_cast<size_t>(n));
        self->position += n;
        return n;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<StoredReader*>(opaque);
        const auto total = static_cast<int64_t>(self->bytes->size());
        if (whence & AVSEEK_SIZE) {
            return total;
        }
        int64_t target = offset;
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
        if (target < 0 || target > total) {
            return AVERROR(EINVAL);
        }
        self->position = target;
        return target;
    }
};

// A file read from the network, its bytes kept as they pass while they come in order from its
// start.
struct RecordingReader {
    AVIOContext* inner = nullptr;
    std::shared_ptr<SegmentStore> store;
    std::string key;
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    bool recording = true;
    bool kept = false;

    ~RecordingReader() { avio_closep(&inner); }

    void take(const uint8_t* data, int n) {
        if (recording && position <= static_cast<int64_t>(bytes.size())) {
            const auto fresh = position + n - static_cast<int64_t>(bytes.size());
            if (fresh > 0) {
                bytes.insert(bytes.end(), data + (n - fresh), data + n);
            }
            if (static_cast<int64_t>(bytes.size()) > store->maxBytes()) {
                recording = false;
                std::vector<uint8_t>().swap(bytes);
            }
        } else {
            // A seek forward left a hole.
            recording = false;
        }
        position += n;
    }

    void reachedEnd() {
        if (recording && !kept && position == static_cast<int64_t>(bytes.size())) {
            kept = true;
            store->keep(key, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
            bytes.clear();
        }
    }

    // Keeps the file when every byte of it has been read, though its end has not been seen (a
    // key is read for its 16 bytes and closed): its size says so, at no cost.
    void keepIfWhole() {
        if (recording && !kept && position == static_cast<int64_t>(bytes.size())
            && avio_size(inner) == position) {
            reachedEnd();
        }
    }

    // Reads the rest of the file into the store (the network reader stops as the demuxer's stop
    // check says).
    void finish() {
        if (!recording || kept || position != static_cast<int64_t>(bytes.size())) {
            return;
        }
        std::vector<uint8_t> chunk(kBufferBytes);
        while (recording) {
            const int n = avio_read(inner, chunk.data(), static_cast<int>(chunk.size()));
            if (n > 0) {
                take(chunk.data(), n);
            } else if (n == AVERROR_EOF || (n == 0 && avio_feof(inner) != 0)) {
                reachedEnd();
                return;
            } else {
                return;
            }
        }
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<RecordingReader*>(opaque);
        int n = avio_read_partial(self->inner, buffer, size);
        if (n == 0 && avio_feof(self->inner) == 0) {
            n = avio_read(self->inner, buffer, size);
        }
        if (n > 0) {
            self->take(buffer, n);
            return n;
        }
        if (n == AVERROR_EOF || (n == 0 && avio_feof(self->inner) != 0)) {
            self->reachedEnd();
            return AVERROR_EOF;
        }
        self->recording = false;
        return n;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<RecordingReader*>(opaque);
        if (whence & AVSEEK_SIZE) {
            return avio_size(self->inner);
        }
        const int64_t at = avio_seek(self->inner, offset, whence & ~AVSEEK_FORCE);
        if (at >= 0) {
            self->position = at;
        }
        return at;
    }
};

// What AVFormatContext::opaque points at in a demuxer marked by finishOnClose.
constexpr char kFinishOnClose = 0;

void freeContext(AVIOContext** io) {
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

template <typename Reader>
AVIOContext* contextFor(Reader* reader) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 0, reader, Reader::read, nullptr,
                                         Reader::seek);
    if (io == nullptr) {
        av_free(buffer);
    }
    return io;
}

}  // namespace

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

SegmentStore::Bytes SegmentStore::find(const std::string& key) {
    MutexLock lock(mutex_);
    const auto found = files_.find(key);
    if (found == files_.end()) {
        return nullptr;
    }
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.bytes;
}

void SegmentStore::keep(const std::string& key, Bytes bytes) {
    const auto size = static_cast<int64_t>(bytes->size());
    if (size > maxBytes_) {
        return;
    }
    MutexLock lock(mutex_);
    if (files_.contains(key)) {
        return;
    }
    while (kept_ + size > maxBytes_ && !uses_.empty()) {
        const auto oldest = files_.find(uses_.back());
        kept_ -= static_cast<int64_t>(oldest->second.bytes->size());
        files_.erase(oldest);
        uses_.pop_back();
    }
    uses_.push_front(key);
    files_.emplace(key, Entry{std::move(bytes), uses_.begin()});
    kept_ += size;
}

int64_t SegmentStore::keptBytes() const {
    MutexLock lock(mutex_);
    return kept_;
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
    if (ByteCacheInput::of(format->pb) == nullptr) {
        return;
    }
    format->io_close2 = [](AVFormatContext* owner, AVIOContext* io) {
        return close(owner, io) ? 0 : avio_close(io);
    };
    // FFmpeg's HLS demuxer would reuse a segment's connection for the next one, which a reader
    // made here has not.
    av_dict_set(options, "http_persistent", "0", 0);
    av_dict_set(options, "http_multiple", "0", 0);
}

bool SegmentReaders::openStored(SegmentStore& store, const std::string& key, AVIOContext** io) {
    auto bytes = store.find(key);
    if (!bytes) {
        return false;
    }
    auto reader = std::make_unique<StoredReader>();
    reader->bytes = std::move(bytes);
    AVIOContext* context = contextFor(reader.get());
    if (context == nullptr) {
        return false;
    }
    reader.release();
    *io = context;
    return true;
}

int SegmentReaders::record(std::shared_ptr<SegmentStore> store, std::string key, AVIOContext** io) {
    auto reader = std::make_unique<RecordingReader>();
    reader->inner = *io;
    *io = nullptr;
    reader->store = std::move(store);
    reader->key = std::move(key);
    // The network reader may have read ahead into its buffer (a look at the contents): the
    // recording starts where it stands.
    reader->position = avio_tell(reader->inner);
    reader->recording = reader->position == 0;
    AVIOContext* context = contextFor(reader.get());
    if (context == nullptr) {
        return AVERROR(ENOMEM);
    }
    reader.release();
    *io = context;
    return 0;
}

void SegmentReaders::finishOnClose(AVFormatContext* format) {
    if (format != nullptr) {
        format->opaque = const_cast<char*>(&kFinishOnClose);
    }
}

bool SegmentReaders::close(const AVFormatContext* format, AVIOContext* io) {
    if (io == nullptr) {
        return false;
    }
    if (io->read_packet == StoredReader::read) {
        delete static_cast<StoredReader*>(io->opaque);
    } else if (io->read_packet == RecordingReader::read) {
        auto* reader = static_cast<RecordingReader*>(io->opaque);
        if (format != nullptr && format->opaque == &kFinishOnClose) {
            reader->finish();
        } else {
            reader->keepIfWhole();
        }
        delete reader;
    } else {
        return false;
    }
    freeContext(&io);
    return true;
}

}  // namespace pelmar::av::internal
