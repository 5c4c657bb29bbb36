#include "pelmar/platform/av/internal/SegmentStore.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/libav/LibavHandles.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

std::vector<uint8_t> bytesOf(int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::iota(bytes.begin(), bytes.end(), static_cast<uint8_t>(size));
    return bytes;
}

// A file of `size` bytes, held in a cache after 10 bytes of something else.
SegmentStore::File file(int size) {
    auto cache = ByteCache::create(std::filesystem::temp_directory_path().string());
    const auto bytes = bytesOf(size);
    const std::vector<uint8_t> before(10, 0xEE);
    cache->store(0, before.data(), before.size());
    cache->store(10, bytes.data(), bytes.size());
    cache->finish();
    return std::make_shared<const HeldFile>(HeldFile{cache, 10, size, {}});
}

// Within its bound the least recently used file goes first, and a file larger than the bound
// is never kept.
TEST(SegmentStoreTest, KeepsTheRecentlyUsedFilesWithinItsBound) {
    SegmentStore store(100);
    store.keep("a", file(40));
    store.keep("b", file(40));
    EXPECT_TRUE(store.find("a"));  // now used after "b"
    store.keep("c", file(40));
    EXPECT_TRUE(store.find("a"));
    EXPECT_FALSE(store.find("b"));
    EXPECT_TRUE(store.find("c"));
    EXPECT_EQ(store.keptBytes(), 80);

    store.keep("big", file(101));
    EXPECT_FALSE(store.find("big"));
    EXPECT_EQ(store.keptBytes(), 80);

    // However small the files, no more than kMaxFiles are kept (each holds its cache file open).
    SegmentStore many;
    for (size_t i = 0; i <= SegmentStore::kMaxFiles; ++i) {
        many.keep(std::to_string(i), file(1));
    }
    EXPECT_FALSE(many.find("0"));
    EXPECT_TRUE(many.find("1"));
    EXPECT_EQ(many.keptBytes(), static_cast<int64_t>(SegmentStore::kMaxFiles));

    // The store of an item's cache keeps its segments within the bound the item's cache was
    // given, as a movie file's bytes are.
    auto bounded = ByteCache::create(std::filesystem::temp_directory_path().string(), 100);
    bounded->segments()->keep("a", file(60));
    bounded->segments()->keep("b", file(60));
    EXPECT_EQ(bounded->segments()->maxBytes(), 100);
    EXPECT_EQ(bounded->segments()->keptBytes(), 60);
}

// The same URL opened with other options (another byte range, another key) is another file.
// The stores of several items keep no more files together (each holds a descriptor open) than
// the bound they share, each at least its floor.
TEST(SegmentStoreTest, StoresTogetherKeepFilesWithinTheirSharedBound) {
    constexpr int kStores = 8;
    constexpr int64_t kBound = 40;
    constexpr int64_t kFloor = 4;
    const auto files = ReadAheadBudget::create(kBound, kFloor);
    std::vector<std::unique_ptr<SegmentStore>> stores;
    for (int i = 0; i < kStores; ++i) {
        stores.push_back(std::make_unique<SegmentStore>(SegmentStore::kDefaultMaxBytes, files));
    }
    const auto one = file(1);
    for (int round = 0; round < 30; ++round) {
        for (auto& store : stores) {
            store->keep(std::to_string(round), one);
        }
    }
    std::size_t kept = 0;
    for (const auto& store : stores) {
        EXPECT_GE(store->keptFiles(), static_cast<std::size_t>(kFloor));
        EXPECT_NE(store->find("29"), nullptr) << "the newest file went";
        kept += store->keptFiles();
    }
    EXPECT_LE(kept, static_cast<std::size_t>(kBound)) << "kept past the shared bound";
}

TEST(SegmentStoreTest, AFileIsKeptUnderItsUrlAndOptions) {
    AVDictionary* first = nullptr;
    av_dict_set(&first, "offset", "0", 0);
    AVDictionary* second = nullptr;
    av_dict_set(&second, "offset", "1000", 0);
    const char* url = "http://host/seg0.ts";
    EXPECT_EQ(SegmentStore::keyFor(url, first), SegmentStore::keyFor(url, first));
    EXPECT_NE(SegmentStore::keyFor(url, first), SegmentStore::keyFor(url, second));
    EXPECT_NE(SegmentStore::keyFor(url, nullptr), SegmentStore::keyFor(url, first));
    av_dict_free(&first);
    av_dict_free(&second);
}

// A kept file reads back byte for byte, seeks included, and its reader closes through close().
TEST(SegmentStoreTest, AStoredReaderReadsTheKeptFile) {
    SegmentStore store;
    const auto kept = bytesOf(70000);
    store.keep("seg", file(70000));
    AVIOContext* io = nullptr;
    EXPECT_FALSE(store.find("other"));
    ASSERT_EQ(SegmentReaders::serve(store.find("seg"), {}, nullptr, &io), 0);
    EXPECT_EQ(avio_size(io), 70000);
    std::vector<uint8_t> read(70000);
    ASSERT_EQ(avio_read(io, read.data(), 70000), 70000);
    EXPECT_EQ(read, kept);
    uint8_t byte = 0;
    EXPECT_EQ(avio_read(io, &byte, 1), AVERROR_EOF);
    ASSERT_EQ(avio_seek(io, 300, SEEK_SET), 300);
    ASSERT_EQ(avio_read(io, &byte, 1), 1);
    EXPECT_EQ(byte, kept[300]);
    EXPECT_TRUE(SegmentReaders::close(io));
}

// A reader of fetched bytes names where they came from, as a network reader does, for the
// relative URLs of a playlist it holds.
TEST(SegmentStoreTest, AServedReaderNamesWhereItsBytesCameFrom) {
    AVIOContext* io = nullptr;
    ASSERT_EQ(SegmentReaders::serve(file(100), "https://h/after/redirect.m3u8", nullptr, &io), 0);
    uint8_t* location = nullptr;
    ASSERT_GE(av_opt_get(io, "location", AV_OPT_SEARCH_CHILDREN, &location), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(location), "https://h/after/redirect.m3u8");
    av_free(location);
    EXPECT_TRUE(SegmentReaders::close(io));
}

// The item hears each fetch that starts or stops waiting, and the first failure only.
TEST(SegmentStoreTest, TellsItsListenerOfWaitsAndTheFirstFailure) {
    SegmentStore store;
    std::vector<int> told;
    store.setListener([&](int waiting) { told.push_back(waiting); });
    store.setWaiting(true);
    store.setWaiting(true);
    EXPECT_EQ(store.waiting(), 2);
    store.setWaiting(false);
    store.setWaiting(false);
    EXPECT_EQ(store.waiting(), 0);
    store.fail(Error{"d", 1, "cannot read seg2.ts"});
    store.fail(Error{"d", 2, "cannot read seg3.ts"});
    ASSERT_TRUE(store.failure());
    EXPECT_EQ(store.failure()->message, "cannot read seg2.ts");
    EXPECT_EQ(told, (std::vector<int>{1, 2, 1, 0, 0}));
}

}  // namespace
}  // namespace pelmar::av::internal
