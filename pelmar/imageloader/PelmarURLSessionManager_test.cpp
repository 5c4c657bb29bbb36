/*
 * Drives the session manager and the download queue against local scripted HTTP servers, inside a
 * main-loop fixture whose dispatch clock the tests advance by hand. A RecordingDelegate logs each
 * task's delegate events and the labels of the queues they ran on, and completeInto passes a
 * completion's error to a waitable outcome. The tests cover the mapping of HTTP statuses to
 * errors, closing connections once the manager is idle (checked through /proc), per-task event
 * order, cancellation, data URLs, redirects and the body cap. With HeldServer, whose answers wait
 * until released, they also check the download queue's priority order and concurrency limit.
 */
#include "pelmar/imageloader/PelmarURLSessionManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelmar/imageloader/PelmarRemoteImageDownloadQueue.h"
#include "pelmar/imageloader/PelmarRequestRetryStrategy.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/net/URLError.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/Waits.h"

namespace pelmar {
namespace {

using test::kPatience;
using test::ScriptedHttpServer;
using test::ScriptedReply;
using test::ScriptedRequest;
using ::testing::ElementsAre;

// What a task heard, in order: "response", "data <bytes>", "metrics", "complete <code>".
class RecordingDelegate : public PelmarURLSessionManagerDelegate {
public:
    // Each chunk becomes its own "data" entry; eventsOf joins neighbouring ones, so the tests do
    // not depend on how the body was split.
    void didReceiveData(const std::string& data, const PelmarDataTask& task) override {
        note(task, "data", data);
    }

    // Metrics go to a separate list, not into events_, so a task's event list holds only response,
    // data and complete entries.
    void didCollectMetrics(const net::URLSessionTaskMetrics&, const std::string& url) override {
        std::lock_guard lock(mutex_);
        metricsURLs_.push_back(url);
    }

    void didReceiveResponse(const std::shared_ptr<const net::HTTPURLResponse>&,
                            const PelmarDataTask& task) override {
        note(task, "response", "");
    }

    // Notified after note() has added the "complete" entry and released the lock, so the predicate
    // in eventsOf can see it.
    void didCompleteTask(const PelmarDataTask& task, const std::optional<Error>& error) override {
        note(task, "complete", error ? std::to_string(error->code) : "ok");
        changed_.notify_all();
    }

    // Waits until `task` completed; its events with data chunks joined.
    std::vector<std::string> eventsOf(const PelmarDataTask& task) {
        std::unique_lock lock(mutex_);
        // Waits for the last entry to be a completion. On timeout EXPECT_TRUE records the failure,
        // but the events heard so far are still returned.
        const bool done = changed_.wait_for(lock, kPatience, [&] {
            const auto& events = events_[task->taskIdentifier()];
            return !events.empty() && events.back().starts_with("complete");
        });
        EXPECT_TRUE(done);
        std::vector<std::string> joined;
        for (const auto& event : events_[task->taskIdentifier()]) {
            // Only consecutive data entries merge: "data aa" then "data bb" give "data aabb",
            // because substr(5) strips the five-character "data " prefix. An entry in between
            // starts a new one.
            if (event.starts_with("data ") && !joined.empty()
                && joined.back().starts_with("data ")) {
                joined.back() += event.substr(5);
            } else {
                joined.push_back(event);
            }
        }
        return joined;
    }

    // A set of labels, so exactly one element means every delegate call for the task ran on one
    // queue.
    std::set<std::string> queuesOf(const PelmarDataTask& task) {
        std::lock_guard lock(mutex_);
        return queues_[task->taskIdentifier()];
    }

private:
    void note(const PelmarDataTask& task, const std::string& what, const std::string& detail) {
        // Read before taking the lock. A call made outside any dispatch queue records an empty
        // label.
        const auto queue = dispatch::Queue::current();
        std::lock_guard lock(mutex_);
        // An empty detail gives the bare word, as in "response"; a completion gives "complete ok"
        // or "complete <code>".
        events_[task->taskIdentifier()].push_back(what + (detail.empty() ? "" : " " + detail));
        queues_[task->taskIdentifier()].insert(queue ? queue->label() : "");
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint64_t, std::vector<std::string>> events_;
    std::map<uint64_t, std::set<std::string>> queues_;
    std::vector<std::string> metricsURLs_;
};

using ErrorOutcome = test::Outcome<std::optional<Error>>;

// A completion block that hands its error to `outcome`.
PelmarURLSessionManager::Completion completeInto(const ErrorOutcome& outcome) {
    // Captures `outcome` by value, so the block does not refer to the caller's frame.
    return [outcome](const PelmarDataTask&, const std::optional<Error>& error) {
        outcome.set(error);
    };
}

class PelmarURLSessionManagerIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    std::shared_ptr<PelmarURLSessionManager> makeManager(
            net::URLSessionConfiguration configuration = {}) {
        // Passes the fixture's own recorder, so a test can check what the manager recorded without
        // touching the shared one.
        auto manager = PelmarURLSessionManager::create(configuration, recorder_);
        manager->setDelegate(delegate_);
        return manager;
    }

    net::URLRequest get(const std::string& url) {
        net::URLRequest request;
        request.url = url;
        return request;
    }

    std::shared_ptr<PelmarSpeedRecorder> recorder_ =
            std::make_shared<PelmarSpeedRecorder>([] { return std::optional<uint32_t>(); });
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(PelmarURLSessionManagerIntegrationTest, HttpStatusesBecomeErrorsExceptRecoverable404) {
    ScriptedHttpServer server([](const ScriptedRequest& request) {
        ScriptedReply reply;
        // The target holds the status and then, after the next slash, the content type. For
        // "/503/text/plain" the slash is at index 4, the status is "503" and the content type
        // "text/plain". With no second slash, no Content-Type header is sent. stoi reads only the
        // leading digits.
        const auto slash = request.target.find('/', 1);
        reply.status = std::stoi(request.target.substr(1, slash - 1));
        if (slash != std::string::npos) {
            reply.headers.emplace_back("Content-Type", request.target.substr(slash + 1));
        }
        // A 304 is sent with no body.
        reply.body = reply.status == 304 ? "" : "body";
        return reply;
    });

    const struct {
        const char* path;
        std::optional<long> code;
    } cases[] = {
            {"/500", 500},
            {"/503/text/plain", 503},
            {"/404/image/png", std::nullopt},
            {"/404/text/html", 404},
            {"/404", 404},
            {"/304", std::nullopt},
            {"/399", std::nullopt},
            {"/200", std::nullopt},
            {"/400", 400},
    };

    auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ErrorOutcome outcome;
        // The query is sent, but the expected details below are built from the bare path, so the
        // query must not show in the error.
        manager->dataTaskWithRequest(get(server.url(std::string(c.path) + "?sig=hidden")),
                                     completeInto(outcome))
                ->resume();
        const auto error = outcome.get();
        // Statuses under 400 (200, 304, 399) and the 404 with an image content type must all come
        // back without an error.
        ASSERT_EQ(error.has_value(), c.code.has_value());
        if (error) {
            EXPECT_EQ(error->domain, kPelmarURLErrorDomain);
            EXPECT_EQ(error->code, *c.code);
            // The fixed text alone is the message; what answered travels beside it.
            const std::string details =
                    "status " + std::to_string(*c.code) + ", " + server.url(c.path);
            EXPECT_EQ(error->message, "HTTP Error Response.");
            EXPECT_EQ(error->details, details);
            EXPECT_EQ(error->description(), "HTTP Error Response. (" + details + ")");
        }
    }
}

// The states ("01" established, "08" waiting for this side to close) of this process's TCP
// sockets connected to port `port` on the loopback.
std::vector<std::string> connectionsTo(uint16_t port) {
    // /proc/self/fd links for sockets read "socket:[<inode>]"; substr(8, size - 9) drops the
    // eight-character prefix and the closing bracket, leaving the inode.
    std::set<std::string> ours;  // inodes of the sockets among this process's descriptors
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) {
            ours.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<std::string> states;
    // Both the IPv4 and IPv6 tables are read, since the loopback connection may be either.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid
                    >> timeout >> inode;
            // The remote field is hex address, colon, hex port, so the port is parsed in base 16.
            // The in-process server's own accepted sockets have the port as their local side, so
            // only client sockets match. The inode check keeps out sockets of other processes.
            const auto colon = remote.rfind(':');
            if (colon != std::string::npos
                && std::stoul(remote.substr(colon + 1), nullptr, 16) == port
                && ours.contains(inode)) {
                states.push_back(state);
            }
        }
    }
    return states;
}

// The manager keeps its connections for the next pictures while it has tasks and a while after;
// once it has had none for kIdleSessionSeconds they close (none left waiting to be closed), and a
// later task opens a new one, which closes the same way.
TEST_F(PelmarURLSessionManagerIntegrationTest, ConnectionsCloseOnceTheManagerHasBeenIdle) {
    ScriptedHttpServer server([](const ScriptedRequest&) {
        ScriptedReply reply;
        reply.body = "picture";
        return reply;
    });
    auto manager = makeManager();
    // Each fetch waits until all its tasks have succeeded, so the manager has no tasks left when
    // it returns and the idle wait has begun.
    const auto fetch = [&](int count) {
        std::vector<ErrorOutcome> outcomes(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            manager->dataTaskWithRequest(get(server.url("/p" + std::to_string(i) + ".jpg")),
                                         completeInto(outcomes[static_cast<std::size_t>(i)]))
                    ->resume();
        }
        for (auto& outcome : outcomes) {
            EXPECT_EQ(outcome.get(), std::nullopt);
        }
    };
    const auto closed = [&] {
        // Polls rather than checking once, because sockets close only some time after the session
        // is let go.
        return test::waitUntil(test::WhileWaiting::Sleep,
                               [&] { return connectionsTo(server.port()).empty(); });
    };
    constexpr double kIdle = PelmarURLSessionManager::kIdleSessionSeconds;

    fetch(4);
    EXPECT_FALSE(connectionsTo(server.port()).empty()) << "kept for the next pictures";
    // Trace: the idle wait starts at 0. At 9 seconds a new task makes the wait restart. At 18
    // seconds only 9 have passed since then, so connections remain. At 19 seconds a full
    // kIdleSessionSeconds has passed and they must close.
    clock().advance(kIdle - 1);
    fetch(1);  // starts the idle wait again
    clock().advance(kIdle - 1);
    EXPECT_FALSE(connectionsTo(server.port()).empty()) << "closed while still in use";
    clock().advance(1);
    EXPECT_TRUE(closed()) << ::testing::PrintToString(connectionsTo(server.port()));

    // A task after the drop makes a new session with new connections, which then close the same
    // way.
    fetch(2);
    EXPECT_FALSE(connectionsTo(server.port()).empty());
    clock().advance(kIdle);
    EXPECT_TRUE(closed()) << ::testing::PrintToString(connectionsTo(server.port()));
}

TEST_F(PelmarURLSessionManagerIntegrationTest, EachTaskHearsResponseDataInOrderThenCompletion) {
    // bodyA is 64 KiB of one letter. bodyB is a run of counting numbers, so chunks joined out of
    // order would show. Both are written 4096 bytes at a time, and /b is sent chunked.
    const std::string bodyA(64 * 1024, 'a');
    std::string bodyB;
    for (int i = 0; i < 20000; ++i) {
        bodyB += std::to_string(i) + ",";
    }
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        ScriptedReply reply;
        reply.body = request.target == "/a" ? bodyA : bodyB;
        reply.writeSize = 4096;
        reply.chunked = request.target == "/b";
        return reply;
    });
    auto manager = makeManager();
    auto a = manager->dataTaskWithRequest(get(server.url("/a")), nullptr);
    auto b = manager->dataTaskWithRequest(get(server.url("/b")), nullptr);
    // b is resumed first so the two transfers overlap; each task's events must still come in order
    // on its own queue.
    b->resume();
    a->resume();
    EXPECT_THAT(delegate_->eventsOf(a), ElementsAre("response", "data " + bodyA, "complete ok"));
    EXPECT_THAT(delegate_->eventsOf(b), ElementsAre("response", "data " + bodyB, "complete ok"));
    // The label carries the task's identifier, so a task's calls are known to run on its own queue
    // and no other.
    EXPECT_THAT(delegate_->queuesOf(a), ElementsAre("PelmarURLSessionManager delegate queue - "
                                                    + std::to_string(a->taskIdentifier())));
    // The metrics reached the speed recorder of the manager before the completion.
    EXPECT_TRUE(recorder_->measurementForHost("127.0.0.1"));
}

TEST_F(PelmarURLSessionManagerIntegrationTest, CancelEndsSuspendedAndRunningTasksWithCancelled) {
    // The server sends the first 1000 bytes of /r and then blocks until `release` is fulfilled.
    // `sending` tells the test that the task is mid-body and running.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> sending;
    ScriptedHttpServer server([&](const ScriptedRequest&) {
        ScriptedReply reply;
        reply.body = std::string(10000, 'x');
        reply.writeSize = 1000;
        reply.beforeWrite = [&](std::size_t sent) {
            if (sent == 1000) {
                sending.set_value();
                released.wait();
            }
        };
        return reply;
    });
    auto manager = makeManager();
    ErrorOutcome suspended, running;
    // This task is cancelled while still suspended, without ever being resumed.
    manager->dataTaskWithRequest(get(server.url("/s")), completeInto(suspended))->cancel();
    auto task = manager->dataTaskWithRequest(get(server.url("/r")), completeInto(running));
    task->resume();
    ASSERT_EQ(sending.get_future().wait_for(kPatience), std::future_status::ready);
    // Cancelled while the server is still blocked, so no more body can arrive first.
    task->cancel();
    for (auto* outcome : {&suspended, &running}) {
        const auto error = outcome->get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, net::kURLErrorDomain);
        EXPECT_EQ(error->code, net::kURLErrorCancelled);
    }
    // Unblocks the server thread only after the checks; its handler refers to these locals, so it
    // must not stay blocked past the test.
    release.set_value();
}

TEST_F(PelmarURLSessionManagerIntegrationTest, DataURLsRedirectsAndTheBodyCap) {
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        ScriptedReply reply;
        if (request.target == "/moved") {
            reply.status = 302;
            reply.headers.emplace_back("Location", "/image");
        } else {
            reply.body = std::string(5000, 'i');
        }
        return reply;
    });
    auto manager = makeManager();
    // A data URL is answered without the network, still as one response, its bytes and a
    // completion.
    auto data = manager->dataTaskWithRequest(get("data:image/gif;base64,R0lGODlhAQ=="), nullptr);
    data->resume();
    EXPECT_THAT(delegate_->eventsOf(data),
                ElementsAre("response", std::string("data GIF89a\x01", 12), "complete ok"));

    auto moved = manager->dataTaskWithRequest(get(server.url("/moved")), nullptr);
    moved->resume();
    // The redirect is followed inside the task, so the delegate hears only the final answer and
    // not the 302.
    EXPECT_THAT(delegate_->eventsOf(moved),
                ElementsAre("response", "data " + std::string(5000, 'i'), "complete ok"));
    // currentRequest follows the redirect while originalRequest keeps the URL the task was made
    // with.
    EXPECT_EQ(moved->currentRequest().url, server.url("/image"));
    EXPECT_EQ(moved->originalRequest().url, server.url("/moved"));

    net::URLSessionConfiguration small;
    small.maximumResponseBytes = 1000;
    ErrorOutcome capped;
    // A 1000-byte cap against the 5000-byte body of /image must fail the task.
    auto cappedManager = makeManager(small);
    cappedManager->dataTaskWithRequest(get(server.url("/image")), completeInto(capped))->resume();
    const auto error = capped.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, net::kURLErrorDataLengthExceedsMaximum);
}

// A server whose answers each wait until the test releases their path.
class HeldServer {
public:
    HeldServer()
        : server_([this](const ScriptedRequest& request) {
              {
                  std::unique_lock lock(mutex_);
                  arrived_.push_back(request.target);
                  changed_.notify_all();
                  changed_.wait(lock, [&] {
                      return releaseAll_ || released_.count(request.target) != 0;
                  });
              }
              ScriptedReply reply;
              reply.body = "done";
              return reply;
          }) {}

    // releaseAll_ frees every handler still waiting, so stop() does not wait forever on them.
    ~HeldServer() {
        {
            std::lock_guard lock(mutex_);
            releaseAll_ = true;
            changed_.notify_all();
        }
        server_.stop();
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        released_.insert(path);
        changed_.notify_all();
    }

    // Waits until `count` requests arrived; the paths in arrival order.
    std::vector<std::string> arrived(std::size_t count) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return arrived_.size() >= count; }));
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> arrived_;
    std::set<std::string> released_;
    bool releaseAll_ = false;
    // Declared last, so the mutex and tables its handler uses exist before the server starts.
    ScriptedHttpServer server_;
};

class PelmarRemoteImageDownloadQueueIntegrationTest
    : public PelmarURLSessionManagerIntegrationTest {
protected:
    PelmarDataTask add(const std::string& path, PelmarRemoteImageManagerPriority priority) {
        // Every download goes through the fixture's manager, with no completion block.
        return queue_->addDownloadWithSessionManager(*manager_, get(held_.url(path)), priority,
                                                     nullptr);
    }

    // Declared before manager_ and queue_, so it is built first and destroyed last.
    HeldServer held_;
    std::shared_ptr<PelmarURLSessionManager> manager_ = makeManager();
    std::shared_ptr<PelmarRemoteImageDownloadQueue> queue_ =
            PelmarRemoteImageDownloadQueue::queueWithMaxConcurrentDownloads(2);
};

TEST_F(PelmarRemoteImageDownloadQueueIntegrationTest, StartsByPriorityWithinTheLimit) {
    // With a limit of 2, A and B start as soon as they are added, whatever their priority; the set
    // compare allows either arrival order. The high-priority C takes the first freed slot, then D.
    add("/A", kPelmarRemoteImageManagerPriorityLow);
    add("/B", kPelmarRemoteImageManagerPriorityDefault);
    add("/C", kPelmarRemoteImageManagerPriorityHigh);
    add("/D", kPelmarRemoteImageManagerPriorityDefault);
    auto first = held_.arrived(2);
    EXPECT_THAT(std::set<std::string>(first.begin(), first.end()), ElementsAre("/A", "/B"));
    held_.release("/A");
    EXPECT_EQ(held_.arrived(3).back(), "/C");
    held_.release("/B");
    EXPECT_EQ(held_.arrived(4).back(), "/D");
    held_.release("/C");
    held_.release("/D");
}

TEST_F(PelmarRemoteImageDownloadQueueIntegrationTest, RaisingTheLimitStartsWaitingTasksAtOnce) {
    for (const char* path : {"/1", "/2", "/3", "/4", "/5", "/6"}) {
        add(path, kPelmarRemoteImageManagerPriorityDefault);
    }
    held_.arrived(2);
    EXPECT_EQ(queue_->runningCount(), 2u);
    // Raising the limit starts waiting tasks within the call, so runningCount is already 4 when it
    // returns.
    queue_->setMaxNumberOfConcurrentDownloads(4);
    EXPECT_EQ(queue_->runningCount(), 4u);
    EXPECT_EQ(held_.arrived(4).size(), 4u);
    // A limit of 0 becomes 1; running tasks keep going and all six still finish once released.
    queue_->setMaxNumberOfConcurrentDownloads(0);
    EXPECT_EQ(queue_->maxNumberOfConcurrentDownloads(), 1u);
    for (const char* path : {"/1", "/2", "/3", "/4", "/5", "/6"}) {
        held_.release(path);
    }
    EXPECT_EQ(held_.arrived(6).size(), 6u);
}

TEST_F(PelmarRemoteImageDownloadQueueIntegrationTest, PriorityChangeMovesOnlyWaitingTasks) {
    // With one slot, /run runs while X and Y (high) and Z (low) wait.
    queue_->setMaxNumberOfConcurrentDownloads(1);
    auto running = add("/run", kPelmarRemoteImageManagerPriorityLow);
    held_.arrived(1);
    auto x = add("/X", kPelmarRemoteImageManagerPriorityHigh);
    add("/Y", kPelmarRemoteImageManagerPriorityHigh);
    auto z = add("/Z", kPelmarRemoteImageManagerPriorityLow);
    // Raising a running task's priority changes nothing. Raising Z puts it at the back of the high
    // group, after Y. Raising X again, to the priority it already had, still moves it to the back,
    // after Z.
    queue_->setQueuePriority(kPelmarRemoteImageManagerPriorityHigh, running);  // nothing happens
    queue_->setQueuePriority(kPelmarRemoteImageManagerPriorityHigh, z);        // after Y
    queue_->setQueuePriority(kPelmarRemoteImageManagerPriorityHigh, x);        // after Z
    // Returns false because /run is running, not waiting.
    EXPECT_FALSE(queue_->removeDownloadTaskFromQueue(running));
    for (const char* path : {"/run", "/Y", "/Z", "/X"}) {
        held_.release(path);
    }
    EXPECT_THAT(held_.arrived(4), ElementsAre("/run", "/Y", "/Z", "/X"));
}

TEST_F(PelmarRemoteImageDownloadQueueIntegrationTest, APriorityChangeTakesASlotThatIsFree) {
    queue_->setMaxNumberOfConcurrentDownloads(1);
    add("/first", kPelmarRemoteImageManagerPriorityDefault);
    const auto moved = add("/moved", kPelmarRemoteImageManagerPriorityLow);
    const auto left = add("/left", kPelmarRemoteImageManagerPriorityLow);
    held_.arrived(1);
    // Taken out of the waiting list, a task is not started by a slot that frees up...
    ASSERT_TRUE(queue_->removeDownloadTaskFromQueue(moved));
    ASSERT_TRUE(queue_->removeDownloadTaskFromQueue(left));
    queue_->setMaxNumberOfConcurrentDownloads(2);
    EXPECT_EQ(queue_->runningCount(), 1u);
    // ...but the priority change that puts it back hands it that slot at once.
    queue_->setQueuePriority(kPelmarRemoteImageManagerPriorityHigh, moved, true);
    EXPECT_EQ(queue_->runningCount(), 2u);
    EXPECT_THAT(held_.arrived(2), ElementsAre("/first", "/moved"));
    // Without being asked to, a change puts back no task that neither waits nor runs.
    queue_->setQueuePriority(kPelmarRemoteImageManagerPriorityHigh, left);
    // Without that argument, the removed task stays suspended; it is cancelled so it does not
    // outlive the test.
    EXPECT_EQ(left->state(), net::URLSessionTask::State::Suspended);
    left->cancel();
    held_.release("/first");
    held_.release("/moved");
}

}  // namespace
}  // namespace pelmar
