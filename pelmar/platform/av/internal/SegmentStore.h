#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/foundation/Error.h"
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
// It also tells the item how its further files come (FurtherFetch): how many fetches wait to try
// again now, and the first that failed for good; the listener hears each change.
// Ownership: shared by the item's byte source and the opens that read from it.
// Threads: thread-safe; the listener is called on the fetching thread, without the lock held.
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

    // A fetch starts (true) or stops (false) waiting to try again.
    void setWaiting(bool waiting);
    // How many fetches wait to try again now.
    int waiting() const;
    // A further file could not be fetched: the first error is kept.
    void fail(Error error);
    std::optional<Error> failure() const;
    // Called after each change of waiting() or failure(), with waiting() as the change left it.
    void setListener(std::function<void(int waiting)> listener);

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
    int waiting_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::optional<Error> failure_ PELMAR_GUARDED_BY(mutex_);
    std::function<void(int)> listener_ PELMAR_GUARDED_BY(mutex_);
};

// SegmentReaders: libavformat readers of files held in memory (a file of a SegmentStore, or one
// fetched whole), for a demuxer's open hook: seekable, with a `location` option naming where the
// bytes came from. They are closed with close(), never with avio_close().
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

    // A reader of `bytes` in `*io`, its `location` option set to `location` (none when empty): 0,
    // or AVERROR(ENOMEM).
    static int serve(SegmentStore::Bytes bytes, const std::string& location, AVIOContext** io);

    // Closes `io` when it is a reader made here: true; false leaves it to the caller.
    static bool close(AVIOContext* io);
};

}  // namespace pelmar::av::internal
