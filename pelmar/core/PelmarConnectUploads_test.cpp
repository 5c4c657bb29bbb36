/*
 * Integration tests for uploads made through the client, run on a fixture that talks to a service
 * emulator. Each test opens a session, asks the emulator to create a video, which yields a storage
 * URL and form fields, writes a file of a chosen size into the sandbox and passes both to upload
 * with an UploadProbe. The probe collects (sent, expected) progress pairs under its mutex and
 * records the final outcome. Faults added to the emulator (holds, cuts, scripted statuses) shape
 * how the storage host answers. Checks compare the probe with what the emulator logged and stored,
 * and with the static count of uploads in flight.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarConnect.h"
#include "pelmar/core/internal/MultipartBody.h"
#include "pelmar/core/testing/ConnectFixture.h"
#include "pelmar/platform/app/UserNotificationCenter.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/ManualClock.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/Matchers.h"
#include "testing/ServiceEmulator.h"

// The client's uploads: the multipart body and its progress, one upload at a time, cancelling,
// failed transfers and uploads that cannot start, the background notice, and requests still in
// flight when the facade ends.

namespace pelmar {
namespace {

using test::DataProbe;
using test::kPatience;
using test::PelmarConnectIntegrationTest;
using test::UploadProbe;

TEST_F(PelmarConnectIntegrationTest, UploadStreamsTheExactMultipartBodyWithProgress) {
    openSession();
    auto [url, fields] = createVideo();
    // 3 * 1024 * 1024 + 17 = 3,145,745 bytes, so the file's size alone can be checked against what
    // the emulator stored.
    const size_t fileSize = 3 * 1024 * 1024 + 17;
    const auto file = writeFile("clip.mp4", fileSize);
    int64_t fieldBytes = 0;
    // Each form field adds 87 bytes plus its key's length plus its value's length. A string value
    // counts its text; any other value counts its JSON dump, so 42 counts 2. For example, a field
    // "key":"abc" adds 87 + 3 + 3 = 93.
    for (const auto& [key, value] : fields.items()) {
        fieldBytes += 87 + static_cast<int64_t>(key.size())
                      + static_cast<int64_t>(value.is_string() ? value.get<std::string>().size()
                                                               : value.dump().size());
    }
    // The whole body is 181 fixed bytes plus the field bytes plus the file. With no fields this
    // would be 181 + 3,145,745 = 3,145,926.
    const int64_t bodySize = 181 + fieldBytes + static_cast<int64_t>(fileSize);

    UploadProbe probe;
    auto task = upload(url, fields, file, probe);
    ASSERT_TRUE(task);
    // From here on everything is read from the finished upload: its error, the thread it came on,
    // its response and its data.
    const auto outcome = probe.done.outcome();

    ASSERT_FALSE(outcome.error) << *outcome.error;
    // The completion must not arrive on the main thread.
    EXPECT_FALSE(outcome.onMainThread);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 201);
    ASSERT_TRUE(outcome.data);
    const Json answer = Json::parse(*outcome.data);
    const auto stored = emulator_.uploads();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].size, fileSize);
    // The hash in the storage host's answer must equal the one the emulator computed over the
    // bytes it kept, which proves the file arrived intact.
    EXPECT_EQ(answer["sha256"], stored[0].sha256);
    // The stored name is "file.mp4" although the local file is clip.mp4, so the part's file name
    // does not come from the local path.
    EXPECT_EQ(stored[0].fileName, "file.mp4");
    EXPECT_EQ(stored[0].contentType, "video/mp4");

    const auto storage = storageRequests();
    ASSERT_EQ(storage.size(), 1u);
    // The declared length must equal the computed body size exactly, so any change to the part
    // framing has to change the constants above as well.
    EXPECT_EQ(storage[0].header("Content-Length"), std::to_string(bodySize));
    EXPECT_EQ(storage[0].header("Content-Type"), core::internal::MultipartBody::contentType());
    // The request must carry no Expect header.
    EXPECT_EQ(storage[0].header("Expect"), std::nullopt);
    ASSERT_TRUE(storage[0].multipart);
    EXPECT_EQ(storage[0].multipart->fileSize, fileSize);
    // The file part's header as it went over the wire: no empty parameter after the file name,
    // which strict form parsers refuse (dropping the file while the host still answers success).
    const test::FieldList fileHeaders = {
            {"Content-Disposition", "form-data; name=\"file\"; filename=\"file.mp4\""},
            {"Content-Type", "video/mp4"}};
    EXPECT_EQ(storage[0].multipart->fileHeaders, fileHeaders);

    // The probe's callbacks append to progress while holding this mutex, so it is held while the
    // list is read.
    pelmar::MutexLock lock(probe.mutex);
    ASSERT_FALSE(probe.progress.empty());
    int64_t previous = 0;
    // Every report must send strictly more bytes than the one before, and its expected total must
    // always be the full body size. The last report and the task's own counter must both end at
    // that size.
    for (const auto& [sent, expected] : probe.progress) {
        EXPECT_GT(sent, previous);
        EXPECT_EQ(expected, bodySize);
        previous = sent;
    }
    EXPECT_EQ(probe.progress.back().first, bodySize);
    EXPECT_EQ(task->countOfBytesSent(), bodySize);
}

// Its emulator keeps an idle connection open far longer than a loaded machine takes between two
// requests, so that a test can count on the next request reusing it.
class PelmarConnectKeptAliveTest : public PelmarConnectIntegrationTest {
protected:
    // Builds the base fixture with the emulator options below in place of the defaults.
    PelmarConnectKeptAliveTest() : PelmarConnectIntegrationTest(options()) {}

private:
    static test::ServiceEmulator::Options options() {
        test::ServiceEmulator::Options options;
        // An idle connection is kept open for 120 seconds.
        options.keepAlive = std::chrono::seconds(120);
        return options;
    }
};

// A kept-alive connection that dies after taking the whole body, without an answer, makes the
// transfer send the body again on a new connection. The caller's count never goes back: it
// reports the most bytes sent so far, growing to the body's size once.
TEST_F(PelmarConnectKeptAliveTest, ProgressNeverGoesBackWhenTheBodyIsSentAgain) {
    openSession();
    // A first upload leaves a connection to the storage host open for the next to reuse.
    auto [firstUrl, firstFields] = createVideo();
    UploadProbe first;
    // This first upload of 64 KiB must succeed before the fault is added, so the fault cannot
    // touch it.
    upload(firstUrl, firstFields, writeFile("first.mp4", 64 * 1024), first);
    ASSERT_FALSE(first.done.outcome().error);

    auto [url, fields] = createVideo();
    test::ServiceEmulator::Fault cut;
    cut.method = "POST";
    cut.role = test::Role::Storage;
    cut.pathPattern = ".*";
    // 64 MiB is far above the second body of 2 MiB + 5 bytes, so the cut can only come once the
    // whole body has been read.
    cut.cutRequestAfter = 64ULL * 1024 * 1024;  // the whole body is read, then no answer
    emulator_.addFault(cut);
    UploadProbe probe;
    upload(url, fields, writeFile("second.mp4", 2 * 1024 * 1024 + 5), probe);
    const auto outcome = probe.done.outcome();
    ASSERT_FALSE(outcome.error) << *outcome.error;
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 201);
    // Three storage requests are expected: the first upload, the attempt that was cut, and the
    // resend.
    ASSERT_EQ(storageRequests().size(), 3u) << "the second body went out twice";

    pelmar::MutexLock lock(probe.mutex);
    ASSERT_FALSE(probe.progress.empty());
    int64_t previous = 0;
    // The check runs across both attempts: the resend must not report any byte count that is
    // already listed.
    for (const auto& [sent, expected] : probe.progress) {
        EXPECT_GT(sent, previous);
        previous = sent;
    }
    // The final report reaches the expected total, and the loop has shown every earlier report was
    // below it.
    EXPECT_EQ(previous, probe.progress.back().second);
}

TEST_F(PelmarConnectIntegrationTest, UploadsRunOneAtATimeInRequestOrder) {
    openSession();
    // All four videos are created before any upload starts, so the uploads are requested back to
    // back.
    constexpr int kUploads = 4;
    std::vector<std::pair<std::string, Json>> created;
    for (int i = 0; i < kUploads; ++i) {
        created.push_back(createVideo());
    }
    pelmar::Mutex mutex;
    std::vector<std::pair<int, std::string>> events;  // filled by the callbacks, each holding mutex
    std::vector<std::unique_ptr<UploadProbe>> probes;
    for (int i = 0; i < kUploads; ++i) {
        probes.push_back(std::make_unique<UploadProbe>());
        // Upload i's file is 1 MiB + i bytes, so each stored entry can be matched to its index by
        // size alone.
        upload(created[i].first, created[i].second,
               writeFile("clip" + std::to_string(i) + ".mp4", 1024 * 1024 + i), *probes[i],
               [&, i](const std::string& what) {
                   pelmar::MutexLock lock(mutex);
                   events.emplace_back(i, what);
               });
    }
    for (auto& probe : probes) {
        EXPECT_FALSE(probe->done.outcome().error);
    }

    // The emulator never saw two storage uploads open at the same time.
    EXPECT_EQ(emulator_.maxConcurrentUploads(), 1u);
    pelmar::MutexLock lock(mutex);
    // current is the only index allowed to have events; it moves to the next index on "done".
    // Events (0,x),(0,done),(1,x) pass, while (0,x),(1,x) fails on the second event.
    int current = 0;
    for (const auto& [index, what] : events) {
        // Nothing of upload i+1 happens before upload i is done.
        ASSERT_EQ(index, current) << what;
        if (what == "done") {
            ++current;
        }
    }
    // All four uploads must have reached "done".
    EXPECT_EQ(current, kUploads);
    const auto stored = emulator_.uploads();
    ASSERT_EQ(stored.size(), static_cast<size_t>(kUploads));
    // The stored entries follow request order: entry i has upload i's size and carries an id found
    // in upload i's URL.
    for (int i = 0; i < kUploads; ++i) {
        EXPECT_EQ(stored[i].size, 1024u * 1024 + i);
        EXPECT_NE(created[i].first.find(stored[i].uploadId), std::string::npos);
    }
}

TEST_F(PelmarConnectIntegrationTest, CancelEndsRunningAndWaitingUploadsAndTheNextOneRuns) {
    openSession();
    test::ServiceEmulator::Fault hold;
    hold.role = test::Role::Storage;
    // The hold applies to every storage request under /upload/, so the first upload that reaches
    // the host stays unanswered.
    hold.pathPattern = "/upload/.*";
    hold.hold = true;
    emulator_.addFault(hold);
    auto first = createVideo();
    auto second = createVideo();
    auto third = createVideo();
    UploadProbe running;
    UploadProbe waiting;
    UploadProbe last;
    auto runningTask = upload(first.first, first.second, writeFile("a.mp4", 4000), running);
    auto waitingTask = upload(second.first, second.second, writeFile("b.mp4", 4000), waiting);
    upload(third.first, third.second, writeFile("c.mp4", 4000), last);
    // Only one request is held, because the other two uploads are queued behind it.
    ASSERT_TRUE(emulator_.waitForHeld(1, kPatience));
    // All three count as in flight: one sending and two waiting.
    EXPECT_EQ(PelmarConnect::uploadsInFlight(), 3);

    // The waiting upload is cancelled from another thread, and that thread is joined before its
    // outcome is read.
    std::thread([&] { waitingTask->cancel(); }).join();
    // A queued upload that is cancelled still completes, with the cancellation error.
    const auto cancelledWaiting = waiting.done.outcome();
    EXPECT_THAT(cancelledWaiting.error,
                test::IsError(net::kURLErrorDomain, net::kURLErrorCancelled));

    // Cancelling the held upload ends it with the same error and lets the queue move on.
    runningTask->cancel();
    const auto cancelledRunning = running.done.outcome();
    EXPECT_THAT(cancelledRunning.error,
                test::IsError(net::kURLErrorDomain, net::kURLErrorCancelled));

    const auto finished = last.done.outcome();
    ASSERT_FALSE(finished.error) << *finished.error;
    EXPECT_EQ(finished.response->statusCode(), 201);
    const auto stored = emulator_.uploads();
    // Only the third upload was stored; neither cancelled upload left anything.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(third.first.find(stored[0].uploadId), std::string::npos);
    pelmar::MutexLock lock(waiting.mutex);
    // The cancelled queued upload never reported progress, so it never began sending.
    EXPECT_TRUE(waiting.progress.empty());
}

TEST_F(PelmarConnectIntegrationTest, FailedTransfersAreReportedAsTheyAreAndFreeTheQueue) {
    openSession();

    struct Case {
        const char* name;
        test::ServiceEmulator::Fault fault;
        // For a transport failure this holds the expected URL error code. When it is empty, the
        // transfer is expected to end with an HTTP status instead.
        std::optional<long> errorCode;
        long status;
    };

    test::ServiceEmulator::Fault cut;
    cut.role = test::Role::Storage;
    // The cut comes after 200,000 bytes, well inside the 2 MiB body sent below, so the connection
    // drops mid-body.
    cut.cutRequestAfter = 200000;
    test::ServiceEmulator::Fault failure;
    failure.role = test::Role::Storage;
    failure.status = 500;
    failure.body = "{\"error\":\"storage down\"}";
    const Case cases[] = {
            {"connection cut mid-body", cut, net::kURLErrorNetworkConnectionLost, 0},
            {"500 from storage", failure, std::nullopt, 500},
    };
    // Each case is taken by value so that its fault's path pattern can be set on the copy.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.fault.pathPattern = "/upload/.*";
        emulator_.addFault(c.fault);
        auto failing = createVideo();
        auto following = createVideo();
        // Stored uploads build up across cases, so the count is taken before each case begins.
        const size_t storedBefore = emulator_.uploads().size();
        UploadProbe failed;
        UploadProbe next;
        // A large failing upload is queued with a small one behind it; the small one shows that
        // the failure frees the queue.
        upload(failing.first, failing.second, writeFile("big.mp4", 2 * 1024 * 1024), failed);
        upload(following.first, following.second, writeFile("small.mp4", 1000), next);

        const auto outcome = failed.done.outcome();
        // A cut connection surfaces as an error. A 500 is not an error: it arrives as a response
        // whose status and body are passed through unchanged.
        if (c.errorCode) {
            EXPECT_THAT(outcome.error, test::IsError(net::kURLErrorDomain, *c.errorCode));
        } else {
            EXPECT_FALSE(outcome.error);
            ASSERT_TRUE(outcome.response);
            EXPECT_EQ(outcome.response->statusCode(), c.status);
            EXPECT_EQ(outcome.data, failure.body);
        }
        const auto after = next.done.outcome();
        EXPECT_FALSE(after.error);
        // Only the following upload was stored; nothing of the failed one.
        const auto stored = emulator_.uploads();
        ASSERT_EQ(stored.size(), storedBefore + 1);
        EXPECT_EQ(stored.back().size, 1000u);
        EXPECT_NE(following.first.find(stored.back().uploadId), std::string::npos);
        // After both uploads end, no upload may remain counted as in flight.
        EXPECT_EQ(PelmarConnect::uploadsInFlight(), 0);
        // Faults are cleared so that this case's fault cannot reach the next case's uploads.
        emulator_.clearFaults();
    }
}

TEST_F(PelmarConnectIntegrationTest, UploadsThatCannotStartFailWithAnErrorAndFreeTheQueue) {
    openSession();
    auto [url, fields] = createVideo();
    const auto file = writeFile("clip.mp4", 1000);
    Json unsafe = fields;
    // A field name containing a double quote is added to otherwise valid fields.
    unsafe["bad\"name"] = "x";

    struct Case {
        const char* name;
        std::string url;
        Json fields;
        std::filesystem::path file;
        std::string domain;
        long code;
    };

    // Each case fails at a different point: a source file that does not exist, a URL with a blank,
    // and an unsafe field name. Each expects its own error domain and code.
    const Case cases[] = {
            {"missing source", url, fields, sandbox_.root() / "gone.mp4",
             std::string(net::kURLErrorDomain), net::kURLErrorFileDoesNotExist},
            {"unparsable URL", emulator_.storageBase() + "/up load", fields, file,
             std::string(net::kURLErrorDomain), net::kURLErrorBadURL},
            {"unsafe field name", url, unsafe, file,
             std::string(core::internal::kMultipartErrorDomain),
             core::internal::kMultipartErrorUnsafeField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadProbe failed;
        // Each failed start must still call back with an error and leave nothing counted in
        // flight.
        upload(c.url, c.fields, c.file, failed);
        const auto outcome = failed.done.outcome();
        EXPECT_THAT(outcome.error, test::IsError(c.domain, c.code));
        EXPECT_EQ(PelmarConnect::uploadsInFlight(), 0);
    }
    // None of the failed attempts stored anything.
    EXPECT_TRUE(emulator_.uploads().empty());
    // A valid upload afterwards still succeeds, so the failures left the queue able to run.
    UploadProbe good;
    upload(url, fields, file, good);
    EXPECT_FALSE(good.done.outcome().error);
    EXPECT_EQ(emulator_.uploads().size(), 1u);
}

TEST_F(PelmarConnectIntegrationTest, BackgroundNoticeOnlyWhileUploadsRunAndWakeupInventsNothing) {
    // A manual clock is installed so that the trigger date can be compared against a known wall
    // time.
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::setClock(clock);
    auto& notifications = app::UserNotificationCenter::current();
    notifications.removeAllPendingNotificationRequests();

    // Entering the background with no upload running must schedule nothing.
    connect_->applicationDidEnterBackground();
    EXPECT_TRUE(notifications.pendingNotificationRequests().empty());

    openSession();
    test::ServiceEmulator::Fault hold;
    hold.role = test::Role::Storage;
    hold.pathPattern = "/upload/.*";
    hold.hold = true;
    emulator_.addFault(hold);
    auto [url, fields] = createVideo();
    UploadProbe held;
    upload(url, fields, writeFile("clip.mp4", 3000), held);
    ASSERT_TRUE(emulator_.waitForHeld(1, kPatience));

    // With an upload held in flight, entering the background schedules exactly one notification.
    connect_->applicationDidEnterBackground();
    const auto pending = notifications.pendingNotificationRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].content.title, "App Needs To Run in Foreground");
    EXPECT_EQ(pending[0].content.body,
              "Please switch back to this app to continue the video upload");
    EXPECT_FALSE(pending[0].content.sound);
    EXPECT_FALSE(pending[0].content.badge);
    EXPECT_EQ(pending[0].content.userInfo, Json::object());
    ASSERT_TRUE(pending[0].trigger);
    EXPECT_FALSE(pending[0].trigger->repeats);
    // The trigger fires once, at the local date components of the clock's wall time plus 10.
    EXPECT_EQ(pending[0].trigger->dateMatching, app::DateComponents::local(clock->wallNow() + 10));
    EXPECT_EQ(pending[0].identifier.size(), 36u);

    // Neither wakeup signal may finish the held upload: its answer must not have arrived yet.
    connect_->appWakeupSignalTaskComplete("uploadingSession");
    connect_->appWakeupSignalTaskComplete("/videos/v/streams/s/video_submit");
    EXPECT_FALSE(held.done.answer.arrives(std::chrono::seconds(0)));
    // Only releasing the held request lets the upload finish with 201.
    emulator_.releaseHeld();
    const auto outcome = held.done.outcome();
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.response->statusCode(), 201);

    // The notifications and the default clock are restored so that later tests do not see them.
    notifications.removeAllPendingNotificationRequests();
    dispatch::setClock(nullptr);
}

TEST_F(PelmarConnectIntegrationTest, RequestsInFlightWhenTheFacadeEndsStillCallBack) {
    test::ServiceEmulator::Fault hold;
    hold.method = "POST";
    // Holding the session POST keeps the GET below waiting for its token.
    hold.pathPattern = ".*/session";
    hold.hold = true;
    emulator_.addFault(hold);
    DataProbe probe;
    connect_->getWithPath("/videos", std::nullopt, probe.callback());
    ASSERT_TRUE(emulator_.waitForHeld(1, kPatience));
    // The client and then the facade are released while the request is still held, and only then
    // is the hold lifted.
    connect_.reset();
    facade_.reset();
    emulator_.releaseHeld();

    const auto outcome = probe.outcome();
    // The pending callback still arrives, with the cancellation error.
    EXPECT_THAT(outcome.error, test::IsError(net::kURLErrorDomain, net::kURLErrorCancelled));
}

}  // namespace
}  // namespace pelmar
