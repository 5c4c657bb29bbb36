#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pelmar/platform/av/internal/RangeFetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "testing/MisbehavingRangeServer.h"
#include "testing/Patience.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

using pelmar::test::MisbehavingRangeServer;
using Answer = MisbehavingRangeServer::Answer;

// Larger than one request of a whole fetch.
constexpr int64_t kSize = 2'500'000;
// Short, so that a stalled server is given up on quickly; a loaded machine still sends a
// loopback answer well within it.
constexpr double kTimeout = 3;

std::string noise(int64_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(static_cast<size_t>(size), '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

std::string contents(ByteCache& cache) {
    std::string out;
    char buffer[65536];
    for (int64_t at = 0;;) {
        const int n = cache.read(at, reinterpret_cast<uint8_t*>(buffer), sizeof buffer, nullptr);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

// A whole fetch of `url` into a fresh cache, as a current item's.
class RangeFetchTest : public ::testing::Test {
protected:
    std::shared_ptr<ByteCache> fetch(const std::string& url, bool whole = true) {
        auto cache = ByteCache::create(folder_.path().string());
        RangeFetch::Controls controls;
        controls.wholeWanted = [whole] { return whole; };
        RangeFetch::run(url, *cache, kTimeout, controls);
        return cache;
    }

    pelmar::test::TempDir folder_{"range-fetch"};
};

TEST_F(RangeFetchTest, EveryAnswerIsBelievedOnlyAsFarAsItIsConsistent) {
    const std::string file = noise(kSize, 1);
    const std::string other = noise(kSize, 2);

    struct Case {
        const char* name;
        MisbehavingRangeServer::Script script;
        // Empty: the fetch finishes with the file; else its error names this.
        std::string failure;
        // The most body bytes the server may send for a finished fetch.
        int64_t mostSent = kSize;
    };

    const std::vector<Case> cases = {
            {"plain ranges", nullptr, "", kSize},
            {"a Content-Range that starts elsewhere",
             [](int i, const auto&) {
                 Answer a;
                 a.startEarlier = i == 1 ? 37'856 : 0;
                 return a;
             },
             "", kSize + 37'856},
            {"a file that changes between requests",
             [](int i, const auto&) {
                 Answer a;
                 a.changed = i >= 1;
                 return a;
             },
             "changed on the server"},
            {"the whole file for a later range",
             [](int i, const auto&) {
                 Answer a;
                 a.wholeFile = i >= 1;
                 return a;
             },
             "changed on the server"},
            {"a range cut once",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 0) {
                     a.cutAfter = 150'000;
                 }
                 return a;
             },
             "", kSize},
            {"every range cut after 200 KB",
             [](int, const auto&) {
                 Answer a;
                 a.cutAfter = 200'000;
                 return a;
             },
             "", kSize},
            {"every range cut before its first byte",
             [](int i, const auto&) {
                 Answer a;
                 a.cutAfter = i == 0 ? 300'000 : 0;
                 return a;
             },
             "broke off|sent nothing"},
            {"a size of * and a 416 at the end",
             [](int, const auto&) {
                 Answer a;
                 a.unknownSize = true;
                 return a;
             },
             "", kSize},
            {"a size of * and an empty 206 at the end",
             [](int, const auto&) {
                 Answer a;
                 a.unknownSize = true;
                 a.emptyAtEnd = true;
                 return a;
             },
             "", kSize},
            {"a stall once",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 0) {
                     a.stallAfter = 16 * 1024 * 20;
                 }
                 return a;
             },
             "", kSize},
            {"a server that stays silent",
             [](int i, const auto&) {
                 Answer a;
                 a.stallAfter = i == 0 ? 16 * 1024 * 20 : 0;
                 return a;
             },
             "sent nothing for 3 seconds"},
            {"a server without ranges",
             [](int, const auto&) {
                 Answer a;
                 a.wholeFile = true;
                 return a;
             },
             "", kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MisbehavingRangeServer server(file, c.script, other);
        const auto started = std::chrono::steady_clock::now();
        auto cache = fetch(server.url());
        const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (c.failure.empty()) {
            ASSERT_TRUE(cache->finished()) << cache->failureText();
            EXPECT_EQ(cache->knownSize(), kSize);
            EXPECT_TRUE(contents(*cache) == file) << "the file's own bytes, each where it lies";
            EXPECT_LE(server.bytesSent(), c.mostSent) << "no byte fetched twice";
        } else {
            EXPECT_FALSE(cache->finished()) << "never told whole";
            EXPECT_THAT(cache->failureText(), ::testing::ContainsRegex(c.failure));
            EXPECT_NE(cache->failure(), AVERROR_EOF) << "a failure is not the end";
            // Within the time-out and its retries, and not much later.
            EXPECT_LT(seconds, 4 * kTimeout);
        }
        if (std::string(c.name) == "a server that stays silent") {
            EXPECT_GE(server.requests().size(), 3u) << "asked again from the first missing byte";
            for (size_t i = 1; i < server.requests().size(); ++i) {
                EXPECT_THAT(server.requests()[i].header("Range").value_or(""),
                            ::testing::StartsWith("bytes=327680-"));
            }
        }
        if (std::string(c.name) == "plain ranges") {
            for (size_t i = 1; i < server.requests().size(); ++i) {
                EXPECT_EQ(server.requests()[i].header("If-Range"), "\"v0\"");
            }
        }
    }
}

TEST_F(RangeFetchTest, ReadersWaitingForDifferentBytesAreEachServedOnce) {
    const std::string file = noise(kSize, 3);
    MisbehavingRangeServer server(file, nullptr);
    auto cache = ByteCache::create(folder_.path().string());
    std::atomic<bool> stop{false};
    RangeFetch::Controls controls;
    controls.stopped = [&] { return stop.load(); };
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, kTimeout, controls); });
    // The probe, the decoder and a picture copy, each at its own place.
    std::vector<std::thread> readers;
    std::vector<std::string> got(3);
    const int64_t offsets[] = {0, 700'000, 400'000};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&, i] {
            std::string bytes(1000, '\0');
            const int n = cache->read(offsets[i], reinterpret_cast<uint8_t*>(bytes.data()), 1000,
                                      nullptr);
            got[static_cast<size_t>(i)] = bytes.substr(0, static_cast<size_t>(std::max(n, 0)));
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    stop = true;
    cache->nudge();
    fetch.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)], file.substr(static_cast<size_t>(offsets[i]), 1000));
    }
    // Each reader's bytes were asked for once, and no transfer was dropped for another reader.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_LE(server.bytesSent(), 3 * 256 * 1024);
    EXPECT_EQ(cache->failure(), AVERROR_EXIT);
}

TEST_F(RangeFetchTest, AReaderOfAMovieOfUnknownSizeMeetsItsEnd) {
    const std::string file = noise(kSize, 4);
    for (const bool emptyAtEnd : {false, true}) {
        SCOPED_TRACE(emptyAtEnd ? "an empty 206 at the end" : "a 416 at the end");
        MisbehavingRangeServer server(file, [emptyAtEnd](int, const auto&) {
            Answer a;
            a.unknownSize = true;
            a.emptyAtEnd = emptyAtEnd;
            return a;
        });
        auto cache = ByteCache::create(folder_.path().string());
        std::atomic<bool> stop{false};
        RangeFetch::Controls controls;
        controls.stopped = [&] { return stop.load(); };
        std::thread fetch([&] { RangeFetch::run(server.url(), *cache, kTimeout, controls); });
        // A reader from the start to the end, as a demuxer reads, fetched only as it reads.
        const std::function<bool()> givenUp = [&] { return stop.load(); };
        std::promise<std::string> read;
        auto done = read.get_future();
        std::thread reader([&] {
            std::string out;
            char buffer[65536];
            for (int64_t at = 0;;) {
                const int n = cache->read(at, reinterpret_cast<uint8_t*>(buffer), sizeof buffer,
                                          &givenUp);
                if (n <= 0) {
                    EXPECT_EQ(n, AVERROR_EOF);
                    break;
                }
                out.append(buffer, static_cast<size_t>(n));
                at += n;
            }
            read.set_value(out);
        });
        const bool ended = done.wait_for(pelmar::test::kPatience) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the reader at the end waits for ever";
        stop = true;
        cache->nudge();
        reader.join();
        fetch.join();
        if (ended) {
            EXPECT_TRUE(done.get() == file);
            EXPECT_EQ(cache->knownSize(), kSize);
        }
    }
}

}  // namespace
}  // namespace pelmar::av::internal
