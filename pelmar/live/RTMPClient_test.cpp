/*
 * Tests RTMPClient against a scripted in-process RTMP server, one case per behaviour of
 * connecting, publishing, masking and closing. Each test starts the client's blocking constructor
 * on another thread through a future. The server is then driven step by step through the
 * handshake, the connect, createStream and publish answers and the close. Each step must come in
 * the order the client expects, or the pending constructor or call keeps waiting. Events collects
 * the client's callbacks across threads, Tag builds FLV tags to feed PutFrame, and console
 * captures let tests check the printed lines.
 */
#include "pelmar/live/RTMPClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/live/AMF0.h"
#include "pelmar/live/FLVFrame.h"
#include "pelmar/live/testing/Bytes.h"
#include "pelmar/live/testing/LoopbackPeer.h"
#include "pelmar/live/testing/RTMPWire.h"
#include "pelmar/live/testing/ScriptedRtmpServer.h"
#include "pelmar/platform/foundation/Console.h"
#include "testing/Matchers.h"
#include "testing/Waits.h"

namespace pelmar::live {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::Hex;
using test::ToHex;

using test::DecodeAmf;
using test::EncodeAmf;
using FakeServer = test::ScriptedRtmpServer;

// Builds the status object used as the fourth value of onStatus, _result and _error commands, with
// the given level and code.
std::shared_ptr<AMFValue> Status(const std::string& level, const std::string& code) {
    return test::StatusObject(level, code);
}

// Builds an FLV tag: an 11-byte header, the body, then a 4-byte trailer. Only the low byte of each
// size is written, so a 7-byte body gets 7 in byte 3 and 18 in the last trailer byte. Bodies over
// 255 bytes need bytes 1 to 3 set by the caller. Only video tags get a media type and codec; every
// other type gets None for both.
FLVFrame Tag(uint8_t type, std::vector<uint8_t> body, double pts = 0) {
    FLVFrame frame(type == kFLVTagVideo ? MediaType::Video : MediaType::None,
                   type == kFLVTagVideo ? MediaCodec::H264 : MediaCodec::None, type);
    // Type, a 3-byte data size, then seven zero bytes for timestamp and stream id: the client
    // takes timing from the PTS set below, as the tests expect 40 for a PTS of 0.04.
    frame.Data() = {type, 0, 0, static_cast<uint8_t>(body.size()), 0, 0, 0, 0, 0, 0, 0};
    frame.Data().insert(frame.Data().end(), body.begin(), body.end());
    frame.Data().insert(frame.Data().end(), {0, 0, 0, static_cast<uint8_t>(body.size() + 11)});
    frame.SetPTS(pts);
    return frame;
}

// Records the three callbacks so tests on the main thread can read what the client's threads
// reported; errors is guarded by mutex, the counters are atomic.
struct Events {
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::mutex mutex;
    std::condition_variable started;
    std::vector<std::string> errors;

    // Lambdas capture this, so an Events must outlive any client given these callbacks; each test
    // resets or closes the client before its Events goes out of scope.
    RTMPClient::Callbacks Callbacks() {
        return {[this](std::string e) {
                    std::lock_guard lock(mutex);
                    errors.push_back(std::move(e));
                },
                [this] {
                    // Counting under the mutex before notifying means WaitForStart cannot check
                    // its predicate between the increment and the notify and miss the wake-up.
                    std::lock_guard lock(mutex);
                    ++starts;
                    started.notify_all();
                },
                [this] { ++stops; }};
    }

    // Returns false if no start arrives within 20 seconds, rather than hanging the test.
    bool WaitForStart() {
        std::unique_lock lock(mutex);
        return started.wait_for(lock, 20s, [this] { return starts.load() > 0; });
    }

    // Returns a copy taken under the lock, so callers can compare it while the receiver thread may
    // still append.
    std::vector<std::string> Errors() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

// The constructor blocks on the network, at least through the handshake and the connect command,
// so it runs on its own thread while the test plays the server. The lambda captures by value, so
// the arguments outlive this call; the stream key is always "cam".
std::future<std::shared_ptr<RTMPClient>> ConnectAsync(std::string url,
                                                      RTMPClient::Callbacks callbacks = {},
                                                      RTMPClient::Options options = {}) {
    return std::async(std::launch::async,
                      [=] { return std::make_shared<RTMPClient>(url, "cam", callbacks, options); });
}

TEST(RTMPClientTest, HandshakeEchoesS1AndConnectNamesAppAndTcUrl) {
    struct Case {
        const char* name;
        std::string path;
        std::string app;
    };

    // The application name is the path without its leading, trailing and doubled slashes, with the
    // query left attached: "//a//b" gives "a/b", "/live?token=x" gives "live?token=x".
    const Case cases[] = {
            {"one piece", "/live", "live"},
            {"trailing slash", "/a/b/", "a/b"},
            {"empty pieces vanish", "//a//b", "a/b"},
            {"query kept", "/live?token=x", "live?token=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so each connection starts from its own handshake.
        FakeServer server;
        const std::string host = "127.0.0.1:" + std::to_string(server.peer.port());
        auto client = ConnectAsync("rtmp://" + host + c.path);
        // Returns the C2 the client sent; the checks below require C0 to be version 3, C1 to be
        // 1536 zero bytes and C2 to echo S1.
        const auto c2 = server.Handshake();
        EXPECT_EQ(server.c0c1[0], 3);
        EXPECT_EQ(std::vector<uint8_t>(server.c0c1.begin() + 1, server.c0c1.end()),
                  std::vector<uint8_t>(1536, 0));
        EXPECT_EQ(c2, server.s1);
        // Set to the Audio channel and type on purpose, so the Command channel checked next can
        // only come from the message ReadCommand read.
        RTMPPacket message(MediaType::None, MediaCodec::None, RTMPChannel::Audio,
                           RTMPPacketType::Audio, 0);
        const auto connect = server.ReadCommand(&message);
        EXPECT_EQ(message.Header().channel, RTMPChannel::Command);
        // connect carries its name, transaction id 1 and the command object, with no further
        // arguments.
        ASSERT_EQ(connect.size(), 3U);
        EXPECT_EQ(connect[0]->ToStringImpl(), "STRING: connect");
        EXPECT_EQ(connect[1]->ToStringImpl(), "NUMBER: 1.000000");
        const auto& object = static_cast<const AMFObject&>(*connect[2]);
        EXPECT_EQ(object.GetValue("app")->ToStringImpl(), "STRING: " + c.app);
        // tcUrl is the scheme, host and port, then the same application name, so the query also
        // appears in it.
        EXPECT_EQ(object.GetValue("tcUrl")->ToStringImpl(), "STRING: rtmp://" + host + "/" + c.app);
        EXPECT_EQ(object.GetValue("flashVer")->ToStringImpl(),
                  "STRING: FMLE/3.0 (compatible; livestreamer)");
        // Checks the order of members in the encoded object by their raw positions in the message
        // body: app, flashVer, tcUrl, then type.
        const std::string body(message.Data().begin(), message.Data().end());
        EXPECT_LT(body.find("app"), body.find("flashVer"));
        EXPECT_LT(body.find("flashVer"), body.find("tcUrl"));
        EXPECT_LT(body.find("tcUrl"), body.find("type"));
        // get() joins the constructor thread; the client reports the same name it sent in connect.
        EXPECT_EQ(client.get()->GetAppName(), c.app);
    }
}

// The wire carries the address's query in app and tcUrl and the stream key in the stream
// commands. Printed lines and error texts mask every occurrence of the key and of each query
// value in what a server or the host supplies (descriptions, member names, nested values, the
// application and tcUrl), next to any other characters and percent-encoded, as a server may quote
// them back; the protocol's own words (command names, a status's code and level, "record") and
// numbers stay whole whatever the key, and control characters a server sends are escaped.
TEST(RTMPClientTest, PrintedLinesAndErrorTextsMaskEveryOccurrenceOfTheKeyAndTheQueryValues) {
    struct Case {
        const char* name;
        std::string key;
        // The description is echoed into printed lines and the error text, so it is where masking
        // and escaping are checked.
        std::string description;  // the server's refusal
        std::string shown;        // what printed lines and the error text show of it
        std::string app;          // what they show of the application "live"
    };

    // Each key is chosen to collide with something printed: protocol words, a neighbour's
    // characters, its percent-encoded forms, or the application name itself. With key "Publish",
    // the description's "NetStream.Publish.BadName" becomes "NetStream.***.BadName", while the
    // code member stays whole.
    const Case cases[] = {
            {"key and query value quoted back", "SECRETKEY", "SECRETKEY refused for token=SECRETQ",
             "*** refused for token=***", "live"},
            {"key Publish", "Publish", "Publish refused: NetStream.Publish.BadName",
             "*** refused: NetStream.***.BadName", "live"},
            {"key NetStream", "NetStream", "NetStream.Publish.BadName", "***.Publish.BadName",
             "live"},
            {"key next to other characters and encoded", "Key+Abc123",
             "Stream live_Key+Abc123 is already publishing; Key%2bAbc123 Key%2BAbc123_v2",
             "Stream live_*** is already publishing; *** ***_v2", "live"},
            {"query value inside a word", "cam", "xSECRETQx", "x***x", "live"},
            {"the application's name", "live", "live is taken", "*** is taken", "***"},
            {"control characters", "SECRETKEY",
             "\x1B]0;TITLE\x07\x1B[31mbad\nrtmp: publishing successfully started\x7F\xC2\x9B",
             "\\x1B]0;TITLE\\x07\\x1B[31mbad\\x0Artmp: publishing successfully "
             "started\\x7F\\xC2\\x9B",
             "live"},
            {"bidirectional-text controls", "SECRETKEY",
             "seg\xE2\x80\xAEst.ts \xE2\x81\xA6x\xE2\x81\xA9 \xD8\x9C",
             "seg\\xE2\\x80\\xAEst.ts \\xE2\\x81\\xA6x\\xE2\\x81\\xA9 \\xD8\\x9C", "live"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Collects the lines printed while it lives, so the checks below also see what Close and
        // the receiver print.
        foundation::Console::Capture console;
        FakeServer server;
        Events events;
        const std::string host = "127.0.0.1:" + std::to_string(server.peer.port());
        auto callbacks = events.Callbacks();
        // Captures by reference, so pending must be joined while c, host and callbacks still live;
        // pending.get() below does that.
        auto pending = std::async(std::launch::async, [&] {
            return std::make_shared<RTMPClient>("rtmp://" + host + "/live?token=SECRETQ", c.key,
                                                callbacks);
        });
        server.Handshake();
        const auto connect = server.ReadCommand();
        ASSERT_EQ(connect.size(), 3U);
        const auto& object = static_cast<const AMFObject&>(*connect[2]);
        // Only the printed copies are masked: on the wire the query value travels unchanged in app
        // and tcUrl.
        EXPECT_EQ(object.GetValue("app")->ToStringImpl(), "STRING: live?token=SECRETQ");
        EXPECT_EQ(object.GetValue("tcUrl")->ToStringImpl(),
                  "STRING: rtmp://" + host + "/live?token=SECRETQ");
        // Answers connect (transaction 1) and then createStream (transaction 2) with stream id 1,
        // so the client goes on to publish.
        server.WriteCommand({AMFValue::String("_result"), AMFValue::Number(1), AMFValue::Null(),
                             Status("status", "NetConnection.Connect.Success")});
        server.ReadCommand();  // createStream
        server.WriteCommand({AMFValue::String("_result"), AMFValue::Number(2), AMFValue::Null(),
                             AMFValue::Number(1)});
        const auto publish = server.ReadCommand();
        ASSERT_GE(publish.size(), 4U);
        EXPECT_EQ(publish[3]->ToStringImpl(), "STRING: " + c.key);
        // The refusal adds a member named after the key holding a nested object whose value
        // contains the key. This checks that masking reaches member names and nested values, not
        // only top-level strings.
        auto refusal = std::make_shared<AMFObject>();
        refusal->AddValue("level", AMFValue::String("error"));
        refusal->AddValue("code", AMFValue::String("NetStream.Publish.BadName"));
        refusal->AddValue("description", AMFValue::String(c.description));
        // A member named after the key, holding it in a nested value.
        auto nested = std::make_shared<AMFObject>();
        nested->AddValue("name", AMFValue::String(c.key + "_v2"));
        refusal->AddValue("stream_" + c.key, nested);
        // Sent on message stream 1, the stream createStream returned.
        server.WriteCommand(
                {AMFValue::String("onStatus"), AMFValue::Number(0), AMFValue::Null(), refusal}, 1);
        auto client = pending.get();
        // A file header waits for publishing to start; after the refusal it throws instead of
        // blocking.
        EXPECT_THROW(client->PutFrame(Tag(kFLVTagFileHeader, {})), std::runtime_error);
        // Close runs on its own thread because it waits for the server to hang up after
        // FCUnpublish and deleteStream.
        auto closing = std::async(std::launch::async, [&] { client->Close(); });
        // The unmasked key still reaches the server in FCUnpublish.
        EXPECT_EQ(server.ReadCommand()[3]->ToStringImpl(), "STRING: " + c.key);  // FCUnpublish
        server.ReadCommand();                                                    // deleteStream
        EXPECT_TRUE(server.peer.ReadsEndOfStream());
        server.peer.CloseConnection();
        closing.get();
        client.reset();

        const auto lines = console.lines();
        // No printed line may hold a query value, a raw control byte, the right-to-left override,
        // or a newline that starts a line posing as the client's own "rtmp:" output.
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            EXPECT_EQ(line.find_first_of("\x07\x1B\x7F"), std::string::npos) << line;
            EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << line;
            EXPECT_EQ(line.find("\nrtmp:"), std::string::npos) << line;
        }
        const auto printed = [&](const std::string& part) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(part) != std::string::npos;
            });
        };
        // Each fragment must appear in some line. The app line shows the query value masked while
        // the application name stays, and publish and FCUnpublish show the key as "***".
        for (const std::string& part : {
                     "AppName: " + c.app,
                     "tcUrl: rtmp://" + host + "/" + c.app,
                     "), transactionID = 1"s,
                     "app STRING: " + c.app + "?token=***\n",
                     "flashVer STRING: FMLE/3.0 (compatible; livestreamer)\n"s,
                     "[3]createStream(NULL), transactionID = 2"s,
                     "createStream result: NULL, NUMBER: 1.000000"s,
                     "publish(NULL, STRING: ***, STRING: record)"s,
                     "FCUnpublish(NULL, STRING: ***)"s,
                     "code STRING: NetStream.Publish.BadName\n"s,
                     "description STRING: " + c.shown + "\n",
             }) {
            EXPECT_TRUE(printed(part)) << part << " in " << ::testing::PrintToString(lines);
        }
        const auto errors = events.Errors();
        // The refusal produces exactly one error callback, holding the same masked rendering as
        // the printed lines.
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_THAT(errors[0], ::testing::HasSubstr("code STRING: NetStream.Publish.BadName\n"));
        EXPECT_THAT(errors[0], ::testing::HasSubstr("description STRING: " + c.shown + "\n"));
        EXPECT_THAT(errors[0], ::testing::HasSubstr("level STRING: error\n"));
        EXPECT_THAT(errors[0],
                    ::testing::HasSubstr("stream_*** OBJECT: {\nname STRING: ***_v2\n}\n"));
        // The key appears only inside the protocol's own code.
        std::string withoutCode = errors[0];
        for (size_t at = withoutCode.find("NetStream.Publish.BadName"); at != std::string::npos;
             at = withoutCode.find("NetStream.Publish.BadName")) {
            withoutCode.erase(at, std::string("NetStream.Publish.BadName").size());
        }
        EXPECT_EQ(withoutCode.find(c.key), std::string::npos) << errors[0];
    }
}

TEST(RTMPClientTest, AnnouncesItsAcknowledgementWindowAndChunkSizeAndAnswersSetPeerBandwidth) {
    FakeServer server;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live");
    server.Handshake();
    server.ReadCommand();  // connect
    // The two control messages the server collected before connect: the acknowledgement window,
    // then the chunk size.
    ASSERT_EQ(server.control.size(), 2U);
    EXPECT_EQ(server.control[0].Header().packetType, RTMPPacketType::WindowAcknowledgementSize);
    EXPECT_EQ(server.control[0].Header().channel, RTMPChannel::Control);
    EXPECT_EQ(ToHex(server.control[0].Data()), "00 26 25 A0");  // 2,500,000 bytes
    EXPECT_EQ(server.control[1].Header().packetType, RTMPPacketType::SetChunkSize);
    EXPECT_EQ(server.control[1].Header().channel, RTMPChannel::Control);
    EXPECT_EQ(ToHex(server.control[1].Data()), "00 00 10 00");  // 4096 bytes
    auto client = pending.get();

    // A new window is answered with that window; the one announced last is not answered again.
    server.WriteControl(RTMPPacketType::SetPeerBandwidth, Hex("00 10 00 00 02"));
    server.WriteControl(RTMPPacketType::SetPeerBandwidth, Hex("00 10 00 00 02"));
    server.WriteControl(RTMPPacketType::UserControl, Hex("00 06 00 00 00 01"));
    const auto answer = server.wire.ReadMessage();
    EXPECT_EQ(answer.Header().packetType, RTMPPacketType::WindowAcknowledgementSize);
    EXPECT_EQ(ToHex(answer.Data()), "00 10 00 00");
    EXPECT_EQ(server.wire.ReadMessage().Header().packetType, RTMPPacketType::UserControl);
    server.peer.CloseConnection();
}

// Video frames of tens of kilobytes go out in 4096-byte chunks, not the protocol's default 128:
// small chunks cost the server a chunk header to take apart every 128 bytes.
TEST(RTMPClientTest, SendsAFrameInChunksOfTheAnnouncedSize) {
    FakeServer server;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live");
    server.Handshake();
    server.AcceptPublish();
    auto client = pending.get();
    // The server's reader now expects 4096-byte chunks, so it was told the new size before the
    // first large message.
    EXPECT_EQ(server.wire.ChunkSize(), 4096U);

    client->PutFrame(Tag(kFLVTagFileHeader, {}));
    // A non-uniform body, so chunks put back out of order or truncated would fail the equality
    // check.
    std::vector<uint8_t> body(10000);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7);
    }
    FLVFrame tag = Tag(kFLVTagVideo, body, 0.04);
    // Tag writes only the low byte of the size; 10000 is 0x002710, so all three size bytes are set
    // here.
    tag.Data()[1] = static_cast<uint8_t>(body.size() >> 16);
    tag.Data()[2] = static_cast<uint8_t>(body.size() >> 8);
    tag.Data()[3] = static_cast<uint8_t>(body.size());
    client->PutFrame(tag);
    // The difference counts only the bytes this one ReadMessage consumes.
    const uint64_t before = server.wire.BytesRead();
    const auto video = server.ReadMessage();
    EXPECT_EQ(video.Header().packetType, RTMPPacketType::Video);
    EXPECT_EQ(video.Data(), body);
    // One header of at most 12 bytes, then a 1-byte header before each of the 2 later chunks.
    EXPECT_LE(server.wire.BytesRead() - before, body.size() + 12 + 2);
    server.peer.CloseConnection();
}

TEST(RTMPClientTest, RefusesAServerOfAnotherProtocolVersion) {
    FakeServer server;
    auto client = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live");
    // The server answers the handshake with version 6; the constructor throws and the future
    // rethrows it from get().
    server.Handshake(6);
    try {
        client.get();
        ADD_FAILURE() << "connected";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown rtmp protocol version");
    }
}

// Each byte arrives well within the 1s receive timeout, so only the 300ms limit on the whole
// set-up can end the handshake. The server sends one byte per 50ms for at most 100 rounds, and
// stops as soon as it sees the client hang up.
TEST(RTMPClientTest, HandshakeFromAServerTricklingBytesEndsAtTheSetUpDeadline) {
    FakeServer server;
    RTMPClient::Options options;
    options.timeouts.receive = 1s;  // each byte comes well within it
    options.setupTimeout = 300ms;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live",
                                {}, options);
    server.peer.Accept();
    // Consumes C0 and C1, 1 + 1536 bytes, before trickling the answer.
    server.peer.Read(1537);
    try {
        for (int i = 0; i < 100 && !server.peer.WaitForHangUp(50); ++i) {
            server.peer.Write({3});  // S0, then S1 byte by byte
        }
    } catch (const std::runtime_error&) {
        // The client hung up between two bytes.
    }
    server.peer.CloseConnection();
    try {
        pending.get();
        ADD_FAILURE() << "connected";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "network receive timed out");
    }
}

TEST(RTMPClientTest, PublishesSendsTagsAnswersPingsAndClosesWithoutANewStart) {
    FakeServer server;
    Events events;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live",
                                events.Callbacks());
    server.Handshake();
    // The server's chunk size applies to what we read; 0 and short bodies are ignored.
    test::RTMPWireWriter control(RTMPChannel::Control);
    // A zero size and a two-byte body must both be ignored; only the third message sets 4096. The
    // server's command writer is switched to match, so its later commands arrive in the chunks the
    // client now reads.
    server.peer.Write(control.Bytes(RTMPPacketType::SetChunkSize, Hex("00 00 00 00")));
    server.peer.Write(control.Bytes(RTMPPacketType::SetChunkSize, Hex("00 10")));
    server.peer.Write(control.Bytes(RTMPPacketType::SetChunkSize, Hex("00 00 10 00")));
    server.commands.SetChunkSize(4096);
    const auto publish = server.AcceptPublish();
    ASSERT_EQ(publish.size(), 5U);
    EXPECT_EQ(publish[0]->ToStringImpl(), "STRING: publish");
    EXPECT_EQ(publish[3]->ToStringImpl(), "STRING: cam");
    EXPECT_EQ(publish[4]->ToStringImpl(), "STRING: record");
    auto client = pending.get();

    // StreamId is 1 because that is the id the server's createStream answer gave.
    client->PutFrame(Tag(kFLVTagFileHeader, {}));  // returns once publishing has started
    EXPECT_EQ(client->StreamId(), 1U);
    // The metadata goes out as a Data message on stream 1 with "@setDataFrame" put before the
    // tag's own "onMetaData".
    client->PutFrame(Tag(kFLVTagScriptData, EncodeAmf({AMFValue::String("onMetaData")})));
    client->PutFrame(Tag(kFLVTagVideo, Hex("17 01 00 00 00 AA BB"), 0.04));
    auto metadata = server.wire.ReadMessage();
    EXPECT_EQ(metadata.Header().packetType, RTMPPacketType::Data);
    EXPECT_EQ(metadata.Header().messageStreamId, 1U);
    EXPECT_EQ(DecodeAmf(metadata.Data())[0]->ToStringImpl(), "STRING: @setDataFrame");
    auto video = server.wire.ReadMessage();
    EXPECT_EQ(video.Header().channel, RTMPChannel::Video);
    EXPECT_EQ(video.Header().packetType, RTMPPacketType::Video);
    EXPECT_EQ(video.Header().messageStreamId, 1U);
    // The PTS of 0.04 seconds becomes a 40 ms timestamp; the body is the tag's body without its
    // FLV header and trailer.
    EXPECT_EQ(video.Header().timestamp, 40U);
    EXPECT_EQ(ToHex(video.Data()), "17 01 00 00 00 AA BB");

    // A ping on message stream 0; the reply must carry the same four bytes with the event type
    // changed from 6 to 7.
    server.peer.Write(control.Bytes(RTMPPacketType::UserControl, Hex("00 06 00 00 30 39"), 0));
    const auto pong = server.wire.ReadMessage();
    EXPECT_EQ(pong.Header().channel, RTMPChannel::Control);
    EXPECT_EQ(pong.Header().packetType, RTMPPacketType::UserControl);
    EXPECT_EQ(ToHex(pong.Data()), "00 07 00 00 30 39");
    EXPECT_EQ(pong.Header().timestamp, 1U);

    // Unpublish is "publish" with two nulls on the stream's channel; closing still ends the
    // stream with FCUnpublish and deleteStream.
    client->Unpublish();
    RTMPPacket unpublishMessage(MediaType::None, MediaCodec::None, RTMPChannel::Audio,
                                RTMPPacketType::Audio, 0);
    const auto unpublish = server.ReadCommand(&unpublishMessage);
    ASSERT_EQ(unpublish.size(), 4U);
    EXPECT_EQ(unpublish[0]->ToStringImpl(), "STRING: publish");
    EXPECT_EQ(unpublish[2]->ToStringImpl(), "NULL");
    EXPECT_EQ(unpublish[3]->ToStringImpl(), "NULL");
    EXPECT_EQ(unpublishMessage.Header().channel, RTMPChannel::Stream);
    EXPECT_EQ(unpublishMessage.Header().packetType, RTMPPacketType::Command);
    EXPECT_EQ(unpublishMessage.Header().messageStreamId, 1U);

    auto closing = std::async(std::launch::async, [&] { client->Close(); });
    const auto fcUnpublish = server.ReadCommand();
    EXPECT_EQ(fcUnpublish[0]->ToStringImpl(), "STRING: FCUnpublish");
    const auto deleteStream = server.ReadCommand();
    EXPECT_EQ(deleteStream[0]->ToStringImpl(), "STRING: deleteStream");
    EXPECT_EQ(deleteStream[3]->ToStringImpl(), "NUMBER: 1.000000");
    // A server may answer the end of the stream with a start status: it must not count.
    server.WriteCommand({AMFValue::String("onStatus"), AMFValue::Number(0), AMFValue::Null(),
                         Status("status", "NetStream.Publish.Start")},
                        1);
    EXPECT_TRUE(server.peer.ReadsEndOfStream());
    server.peer.CloseConnection();
    closing.get();
    // A second Close after the first has finished must not fire the stop callback again, as the
    // count below checks.
    client->Close();
    client.reset();
    EXPECT_EQ(events.starts.load(), 1);
    EXPECT_EQ(events.stops.load(), 1);
    EXPECT_TRUE(events.Errors().empty());
}

// A server that hangs up after our own end of the stream is how every stop ends: it prints no
// error. One that hangs up while the stream runs is an error, printed and told to the owner.
TEST(RTMPClientTest, OnlyAServerThatHangsUpWhileTheStreamRunsIsAReceiverError) {
    // Runs once with a regular stop and once with the server hanging up mid-stream, comparing
    // printed lines and error callbacks.
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "a stop" : "a hang-up while publishing");
        foundation::Console::Capture console;
        FakeServer server;
        Events events;
        auto pending =
                ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live",
                             events.Callbacks());
        server.Handshake();
        server.AcceptPublish();
        auto client = pending.get();
        client->PutFrame(Tag(kFLVTagFileHeader, {}));
        if (stop) {
            auto closing = std::async(std::launch::async, [&] { client->Close(); });
            EXPECT_EQ(server.ReadCommand()[0]->ToStringImpl(), "STRING: FCUnpublish");
            EXPECT_EQ(server.ReadCommand()[0]->ToStringImpl(), "STRING: deleteStream");
            EXPECT_TRUE(server.peer.ReadsEndOfStream());
            server.peer.CloseConnection();
            closing.get();
        } else {
            server.peer.CloseConnection();
            // The hang-up is noticed on the receiver thread, so the test polls until the error
            // callback has run before closing.
            EXPECT_TRUE(test::waitUntil([&] { return !events.Errors().empty(); }));
            client->Close();
        }
        client.reset();
        const auto lines = console.lines();
        // The hang-up is printed exactly once and only when it came before the client's own stop;
        // both paths still stop exactly once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "rtmp receiver error: netowrk recv data failed"),
                  stop ? 0 : 1)
                << ::testing::PrintToString(lines);
        EXPECT_EQ(events.Errors(), stop ? std::vector<std::string>{}
                                        : std::vector<std::string>{"netowrk recv data failed"});
        EXPECT_EQ(events.stops.load(), 1);
    }
}

TEST(RTMPClientTest, ServerRefusalsReachTheErrorCallbackAndEndTheWaitAtOnce) {
    struct Case {
        const char* name;
        bool refuseConnect;
        // Raw bytes sent as a command message body, so the client's AMF decoder fails on them.
        std::vector<uint8_t> rawCommand;  // sent instead of a publish answer when not empty
        std::string error;
    };

    // The error text is the refused command's values from the third on, rendered as printed; an
    // undecodable command reports the decoder's error instead.
    const Case cases[] = {
            {"connect refused",
             true,
             {},
             "NULL, OBJECT: {\ncode STRING: NetConnection.Connect.Rejected\nlevel STRING: "
             "error\n}"},
            {"publish refused",
             false,
             {},
             "NULL, OBJECT: {\ncode STRING: NetStream.Publish.BadName\nlevel STRING: error\n}"},
            {"undecodable command", false, Hex("02 00 01 78 0A 00 00 00 00"), "unknown AMF type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        Events events;
        auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/x",
                                    events.Callbacks());
        server.Handshake();
        server.ReadCommand();
        if (c.refuseConnect) {
            server.WriteCommand({AMFValue::String("_error"), AMFValue::Number(1), AMFValue::Null(),
                                 Status("error", "NetConnection.Connect.Rejected")});
        } else {
            // A connect answer with only a name and transaction id is accepted and the client goes
            // on to createStream.
            server.WriteCommand({AMFValue::String("_result"), AMFValue::Number(1)});
            server.ReadCommand();
            server.WriteCommand({AMFValue::String("_result"), AMFValue::Number(2), AMFValue::Null(),
                                 AMFValue::Number(1)});
            server.ReadCommand();
            if (c.rawCommand.empty()) {
                server.WriteCommand(
                        {AMFValue::String("onStatus"), AMFValue::Number(0), AMFValue::Null(),
                         Status("error", "NetStream.Publish.BadName")},
                        1);
            } else {
                // Framed by the server's command writer, as it frames its other commands.
                server.peer.Write(server.commands.Bytes(RTMPPacketType::Command, c.rawCommand));
            }
        }
        auto client = pending.get();
        // The refusal or decoding error ends the wait for publishing, and the file header throws.
        try {
            client->PutFrame(Tag(kFLVTagFileHeader, {}));
            ADD_FAILURE() << "publishing";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "can't start publishing");
        }
        EXPECT_EQ(events.Errors(), std::vector<std::string>{c.error});
        // No start callback fires on any refusal.
        EXPECT_EQ(events.starts.load(), 0);
        server.peer.CloseConnection();
    }
}

TEST(RTMPClientTest, WaitForPublishingEndsAfterItsTimeOutAndMediaBeforeItIsDropped) {
    FakeServer server;
    RTMPClient::Options options;
    // The server never answers connect, so the 50ms publish wait runs out; closeTimeout bounds
    // Close when the server does not answer it.
    options.publishTimeout = 50ms;
    options.closeTimeout = 50ms;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live",
                                {}, options);
    server.Handshake();
    server.ReadCommand();
    auto client = pending.get();
    EXPECT_THAT([&] { client->PutFrame(Tag(kFLVTagFileHeader, {})); },
                test::ThrowsWithText("can't start publishing"));
    // Media put before publishing has started is dropped without an error.
    client->PutFrame(Tag(kFLVTagVideo, Hex("17 01 00 00 00 AA"), 0));  // dropped, not sent
    FLVFrame shortTag(MediaType::Video, MediaCodec::H264, kFLVTagVideo);
    // 14 bytes, one fewer than the 11-byte header and 4-byte trailer Tag builds around an empty
    // body.
    shortTag.Data() = Hex("09 00 00 00 00 00 00 00 00 00 00 00 00 00");
    try {
        client->PutFrame(shortTag);
        ADD_FAILURE() << "short tag accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FLV tag too short");
    }
    client->Close();
    // Nothing but the connect command reached the server.
    EXPECT_TRUE(server.peer.ReadToEnd().empty());
}

TEST(RTMPClientTest, LateConfirmationSendsTheConfigurationBeforeTheFirstMediaAndAKeyFrame) {
    FakeServer server;
    Events events;
    RTMPClient::Options options;
    // The publish wait gives up after 50ms, but the client keeps listening, so a later
    // confirmation still starts publishing.
    options.publishTimeout = 50ms;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live",
                                events.Callbacks(), options);
    server.Handshake();
    // Answers connect and createStream but withholds the publish status until ConfirmPublish
    // below.
    server.AnswerUntilPublish();
    auto client = pending.get();
    EXPECT_THAT([&] { client->PutFrame(Tag(kFLVTagFileHeader, {})); },
                test::ThrowsWithText("can't start publishing"));
    client->PutFrame(Tag(kFLVTagScriptData, EncodeAmf({AMFValue::String("onMetaData")})));
    // The configuration tags are kept while publishing has not started; the key frame after them
    // is dropped.
    client->PutFrame(Tag(kFLVTagVideo, Hex("17 00 00 00 00 01 42 C0"), 0));
    client->PutFrame(Tag(kFLVTagAudio, Hex("AF 00 12 10"), 0));
    client->PutFrame(Tag(kFLVTagVideo, Hex("17 01 00 00 00 AA"), 0));  // nowhere to go yet
    server.ConfirmPublish();
    ASSERT_TRUE(events.WaitForStart());
    // After the start the client waits for a key frame: this inter frame is dropped, the audio
    // goes out, and the key frame at 1.04 goes out.
    client->PutFrame(Tag(kFLVTagVideo, Hex("27 01 00 00 00 BB"), 1.0));  // needs the lost key frame
    client->PutFrame(Tag(kFLVTagAudio, Hex("AF 01 CC"), 1.0));
    client->PutFrame(Tag(kFLVTagVideo, Hex("17 01 00 00 00 DD"), 1.04));

    // Metadata first, then the kept configuration tags ahead of the first media sent.
    const auto metadata = server.ReadMessage();
    EXPECT_EQ(metadata.Header().packetType, RTMPPacketType::Data);
    EXPECT_EQ(DecodeAmf(metadata.Data())[1]->ToStringImpl(), "STRING: onMetaData");

    struct Expected {
        RTMPPacketType type;
        const char* body;
        uint32_t timestamp;
    };

    // The configuration is resent with the timestamp of the first media sent after the start, 1.0
    // seconds, giving 1000 ms; the key frame at 1.04 gets 1040.
    const Expected expected[] = {
            {RTMPPacketType::Video, "17 00 00 00 00 01 42 C0", 1000},
            {RTMPPacketType::Audio, "AF 00 12 10", 1000},
            {RTMPPacketType::Audio, "AF 01 CC", 1000},
            {RTMPPacketType::Video, "17 01 00 00 00 DD", 1040},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.body);
        const auto message = server.ReadMessage();
        EXPECT_EQ(message.Header().packetType, e.type);
        EXPECT_EQ(ToHex(message.Data()), e.body);
        EXPECT_EQ(message.Header().timestamp, e.timestamp);
    }
    server.peer.CloseConnection();
}

TEST(RTMPClientTest, CloseFromItsOwnErrorCallbackEndsTheStreamAndStopsOnce) {
    FakeServer server;
    Events events;
    auto pending = ConnectAsync("rtmp://127.0.0.1:" + std::to_string(server.peer.port()) + "/live",
                                events.Callbacks());
    server.Handshake();
    server.ReadCommand();
    auto client = pending.get();
    // The owner gives up on the first error, from the receiver thread that reports it.
    client->SetErrorCallback([&client](std::string) { client->Close(); });
    server.WriteCommand({AMFValue::String("_error"), AMFValue::Number(1), AMFValue::Null(),
                         Status("error", "NetConnection.Connect.Rejected")});
    // The server sees the connection shut, showing the close from inside the callback went
    // through.
    EXPECT_TRUE(server.peer.ReadsEndOfStream());
    EXPECT_THAT([&] { client->PutFrame(Tag(kFLVTagFileHeader, {})); },
                test::ThrowsWithText("can't start publishing"));
    // The close may still be under way on the receiver thread: the command meets either the
    // shut connection or the closed client.
    EXPECT_THAT([&] { client->CreateStream({}); },
                ::testing::ThrowsMessage<std::runtime_error>(
                        ::testing::AnyOf("not connected", "network send data failed")));
    server.peer.CloseConnection();
    client->Close();
    client.reset();
    // Closing from the callback and again here still fires the stop callback only once.
    EXPECT_EQ(events.stops.load(), 1);
}

}  // namespace
}  // namespace pelmar::live
