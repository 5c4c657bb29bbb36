#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/ReadAheadBudget.h"
#include "pelmar/platform/av/internal/VariantWish.h"
#include "pelmar/platform/foundation/Error.h"
#include "pelmar/platform/sync/Mutex.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace pelmar::av::internal {

class ByteCache;

// A further file as fetched: the bytes [offset, offset + size) of `cache`, every one of them
// stored (on disk: the cache's file).
struct HeldFile {
    std::shared_ptr<ByteCache> cache;
    int64_t offset = 0;
    int64_t size = 0;
    // Where it was answered from, after redirects (what a playlist's relative URLs resolve
    // against); empty when unknown.
    std::string location;

    // Reads up to `count` bytes at `at` (counted from the file's start): the count, AVERROR_EOF
    // at its end, or the cache's error.
    int read(int64_t at, uint8_t* out, int count) const;
};

// SegmentStore: the further files a remote playlist names (its segments, init sections and keys,
// and its variant playlists that say they are whole) that one open of an item fetched, kept (on
// disk, in their caches) so that the item's other
// opens of the playlist (the asset's probe, the player's decoder, a picture copy) read them again
// without fetching them. A file is kept under its URL and the options it was opened with (a byte
// range, an AES key); the least recently used files go first to stay within maxBytes and
// kMaxFiles (each holds its cache file open) and within the files the stores of the process keep
// together (kProcessFiles, of which each may always keep kFloorFiles), and a larger file is not
// kept.
// It also tells the item how its further files come (FurtherFetch): how many fetches wait to try
// again now, and the first that failed for good; the listener hears each change. Its wish()
// carries what the item's variant is chosen for (the measured throughput, the view's size); its
// live() what the item knows of its live playlist, heard by every open of the item.
// Ownership: shared by the item's byte source and the opens that read from it.
// Threads: thread-safe; the listener is called on the fetching thread, without the lock held.
class SegmentStore {
public:
    static constexpr int64_t kDefaultMaxBytes = int64_t{32} * 1024 * 1024;
    static constexpr std::size_t kMaxFiles = 64;
    // The files the stores of a process keep together, and those each may always keep.
    static constexpr int64_t kProcessFiles = 256;
    static constexpr int64_t kFloorFiles = 8;

    using File = std::shared_ptr<const HeldFile>;

    // `files`: the bound on kept files shared with other stores (the process's when null).
    explicit SegmentStore(int64_t maxBytes = kDefaultMaxBytes,
                          std::shared_ptr<ReadAheadBudget> files = nullptr);

    // The bound on kept files every store shares unless given another.
    static const std::shared_ptr<ReadAheadBudget>& processFiles();

    int64_t maxBytes() const { return maxBytes_; }

    // The key a file opened as `url` with `options` is kept under.
    static std::string keyFor(const char* url, const AVDictionary* options);

    // The file kept under `key`, or null.
    File find(const std::string& key);

    // Keeps `file` under `key`, dropping the least recently used files to make room.
    void keep(const std::string& key, File file);

    // The bytes kept now.
    int64_t keptBytes() const;

    // The files kept now.
    std::size_t keptFiles() const;

    // A fetch starts (true) or stops (false) waiting to try again.
    void setWaiting(bool waiting);
    // How many fetches wait to try again now.
    int waiting() const;
    // A further file could not be fetched: the first error is kept.
    void fail(Error error);
    std::optional<Error> failure() const;
    // Called after each change of waiting() or failure(), with waiting() as the change left it.
    void setListener(std::function<void(int waiting)> listener);

    VariantWish& wish() { return wish_; }

    const std::shared_ptr<LivePlaylist>& live() const { return live_; }

private:
    struct Entry {
        File file;
        std::list<std::string>::iterator use;
    };

    const int64_t maxBytes_;
    // The bound on kept files shared with other stores, and its share of it, taken with the first
    // file kept (the stores of the further files themselves never keep one).
    const std::shared_ptr<ReadAheadBudget> filesBudget_;
    VariantWish wish_;
    const std::shared_ptr<LivePlaylist> live_ = std::make_shared<LivePlaylist>();
    mutable Mutex mutex_;
    std::map<std::string, Entry> files_ PELMAR_GUARDED_BY(mutex_);
    std::list<std::string> uses_ PELMAR_GUARDED_BY(mutex_);  // most recent first
    int64_t kept_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::unique_ptr<ReadAheadBudget::Share> filesShare_ PELMAR_GUARDED_BY(mutex_);
    int waiting_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::optional<Error> failure_ PELMAR_GUARDED_BY(mutex_);
    std::function<void(int)> listener_ PELMAR_GUARDED_BY(mutex_);
};

// SegmentReaders: libavformat readers of further files as fetched (a file of a SegmentStore, or
// one just fetched), for a demuxer's open hook, with a `location` option naming where the bytes
// came from. A plain reader seeks; one that deciphers an AES-128 segment as it reads (the "key"
// and "iv" options given) reads front to back only, and fails at the end when the padding does
// not hold together. They are closed with close(), never with avio_close().
// Threads: each reader is thread-compatible (one demuxer reads it).
struct SegmentReaders {
    // The store of the item whose bytes `format` reads (an HLS demuxer over a ByteCacheInput),
    // or null.
    static std::shared_ptr<SegmentStore> storeOf(const AVFormatContext* format);

    // For a demuxer over a ByteCacheInput: lets its open hook hand out the readers made here
    // (closed by close(), its HLS connections not kept alive, as they are no network readers);
    // nothing for any other demuxer.
    static void serveFrom(AVFormatContext* format, AVDictionary** options);

    // A reader of `file` in `*io`, deciphered with the key and IV of `cipher` when given, its
    // `location` option set to `location` (none when empty): 0, AVERROR_INVALIDDATA for a cipher
    // without a usable key or IV, or AVERROR(ENOMEM).
    static int serve(SegmentStore::File file,
                     const std::string& location,
                     const AVDictionary* cipher,
                     AVIOContext** io);

    // A reader of `text` (a playlist made from one fetched) in `*io`, its `location` option set
    // to `location` as serve() sets it: 0, or AVERROR(ENOMEM).
    static int serveText(std::string text, const std::string& location, AVIOContext** io);

    // Closes `io` when it is a reader made here: true; false leaves it to the caller.
    static bool close(AVIOContext* io);
};

}  // namespace pelmar::av::internal
