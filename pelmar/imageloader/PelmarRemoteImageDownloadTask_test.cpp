/*
 * Integration tests that run a PelmarRemoteImageDownloadTask against real local HTTP servers. One
 * is a scripted server whose handler builds each reply; the other is an nginx server that serves
 * files the test writes into its folder. Session events reach the task through Router, which holds
 * it weakly, so makeTask binds the router to each new task before any download starts. Each test
 * schedules a request, waits on the promise that the completion fills, then checks the bytes, the
 * error, the requests the server recorded and the fake main-loop clock. Resume records go in
 * through schedule and come out through cancelWithUUID.
 */
#include "pelmar/imageloader/PelmarRemoteImageDownloadTask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "pelmar/imageloader/PelmarDecodedImage.h"
#include "pelmar/imageloader/testing/RemoteImageManagerFixture.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/net/URLError.h"
#include "testing/LoopbackPort.h"
#include "testing/NginxHttpServer.h"
#include "testing/ScriptedHttpServer.h"

namespace pelmar {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;
using test::ScriptedRequest;

using test::kPatience;

// What the image manager does for its download tasks: forwards the session's events.
class Router : public PelmarURLSessionManagerDelegate {
public:
    // The weak pointer is locked for each event, so events that arrive after the test has dropped
    // its task are discarded.
    void didReceiveData(const std::string& data, const PelmarDataTask& from) override {
        if (auto task = task_.lock()) {
            task->didReceiveData(data, from);
        }
    }

    void didReceiveResponse(const std::shared_ptr<const net::HTTPURLResponse>& response,
                            const PelmarDataTask& from) override {
        if (auto task = task_.lock()) {
            task->didReceiveResponse(response, from);
        }
    }

    // Held weakly so that the router, which the session manager keeps as its delegate for the
    // whole fixture, never keeps a finished task alive. makeTask repoints it, so only the most
    // recently made task receives events.
    std::weak_ptr<PelmarRemoteImageDownloadTask> task_;
};

// What the completion handed over. result() fills it with no data and a made-up error when no
// completion arrives in time.
struct Result {
    std::optional<std::string> data;
    std::shared_ptr<const net::HTTPURLResponse> response;
    std::optional<Error> error;
};

// The body of a resource answered with a strong ETag, honouring Range and If-Range.
ScriptedReply rangeReply(const ScriptedRequest& request,
                         const std::string& body,
                         const std::string& etag) {
    // The reply always carries the ETag and "Accept-Ranges: bytes", whether the range is honoured
    // or not.
    ScriptedReply reply;
    reply.headers = {{"ETag", etag}, {"Accept-Ranges", "bytes"}};
    const auto range = request.header("Range");
    const auto ifRange = request.header("If-Range");
    // A range is served only when it is a bytes range and If-Range is absent or equals this ETag;
    // otherwise the whole body goes back. Example: "bytes=1000-" against a 5000-byte body gives
    // 206, Content-Range "bytes 1000-4999/5000" and a 4000-byte body.
    if (range && range->rfind("bytes=", 0) == 0 && (!ifRange || *ifRange == etag)) {
        // std::stoul reads the digits of "1000-" and stops at '-', so only an open-ended start
        // offset is understood; any end offset is ignored.
        const std::size_t start = std::stoul(range->substr(6));
        reply.status = 206;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-"
                                                            + std::to_string(body.size() - 1) + "/"
                                                            + std::to_string(body.size()));
        reply.body = body.substr(start);
    } else {
        reply.body = body;
    }
    return reply;
}

class PelmarRemoteImageDownloadTaskIntegrationTest : public dispatch::test::MainLoopFixture {
protected:
    // Builds the environment a manager would hand a task. The session manager sends its events to
    // the router, there are 10 concurrent downloads and 4 operations, and the speed recorder is
    // shared with the session.
    void SetUp() override {
        MainLoopFixture::SetUp();
        environment_.sessionManager = PelmarURLSessionManager::create({}, recorder_);
        environment_.sessionManager->setDelegate(router_);
        environment_.downloadQueue =
                PelmarRemoteImageDownloadQueue::queueWithMaxConcurrentDownloads(10);
        environment_.operationQueue = PelmarOperationQueue::create(4);
        environment_.callbackQueue =
                dispatch::Queue::concurrent("PelmarRemoteImageManagerCallbackQueue");
        environment_.speedRecorder = recorder_;
    }

    // Every task uses the key "key" and registers the caller "caller-1" with empty callbacks; the
    // cancel tests later use that uuid.
    std::shared_ptr<PelmarRemoteImageDownloadTask> makeTask(
            std::unique_ptr<PelmarRequestRetryStrategy> strategy = nullptr) {
        auto task = PelmarRemoteImageDownloadTask::create("key", environment_, std::move(strategy));
        task->addCallbacks("caller-1", {});
        router_->task_ = task;
        return task;
    }

    // Every completion fulfils the single promise results_. Calling set_value a second time on the
    // same promise throws std::future_error, so a test that downloads again calls
    // expectAnotherResult first.
    void schedule(const std::shared_ptr<PelmarRemoteImageDownloadTask>& task,
                  const std::string& url,
                  std::optional<PelmarResume> resume = std::nullopt,
                  bool skipRetry = false) {
        net::URLRequest request;
        request.url = url;
        task->scheduleDownloadWithRequest(
                request, std::move(resume), skipRetry, kPelmarRemoteImageManagerPriorityDefault,
                [this](std::optional<std::string> data,
                       const std::shared_ptr<const net::HTTPURLResponse>& response,
                       const std::optional<Error>& error) {
                    results_.set_value(Result{std::move(data), response, error});
                });
    }

    // Waits up to kPatience. On a timeout it records a failure and returns a made-up error, so the
    // caller's own assertions fail instead of the test hanging. get() may be called only once per
    // future.
    Result result() {
        if (resultFuture_.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the download did not complete";
            return {std::nullopt, nullptr, Error{"test", -1, "no completion"}};
        }
        return resultFuture_.get();
    }

    // Lets the next download complete into a fresh result.
    void expectAnotherResult() {
        // Assigning a fresh promise abandons the old one; the future is taken again so that
        // result() and finished() watch the new promise.
        results_ = {};
        resultFuture_ = results_.get_future();
    }

    // Polls with a zero wait: it is true only if a completion has already arrived, and it neither
    // blocks nor consumes the result.
    bool finished() {
        return resultFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // The recorder's callback returns an empty optional; tests that need a host speed seed it with
    // updateSpeedsForHost.
    std::shared_ptr<PelmarSpeedRecorder> recorder_ =
            std::make_shared<PelmarSpeedRecorder>([] { return std::optional<uint32_t>(); });
    std::shared_ptr<Router> router_ = std::make_shared<Router>();
    PelmarRemoteImageDownloadTask::Environment environment_;
    std::promise<Result> results_;
    std::future<Result> resultFuture_ = results_.get_future();
};

using test::waitUntil;
using test::WhileWaiting;

// 1000 stored bytes and a matching validator should produce "Range: bytes=1000-" with If-Range.
// The 4000-byte 206 tail is joined to the stored prefix to give all 5000 bytes.
TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, ResumesFromStoredBytesWithRangeAndIfRange) {
    const std::string body(5000, 'r');
    ScriptedHttpServer server(
            [&](const ScriptedRequest& request) { return rangeReply(request, body, "\"v1\""); });
    auto task = makeTask();
    schedule(task, server.url("/img.jpg"), PelmarResume{body.substr(0, 1000), "\"v1\"", 5000});
    const auto done = result();
    ASSERT_FALSE(done.error);
    EXPECT_EQ(done.data, body);
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("Range"), "bytes=1000-");
    EXPECT_EQ(sent.header("If-Range"), "\"v1\"");
}

// The server's ETag is "v2" while the resume record carries "v1", so rangeReply ignores the Range
// and sends all 3000 bytes.
TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, ChangedValidatorRestartsFromTheStart) {
    const std::string body(3000, 'n');
    ScriptedHttpServer server(
            [&](const ScriptedRequest& request) { return rangeReply(request, body, "\"v2\""); });
    auto task = makeTask();
    schedule(task, server.url("/img.jpg"), PelmarResume{std::string(1000, 'o'), "\"v1\"", 3000});
    const auto done = result();
    ASSERT_FALSE(done.error);
    EXPECT_EQ(done.data, body);  // the stale bytes are dropped, not joined
}

TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest,
       PartialAnswerNotContinuingStoredBytesRestarts) {
    const std::string body(3000, 'p');
    // The server claims 206, but its Content-Range starts at 0 where 1000 was asked for. The task
    // is expected to drop the answer and ask again without a Range: two requests in all, the
    // second with no Range header.
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        ScriptedReply reply;
        if (request.header("Range")) {  // a server that answers from the wrong offset
            reply.status = 206;
            reply.headers = {{"Content-Range", "bytes 0-2999/3000"}};
        }
        reply.body = body;
        return reply;
    });
    auto task = makeTask();
    schedule(task, server.url("/img.jpg"), PelmarResume{body.substr(0, 1000), "\"v1\"", 3000});
    const auto done = result();
    ASSERT_FALSE(done.error);
    EXPECT_EQ(done.data, body);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(server.requests()[1].header("Range"));
}

TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, ValidatorComesFromStrongETagOrLastModified) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> ifRange;
    } cases[] = {
            {"noAcceptRanges", {{"ETag", "\"a\""}}, std::nullopt},
            {"acceptRangesNone", {{"Accept-Ranges", "none"}, {"ETag", "\"a\""}}, std::nullopt},
            {"weakETag",
             {{"Accept-Ranges", "bytes"}, {"ETag", "W/\"a\""}, {"Last-Modified", "Mon"}},
             std::nullopt},
            {"strongETag", {{"accept-ranges", "bytes"}, {"etag", "\"a\""}}, "\"a\""},
            {"lastModifiedOnly",
             {{"Accept-Ranges", "bytes"}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}},
             "Wed, 21 Oct 2015 07:28:00 GMT"},
    };

    // Each case passes a bare 200 response straight to the task, with a null data task, then reads
    // the If-Range value the task would send. strongETag uses lower-case header names, so lookup
    // must ignore case. A weak ETag yields no validator even when Last-Modified is present, and so
    // does a response without "Accept-Ranges: bytes".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = makeTask();
        task->didReceiveResponse(
                std::make_shared<net::HTTPURLResponse>("http://h/x", 200, c.headers), nullptr);
        EXPECT_EQ(task->ifRange(), c.ifRange);
    }
}

// What each kind of failure costs on the clock: one that may pass later (a server error) is asked
// again after 4, 16 and 64 s and fails at 84 s; one that cannot pass (any client error, 408 and
// 429 included, a refused connection, a certificate nobody trusts, a host name that does not
// resolve, a request without retries) fails at once, its single request made. An HTTP status
// error keeps its fixed message and names its status and the URL without its query beside it.
TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, FailuresAreRetriedOnlyWhenTheyMayPass) {
    // The status comes from the three characters after the leading '/', so "/503.jpg?sig=hidden"
    // answers 503. A 200 answer has an empty body, which makes the emptyBody case fail.
    ScriptedHttpServer server([](const ScriptedRequest& request) {
        ScriptedReply reply;
        reply.status = std::stoi(request.target.substr(1, 3));
        reply.body = reply.status == 200 ? "" : "no";
        return reply;
    });
    // A TLS server for the untrustedCertificate case, whose certificate the session does not
    // accept.
    test::NginxHttpServer tls;
    tls.UseTLS();
    tls.Start();
    // A loopback port with nothing listening on it, for the refusedConnection case.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());

    const struct {
        const char* name;
        std::string url;
        bool skipRetry;
        std::string domain;
        long code;
        bool retried;
    } cases[] = {
            {"forbidden", server.url("/403.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 403, false},
            {"notFound", server.url("/404.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 404, false},
            {"requestTimeout", server.url("/408.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 408, false},
            {"tooManyRequests", server.url("/429.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 429, false},
            {"lastClientError", server.url("/499.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 499, false},
            {"firstServerError", server.url("/500.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 500, true},
            {"serverBusy", server.url("/503.jpg?sig=hidden"), false,
             std::string(kPelmarURLErrorDomain), 503, true},
            {"serverBusyWithoutRetries", server.url("/503.jpg?sig=hidden"), true,
             std::string(kPelmarURLErrorDomain), 503, false},
            {"emptyBody", server.url("/200.jpg"), false,
             std::string(kPelmarRemoteImageManagerErrorDomain), kPelmarImageErrorEmptyDownload,
             false},
            {"refusedConnection", refused + "/a.jpg", false, std::string(net::kURLErrorDomain),
             net::kURLErrorCannotConnectToHost, false},
            {"untrustedCertificate", tls.Url("/a.jpg"), false, std::string(net::kURLErrorDomain),
             net::kURLErrorServerCertificateUntrusted, false},
            // The reserved top-level name never resolves.
            {"unresolvableHost", "http://no-such-host.invalid/a.jpg", false,
             std::string(net::kURLErrorDomain), net::kURLErrorCannotFindHost, false},
    };

    // All cases share one server, so request counts are measured from `before`, and
    // expectAnotherResult gives each case its own promise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectAnotherResult();
        const double startedAt = clock().now();
        const std::size_t before = server.requests().size();
        auto task = makeTask();
        schedule(task, c.url, std::nullopt, c.skipRetry);
        // Each retry round waits until the task has counted the retry, then advances the fake
        // clock to half a second before the delay and checks that no new request went out. It then
        // advances the last half second and waits for the request. First round: at 3.5 s still 1
        // request, at 4 s 2 requests. After three rounds the clock stands at 4+16+64 = 84 s with 4
        // requests.
        if (c.retried) {
            const int32_t delays[] = {4, 16, 64};
            for (int32_t retry = 1; retry <= 3; ++retry) {
                // The failure was handled and its retry is waiting on the clock.
                ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                                      [&] { return task->numberOfRetries() == retry; }));
                clock().advance(delays[retry - 1] - 0.5);
                EXPECT_EQ(server.requests().size() - before, static_cast<std::size_t>(retry));
                clock().advance(0.5);
                ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
                    return server.requests().size() - before == retry + 1u;
                }));
            }
        }
        const auto done = result();
        ASSERT_TRUE(done.error);
        EXPECT_EQ(done.error->domain, c.domain);
        EXPECT_EQ(done.error->code, c.code) << *done.error;
        EXPECT_FALSE(done.error->message.empty()) << "the failure says nothing";
        // Exact equality holds because only the test moves the fake clock, and cases that are not
        // retried never move it.
        EXPECT_EQ(clock().now() - startedAt, c.retried ? 84.0 : 0.0) << "seconds to fail";
        EXPECT_EQ(task->numberOfRetries(), c.retried ? 3 : 0);
        // Only HTTP status errors are checked for their request count and message. The other
        // domains have no request on this server, or none at all.
        if (c.domain == kPelmarURLErrorDomain) {
            EXPECT_EQ(server.requests().size() - before, c.retried ? 4u : 1u);
            // The query is cut at '?', so "/403.jpg?sig=hidden" must appear in the details as
            // "/403.jpg".
            const std::string plain = c.url.substr(0, c.url.find('?'));
            EXPECT_EQ(done.error->message, "HTTP Error Response.");
            EXPECT_EQ(done.error->details, "status " + std::to_string(c.code) + ", " + plain);
        }
    }
}

// Holds the answer after its first 1000 bytes until the test releases it.
class HeldBody {
public:
    // The server writes in 1000-byte pieces. beforeWrite is called with sent == 1000 before the
    // second piece; it flags held_ and then blocks the server's writing thread until release(). No
    // other offset blocks, so the rest of the body flows once released.
    ScriptedReply reply(const std::string& body) {
        ScriptedReply reply;
        reply.headers = {{"ETag", "\"e\""}, {"Accept-Ranges", "bytes"}};
        reply.body = body;
        reply.writeSize = 1000;
        reply.beforeWrite = [this](std::size_t sent) {
            if (sent == 1000) {
                std::unique_lock lock(mutex_);
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            }
        };
        return reply;
    }

    // False if the server did not reach the hold within kPatience.
    bool waitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return held_; });
    }

    // Every test that holds a body calls this before it returns; the predicate in reply() then
    // lets the server's thread continue.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags; the single condition variable carries signals in both directions.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// With the first piece taken and the rest held back, a cancel on a slow host must keep what
// arrived and stop the transfer without completing.
TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, CancelLeavesResumeRecordUnlessNearlyDone) {
    const std::string body(4000, 'c');
    HeldBody held;
    ScriptedHttpServer server([&](const ScriptedRequest&) { return held.reply(body); });

    // Slow host: the rest would take long; cancelling stops the transfer and keeps the bytes.
    recorder_->updateSpeedsForHost("127.0.0.1", 10, 10, 0.01);
    auto task = makeTask();
    schedule(task, server.url("/slow.jpg"));
    ASSERT_TRUE(held.waitHeld());
    // Waits until the task has absorbed the first piece, so the resume record holds exactly those
    // 1000 bytes.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return task->data().size() == 1000; }));
    std::optional<PelmarResume> resume;
    EXPECT_TRUE(task->cancelWithUUID("caller-1", &resume));
    ASSERT_TRUE(resume);
    // The record carries the 1000 bytes, the ETag as validator and the 4000-byte total.
    EXPECT_EQ(*resume, (PelmarResume{body.substr(0, 1000), "\"e\"", 4000}));
    EXPECT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        return task->dataTask()->state() == net::URLSessionTask::State::Completed;
    }));
    // A cancelled download must never fire the completion, even though its data task has
    // completed.
    EXPECT_FALSE(finished());
    // Unblocks the server thread so the server can shut down.
    held.release();
}

TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, EventsOfAnotherDataTaskNeverJoinTheDownload) {
    const std::string body(4000, 'e');
    HeldBody held;
    ScriptedHttpServer server([&](const ScriptedRequest&) { return held.reply(body); });
    auto task = makeTask();
    schedule(task, server.url("/a.jpg"));
    ASSERT_TRUE(held.waitHeld());
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return task->data().size() == 1000; }));
    // The late events of a data task this one replaced: its bytes and a restarting answer.
    const auto replaced =
            environment_.sessionManager->dataTaskWithRequest(net::URLRequest(server.url("/a.jpg")));
    // Bytes from a data task other than the current one are dropped: the task still holds only the
    // first 1000 bytes.
    task->didReceiveData(std::string(500, 'x'), replaced);
    EXPECT_EQ(task->data(), body.substr(0, 1000));
    // If it were accepted, a 206 whose Content-Range does not continue the stored bytes would
    // restart the download, as in PartialAnswerNotContinuingStoredBytesRestarts. Here the single
    // request shows that it was ignored.
    task->didReceiveResponse(std::make_shared<net::HTTPURLResponse>(
                                     "http://h/a.jpg", 206,
                                     net::HTTPHeaderFields{{"Content-Range", "bytes 9-9/10"}}),
                             replaced);
    held.release();
    const auto done = result();
    EXPECT_EQ(done.data, body);
    EXPECT_FALSE(done.error);
    EXPECT_EQ(server.requests().size(), 1u) << "restarted by another task's answer";
}

TEST_F(PelmarRemoteImageDownloadTaskIntegrationTest, NearlyDoneDownloadOutlivesItsLastCaller) {
    const std::string body(4000, 'd');
    HeldBody held;
    ScriptedHttpServer server([&](const ScriptedRequest&) { return held.reply(body); });
    // Fast host with a slow first byte: 3000 bytes take far less than a new request's wait.
    recorder_->updateSpeedsForHost("127.0.0.1", 1e9, 1e9, 5.0);
    auto task = makeTask();
    schedule(task, server.url("/fast.jpg"));
    // The second schedule is still recorded as a completion but sends nothing; the server sees
    // only one request.
    schedule(task, server.url("/fast.jpg"));  // in flight: starts nothing new
    ASSERT_TRUE(held.waitHeld());
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] { return task->data().size() == 1000; }));
    std::optional<PelmarResume> resume;
    // Because the remaining 3000 bytes count as nearly done, cancelling the only caller is
    // refused. No resume record is made, the caller's callback entry stays, and the download runs
    // to its end.
    EXPECT_FALSE(task->cancelWithUUID("caller-1", &resume));
    EXPECT_FALSE(resume);
    EXPECT_EQ(task->callbackCount(), 1u);
    held.release();
    const auto done = result();
    ASSERT_FALSE(done.error);
    EXPECT_EQ(done.data, body);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A PNG of opaque noise (it hardly compresses, so it arrives in many pieces) and its size.
struct NoisyPicture {
    // Each pixel takes three bytes of one 32-bit mt19937 draw for its colour and 255 for alpha,
    // matching the opaque layout. A fixed seed makes each picture the same on every run, and
    // different seeds give different files under one name.
    NoisyPicture(int pixelsWide, int pixelsHigh, uint32_t seed)
        : width(pixelsWide), height(pixelsHigh) {
        auto bitmap = image::Bitmap::create(
                width, height, image::Bitmap::Layout{.premultiplied = false, .opaque = true});
        std::mt19937 random(seed);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bitmap->row(y);
            for (int x = 0; x < width; ++x) {
                const auto value = random();
                std::copy_n(reinterpret_cast<const uint8_t*>(&value), 3, row + 4 * x);
                row[4 * x + 3] = 255;
            }
        }
        // value() throws if encoding produced no PNG, which ends the test that builds the picture.
        png = PelmarDecodedImage::PNGRepresentation(*bitmap).value();
    }

    int width;
    int height;
    std::string png;
};

// Downloads of real files from nginx, which answers range requests itself, throttles "/slow/",
// and serves whatever the test has just put in its folder. One nginx per test program.
class PelmarRemoteImageDownloadTaskNginxTest : public PelmarRemoteImageDownloadTaskIntegrationTest {
protected:
    // Passed to nginx as the rate for "/slow/": 256 * 1024 = 262144 bytes per second.
    static constexpr int64_t kSlowBytesPerSecond = 256 * 1024;

    // One server is started for the whole suite. A failure to start is kept in failure_ rather
    // than thrown, so each test fails in SetUp with the message instead of the suite breaking.
    static void SetUpTestSuite() {
        server_ = std::make_unique<test::NginxHttpServer>(kSlowBytesPerSecond);
        try {
            server_->Start();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // The ASSERT stops the test before the base fixture sets anything up.
        ASSERT_TRUE(failure_.empty()) << failure_;
        PelmarRemoteImageDownloadTaskIntegrationTest::SetUp();
        // A slow host: the rest of a file always takes longer than a new request, so cancelling
        // is never refused as nearly done.
        recorder_->updateSpeedsForHost("127.0.0.1", 10, 10, 0.01);
    }

    static test::NginxHttpServer& server() { return *server_; }

    // Puts `bytes` at `name` in one step, as a deployment would, with a modification time that
    // differs from any earlier file's (nginx's validator is made of the time and the size).
    static void publish(const std::string& name, const std::string& bytes) {
        // Static across calls, so each publish sets a modification time one hour further ahead
        // than the last: +1 h, then +2 h. A file published again therefore always gets a new
        // validator.
        static int generation = 0;
        const auto path = server().root() / name;
        auto staged = path;
        staged += ".new";
        // The temporary stream is closed at the end of this statement, so the bytes are flushed
        // before the time is set and the file renamed.
        std::ofstream(staged, std::ios::binary) << bytes;
        std::filesystem::last_write_time(staged, std::filesystem::file_time_type::clock::now()
                                                         + std::chrono::hours(++generation));
        // The rename replaces the file in one step, so nginx never serves half-written content.
        std::filesystem::rename(staged, path);
    }

    // Starts downloading `url` slowly and cancels it once some bytes (but not all) arrived; the
    // resume record the cancel leaves.
    PelmarResume cutDownload(const std::string& url, std::size_t size) {
        // Waits for at least a quarter of the file. For a 200000-byte file that is 50000 bytes;
        // the throttled rate then leaves the rest still to come when the cancel runs.
        auto task = makeTask();
        schedule(task, url);
        EXPECT_TRUE(waitUntil(WhileWaiting::RunMainLoop,
                              [&] { return task->data().size() >= size / 4; }));
        std::optional<PelmarResume> resume;
        EXPECT_TRUE(task->cancelWithUUID("caller-1", &resume));
        if (!resume) {
            ADD_FAILURE() << "no resume record";
            // An empty record, after the failure has been recorded.
            return {};
        }
        EXPECT_LT(resume->resumeData.size(), size);
        EXPECT_EQ(resume->totalBytes, static_cast<int64_t>(size));
        return *resume;
    }

    // The one request for `uri` that asked for a range, once nginx has logged both requests
    // for it.
    static std::optional<test::NginxRequest> rangeRequest(const std::string& uri) {
        // Keeps only the requests logged for `uri`. The wait needs both the cut request and the
        // resumed one before the single range request is looked for.
        const auto forUri = [&](const std::vector<test::NginxRequest>& all) {
            std::vector<test::NginxRequest> found;
            std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                         [&](const auto& request) { return request.uri == uri; });
            return found;
        };
        EXPECT_TRUE(server().WaitForRequests([&](const auto& all) {
            return forUri(all).size() >= 2;
        })) << server().Log();
        std::optional<test::NginxRequest> found;
        for (const auto& request : forUri(server().requests())) {
            if (request.range) {
                EXPECT_FALSE(found) << "a second range request for " << uri;
                found = request;
            }
        }
        return found;
    }

    // Compares the bytes inside EXPECT_TRUE, so a mismatch prints the two sizes rather than two
    // large strings. It then decodes the data and checks the dimensions.
    static void expectPicture(const Result& done, const NoisyPicture& picture) {
        ASSERT_FALSE(done.error) << done.error->description();
        ASSERT_TRUE(done.data);
        EXPECT_TRUE(*done.data == picture.png)
                << done.data->size() << " bytes, not the " << picture.png.size() << " served";
        const auto decoded = PelmarDecodedImage::decodedImageWithData(*done.data);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), picture.width);
        EXPECT_EQ(decoded->height(), picture.height);
    }

    // Inline statics shared by every test of the suite and owned by it from SetUpTestSuite to
    // TearDownTestSuite.
    static inline std::unique_ptr<test::NginxHttpServer> server_;
    static inline std::string failure_;
};

TEST_F(PelmarRemoteImageDownloadTaskNginxTest, CutDownloadResumesWithRangeAndIfRange) {
    const NoisyPicture picture(256, 256, 1);
    publish("cut.png", picture.png);
    const auto resume = cutDownload(server().Url("/slow/cut.png"), picture.png.size());
    const auto cut = resume.resumeData.size();
    // The stored bytes are exactly the served file's prefix of that length.
    EXPECT_TRUE(resume.resumeData == picture.png.substr(0, cut));

    expectAnotherResult();
    auto task = makeTask();
    schedule(task, server().Url("/slow/cut.png"), resume);
    const auto done = result();
    expectPicture(done, picture);
    ASSERT_TRUE(done.response);
    // A 206 status shows the download resumed instead of starting over.
    EXPECT_EQ(done.response->statusCode(), 206);
    const auto resumed = rangeRequest("/slow/cut.png");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->range, "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(resumed->ifRange, resume.ifRange);
    EXPECT_EQ(resumed->status, 206);
    // nginx sent only the bytes after the cut: the file size minus cut.
    EXPECT_EQ(resumed->bodyBytes, static_cast<int64_t>(picture.png.size() - cut));
}

TEST_F(PelmarRemoteImageDownloadTaskNginxTest, ReplacedFileRestartsResumedDownloadFromZero) {
    const NoisyPicture before(256, 256, 2);
    publish("changed.png", before.png);
    const auto resume = cutDownload(server().Url("/slow/changed.png"), before.png.size());

    // A picture with other dimensions and another seed, published with a later time, so nginx's
    // validator no longer matches the record.
    const NoisyPicture after(200, 180, 3);
    publish("changed.png", after.png);
    expectAnotherResult();
    auto task = makeTask();
    schedule(task, server().Url("/slow/changed.png"), resume);
    const auto done = result();
    expectPicture(done, after);  // none of the old bytes joined to the new file
    const auto resumed = rangeRequest("/slow/changed.png");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->ifRange, resume.ifRange);
    // Because If-Range no longer matches, nginx answers 200 with the whole new file even though a
    // Range was sent.
    EXPECT_EQ(resumed->status, 200);
    EXPECT_EQ(resumed->bodyBytes, static_cast<int64_t>(after.png.size()));
}

TEST_F(PelmarRemoteImageDownloadTaskNginxTest, ThrottledDownloadReportsProgressInOrder) {
    const NoisyPicture picture(256, 256, 4);
    publish("progress.png", picture.png);
    const auto size = static_cast<int64_t>(picture.png.size());
    // One callback at a time, so their order is the order they were reported in.
    environment_.callbackQueue = dispatch::Queue::serial("progress");
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> progress;
    auto task = makeTask();
    task->addCallbacksWithCompletionBlock(
            nullptr, nullptr,
            [&](int64_t received, int64_t expected) {
                std::lock_guard lock(mutex);
                progress.emplace_back(received, expected);
            },
            "caller-1");
    schedule(task, server().Url("/slow/progress.png"));
    expectPicture(result(), picture);

    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return progress;
    };
    // The last report may come after the completion, so the test waits until one reports the full
    // size.
    ASSERT_TRUE(waitUntil(WhileWaiting::RunMainLoop, [&] {
        const auto seen = reported();
        return !seen.empty() && seen.back().first == size;
    }));
    // Each report gives the transfer's count when it is made, which may already include chunks
    // still to be delivered, so a count can repeat; it never goes back.
    const auto seen = reported();
    // The pairs sort by received first and then by expected. Since expected is constant, this
    // checks that received never goes down.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    std::set<int64_t> counts;
    for (const auto& report : seen) {
        counts.insert(report.first);
    }
    EXPECT_GT(counts.size(), 2u) << "a throttled transfer arrives in several pieces";
    for (const auto& [received, expected] : seen) {
        EXPECT_EQ(expected, size) << "at " << received;
    }
}

}  // namespace
}  // namespace pelmar
