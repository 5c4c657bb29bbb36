/*
 * Integration tests for the client's requests other than uploads, run against the service emulator
 * fixture. Most tests send a request through connect_ with a DataProbe or JsonProbe, read the
 * outcome, and compare it with the emulator's log, in which each request has a method, target,
 * body, headers and role. The tests establish that the session token, fetched by the first
 * request, is appended as kSessionKey=token& after the caller's parameters and before client_auth
 * and server_auth. HeldQueue holds JSON parse work back until a test runs it. A separate fixture
 * built on two scripted servers checks redirects.
 */
#include "pelmar/core/PelmarConnect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/testing/ConnectFixture.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/LogCapture.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/net/URLSession.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/Matchers.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/ServiceEmulator.h"
#include "testing/TempSandbox.h"

// The client's requests and answers: the session, the shape of each request, where credentials
// go, answers as text or JSON, requests that cannot be sent, and the error report.

namespace pelmar {
namespace {

using test::DataProbe;
using test::JsonProbe;
using test::kAppRoot;
using test::kPatience;
using test::kSessionKey;
using test::PelmarConnectIntegrationTest;
using test::UploadProbe;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(PelmarConnectIntegrationTest, FirstRequestFetchesTheSessionAndLaterOnesReuseIt) {
    DataProbe first;
    // The first request made without a token causes a session request to be sent ahead of it.
    connect_->getWithPath("/videos", std::nullopt, first.callback());
    const auto outcome = first.outcome();
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.response->statusCode(), 200);
    // The completion comes off the main thread, on the shared queue.
    EXPECT_FALSE(outcome.onMainThread);
    EXPECT_TRUE(outcome.onSharedQueue);

    DataProbe second;
    connect_->getWithPath("/videos", std::nullopt, second.callback());
    ASSERT_FALSE(second.outcome().error);

    const auto log = emulator_.requests();
    // Three requests are expected: the session POST and then two GETs.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, kAppRoot + "/session");
    // The session POST goes out with an empty form body and an explicit Content-Length of 0.
    EXPECT_EQ(log[0].body, "");
    EXPECT_EQ(log[0].header("Content-Length"), "0");
    EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The token is added to the query as key=token and ends with a trailing ampersand.
    const std::string expectedTarget =
            kAppRoot + "/videos?" + kSessionKey + "=" + sessionToken() + "&";
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].target, expectedTarget);
    EXPECT_EQ(log[2].target, expectedTarget);
    // The second GET reused the token, so the session endpoint was called only once.
    EXPECT_EQ(emulator_.sessionCalls(), 1);
}

TEST_F(PelmarConnectIntegrationTest, ConcurrentFirstRequestsShareOneSessionRequest) {
    constexpr int kRequests = 20;
    test::ServiceEmulator::Fault hold;
    hold.method = "POST";
    hold.pathPattern = ".*/session";
    hold.hold = true;
    // The held session POST keeps every caller waiting for the same token.
    emulator_.addFault(hold);

    std::vector<JsonProbe> probes(kRequests);
    std::vector<PelmarConnect::Task> tasks(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        // Twenty threads each make a first request at the same time and keep the task they get
        // back.
        threads.emplace_back([&, i] {
            tasks[i] =
                    connect_->getJsonArrayWithPath("/videos", std::nullopt, probes[i].callback());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Only one session request reaches the emulator.
    ASSERT_TRUE(emulator_.waitForHeld(1, kPatience));
    emulator_.releaseHeld();

    for (auto& probe : probes) {
        const auto outcome = probe.outcome();
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.json && outcome.json->is_array());
    }
    EXPECT_EQ(emulator_.sessionCalls(), 1);
    // Until the token is held, every caller gets the one "/session" task.
    for (const auto& task : tasks) {
        ASSERT_TRUE(task);
        // Each thread holds the same task.
        EXPECT_EQ(task, tasks[0]);
    }
    // Once the token arrives, every caller's GET goes out, and each carries the token.
    const auto gets = emulator_.requestsMatching("GET", ".*/videos");
    ASSERT_EQ(gets.size(), static_cast<size_t>(kRequests));
    for (const auto& request : gets) {
        EXPECT_EQ(request.queryParam(kSessionKey), sessionToken());
    }
}

TEST_F(PelmarConnectIntegrationTest, RequestsGoOutInTheExactShapeForEachMethod) {
    openSession();
    // These tokens contain characters that must be escaped: "c+/=" becomes c%2B%2F%3D and "s 1"
    // becomes s%201.
    connect_->setClientAuthToken("c+/=");
    connect_->setServerAuthToken("s 1");
    const std::string session = kSessionKey + "=" + sessionToken() + "&";
    const std::string auth = "client_auth=c%2B%2F%3D&server_auth=s%201&";
    Json data = Json::object();
    data["title"] = "Tom & Jerry";
    data["n"] = 5;
    data["flag"] = true;
    data["key=x"] = "a+b/c=d";

    struct Case {
        const char* name;
        std::function<void(PelmarConnect::DataCallback)> send;
        std::string method;
        std::string target;
        std::string body;
        std::optional<std::string> contentLength;
    };

    // Only the two string-valued entries appear; the number 5 and true are not sent. Spaces become
    // %20, '&' becomes %26 and '=' becomes %3D, in keys as well as values.
    const std::string params = "title=Tom%20%26%20Jerry&key%3Dx=a%2Bb%2Fc%3Dd&" + session + auth;
    const Case cases[] = {
            {"get", [&](auto cb) { connect_->getWithPath("/videos", data, cb); }, "GET",
             kAppRoot + "/videos?" + params, "", std::nullopt},
            {"delete", [&](auto cb) { connect_->deleteWithPath("/videos/v1", data, cb); }, "DELETE",
             kAppRoot + "/videos/v1?" + params, "", std::nullopt},
            {"post", [&](auto cb) { connect_->postWithPath("/videos", data, cb); }, "POST",
             kAppRoot + "/videos", params, std::to_string(params.size())},
            {"post without parameters",
             [&](auto cb) { connect_->requestWithMethod("POST", "/videos", {}, cb); }, "POST",
             kAppRoot + "/videos", session + auth, std::to_string((session + auth).size())},
            {"raw post",
             [&](auto cb) {
                 // A raw body is sent exactly as given (13 bytes), while the parameters go into
                 // the query with the session and auth tokens.
                 connect_->postRawDataWithPath("/debugger", "events=%5B%5D",
                                               Json{{"a b", "1&2"}, {"n", 3}}, cb);
             },
             "POST", kAppRoot + "/debugger?a%20b=1%262&" + session + auth, "events=%5B%5D", "13"},
            {"absolute service URL",
             [&](auto cb) {
                 // A full URL on the service host is used as given, and the tokens are still added
                 // to it.
                 connect_->getWithPath(emulator_.devApiBase() + kAppRoot + "/audios", std::nullopt,
                                       cb);
             },
             "GET", "/embed" + kAppRoot + "/audios?" + session + auth, "", std::nullopt},
            {"relative path holding a URL",
             [&](auto cb) {
                 // A path that contains a URL in its query is still taken as relative to the API
                 // host, and its query is kept unescaped.
                 connect_->postWithPath("/videos/x?next=https://example.com", std::nullopt, cb);
             },
             "POST", kAppRoot + "/videos/x?next=https://example.com", session + auth,
             std::to_string((session + auth).size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request log is cleared so that each case sees only its own request.
        emulator_.clearRequests();
        DataProbe probe;
        c.send(probe.callback());
        const auto outcome = probe.outcome();
        ASSERT_FALSE(outcome.error) << *outcome.error;
        const auto log = emulator_.requests();
        ASSERT_EQ(log.size(), 1u);
        const auto& request = log[0];
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        // None of these requests may go to the storage host.
        EXPECT_NE(request.role, test::Role::Storage);
        EXPECT_EQ(request.body, c.body);
        // Only POSTs declare a body length; GET and DELETE carry no Content-Length header.
        EXPECT_EQ(request.header("Content-Length"), c.contentLength);
        EXPECT_EQ(request.header("Expect"), std::nullopt);
        if (c.method == "POST") {
            EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        }
    }
}

TEST_F(PelmarConnectIntegrationTest, CredentialsNeverReachTheStorageHostOrForeignHosts) {
    openSession();
    connect_->setClientAuthToken("client-secret");
    connect_->setServerAuthToken("server-secret");
    const std::string token = sessionToken();

    DataProbe foreign;
    // A full URL to the storage host receives only the caller's parameter and no tokens.
    connect_->getWithPath(emulator_.storageBase() + "/anything", Json{{"q", "1"}},
                          foreign.callback());
    EXPECT_FALSE(foreign.outcome().error);

    DataProbe foreignRaw;
    // A raw POST to the storage host gets an empty query and no tokens.
    connect_->postRawDataWithPath(emulator_.storageBase() + "/raw", "x", std::nullopt,
                                  foreignRaw.callback());
    EXPECT_FALSE(foreignRaw.outcome().error);

    auto [url, fields] = createVideo();
    UploadProbe uploaded;
    upload(url, fields, writeFile("clip.mp4", 5000), uploaded);
    const auto outcome = uploaded.done.outcome();
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.response->statusCode(), 201);

    const auto storage = storageRequests();
    // Three storage requests are expected: the GET, the raw POST and the upload.
    ASSERT_EQ(storage.size(), 3u);
    EXPECT_EQ(storage[0].target, "/anything?q=1&");
    EXPECT_EQ(storage[1].target, "/raw?");
    for (const auto& request : storage) {
        SCOPED_TRACE(request.target);
        // The target, body and every header are searched for the session token, both auth tokens,
        // and even the session key's name.
        for (const std::string& secret :
             {token, std::string("client-secret"), std::string("server-secret"), kSessionKey}) {
            EXPECT_EQ(request.target.find(secret), std::string::npos);
            EXPECT_EQ(request.body.find(secret), std::string::npos);
            for (const auto& [name, value] : request.headers) {
                EXPECT_EQ(value.find(secret), std::string::npos);
            }
        }
    }
    ASSERT_TRUE(storage[2].multipart);
    // The multipart body has exactly the fields the video was created with, and none were added
    // for credentials.
    EXPECT_EQ(storage[2].multipart->fields.size(), fields.size());
}

TEST_F(PelmarConnectIntegrationTest, WithoutASessionRequestsGoOutBareAndTheNextOneTriesAgain) {
    // The session endpoint fails, but the emulator still serves requests that arrive without a
    // token.
    emulator_.failSession(500, "{\"error\":\"down\"}");
    emulator_.setRequireSession(false);
    connect_->setClientAuthToken("client");

    for (int i = 0; i < 2; ++i) {
        DataProbe probe;
        connect_->getWithPath("/videos", Json{{"a", "b"}}, probe.callback());
        EXPECT_FALSE(probe.outcome().error);
    }
    // Each request tries the session again, so two requests lead to two session calls.
    EXPECT_EQ(emulator_.sessionCalls(), 2);
    const auto gets = emulator_.requestsMatching("GET", ".*/videos");
    ASSERT_EQ(gets.size(), 2u);
    for (const auto& request : gets) {
        // Without a session, only the caller's parameter goes out: the client auth token set above
        // is also absent.
        EXPECT_EQ(request.target, kAppRoot + "/videos?a=b&");
    }
}

TEST_F(PelmarConnectIntegrationTest, AnswersAreHandedBackRawAsTextOrAsJson) {
    openSession();
    // Makes the next GET to /scripted answer with the given status and body.
    auto script = [&](int status, std::string body) {
        test::ServiceEmulator::Fault fault;
        fault.method = "GET";
        fault.pathPattern = ".*/scripted";
        fault.status = status;
        fault.body = std::move(body);
        emulator_.addFault(fault);
    };
    auto getJson = [&](bool array) {
        JsonProbe probe;
        if (array) {
            connect_->getJsonArrayWithPath("/scripted", std::nullopt, probe.callback());
        } else {
            connect_->getJsonWithPath("/scripted", std::nullopt, probe.callback());
        }
        return probe.outcome();
    };
    auto getText = [&] {
        // The string callback's answer is stored in a shared Outcome, and the wait fails with this
        // message if no callback comes.
        test::Outcome<std::optional<std::string>> text;
        connect_->getStringWithPath("/scripted", std::nullopt,
                                    [text](std::optional<std::string> answer, auto, auto) {
                                        text.set(std::move(answer));
                                    });
        return text.get("no callback came");
    };

    struct Case {
        const char* name;
        std::string body;
        bool array;
        std::optional<Json> json;
    };

    // An answer is parsed whatever its status, even 404. The result is empty when the top-level
    // kind differs from the one asked for, when the body is not JSON, and when there are no bytes;
    // none of these is an error.
    const Case cases[] = {
            {"dictionary", "{\"a\":1}", false, Json{{"a", 1}}},
            {"array", "[1,2]", true, Json::array({1, 2})},
            {"array asked as dictionary", "[1,2]", false, std::nullopt},
            {"dictionary asked as array", "{\"a\":1}", true, std::nullopt},
            {"not JSON", "<html>", false, std::nullopt},
            {"no bytes", "", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(404, c.body);
        const auto outcome = getJson(c.array);
        EXPECT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode(), 404);
        EXPECT_EQ(outcome.json, c.json);
    }

    // Text answers must be valid UTF-8: a stray 0xFF byte or an empty body gives no text.
    script(200, "h\xc3\xa9llo");
    EXPECT_EQ(getText(), "h\xc3\xa9llo");
    script(200, "bad \xff byte");
    EXPECT_EQ(getText(), std::nullopt);
    script(200, "");
    EXPECT_EQ(getText(), std::nullopt);
}

// Parsed JSON takes many times its text, so answers read as JSON or text have a cap of their
// own, far below the one raw answers (pictures) keep; announced or not, a larger one is an error.
TEST_F(PelmarConnectIntegrationTest, ServiceAnswersReadAsJsonOrTextHaveTheirOwnCap) {
    openSession();
    const auto cap = static_cast<size_t>(PelmarConnect::kMaxServiceAnswerBytes);
    // Builds a JSON object of exactly size bytes. {"a":" and "} add 8 bytes, so size 20 holds 12
    // x's.
    const auto jsonOfSize = [](size_t size) {
        return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}";
    };
    // This server sends cap + 1 bytes in chunks, so the answer's length is never announced ahead
    // of the body.
    test::ScriptedHttpServer unannounced([&](const test::ScriptedRequest&) {
        test::ScriptedReply reply = test::ScriptedReply::make(200, jsonOfSize(cap + 1));
        reply.chunked = true;
        return reply;
    });
    const auto script = [&](std::string body) {
        test::ServiceEmulator::Fault fault;
        fault.method = "GET";
        fault.pathPattern = ".*/scripted";
        fault.status = 200;
        fault.body = std::move(body);
        emulator_.addFault(fault);
        return std::string("/scripted");
    };

    struct Case {
        const char* name;
        std::function<std::string()> path;
        bool fits;
    };

    const Case cases[] = {
            {"at the cap", [&] { return script(jsonOfSize(cap)); }, true},
            {"announced over the cap", [&] { return script(jsonOfSize(cap + 1)); }, false},
            {"sent over the cap without a length", [&] { return unannounced.url("/big"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonProbe json;
        // path() is called once for each request, so the scripted cases add a fresh fault before
        // each fetch.
        connect_->getJsonWithPath(c.path(), std::nullopt, json.callback());
        const auto parsed = json.outcome();
        test::Outcome<std::optional<Error>> text;
        connect_->getStringWithPath(c.path(), std::nullopt,
                                    [text](auto, auto, auto error) { text.set(std::move(error)); });
        const auto textError = text.get("no callback came");
        if (c.fits) {
            EXPECT_FALSE(parsed.error);
            ASSERT_TRUE(parsed.json);
            // At exactly the cap, the whole answer parses, and its string keeps cap - 8
            // characters.
            EXPECT_EQ((*parsed.json)["a"].get_ref<const std::string&>().size(), cap - 8);
            EXPECT_FALSE(textError);
        } else {
            EXPECT_FALSE(parsed.json);
            // Over the cap, JSON and text reads both fail with the data-length error, whether the
            // size was announced or only seen while reading.
            EXPECT_THAT(parsed.error, test::IsError(net::kURLErrorDomain,
                                                    net::kURLErrorDataLengthExceedsMaximum));
            EXPECT_THAT(textError, test::IsError(net::kURLErrorDomain,
                                                 net::kURLErrorDataLengthExceedsMaximum));
        }
        // Raw answers keep the shared session's cap.
        DataProbe raw;
        connect_->getWithPath(c.path(), std::nullopt, raw.callback());
        const auto bytes = raw.outcome();
        EXPECT_FALSE(bytes.error);
        // The raw read gets every byte with no error, cap + 1 bytes included.
        EXPECT_EQ(bytes.data ? bytes.data->size() : 0, c.fits ? cap : cap + 1);
    }
}

// A queue that keeps every block it is given until the test runs them.
class HeldQueue final : public dispatch::Queue {
public:
    HeldQueue() : Queue("held") {}

    // Stores the block without running it. Only the block that makes the list's size one signals
    // firstBlock_, and it does so after the lock is released.
    void async(Block block) override {
        bool first = false;
        {
            MutexLock lock(mutex_);
            blocks_.push_back(std::move(block));
            first = blocks_.size() == 1;
        }
        if (first) {
            firstBlock_.set(true);
        }
    }

    // Suspending and resuming do nothing, and the queue always reports itself suspended.
    void suspend() override {}

    void resume() override {}

    bool isSuspended() const override { return true; }

    // Whether a block came (waits for the first one).
    bool hasBlock() const { return firstBlock_.arrives(); }

    // The blocks are swapped out under the lock and run after it is released, so a block that
    // calls async cannot deadlock on mutex_. Blocks added while they run wait for the next runAll.
    void runAll() {
        std::vector<Block> blocks;
        {
            MutexLock lock(mutex_);
            blocks.swap(blocks_);
        }
        for (auto& block : blocks) {
            block();
        }
    }

protected:
    // Runs synchronous work at once on the calling thread.
    void runSync(const std::function<void()>& fn) override { fn(); }

private:
    Mutex mutex_;
    std::vector<Block> blocks_ PELMAR_GUARDED_BY(mutex_);
    test::Outcome<bool> firstBlock_;
};

// A large JSON answer is parsed off the queue on which every request's completion runs: while
// its parse waits, a small request made after it completes, and the large one's callback comes
// once its parse ran, with every key in the order sent.
TEST_F(PelmarConnectIntegrationTest, ALargeAnswerIsParsedWithoutHoldingUpOtherCompletions) {
    openSession();
    auto parseQueue = std::make_shared<HeldQueue>();
    // Answers handed off for parsing go to this held queue, where they wait until runAll.
    connect_->setParseQueue(parseQueue);
    // 20,000 keys, from k0 to k19999.
    constexpr int kKeys = 20000;
    std::string large = "{";
    for (int i = 0; i < kKeys; ++i) {
        large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // The trailing comma becomes the closing brace.
    large.back() = '}';
    // The body must be larger than the inline-parse limit; otherwise it would be parsed in place
    // and never reach the held queue.
    ASSERT_GT(large.size(), PelmarConnect::kInlineParseBytes);
    const auto script = [&](const std::string& path, std::string body) {
        test::ServiceEmulator::Fault fault;
        fault.method = "GET";
        fault.pathPattern = ".*" + path;
        fault.status = 200;
        fault.body = std::move(body);
        emulator_.addFault(fault);
    };
    script("/large", large);
    script("/small", R"({"a":1})");
    Mutex mutex;
    std::vector<std::string> events;
    // Wraps the probe's callback so that the event's name is recorded under the mutex before the
    // callback is forwarded.
    const auto record = [&](std::string event, const JsonProbe& probe) {
        return [&, event, callback = probe.callback()](std::optional<Json> json, auto response,
                                                       auto error) {
            {
                MutexLock lock(mutex);
                events.push_back(event);
            }
            callback(std::move(json), std::move(response), std::move(error));
        };
    };

    JsonProbe largeAnswer;
    connect_->getJsonWithPath("/large", std::nullopt, record("large", largeAnswer));
    // The large answer's parse is waiting on the held queue before the small request is sent.
    ASSERT_TRUE(parseQueue->hasBlock()) << "the large answer was not handed to the parse queue";
    JsonProbe smallAnswer;
    connect_->getJsonWithPath("/small", std::nullopt, record("small", smallAnswer));
    // The small answer completes while the large one is still waiting.
    EXPECT_EQ(smallAnswer.outcome().json, (Json{{"a", 1}}));
    parseQueue->runAll();
    const auto parsed = largeAnswer.outcome();

    ASSERT_TRUE(parsed.json);
    ASSERT_EQ(parsed.json->size(), static_cast<size_t>(kKeys));
    // Keys come back in the order they were sent. Sorting them as text would make "k9999" the last
    // key, not k19999.
    EXPECT_EQ(parsed.json->begin().key(), "k0");
    EXPECT_EQ(std::prev(parsed.json->end()).key(), "k" + std::to_string(kKeys - 1));
    EXPECT_EQ(parsed.json->at("k12345"), 12345);
    MutexLock lock(mutex);
    // The small request completed first, even though it was sent second.
    EXPECT_EQ(events, (std::vector<std::string>{"small", "large"}));
}

TEST_F(PelmarConnectIntegrationTest, RequestsThatCannotBeSentCallBackWithAnError) {
    openSession();

    struct Case {
        const char* name;
        std::string path;
        long code;
    };

    // A blank in the path fails before anything is sent. Port 1 on the loopback address refuses
    // the connection.
    const Case cases[] = {
            {"blank in path", "/videos/a b", net::kURLErrorBadURL},
            {"refused connection", "http://127.0.0.1:1/refused", net::kURLErrorCannotConnectToHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataProbe probe;
        connect_->getWithPath(c.path, std::nullopt, probe.callback());
        const auto outcome = probe.outcome();
        EXPECT_THAT(outcome.error, test::IsError(net::kURLErrorDomain, c.code));
        // A request that never went out still calls back on the shared queue, with no data.
        EXPECT_TRUE(outcome.onSharedQueue);
        EXPECT_FALSE(outcome.data);
    }

    JsonProbe json;
    // The JSON reader reports the same bad-URL error and gives no JSON.
    connect_->getJsonWithPath("/videos/a b", std::nullopt, json.callback());
    const auto outcome = json.outcome();
    EXPECT_FALSE(outcome.json);
    EXPECT_THAT(outcome.error, test::IsError(net::kURLErrorDomain, net::kURLErrorBadURL));
}

TEST_F(PelmarConnectIntegrationTest, ErrorReportDecodesToTheExactJson) {
    // The message holds quotes, an ampersand, a plus, a percent sign, a backslash and a newline,
    // each of which needs escaping when encoded as form data or JSON.
    const std::string item = "upload \"failed\" & retried + 100% \\ done\n";
    facade_->logError(item);
    // Waits until a report to /debugger appears in the log with a nonzero status, meaning it was
    // answered.
    ASSERT_TRUE(emulator_.waitForRequests(
            [](const auto& log) {
                return std::any_of(log.begin(), log.end(), [](const test::LoggedRequest& r) {
                    return r.path.ends_with("/debugger") && r.status != 0;
                });
            },
            kPatience));

    const auto reports = emulator_.debugReports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].events) << reports[0].error;
    const Json& events = *reports[0].events;
    ASSERT_TRUE(events.is_array());
    ASSERT_EQ(events.size(), 1u);
    // The time is taken from the report itself, because it is set when the report is sent.
    const int64_t time = events[0]["time"].get<int64_t>();
    Json expected = Json::array({Json::object()});
    expected[0]["message"] = item;
    expected[0]["source"] = "pelmar.mobile.sdk";
    expected[0]["lineno"] = 0;
    expected[0]["colno"] = 0;
    expected[0]["time"] = time;
    // The report must hold exactly one event, with these keys and values and nothing else.
    EXPECT_EQ(events.dump(), expected.dump());
    // The body on the wire equals the one errorReportBody builds from the same message and time.
    EXPECT_EQ(reports[0].body, Pelmar::errorReportBody(item, time));
    const auto posts = emulator_.requestsMatching("POST", ".*/debugger");
    ASSERT_EQ(posts.size(), 1u);
    // The report goes to /debugger with the session token in its query.
    EXPECT_EQ(posts[0].target, kAppRoot + "/debugger?" + kSessionKey + "=" + sessionToken() + "&");
}

TEST(PelmarConnectTest, FormatURLRequestRendersTheRequestForDiagnostics) {
    net::URLRequest get("https://example.com/v1/x?a=1&");
    // The query is dropped from the URL shown, and a GET without a body shows nil.
    EXPECT_EQ(PelmarConnect::formatURLRequest(get),
              "\n-- REQUEST -----------------\nURL: https://example.com/v1/x\nMETHOD: GET\n"
              "BODY: nil\n----------------------------\n");

    net::URLRequest post("https://example.com/v1/x");
    post.httpMethod = "POST";
    post.setValue("application/x-www-form-urlencoded", "Content-Type");
    post.setValue("4", "Content-Length");
    post.httpBody = "a=1&";
    // Headers are listed in the order they were set, followed by the body text.
    EXPECT_EQ(PelmarConnect::formatURLRequest(post),
              "\n-- REQUEST -----------------\nURL: https://example.com/v1/x\nMETHOD: POST\n"
              "Content-Type: application/x-www-form-urlencoded\nContent-Length: 4\n"
              "BODY: a=1&\n----------------------------\n");

    net::URLRequest binary;
    binary.httpMethod = "";
    binary.httpBody = "\xff\xd8";
    // A request with no URL, an empty method and a body that is not valid UTF-8 shows nil for each
    // of the three.
    EXPECT_EQ(PelmarConnect::formatURLRequest(binary),
              "\n-- REQUEST -----------------\nURL: nil\nMETHOD: nil\n"
              "BODY: nil\n----------------------------\n");
}

// What the client sends, rendered for the debug log: the application token, the session token
// and the auth tokens never show, wherever the request carries them.
TEST_F(PelmarConnectIntegrationTest, RequestsRenderedForTheDebugLogShowNoToken) {
    openSession();
    connect_->setClientAuthToken("CLIENT-SECRET");
    connect_->setServerAuthToken("SERVER-SECRET");
    DataProbe post;
    const auto postTask =
            connect_->postWithPath("/videos", Json{{"title", "clip"}}, post.callback());
    DataProbe get;
    const auto getTask = connect_->getWithPath("/videos", Json{{"q", "x"}}, get.callback());
    ASSERT_FALSE(post.outcome().error);
    ASSERT_FALSE(get.outcome().error);
    ASSERT_TRUE(postTask && getTask);
    // A request built by hand carries the session token as a header named by the session key and
    // the server token as another header, and percent-encodes the session token into its body.
    net::URLRequest byHand(emulator_.apiBase() + kAppRoot + "/debugger");
    byHand.httpMethod = "POST";
    byHand.setValue(sessionToken(), kSessionKey);
    byHand.setValue("SERVER-SECRET", "server_auth");
    byHand.httpBody = "events=" + foundation::percentEncode("[\"" + sessionToken() + "\"]");

    // Debug logging is switched on, and the diagnostic channel is captured.
    facade_->enableDebugLogs = true;
    foundation::LogCapture log(foundation::LogChannel::Diagnostic);
    for (const net::URLRequest& request :
         {postTask->originalRequest(), getTask->originalRequest(), byHand}) {
        facade_->log(PelmarConnect::formatURLRequest(request));
    }
    std::string text;
    for (const std::string& line : log.lines()) {
        text += line + "\n";
    }
    // The application id, the session token and both auth tokens must be absent from the whole
    // log.
    for (const std::string& secret :
         {test::kApp, sessionToken(), std::string("CLIENT-SECRET"), std::string("SERVER-SECRET")}) {
        EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
    // The session key is shown as its prefix followed by ***.
    const std::string masked = std::string(PelmarConnect::kSessionKeyPrefix) + "***";
    // The application id in the path is replaced by ***.
    EXPECT_THAT(text, HasSubstr("URL: " + emulator_.apiBase()
                                + "/v1/applications/***/videos\n"
                                  "METHOD: GET\n"));
    EXPECT_THAT(text, HasSubstr("Content-Type: application/x-www-form-urlencoded\n"));
    // In a form body, the session and auth values are masked while the caller's title is left as
    // it is.
    EXPECT_THAT(text, HasSubstr("BODY: title=clip&" + masked
                                + "=***&client_auth=***&server_auth=***&\n"));
    // Header values are masked, and so is a token inside a percent-encoded body.
    EXPECT_THAT(text,
                HasSubstr(masked + ": ***\nserver_auth: ***\nBODY: events=%5B%22***%22%5D\n"));
}

// A service whose calls, but "/session", are redirected: to another host (127.0.0.2) or, for
// paths under "/here/", to "/landing" on the service itself.
class PelmarConnectRedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        facade_ = std::make_shared<Pelmar>(test::kApp);
        auto& config = facade_->config();
        // All four service URLs point at the scripted service, so each request goes to it.
        const std::string base = service_.url("");
        config.setServerAPIUrl(base);
        config.setCdnAPIUrl(base);
        config.setDevServerApiUrl(base);
        config.setFileServerUrl(base);
        connect_ = facade_->connect();
        ASSERT_TRUE(connect_);
        // An auth token is set so that each request carries a credential.
        connect_->setClientAuthToken("SECRET-AUTH");
    }

    void TearDown() override {
        connect_.reset();
        facade_.reset();
    }

    test::TempSandbox sandbox_;
    test::ScriptedHttpServer elsewhere_{
            [](const test::ScriptedRequest&) { return test::ScriptedReply::make(200, "taken"); },
            "127.0.0.2"};
    // Declared after elsewhere_, whose URL its handler uses, so elsewhere_ is built first and
    // destroyed last.
    test::ScriptedHttpServer service_{[this](const test::ScriptedRequest& request) {
        // Routes on the path with the query removed.
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path == kAppRoot + "/session") {
            return test::ScriptedReply::make(200, R"({"token":"SECRET-SESSION"})");
        }
        if (path == kAppRoot + "/landing") {
            return test::ScriptedReply::make(200, "landed");
        }
        if (path.starts_with(kAppRoot + "/here/")) {
            // A 307 keeps the method and body, so a POST under /here/ is redirected to /landing on
            // the same host.
            return test::ScriptedReply::make(307, "moved", kAppRoot + "/landing");
        }
        // Any other path is redirected to the other host: POST with 307, other methods with 302.
        return test::ScriptedReply::make(request.method == "POST" ? 307 : 302, "moved",
                                         elsewhere_.url("/take"));
    }};
    std::shared_ptr<Pelmar> facade_;
    std::shared_ptr<PelmarConnect> connect_;
};

TEST_F(PelmarConnectRedirectTest, RequestsWithTokensFollowNoRedirectToAnotherHost) {
    const struct {
        const char* name;
        std::function<void(PelmarConnect::DataCallback)> send;
    } cases[] = {
            {"post",
             [&](auto cb) {
                 connect_->postWithPath("/videos", Json{{"t", "a"}}, cb);
             }},
            {"get", [&](auto cb) { connect_->getWithPath("/videos", std::nullopt, cb); }},
            {"raw post",
             [&](auto cb) { connect_->postRawDataWithPath("/debugger", "events=x", {}, cb); }},
    };

    // Each request fails with the cross-origin redirect error and no data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataProbe probe;
        c.send(probe.callback());
        const auto outcome = probe.outcome();
        EXPECT_THAT(outcome.error,
                    test::IsError(net::kURLErrorDomain, net::kURLErrorRedirectToAnotherOrigin));
        EXPECT_FALSE(outcome.data);
    }
    // The other host never received a request.
    EXPECT_TRUE(elsewhere_.requests().empty());

    // Within the service the redirect is followed, the body sent again.
    DataProbe here;
    connect_->postWithPath("/here/videos", Json{{"t", "a"}}, here.callback());
    const auto outcome = here.outcome();
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.data, "landed");
    const auto seen = service_.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().target, kAppRoot + "/landing");
    // The redirected POST sends the same body again, session token included.
    EXPECT_EQ(seen.back().body, seen[seen.size() - 2].body);
    EXPECT_NE(seen.back().body.find("SECRET-SESSION"), std::string::npos);
}

}  // namespace
}  // namespace pelmar
