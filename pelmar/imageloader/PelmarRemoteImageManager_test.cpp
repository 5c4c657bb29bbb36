/*
 * Integration tests that drive the remote image manager end to end against a scripted local HTTP
 * server. Each test sends requests through downloadImageWithURL or one of the cache entry points,
 * and reads the completions back through a Collector. It then checks the result type, image and
 * error of each answer, how many times the server was hit, and the manager's internal task and
 * UUID counts through RemoteImageManagerPeer. Tests that look at those counts first call settle or
 * finish, so the background work has drained. Downloads of paths under /held/ stay in flight until
 * gate_ is opened, which lets a test cancel or join a request while it is still running.
 */
#include "pelmar/imageloader/PelmarRemoteImageManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pelmar/imageloader/PelmarRemoteImageBasicCache.h"
#include "pelmar/imageloader/PelmarRemoteImageDiskCache.h"
#include "pelmar/imageloader/PelmarRequestRetryStrategy.h"
#include "pelmar/imageloader/internal/RemoteImageManagerPeer.h"
#include "pelmar/imageloader/testing/RemoteImageManagerFixture.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/image/DecodeBudget.h"
#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/image/testing/AnimatedGifFixtures.h"
#include "pelmar/platform/image/testing/ImageFixtures.h"
#include "pelmar/platform/net/URLError.h"
#include "testing/Matchers.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

using imageloader::internal::RemoteImageManagerPeer;
using test::bestQuality;
using test::Collector;
using test::Gate;
using test::IsError;
using test::kPatience;
using test::PelmarRemoteImageManagerIntegrationTest;
using test::picture;
using test::waitUntil;
using test::WhileWaiting;

// A missing URL and a string that does not parse must both be refused with no UUID and with no
// request reaching the server.
TEST_F(PelmarRemoteImageManagerIntegrationTest, NoUsableURLIsAnsweredAtOnceOnTheMainThread) {
    for (const std::optional<std::string>& url :
         {std::optional<std::string>(), std::optional<std::string>("not a url")}) {
        // An empty optional is labelled "none" so that the two cases can be told apart in a
        // failure.
        SCOPED_TRACE(url.value_or("none"));
        Collector collector;
        EXPECT_EQ(manager_->downloadImageWithURL(url, collector.completion()), std::nullopt);
        // The Collector is read without waiting, so the error must already have been delivered
        // before downloadImageWithURL returned.
        ASSERT_EQ(collector.results().size(), 1u) << "answered inside the call";
        const auto result = collector.results().front();
        EXPECT_THAT(result->error(),
                    IsError(net::kURLErrorDomain, net::kURLErrorUnsupportedURL, "unsupported URL"));
        EXPECT_EQ(result->resultType(), PelmarImageResultType::None);
    }
    // Checked once, after both cases, so that neither case issued a request.
    EXPECT_TRUE(server_.requests().empty());
}

// Every one of the 256 byte values is placed at several positions in URLs of several lengths. Each
// URL must either be refused or be served from memory, as the unsafe predicate decides.
TEST_F(PelmarRemoteImageManagerIntegrationTest, EveryByteOfAURLIsJudgedWhereverItStands) {
    // Bytes up to and including space, DEL, and the nine listed punctuation marks count as unsafe.
    // Every other byte, 0x80 to 0xFF included, is expected to be accepted.
    const auto unsafe = [](unsigned char c) {
        return c <= 0x20 || c == 0x7F
               || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c))
                          != std::string_view::npos;
    };
    // Every usable URL below is in the memory cache, so each call answers at once.
    auto entry = std::make_shared<PelmarRemoteImageMemoryContainer>();
    {
        PelmarRemoteLock::Hold lock(entry->lock);
        // A decoded bitmap means a hit needs no decode, so an accepted URL is answered as a
        // MemoryHit inside the call.
        entry->image = image::Bitmap::create(2, 2);
    }
    // Short URLs, and the byte first, in the middle and last of longer ones.
    for (const std::size_t length : {6u, 16u, 17u, 40u, 63u}) {
        // Position 2 is the first byte after "h:", so the scheme stays "h". For length 6 the
        // positions are 2, 3 and 5, and for length 17 they are 2, 8 and 16.
        for (const std::size_t at : {std::size_t{2}, length / 2, length - 1}) {
            for (int byte = 0; byte < 256; ++byte) {
                // The URL has exactly length bytes: "h:" followed by length-2 letters 'a'.
                std::string url = "h:" + std::string(length - 2, 'a');
                url[at] = static_cast<char>(byte);
                SCOPED_TRACE(::testing::Message()
                             << "length " << length << " at " << at << " byte " << byte);
                // The entry is stored again under each URL because the changed byte gives every
                // URL its own cache key.
                manager_->cache()->setObjectInMemory(entry, url, 1);
                Collector collector;
                EXPECT_EQ(manager_->downloadImageWithURL(url, collector.completion()),
                          std::nullopt);
                ASSERT_EQ(collector.results().size(), 1u);
                const auto result = collector.results()[0];
                // An accepted URL answers as MemoryHit, which shows the byte was kept in the cache
                // key unchanged.
                if (unsafe(static_cast<unsigned char>(byte))) {
                    EXPECT_THAT(result->error(),
                                IsError(net::kURLErrorDomain, net::kURLErrorUnsupportedURL));
                } else {
                    EXPECT_EQ(result->resultType(), PelmarImageResultType::MemoryHit);
                }
            }
        }
    }
    // The scheme: a letter, then letters, digits, "+", "-" or ".", up to the first colon.
    for (const auto& [url, usable] :
         std::initializer_list<std::pair<std::string, bool>>{{"a+b-c.d9:x", true},
                                                             {"9a:x", false},
                                                             {":x", false},
                                                             {"a_b:x", false},
                                                             {"ab", false},
                                                             {"a/b:x", false}}) {
        SCOPED_TRACE(url);
        manager_->cache()->setObjectInMemory(entry, url, 1);
        Collector collector;
        manager_->downloadImageWithURL(url, collector.completion());
        ASSERT_EQ(collector.results().size(), 1u);
        // Only whether an error came back is checked; a usable URL answers as a memory hit.
        EXPECT_EQ(collector.results()[0]->error().has_value(), !usable);
    }
    // No URL in either loop may fall through to the network.
    EXPECT_TRUE(server_.requests().empty());
}

// The entry holds bytes but no decoded image, so the first read has to decode it.
TEST_F(PelmarRemoteImageManagerIntegrationTest, ConcurrentReadsOfAnUndecodedEntryShareOneImage) {
    auto entry = std::make_shared<PelmarRemoteImageMemoryContainer>();
    {
        PelmarRemoteLock::Hold lock(entry->lock);
        entry->data = std::make_shared<const std::string>(picture());
    }
    manager_->cache()->setObjectInMemory(entry, "http://h/a.jpg", 1);
    // Eight threads race to read the same undecoded entry.
    constexpr std::size_t kReaders = 8;
    std::vector<PelmarImage> images(kReaders);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            // The reads use the synchronous path with options 0, so every thread gets its image
            // back before it exits.
            images[i] =
                    manager_->synchronousImageFromCacheWithCacheKey("http://h/a.jpg", 0)->image();
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    ASSERT_TRUE(images[0]);
    // All readers must end up with one identical image, so concurrent reads share a single decode
    // rather than each producing its own.
    for (const auto& image : images) {
        EXPECT_EQ(image, images[0]);
    }
    Collector hit;
    // A later download hit returns that same image, which shows the decode was written back into
    // the entry.
    manager_->downloadImageWithURL("http://h/a.jpg", hit.completion());
    ASSERT_EQ(hit.results().size(), 1u);
    EXPECT_EQ(hit.results()[0]->image(), images[0]);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, MemoryHitsAnswerInsideTheCallOnlyWhenAllowed) {
    prime("/a.jpg");
    Collector now;
    // A memory hit answered inside the call has no task to cancel, so no UUID is returned.
    EXPECT_EQ(manager_->downloadImageWithURL(server_.url("/a.jpg"), now.completion()),
              std::nullopt);
    ASSERT_EQ(now.results().size(), 1u) << "answered inside the call";
    EXPECT_EQ(now.results()[0]->resultType(), PelmarImageResultType::MemoryHit);
    // A hit took no network time, so its duration is 0.
    EXPECT_EQ(now.results()[0]->requestDuration(), 0);
    EXPECT_TRUE(now.results()[0]->image());
    // Later hits of the decoded entry answer with the same result, built once.
    manager_->downloadImageWithURL(server_.url("/a.jpg"), now.completion());
    ASSERT_EQ(now.results().size(), 2u);
    // The two results compare equal, so the decoded entry gives back the result object it built
    // the first time.
    EXPECT_EQ(now.results()[1], now.results()[0]);

    Collector later;
    // With AlwaysAsynchronous a hit still returns no UUID, but its completion is delivered later
    // on the callback queue instead of inside the call.
    EXPECT_EQ(manager_->downloadImageWithURL(server_.url("/a.jpg"),
                                             kPelmarImageRequestOptionAlwaysAsynchronous,
                                             later.completion()),
              std::nullopt);
    EXPECT_EQ(later.only()->resultType(), PelmarImageResultType::MemoryHit);
    EXPECT_EQ(later.queues()[0], "PelmarRemoteImageManagerCallbackQueue");

    Collector elsewhere;
    // Called from a thread other than the main one, a hit is also sent to the callback queue
    // rather than answered inline.
    std::thread([&] {
        EXPECT_EQ(manager_->downloadImageWithURL(server_.url("/a.jpg"), elsewhere.completion()),
                  std::nullopt);
    }).join();
    EXPECT_EQ(elsewhere.only()->resultType(), PelmarImageResultType::MemoryHit);
    EXPECT_EQ(elsewhere.queues()[0], "PelmarRemoteImageManagerCallbackQueue");
    // Only the priming download reached the server; all three later answers came from memory.
    EXPECT_EQ(hits("/a.jpg"), 1u);
}

// The entry holds both the GIF bytes and a still bitmap. Which one a hit returns depends only on
// the request options.
TEST_F(PelmarRemoteImageManagerIntegrationTest, MemoryHitsOfAnAnimatedGIFStayAnimations) {
    const std::string animated = image::test::patternGif(8, 8, 3);
    auto entry = std::make_shared<PelmarRemoteImageMemoryContainer>();
    {
        PelmarRemoteLock::Hold lock(entry->lock);
        entry->data = std::make_shared<const std::string>(animated);
        entry->image = image::Bitmap::create(8, 8);
    }
    manager_->cache()->setObjectInMemory(entry, "http://h/a.gif", 1);
    // Default options are tried twice, so the first animated hit must not turn the entry into a
    // still for the second hit.
    for (const auto options : {kPelmarImageRequestOptionNone, kPelmarImageRequestOptionNone,
                               kPelmarImageRequestOptionNoAlternateRepresentation}) {
        SCOPED_TRACE(options);
        Collector hit;
        manager_->downloadImageWithURL("http://h/a.gif", options, hit.completion());
        ASSERT_EQ(hit.results().size(), 1u);
        EXPECT_EQ(hit.results()[0]->resultType(), PelmarImageResultType::MemoryHit);
        // Only NoAlternateRepresentation gives the still image. Otherwise the answer carries the
        // animation in alternativeRepresentation and has no image.
        const bool still = options == kPelmarImageRequestOptionNoAlternateRepresentation;
        EXPECT_EQ(hit.results()[0]->alternativeRepresentation() != nullptr, !still);
        EXPECT_EQ(hit.results()[0]->image() != nullptr, still);
    }
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, PrefetchesGetAUUIDEachAndNeverComplete) {
    prime("/a.jpg");
    // The list holds /a.jpg twice, yet each of the three entries must still get its own UUID.
    const auto uuids = manager_->prefetchImagesWithURLs(
            {server_.url("/a.jpg"), server_.url("/b.jpg"), server_.url("/a.jpg")});
    EXPECT_EQ(uuids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(), 3u);
    // Waiting for all queued work lets the prefetch of /b.jpg finish before the hit count and the
    // cache are checked.
    finish(manager_);
    // The memory hit was resolved by the cache lookup, not downloaded again.
    EXPECT_EQ(hits("/a.jpg"), 1u);
    Collector collector;
    // /b.jpg was never requested directly, so this memory hit can only come from the prefetch.
    manager_->downloadImageWithURL(server_.url("/b.jpg"), collector.completion());
    EXPECT_EQ(collector.only()->resultType(), PelmarImageResultType::MemoryHit);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, HundredIdenticalRequestsShareOneDownload) {
    constexpr std::size_t kCallers = 100;
    Collector collector;
    std::set<std::string> uuids;
    for (std::size_t i = 0; i < kCallers; ++i) {
        // Every call returns a UUID, which is dereferenced because the download is still held. The
        // set must end with 100 distinct entries.
        uuids.insert(*manager_->downloadImageWithURL(server_.url("/held/a.jpg"),
                                                     collector.completion()));
    }
    // All 100 callers must be registered before the gate opens. Otherwise a late caller could
    // arrive after the shared download has finished and start a second one.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        // The test waits until registeredUUIDCount is at least kCallers.
        return !(RemoteImageManagerPeer(*manager_).registeredUUIDCount() < kCallers);
    }));
    gate_.open();
    ASSERT_TRUE(collector.waitFor(kCallers));
    std::set<std::string> answered;
    for (const auto& result : collector.results()) {
        EXPECT_EQ(result->resultType(), PelmarImageResultType::Downloaded);
        EXPECT_TRUE(result->image());
        EXPECT_EQ(result->image(), collector.results().front()->image());
        // A missing UUID would become "" and make the comparison with the issued UUIDs fail.
        answered.insert(result->UUID().value_or(""));
    }
    // Each caller is answered under the UUID it was given, with no UUID missing or repeated.
    EXPECT_EQ(answered, uuids);
    // All 100 callers shared one download of the path.
    EXPECT_EQ(hits("/held/a.jpg"), 1u);
    settle(manager_);
    // Once everything is delivered, no task and no UUID registration may be left behind.
    EXPECT_EQ(RemoteImageManagerPeer(*manager_).taskCount(), 0u);
    EXPECT_EQ(RemoteImageManagerPeer(*manager_).registeredUUIDCount(), 0u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, CancellingOneJoinedRequestLeavesTheOther) {
    Collector kept;
    Collector cancelled;
    const auto first =
            manager_->downloadImageWithURL(server_.url("/held/a.jpg"), cancelled.completion());
    manager_->downloadImageWithURL(server_.url("/held/a.jpg"), kept.completion());
    // Both requests must have joined the same task before the cancel is sent, so that the cancel
    // removes one caller from a shared download.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        return !(RemoteImageManagerPeer(*manager_).registeredUUIDCount() < 2);
    }));
    manager_->cancelTaskWithUUID(*first);
    // The cancel is processed fully before the gate lets the download finish.
    settle(manager_);
    gate_.open();
    EXPECT_TRUE(kept.only()->image());
    // A second settle gives any late delivery to the cancelled caller the chance to show up before
    // the check.
    settle(manager_);
    EXPECT_TRUE(cancelled.results().empty());
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, CancellingTheLastRequestDropsTheTask) {
    Collector collector;
    const auto uuid =
            manager_->downloadImageWithURL(server_.url("/held/a.jpg"), collector.completion());
    // The test waits until the server has received the request, so the cancel hits a download that
    // is actually in flight.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return !(hits("/held/a.jpg") == 0); }));
    manager_->cancelTaskWithUUID(*uuid);
    settle(manager_);
    // Cancelling the only caller removes the task and its registration at once, while the server
    // is still holding back its answer.
    EXPECT_EQ(RemoteImageManagerPeer(*manager_).taskCount(), 0u);
    EXPECT_EQ(RemoteImageManagerPeer(*manager_).registeredUUIDCount(), 0u);
    // Opening the gate afterwards must deliver nothing to the cancelled completion.
    gate_.open();
    settle(manager_);
    EXPECT_TRUE(collector.results().empty());
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, CancelBeforeRegistrationMakesNoRequest) {
    // The manager has no cache of its own and an operation queue of two runners, which the two
    // gated operations below fill.
    auto manager = makeManager(nullptr, {.maxConcurrentOperations = 2});
    // Hold both runners of the operation queue: an idle queue gives its first operation to the
    // serial runner (which always takes the oldest waiting operation), the second to the other.
    Gate serialGate;
    Gate otherGate;
    std::atomic<int> started{0};
    for (Gate* gate : {&serialGate, &otherGate}) {
        // Each operation records that it has started and then blocks its runner until its gate
        // opens.
        manager->concurrentOperationQueue()->scheduleOperation([&started, gate] {
            ++started;
            gate->wait();
        });
    }
    // With both runners busy, the registration and the cancel that follow can only queue up.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return started == 2; }));
    Collector collector;
    const auto uuid = manager->downloadImageWithURL(server_.url("/a.jpg"), collector.completion());
    ASSERT_TRUE(uuid);
    // The cancel is issued while the registration is still waiting on the queue.
    manager->cancelTaskWithUUID(*uuid);
    // The free runner takes the high-priority cancel first, then the registration, which
    // finds itself cancelled and consumes the record.
    otherGate.open();
    // The cancel record dropping back to zero shows that the registration found it and consumed
    // it.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        return RemoteImageManagerPeer(*manager).canceledTaskCount() == 0;
    }));
    // Releasing the serial runner lets any work still queued run, so the checks below cover the
    // whole queue.
    serialGate.open();
    settle(manager);
    EXPECT_TRUE(collector.results().empty());
    // A request that is cancelled before it registers never reaches the server.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(RemoteImageManagerPeer(*manager).taskCount(), 0u);
    EXPECT_EQ(RemoteImageManagerPeer(*manager).canceledTaskCount(), 0u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, CancelsOfFinishedOrUnknownRequestsLeaveNoRecord) {
    Collector collector;
    const auto done = manager_->downloadImageWithURL(server_.url("/a.jpg"), collector.completion());
    // only() waits for the single answer, so the download is complete before it is cancelled.
    collector.only();
    settle(manager_);
    // Fifty cancels of a finished UUID and fifty of unknown UUIDs, plus a cancelAllTasks, must
    // leave no cancel records behind to pile up.
    for (int i = 0; i < 50; ++i) {
        manager_->cancelTaskWithUUID(*done);
        manager_->cancelTaskWithUUID("unknown-" + std::to_string(i));
    }
    manager_->cancelAllTasks();
    settle(manager_);
    EXPECT_EQ(RemoteImageManagerPeer(*manager_).canceledTaskCount(), 0u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, StaleUUIDCancelLeavesTheNewerTaskAlone) {
    Collector first;
    const auto old = manager_->downloadImageWithURL(server_.url("/held/a.jpg"), first.completion());
    // The first download is allowed to finish, and the gate is then closed again so that the
    // second download stays held.
    gate_.open();
    first.only();
    settle(manager_);
    gate_.close();
    Collector second;
    // BypassCache makes the second request go to the server instead of hitting the image the first
    // request left in memory.
    manager_->downloadImageWithURL(server_.url("/held/a.jpg"), kPelmarImageRequestOptionBypassCache,
                                   second.completion());
    // The test waits until the server has received the second request, so a live task exists under
    // the same URL.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return !(hits("/held/a.jpg") < 2); }));
    // The UUID of the finished first request must not match, or cancel, the newer task.
    manager_->cancelTaskWithUUID(*old);
    settle(manager_);
    // The newer task is still registered after the stale cancel has been processed.
    EXPECT_EQ(RemoteImageManagerPeer(*manager_).taskCount(), 1u);
    gate_.open();
    EXPECT_TRUE(second.only()->image());
    EXPECT_EQ(hits("/held/a.jpg"), 2u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ErrorsReachTheCompletion) {
    struct Case {
        const char* name;
        const char* path;
        std::string domain;
        long code;
    };

    // Undecodable bytes fail in the manager's own error domain. An HTTP 404 fails in the URL
    // domain, with the status as its code.
    const Case cases[] = {
            {"Undecodable", "/broken.jpg", std::string(kPelmarRemoteImageManagerErrorDomain),
             kPelmarImageErrorUndecodableData},
            {"HttpStatus", "/missing.jpg", std::string(kPelmarURLErrorDomain), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector;
        manager_->downloadImageWithURL(server_.url(c.path), collector.completion());
        const auto result = collector.only();
        EXPECT_THAT(result->error(), IsError(c.domain, c.code));
        // A failed request carries no result type.
        EXPECT_EQ(result->resultType(), PelmarImageResultType::None);
    }
}

// Image answers have a cap of their own, far below the session's: one that announces more is
// refused before its body is read (the server gets to send little of it), one sent without a
// length is stopped once it passes the cap, and neither is asked for again. The error names the
// cap; an answer at the cap is judged as an image.
TEST_F(PelmarRemoteImageManagerIntegrationTest, AnswersOverTheImageCapAreRefusedEarly) {
    // The cap is 256 KiB, or 262144 bytes. It is set on this manager's configuration only.
    static constexpr size_t kCap = 256 * 1024;
    PelmarRemoteImageManagerConfiguration configuration;
    configuration.maxImageResponseBytes = static_cast<int64_t>(kCap);
    auto manager = makeManager(nullptr, configuration);
    // The body is 32 times the cap, 8 MiB, so reading it to the end would be far beyond any
    // refusal.
    const std::string junk(32 * kCap, 'j');

    struct Sent {
        test::Outcome<bool> answered;   // the client's completion came
        test::Outcome<size_t> written;  // body bytes the server got out
    };

    std::mutex mutex;
    Sent sent;
    // The server callbacks run on the server's own thread and read sent, so every access to sent
    // goes through mutex.
    test::ScriptedHttpServer server([&](const test::ScriptedRequest& request) {
        std::lock_guard lock(mutex);
        auto reply = test::ScriptedReply::make(
                200, request.target == "/at-cap.jpg" ? junk.substr(0, kCap) : junk);
        reply.headers.emplace_back("Content-Type", "image/jpeg");
        // Chunked encoding sends /unannounced.jpg without a Content-Length, so the client can only
        // count bytes as they arrive.
        reply.chunked = request.target == "/unannounced.jpg";
        // The body goes out in 16 KiB writes, so beforeWrite is consulted in small steps.
        reply.writeSize = 16 * 1024;
        // Past twice the cap, the rest waits until the client has answered its caller.
        reply.beforeWrite = [answered = sent.answered](size_t bytes) {
            // After 512 KiB the server blocks until the test marks the completion as delivered. A
            // client that read the whole body before answering would therefore never answer.
            if (bytes >= 2 * kCap) {
                (void)answered.arrives();
            }
        };
        // The total number of body bytes written is recorded when the reply ends, whether it
        // completed or was cut off.
        reply.ended = [written = sent.written](size_t bytes) { written.set(bytes); };
        return reply;
    });

    struct Case {
        const char* name;
        const char* path;
        long code;
        bool refused;
        std::string says;  // in the error's message
    };

    // Each refused case names its cap in the error message. The at-cap case is passed to the
    // decoder, and because junk is not an image it fails as undecodable.
    const Case cases[] = {
            {"announced over the cap", "/announced.jpg", net::kURLErrorDataLengthExceedsMaximum,
             true,
             "announces " + std::to_string(junk.size()) + " bytes, more than "
                     + std::to_string(kCap)},
            {"sent over the cap without a length", "/unannounced.jpg",
             net::kURLErrorDataLengthExceedsMaximum, true,
             "larger than " + std::to_string(kCap) + " bytes"},
            {"at the cap", "/at-cap.jpg", kPelmarImageErrorUndecodableData, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            // Each case starts with fresh outcomes, because every reply captures the outcomes that
            // exist when it is made.
            sent = Sent{};
        }
        Collector collector;
        manager->downloadImageWithURL(server.url(c.path), collector.completion());
        const auto result = collector.only();
        ASSERT_TRUE(result);
        // Marking the answer as delivered unblocks the server, so its reply can end and report how
        // much it wrote.
        sent.answered.set(true);
        const auto error = result->error();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code) << error->message;
        const auto written = sent.written.get("the answer never ended");
        if (c.refused) {
            EXPECT_EQ(error->domain, net::kURLErrorDomain);
            EXPECT_THAT(error->message, ::testing::HasSubstr(c.says));
            // Because the server pauses at 2 × kCap, refused answers must stop well short of 3 ×
            // kCap (768 KiB) rather than run to 8 MiB.
            EXPECT_LT(written, 3 * kCap);
        } else {
            // An answer of exactly the cap is read in full: all 262144 bytes.
            EXPECT_EQ(written, kCap);
        }
    }
    // None was asked for twice.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, BypassCacheDownloadsAgain) {
    prime("/a.jpg");
    Collector collector;
    // A download that bypasses the cache returns a UUID, because it is answered later.
    EXPECT_TRUE(manager_->downloadImageWithURL(
            server_.url("/a.jpg"), kPelmarImageRequestOptionBypassCache, collector.completion()));
    EXPECT_EQ(collector.only()->resultType(), PelmarImageResultType::Downloaded);
    // Priming made one request and the bypassing download made a second.
    EXPECT_EQ(hits("/a.jpg"), 2u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, DataURLsAreAnsweredFromTheirContents) {
    // The PNG bytes are percent-encoded into the data URL's body, so nothing has to be fetched.
    const std::string url =
            "data:image/png,"
            + foundation::percentEncode(image::test::png(*image::test::photo(8, 8)));
    Collector collector;
    // A data URL is decoded inside the call and answered as a MemoryHit with no UUID.
    EXPECT_EQ(manager_->downloadImageWithURL(url, collector.completion()), std::nullopt);
    ASSERT_EQ(collector.results().size(), 1u);
    EXPECT_EQ(collector.results()[0]->resultType(), PelmarImageResultType::MemoryHit);
    EXPECT_EQ(collector.results()[0]->image()->width(), 8);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, FileURLsAreReadFromDiskAndCached) {
    test::TempDir dir;
    // The space and the "#" in the file name must survive the round trip between the path and the
    // file URL.
    const auto path = dir.path() / "a photo #2.jpg";
    std::ofstream(path, std::ios::binary) << picture();
    const std::string url = foundation::fileURLFromPath(path);
    Collector collector;
    // Reading a file is asynchronous, so the call returns a UUID instead of answering inline.
    EXPECT_TRUE(manager_->downloadImageWithURL(url, collector.completion()));
    const auto result = collector.only();
    ASSERT_TRUE(result->image()) << *result->error();
    EXPECT_EQ(result->image()->width(), 64);
    EXPECT_EQ(result->resultType(), PelmarImageResultType::Downloaded);
    // Settling lets the cache store finish before the second request checks for a memory hit.
    settle(manager_);
    Collector hit;
    manager_->downloadImageWithURL(url, hit.completion());
    ASSERT_EQ(hit.results().size(), 1u);
    EXPECT_EQ(hit.results()[0]->resultType(), PelmarImageResultType::MemoryHit);

    Collector missing;
    // NoRetry makes the missing file fail on the first attempt.
    manager_->downloadImageWithURL(foundation::fileURLFromPath(dir.path() / "gone.jpg"),
                                   kPelmarImageRequestOptionNoRetry, missing.completion());
    EXPECT_THAT(missing.only()->error(),
                IsError(net::kURLErrorDomain, net::kURLErrorFileDoesNotExist));
    // File URLs never produce an HTTP request.
    EXPECT_TRUE(server_.requests().empty());
}

// A local file is bounded by what the decoder's pixel limit allows, never by the network answer
// caps: a picture followed by more bytes than the session's answer limit (a sparse file) loads,
// and only a file larger than any picture within the pixel limit could need is refused, before
// it is read.
TEST_F(PelmarRemoteImageManagerIntegrationTest, LocalFilesAreBoundedOnlyByThePixelLimit) {
    test::TempDir dir;

    const struct {
        const char* name;
        int64_t size;
        bool loads;
    } cases[] = {
            {"past the session's answer limit",
             net::URLSessionConfiguration{}.maximumResponseBytes + 1024 * 1024, true},
            {"past what any picture within the pixel limit needs",
             PelmarRemoteImageManager::kMaxLocalImageBytes + 1, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / (std::string(c.name) + ".jpg");
        std::ofstream(path, std::ios::binary) << picture();
        // resize_file pads the file after the picture, so the picture stays at the front and the
        // file reaches the case's size.
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
        Collector collector;
        // BypassCache forces each case to read its file from disk.
        manager_->downloadImageWithURL(foundation::fileURLFromPath(path),
                                       kPelmarImageRequestOptionBypassCache,
                                       collector.completion());
        const auto result = collector.only();
        ASSERT_TRUE(result);
        if (c.loads) {
            ASSERT_TRUE(result->image()) << *result->error();
            EXPECT_EQ(result->image()->width(), 64);
        } else {
            EXPECT_THAT(result->error(),
                        IsError(net::kURLErrorDomain, net::kURLErrorDataLengthExceedsMaximum));
        }
    }
}

// A decode that finds no room in the budget of decoded pixels within its wait is told as busy,
// not as data that is not an image, and the downloaded bytes are kept: with room back, the same
// picture loads from them without a second download.
TEST_F(PelmarRemoteImageManagerIntegrationTest, ADecodeWithoutRoomIsToldAsBusy) {
    PelmarRemoteImageManagerConfiguration configuration;
    // The budget holds 64 × 48 pixels, and a decode may wait 0 ms for room in it.
    configuration.decodeBudget =
            std::make_shared<image::DecodeBudget>(64 * 48, std::chrono::milliseconds(0));
    auto manager = makeManager(nullptr, configuration);
    // Reserving a single pixel leaves too little room for the decode of /a.jpg, and with no wait
    // allowed the decode is refused rather than delayed.
    auto held = configuration.decodeBudget->reserve(1);
    ASSERT_TRUE(held);
    Collector busy;
    manager->downloadImageWithURL(server_.url("/a.jpg"), busy.completion());
    const auto refused = busy.only();
    ASSERT_TRUE(refused);
    EXPECT_THAT(refused->error(),
                IsError(image::kImageDecodeErrorDomain, image::kImageDecodeErrorBusy));
    EXPECT_FALSE(refused->image());

    // Releasing the reservation restores the full budget.
    held.reset();
    Collector later;
    manager->downloadImageWithURL(server_.url("/a.jpg"), later.completion());
    const auto loaded = later.only();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->image()) << *loaded->error();
    // The second request decoded the bytes kept from the first, so the server was hit only once.
    EXPECT_EQ(hits("/a.jpg"), 1u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, AMissingFileFailsAtOnceWhateverTheRetryStrategy) {
    test::TempDir dir;
    const std::string url = foundation::fileURLFromPath(dir.path() / "gone.jpg");
    // The clock never moves: a retry would wait for ever.
    Collector missing;
    manager_->downloadImageWithURL(url, missing.completion());
    const auto result = missing.only();
    // A result that never arrives would mean the manager is waiting on a clock that does not move.
    ASSERT_TRUE(result) << "still waiting to retry";
    EXPECT_THAT(result->error(), IsError(net::kURLErrorDomain, net::kURLErrorFileDoesNotExist));

    // Nor does a host's strategy that retries everything read the file again.
    struct AlwaysRetry final : PelmarRequestRetryStrategy {
        // Every error is judged worth retrying, including the case where none is given.
        bool shouldRetryWithError(const std::optional<Error>&) override { return true; }

        // The delay is 1, so a file retry would stall on the fixed clock.
        int32_t nextDelay() override { return 1; }

        // retries only counts up, so numberOfRetries gives no limit.
        void incrementRetryCount() override { ++retries; }

        int32_t numberOfRetries() override { return retries; }

        int32_t retries = 0;
    };

    auto manager = makeManager();
    // Each request gets its own AlwaysRetry from this factory.
    manager->setRetryStrategyCreationBlock([] { return std::make_unique<AlwaysRetry>(); });
    // Settling lets the new factory take effect before the request is made.
    settle(manager);
    Collector again;
    manager->downloadImageWithURL(url, again.completion());
    const auto againResult = again.only();
    ASSERT_TRUE(againResult) << "still waiting to retry";
    EXPECT_THAT(againResult->error(),
                IsError(net::kURLErrorDomain, net::kURLErrorFileDoesNotExist));
    // Neither the default strategy nor AlwaysRetry sent anything to the HTTP server.
    EXPECT_TRUE(server_.requests().empty());
}

// A basic cache whose memory writes of processed images wait for a caller's answer.
class ProcessedStoreWatcher : public PelmarRemoteImageBasicCache {
public:
    // The constructor is private, so instances are made only as shared_ptrs through this function.
    static std::shared_ptr<ProcessedStoreWatcher> create() {
        return std::shared_ptr<ProcessedStoreWatcher>(new ProcessedStoreWatcher());
    }

    void setObjectInMemory(std::shared_ptr<PelmarRemoteImageMemoryContainer> object,
                           const std::string& key,
                           uint64_t cost) override {
        // Only writes whose key contains "-<", which this class treats as processed-image entries,
        // wait for the caller's answer; all other writes pass straight through.
        if (key.find("-<") != std::string::npos) {
            // The wait is limited to kPatience. It records whether the caller's completion had
            // already run when the write arrived.
            answeredBeforeStore = answered.wait_for(kPatience) == std::future_status::ready;
        }
        // The write goes ahead whether or not the caller has answered, so the cache still ends up
        // holding the image.
        PelmarRemoteImageBasicCache::setObjectInMemory(std::move(object), key, cost);
    }

    std::promise<void> callerAnswered;
    // A shared future lets the watched write wait while the test completion sets the promise from
    // another thread.
    std::shared_future<void> answered = callerAnswered.get_future().share();
    std::atomic<bool> answeredBeforeStore{false};

private:
    ProcessedStoreWatcher() : PelmarRemoteImageBasicCache(defaultTotalCostLimit()) {}
};

TEST_F(PelmarRemoteImageManagerIntegrationTest, ProcessorAnswersCallersBeforeStoringTheImage) {
    auto cache = ProcessedStoreWatcher::create();
    auto manager = makeManager(cache);
    std::atomic<int> processed{0};
    // The processor reports a cost of 7 and halves each side, so the 64-pixel-wide download
    // becomes 32 pixels wide.
    auto half = [&](const PelmarImageResult& result, uint64_t* cost) {
        ++processed;
        *cost = 7;
        return image::Bitmap::create(result->image()->width() / 2, result->image()->height() / 2);
    };
    Collector collector;
    manager->downloadImageWithURL(server_.url("/a.jpg"), 0, "half", half,
                                  [&](const PelmarImageResult& result) {
                                      // The promise is set before the result is forwarded, so a
                                      // store that is already waiting sees the answer as soon as
                                      // the caller gets it.
                                      cache->callerAnswered.set_value();
                                      collector.completion()(result);
                                  });
    const auto result = collector.only();
    EXPECT_EQ(result->image()->width(), 32);
    EXPECT_EQ(result->resultType(), PelmarImageResultType::Downloaded);
    // finish waits for the processed image to be stored, and only then is answeredBeforeStore
    // read.
    finish(manager);
    EXPECT_TRUE(cache->answeredBeforeStore);
    EXPECT_EQ(RemoteImageManagerPeer(*manager).taskCount(), 0u);

    Collector again;
    // The same processor key finds the processed image in memory, so the processor is not run
    // again and the server is not hit again.
    EXPECT_EQ(manager->downloadImageWithURL(server_.url("/a.jpg"), 0, "half", half,
                                            again.completion()),
              std::nullopt);
    ASSERT_EQ(again.results().size(), 1u);
    EXPECT_EQ(again.results()[0]->resultType(), PelmarImageResultType::MemoryHit);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(hits("/a.jpg"), 1u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ProcessorFailuresCarryTheirCause) {
    struct Case {
        const char* name;
        const char* path;
        std::string processorKey;
        bool returnsImage;
        std::string domain;
        long code;
        int calls;
    };

    const std::string ours(kPelmarRemoteImageManagerErrorDomain);
    // A processor that returns null fails with a processor error. A failed download or an
    // undecodable image never reaches the processor; its own error is passed on, and the processor
    // count stays at 0.
    const Case cases[] = {
            {"ReturnedNil", "/a.jpg", "p", false, ours, kPelmarImageErrorProcessorReturnedNil, 1},
            {"InnerErrorPassedOn", "/missing.jpg", "p", true, std::string(kPelmarURLErrorDomain),
             404, 0},
            {"InnerUndecodable", "/broken.jpg", "p", true, ours, kPelmarImageErrorUndecodableData,
             0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        Collector collector;
        manager_->downloadImageWithURL(
                server_.url(c.path), 0, c.processorKey,
                [&](const PelmarImageResult& result, uint64_t*) -> PelmarImage {
                    ++calls;
                    // The success cases return the decoded image unchanged.
                    return c.returnsImage ? result->image() : nullptr;
                },
                collector.completion());
        EXPECT_THAT(collector.only()->error(), IsError(c.domain, c.code));
        // finish runs before calls is read, so that a processor invocation after the completion
        // would still be counted.
        finish(manager_);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, AProcessorWithoutAKeyIsNeverCalled) {
    std::atomic<int> calls{0};
    Collector collector;
    // An empty processor key means the processor is skipped altogether.
    manager_->downloadImageWithURL(
            server_.url("/a.jpg"), 0, "",
            [&](const PelmarImageResult& result, uint64_t*) {
                ++calls;
                return result->image();
            },
            collector.completion());
    EXPECT_EQ(collector.only()->image()->width(), 64);
    EXPECT_EQ(calls, 0);
    // The unprocessed image is stored under the plain URL as its key.
    EXPECT_TRUE(manager_->cache()->objectExistsForKey(server_.url("/a.jpg")));
}

// A cache that hands out an undecodable entry for one key a few times, as a cache shared with
// another writer might.
class UnusableEntryCache : public PelmarRemoteImageBasicCache {
public:
    // The constructor is private, so instances are made only as shared_ptrs through this function.
    static std::shared_ptr<UnusableEntryCache> create(std::string key, int times) {
        return std::shared_ptr<UnusableEntryCache>(new UnusableEntryCache(std::move(key), times));
    }

    std::shared_ptr<PelmarRemoteImageMemoryContainer> objectFromMemoryForKey(
            const std::string& key) override {
        // fetch_sub returns the old value. With times = 3 the first three lookups of the key see
        // garbage; after that the counter goes below zero and lookups reach the real cache.
        if (key == key_ && left_.fetch_sub(1) > 0) {
            auto entry = std::make_shared<PelmarRemoteImageMemoryContainer>();
            PelmarRemoteLock::Hold lock(entry->lock);
            // The entry has data but no image, so using it means decoding bytes that are not an
            // image.
            entry->data = std::make_shared<const std::string>("garbage");
            return entry;
        }
        return PelmarRemoteImageBasicCache::objectFromMemoryForKey(key);
    }

private:
    UnusableEntryCache(std::string key, int times)
        : PelmarRemoteImageBasicCache(defaultTotalCostLimit()),
          key_(std::move(key)),
          left_(times) {}

    const std::string key_;
    std::atomic<int> left_;
};

TEST_F(PelmarRemoteImageManagerIntegrationTest, JoinedRequestsSurviveAnUnusableCacheEntry) {
    const std::string url = server_.url("/a.jpg");
    // Two early checks and the cache lookup all find the unusable entry.
    auto manager = makeManager(UnusableEntryCache::create(url, 3));
    Collector collector;
    // The two requests for the same URL join one download, which has to recover from the unusable
    // entry for both callers.
    manager->downloadImageWithURL(url, collector.completion());
    manager->downloadImageWithURL(url, collector.completion());
    ASSERT_TRUE(collector.waitFor(2));
    for (const auto& result : collector.results()) {
        EXPECT_TRUE(result->image());
        EXPECT_FALSE(result->error());
    }
    // Both callers were served by a single download after the unusable entry.
    EXPECT_EQ(hits("/a.jpg"), 1u);
    finish(manager);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, AlternativeURLsFollowCacheAndMeasuredSpeed) {
    struct Case {
        const char* name;
        std::vector<int> cached;
        bool upgrade;
        float bytesPerSecond;
        int loaded;
        std::vector<int> cachedAfter;
    };

    // Each case lists the indices cached beforehand, the upgrade flag, the measured speed, the
    // index expected to be downloaded, and the indices cached afterwards. For example, in
    // UpgradeDropsLowerEntries index 0 is cached, and at 1e7 B/s with upgrade on, index 2 is
    // downloaded while 0 is removed.
    const Case cases[] = {
            {"HighestCachedWinsOverSlowNetwork", {2}, true, 1000, 2, {2}},
            {"LowestCachedKeptWithoutUpgrade", {0}, false, 1e7f, 0, {0}},
            {"UpgradeDropsLowerEntries", {0}, true, 1e7f, 2, {2}},
            {"NothingCachedMiddleSpeed", {}, false, 275000, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder =
                std::make_shared<PelmarSpeedRecorder>([] { return std::optional<uint32_t>(); });
        // Each case uses its own manager built with its upgrade flag and a recorder that the test
        // can set speeds on.
        auto manager = PelmarRemoteImageManager::create(
                std::nullopt, nullptr, nullptr,
                PelmarRemoteImageManagerConfiguration{.shouldUpgradeLowQualityImages = c.upgrade},
                recorder);
        // Every case uses its own paths, so its hit counts are not mixed with another case's.
        const std::string base = std::string("/alt/") + c.name + "/";
        const std::vector<std::string> urls = {server_.url(base + "0.jpg"),
                                               server_.url(base + "1.jpg"),
                                               server_.url(base + "2.jpg")};
        // Priming downloads the listed indices, so they are cached before the choice is made.
        for (const int index : c.cached) {
            Collector primed;
            manager->downloadImageWithURL(urls[index], primed.completion());
            primed.only();
        }
        settle(manager);
        // The measured speed is the case's, not that of the priming downloads.
        recorder->resetMeasurements();
        recorder->updateSpeedsForHost("127.0.0.1", c.bytesPerSecond, c.bytesPerSecond, 0.01);
        Collector collector;
        // The three URLs run from lowest quality to highest. The request passes no progress
        // callback and no processor.
        manager->downloadImageWithURLs(urls, 0, nullptr, nullptr, collector.completion());
        EXPECT_TRUE(collector.only()->image());
        settle(manager);
        // Afterwards only the case's cachedAfter indices remain cached. An index was fetched
        // exactly once if it was primed or was the one loaded, and not at all otherwise.
        for (int i = 0; i < 3; ++i) {
            const bool wanted =
                    std::find(c.cachedAfter.begin(), c.cachedAfter.end(), i) != c.cachedAfter.end();
            EXPECT_EQ(manager->cache()->objectExistsForKey(urls[i]), wanted) << "url " << i;
            const bool primed = std::find(c.cached.begin(), c.cached.end(), i) != c.cached.end();
            EXPECT_EQ(hits(base + std::to_string(i) + ".jpg"), primed || i == c.loaded ? 1u : 0u)
                    << "url " << i;
        }
    }
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, AlternativeURLChoiceFollowsTheMeasuredSpeed) {
    auto recorder = std::make_shared<PelmarSpeedRecorder>([] { return std::optional<uint32_t>(); });
    auto manager = PelmarRemoteImageManager::create(std::nullopt, nullptr, nullptr, std::nullopt,
                                                    recorder);
    // An earlier transfer of the picture from this host took two seconds, well below the
    // low-quality threshold of 50 kB/s.
    recorder->processMetrics(net::URLSessionTaskMetrics{{{0.0, 0.1, 2.1}}},
                             static_cast<int64_t>(picture().size()), server_.url("/warm.jpg"));
    ASSERT_LT(recorder->weightedAdjustedBytesPerSecondForHost("127.0.0.1"), 50000);
    Collector collector;
    manager->downloadImageWithURLs(
            {server_.url("/low.jpg"), server_.url("/mid.jpg"), server_.url("/high.jpg")}, 0,
            nullptr, nullptr, collector.completion());
    EXPECT_TRUE(collector.only()->image());
    // At that speed the lowest-quality URL is chosen, and the highest is never requested.
    EXPECT_EQ(hits("/low.jpg"), 1u);
    EXPECT_EQ(hits("/high.jpg"), 0u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ProgressiveDownloadsSendAFewIntermediateRenders) {
    Collector collector;
    // The request uses options 0 and the default priority, sends intermediate renders to
    // progressiveRenders_, and has no processor.
    const auto uuid = manager_->downloadImageWithURL(
            server_.url("/progressive.jpg"), 0, kPelmarRemoteImageManagerPriorityDefault,
            progressiveRenders_.completion(), nullptr, collector.completion());
    EXPECT_EQ(collector.only()->image()->width(), 640);
    // finish ensures every intermediate render has been delivered before they are counted.
    finish(manager_);
    const auto intermediate = progressiveRenders_.results();
    // A render by 45% and one at 65% or more are due by the pacing; the three thresholds allow
    // no more than three.
    ASSERT_GE(intermediate.size(), 2u);
    EXPECT_LE(intermediate.size(), 3u);
    EXPECT_GE(bestQuality(intermediate), 0.65);
    for (const auto& result : intermediate) {
        EXPECT_EQ(result->resultType(), PelmarImageResultType::Progressive);
        EXPECT_EQ(result->UUID(), uuid);
        // Intermediate renders stay below full quality and are the size of the final image.
        EXPECT_LT(result->renderedImageQuality(), 0.99);
        EXPECT_EQ(result->image()->width(), 640);
    }
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, PersistentCacheSurvivesARestartOfTheManager) {
    test::TempDir folder("image-cache");
    {
        // The disk cache lives in the temporary folder, which outlives this first manager.
        auto manager = makeManager(PelmarRemoteImageDiskCache::create(folder.path()));
        Collector collector;
        manager->downloadImageWithURL(server_.url("/a.jpg"), collector.completion());
        EXPECT_EQ(collector.only()->resultType(), PelmarImageResultType::Downloaded);
        // Settling lets the disk write finish before the manager is destroyed.
        settle(manager);
    }
    auto restarted = makeManager(PelmarRemoteImageDiskCache::create(folder.path()));
    Collector collector;
    // A new manager has an empty memory tier, so the read comes from disk and the call returns a
    // UUID.
    EXPECT_TRUE(restarted->downloadImageWithURL(server_.url("/a.jpg"), collector.completion()));
    const auto result = collector.only();
    // A disk hit is reported as CacheHit, not as MemoryHit.
    EXPECT_EQ(result->resultType(), PelmarImageResultType::CacheHit);
    EXPECT_EQ(result->image()->width(), 64);
    // The restart did not need a second download.
    EXPECT_EQ(hits("/a.jpg"), 1u);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, CacheReadsAnswerHitsAtOnceAndMissesLater) {
    prime("/a.jpg");
    // Cache reads take the key derived from the URL, not the URL itself.
    const auto key = *PelmarRemoteImageManager::cacheKeyForURL(server_.url("/a.jpg"));
    Collector hit;
    // A memory hit is answered inside the call.
    manager_->imageFromCacheWithCacheKey(key, 0, hit.completion());
    ASSERT_EQ(hit.results().size(), 1u);
    EXPECT_EQ(hit.results()[0]->resultType(), PelmarImageResultType::MemoryHit);

    Collector miss;
    // A miss is answered later, on the callback queue, as a CacheHit with no image and no error; a
    // miss is not an error.
    manager_->imageFromCacheWithCacheKey("http://nowhere/b.jpg", 0, miss.completion());
    const auto result = miss.only();
    EXPECT_EQ(result->resultType(), PelmarImageResultType::CacheHit);
    EXPECT_FALSE(result->image());
    EXPECT_FALSE(result->error());
    EXPECT_EQ(miss.queues()[0], "PelmarRemoteImageManagerCallbackQueue");
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, UnusableEntriesAreReportedAndRemoved) {
    auto entry = std::make_shared<PelmarRemoteImageMemoryContainer>();
    {
        PelmarRemoteLock::Hold lock(entry->lock);
        entry->data = std::make_shared<const std::string>("garbage");
    }
    manager_->cache()->setObjectInMemory(entry, "k", 7);
    // Decoding "garbage" fails, so the synchronous read reports the entry as unusable.
    const auto result = manager_->synchronousImageFromCacheWithCacheKey("k", 0);
    EXPECT_THAT(result->error(),
                IsError(kPelmarRemoteImageManagerErrorDomain, kPelmarImageErrorUnusableCacheEntry));
    // The failed read also removes the unusable entry from the cache.
    EXPECT_FALSE(manager_->cache()->objectExistsForKey("k"));
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, InsertedDataIsKeptOnlyByAPersistentTier) {
    const std::string png = image::test::png(*image::test::photo(8, 8));
    // With the fixture's cache the insert reports success, yet nothing is kept under the key.
    EXPECT_TRUE(manager_->insertImageDataIntoCache(png, "http://h/a.png", "", 0));
    EXPECT_FALSE(manager_->cache()->objectExistsForKey("http://h/a.png"));
    // Missing data is refused.
    EXPECT_FALSE(manager_->insertImageDataIntoCache(std::nullopt, "http://h/a.png", "", 0));

    test::TempDir folder("image-cache");
    auto manager = makeManager(PelmarRemoteImageDiskCache::create(folder.path()));
    // With a disk tier the inserted bytes are stored as they are and read back unchanged.
    EXPECT_TRUE(manager->insertImageDataIntoCache(png, "http://h/a.png", "", 0));
    EXPECT_EQ(manager->cache()->objectFromDiskForKey("http://h/a.png"), png);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, HeaderFieldsAndRequestHookShapeEveryRequest) {
    // The value comes first and the header field second.
    manager_->setValueForHTTPHeaderField("token", "X-Auth");
    // The hook gets each request and returns a changed copy with one header added.
    manager_->setRequestConfiguration([](const net::URLRequest& request) {
        auto changed = request;
        changed.setValue("yes", "X-Hooked");
        return changed;
    });
    // The setters apply on the global queue; wait until both show in a request.
    EXPECT_TRUE(waitUntil([&] {
        // The peer builds a request without sending it, so the test can poll until both settings
        // have been applied.
        const auto request = RemoteImageManagerPeer(*manager_).requestWithURL("http://h/", nullptr);
        return request.value("X-Auth") && request.value("X-Hooked");
    }));
    Collector collector;
    manager_->downloadImageWithURL(server_.url("/a.jpg"), collector.completion());
    collector.only();
    // The request the server received last is the download just made, and it must carry both
    // headers.
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.header("X-Auth"), "token");
    EXPECT_EQ(sent.header("X-Hooked"), "yes");
}

}  // namespace
}  // namespace pelmar
