// RTMPClient against a real nginx RTMP server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelmar/live/FLVMuxer.h"
#include "pelmar/live/MediaCallback.h"
#include "pelmar/live/RTMPClient.h"
#include "pelmar/live/testing/H264Fixture.h"
#include "pelmar/platform/foundation/Console.h"
#include "testing/Matchers.h"
#include "testing/NginxRtmpServer.h"
#include "testing/TempDir.h"

namespace pelmar::live {
namespace {

using namespace std::chrono_literals;
using test::NginxRtmpServer;

// What a client reports, waited for without sleeping.
class Events {
public:
    // Each lambda captures `this`, so these Events must outlive every client built from them.
    // Errors and starts notify `changed_` for the waits below. Stops are only counted, since they
    // come on the thread that closes and are read after Close returns.
    RTMPClient::Callbacks Callbacks() {
        return {[this](std::string e) {
                    std::lock_guard lock(mutex_);
                    errors_.push_back(std::move(e));
                    changed_.notify_all();
                },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++starts_;
                    changed_.notify_all();
                },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++stops_;
                }};
    }

    // Waits up to `timeout` for an error; all errors so far.
    std::vector<std::string> WaitForError(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a 0 ms wait returns at once with what has
        // arrived. All errors are returned even when the wait times out with none.
        changed_.wait_for(lock, timeout, [this] { return !errors_.empty(); });
        return errors_;
    }

    int starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

    // Waits up to `timeout` for the start, told on the client's receiving thread.
    int WaitForStart(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // Starts come on the client's receiver thread, so a caller must wait here rather than read
        // `starts()` straight after Put.
        changed_.wait_for(lock, timeout, [this] { return starts_ > 0; });
        return starts_;
    }

    int stops() {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> errors_;
    int starts_ = 0;
    int stops_ = 0;
};

// A client fed by an FLV muxer with one H.264 track.
struct Publisher {
    // Members start in declaration order, so `client` is connected before `muxer` exists and
    // outlives it. The muxer's lambda captures `this`, so a Publisher must not be copied or moved.
    Publisher(const std::string& url, const std::string& name, Events& events)
        : client(std::make_shared<RTMPClient>(url, name, events.Callbacks())),
          muxer(std::make_shared<MediaCallback<FLVFrame>>(
                  [this](FLVFrame frame) { client->PutFrame(frame); })) {
        muxer.AddTrack({MediaType::Video, MediaCodec::H264});
    }

    // Each index is one 40 ms step; index 3 gives pts 0.12. Only index 0 is a key frame. The first
    // Put also makes the muxer emit its file header, which blocks in the client until publishing
    // starts.
    void Put(const std::vector<uint8_t>& data, int index) {
        MediaFrame frame(MediaType::Video, MediaCodec::H264);
        frame.Data() = data;
        frame.SetKeyFrame(index == 0);
        frame.SetPTS(0.04 * index);
        muxer.PutFrame(frame, 0);
    }

    std::shared_ptr<RTMPClient> client;
    FLVMuxer muxer;
};

class RTMPClientIntegrationTest : public ::testing::Test {
protected:
    // One server and 25 H.264 access units serve the whole suite. They are held by raw pointers
    // because they live from this hook to TearDownTestSuite, which deletes them in reverse order.
    static void SetUpTestSuite() {
        server_ = new NginxRtmpServer();
        server_->Start();
        fixtureDir_ = new test::TempDir();
        frames_ = new std::vector<std::vector<uint8_t>>(
                test::MakeH264AccessUnits(fixtureDir_->path(), 25));
    }

    static void TearDownTestSuite() {
        delete frames_;
        delete fixtureDir_;
        delete server_;
    }

    static const std::vector<std::vector<uint8_t>>& Frames() { return *frames_; }

    static NginxRtmpServer* server_;
    static test::TempDir* fixtureDir_;
    static std::vector<std::vector<uint8_t>>* frames_;
};

NginxRtmpServer* RTMPClientIntegrationTest::server_ = nullptr;
test::TempDir* RTMPClientIntegrationTest::fixtureDir_ = nullptr;
std::vector<std::vector<uint8_t>>* RTMPClientIntegrationTest::frames_ = nullptr;

// Both publishers use the same stream name on the shared server, so the second one's header tag is
// refused. The test relies on the server's status reaching errorCallback before Put throws, hence
// the 0 ms wait.
TEST_F(RTMPClientIntegrationTest, SecondPublisherOfTheSameNameGetsTheServerError) {
    Events firstEvents;
    Publisher first(server_->Url(), "twice", firstEvents);
    first.Put(Frames()[0], 0);  // publishing has started once this returns

    Events secondEvents;
    Publisher second(server_->Url(), "twice", secondEvents);
    try {
        second.Put(Frames()[0], 0);
        ADD_FAILURE() << "second publisher accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "can't start publishing");
    }
    const auto errors = secondEvents.WaitForError(0ms);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("NetStream.Publish.BadName"), std::string::npos) << errors[0];
    EXPECT_EQ(secondEvents.starts(), 0);
    EXPECT_TRUE(firstEvents.WaitForError(0ms).empty());
}

// nginx pings a quiet publisher every 2 s and drops it 1 s after an unanswered ping.
TEST_F(RTMPClientIntegrationTest, StaysConnectedThroughServerPingsWhileIdle) {
    // Declared outside the block so that stops can be read after the Publisher is destroyed.
    Events events;
    {
        Publisher publisher(server_->Url(), "idle", events);
        publisher.Put(Frames()[0], 0);
        // Five idle seconds span at least two server pings; an empty result means the client
        // answered them and kept the connection.
        EXPECT_TRUE(events.WaitForError(5s).empty());
        for (size_t i = 1; i < Frames().size(); ++i) {
            publisher.Put(Frames()[i], static_cast<int>(i));
        }
        publisher.client->Close();
    }
    EXPECT_TRUE(events.WaitForError(0ms).empty());
    EXPECT_EQ(events.starts(), 1);
    EXPECT_EQ(events.stops(), 1);
    // The server records under the stream name, and every one of the 25 access units must arrive
    // as one video packet.
    const auto packets = test::ProbeVideoPackets((server_->recordDir() / "idle.flv").string());
    EXPECT_EQ(packets.size(), Frames().size());
}

TEST_F(RTMPClientIntegrationTest, ServerKilledMidStreamIsReportedOnceAndStopsCleanly) {
    // A server of its own, so killing it leaves the shared server for the other tests.
    NginxRtmpServer doomed;
    doomed.Start();
    Events events;
    Publisher publisher(doomed.Url(), "killed", events);
    publisher.Put(Frames()[0], 0);
    publisher.Put(Frames()[1], 1);
    doomed.Kill();
    // Whichever notices first tells of it: a send that fails, or the receiver. Later frames are
    // dropped without a word.
    std::vector<std::string> reports;
    for (int i = 2; i < 2000; ++i) {
        try {
            // Cycles through indices 1..24 and never repeats key frame 0: i = 2 gives frame 3, i =
            // 25 gives 1 + 1 % 24 = frame 2.
            publisher.Put(Frames()[1 + static_cast<size_t>(i) % (Frames().size() - 1)], i);
        } catch (const std::runtime_error& e) {
            reports.emplace_back(e.what());
        }
        // If no send has failed by frame 1000, the receiver's report is waited for, up to 20 s.
        if (i == 1000 && reports.empty()) {
            // Sends into a dead connection fail at once; the receiver must have told it by now.
            const auto errors = events.WaitForError(20s);
            reports.insert(reports.end(), errors.begin(), errors.end());
        }
    }
    const auto errors = events.WaitForError(0ms);
    // Exactly one report overall. Either the first failed send threw and errorCallback stayed
    // silent, or the receiver's text came alone.
    if (reports.size() == 1 && reports[0] == "network send data failed") {
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
        EXPECT_EQ(reports, std::vector<std::string>{"netowrk recv data failed"});
    }
    // Close after a lost connection still tells publishStopCallback exactly once.
    publisher.client->Close();
    EXPECT_EQ(events.stops(), 1);
}

TEST_F(RTMPClientIntegrationTest, RefusedApplicationEndsTheWaitAtOnce) {
    Events events;
    // The server hangs up on an unknown application, so the header tag fails without waiting out
    // Options::publishTimeout.
    Publisher publisher(server_->Url("nosuchapp"), "x", events);
    EXPECT_THAT([&] { publisher.Put(Frames()[0], 0); },
                test::ThrowsWithText("can't start publishing"));
    const auto errors = events.WaitForError(0ms);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "netowrk recv data failed");
}

// A stream key and a query value that are words of the protocol's own statuses: the real
// server's statuses print their code and level whole, and nothing else shows either secret.
TEST_F(RTMPClientIntegrationTest, PrintedLinesKeepTheServersStatusWordsAndMaskTheSecrets) {
    foundation::Console::Capture console;
    Events events;
    {
        // The stream key "Publish" and the query value "Start" both occur inside
        // "NetStream.Publish.Start". Masking must therefore spare the status code and hide both
        // words everywhere else.
        Publisher publisher(server_->Url("live") + "?v=Start", "Publish", events);
        publisher.Put(Frames()[0], 0);
        EXPECT_EQ(events.WaitForStart(10s), 1);
        publisher.client->Close();
    }
    EXPECT_TRUE(events.WaitForError(0ms).empty());
    const auto lines = console.lines();
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    EXPECT_THAT(all, ::testing::HasSubstr("code STRING: NetStream.Publish.Start\n"));
    EXPECT_THAT(all, ::testing::HasSubstr("level STRING: status\n"));
    EXPECT_THAT(all, ::testing::HasSubstr("publish(NULL, STRING: ***, STRING: record)"));
    // The query value is masked in the application name as printed.
    EXPECT_THAT(all, ::testing::HasSubstr("app STRING: live?v=***\n"));
    // Outside the status code, neither secret is shown.
    const std::string code = "NetStream.Publish.Start";
    // Searching again from `at` after each erase finds the next occurrence, because the text has
    // shifted left. find is case-sensitive, so the lowercase command name "publish(" does not
    // count as a leak.
    for (size_t at = all.find(code); at != std::string::npos; at = all.find(code, at)) {
        all.erase(at, code.size());
    }
    EXPECT_EQ(all.find("Publish"), std::string::npos) << all;
    EXPECT_EQ(all.find("Start"), std::string::npos) << all;
}

}  // namespace
}  // namespace pelmar::live
