#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

// SegmentStore: the further files a remote playlist names (its segments and keys) that one open
// of an item read whole, kept in memory so that the item's other opens of the playlist (the
// asset's probe, the player's decoder, a picture copy) read them again without fetching them.
// A file is kept under its URL and the options it was opened with (a byte range, an AES key);
// the least recently used files go first to stay within maxBytes, and a larger file is not kept.
// Ownership: shared by the item's byte source and the readers recording into it.
// Threads: thread-safe.
class SegmentStore {
public:
    static constexpr int64_t kDefaultMaxBytes = int64_t{32} * 1024 * 1024;

    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    explicit SegmentStore(int64_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

    int64_t maxBytes() const { return maxBytes_; }

    // The key a file opened as `url` with `options` is kept under.
    static std::string keyFor(const char* url, const AVDictionary* options);

    // The file kept under `key`, or null.
    Bytes find(const std::string& key);

    // Keeps `bytes` under `key`, dropping the least recently used files to make room.
    void keep(const std::string& key, Bytes bytes);

    // The bytes kept now.
    int64_t keptBytes() const;

private:
    struct Entry {
        Bytes bytes;
        std::list<std::string>::iterator use;
    };

    const int64_t maxBytes_;
    mutable Mutex mutex_;
    std::map<std::string, Entry> files_ PELMAR_GUARDED_BY(mutex_);
    std::list<std::string> uses_ PELMAR_GUARDED_BY(mutex_);  // most recent first
    int64_t kept_ PELMAR_GUARDED_BY(mutex_) = 0;
};

// SegmentReaders: libavformat readers in front of a SegmentStore, for a demuxer's open hook.
// A stored reader serves a kept file (seekable); a recording reader reads through the network
// reader it takes over and keeps the file once it has been read from its start to its end
// without an error. Closed part-way, a recording reader keeps nothing and returns at once (a
// seek moves on without waiting for the rest), except for a demuxer marked with
// finishOnClose(): its readers first read the rest (the network reader gives up when the
// demuxer's stop check turns true), so that a probe that stopped in a segment leaves it whole
// for the item's next open. Both are closed with close(), never with avio_close().
// Threads: each reader is thread-compatible (one demuxer reads it).
struct SegmentReaders {
    // The store of the item whose bytes `format` reads (an HLS demuxer over a ByteCacheInput),
    // or null.
    static std::shared_ptr<SegmentStore> storeOf(const AVFormatContext* format);

    // For a demuxer over a ByteCacheInput: lets its open hook hand out the readers made here
    // (closed by close(), its HLS connections not kept alive, as they are no network readers);
    // nothing for any other demuxer.
    static void serveFrom(AVFormatContext* format, AVDictionary** options);

    // A reader of the file kept under `key` in `*io`: true, or false when none is kept (or the
    // reader could not be made).
    static bool openStored(SegmentStore& store, const std::string& key, AVIOContext** io);

    // Puts a recording reader in front of `*io` (which it then owns): 0, or AVERROR(ENOMEM)
    // with `*io` closed.
    static int record(std::shared_ptr<SegmentStore> store, std::string key, AVIOContext** io);

    // Marks `format` (a demuxer served by serveFrom; its opaque is taken for the mark) as being
    // closed whole: the readers it closes from now on read the rest of their file first.
    static void finishOnClose(AVFormatContext* format);

    // Closes `io`, which `format` opened, when it is a reader made here: true; false leaves it
    // to the caller.
    static bool close(const AVFormatContext* format, AVIOContext* io);
};

}  // namespace pelmar::av::internal
