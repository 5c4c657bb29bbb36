// No road of the SDK writes a secret into an error text, a log line or a printed (standard
// output) line: the application token, a URL's query, a URL's user name and password and an RTMP
// stream key. Each road is driven with all of them against the service emulator or a loopback
// server; every text it produced is read, and the text itself must still be there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/audio/AudioContext.h"
#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarUploadingHandler.h"
#include "pelmar/core/PelmarVideos.h"
#include "pelmar/core/testing/ServiceFixture.h"
#include "pelmar/editor/PelmarVideoEditor.h"
#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/live/AMF0.h"
#include "pelmar/live/RTMPClient.h"
#include "pelmar/live/testing/ScriptedRtmpServer.h"
#include "pelmar/platform/foundation/LogCapture.h"
#include "pelmar/platform/foundation/LogSink.h"
#include "pelmar/platform/net/URLRequest.h"
#include "pelmar/platform/net/URLSession.h"
#include "pelmar/platform/ui/ModalPresentationStyle.h"
#include "pelmar/platform/ui/View.h"
#include "pelmar/player/PelmarPlayer.h"
#include "testing/App.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/ServiceEmulator.h"
#include "testing/Waits.h"

namespace pelmar {
namespace {

// Every secret holds this word; no text may.
constexpr const char* kSecretWord = "SECRET";
// Every secret contains kSecretWord, so a single search for "SECRET" in each text catches any of
// them. kApp is the application token the facade is made with, and it appears in each service
// URL's path.
constexpr const char* kApp = "SECRETAPP";
// The trailing '@' lets this be inserted directly after "://" to form a URL's user name and
// password.
constexpr const char* kUserinfo = "user:SECRETPW@";
// Appended as a URL's query. Its value, "SECRETQ", is also passed as a metadata value in two
// roads.
constexpr const char* kQuery = "?sess=SECRETQ";
// Used as the RTMP stream key. It is also part of the getDefaultStream token and of the server's
// refusal description.
constexpr const char* kStreamKey = "SECRETKEY";
// A playlist whose one segment is named with a terminal title and a colour.
constexpr const char* kHostilePlaylist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
        "seg\x1B]0;TITLE\x07\x1B[31m.ts\n"
        "#EXT-X-ENDLIST\n";
// A closed loopback port: a connection to it is refused at once.
constexpr const char* kClosed = "127.0.0.1:9";

// `base` ("http://host:port...") with the user name and password after its "://".
std::string withUserinfo(const std::string& base) {
    const size_t at = base.find("://") + 3;
    return base.substr(0, at) + kUserinfo + base.substr(at);
}

// Collects the texts a road's callbacks hear, from any thread.
class Heard {
public:
    // Guarded by the mutex because callbacks may add texts from other threads while the main
    // thread counts them.
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }

    // A callback without an error still adds an empty text, so hear() waits for the callback
    // itself rather than for an error.
    void addError(const std::optional<Error>& error) { add(error ? error->description() : ""); }

    size_t count() const {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }

    // Returns a copy taken under the lock.
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

class SecretFreeTextsIntegrationTest : public ::testing::Test {
protected:
    // Each of the three base URLs gets the user name and password, so every request the SDK makes
    // to the emulator carries them. Debug and library logging are switched on so each road
    // produces as much text as it can.
    void SetUp() override {
        ASSERT_NO_THROW(emulator_.start());
        facade_ = test::makeFacadeFor(emulator_, kApp);
        auto& config = facade_->config();
        config.setServerAPIUrl(withUserinfo(emulator_.apiBase()));
        config.setCdnAPIUrl(withUserinfo(emulator_.cdnApiBase()));
        config.setFileServerUrl(withUserinfo(emulator_.fileServerBase()));
        facade_->enableDebugLogs = true;
        foundation::LogSink::setLibraryLogging(true);
    }

    void TearDown() override {
        foundation::LogSink::setLibraryLogging(false);
        facade_.reset();
        emulator_.stop();
    }

    // A URL on `hostAndPort` under the application, with every URL secret.
    static std::string secretURL(const std::string& hostAndPort, const std::string& file) {
        return std::string("http://") + kUserinfo + hostAndPort + "/v1/applications/" + kApp + "/"
               + file + kQuery;
    }

    // What of secretURL() may be shown.
    static std::string shownURL(const std::string& hostAndPort, const std::string& file) {
        return "http://" + hostAndPort + "/v1/applications/***/" + file;
    }

    std::string mediaHost() const { return "127.0.0.1:" + std::to_string(media_.port()); }

    bool runUntil(const std::function<bool()>& condition) {
        // Runs the main loop while waiting, so callbacks delivered on the main thread can arrive.
        return test::waitUntil(test::WhileWaiting::RunMainLoop, condition);
    }

    // Waits for `count` texts, running the main loop.
    bool hear(const Heard& heard, size_t count = 1) {
        return runUntil([&] { return heard.count() >= count; });
    }

    // Members are destroyed in reverse order; TearDown has already released facade_ and stopped
    // the emulator by then.
    test::App app_;
    test::ServiceEmulator emulator_;
    // Answers every media request 404, except "cut.bin", whose answer breaks off, and
    // "list.m3u8", a playlist whose segment's name holds terminal control sequences.
    test::ScriptedHttpServer media_{[](const test::ScriptedRequest& request) {
        // Requests are matched by a substring of the target, so the application path and the query
        // added by secretURL() do not affect the answer.
        if (request.target.find("/list.m3u8") != std::string::npos) {
            auto reply = test::ScriptedReply::make(200, std::string(kHostilePlaylist));
            reply.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
            return reply;
        }
        if (request.target.find("/cut.bin") != std::string::npos) {
            // Declares 1000 bytes but sends only 100, so the transfer ends before its body is
            // complete.
            auto reply = test::ScriptedReply::make(200, std::string(100, 'x'));
            reply.contentLength = 1000;
            return reply;
        }
        return test::ScriptedReply::make(404, "no such thing");
    }};
    std::shared_ptr<Pelmar> facade_;
};

TEST_F(SecretFreeTextsIntegrationTest, NoRoadWritesASecretInAnErrorALogLineOrStandardOutput) {
    struct Road {
        const char* name;
        // Drives the road to its end; returns the error texts its caller heard.
        std::function<std::vector<std::string>()> drive;
        // What the road still shows (part of an error text, a log line or a printed line); empty:
        // any text (a broken-off transfer's reason names no URL).
        std::string shown;
    };

    // Each road captures the fixture by reference and uses its emulator, facade and media server.
    const Road roads[] = {
            {"service call with a token that cannot be used",
             [&] {
                 Heard heard;
                 // The token carries the query's '?', which the road expects the facade to refuse
                 // without quoting the token.
                 facade_->videos()->getDefaultStream(
                         std::string(kStreamKey) + kQuery, std::nullopt,
                         [&](auto, auto, std::optional<Error> e) { heard.addError(e); });
                 EXPECT_TRUE(hear(heard));
                 return heard.texts();
             },
             "a resource token cannot be used in a URL"},
            {"service call whose answer breaks off",
             [&] {
                 // Answers POSTs to paths ending in "/streams" with a body that is cut short. The
                 // fault is cleared after the road so later roads meet a normal emulator.
                 test::ServiceEmulator::Fault cut;
                 cut.method = "POST";
                 cut.pathPattern = ".*/streams";
                 cut.status = 200;
                 cut.body = R"({"token":"t"})";
                 cut.cutResponseAfter = 3;
                 emulator_.addFault(cut);
                 Heard heard;
                 facade_->videos()->createStream(
                         "v1", Json{{"sess", "SECRETQ"}},
                         [&](auto, auto, std::optional<Error> e) { heard.addError(e); });
                 EXPECT_TRUE(hear(heard));
                 emulator_.clearFaults();
                 return heard.texts();
             },
             "creating stream for video v1"},
            {"upload of a service URL by the facade",
             [&] {
                 Heard heard;
                 // A service URL is passed where a file path is expected. The error must quote the
                 // URL only in its shown form.
                 facade_->uploadFromPath(
                         secretURL(kClosed, "videos/v1/video.mp4"), Json::object(), nullptr,
                         nullptr, [&](auto, auto, std::optional<Error> e) { heard.addError(e); });
                 EXPECT_TRUE(hear(heard));
                 return heard.texts();
             },
             "no media kind for the extension of \"" + shownURL(kClosed, "videos/v1/video.mp4")
                     + "\""},
            {"upload of a service URL by the upload engine",
             [&] {
                 Heard heard;
                 // The upload engine, reached directly with the same URL, must name it in its
                 // shown form when it reports that there is no file.
                 facade_->uploadingHandler()->upload(
                         Media_Type::Video, secretURL(kClosed, "videos/v1/video.mp4"),
                         Json::object(), nullptr, nullptr,
                         [&](auto, auto, std::optional<Error> e) { heard.addError(e); });
                 EXPECT_TRUE(hear(heard));
                 return heard.texts();
             },
             "no file to upload at \"" + shownURL(kClosed, "videos/v1/video.mp4") + "\""},
            {"upload of a file the storage refuses",
             [&] {
                 // The storage role refuses every upload POST with 403. The 4096-byte file and its
                 // "SECRETQ" title give the refusal real content to upload.
                 test::ServiceEmulator::Fault refuse;
                 refuse.method = "POST";
                 refuse.role = test::Role::Storage;
                 refuse.pathPattern = "/upload/.*";
                 refuse.status = 403;
                 emulator_.addFault(refuse);
                 const auto file = app_.sandboxRoot() / "clip.mp4";
                 std::ofstream(file, std::ios::binary) << std::string(4096, 'v');
                 Heard heard;
                 facade_->uploadFromPath(
                         file.string(), Json{{"title", "SECRETQ"}}, nullptr, nullptr,
                         [&](auto, auto, std::optional<Error> e) { heard.addError(e); });
                 EXPECT_TRUE(hear(heard));
                 emulator_.clearFaults();
                 return heard.texts();
             },
             "storage answered HTTP 403"},
            {"download that breaks off",
             [&] {
                 Heard heard;
                 // The download goes to cut.bin on the media server, whose answer breaks off. This
                 // road's shown text is empty, so any non-empty text satisfies it.
                 auto task = net::URLSession::shared()->downloadTask(
                         net::URLRequest(secretURL(mediaHost(), "cut.bin")),
                         [&](auto, auto, std::optional<Error> e) { heard.addError(e); });
                 task->resume();
                 EXPECT_TRUE(hear(heard));
                 return heard.texts();
             },
             ""},
            {"image the server does not have",
             [&] {
                 Heard heard;
                 // Two texts are heard per result, the error and the description, so the wait is
                 // for two.
                 PelmarRemoteImageManager::sharedImageManager()->downloadImageWithURL(
                         secretURL(mediaHost(), "i.png"), [&](const PelmarImageResult& result) {
                             heard.addError(result ? result->error() : std::nullopt);
                             heard.add(result ? result->description() : "");
                         });
                 EXPECT_TRUE(hear(heard, 2));
                 return heard.texts();
             },
             shownURL(mediaHost(), "i.png")},
            {"player of a URL that cannot be played",
             [&] {
                 // Player roads return no texts of their own. Their output is read from the
                 // Diagnostic log, and the road waits until that log reports "cannot play the
                 // item".
                 foundation::LogCapture log(foundation::LogChannel::Diagnostic);
                 std::shared_ptr<PelmarPlayer> player;
                 PelmarPlayer::createQueuePlayerWithAdditionalParams(
                         facade_, {}, {secretURL(mediaHost(), "m.mp4")}, std::nullopt,
                         [&](std::shared_ptr<PelmarPlayer> made) { player = std::move(made); });
                 EXPECT_TRUE(player);
                 if (player) {
                     player->play();
                     EXPECT_TRUE(runUntil([&] { return log.contains("cannot play the item"); }));
                     player->pause();
                 }
                 return std::vector<std::string>{};
             },
             // The reason's wording is the media reader's; the URL in it is shown redacted.
             shownURL(mediaHost(), "m.mp4")},
            {"player of a playlist whose segment has control characters in its name",
             [&] {
                 foundation::LogCapture log(foundation::LogChannel::Diagnostic);
                 std::shared_ptr<PelmarPlayer> player;
                 PelmarPlayer::createQueuePlayerWithAdditionalParams(
                         facade_, {}, {secretURL(mediaHost(), "list.m3u8")}, std::nullopt,
                         [&](std::shared_ptr<PelmarPlayer> made) { player = std::move(made); });
                 EXPECT_TRUE(player);
                 if (player) {
                     player->play();
                     EXPECT_TRUE(runUntil([&] { return log.contains("cannot play the item"); }));
                     player->pause();
                 }
                 return std::vector<std::string>{};
             },
             "seg\\x1B]0;TITLE\\x07\\x1B[31m.ts"},
            {"player of a token on the service",
             [&] {
                 foundation::LogCapture log(foundation::LogChannel::Diagnostic);
                 // Player for the video token "v1"; the expected line uses the emulator's CDN base
                 // without user info and with the application shown as "***".
                 auto player = PelmarPlayer::create(facade_, std::string("v1"));
                 EXPECT_EQ(player->items().size(), 1u);
                 player->play();
                 EXPECT_TRUE(runUntil([&] { return log.contains("cannot play the item"); }));
                 player->pause();
                 return std::vector<std::string>{};
             },
             emulator_.cdnApiBase() + "/v1/applications/***/videos/v1/video.mp4"},
            {"player's ad request",
             [&] {
                 const auto player = PelmarPlayer::create(facade_, PelmarPlayer::Items{});
                 auto container = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 20});
                 // The ad tag goes to the closed port; the expected log line quotes the tag URL
                 // only in its shown form.
                 player->playWithAds(secretURL(kClosed, "tag"), container, app_.root(), nullptr);
                 return std::vector<std::string>{};
             },
             "PELMAR_IMA: requestAds(adTagURLString: \"" + shownURL(kClosed, "tag") + "\""},
            {"audio that cannot be loaded",
             [&] {
                 Heard heard;
                 // The callback adds an empty text only to mark that loading has finished; the
                 // road's text comes from the logs.
                 AudioContext::load(secretURL(kClosed, "a.m4a"),
                                    [&](std::shared_ptr<AudioContext>) { heard.add(""); });
                 EXPECT_TRUE(hear(heard));
                 return std::vector<std::string>{};
             },
             "Couldn't load asset: The file \"" + shownURL(kClosed, "a.m4a")
                     + "\" couldn't be opened"},
            {"editor of a video that cannot be read",
             [&] {
                 // The editor prints to the Output channel. After presenting, the road also
                 // requires that the editor is freed once dismissed.
                 foundation::LogCapture printed(foundation::LogChannel::Output);
                 auto editor = PelmarVideoEditor::create(facade_, secretURL(kClosed, "v.mp4"));
                 editor->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
                 app_.root()->present(editor, true);
                 app_.advance(1);
                 EXPECT_TRUE(runUntil([&] { return printed.contains("cannot read the video"); }));
                 EXPECT_TRUE(app_.expectFreedAfterDismiss(std::move(editor)));
                 return std::vector<std::string>{};
             },
             "PelmarVideoEditor: cannot read the video at " + shownURL(kClosed, "v.mp4") + ": "},
            {"trim of a path that is a URL (its error is also reported to the service)",
             [&] {
                 const size_t before = emulator_.debugReports().size();
                 // An ftp URL carrying user info, the application token and a query. Its error is
                 // also posted to the service's debug reports, and those report bodies are what
                 // this road returns, so the reports must be redacted too.
                 facade_->trimVideo("ftp://" + std::string(kUserinfo) + kClosed
                                    + "/v1/applications/" + kApp + "/v.mp4" + kQuery);
                 EXPECT_TRUE(runUntil([&] { return emulator_.debugReports().size() > before; }));
                 std::vector<std::string> reported;
                 for (const auto& report : emulator_.debugReports()) {
                     reported.push_back(report.body);
                 }
                 return reported;
             },
             "trimVideo: cannot copy ftp://" + std::string(kClosed)
                     + "/v1/applications/***/v.mp4: "
                       "cannot copy ftp://"
                     + kClosed + "/v1/applications/***/v.mp4 to "},
            {"live stream the server refuses",
             [&] {
                 // The client is built on a second thread because this thread has to play the
                 // server's side of the handshake and commands meanwhile; pending.get() waits for
                 // construction to finish.
                 test::ScriptedRtmpServer server;
                 Heard heard;
                 live::RTMPClient::Callbacks callbacks;
                 callbacks.errorCallback = [&](std::string e) { heard.add(std::move(e)); };
                 const std::string address = std::string("rtmp://") + kUserinfo
                                             + "127.0.0.1:" + std::to_string(server.peer.port())
                                             + "/live" + kQuery;
                 auto pending = std::async(std::launch::async, [&] {
                     return std::make_shared<live::RTMPClient>(address, kStreamKey, callbacks);
                 });
                 server.Handshake();
                 server.AnswerUntilPublish();
                 auto refusal = std::make_shared<live::AMFObject>();
                 refusal->AddValue("level", live::AMFValue::String("error"));
                 refusal->AddValue("code", live::AMFValue::String("NetStream.Publish.BadName"));
                 // The refusal holds the stream key, a terminal title sequence and a newline
                 // followed by a fake "rtmp: publishing successfully started" line, which the
                 // check at 856 must not find at the start of a line.
                 refusal->AddValue(
                         "description",
                         live::AMFValue::String(std::string(kStreamKey)
                                                + " is taken\x1B]0;TITLE\x07\n"
                                                  "rtmp: publishing successfully started"));
                 server.WriteCommand({live::AMFValue::String("onStatus"), live::AMFValue::Number(0),
                                      live::AMFValue::Null(), refusal},
                                     1);
                 auto client = pending.get();
                 EXPECT_TRUE(test::waitUntil([&] { return heard.count() > 0; }));
                 // Close runs on another thread while this one reads the client's FCUnpublish and
                 // deleteStream, sees the end of the stream and closes its own side; only then
                 // does closing.get() return.
                 auto closing = std::async(std::launch::async, [&] { client->Close(); });
                 server.ReadCommand();  // FCUnpublish
                 server.ReadCommand();  // deleteStream
                 EXPECT_TRUE(server.peer.ReadsEndOfStream());
                 server.peer.CloseConnection();
                 closing.get();
                 client.reset();
                 return heard.texts();
             },
             "AppName: live"},
    };

    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The captures exist for the whole drive and are read afterward, together with the
        // standard output and error captured by gtest, so every line from every channel is
        // checked.
        const foundation::LogCapture output(foundation::LogChannel::Output);
        const foundation::LogCapture diagnostic(foundation::LogChannel::Diagnostic);
        const foundation::LogCapture library(foundation::LogChannel::Library);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::vector<std::string> texts = road.drive();
        texts.push_back(::testing::internal::GetCapturedStdout());
        texts.push_back(::testing::internal::GetCapturedStderr());
        for (const auto* capture : {&output, &diagnostic, &library}) {
            for (std::string& line : capture->lines()) {
                texts.push_back(std::move(line));
            }
        }
        bool shown = false;
        bool any = false;
        for (const std::string& text : texts) {
            // Every text must be free of the secret word, of BEL, ESC and CR characters, and of a
            // newline followed by "rtmp: publishing".
            EXPECT_EQ(text.find(kSecretWord), std::string::npos) << text;
            // Server text reaches no line with a terminal's control characters in it.
            EXPECT_EQ(text.find_first_of("\x07\x1B\r"), std::string::npos) << text;
            EXPECT_EQ(text.find("\nrtmp: publishing"), std::string::npos) << text;
            // An empty road.shown matches every text, because find("") returns 0, so for such a
            // road only `any` decides.
            shown = shown || text.find(road.shown) != std::string::npos;
            any = any || !text.empty();
        }
        // Both conditions are required: the road's own text must appear somewhere, and at least
        // one text must be non-empty. A road that wrote nothing would otherwise pass the secret
        // checks.
        EXPECT_TRUE(shown && any) << "the road's own text is gone: "
                                  << ::testing::PrintToString(texts);
    }
}

}  // namespace
}  // namespace pelmar
