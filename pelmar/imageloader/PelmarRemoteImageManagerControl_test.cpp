/*
 * Integration tests that drive PelmarRemoteImageManager against a scripted local HTTP server from
 * the shared fixture, covering quality alternatives, metrics delivery, encoded memory entries,
 * age-limited memory stores, priority changes, progress-callback replacement, retry-strategy
 * factories and resumable cancels. Each test starts work on the manager and then blocks on a
 * Collector's completions or polls with waitUntil. Gates hold server answers or operation-queue
 * places so that an exact order of events can be forced. RemoteImageManagerPeer reads internal
 * counts and installs hooks. Two cache subclasses record memory writes so that their keys, order
 * and age limits can be checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/imageloader/PelmarRemoteImageBasicCache.h"
#include "pelmar/imageloader/PelmarRemoteImageDiskCache.h"
#include "pelmar/imageloader/PelmarRemoteImageDownloadQueue.h"
#include "pelmar/imageloader/PelmarRequestRetryStrategy.h"
#include "pelmar/imageloader/internal/RemoteImageManagerPeer.h"
#include "pelmar/imageloader/testing/RemoteImageManagerFixture.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

using imageloader::internal::RemoteImageManagerPeer;
using test::Collector;
using test::Gate;
using test::IsError;
using test::kPatience;
using test::PelmarRemoteImageManagerIntegrationTest;
using test::picture;
using test::returnsFromAnotherThread;
using test::ScriptedHttpServer;
using test::ScriptedReply;
using test::ScriptedRequest;
using test::waitUntil;
using test::WhileWaiting;

TEST_F(PelmarRemoteImageManagerIntegrationTest, AFailedAlternativeKeepsTheLowerEntries) {
    // With upgrading turned on, the request for all three URLs below goes for the best one
    // although urls[0] is already cached, which is what lets the failure be checked against that
    // entry.
    auto manager = PelmarRemoteImageManager::create(
            std::nullopt, nullptr, nullptr,
            PelmarRemoteImageManagerConfiguration{.shouldUpgradeLowQualityImages = true},
            recorder_);
    const std::vector<std::string> urls = {server_.url("/alt-failed/0.jpg"),
                                           server_.url("/alt-failed/1.jpg"),
                                           server_.url("/alt-failed/missing/2.jpg")};
    // Priming caches the lowest alternative, so that there is an entry the later failure could
    // disturb.
    Collector primed;
    manager->downloadImageWithURL(urls[0], primed.completion());
    ASSERT_TRUE(primed.only()->image());
    settle(manager);
    // Fast enough for the best quality, which then fails.
    recorder_->resetMeasurements();
    // Recorded speeds of 1e7 bytes per second are far above the default highQualityBPSThreshold of
    // 500000, so the highest-quality URL, urls[2], is the one chosen.
    recorder_->updateSpeedsForHost("127.0.0.1", 1e7f, 1e7f, 0.01);
    Collector collector;
    manager->downloadImageWithURLs(urls, 0, nullptr, nullptr, collector.completion());
    EXPECT_THAT(collector.only()->error(), IsError(std::string(kPelmarURLErrorDomain), 404));
    settle(manager);
    // A single hit shows the 404 was not tried again.
    EXPECT_EQ(hits("/alt-failed/missing/2.jpg"), 1u);
    EXPECT_TRUE(manager->cache()->objectExistsForKey(urls[0]));
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, MetricsReachTheHostWithoutTheManagerLock) {
    // The callback runs on a manager thread, so everything it writes is guarded by this mutex.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::size_t> transactions;
    bool unlocked = true;
    std::promise<void> set;
    manager_->setMetricsCallback(
            [&](const std::string& url, const net::URLSessionTaskMetrics& metrics) {
                // A handler may call back into the manager, which takes its lock.
                const bool returned = returnsFromAnotherThread([manager = manager_] {
                    (void)RemoteImageManagerPeer(*manager).taskCount();
                });
                std::lock_guard lock(mutex);
                urls.push_back(url);
                transactions.push_back(metrics.transactionMetrics.size());
                unlocked = unlocked && returned;
            },
            [&] { set.set_value(); });
    // Waits until the callback is installed, so the download below cannot finish without it.
    set.get_future().wait();
    Collector collector;
    manager_->downloadImageWithURL(server_.url("/metrics.jpg"), collector.completion());
    ASSERT_TRUE(collector.only()->image());
    // Metrics can arrive after the completion, so the main loop keeps running until the first
    // report.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        std::lock_guard lock(mutex);
        return !urls.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(urls, std::vector<std::string>{server_.url("/metrics.jpg")});
    // The one direct request is expected to report exactly one transaction.
    EXPECT_EQ(transactions, std::vector<std::size_t>{1});
    EXPECT_TRUE(unlocked) << "the callback ran under the manager lock";
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, AnEntryKeptEncodedShowsAtTheScaleOfItsKey) {
    // The "@2x" in the key is what the scale checks below rely on.
    const std::string key = "http://h/photo@2x.jpg";
    // Stores only the undecoded bytes under the entry's own lock, with a cost of 1.
    const auto store = [&] {
        auto entry = std::make_shared<PelmarRemoteImageMemoryContainer>();
        PelmarRemoteLock::Hold lock(entry->lock);
        entry->data = std::make_shared<const std::string>(picture());
        manager_->cache()->setObjectInMemory(entry, key, 1);
    };
    // The early answer of a download has the URL; the cache reads have only the key.
    store();
    Collector early;
    manager_->downloadImageWithURL(key, kPelmarImageRequestOptionKeepEncoded, early.completion());
    ASSERT_TRUE(early.only()->image());
    EXPECT_EQ(early.only()->image()->scale(), 2.0);
    // The entry is stored again before each read, so each of the three read paths starts from an
    // encoded entry.
    store();
    Collector read;
    manager_->imageFromCacheWithCacheKey(key, kPelmarImageRequestOptionKeepEncoded,
                                         read.completion());
    ASSERT_TRUE(read.only()->image());
    EXPECT_EQ(read.only()->image()->scale(), 2.0);
    store();
    const auto sync = manager_->synchronousImageFromCacheWithCacheKey(
            key, kPelmarImageRequestOptionKeepEncoded);
    ASSERT_TRUE(sync && sync->image());
    EXPECT_EQ(sync->image()->scale(), 2.0);
    // A point width of 32 is the pixel width divided by the scale of 2 that comes from the key.
    EXPECT_EQ(sync->image()->pointWidth(), 32);
}

// A memory cache with age limits that records the limit of every store.
class AgeLimitedCache : public PelmarRemoteImageBasicCache {
public:
    AgeLimitedCache() : PelmarRemoteImageBasicCache(defaultTotalCostLimit()) {}

    bool supportsAgeLimits() const override { return true; }

    bool memoryCacheIsTTLCache() const override { return true; }

    void setObjectInMemory(std::shared_ptr<PelmarRemoteImageMemoryContainer> object,
                           const std::string& key,
                           uint64_t cost) override {
        // std::nullopt marks a store made without an age limit.
        record(key, std::nullopt);
        PelmarRemoteImageBasicCache::setObjectInMemory(std::move(object), key, cost);
    }

    void setObjectInMemoryWithAgeLimit(std::shared_ptr<PelmarRemoteImageMemoryContainer> object,
                                       const std::string& key,
                                       uint64_t cost,
                                       double ageLimit) override {
        record(key, ageLimit);
        // Forwards to the base's plain store, so the limit is kept only in this record, not on the
        // entry.
        PelmarRemoteImageBasicCache::setObjectInMemory(std::move(object), key, cost);
    }

    // Every store of `key`: its age limit, or none for a store without one.
    std::vector<std::optional<double>> storesOf(const std::string& key) {
        // Stores come from manager threads while the test thread reads, so both sides take the
        // lock.
        std::lock_guard lock(mutex_);
        // operator[] gives an empty list for a key that was never stored, which is what the cases
        // expecting no store compare against.
        return stores_[key];
    }

private:
    void record(const std::string& key, std::optional<double> ageLimit) {
        std::lock_guard lock(mutex_);
        stores_[key].push_back(ageLimit);
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<std::optional<double>>> stores_;
};

TEST_F(PelmarRemoteImageManagerIntegrationTest, TheAnswersMaxAgeLimitsItsMemoryEntry) {
    struct Case {
        const char* name;
        std::string path;
        PelmarImageRequestOptions options;
        std::vector<std::optional<double>> stores;
    };

    // max-age 600 is passed on as the limit; 0 and -5 lead to no memory store at all; a missing
    // max-age, or ignored cache headers, leads to a plain store.
    const Case cases[] = {
            {"max-age", "/max-age/600/a.jpg", 0, {600.0}},
            {"max-age 0 is not kept", "/max-age/0/b.jpg", 0, {}},
            {"a negative max-age is 0", "/max-age/-5/c.jpg", 0, {}},
            {"no max-age", "/d.jpg", 0, {std::nullopt}},
            {"cache headers ignored",
             "/max-age/600/e.jpg",
             kPelmarImageRequestOptionIgnoreCacheHeaders,
             {std::nullopt}},
    };
    auto cache = std::make_shared<AgeLimitedCache>();
    auto manager = makeManager(cache);
    ASSERT_TRUE(manager->memoryCacheTTLIsEnabled());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector;
        manager->downloadImageWithURL(server_.url(c.path), c.options, collector.completion());
        ASSERT_TRUE(collector.only()->image());
        settle(manager);
        // Each case uses its own path, so the records of one case cannot mix with another's.
        EXPECT_EQ(cache->storesOf(server_.url(c.path)), c.stores);
    }
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ARaisedPriorityStartsBeforeEarlierWaitingOnes) {
    // A single download slot makes the order in which waiting downloads start visible in the
    // server's request log.
    auto manager = makeManager(nullptr, {.maxConcurrentDownloads = 1});
    Collector first;
    manager->downloadImageWithURL(server_.url("/held/first.jpg"), first.completion());
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return hits("/held/first.jpg") == 1; }));
    Collector waiting;
    manager->downloadImageWithURL(server_.url("/early.jpg"), 0,
                                  kPelmarRemoteImageManagerPriorityLow, nullptr, nullptr,
                                  waiting.completion());
    const auto late = manager->downloadImageWithURL(server_.url("/late.jpg"), 0,
                                                    kPelmarRemoteImageManagerPriorityLow, nullptr,
                                                    nullptr, waiting.completion());
    ASSERT_TRUE(late);
    // Both wait for the one slot once their lookups ran.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                          [&] { return manager->urlSessionTaskQueue()->waitingCount() == 2; }));
    manager->setPriority(kPelmarRemoteImageManagerPriorityHigh, *late);
    settle(manager);
    gate_.open();
    ASSERT_TRUE(waiting.waitFor(2));
    const auto requests = server_.requests();
    // Request 0 is the held one; the raised late request runs before the one queued ahead of it.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/late.jpg");
    EXPECT_EQ(requests[2].target, "/early.jpg");
    finish(manager);
}

// A basic cache that notes the keys of the memory writes, in order.
class MemoryWriteLog : public PelmarRemoteImageBasicCache {
public:
    static std::shared_ptr<MemoryWriteLog> create() {
        // The constructor is private, so the object is made with new instead of std::make_shared.
        return std::shared_ptr<MemoryWriteLog>(new MemoryWriteLog());
    }

    void setObjectInMemory(std::shared_ptr<PelmarRemoteImageMemoryContainer> object,
                           const std::string& key,
                           uint64_t cost) override {
        {
            std::lock_guard lock(mutex_);
            keys_.push_back(key);
        }
        PelmarRemoteImageBasicCache::setObjectInMemory(std::move(object), key, cost);
    }

    std::vector<std::string> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    MemoryWriteLog() : PelmarRemoteImageBasicCache(defaultTotalCostLimit()) {}

    std::mutex mutex_;
    std::vector<std::string> keys_;
};

TEST_F(PelmarRemoteImageManagerIntegrationTest, ADownloadIsFinishedAtItsRequestsPriority) {
    // Two operations at a time: the queue's oldest one, and the one of highest priority.
    PelmarRemoteImageManagerConfiguration two;
    two.maxConcurrentOperations = 2;
    auto cache = MemoryWriteLog::create();
    auto manager = makeManager(cache, two);
    Gate lowAnswer;
    Gate highAnswer;
    // This server holds each answer at a gate before writing its body: lowAnswer for /low.jpg,
    // highAnswer for every other path.
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        ScriptedReply reply;
        reply.headers = {{"Content-Type", "image/jpeg"}};
        reply.body = picture();
        Gate& gate = request.target == "/low.jpg" ? lowAnswer : highAnswer;
        reply.beforeWrite = [&gate](std::size_t) { gate.wait(); };
        return reply;
    });
    Collector low;
    Collector high;
    manager->downloadImageWithURL(server.url("/low.jpg"), 0, kPelmarRemoteImageManagerPriorityLow,
                                  nullptr, nullptr, low.completion());
    manager->downloadImageWithURL(server.url("/high.jpg"), 0, kPelmarRemoteImageManagerPriorityHigh,
                                  nullptr, nullptr, high.completion());
    // Both downloads are now running and held at the server's gates.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                          [&] { return manager->urlSessionTaskQueue()->runningCount() == 2; }));
    // Both places are held while both downloads end, the low one first; then only the place
    // that takes the highest priority first opens. Which gate holds which place is read from the
    // queue each one runs on: a lookup still leaving the oldest-first place as the gates are
    // scheduled hands that place to the second one.
    Gate first;
    Gate second;
    std::mutex placesMutex;
    std::map<Gate*, bool> holdsOldest;
    // Two high-priority blocking operations fill both operation places, so that the work the
    // downloads queue when they end has to wait.
    for (Gate* held : {&first, &second}) {
        manager->concurrentOperationQueue()->scheduleOperation(
                [&placesMutex, &holdsOldest, held] {
                    // Running on the serial queue with this label marks the oldest-first place.
                    const auto queue = dispatch::Queue::current();
                    {
                        std::lock_guard lock(placesMutex);
                        holdsOldest[held] =
                                queue && queue->label() == "PelmarOperationQueue Serial Queue";
                    }
                    held->wait();
                },
                kPelmarOperationQueuePriorityHigh);
    }
    // This wait needs no main loop: only the operation queue's threads fill the map.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(placesMutex);
        return holdsOldest.size() == 2;
    }));
    const bool firstHoldsOldest = [&] {
        std::lock_guard lock(placesMutex);
        return holdsOldest[&first];
    }();
    Gate& oldestHeld = firstHoldsOldest ? first : second;
    Gate& highestHeld = firstHoldsOldest ? second : first;

    // Whatever the test meets, nothing waits at a gate once the test ends.
    struct OpenAtEnd {
        std::vector<Gate*> gates;
        std::shared_ptr<PelmarRemoteImageManager> manager;

        ~OpenAtEnd() {
            for (Gate* gate : gates) {
                gate->open();
            }
            manager->concurrentOperationQueue()->waitUntilAllOperationsAreFinished();
        }
    } openAtEnd{{&lowAnswer, &highAnswer, &first, &second}, manager};

    // The low answer ends first, which is confirmed by one download still running.
    lowAnswer.open();
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                          [&] { return manager->urlSessionTaskQueue()->runningCount() == 1; }));
    highAnswer.open();
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                          [&] { return manager->urlSessionTaskQueue()->runningCount() == 0; }));
    // Only the place that takes the highest priority first is freed, so the queued cache writes
    // run by priority: the high download's key is written before the low one's, although the low
    // download ended first.
    highestHeld.open();
    ASSERT_TRUE(low.only()->image());
    ASSERT_TRUE(high.only()->image());
    EXPECT_EQ(cache->keys(),
              (std::vector<std::string>{server.url("/high.jpg"), server.url("/low.jpg")}));
    // The oldest-first place is released only after the order has been checked.
    oldestHeld.open();
    finish(manager);
    server.stop();
}

// The progress callback is replaced after the request starts; only the replacement may receive
// renders.
TEST_F(PelmarRemoteImageManagerIntegrationTest, AReplacedProgressImageBlockGetsTheRenders) {
    Collector replaced;
    Collector completion;
    const auto uuid = manager_->downloadImageWithURL(
            server_.url("/progressive-replaced.jpg"), 0, kPelmarRemoteImageManagerPriorityDefault,
            replaced.completion(), nullptr, completion.completion());
    ASSERT_TRUE(uuid);
    // The change applies to a registered request: wait for the registration.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        return RemoteImageManagerPeer(*manager_).registeredUUIDCount() == 1;
    }));
    // The server paces the download by the renders that reach progressiveRenders_.
    manager_->setProgressImageCallback(progressiveRenders_.completion(), *uuid);
    // The full image is 640 wide, and it arrives only once renders have reached
    // progressiveRenders_.
    EXPECT_EQ(completion.only()->image()->width(), 640);
    EXPECT_GE(progressiveRenders_.results().size(), 1u);
    EXPECT_TRUE(replaced.results().empty());
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ANewRetryFactoryServesLaterDownloads) {
    std::atomic<int> made{0};
    manager_->setRetryStrategyCreationBlock([&made] {
        ++made;
        return std::make_unique<PelmarRequestExponentialRetryStrategy>(0, 4);
    });
    // settle runs before the download, so the download is made after the new factory is set.
    settle(manager_);
    // The default strategy would try a 500 again after 1, 4 and 16 s; this one gives up at once.
    Collector collector;
    manager_->downloadImageWithURL(server_.url("/error.jpg"), collector.completion());
    EXPECT_THAT(collector.only()->error(), IsError(std::string(kPelmarURLErrorDomain), 500));
    // A single hit and an immediate 500 show the new strategy was used instead of the default one.
    EXPECT_EQ(hits("/error.jpg"), 1u);
    // One task means exactly one call of the factory.
    EXPECT_EQ(made.load(), 1);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ARetryFactoryMayCallBackIntoTheManager) {
    // Whether each call into the manager, made by the factory or by the destruction of the
    // factory it replaced, came back: a call waiting for the manager lock would not.
    struct Calls {
        std::mutex mutex;
        std::vector<bool> fromFactory;
        std::vector<bool> fromDestruction;

        // Records false when the manager is already gone, or when a call into it from another
        // thread does not return.
        void probe(const std::weak_ptr<PelmarRemoteImageManager>& weak, std::vector<bool>& into) {
            const auto manager = weak.lock();
            const bool answered = manager && returnsFromAnotherThread([manager] {
                                      (void)RemoteImageManagerPeer(*manager).taskCount();
                                  });
            std::lock_guard lock(mutex);
            into.push_back(answered);
        }
    };

    // Runs a probe from its destructor, which shows whether destroying a replaced factory happens
    // under the manager lock.
    struct ProbeOnDestruction {
        ProbeOnDestruction(std::shared_ptr<Calls> c, std::weak_ptr<PelmarRemoteImageManager> m)
            : calls(std::move(c)), manager(std::move(m)) {}

        std::shared_ptr<Calls> calls;
        std::weak_ptr<PelmarRemoteImageManager> manager;

        ~ProbeOnDestruction() { calls->probe(manager, calls->fromDestruction); }
    };

    const auto calls = std::make_shared<Calls>();
    auto probe = std::make_shared<ProbeOnDestruction>(calls, manager_);
    // The manager is captured weakly, so the factory it stores does not keep the manager alive.
    manager_->setRetryStrategyCreationBlock([calls, weak = std::weak_ptr(manager_), probe] {
        calls->probe(weak, calls->fromFactory);
        return std::make_unique<PelmarRequestExponentialRetryStrategy>(0, 4);
    });
    // After this reset the factory holds the only reference to the probe, so destroying the
    // factory runs the probe.
    probe.reset();
    settle(manager_);
    Collector collector;
    manager_->downloadImageWithURL(server_.url("/factory.jpg"), collector.completion());
    ASSERT_TRUE(collector.only()->image());
    // The replacement destroys the first factory, and its probe with it.
    manager_->setRetryStrategyCreationBlock(&PelmarRemoteImageManager::defaultRetryStrategy);
    settle(manager_);
    std::lock_guard lock(calls->mutex);
    // The factory was called once, for the single download, and that call returned.
    EXPECT_EQ(calls->fromFactory, std::vector<bool>{true})
            << "the factory ran under the manager lock";
    EXPECT_EQ(calls->fromDestruction, std::vector<bool>{true})
            << "the replaced factory was destroyed under the manager lock";
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, EveryNewTaskGetsTheHostsRetryStrategy) {
    std::atomic<int> made{0};
    manager_->setRetryStrategyCreationBlock([&made] {
        ++made;
        return std::make_unique<PelmarRequestExponentialRetryStrategy>(0, 4);
    });
    settle(manager_);
    const std::string url = server_.url("/held/ending.jpg");
    Collector first;
    const auto firstUUID = manager_->downloadImageWithURL(url, first.completion());
    ASSERT_TRUE(firstUUID);
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                          [&] { return RemoteImageManagerPeer(*manager_).taskCount() == 1; }));
    // The first task asked the factory for its strategy once.
    EXPECT_EQ(made.load(), 1);

    // The second request for the same key finds the first one's task, which ends (its only
    // caller cancels) just before the second joins: the second needs a task of its own.
    std::atomic<bool> placed{false};
    std::atomic<bool> ended{false};
    // The hook runs just before a request joins an existing task. It skips the first request and
    // acts only once, through placed.exchange.
    RemoteImageManagerPeer(*manager_).setBeforeJoin([&](const std::string& uuid) {
        if (uuid == *firstUUID || placed.exchange(true)) {
            return;
        }
        // Cancelling the only caller ends the first task; the wait inside the hook makes sure it
        // is gone before the second request joins.
        manager_->cancelTaskWithUUID(*firstUUID);
        EXPECT_TRUE(waitUntil([&] { return RemoteImageManagerPeer(*manager_).taskCount() == 0; }));
        ended = true;
    });
    Collector second;
    ASSERT_TRUE(manager_->downloadImageWithURL(url, second.completion()));
    // Once the first task has gone, the one task is the second's.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        return ended.load() && RemoteImageManagerPeer(*manager_).taskCount() == 1;
    }));
    RemoteImageManagerPeer(*manager_).setBeforeJoin(nullptr);
    // A second factory call shows that the task made for the second request received its own
    // strategy.
    EXPECT_EQ(made.load(), 2) << "the new task has no strategy of the host's";
    gate_.open();
    ASSERT_TRUE(second.only()->image());
    // The cancelled first request never receives a completion.
    EXPECT_TRUE(first.results().empty());
    finish(manager_);
}

TEST_F(PelmarRemoteImageManagerIntegrationTest, ACancelWithResumeDataIsResumedByTheNextRequest) {
    test::TempDir folder("image-cache");
    // A disk cache gives the manager somewhere to keep resume data under the resume key.
    auto cache = PelmarRemoteImageDiskCache::create(folder.path());
    auto manager = makeManager(cache);
    // A slow host: the rest always takes longer than a new request, so the cancel is honoured.
    recorder_->updateSpeedsForHost("127.0.0.1", 10, 10, 0.01);
    const std::string url = server_.url("/resumable.jpg");
    Collector cancelled;
    // The progress callback records the byte count received so far, which the next wait compares
    // with the picture size.
    std::atomic<int64_t> received{0};
    const auto uuid = manager->downloadImageWithURL(
            url, 0, kPelmarRemoteImageManagerPriorityDefault, nullptr,
            [&received](int64_t bytes, int64_t) { received = bytes; }, cancelled.completion());
    ASSERT_TRUE(uuid);
    const auto resumeKey = PelmarRemoteImageManager::resumeCacheKeyForURL(url);
    ASSERT_TRUE(resumeKey);
    // Half of the picture has arrived when the answer stops at the gate.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        // The wait ends once at least half of the picture's bytes have arrived, for example 4000
        // of 8000.
        return received.load() * 2 >= static_cast<int64_t>(picture().size());
    }));
    // Passing true asks the cancel to keep resume data; the wait below checks it was stored.
    manager->cancelTaskWithUUID(*uuid, true);
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        return cache->objectExistsForKey(*resumeKey);
    })) << "no resume data was stored";
    // finish runs while the gate is still closed, then the gate is opened so the next request can
    // be answered in full.
    finish(manager);
    gate_.open();

    Collector resumed;
    manager->downloadImageWithURL(url, resumed.completion());
    const auto result = resumed.only();
    ASSERT_TRUE(result->image()) << *result->error();
    EXPECT_EQ(result->image()->width(), 64);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto range = requests[1].header("Range");
    ASSERT_TRUE(range);
    // The resumed request asks for a range that does not start at 0, and sends the first answer's
    // validator in If-Range.
    EXPECT_NE(*range, "bytes=0-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    // The cancelled request never gets a completion, although its bytes were reused by the next
    // request.
    EXPECT_TRUE(cancelled.results().empty());
    settle(manager);
    // Once the resume data has been used, its entry is removed from the cache.
    EXPECT_FALSE(cache->objectExistsForKey(*resumeKey));
}

}  // namespace
}  // namespace pelmar
