#include "pelmar/platform/av/internal/SegmentStore.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <fstream>
#include <functional>
#include <numeric>
#include <vector>

#include "pelmar/platform/libav/LibavHandles.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

SegmentStore::Bytes file(int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::iota(bytes.begin(), bytes.end(), static_cast<uint8_t>(size));
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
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
}

// The same URL opened with other options (another byte range, another key) is another file.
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
    const auto kept = file(70000);
    store.keep("seg", kept);
    AVIOContext* io = nullptr;
    EXPECT_FALSE(SegmentReaders::openStored(store, "other", &io));
    ASSERT_TRUE(SegmentReaders::openStored(store, "seg", &io));
    EXPECT_EQ(avio_size(io), 70000);
    std::vector<uint8_t> read(70000);
    ASSERT_EQ(avio_read(io, read.data(), 70000), 70000);
    EXPECT_EQ(read, *kept);
    uint8_t byte = 0;
    EXPECT_EQ(avio_read(io, &byte, 1), AVERROR_EOF);
    ASSERT_EQ(avio_seek(io, 300, SEEK_SET), 300);
    ASSERT_EQ(avio_read(io, &byte, 1), 1);
    EXPECT_EQ(byte, (*kept)[300]);
    EXPECT_TRUE(SegmentReaders::close(nullptr, io));
}

// A file read through a recording reader is kept only as it is: read whole, in order or again
// after a seek back, or read to its end as a demuxer closed whole closes it part-way; never with a
// hole, when the reading was stopped, or when a demuxer that goes on (a seek) closes it part-way,
// which must not wait for the rest.
TEST(SegmentStoreTest, ARecordingKeepsAFileOnlyWhenItHasReadItWhole) {
    pelmar::test::TempDir folder("segment-store");
    const auto path = folder.path() / "seg0.ts";
    const auto contents = file(200000);
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents->data()),
                   static_cast<std::streamsize>(contents->size()));

    struct Case {
        const char* name;
        std::function<void(AVIOContext*, bool& stop)> read;
        bool kept;
        bool closedWhole = true;  // closed as its demuxer closes, not as it seeks
    };

    const auto readTo = [](AVIOContext* io, int64_t end) {
        std::vector<uint8_t> chunk(4096);
        while (avio_tell(io) < end) {
            const int want = static_cast<int>(std::min<int64_t>(4096, end - avio_tell(io)));
            if (avio_read(io, chunk.data(), want) <= 0) {
                return;
            }
        }
    };
    const Case cases[] = {
            {"read to its end", [&](AVIOContext* io, bool&) { readTo(io, 200000); }, true},
            {"closed part-way", [&](AVIOContext* io, bool&) { readTo(io, 1000); }, true},
            {"closed part-way by a seek", [&](AVIOContext* io, bool&) { readTo(io, 1000); }, false,
             false},
            {"closed by a seek after its last byte, before its end was seen",
             [&](AVIOContext* io, bool&) { readTo(io, 200000); }, true, false},
            {"read again after a seek back",
             [&](AVIOContext* io, bool&) {
                 readTo(io, 90000);
                 avio_seek(io, 100, SEEK_SET);
                 readTo(io, 200000);
             },
             true},
            {"a seek past what was read",
             [&](AVIOContext* io, bool&) {
                 readTo(io, 1000);
                 avio_seek(io, 150000, SEEK_SET);
                 readTo(io, 200000);
             },
             false},
            {"stopped part-way",
             [&](AVIOContext* io, bool& stop) {
                 readTo(io, 1000);
                 stop = true;
             },
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<SegmentStore>();
        bool stop = false;
        const AVIOInterruptCB interrupt{
                [](void* opaque) { return *static_cast<bool*>(opaque) ? 1 : 0; }, &stop};
        AVIOContext* io = nullptr;
        ASSERT_GE(avio_open2(&io, path.c_str(), AVIO_FLAG_READ, &interrupt, nullptr), 0);
        ASSERT_EQ(SegmentReaders::record(store, "seg0", &io), 0);
        c.read(io, stop);
        libav::InputFormatPtr demuxer(avformat_alloc_context());
        ASSERT_TRUE(demuxer);
        if (c.closedWhole) {
            SegmentReaders::finishOnClose(demuxer.get());
        }
        EXPECT_TRUE(SegmentReaders::close(demuxer.get(), io));
        const auto kept = store->find("seg0");
        EXPECT_EQ(kept != nullptr, c.kept);
        if (kept) {
            EXPECT_TRUE(*kept == *contents);
        }
    }
}

}  // namespace
}  // namespace pelmar::av::internal
