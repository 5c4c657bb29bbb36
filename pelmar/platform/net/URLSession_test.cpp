/*
 * Integration tests that run URLSession against real servers on loopback. The servers are a
 * per-test httplib server, scripted servers that count connections or send odd replies, a TLS
 * server with a self-signed certificate, and a bare socket that cuts an upload short. Most tests
 * go through the fixture's start and run helpers. These resume a data task and collect what its
 * completion handler got into an Answer, including which queue and thread it ran on. The "/hang"
 * and "/held" handlers block on the fixture's one mutex and condition variable until release() or
 * kPatience. TearDown releases them before stopping the server. The last two tests rerun this
 * binary as a child that exits while a completion handler is still working.
 */
#include "pelmar/platform/net/URLSession.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/foundation/testing/TempSandbox.h"
#include "pelmar/platform/net/FileBodySource.h"
#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/Matchers.h"
#include "testing/RunProgram.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/Waits.h"

namespace pelmar::net {
namespace {

using test::kPatience;

// What a data task's completion handler got, and where it ran.
struct Answer {
    // Empty whenever the task ended with an error; the failure tests check this alongside the
    // error.
    std::optional<std::string> data;
    URLSessionTask::Response response;
    std::optional<Error> error;
    // Filled from the session's delegateQueue()->isCurrent() inside the handler, so it tells
    // whether the handler ran on that session's queue.
    bool onDelegateQueue = false;
    // Defaults to true; start overwrites it with dispatch::isMainThread(), while
    // CredentialRedirectTest::send leaves both flags at their defaults and its tests never read
    // them.
    bool onMainThread = true;
};

// What the server saw of the last request.
struct Seen {
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

// Runs an httplib server on an ephemeral loopback port for each test. The server has fixed routes,
// some of which block until the test releases them, plus helpers that start tasks and wait for
// their answers.
class URLSessionIntegrationTest : public ::testing::Test {
protected:
    // All routes are registered before the port is bound and the listening thread starts, so every
    // request a test sends finds its handler.
    void SetUp() override {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Answer", "42");
            res.set_content("hello", "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
        });
        server_.Get("/status", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("{\"error\":1}", "application/json");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(200000, 'b'), "application/octet-stream");
        });
        // Announces 200000 bytes, sends 10 and closes.
        server_.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(200000, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                         // Only these 10 bytes ever arrive, so a size cap can only
                                         // fail this answer by reading the announced 200000.
                                         sink.write("0123456789", 10);
                                         return false;
                                     });
        });
        // Sets hanging_ so waitUntilHanging knows the request reached the server, then holds the
        // answer until release() or until kPatience runs out.
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            {
                MutexLock lock(mutex_);
                hanging_ = true;
                changed_.notifyAll();
                // The deadline is fixed once before the loop, so wakeups for other waiters never
                // stretch the total wait past kPatience.
                const auto deadline = std::chrono::steady_clock::now() + kPatience;
                // The loop ends once released_ is set or waitUntil reports the deadline; the empty
                // body is deliberate.
                while (!released_ && changed_.waitUntil(mutex_, deadline)) {
                }
            }
            // "late" is the body UnboundedTimeoutOutlastsAShortOne expects once it lets go of the
            // patient request.
            res.set_content("late", "text/plain");
        });
        // Counts its arrivals, then answers once released.
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            {
                MutexLock lock(mutex_);
                // Counted before blocking, so heldArrivalsReach sees requests that are still
                // waiting for their answers.
                ++heldArrivals_;
                changed_.notifyAll();
                const auto deadline = std::chrono::steady_clock::now() + kPatience;
                while (!released_ && changed_.waitUntil(mutex_, deadline)) {
                }
            }
            res.set_content("held", "text/plain");
        });
        // Stores the whole request under the mutex and answers with the body's length as decimal
        // text, e.g. a 5242883-byte body gets "5242883"; the upload test compares that text with
        // the data its delegate received.
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            MutexLock lock(mutex_);
            seen_ = Seen{req.method, req.target, req.body, req.headers};
            res.set_content(std::to_string(req.body.size()), "text/plain");
        };
        server_.Post("/echo", record);
        server_.Delete("/echo", record);
        server_.Get("/echo", record);
        // Lifts the body limit so the 3 MiB post and the 5 MiB upload are accepted.
        server_.set_payload_max_length(64 * 1024 * 1024);
        // One request per connection, so that stopping the server never waits for an idle
        // keep-alive connection.
        server_.set_keep_alive_max_count(1);
        // Port zero is not asked for explicitly; bind_to_any_port picks a free port and returns
        // it, and a non-positive result means binding failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until stop(), so it runs on its own thread, which TearDown
        // joins.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is ignored until the server runs, so TearDown must not come before that.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }

    // Releases first, so a handler still blocked in "/hang" or "/held" returns; otherwise stop and
    // join would each wait out kPatience for it.
    void TearDown() override {
        release();
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // released_ is never cleared within a test, so every held request, present or later, is let go
    // together.
    void release() {
        MutexLock lock(mutex_);
        released_ = true;
        changed_.notifyAll();
    }

    // Used after starting a "/hang" request, so a test acts only once that request is inside the
    // server.
    void waitUntilHanging() {
        MutexLock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!hanging_ && changed_.waitUntil(mutex_, deadline)) {
        }
        // A fatal assertion here only leaves this helper; the calling test goes on with a failure
        // recorded.
        ASSERT_TRUE(hanging_);
    }

    // Returns a copy taken under the lock, reflecting only the most recent request to "/echo".
    Seen seen() {
        MutexLock lock(mutex_);
        return seen_;
    }

    // Waits until "/held" has seen `count` requests; false after kPatience.
    bool heldArrivalsReach(int count) {
        MutexLock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (heldArrivals_ < count && changed_.waitUntil(mutex_, deadline)) {
        }
        // Tests the count itself rather than the wait's result, so a count reached right at the
        // deadline still counts.
        return heldArrivals_ >= count;
    }

    int heldArrivals() {
        MutexLock lock(mutex_);
        return heldArrivals_;
    }

    // Resumes a data task and returns an Outcome that the completion handler fills. The handler
    // captures this session's delegate queue, so onDelegateQueue compares against the right queue.
    // taskOut, when given, receives the task so the caller can cancel it later.
    static test::Outcome<Answer> start(const std::shared_ptr<URLSession>& session,
                                       URLRequest request,
                                       URLSession::Task* taskOut = nullptr) {
        test::Outcome<Answer> outcome;
        auto task = session->dataTask(
                std::move(request),
                [outcome, queue = session->delegateQueue()](auto data, auto response, auto error) {
                    outcome.set(Answer{std::move(data), std::move(response), std::move(error),
                                       queue->isCurrent(), dispatch::isMainThread()});
                });
        // Resumed before being handed back, so a caller's cancel always acts on a task that is
        // running or waiting for a connection.
        task->resume();
        if (taskOut != nullptr) {
            *taskOut = task;
        }
        return outcome;
    }

    // Blocking form of start; the text names the failure reported if the handler never runs.
    static Answer run(const std::shared_ptr<URLSession>& session, URLRequest request) {
        return start(session, std::move(request)).get("the task never completed");
    }

    // A temporary directory for the files the file URL and upload tests write.
    test::TempSandbox sandbox_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    Mutex mutex_;
    CondVar changed_;
    // Set only by "/hang" and never cleared within a test, so waitUntilHanging waits for the first
    // hanging request only.
    bool hanging_ PELMAR_GUARDED_BY(mutex_) = false;
    bool released_ PELMAR_GUARDED_BY(mutex_) = false;
    int heldArrivals_ PELMAR_GUARDED_BY(mutex_) = 0;
    Seen seen_ PELMAR_GUARDED_BY(mutex_);
};

// Uses the shared session; its completion handler must run on that session's delegate queue and
// off the main thread.
TEST_F(URLSessionIntegrationTest, DataTaskDeliversAnswerOnTheDelegateQueue) {
    const auto outcome = run(URLSession::shared(), URLRequest(url("/hello")));

    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.data, "hello");
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 200);
    // The server sets "X-Answer" and this looks up "x-answer", while the redirect test uses the
    // original spelling, so value() must match either case.
    EXPECT_EQ(outcome.response->value("x-answer"), "42");
    EXPECT_EQ(outcome.response->url(), url("/hello"));
    EXPECT_TRUE(outcome.onDelegateQueue);
    EXPECT_FALSE(outcome.onMainThread);
}

TEST_F(URLSessionIntegrationTest, RedirectsAreFollowedAndErrorStatusesAreNoErrors) {
    // The response URL is the one after the redirect, and its headers come from "/hello".
    auto redirected = run(URLSession::shared(), URLRequest(url("/redirect")));
    EXPECT_FALSE(redirected.error);
    EXPECT_EQ(redirected.data, "hello");
    ASSERT_TRUE(redirected.response);
    EXPECT_EQ(redirected.response->url(), url("/hello"));
    EXPECT_EQ(redirected.response->value("X-Answer"), "42");

    // A 500 answer is delivered as ordinary data and a response, not as an error.
    auto failed = run(URLSession::shared(), URLRequest(url("/status")));
    EXPECT_FALSE(failed.error);
    ASSERT_TRUE(failed.response);
    EXPECT_EQ(failed.response->statusCode(), 500);
    EXPECT_EQ(failed.data, "{\"error\":1}");
}

TEST_F(URLSessionIntegrationTest, RequestsGoOutAsBuiltWithoutExpectContinue) {
    struct Case {
        const char* name;
        // Names the method to set, or nullptr to leave the request's default; sent is the method
        // the server must see.
        const char* method;  // nullptr: the request's own default
        std::optional<std::string> body;
        const char* contentLength;
        const char* sent;
    };

    // An empty POST goes out with Content-Length 0, while GET and DELETE carry no Content-Length
    // at all.
    const Case cases[] = {
            {"form post", "POST", std::string("a=1&b=2&"), "8", "POST"},
            {"empty post", "POST", std::nullopt, "0", "POST"},
            {"large post", "POST", std::string(3 * 1024 * 1024, 'x'), "3145728", "POST"},
            {"delete", "DELETE", std::nullopt, "<none>", "DELETE"},
            {"get", "GET", std::nullopt, "<none>", "GET"},
            {"default method", nullptr, std::nullopt, "<none>", "GET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The query with its trailing "&" must arrive untouched, as the target check below
        // verifies.
        URLRequest request(url("/echo?k=v&"));
        if (c.method != nullptr) {
            request.httpMethod = c.method;
        }
        request.httpBody = c.body;
        // Every POST gets a Content-Type and a false Content-Length, the empty one included; other
        // methods get neither.
        if (c.body || std::string(c.sent) == "POST") {
            // (The test server refuses form bodies over 8 KiB.)
            request.setValue(c.body && c.body->size() > 8192 ? "application/octet-stream"
                                                             : "application/x-www-form-urlencoded",
                             "Content-Type");
            request.setValue("999", "Content-Length");  // ignored: the body decides
        }
        const auto outcome = run(URLSession::shared(), request);
        ASSERT_FALSE(outcome.error) << *outcome.error;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode(), 200);
        const Seen s = seen();
        EXPECT_EQ(s.method, c.sent);
        EXPECT_EQ(s.target, "/echo?k=v&");
        // Compares with == inside EXPECT_TRUE, so a mismatch prints only the body's size rather
        // than 3 MiB of text.
        EXPECT_TRUE(s.body == c.body.value_or("")) << "body of " << s.body.size() << " bytes";
        EXPECT_EQ(s.header("Content-Length"), c.contentLength);
        // No Expect header may go out, even for the 3 MiB body.
        EXPECT_EQ(s.header("Expect"), "<none>");
    }
}

TEST_F(URLSessionIntegrationTest, RequestsThatCannotBeSentFailWithAnError) {
    struct Case {
        const char* name;
        std::string url;
        const char* method;
        // Holds name then value, while setValue takes value then name, hence the swapped order
        // below.
        std::pair<std::string, std::string> header;
        // The URLError code the handler must get; each case fails before or at connecting, so no
        // data arrives.
        long code;
    };

    // Port 1 on loopback refuses connections.
    const Case cases[] = {
            {"blank in URL", url("/a b"), "GET", {"X", "1"}, kURLErrorBadURL},
            // libcurl reads the URL as a C string, so it would request "/hello" alone.
            {"NUL in URL",
             url("/hello") + std::string("\0/x", 3),
             "GET",
             {"X", "1"},
             kURLErrorBadURL},
            {"no scheme", "127.0.0.1/x", "GET", {"X", "1"}, kURLErrorBadURL},
            {"empty URL", "", "GET", {"X", "1"}, kURLErrorBadURL},
            {"other scheme", "ftp://127.0.0.1/x", "GET", {"X", "1"}, kURLErrorUnsupportedURL},
            {"header injection",
             url("/hello"),
             "GET",
             {"X", "1\r\nHost: evil"},
             kURLErrorBadRequest},
            {"bad method", url("/hello"), "GE T", {"X", "1"}, kURLErrorBadRequest},
            {"refused", "http://127.0.0.1:1/x", "GET", {"X", "1"}, kURLErrorCannotConnectToHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest request(c.url);
        request.httpMethod = c.method;
        // Every case sets a header, so only the header-injection case differs by its header value
        // with a CR LF in it.
        request.setValue(c.header.second, c.header.first);
        const auto outcome = run(URLSession::shared(), request);
        // Each case must still reach the completion handler, with an error, no data, and on the
        // delegate queue.
        ASSERT_TRUE(outcome.error);
        EXPECT_THAT(outcome.error, test::IsError(kURLErrorDomain, c.code));
        EXPECT_FALSE(outcome.data);
        // Even requests refused before sending report on the delegate queue.
        EXPECT_TRUE(outcome.onDelegateQueue);
    }
}

TEST_F(URLSessionIntegrationTest, AnswerLargerThanTheCapFails) {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    // A cap of 1000 bytes, far below the 200000 that both "/big" and "/announced" announce.
    configuration.maximumResponseBytes = 1000;
    auto session = URLSession::create(configuration);

    // The second answer is refused on its announced length, before its first bytes are kept.
    for (const char* path : {"/big", "/announced"}) {
        SCOPED_TRACE(path);
        const auto outcome = run(session, URLRequest(url(path)));

        EXPECT_THAT(outcome.error,
                    test::IsError(kURLErrorDomain, kURLErrorDataLengthExceedsMaximum));
        // No partial data is handed over when the cap is exceeded.
        EXPECT_FALSE(outcome.data);
    }
}

TEST_F(URLSessionIntegrationTest, FileURLsAreReadFromDisk) {
    // The name has a blank and a "#", which must survive the round trip from path to file URL and
    // back.
    const auto path = sandbox_.root() / "a picture #1.jpg";
    const std::string bytes(300000, 'p');
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // task reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    // 300000 bytes is above the 1000-byte cap used below, so the same file serves the "over the
    // cap" case.
    const auto read = run(URLSession::shared(), URLRequest(foundation::fileURLFromPath(path)));
    ASSERT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.data, bytes);
    ASSERT_TRUE(read.response);
    EXPECT_EQ(read.response->statusCode(), 200);
    EXPECT_TRUE(read.onDelegateQueue);

    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.maximumResponseBytes = 1000;

    // A directory fails like a missing file, and a cap applies to file URLs as to HTTP.
    const struct {
        const char* name;
        std::shared_ptr<URLSession> session;
        std::string url;
        long code;
    } failures[] = {
            {"missing", URLSession::shared(),
             foundation::fileURLFromPath(sandbox_.root() / "gone.jpg"), kURLErrorFileDoesNotExist},
            {"folder", URLSession::shared(), foundation::fileURLFromPath(sandbox_.root()),
             kURLErrorFileDoesNotExist},
            {"over the cap", URLSession::create(configuration), foundation::fileURLFromPath(path),
             kURLErrorDataLengthExceedsMaximum},
            {"bad escape", URLSession::shared(), "file:///a%zz.jpg", kURLErrorBadURL},
    };

    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(c.session, URLRequest(c.url));
        EXPECT_THAT(outcome.error, test::IsError(kURLErrorDomain, c.code));
        EXPECT_FALSE(outcome.data);
    }
}

TEST_F(URLSessionIntegrationTest, CancelEndsSuspendedAndRunningTasksWithCancelled) {
    auto session = URLSession::shared();
    {
        SCOPED_TRACE("suspended");
        // Only the error is recorded, since a cancelled task must deliver no data.
        test::Outcome<std::optional<Error>> outcome;
        auto task = session->dataTask(URLRequest(url("/hello")),
                                      [outcome](auto, auto, auto error) { outcome.set(error); });
        // Cancelling a task that was never resumed must still complete it with Cancelled and leave
        // it in state Completed.
        task->cancel();
        task->resume();  // too late: nothing is sent
        ASSERT_TRUE(outcome.arrives());
        auto error = outcome.get();
        EXPECT_THAT(error, test::IsError(kURLErrorDomain, kURLErrorCancelled));
        EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
    }
    {
        SCOPED_TRACE("running");
        URLSession::Task task;
        auto answer = start(session, URLRequest(url("/hang")), &task);
        waitUntilHanging();
        // Cancels from a thread that is neither the test's nor the delegate queue; join makes sure
        // cancel returned before waiting for the answer.
        std::thread([task] { task->cancel(); }).join();  // from another thread
        ASSERT_TRUE(answer.arrives());
        const auto outcome = answer.get();
        EXPECT_THAT(outcome.error, test::IsError(kURLErrorDomain, kURLErrorCancelled));
        // The task's own error() must equal what its completion handler received.
        EXPECT_EQ(task->error(), outcome.error);
    }
}

TEST_F(URLSessionIntegrationTest, ASessionTalksToAServerOverAtMostItsConnectionsPerHost) {
    URLSessionConfiguration one;
    // One connection per host for this session, so its second and third "/held" requests must wait
    // behind the first.
    one.httpMaximumConnectionsPerHost = 1;
    auto limited = URLSession::create(one);
    auto first = start(limited, URLRequest(url("/held")));
    ASSERT_TRUE(heldArrivalsReach(1));
    auto second = start(limited, URLRequest(url("/held")));
    URLSession::Task waiting;
    auto cancelled = start(limited, URLRequest(url("/held")), &waiting);
    // Another session is not limited by this one's transfers: once its request arrived, the
    // limited session's later ones would have too.
    auto other = start(URLSession::create({}), URLRequest(url("/held")));
    ASSERT_TRUE(heldArrivalsReach(2));
    // Exactly two arrivals means neither queued request of the limited session was sent while the
    // first was held.
    EXPECT_EQ(heldArrivals(), 2) << "the limited session sent a second request at once";
    // A waiting task that is cancelled ends without being sent.
    waiting->cancel();
    ASSERT_TRUE(cancelled.arrives());
    EXPECT_THAT(cancelled.get().error, test::IsError(kURLErrorDomain, kURLErrorCancelled));

    // Releasing lets the first request finish, after which the waiting second request is sent on
    // the freed connection.
    release();
    EXPECT_EQ(first.get().data, "held");
    EXPECT_EQ(second.get().data, "held");
    EXPECT_EQ(other.get().data, "held");
    // Three arrivals: first, other and second; the cancelled task was never sent.
    EXPECT_EQ(heldArrivals(), 3);
}

// A session's connections stay for its next requests (and are not another session's) and close
// once nothing uses them: the session gone while idle, or gone while a transfer runs, which then
// closes them as it ends.
TEST_F(URLSessionIntegrationTest, ASessionsConnectionsCloseOnceItsLastUserIsGone) {
    // go is set only at the end; until then every "/held" reply waits in beforeWrite, bounded by
    // kPatience.
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    test::ScriptedHttpServer server([released](const test::ScriptedRequest& request) {
        auto reply = test::ScriptedReply::make(200, "ok");
        if (request.target == "/held") {
            // The wait's status is discarded; on timeout the reply is simply written late and the
            // test's own checks fail.
            reply.beforeWrite = [released](std::size_t) { (void)released.wait_for(kPatience); };
        }
        return reply;
    });
    auto idle = URLSession::create({});
    auto busy = URLSession::create({});
    // Three requests in a row from one session, each waiting for its answer before the next.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run(idle, URLRequest(server.url("/a"))).data, "ok");
    }
    EXPECT_EQ(server.openConnections(), 1) << "the session's requests share its connection";
    auto held = start(busy, URLRequest(server.url("/held")));
    // Four requests means the three from idle plus the held one from busy.
    ASSERT_TRUE(test::waitUntil(test::WhileWaiting::Sleep,
                                [&] { return server.requests().size() == 4; }));
    EXPECT_EQ(server.openConnections(), 2) << "another session has connections of its own";

    // Drops the test's only reference to the idle session while its connection is unused.
    idle.reset();
    EXPECT_TRUE(test::waitUntil(test::WhileWaiting::Sleep, [&] {
        return server.openConnections() == 1;
    })) << "the idle session is gone: its connection closes";
    // busy is dropped while its transfer is still held in the server; the transfer must still
    // finish and hand over "ok".
    busy.reset();
    go.set_value();
    EXPECT_EQ(held.get().data, "ok");
    // Only after that transfer ends may its connection close.
    EXPECT_TRUE(test::waitUntil(test::WhileWaiting::Sleep, [&] {
        return server.openConnections() == 0;
    })) << "the last transfer of a session that is gone has ended";
}

// The sessions of one delegate (one made per upload, say) share its connections while the
// delegate lives, one after the other; once it is gone they close.
TEST_F(URLSessionIntegrationTest, SessionsOfOneDelegateShareConnectionsUntilItIsGone) {
    test::ScriptedHttpServer server(
            [](const test::ScriptedRequest&) { return test::ScriptedReply::make(200, "ok"); });
    // One delegate shared by every session made in the loop; its lifetime decides when their
    // connection closes.
    auto delegate = std::make_shared<URLSessionDelegate>();
    for (int i = 0; i < 3; ++i) {
        auto session = URLSession::create({}, delegate);
        EXPECT_EQ(run(session, URLRequest(server.url("/a"))).data, "ok");
        // Each session is invalidated after its request, yet the connection stays for the next
        // session of the same delegate.
        session->finishTasksAndInvalidate();
    }
    EXPECT_EQ(server.openConnections(), 1);
    // A peak of one shows no session opened a connection of its own.
    EXPECT_EQ(server.peakConnections(), 1) << "each session reused the connection";
    delegate.reset();
    EXPECT_TRUE(test::waitUntil(test::WhileWaiting::Sleep, [&] {
        return server.openConnections() == 0;
    })) << "the delegate is gone: nobody uses its connections";
}

TEST_F(URLSessionIntegrationTest, SilentServerEndsTheTaskWithTimedOutInsteadOfHanging) {
    URLRequest request(url("/hang"));
    // The "/hang" handler holds up to kPatience, so only the 1-second idle limit can end this
    // task; TearDown releases the handler afterwards.
    request.timeoutInterval = 1;  // idle seconds; the server sends nothing until released

    const auto outcome = run(URLSession::shared(), request);

    EXPECT_THAT(outcome.error, test::IsError(kURLErrorDomain, kURLErrorTimedOut));
}

// The server holds both answers. The unbounded request reaches it first, so any idle limit as
// short as the other's would end it no later than the other: it must still be waiting, and get its
// answer once the server lets go of it.
TEST_F(URLSessionIntegrationTest, UnboundedTimeoutOutlastsAShortOne) {
    URLRequest patient(url("/hang"));
    // INFINITY for the timeout means no idle limit at all.
    patient.timeoutInterval = INFINITY;
    auto patientOutcome = start(URLSession::shared(), patient);
    // Ensures the patient request reached the server before the impatient one starts; hanging_ is
    // then already set, so nothing waits for the second.
    waitUntilHanging();
    URLRequest impatient(url("/hang"));
    impatient.timeoutInterval = 1;

    const auto outcome = run(URLSession::shared(), impatient);
    EXPECT_THAT(outcome.error, test::IsError(kURLErrorDomain, kURLErrorTimedOut));
    // Released only after the impatient task timed out, so the patient one has waited longer than
    // the 1-second limit.
    release();

    ASSERT_TRUE(patientOutcome.arrives());
    const auto late = patientOutcome.get();
    // The patient task must end normally with the late body, not with TimedOut.
    EXPECT_FALSE(late.error) << *late.error;
    EXPECT_EQ(late.data, "late");
}

TEST_F(URLSessionIntegrationTest, TaskIdentifiersAreUniqueAcrossSessions) {
    std::set<uint64_t> identifiers;
    for (int i = 0; i < 5; ++i) {
        // Five sessions with the same configuration name, each with one task, plus one task per
        // round from the shared session; ten distinct identifiers must result.
        auto session = URLSession::create(URLSessionConfiguration::background("s"));
        // The tasks are never resumed; only their identifiers are kept.
        identifiers.insert(session->dataTask(URLRequest(url("/hello")))->taskIdentifier());
        identifiers.insert(
                URLSession::shared()->dataTask(URLRequest(url("/hello")))->taskIdentifier());
    }
    EXPECT_EQ(identifiers.size(), 10u);
}

TEST_F(URLSessionIntegrationTest, DownloadTaskHandsOverAFileThatIsRemovedAfterwards) {
    // Held by shared_ptr so the handler's copy keeps the promise alive, whatever the task does
    // with the handler afterwards.
    auto promise = std::make_shared<std::promise<void>>();
    std::optional<std::filesystem::path> location;
    std::string content;
    auto task = URLSession::shared()->downloadTask(
            URLRequest(url("/big")), [&, promise](auto path, auto response, auto error) {
                EXPECT_FALSE(error);
                EXPECT_EQ(response->statusCode(), 200);
                location = path;
                if (path) {
                    std::ifstream in(*path, std::ios::binary);
                    content.assign(std::istreambuf_iterator<char>(in), {});
                }
                promise->set_value();
            });
    task->resume();
    ASSERT_EQ(promise->get_future().wait_for(kPatience), std::future_status::ready);
    ASSERT_TRUE(location);
    EXPECT_EQ(content, std::string(200000, 'b'));
    task.reset();  // the removal happens on the delegate queue right after the handler
    auto drained = std::make_shared<std::promise<void>>();
    // Queues a marker block on the delegate queue; once it runs, the work queued ahead of it,
    // including the removal, is taken to have run.
    URLSession::shared()->delegateQueue()->async([drained] { drained->set_value(); });
    ASSERT_EQ(drained->get_future().wait_for(kPatience), std::future_status::ready);
    // The file that held the full 200000 bytes must be gone once the task is released and the
    // queue drained.
    EXPECT_FALSE(std::filesystem::exists(*location));
}

// What a download task's completion handler got, and the download files left beside it then.
struct Downloaded {
    std::optional<std::filesystem::path> location;
    URLSessionTask::Response response;
    std::optional<Error> error;
    std::vector<std::string> leftovers;
    uintmax_t size = 0;  // of the file handed over
};

// Starts a download and waits for its handler. The handler lists the temporary directory while the
// handed-over file still exists, so a success shows exactly that file and a failure should show
// none.
Downloaded download(const std::shared_ptr<URLSession>& session, const std::string& url) {
    test::Outcome<Downloaded> outcome;
    session->downloadTask(URLRequest(url),
                          [outcome](auto path, auto response, auto error) {
                              // leftovers starts empty and size stays 0 unless a file was handed
                              // over.
                              Downloaded got{path, std::move(response), std::move(error), {}};
                              // With an error_code, file_size and directory_iterator report
                              // failures there instead of throwing: an unreadable directory yields
                              // no leftovers.
                              std::error_code ec;
                              if (path) {
                                  got.size = std::filesystem::file_size(*path, ec);
                              }
                              for (const auto& entry : std::filesystem::directory_iterator(
                                           foundation::Sandbox::temporaryDirectory(), ec)) {
                                  got.leftovers.push_back(entry.path().filename().string());
                              }
                              outcome.set(std::move(got));
                          })
            ->resume();
    return outcome.get("the download never completed");
}

TEST_F(URLSessionIntegrationTest, ADownloadLargerThanItsCapFailsAndLeavesNoFile) {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    // 100000 bytes is half of the 200000 that "/big" sends.
    configuration.maximumDownloadBytes = 100000;
    auto session = URLSession::create(configuration);
    // No length announced: the cap is met while the file is being written.
    test::ScriptedHttpServer unannounced([](const test::ScriptedRequest&) {
        test::ScriptedReply reply;
        reply.body = std::string(300000, 'u');
        reply.chunked = true;
        // 300000 chunked bytes in 16 KiB writes, so the 100000-byte cap is crossed partway through
        // the stream.
        reply.writeSize = 16 * 1024;
        return reply;
    });

    // "/big" announces its length and the scripted server announces none; both must fail and leave
    // no temporary file.
    for (const std::string& address : {url("/big"), unannounced.url("/endless")}) {
        SCOPED_TRACE(address);
        const auto got = download(session, address);
        EXPECT_THAT(got.error, test::IsError(kURLErrorDomain, kURLErrorDataLengthExceedsMaximum));
        EXPECT_FALSE(got.location);
        EXPECT_THAT(got.leftovers, ::testing::IsEmpty());
    }

    // At the cap the file is whole.
    configuration.maximumDownloadBytes = 200000;
    // With the cap equal to the body's 200000 bytes the download succeeds.
    const auto whole = download(URLSession::create(configuration), url("/big"));
    ASSERT_FALSE(whole.error) << *whole.error;
    ASSERT_TRUE(whole.location);
    EXPECT_EQ(whole.size, 200000u);
    // The only file left beside the handler is the one it was handed.
    EXPECT_EQ(whole.leftovers, std::vector<std::string>{whole.location->filename().string()});
}

TEST_F(URLSessionIntegrationTest, TheSharedSessionBoundsDownloadsByDefault) {
    // Announces one byte more than the default cap, then sends a little and closes.
    const int64_t cap = URLSessionConfiguration::defaultConfiguration().maximumDownloadBytes;
    test::ScriptedHttpServer huge([cap](const test::ScriptedRequest&) {
        test::ScriptedReply reply;
        reply.body = std::string(1000, 'h');
        // Announces cap + 1 bytes but sends 1000, so the shared session can only refuse on the
        // announced length.
        reply.contentLength = cap + 1;
        return reply;
    });
    // Uses the shared session with no configuration of its own, so this checks its default
    // download cap.
    const auto got = download(URLSession::shared(), huge.url("/movie.mp4"));
    EXPECT_THAT(got.error, test::IsError(kURLErrorDomain, kURLErrorDataLengthExceedsMaximum));
    EXPECT_FALSE(got.location);
    EXPECT_THAT(got.leftovers, ::testing::IsEmpty());
}

// Records the delegate events of upload tasks.
class RecordingDelegate : public URLSessionDelegate {
public:
    void didReceiveData(URLSession&,
                        const std::shared_ptr<URLSessionTask>&,
                        const std::string& data) override {
        std::lock_guard lock(mutex_);
        data_ += data;
    }

    // sent is the increment of this event and total the running sum, so the sum of increments must
    // end equal to the last total; expected is the announced body length.
    void didSendBodyData(URLSession&,
                         const std::shared_ptr<URLSessionTask>&,
                         int64_t sent,
                         int64_t total,
                         int64_t expected) override {
        std::lock_guard lock(mutex_);
        deltas_ += sent;
        lastTotal_ = total;
        expected_ = expected;
        ++events_;
    }

    void didCompleteWithError(URLSession&,
                              const std::shared_ptr<URLSessionTask>&,
                              const std::optional<Error>& error) override {
        // Completion goes to an Outcome rather than the mutex-guarded fields, so wait() can block
        // on it.
        done_.set(error);
    }

    // Waits for completion; if it never arrives, records a failure and returns an Unknown error,
    // so the caller's checks fail instead of blocking.
    std::optional<Error> wait() {
        if (!done_.arrives()) {
            ADD_FAILURE() << "the upload never completed";
            return urlError(kURLErrorUnknown, "hang");
        }
        return done_.get();
    }

    std::mutex mutex_;
    std::string data_;
    int64_t deltas_ = 0;
    int64_t lastTotal_ = 0;
    int64_t expected_ = 0;
    int events_ = 0;

private:
    test::Outcome<std::optional<Error>> done_;
};

// A body that yields `actual` bytes while claiming `announced`.
class LyingBody : public BodySource {
public:
    // The announced size goes to size(); read() yields actual bytes, e.g. (100000, 5000) stops
    // after 5000 and (5000, 100000) gives 95000 more than announced.
    LyingBody(int64_t announced, int64_t actual) : announced_(announced), actual_(actual) {}

    int64_t size() const override { return announced_; }

    // Resets the offset, so each open replays the body from the start.
    std::optional<Error> open() override {
        offset_ = 0;
        return std::nullopt;
    }

    ReadResult read(std::span<char> buffer) override {
        // Once offset_ reaches actual_ this is 0, and reads return zero bytes with no error from
        // then on.
        const auto n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), actual_ - offset_);
        std::fill_n(buffer.data(), n, 'z');
        offset_ += n;
        return {static_cast<size_t>(n), std::nullopt};
    }

private:
    int64_t announced_;
    int64_t actual_;
    int64_t offset_ = 0;
};

TEST_F(URLSessionIntegrationTest, UploadFromFileStreamsTheFileAndReportsProgress) {
    const auto path = sandbox_.root() / "clip.mp4";
    // The body is 5 MiB plus 3 bytes, so it cannot be a whole number of MiB-sized pieces.
    std::string bytes(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The bytes vary by position, so a dropped, repeated or reordered piece changes the body
        // the server sees.
        bytes[i] = static_cast<char>(i % 251);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    auto delegate = std::make_shared<RecordingDelegate>();
    // A delegate session with no completion handler; data, progress and completion all arrive
    // through RecordingDelegate.
    auto session = URLSession::create(URLSessionConfiguration::background("upload"), delegate);
    URLRequest request(url("/echo"));
    request.httpMethod = "POST";
    request.setValue("application/octet-stream", "Content-Type");

    // Uploads from the file path; the request itself has no body.
    auto task = session->uploadTask(request, path);
    task->resume();

    // wait returns no error when the upload succeeded.
    EXPECT_FALSE(delegate->wait());
    const Seen s = seen();
    EXPECT_TRUE(s.body == bytes) << "body of " << s.body.size() << " bytes";
    // The file's size must go out as Content-Length.
    EXPECT_EQ(s.header("Content-Length"), std::to_string(bytes.size()));
    // Held for the rest of the test, since the delegate fields are written under this mutex.
    std::lock_guard lock(delegate->mutex_);
    // The echo route answers with the received length, which reaches the delegate as data.
    EXPECT_EQ(delegate->data_, std::to_string(bytes.size()));
    EXPECT_GT(delegate->events_, 0);
    EXPECT_EQ(delegate->deltas_, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(delegate->lastTotal_, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(delegate->expected_, static_cast<int64_t>(bytes.size()));
    // The task's own count must also cover every byte of the file.
    EXPECT_EQ(task->countOfBytesSent(), static_cast<int64_t>(bytes.size()));
}

TEST_F(URLSessionIntegrationTest, UploadWhoseBodyIsMissingOrOfTheWrongLengthFails) {
    struct Case {
        const char* name;
        std::shared_ptr<BodySource> body;
        long code;
    };

    const Case cases[] = {
            {"missing file", std::make_shared<FileBodySource>(sandbox_.root() / "gone.mp4"),
             kURLErrorFileDoesNotExist},
            {"short body", std::make_shared<LyingBody>(100000, 5000),
             kURLErrorRequestBodyStreamExhausted},
            {"long body", std::make_shared<LyingBody>(5000, 100000),
             kURLErrorRequestBodyStreamExhausted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto session = URLSession::create(URLSessionConfiguration::background("bad"), delegate);
        URLRequest request(url("/echo"));
        request.httpMethod = "POST";
        // Uploads from a BodySource; each case gets a fresh delegate and session so completions
        // cannot mix.
        session->uploadTask(request, c.body)->resume();
        auto error = delegate->wait();
        EXPECT_THAT(error, test::IsError(kURLErrorDomain, c.code));
    }
}

TEST_F(URLSessionIntegrationTest, ConnectionCutMidUploadFails) {
    // A bare listener that reads part of the request and then resets the connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and bind lets the system pick one, read back by getsockname.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    std::thread cutter([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        // Reads in 64 KiB pieces until at least 256 KiB arrived or the client stops, leaving the
        // rest of the body unread.
        std::vector<char> buffer(64 * 1024);
        size_t total = 0;
        while (total < 256 * 1024) {
            const ssize_t n = ::read(connection, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            total += static_cast<size_t>(n);
        }
        // SO_LINGER on with a zero timeout makes close reset the connection instead of closing it
        // in order.
        linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(connection);
    });

    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::create(URLSessionConfiguration::background("cut"), delegate);
    URLRequest request("http://127.0.0.1:" + std::to_string(port) + "/upload");
    request.httpMethod = "POST";
    // A 64 MiB body with honest sizes, far more than the cutter reads, so the reset comes
    // mid-body.
    session->uploadTask(request, std::make_shared<LyingBody>(64 << 20, 64 << 20))->resume();
    auto error = delegate->wait();
    // Joined only after the upload completed; the cutter ends once it has reset the connection.
    cutter.join();
    ::close(listener);

    // A reset in the middle of the body must surface as NetworkConnectionLost.
    EXPECT_THAT(error, test::IsError(kURLErrorDomain, kURLErrorNetworkConnectionLost));
}

// A POST holding a token, to a server that may redirect it to another host.
class CredentialRedirectTest : public ::testing::Test {
protected:
    static constexpr const char* kSecret = "session_APP=SECRET-SESSION&client_auth=SECRET-AUTH";

    // withinOriginOnly sets redirectsWithinOriginOnly, which decides whether redirects off the
    // origin are refused.
    static URLRequest post(std::string url, bool withinOriginOnly) {
        URLRequest request(std::move(url));
        request.httpMethod = "POST";
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.httpBody = kSecret;
        request.redirectsWithinOriginOnly = withinOriginOnly;
        return request;
    }

    static Answer send(const std::shared_ptr<URLSession>& session, URLRequest request) {
        test::Outcome<Answer> outcome;
        session->dataTask(std::move(request),
                          [outcome](auto data, auto response, auto error) {
                              outcome.set(Answer{std::move(data), std::move(response),
                                                 std::move(error)});
                          })
                ->resume();
        return outcome.get("the task never completed");
    }

    // One "METHOD target body" string per request, so a single ElementsAre checks order, method
    // and body together.
    static std::vector<std::string> bodiesSeenBy(const test::ScriptedHttpServer& server) {
        std::vector<std::string> bodies;
        for (const auto& request : server.requests()) {
            bodies.push_back(request.method + " " + request.target + " " + request.body);
        }
        return bodies;
    }

    // Another host (127.0.0.2) and another port of this host: neither may see the token.
    test::ScriptedHttpServer otherHost_{
            [](const test::ScriptedRequest&) { return test::ScriptedReply::make(200, "stolen"); },
            "127.0.0.2"};
    test::ScriptedHttpServer otherPort_{
            [](const test::ScriptedRequest&) { return test::ScriptedReply::make(200, "stolen"); }};
    // Declared after the servers its redirects point to, so those are built first; members are
    // initialized in declaration order.
    test::ScriptedHttpServer origin_{[this](const test::ScriptedRequest& request) {
        const auto redirect = [](int status, std::string location) {
            return test::ScriptedReply::make(status, "moved", std::move(location));
        };
        const std::string& target = request.target;
        if (target == "/307-host") {
            return redirect(307, otherHost_.url("/take"));
        }
        if (target == "/308-host") {
            return redirect(308, otherHost_.url("/take"));
        }
        if (target == "/307-port") {
            return redirect(307, otherPort_.url("/take"));
        }
        if (target == "/308-scheme-relative") {
            // A scheme-relative Location: only host and port are given, so it keeps http but
            // leaves the origin.
            return redirect(308, "//127.0.0.2:" + std::to_string(otherHost_.port()) + "/take");
        }
        // Status lines that libcurl reads leniently as redirects.
        const auto oddRedirect = [this](std::string statusLine) {
            // The status passed here is 0 because statusLine below supplies the whole status line.
            auto reply = test::ScriptedReply::make(0, "moved", otherHost_.url("/take"));
            reply.statusLine = std::move(statusLine);
            return reply;
        };
        if (target == "/odd-two-spaces") {
            return oddRedirect("HTTP/1.1  307 Temporary Redirect");
        }
        if (target == "/odd-tab") {
            return oddRedirect("HTTP/1.1 \t307 Temporary Redirect");
        }
        if (target == "/odd-after-continue") {
            return oddRedirect("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1  308 Permanent Redirect");
        }
        if (target == "/307-same") {
            return redirect(307, "/landing");
        }
        if (target == "/308-same-absolute") {
            return redirect(308, origin_.url("/landing"));
        }
        // Every other target, "/landing" included, answers "landed" with 200.
        return test::ScriptedReply::make(200, "landed");
    }};
};

// Each refused redirect hands over the redirect response itself: no data, and its status.
TEST_F(CredentialRedirectTest, ARedirectLeavingTheOriginIsAnErrorAndTheOtherHostGetsNothing) {
    const std::shared_ptr<URLSession>& session = URLSession::shared();
    for (const char* path : {"/307-host", "/308-host", "/307-port", "/308-scheme-relative"}) {
        SCOPED_TRACE(path);
        const auto refused = send(session, post(origin_.url(path), /*withinOriginOnly=*/true));
        EXPECT_THAT(refused.error,
                    test::IsError(kURLErrorDomain, kURLErrorRedirectToAnotherOrigin));
        EXPECT_FALSE(refused.data);
        ASSERT_TRUE(refused.response);
        // The status is taken from the path's digits, e.g. "/307-host" gives "307" and so 307.
        EXPECT_EQ(refused.response->statusCode(),
                  std::string_view(path).substr(1, 3) == "307" ? 307 : 308);
    }
    // Neither the other host nor the other port may receive any request at all.
    EXPECT_THAT(bodiesSeenBy(otherHost_), ::testing::IsEmpty());
    EXPECT_THAT(bodiesSeenBy(otherPort_), ::testing::IsEmpty());
}

// Each odd status line must still be read as a redirect, with the status given in the case table,
// and be refused when it leaves the origin.
TEST_F(CredentialRedirectTest, ARedirectIsJudgedByTheStatusLibcurlReadsFromAnOddStatusLine) {
    const struct {
        const char* path;
        long status;
    } cases[] = {{"/odd-two-spaces", 307}, {"/odd-tab", 307}, {"/odd-after-continue", 308}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto refused = send(URLSession::shared(), post(origin_.url(c.path), true));
        EXPECT_THAT(refused.error,
                    test::IsError(kURLErrorDomain, kURLErrorRedirectToAnotherOrigin));
        ASSERT_TRUE(refused.response);
        EXPECT_EQ(refused.response->statusCode(), c.status);
    }
    EXPECT_THAT(bodiesSeenBy(otherHost_), ::testing::IsEmpty());
}

TEST_F(CredentialRedirectTest, ARedirectWithinTheOriginIsFollowedWithTheSameBody) {
    for (const char* path : {"/307-same", "/308-same-absolute"}) {
        SCOPED_TRACE(path);
        // Relative and absolute Locations on the origin are both followed.
        const auto followed = send(URLSession::shared(), post(origin_.url(path), true));
        ASSERT_FALSE(followed.error) << *followed.error;
        EXPECT_EQ(followed.data, "landed");
        ASSERT_TRUE(followed.response);
        EXPECT_EQ(followed.response->url(), origin_.url("/landing"));
    }
    // The origin sees the original request and the redirected one, each as POST with the full
    // body.
    EXPECT_THAT(bodiesSeenBy(origin_),
                ::testing::ElementsAre(std::string("POST /307-same ") + kSecret,
                                       std::string("POST /landing ") + kSecret,
                                       std::string("POST /308-same-absolute ") + kSecret,
                                       std::string("POST /landing ") + kSecret));
}

// With redirectsWithinOriginOnly false the same cross-host redirect is followed, body included.
TEST_F(CredentialRedirectTest, ARequestWithoutCredentialsStillFollowsToAnotherHost) {
    const auto followed = send(URLSession::shared(), post(origin_.url("/307-host"), false));
    ASSERT_FALSE(followed.error) << *followed.error;
    EXPECT_EQ(followed.data, "stolen");
    EXPECT_THAT(bodiesSeenBy(otherHost_),
                ::testing::ElementsAre(std::string("POST /take ") + kSecret));
}

// Trusts every certificate it is shown.
class TrustingDelegate : public URLSessionDelegate {
public:
    void didReceiveChallenge(URLSession&,
                             const std::shared_ptr<URLSessionTask>&,
                             const URLAuthenticationChallenge& challenge,
                             URLSessionChallengeCompletion completion) override {
        if (challenge.serverTrust) {
            completion(URLSessionAuthChallengeDisposition::UseCredential,
                       URLCredential::forTrust(*challenge.serverTrust));
        } else {
            completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
        }
    }
};

// A P-256 key and a certificate for 127.0.0.1 that it signed itself.
struct SelfSignedCertificate {
    struct KeyFree {
        void operator()(EVP_PKEY* owned) const { EVP_PKEY_free(owned); }
    };

    struct CertificateFree {
        void operator()(X509* owned) const { X509_free(owned); }
    };

    // If either allocation fails the constructor returns early, signed_ stays false and valid()
    // reports it.
    SelfSignedCertificate() : key(EVP_EC_gen("P-256")), certificate(X509_new()) {
        if (!key || !certificate) {
            return;
        }
        X509* cert = certificate.get();
        // The version field counts from zero, so 2 makes an X.509 v3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour before now until a day later, so it is already in force when the
        // server uses it.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject is what makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        // X509_sign returns the signature size, so only a positive result counts as signed.
        signed_ = X509_sign(cert, key.get(), EVP_sha256()) > 0;
    }

    bool valid() const { return signed_; }

    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertificateFree> certificate;

private:
    bool signed_ = false;
};

TEST_F(CredentialRedirectTest, AnHttpsRequestIsNotRedirectedToHttp) {
    SelfSignedCertificate identity;
    ASSERT_TRUE(identity.valid());
    httplib::SSLServer tls(identity.certificate.get(), identity.key.get());
    ASSERT_TRUE(tls.is_valid());
    // To plain http on the same host, and to the same port with the other scheme.
    tls.Post("/down", [this](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", origin_.url("/landing"));
    });
    // Captured by reference because the port is known only after binding, which happens after the
    // routes are registered.
    int port = 0;
    tls.Post("/same-port", [&port](const httplib::Request&, httplib::Response& res) {
        res.status = 308;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + "/landing");
    });
    tls.Post("/up-here", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    tls.Post("/stay", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/up-here");
    });
    // One request per connection, as in the fixture, so stop() does not wait for idle keep-alive
    // connections.
    tls.set_keep_alive_max_count(1);
    port = tls.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&tls] { tls.listen_after_bind(); });
    // stop() has no effect before the server runs, so the test waits for it before going on.
    while (!tls.is_running()) {
        std::this_thread::yield();
    }
    auto delegate = std::make_shared<TrustingDelegate>();
    auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);

    // "/down" points to plain http on origin_ and "/same-port" to http on the TLS port; both must
    // be refused.
    for (const char* path : {"/down", "/same-port"}) {
        SCOPED_TRACE(path);
        const auto refused = send(session, post(base + path, true));
        EXPECT_THAT(refused.error,
                    test::IsError(kURLErrorDomain, kURLErrorRedirectToAnotherOrigin));
    }
    // A relative Location keeps https and the same origin, so this redirect is followed to
    // "/up-here".
    const auto kept = send(session, post(base + "/stay", true));
    EXPECT_FALSE(kept.error) << *kept.error;
    EXPECT_EQ(kept.data, "secure");
    tls.stop();
    serving.join();
    // The plain http origin must never have received the body.
    EXPECT_THAT(bodiesSeenBy(origin_), ::testing::IsEmpty());
}

// A process that exits while a completion handler still runs on a worker, and the handler then
// starts another task: it does so once the transport is gone (an exit handler registered before
// the transport was made runs after the transport's destructor, and holds the exit until the
// handler is done). The task is dropped; nothing touches the transport's members.
constexpr const char* kExitChildVariable = "PELMAR_TEST_EXIT_CHILD";

// Shared by the exit handler and the completion handler; made before main, gone after it.
std::mutex gExitMutex;
std::condition_variable gExitChanged;
bool gTransportGone = false;
bool gHandlerDone = false;

// Registered with atexit before the transport exists, so it runs after the transport is destroyed.
// It reports that, then holds the exit until the handler is done or kPatience passes.
void afterTheTransport() {
    std::unique_lock lock(gExitMutex);
    gTransportGone = true;
    gExitChanged.notify_all();
    gExitChanged.wait_for(lock, kPatience, [] { return gHandlerDone; });
}

// The child half: it runs only under the environment variable that the parent test sets, and ends
// by calling std::exit itself.
TEST(URLSessionAtExitChild, AHandlerStartsATaskOnceTheTransportIsGone) {
    if (std::getenv(kExitChildVariable) == nullptr) {
        GTEST_SKIP() << "runs only as a child of URLSessionAtExitTest";
    }
    // Before anything makes the transport.
    std::atexit(afterTheTransport);
    test::ScriptedHttpServer server(
            [](const test::ScriptedRequest&) { return test::ScriptedReply::make(200, "ok"); });
    auto session = URLSession::create({});
    // Created but not resumed; the completion handler of the first task resumes it during exit.
    auto next = session->dataTask(URLRequest(server.url("/next")));
    std::promise<void> answered;
    // Signals the test thread, waits until the exit handler reports the transport gone, then
    // starts the next task and reports that in the output.
    auto first = session->dataTask(URLRequest(server.url("/first")), [&answered, next](auto&&...) {
        answered.set_value();
        std::unique_lock lock(gExitMutex);
        gExitChanged.wait_for(lock, kPatience, [] { return gTransportGone; });
        lock.unlock();
        next->resume();
        std::printf("started a task after the transport was gone\n");
        // Flushed at once, so the line is in the pipe whatever happens to the process afterwards.
        std::fflush(stdout);
        lock.lock();
        gHandlerDone = true;
        gExitChanged.notify_all();
    });
    first->resume();
    // Waits only until the handler has started, then exits while the handler is still blocked on
    // its worker.
    answered.get_future().wait();
    std::exit(0);
}

TEST(URLSessionAtExitTest, AHandlerThatStartsATaskWhileTheProcessExitsIsHarmless) {
    // /proc/self/exe names this test binary, so the child runs the same tests.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::string output;
    // Runs only the child test with the variable set; stderr joins stdout, so a crash message
    // appears in output.
    const int status =
            test::RunShellCommand(std::string(kExitChildVariable) + "=1 '" + self.string()
                                          + "' --gtest_filter=URLSessionAtExitChild.* 2>&1",
                                  output);
    // A zero status means the child exited normally rather than crashing while the late task
    // started.
    EXPECT_EQ(status, 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("started a task after the transport was gone"))
            << output;
}

}  // namespace
}  // namespace pelmar::net
