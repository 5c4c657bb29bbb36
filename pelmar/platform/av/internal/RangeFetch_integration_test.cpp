/*
 * Integration tests that run RangeFetch::run against a MisbehavingRangeServer, whose per-request
 * Script (request index and request in, Answer out) makes each answer cut, stall, redirect, change
 * or drop its validator. Some tests run a whole fetch on the test thread through the fixture's
 * fetch() or fetchAtMost(). Others run the fetch on a thread of its own while reader threads block
 * in ByteCache::read, then set an atomic stop, nudge the cache and join, in that order, so that a
 * fetch sleeping in waitForDemand wakes and sees stopped(). The tests judge the cache's outcome,
 * contents and failure text, and the Range and If-Range headers the server recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pelmar/platform/av/internal/RangeFetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FetchPlan.h"
#include "pelmar/platform/av/testing/CachedBytes.h"
#include "testing/MisbehavingRangeServer.h"
#include "testing/Patience.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace pelmar::av::internal {
namespace {

using pelmar::test::MisbehavingRangeServer;
using Answer = MisbehavingRangeServer::Answer;

// Larger than one request of a whole fetch.
constexpr int64_t kSize = 2'500'000;
// Short, so that a stalled server is given up on quickly; a loaded machine still sends a
// loopback answer well within it.
constexpr double kTimeout = 3;

using pelmar::av::test::contents;
using pelmar::av::test::noise;

// `url` (http://host...) with "user:urlpassword@" before its host.
std::string withUserInfo(const std::string& url) {
    return "http://user:urlpassword@" + url.substr(std::string("http://").size());
}

// A whole fetch of `url` into a fresh cache, as a current item's.
class RangeFetchTest : public ::testing::Test {
protected:
    // Blocks until the cache has finished or failed. No stopped control is set here, so only the
    // fetch's own end or failure returns it.
    std::shared_ptr<ByteCache> fetch(const std::string& url, bool whole = true) {
        auto cache = ByteCache::create(folder_.path().string());
        RangeFetch::Controls controls;
        // Captures a copy of `whole`, so the control answers the same for the whole run.
        controls.wholeWanted = [whole] { return whole; };
        RangeFetch::run(url, *cache, kTimeout, controls);
        return cache;
    }

    // A whole fetch within `limits`, stopped (as a guard against a fetch that never ends) once
    // the server has been asked more than `mostRequests` times.
    std::shared_ptr<ByteCache> fetchAtMost(const MisbehavingRangeServer& server,
                                           const RetryLimits& limits,
                                           size_t mostRequests) {
        // A cache of its own in the fixture's folder, so no earlier case's bytes are seen.
        auto cache = ByteCache::create(folder_.path().string());
        RangeFetch::Controls controls;
        controls.wholeWanted = [] { return true; };
        // The server is borrowed by reference and outlives run(). Once the count passes
        // `mostRequests` the cache fails with AVERROR_EXIT, which the budget test tells apart from
        // a fetch that gave up by itself.
        controls.stopped = [&] { return server.requests().size() > mostRequests; };
        RangeFetch::run(server.url(), *cache, limits, controls);
        return cache;
    }

    // Retry figures that spend a budget in milliseconds.
    static RetryLimits quick() {
        // Every figure not set below keeps the RetryLimits default, including the attempt count
        // the failure texts name.
        RetryLimits limits;
        limits.timeoutSeconds = kTimeout;
        // Back-offs between 1 ms and 8 ms, so a whole retry budget is spent in a few dozen
        // milliseconds rather than seconds.
        limits.firstBackOff = std::chrono::milliseconds(1);
        limits.maxBackOff = std::chrono::milliseconds(8);
        return limits;
    }

    // Each ByteCache this fixture creates keeps its files here. The directory belongs to the test
    // instance.
    pelmar::test::TempDir folder_{"range-fetch"};
};

// Table-driven: each case gets a fresh server that serves `file`, with `other` (or the case's own
// `changed`) as the server's changed version, and a fresh whole fetch.
TEST_F(RangeFetchTest, EveryAnswerIsBelievedOnlyAsFarAsItIsConsistent) {
    // The same size but different seeds, so a byte taken from the wrong version shows in
    // contents().
    const std::string file = noise(kSize, 1);
    const std::string other = noise(kSize, 2);

    // 1,000 bytes longer, for the case whose failure reads "2500000 bytes, then 2501000".
    const std::string longer = noise(kSize + 1000, 5);
    // Shorter than the 2,500,000 already partly held, for the case with a size of "*" where the
    // file shrinks.
    const std::string shorter = noise(1'000'000, 13);
    // The same file on another server: a later range redirected there is refused.
    MisbehavingRangeServer elsewhere(other, nullptr);

    // One scripted server behaviour, together with what the fetch must end in.
    struct Case {
        const char* name;
        MisbehavingRangeServer::Script script;
        // Empty: the fetch finishes with the file; else its error names this.
        std::string failure;
        // The most body bytes the server may send for a finished fetch.
        int64_t mostSent = kSize;
        // The other version of the file, when not `other`.
        const std::string* changed = nullptr;
        // The URLs carry a user name and password, which no error text shows.
        bool userInfo = false;
    };

    // Requests are counted from 0, so "i >= 1" or "i == 1" makes the first answer plain and the
    // later ones misbehave.
    const std::vector<Case> cases = {
            {"plain ranges", nullptr, "", kSize},
            {"a Content-Range that starts elsewhere",
             [](int i, const auto&) {
                 Answer a;
                 // On the second request only, the Content-Range starts 37,856 bytes before the
                 // asked start. mostSent allows those extra bytes, and contents() proves each byte
                 // was placed by its own offset.
                 a.startEarlier = i == 1 ? 37'856 : 0;
                 return a;
             },
             "", kSize + 37'856},
            {"a file that changes between requests",
             [](int i, const auto&) {
                 Answer a;
                 // Later answers come from the changed version. The server honours If-Range here,
                 // so the fetch is told of the change rather than having to find it.
                 a.changed = i >= 1;
                 return a;
             },
             "changed on the server"},
            // With the validator held, the whole file for a range is the same file.
            {"the whole file for a later range",
             [](int i, const auto&) {
                 Answer a;
                 // From the second request on, each answer is a 200 with the whole file. mostSent
                 // allows three whole files of traffic, and the fetch must still finish with the
                 // right bytes.
                 a.wholeFile = i >= 1;
                 return a;
             },
             "", 3 * kSize},
            {"the whole file for a later range, without a validator",
             [](int i, const auto&) {
                 Answer a;
                 a.wholeFile = i >= 1;
                 // With no validator on the 200, nothing ties it to the file the first answer came
                 // from, so the fetch fails.
                 a.noValidator = i >= 1;
                 return a;
             },
             "changed on the server while it was fetched \\(ETag \"v0\", then none\\)"},
            // Servers that ignore If-Range: only the client's own checks refuse the other file.
            {"an ETag, then another",
             [](int i, const auto&) {
                 Answer a;
                 a.changed = i >= 1;
                 // The server sends the changed version as a 206 despite If-Range, so only the
                 // fetch's comparison of ETags ("v0" against "v1") catches it.
                 a.ignoreIfRange = true;
                 return a;
             },
             "changed on the server while it was fetched \\(ETag \"v0\", then \"v1\"\\)"},
            // An answer that brings bytes without the validator held may be another file's.
            {"an ETag, then none",
             [](int i, const auto&) {
                 Answer a;
                 // The same bytes, but later answers carry no ETag. The text names "then none".
                 a.noValidator = i >= 1;
                 return a;
             },
             "changed on the server while it was fetched \\(ETag \"v0\", then none\\)"},
            {"an ETag, then none from another file of the same size",
             [](int i, const auto&) {
                 Answer a;
                 // Changed bytes, no ETag and If-Range ignored: the one remaining sign is the
                 // missing validator, since both versions have the same size.
                 a.changed = i >= 1;
                 a.noValidator = i >= 1;
                 a.ignoreIfRange = true;
                 return a;
             },
             "changed on the server while it was fetched \\(ETag \"v0\", then none\\)"},
            {"an ETag on every 206, and a 416 without one at the end of a size of *",
             [](int, const pelmar::test::ScriptedRequest& request) {
                 Answer a;
                 // Every answer gives its size as "*".
                 a.unknownSize = true;
                 // substr(6) skips "bytes=". A request with no Range header counts as starting at
                 // 0.
                 const std::string range = request.header("Range").value_or("bytes=0-");
                 // Only the answer at or past the end lacks an ETag: for "bytes=2500000-" the
                 // start is 2,500,000, which is not below kSize. The end-of-file answer without a
                 // validator must not be taken for a change.
                 a.noValidator = std::stoll(range.substr(6)) >= kSize;
                 return a;
             },
             "", kSize},
            {"Last-Modified only, then another",
             [](int i, const auto&) {
                 Answer a;
                 a.changed = i >= 1;
                 // Last-Modified is the only validator. The regex matches the day names in the two
                 // dates without pinning the rest.
                 a.lastModifiedOnly = true;
                 a.ignoreIfRange = true;
                 return a;
             },
             "changed on the server while it was fetched \\(modified Wed.*, then Thu"},
            {"Last-Modified only, then none",
             [](int i, const auto&) {
                 Answer a;
                 a.lastModifiedOnly = true;
                 a.noValidator = i >= 1;
                 return a;
             },
             "changed on the server while it was fetched \\(modified Wed.*, then none\\)"},
            {"no validator, and a file that changes size",
             [](int i, const auto&) {
                 Answer a;
                 // With no validator at all, the sizes (2,500,000 against 2,501,000) are what
                 // differ.
                 a.changed = i >= 1;
                 a.noValidator = true;
                 return a;
             },
             "changed on the server while it was fetched \\(2500000 bytes, then 2501000\\)", kSize,
             &longer},
            {"a later range redirected to another server",
             [&elsewhere](int i, const auto&) {
                 Answer a;
                 // Later ranges are redirected to `elsewhere`, declared before the table and
                 // captured by reference. It serves another file of the same size and must be
                 // refused as another server.
                 if (i >= 1) {
                     a.redirectTo = elsewhere.url();
                 }
                 return a;
             },
             "answered by another server"},
            {"a later range redirected to another server, with a user name and password",
             [&elsewhere](int i, const auto&) {
                 Answer a;
                 if (i >= 1) {
                     a.redirectTo = withUserInfo(elsewhere.url());
                 }
                 return a;
             },
             "answered by another server \\(http://127\\.0\\.0\\.1:[0-9]+, not "
             "http://127\\.0\\.0\\.1:[0-9]+\\)",
             kSize, nullptr, true},
            {"a size of *, and a 416 for a file that changed and shrank",
             [](int i, const auto&) {
                 Answer a;
                 // A size of "*", and later answers from the 1,000,000-byte version despite
                 // If-Range. The change shows as an ETag change rather than as an early end.
                 a.unknownSize = true;
                 a.changed = i >= 1;
                 a.ignoreIfRange = true;
                 return a;
             },
             "changed on the server while it was fetched \\(ETag \"v0\", then \"v1\"\\)", kSize,
             &shorter},
            {"a range cut once",
             [](int i, const auto&) {
                 Answer a;
                 // Only the first answer breaks off, after 150,000 bytes. The retry must ask from
                 // byte 150,000, or bytesSent would pass kSize.
                 if (i == 0) {
                     a.cutAfter = 150'000;
                 }
                 return a;
             },
             "", kSize},
            {"every range cut after 200 KB",
             [](int, const auto&) {
                 Answer a;
                 // Each attempt brings 200,000 new bytes before breaking off. Progress on each
                 // attempt keeps the retry budget from running out.
                 a.cutAfter = 200'000;
                 return a;
             },
             "", kSize},
            {"every range cut before its first byte",
             [](int i, const auto&) {
                 Answer a;
                 // The first answer stops at 300,000 bytes and every later one before its first
                 // byte, so attempts at byte 300,000 bring nothing until the budget is spent. The
                 // regex accepts either wording of that failure.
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
                 // The end of a "*" size is found by an empty 206 instead of a 416.
                 a.emptyAtEnd = true;
                 return a;
             },
             "", kSize},
            {"a size of * and every answer capped at 64 KiB",
             [](int, const auto&) {
                 Answer a;
                 a.unknownSize = true;
                 // With 64 KiB answers, at least 39 are needed to cover 2,500,000 bytes, since 38
                 // bring only 2,490,368. None of these short answers may be taken for the end.
                 a.capBytes = 64 * 1024;
                 return a;
             },
             "", kSize},
            {"a stall once",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 0) {
                     // 16 * 1024 * 20 = 327,680 bytes before the first answer goes silent. After
                     // the 3-second time-out the fetch asks again from byte 327,680.
                     a.stallAfter = 16 * 1024 * 20;
                 }
                 return a;
             },
             "", kSize},
            {"a server that stays silent",
             [](int i, const auto&) {
                 Answer a;
                 // After the first answer's 327,680 bytes, every later answer is silent from its
                 // first byte, so the fetch fails for the silence.
                 a.stallAfter = i == 0 ? 16 * 1024 * 20 : 0;
                 return a;
             },
             "sent nothing for 3 seconds"},
            {"a server without ranges",
             [](int, const auto&) {
                 Answer a;
                 // Every range is answered with the whole file (200), so the fetch reads it front
                 // to back in one pass.
                 a.wholeFile = true;
                 return a;
             },
             "", kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built per case and destroyed at the end of the iteration, so no case sees another's
        // requests.
        MisbehavingRangeServer server(file, c.script, c.changed != nullptr ? *c.changed : other);
        // Timed around the fetch, to bound how long a failure takes.
        const auto started = std::chrono::steady_clock::now();
        auto cache = fetch(c.userInfo ? withUserInfo(server.url()) : server.url());
        const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (c.failure.empty()) {
            EXPECT_TRUE(cache->finished()) << cache->failureText();
            EXPECT_EQ(cache->knownSize(), kSize);
            // The single line used as message describes this check; contents() compares every byte
            // against the file.
            EXPECT_TRUE(contents(*cache) == file) << "the file's own bytes, each where it lies";
            // Bounds the traffic: more than mostSent bytes would mean bytes fetched twice.
            EXPECT_LE(server.bytesSent(), c.mostSent) << "no byte fetched twice";
        } else {
            EXPECT_FALSE(cache->finished()) << "never told whole";
            EXPECT_THAT(cache->failureText(), ::testing::ContainsRegex(c.failure));
            // A failed fetch must not report AVERROR_EOF, which readers would take for the end of
            // the movie.
            EXPECT_NE(cache->failure(), AVERROR_EOF) << "a failure is not the end";
            // Within the time-out and its retries, and not much later.
            EXPECT_LT(seconds, 4 * kTimeout);
        }
        // Checked for every case: no error text may carry the credentials or even the user name.
        EXPECT_THAT(cache->failureText(), ::testing::Not(::testing::HasSubstr("urlpassword")));
        EXPECT_THAT(cache->failureText(), ::testing::Not(::testing::HasSubstr("user")));
        // The first request is index 0. Every later one must ask from 327,680, the first byte not
        // held after the stall.
        if (std::string(c.name) == "a server that stays silent") {
            EXPECT_GE(server.requests().size(), 3u) << "asked again from the first missing byte";
            for (size_t i = 1; i < server.requests().size(); ++i) {
                EXPECT_THAT(server.requests()[i].header("Range").value_or(""),
                            ::testing::StartsWith("bytes=327680-"));
            }
        }
        // Each request after the first sends the first answer's ETag as If-Range.
        if (std::string(c.name) == "plain ranges") {
            for (size_t i = 1; i < server.requests().size(); ++i) {
                EXPECT_EQ(server.requests()[i].header("If-Range"), "\"v0\"");
            }
        }
    }
}

// No wholeWanted is given, so only the three readers' waits make the fetch ask for anything.
TEST_F(RangeFetchTest, ReadersWaitingForDifferentBytesAreEachServedOnce) {
    const std::string file = noise(kSize, 3);
    MisbehavingRangeServer server(file, nullptr);
    auto cache = ByteCache::create(folder_.path().string());
    std::atomic<bool> stop{false};
    RangeFetch::Controls controls;
    controls.stopped = [&] { return stop.load(); };
    // run() blocks, so it gets its own thread while the readers wait on the cache.
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, kTimeout, controls); });
    // The probe, the decoder and a picture copy, each at its own place.
    std::vector<std::thread> readers;
    std::vector<std::string> got(3);
    // 0, then 700,000, then 400,000. Requests of 262,144 bytes at these offsets do not overlap, so
    // each reader needs a request of its own.
    const int64_t offsets[] = {0, 700'000, 400'000};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&, i] {
            std::string bytes(1000, '\0');
            // No stop function: the read returns only once the bytes are held or the cache fails.
            const int n = cache->read(offsets[i], reinterpret_cast<uint8_t*>(bytes.data()), 1000,
                                      nullptr);
            // A negative result becomes an empty string, which then fails the comparison below.
            got[static_cast<size_t>(i)] = bytes.substr(0, static_cast<size_t>(std::max(n, 0)));
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    // Set before nudge(), so the fetch, woken from waitForDemand, sees stopped() and ends.
    stop = true;
    cache->nudge();
    fetch.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)], file.substr(static_cast<size_t>(offsets[i]), 1000));
    }
    // Each reader's bytes were asked for once, and no transfer was dropped for another reader.
    EXPECT_EQ(server.requests().size(), 3u);
    // 3 * 256 * 1024 = 786,432 bytes: three reader requests with no waste.
    EXPECT_LE(server.bytesSent(), 3 * 256 * 1024);
    // The fetch ended by being stopped, not by finishing the file or by a failure.
    EXPECT_EQ(cache->failure(), AVERROR_EXIT);
}

// Each case differs only in how the server marks the end and how much each answer carries.
TEST_F(RangeFetchTest, AReaderOfAMovieOfUnknownSizeMeetsItsEnd) {
    const std::string file = noise(kSize, 4);

    struct Case {
        const char* name;
        bool emptyAtEnd = false;
        std::optional<int64_t> capBytes;
    };

    const std::vector<Case> cases = {
            {"a 416 at the end", false, std::nullopt},
            {"an empty 206 at the end", true, std::nullopt},
            {"every answer capped at 64 KiB, and a 416 at the end", false, 64 * 1024},
            {"every answer capped at 64 KiB, and an empty 206 at the end", true, 64 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference and lives for the whole iteration, which outlasts the server.
        MisbehavingRangeServer server(file, [&c](int, const auto&) {
            Answer a;
            a.unknownSize = true;
            a.emptyAtEnd = c.emptyAtEnd;
            a.capBytes = c.capBytes;
            return a;
        });
        auto cache = ByteCache::create(folder_.path().string());
        std::atomic<bool> stop{false};
        RangeFetch::Controls controls;
        controls.stopped = [&] { return stop.load(); };
        // Retries spent in milliseconds: a read past the end must not spend them.
        std::thread fetch([&] { RangeFetch::run(server.url(), *cache, quick(), controls); });
        // Lets the test end a read that would otherwise wait for ever.
        const std::function<bool()> givenUp = [&] { return stop.load(); };
        std::promise<std::string> read;
        auto done = read.get_future();
        std::thread reader([&] {
            char buffer[65536];
            // A demuxer looking past the end first (for an index at the end), then reading from
            // the start to the end, fetched only as it reads.
            EXPECT_EQ(cache->read(kSize + 300'000, reinterpret_cast<uint8_t*>(buffer),
                                  sizeof buffer, &givenUp),
                      AVERROR_EOF)
                    << cache->failureText();
            std::string out;
            // Each read takes at most 65,536 bytes. The loop ends at the first non-positive
            // result, which must be the end and not an error.
            for (int64_t at = 0;;) {
                const int n = cache->read(at, reinterpret_cast<uint8_t*>(buffer), sizeof buffer,
                                          &givenUp);
                if (n <= 0) {
                    EXPECT_EQ(n, AVERROR_EOF) << cache->failureText();
                    break;
                }
                out.append(buffer, static_cast<size_t>(n));
                at += n;
            }
            read.set_value(out);
        });
        // Waits at most kPatience, so a reader stuck at the end fails the test rather than hanging
        // it.
        const bool ended = done.wait_for(pelmar::test::kPatience) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the reader at the end waits for ever";
        // stop ends both the fetch and the reader's waits (givenUp), so both joins return even
        // after a hang.
        stop = true;
        cache->nudge();
        reader.join();
        fetch.join();
        if (ended) {
            EXPECT_TRUE(done.get() == file);
            // Reading up to the end pins the size that "*" left unknown.
            EXPECT_EQ(cache->knownSize(), kSize);
        }
    }
}

TEST_F(RangeFetchTest, AMovieOfUnknownSizeThatGoesOnPastItsFoundEndHasChanged) {
    const std::string file = noise(kSize, 15);
    const std::string longer = noise(3'000'000, 16);
    // No validator to tell the versions apart: after the first answer, a longer file, whose
    // answers run on past what was asked.
    MisbehavingRangeServer server(
            file,
            [](int i, const auto&) {
                // Later answers come from a 3,000,000-byte version with no validator. Only the
                // position of the end can show the change.
                Answer a;
                a.unknownSize = true;
                a.noValidator = true;
                a.changed = i >= 1;
                if (i >= 1) {
                    // From the second request on, each answer starts at byte 2,750,000 whatever
                    // range was asked.
                    a.answerFrom = 2'750'000;
                }
                return a;
            },
            longer);
    auto cache = ByteCache::create(folder_.path().string());
    std::atomic<bool> stop{false};
    RangeFetch::Controls controls;
    controls.stopped = [&] { return stop.load(); };
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, quick(), controls); });
    const std::function<bool()> givenUp = [&] { return stop.load(); };
    // Every read below is one byte.
    uint8_t byte = 0;
    // The first request asks for byte 2,800,000. The 2,500,000-byte version answers that the movie
    // ends there or before.
    EXPECT_EQ(cache->read(2'800'000, &byte, 1, &givenUp), AVERROR_EOF) << cache->failureText();
    // 2,900,000 is past the end already found, so the cache answers the end without asking: the
    // server sees two requests in all.
    EXPECT_EQ(cache->read(2'900'000, &byte, 1, &givenUp), AVERROR_EOF) << "not asked again";
    // A byte below the found end is asked for, and the longer version's answer runs past
    // 2,800,000, contradicting that end, so the cache fails with EIO.
    EXPECT_EQ(cache->read(2'700'000, &byte, 1, &givenUp), AVERROR(EIO));
    EXPECT_EQ(cache->failureText(),
              "the movie changed on the server while it was fetched (it ended by byte 2800000, "
              "then went on to byte 2850000)");
    stop = true;
    cache->nudge();
    fetch.join();
    // One request for the end, one for byte 2,700,000.
    EXPECT_EQ(server.requests().size(), 2u);
}

// Each case brings nothing new at one first byte, so the fetch must give up once the attempts at
// that byte are spent, before the guard of 40 requests.
TEST_F(RangeFetchTest, AttemptsThatBringNothingNewSpendABudgetPerFirstByte) {
    const std::string file = noise(kSize, 6);

    struct Case {
        const char* name;
        MisbehavingRangeServer::Script script;
        std::string failure;
    };

    const std::vector<Case> cases = {
            {"a server that answers the start for every later range",
             [](int i, const auto&) {
                 // The first request brings bytes 0 to 1,048,575. Every later one answers from
                 // byte 0, so each attempt at byte 1,048,576 gets the wrong bytes.
                 Answer a;
                 if (i >= 1) {
                     a.answerFrom = 0;
                 }
                 return a;
             },
             "gave up on byte 1048576 after 9 attempts: the server answered bytes other than "
             "those asked for"},
            {"a server that ignores ranges and cuts every answer at the same place",
             [](int, const auto&) {
                 Answer a;
                 // Each attempt brings the whole file from byte 0 and breaks off at 200,000, so an
                 // attempt at byte 200,000 never gets past it.
                 a.wholeFile = true;
                 a.cutAfter = 200'000;
                 return a;
             },
             "gave up on byte 200000 after 9 attempts: the server ignores byte ranges"},
            {"a server that cuts every later range before its first byte",
             [](int i, const auto&) {
                 Answer a;
                 if (i >= 1) {
                     // Later ranges break off with no byte sent, so byte 1,048,576 is never
                     // reached.
                     a.cutAfter = 0;
                 }
                 return a;
             },
             "gave up on byte 1048576 after 9 attempts: the connection broke off"},
            {"a server that refuses connections for good",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 1) {
                     // From the second request on the server is down far longer than the
                     // back-offs, so every connection is refused.
                     a.downFor = std::chrono::hours(1);
                 }
                 return a;
             },
             "gave up on byte 1048576 after 9 attempts: the connection was refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MisbehavingRangeServer server(file, c.script);
        // At most 40 requests before the guard stops the fetch.
        auto cache = fetchAtMost(server, quick(), 40);
        EXPECT_FALSE(cache->finished());
        EXPECT_THAT(cache->failureText(), ::testing::HasSubstr(c.failure));
        // AVERROR_EXIT here would mean the guard ended the fetch rather than the retry budget.
        EXPECT_NE(cache->failure(), AVERROR_EXIT) << "given up by the fetch, not the guard";
    }
}

TEST_F(RangeFetchTest, AServerThatRestartsIsAskedAgainAndTheFetchGoesOnWhereItWas) {
    const std::string file = noise(kSize, 7);
    // Down while the second range is asked for: that connection closes before its answer and
    // new ones are refused for a while (well within the back-off the retries allow).
    MisbehavingRangeServer server(file, [](int i, const auto&) {
        Answer a;
        if (i == 1) {
            // Down for 600 ms from the second request on. The back-offs of the default limits
            // outlast that, so a later attempt succeeds.
            a.downFor = std::chrono::milliseconds(600);
        }
        return a;
    });
    auto cache = fetch(server.url());
    ASSERT_TRUE(cache->finished()) << cache->failureText();
    EXPECT_TRUE(contents(*cache) == file);
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    // 2,097,151 - 1,048,576 + 1 = 1,048,576: the failed second range is asked again from its own
    // start, not from byte 0.
    EXPECT_EQ(requests[2].header("Range"), "bytes=1048576-2097151") << "where it was";
}

// A reader's request that breaks off must be retried on its own, without the whole movie's slow
// transfer, silent longer than the time-out in total, being counted as failed.
TEST_F(RangeFetchTest, AStreamingTransferIsNotGivenUpWhenAReadersRequestBreaksOff) {
    const std::string file = noise(kSize, 8);
    // Long enough that a loaded machine never keeps a loopback answer silent for that long; the
    // whole movie's requests still stream for longer.
    RetryLimits limits;
    // Two seconds against 60 ms between writes: each slow answer still sends within the time-out.
    limits.timeoutSeconds = 2;
    // Byte 2,499,000, past the 2,000,000 bytes that stream slowly.
    constexpr int64_t kReadAt = kSize - 1000;
    // "bytes=2499000-": the prefix of any request made for the reader.
    const std::string readersRange = "bytes=" + std::to_string(kReadAt) + "-";
    std::mutex mutex;
    std::condition_variable changed;
    size_t slowWrites = 0;
    std::atomic<int> readersRequests{0};
    // The whole movie's requests for its first 2 MB stream slowly, for longer than the time-out;
    // the reader's first request, made after the time-out has passed, is cut before its first
    // byte.
    MisbehavingRangeServer server(file, [&](int, const pelmar::test::ScriptedRequest& request) {
        Answer a;
        const std::string range = request.header("Range").value_or("bytes=0-");
        if (range.starts_with(readersRange)) {
            // Only the reader's first request breaks off before its first byte; later ones are
            // answered normally.
            a.cutAfter = readersRequests++ == 0 ? std::optional<std::size_t>(0) : std::nullopt;
        } else if (std::stoll(range.substr(6)) < 2'000'000) {
            a.writeEvery = std::chrono::milliseconds(60);
            // Each slow write counts and wakes the wait below, so it rechecks the clock at least
            // every 60 ms.
            a.beforeWrite = [&](std::size_t) {
                std::lock_guard lock(mutex);
                ++slowWrites;
                changed.notify_all();
            };
        }
        return a;
    });
    auto cache = ByteCache::create(folder_.path().string());
    RangeFetch::Controls controls;
    controls.wholeWanted = [] { return true; };
    const auto started = std::chrono::steady_clock::now();
    // A whole fetch: run() returns only once the file is held or the fetch fails.
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, limits, controls); });
    {
        // Waits for the time-out to pass, woken by the slow writes (one at least every 60 ms).
        std::unique_lock lock(mutex);
        // The predicate is true once more than limits.timeout() has passed since the fetch began.
        // kPatience caps the wait.
        ASSERT_TRUE(changed.wait_for(lock, pelmar::test::kPatience, [&] {
            return std::chrono::steady_clock::now() - started > limits.timeout();
        }));
    }
    // If the fetch already held byte 2,499,000, the reader's request would never be made and the
    // test would prove nothing.
    ASSERT_LT(cache->contiguous(), kReadAt) << "the whole movie went too fast for the test";
    std::string bytes(1000, '\0');
    // No stop function: the read returns once the retried request brings its bytes.
    const int n = cache->read(kReadAt, reinterpret_cast<uint8_t*>(bytes.data()), 1000, nullptr);
    // run() returns only after the whole movie is held, since wholeWanted stays true.
    fetch.join();
    EXPECT_EQ(n, 1000) << cache->failureText();
    ASSERT_TRUE(cache->finished()) << cache->failureText();
    EXPECT_TRUE(contents(*cache) == file);
    EXPECT_GE(readersRequests.load(), 2) << "the reader's request was cut, and made again";
}

// The whole movie's first request runs past byte 700,000 when a reader asks there. It must end at
// 700,000, so the wrong bytes it would bring next are never stored.
TEST_F(RangeFetchTest, ARequestEndsWhereBytesAnotherRequestBringsBegin) {
    const std::string file = noise(kSize, 9);
    const std::string other = noise(kSize, 10);
    // Inside the whole movie's first request, which pauses at 64 KiB.
    constexpr int64_t kReadAt = 700'000;
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool readerAsked = false;
    bool wholeEnded = false;
    // The whole movie's first request pauses early until the reader's request has been made,
    // and the reader's is answered only once the first has ended. Bytes of the first request
    // past the reader's offset are another file's: kept, they would show.
    MisbehavingRangeServer server(
            file,
            [&](int i, const auto&) {
                Answer a;
                // From byte 700,000 on, the first answer sends the other file's bytes.
                if (i == 0) {
                    a.otherBytesFrom = kReadAt;
                    a.beforeWrite = [&](std::size_t sent) {
                        // At 64 KiB sent the first answer pauses until the reader's request has
                        // come, so that request starts inside the first one's range.
                        if (sent == 64 * 1024) {
                            std::unique_lock lock(mutex);
                            paused = true;
                            changed.notify_all();
                            changed.wait_for(lock, pelmar::test::kPatience,
                                             [&] { return readerAsked; });
                        }
                    };
                    // Marks the first answer's end, which the reader's answer waits for.
                    a.ended = [&] {
                        std::lock_guard lock(mutex);
                        wholeEnded = true;
                        changed.notify_all();
                    };
                } else if (i == 1) {
                    // The second request (the reader's) is answered only after the first has
                    // ended, so the first cannot have supplied byte 700,000 on meanwhile.
                    std::unique_lock lock(mutex);
                    readerAsked = true;
                    changed.notify_all();
                    changed.wait_for(lock, pelmar::test::kPatience, [&] { return wholeEnded; });
                }
                return a;
            },
            other);
    auto cache = ByteCache::create(folder_.path().string());
    RangeFetch::Controls controls;
    controls.wholeWanted = [] { return true; };
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, kTimeout, controls); });
    {
        std::unique_lock lock(mutex);
        // Reads only once the first request is paused, so the read's request starts inside bytes
        // still to come.
        ASSERT_TRUE(changed.wait_for(lock, pelmar::test::kPatience, [&] { return paused; }));
    }
    std::string bytes(1000, '\0');
    const int n = cache->read(kReadAt, reinterpret_cast<uint8_t*>(bytes.data()), 1000, nullptr);
    // Returns once the whole file is held.
    fetch.join();
    EXPECT_EQ(n, 1000);
    ASSERT_TRUE(cache->finished()) << cache->failureText();
    EXPECT_TRUE(contents(*cache) == file) << "bytes past the reader's offset came from its own "
                                             "request, not from the one already running";
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    // 962,143 - 700,000 + 1 = 262,144 bytes: a reader's request beginning at the read.
    EXPECT_EQ(requests[1].header("Range"), "bytes=700000-962143");
}

// A request whose reader has left must give way to one another reader waits for, even though it is
// silent rather than failed.
TEST_F(RangeFetchTest, AReaderThatGoesElsewhereCancelsTheRequestNobodyWaitsInAnyMore) {
    const std::string file = noise(kSize, 12);
    // The first reader's request is answered with a head and then nothing; the silence it
    // would take to give up on it is far longer than any wait here.
    MisbehavingRangeServer server(file, [](int i, const auto&) {
        Answer a;
        if (i == 0) {
            // The first answer sends its head and then nothing, held until server.release().
            a.stallAfter = 0;
        }
        return a;
    });
    RetryLimits limits;
    // 600 seconds: the first request is never given up for silence while the test runs.
    limits.timeoutSeconds = 600;
    auto cache = ByteCache::create(folder_.path().string());
    std::atomic<bool> stop{false};
    RangeFetch::Controls controls;
    controls.stopped = [&] { return stop.load(); };
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, limits, controls); });
    std::atomic<bool> givenUp{false};
    const std::function<bool()> firstStop = [&] { return givenUp.load(); };
    std::thread first([&] {
        uint8_t byte = 0;
        // Any negative result: the read is abandoned through firstStop, not answered.
        EXPECT_LT(cache->read(700'000, &byte, 1, &firstStop), 0);
    });
    // The first reader's request has been made and stays silent.
    EXPECT_TRUE(pelmar::test::waitUntil([&] { return server.requests().size() == 1; }));
    // It goes away (a seek elsewhere), and another read waits further on.
    givenUp = true;
    first.join();
    std::string bytes(1000, '\0');
    const std::function<bool()> secondStop = [&] { return stop.load(); };
    // The second read stops only when the test sets stop.
    std::thread second([&] {
        const int n =
                cache->read(1'500'000, reinterpret_cast<uint8_t*>(bytes.data()), 1000, &secondStop);
        EXPECT_EQ(n, 1000);
        EXPECT_TRUE(bytes == file.substr(1'500'000, 1000));
    });
    EXPECT_TRUE(pelmar::test::waitUntil([&] { return server.requests().size() >= 2; }))
            << "the second read waits behind the first one's request";
    // stretches() counts a stored run starting at 1,500,000, so the second read's bytes have
    // arrived.
    EXPECT_TRUE(pelmar::test::waitUntil([&] { return cache->stretches().count(1'500'000) > 0; }));
    // Stop, then nudge, then release the held answer, so the fetch and the second reader can both
    // return before their joins.
    stop = true;
    cache->nudge();
    server.release();
    second.join();
    fetch.join();
    const auto requests = server.requests();
    // Exactly two: the abandoned request is not asked again.
    ASSERT_EQ(requests.size(), 2u);
    // 262,144 bytes from the second read's offset.
    EXPECT_EQ(requests[1].header("Range"), "bytes=1500000-1762143");
}

// Two readers and the whole movie's request: the paused decoder's request must survive a picture
// copy asking elsewhere.
TEST_F(RangeFetchTest, AReaderThatPausesKeepsItsRequestWhileAnotherReaderWaitsElsewhere) {
    const std::string file = noise(kSize, 14);
    constexpr int64_t kDecoderAt = 1'500'000;
    constexpr int64_t kCopyAt = 2'200'000;
    constexpr int64_t kBlock = 64 * 1024;
    std::mutex mutex;
    std::condition_variable changed;
    bool copied = false;
    // The whole movie's first request comes slowly; the decoder's request pauses after 13
    // writes (208 KiB) until the copy has read, as a request does while its reader decodes.
    MisbehavingRangeServer server(file, [&](int, const pelmar::test::ScriptedRequest& request) {
        Answer a;
        const std::string range = request.header("Range").value_or("");
        if (range.starts_with("bytes=0-")) {
            // The whole movie's request sends one write every 5 ms, so it keeps a slot busy
            // throughout.
            a.writeEvery = std::chrono::milliseconds(5);
        } else if (range.starts_with("bytes=" + std::to_string(kDecoderAt) + "-")) {
            a.beforeWrite = [&](std::size_t sent) {
                // Writes are 16 KiB each: 13 of them are 212,992 bytes (208 KiB). There the
                // decoder's answer pauses until the copy has read.
                if (sent == 13 * 16 * 1024) {
                    std::unique_lock lock(mutex);
                    changed.wait_for(lock, pelmar::test::kPatience, [&] { return copied; });
                }
            };
        }
        return a;
    });
    // Silence is given up on only long after this test.
    RetryLimits limits;
    // Silence never costs a request during the test.
    limits.timeoutSeconds = 600;
    auto cache = ByteCache::create(folder_.path().string());
    std::atomic<bool> stop{false};
    RangeFetch::Controls controls;
    controls.wholeWanted = [] { return true; };
    controls.stopped = [&] { return stop.load(); };
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, limits, controls); });
    const std::function<bool()> stopped = [&] { return stop.load(); };
    std::string block(kBlock, '\0');
    // Reads one block, checks it against the file, and returns the count so the caller can advance
    // by it; a failed read advances by 0.
    const auto readAt = [&](int64_t at) {
        const int n = cache->read(at, reinterpret_cast<uint8_t*>(block.data()),
                                  static_cast<int>(kBlock), &stopped);
        EXPECT_GT(n, 0) << at;
        if (n > 0) {
            EXPECT_TRUE(block.compare(0, static_cast<size_t>(n), file, static_cast<size_t>(at),
                                      static_cast<size_t>(n))
                        == 0);
        }
        return std::max(n, 0);
    };
    // The whole movie's request first; then the decoder reads three blocks at its place and
    // pauses, and a picture copy reads elsewhere.
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return server.requests().size() == 1; }));
    // Three 64 KiB blocks are 196,608 bytes, below the 212,992 sent before the pause, so they
    // arrive before it.
    int64_t decoder = kDecoderAt;
    for (int i = 0; i < 3; ++i) {
        decoder += readAt(decoder);
    }
    // The copy needs bytes neither running request will bring, while the decoder's request is
    // paused but still in use.
    readAt(kCopyAt);
    {
        // Releases the paused decoder's answer only after the copy has read.
        std::lock_guard lock(mutex);
        copied = true;
        changed.notify_all();
    }
    // The decoder reads on to the end of its request.
    while (decoder < kDecoderAt + FetchPlan::kReaderChunkBytes) {
        decoder += readAt(decoder);
    }
    // The whole movie is not finished, so the fetch is ended by stop.
    stop = true;
    cache->nudge();
    server.release();
    fetch.join();
    int decoderRequests = 0;
    std::string asked;
    for (const auto& request : server.requests()) {
        const std::string range = request.header("Range").value_or("");
        asked += range + " ";
        // atoll(range + 6) parses the start after "bytes=". An absent Range gives an empty string
        // and a start of 0.
        const int64_t start = std::atoll(range.c_str() + 6);
        // Counts requests that start within the decoder's chunk: exactly one means its request was
        // never dropped and asked again.
        decoderRequests += start >= kDecoderAt && start < kDecoderAt + FetchPlan::kReaderChunkBytes;
    }
    EXPECT_EQ(decoderRequests, 1) << "the decoder's bytes were asked for again: " << asked;
}

// A demuxer walking from one fragment's header to the next while both requests run: the
// decoder's (in use, but sending nothing for now) and the whole movie's (sending nothing either).
// The header's bytes come by a request of their own; neither of the others is given up.
TEST_F(RangeFetchTest, AReaderNoRequestServesIsNotKeptWaitingByTheWholeMoviesRequest) {
    const std::string file = noise(kSize, 16);
    constexpr int64_t kDecoderAt = 1'500'000;
    constexpr int64_t kHeaderAt = 2'200'000;
    // The start of the request's range, 0 when it has none.
    const auto startOf = [](const pelmar::test::ScriptedRequest& request) {
        return std::atoll(request.header("Range").value_or("bytes=0-").c_str() + 6);
    };
    MisbehavingRangeServer server(file, [&](int, const pelmar::test::ScriptedRequest& request) {
        Answer a;
        // The whole movie's request and the decoder's both go silent after 64 KiB, so both slots
        // are busy and silent.
        if (startOf(request) == 0 || startOf(request) == kDecoderAt) {
            a.stallAfter = 64 * 1024;
        }
        return a;
    });
    // Silence is given up on only long after this test.
    RetryLimits limits;
    limits.timeoutSeconds = 600;
    auto cache = ByteCache::create(folder_.path().string());
    std::atomic<bool> stop{false};
    RangeFetch::Controls controls;
    controls.wholeWanted = [] { return true; };
    controls.stopped = [&] { return stop.load(); };
    std::thread fetch([&] { RangeFetch::run(server.url(), *cache, limits, controls); });
    // The whole movie's request has been made before any read.
    ASSERT_TRUE(pelmar::test::waitUntil([&] { return server.requests().size() == 1; }));
    std::string bytes(1000, '\0');
    const auto readAt = [&](int64_t at) {
        // Each read gives up after kPatience, so a read that would wait for ever returns short and
        // fails the check.
        const auto deadline = std::chrono::steady_clock::now() + pelmar::test::kPatience;
        const std::function<bool()> givenUp = [&] {
            return stop.load() || std::chrono::steady_clock::now() > deadline;
        };
        const int n = cache->read(at, reinterpret_cast<uint8_t*>(bytes.data()), 1000, &givenUp);
        // True only for the full 1,000 bytes, equal to the file's.
        return n == 1000 && bytes == file.substr(static_cast<size_t>(at), 1000);
    };
    // Served by the decoder's own request: 1,000 bytes lie well within its 64 KiB before the
    // stall.
    EXPECT_TRUE(readAt(kDecoderAt));
    // The bytes at 2,200,000 need a third request, made while the other two are still running.
    EXPECT_TRUE(readAt(kHeaderAt)) << "the header's bytes waited behind the other requests";
    // Copied before stopping, so requests made while the fetch ends do not count.
    const auto requests = server.requests();
    stop = true;
    cache->nudge();
    server.release();
    fetch.join();
    std::string asked;
    for (const auto& request : requests) {
        asked += request.header("Range").value_or("-") + " ";
    }
    // The third request is the header's own: neither stalled request was dropped or asked again.
    ASSERT_EQ(requests.size(), 3u) << asked;
    EXPECT_EQ(startOf(requests[0]), 0) << asked;
    EXPECT_EQ(startOf(requests[1]), kDecoderAt) << asked;
    EXPECT_EQ(startOf(requests[2]), kHeaderAt) << asked;
}

TEST_F(RangeFetchTest, AValidatorInAnErrorTextIsShownPrintableAndShort) {
    const std::string file = noise(kSize, 11);
    // A quoted ETag holding control characters and 500 x's: shown raw, it would upset a terminal
    // and bloat the text.
    const std::string odd = "\"" + std::string("\x01\x1b[2J") + std::string(500, 'x') + "\"";
    pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest& request) {
        // Only requests after the first carry If-Range, so the first answer has "v0" and every
        // later one the odd ETag.
        const bool first = !request.header("If-Range");
        pelmar::test::ScriptedReply reply;
        reply.status = 206;
        reply.headers.emplace_back("ETag", first ? "\"v0\"" : odd);
        // Parses the start after "bytes="; with no Range header the start is 0.
        const int64_t start = std::atoll(request.header("Range").value_or("bytes=0").c_str() + 6);
        // One MiB answers, cut at kSize, with a Content-Range naming the full size.
        const int64_t end = std::min<int64_t>(start + 1024 * 1024, kSize);
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-"
                                                            + std::to_string(end - 1) + "/"
                                                            + std::to_string(kSize));
        reply.body = file.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
        return reply;
    });
    // The second answer's ETag differs from "v0", so the fetch fails on its second answer.
    auto cache = fetch(server.url("/movie.mp4"));
    const std::string text = cache->failureText();
    // The control bytes must appear escaped as \x01 and \x1B, and the x's must follow them.
    EXPECT_THAT(text, ::testing::HasSubstr(
                              "changed on the server while it was fetched (ETag \"v0\", then "
                              "\"\\x01\\x1B[2Jxxx"));
    // Every character is printable ASCII, so no control byte got through.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            << text;
    // Well below the ETag's 500 x's: the validator is cut short in the text.
    EXPECT_LT(text.size(), 200u) << text;
}

}  // namespace
}  // namespace pelmar::av::internal
