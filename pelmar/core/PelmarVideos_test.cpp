/*
 * Integration tests that drive PelmarVideos through the facade against the fixture's service
 * emulator. They check which requests go out (method, role and path), which queue each callback
 * lands on, how thumbnails are cached, how unusable tokens and an ended facade are refused, and
 * how the screen-recording intake moves, uploads and removes files. Most tests start an
 * asynchronous call and spin the run loop with runUntil until the callback's capture is filled.
 * Only then do they inspect the emulator's request log. The intake tests use a subclass that
 * registers an app group and builds the facade itself, so each test decides what exists before the
 * facade starts.
 */
#include "pelmar/core/PelmarVideos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pelmar/core/Utils.h"
#include "pelmar/core/testing/ServiceFixture.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/foundation/Console.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/UserDefaults.h"
#include "pelmar/platform/image/Bitmap.h"
#include "testing/Matchers.h"

namespace pelmar {
namespace {

using test::Role;

class PelmarVideosIntegrationTest : public test::ServiceFixture {
protected:
    // Dereferences without a check, so it is valid only while facade_ is set; the refusal test
    // keeps its own shared pointer before resetting the facade for this reason.
    PelmarVideos& videos() { return *facade_->videos(); }

    // Seeds one video of the app with a 4096-byte file; tests address it by the returned token and
    // streamToken.
    test::SeededResource seedVideo() {
        return emulator_.seedResource(test::MediaKind::Video, kApp, writeFile("v.mp4", 4096));
    }
};

// index, get, update and confirm go out together and are awaited as a group, since their order of
// arrival is not checked. The two destroys are awaited one at a time, so their DELETEs land at
// fixed places in the request log.
TEST_F(PelmarVideosIntegrationTest, ForwardedCallbacksArriveOnTheMainQueue) {
    const auto video = seedVideo();
    std::vector<std::string> heard;
    // Checks each callback's thread, then records its name; runUntil waits on the count of names.
    auto onMain = [&](const char* name) {
        EXPECT_TRUE(dispatch::isMainThread()) << name;
        heard.emplace_back(name);
    };
    videos().index(std::nullopt, [&](auto items, auto) {
        EXPECT_EQ(items.size(), 1u);
        onMain("index");
    });
    videos().get(video.token, std::nullopt, [&](ContentModel model, auto, auto) {
        EXPECT_EQ(model.token, video.token);
        onMain("get");
    });
    videos().update(video.token, Json{{"title", "x"}}, [&](auto, auto, auto) { onMain("update"); });
    videos().confirm(video.token, video.streamToken, std::nullopt,
                     [&](auto, auto, auto) { onMain("confirm"); });
    runUntil([&] { return heard.size() == 4; });
    // A stream token deletes only that stream; awaiting it first keeps its DELETE ahead of the
    // video's.
    videos().destroy(video.token, video.streamToken, [&](auto, auto, auto) { onMain("destroy"); });
    runUntil([&] { return heard.size() == 5; });
    // An empty stream token deletes the whole video.
    videos().destroy(video.token, "", [&](auto, auto, auto) { onMain("destroy"); });
    runUntil([&] { return heard.size() == 6; });

    const std::string base = "/v1/applications/app-1/videos/" + video.token;
    const auto lines = requestLines();
    auto sent = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(sent("POST api " + base));  // update addresses the video, not a stream
    // Zero-based: the first four entries are index, get, update and confirm in some order, so the
    // deletes are the fifth and sixth.
    EXPECT_EQ(lines.at(4), "DELETE api " + base + "/streams/" + video.streamToken);
    EXPECT_EQ(lines.at(5), "DELETE api " + base);
}

// URLs are built locally: a usable token gets the CDN API base path, while "../x" (holding "/")
// yields "". Neither sends anything.
TEST_F(PelmarVideosIntegrationTest, CoverUrlNeedsNoRequest) {
    EXPECT_EQ(videos().getImageUrl("v1"),
              emulator_.cdnApiBase() + "/v1/applications/app-1/videos/v1/image");
    EXPECT_EQ(videos().getImageUrl("../x"), "");
    EXPECT_TRUE(emulator_.requests().empty());
}

// The second fetch of the same token comes from the cache, so it gets the same image object and no
// response, and only one /image request reaches the emulator. An image enforced for a token never
// fetched is served with no request at all.
TEST_F(PelmarVideosIntegrationTest, ServerThumbnailIsFetchedOnceAndEnforcedImagesWin) {
    const auto video = seedVideo();
    std::vector<PelmarVideos::Image> images;
    std::vector<bool> responses;
    auto fetch = [&](const std::string& token) {
        videos().getImage(token, std::nullopt, [&](auto image, auto response, auto error) {
            EXPECT_FALSE(error);
            images.push_back(image);
            responses.push_back(response != nullptr);
        });
    };
    fetch(video.token);
    runUntil([&] { return images.size() == 1; });
    fetch(video.token);
    runUntil([&] { return images.size() == 2; });
    ASSERT_TRUE(images[0]);
    EXPECT_EQ(images[1], images[0]);
    // true: the first answer came with an HTTP response; false: the cached one came without.
    EXPECT_EQ(responses, (std::vector<bool>{true, false}));
    EXPECT_EQ(emulator_.requestsTo(".*/image").size(), 1u);

    // A 1x1 bitmap, told apart from the served thumbnail by pointer identity.
    const auto enforced = ui::Image::fromBitmap(image::Bitmap::create(1, 1));
    videos().enforceImageForVideo("other", enforced);
    fetch("other");
    runUntil([&] { return images.size() == 3; });
    EXPECT_EQ(images[2], enforced);
    EXPECT_EQ(emulator_.requestsTo(".*/image").size(), 1u);
}

// Builds a 3840x2160 test movie with the ffmpeg command-line tool. The local thumbnail is scaled
// to fit 1920x1080, and 3840x2160 has the same ratio (both sides halve), so it comes out exactly
// 1920x1080.
TEST_F(PelmarVideosIntegrationTest, LocalThumbnailIsGeneratedOncePerPath) {
    const auto movie = sandbox_.root() / "clip.mp4";
    const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=3840x2160:rate=5:duration=1 "
            "-pix_fmt yuv420p '"
            + movie.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<PelmarVideos::Image> images;
    // Two requests for the same path, each awaited before the next, so the second can only come
    // from the cache; pointer equality of the two images shows this.
    for (int i = 0; i < 2; ++i) {
        videos().getImage(movie.string(), [&](auto image, auto error) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(dispatch::isMainThread());
            images.push_back(image);
        });
        runUntil([&] { return images.size() == static_cast<size_t>(i + 1); });
    }
    ASSERT_TRUE(images[0]);
    EXPECT_EQ(images[0]->width(), 1920);
    EXPECT_EQ(images[0]->height(), 1080);
    EXPECT_EQ(images[1], images[0]);
}

// attachCover without a cover answers at once with three empty values and returns no task, so
// noCover is already set before any run-loop turn.
TEST_F(PelmarVideosIntegrationTest, StreamAndCoverRequests) {
    const auto video = seedVideo();
    bool noCover = false;
    EXPECT_FALSE(videos().attachCover(video.token, video.streamToken, nullptr, std::nullopt,
                                      [&](auto bytes, auto response, auto error) {
                                          noCover = !bytes && !response && !error;
                                      }));
    EXPECT_TRUE(noCover);

    // Doubly optional: the outer level records that the callback came, the inner one whether a
    // token was found.
    std::optional<std::optional<std::string>> stream;
    videos().getDefaultStream(video.token, std::nullopt,
                              test::onMainQueue([&](auto token, auto, auto) { stream = token; }));
    runUntil([&] { return stream.has_value(); });
    EXPECT_TRUE(stream->has_value());

    // Scripts the video's GET to answer a default_stream whose token is a number; that token is
    // then reported as absent, with no error.
    fail("GET", Role::Api, ".*/videos/.*", 200, R"({"default_stream":{"token":5}})");
    stream.reset();
    std::optional<Error> error;
    videos().getDefaultStream(video.token, std::nullopt,
                              test::onMainQueue([&](auto token, auto, auto e) {
                                  stream = token;
                                  error = e;
                              }));
    runUntil([&] { return stream.has_value(); });
    EXPECT_FALSE(stream->has_value());
    EXPECT_FALSE(error);

    // After the 8x8 cover is attached, the next thumbnail fetched for the video is 8 pixels wide.
    const auto cover = ui::Image::fromBitmap(image::Bitmap::create(8, 8));
    bool attached = false;
    EXPECT_TRUE(videos().attachCover(video.token, video.streamToken, cover, std::nullopt,
                                     test::onMainQueue([&](auto, auto response, auto) {
                                         attached = response && response->statusCode() == 200;
                                     })));
    runUntil([&] { return attached; });
    std::optional<PelmarVideos::Image> served;
    videos().getImage(video.token, std::nullopt, [&](auto image, auto, auto) { served = image; });
    runUntil([&] { return served.has_value(); });
    ASSERT_TRUE(*served);
    EXPECT_EQ((*served)->width(), 8);
}

// Only an answer whose original_stream is a JSON object is passed on. A wrong status or shape
// yields none without an error, while a body cut off mid-transfer yields an error.
TEST_F(PelmarVideosIntegrationTest, TheOriginalStreamRequestHandsOnOnlyAnOriginalStreamObject) {
    struct Case {
        const char* name;
        // A scripted answer to the video's GET (none: the emulator's own), cut after `cut`
        // bytes when set.
        int status;
        const char* body;
        std::optional<uint64_t> cut;
        bool described;
        bool failed;
    };

    // Status 0 with a null body adds no fault, so the emulator answers with the seeded video; "cut
    // short" stops the body after 12 bytes.
    const Case cases[] = {
            {"the service's answer", 0, nullptr, std::nullopt, true, false},
            {"no such object", 200, R"({"token":"v"})", std::nullopt, false, false},
            {"not an object", 200, R"({"original_stream":"s-1"})", std::nullopt, false, false},
            {"refused", 404, R"({"error":"not found"})", std::nullopt, false, false},
            {"cut short", 200, R"({"original_stream":{"token":"s-1"}})", 12, false, true},
    };
    const auto video = seedVideo();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only cases with a body script a fault; the first case runs before any is added.
        if (c.body) {
            test::ServiceEmulator::Fault fault;
            fault.method = "GET";
            fault.role = Role::Api;
            fault.pathPattern = ".*/videos/.*";
            fault.status = c.status;
            fault.body = c.body;
            fault.cutResponseAfter = c.cut;
            emulator_.addFault(std::move(fault));
        }

        struct Heard {
            std::optional<Json> original;
            long status = 0;
            std::optional<Error> error;
            bool onMain = true;
        };

        std::optional<Heard> heard;
        // Counting lines before the call lets the check below confirm that exactly one GET went
        // out per case.
        const auto before = requestLines().size();
        videos().getOriginalStreamDescriptionForVideo(
                video.token, Json{{"fields", "original_stream"}},
                [&heard](auto original, auto response, auto error) {
                    Heard h{std::move(original), response ? response->statusCode() : 0,
                            std::move(error), dispatch::isMainThread()};
                    // The callback runs on the HTTP client's thread, so it snapshots everything
                    // there, including which thread it ran on. It then hands the copy to the main
                    // queue, where runUntil's predicate reads heard.
                    dispatch::Queue::main()->async([&heard, h] { heard = h; });
                });
        runUntil([&] { return heard.has_value(); });
        EXPECT_FALSE(heard->onMain) << "it comes on the HTTP client's thread";
        EXPECT_EQ(heard->error.has_value(), c.failed);
        if (!c.failed) {
            // A case without a body is answered by the emulator with 200.
            EXPECT_EQ(heard->status, c.body ? c.status : 200);
        }
        ASSERT_EQ(heard->original.has_value(), c.described);
        if (c.described) {
            EXPECT_EQ(heard->original->value("token", ""), video.streamToken);
            EXPECT_TRUE(heard->original->contains("audio_transcription"));
        }
        const auto lines = requestLines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), "GET api /v1/applications/app-1/videos/" + video.token);
    }
    // The last matching GET belongs to the final case; its query shows where the JSON data went.
    const auto asked = emulator_.requestsMatching("GET", ".*/videos/" + video.token);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().queryParam("fields"), "original_stream")
            << "the data travel as the request's parameters";
}

// Walks one empty video through its streams: create it (its answer also holds a first stream), add
// a second stream, submit it, then attach a cover. Afterwards it checks the four POSTs in order,
// where each field and the create_stream flag travelled, and what the debug log holds.
TEST_F(PelmarVideosIntegrationTest, StreamRequestsGoToTheirPathsWithTheirFieldsAndAreLogged) {
    // Debug logs must be on for the "creating stream" and "cover for video" lines checked below.
    facade_->enableDebugLogs = true;
    foundation::Log::Capture logs;
    // Answers come on the HTTP client's thread; the test reads them on the main queue.
    std::optional<Json> created;
    videos().createEmptyVideo(Json{{"title", "empty one"}},
                              test::onMainQueue([&](auto json, auto, auto) {
                                  created = json.value_or(Json::object());
                              }));
    runUntil([&] { return created.has_value(); });
    // Gives the token under answer[key], or "" when the key is absent or carries no token.
    const auto tokenIn = [](const Json& answer, const char* key) -> std::string {
        return answer.contains(key) ? answer[key].value("token", "") : "";
    };
    const std::string token = tokenIn(*created, "video");
    const std::string firstStream = tokenIn(*created, "stream");
    ASSERT_FALSE(token.empty());

    std::optional<Json> stream;
    videos().createStream(token, Json{{"description", "second take"}},
                          test::onMainQueue([&](auto json, auto, auto) {
                              stream = json.value_or(Json::object());
                          }));
    runUntil([&] { return stream.has_value(); });
    const std::string secondStream = tokenIn(*stream, "stream");
    EXPECT_FALSE(secondStream.empty());
    // createStream must make a new stream, not hand back the one createEmptyVideo made.
    EXPECT_NE(secondStream, firstStream);
    EXPECT_TRUE(stream->contains("url_data"));
    EXPECT_TRUE(logs.contains("creating stream for video " + token));

    std::optional<long> submitted;
    videos().recorderSubmit(token, secondStream, Json{{"duration", "3"}},
                            test::onMainQueue([&](auto json, auto response, auto) {
                                submitted = response ? response->statusCode() : 0;
                                EXPECT_EQ(json.value_or(Json::object()).value("token", ""), token);
                            }));
    runUntil([&] { return submitted.has_value(); });
    EXPECT_EQ(*submitted, 200);

    const auto cover = ui::Image::fromBitmap(image::Bitmap::create(4, 4));
    bool attached = false;
    videos().attachCover(token, secondStream, cover, std::nullopt,
                         test::onMainQueue([&](auto, auto, auto) { attached = true; }));
    runUntil([&] { return attached; });

    const std::string base = "/v1/applications/app-1/videos";
    const auto lines = requestLines();
    // Exactly four: no call made an extra request.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "POST api " + base);
    EXPECT_EQ(lines[1], "POST api " + base + "/" + token + "/streams");
    EXPECT_EQ(lines[2],
              "POST api " + base + "/" + token + "/streams/" + secondStream + "/recordersubmit");
    EXPECT_EQ(lines[3],
              "POST api " + base + "/" + token + "/streams/" + secondStream + "/imageattach");
    // The fields travel in the form body, "create_stream" in the query.
    const auto requests = emulator_.requestsMatching("POST", base + "(/.*)?");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].query, "create_stream=true");
    EXPECT_EQ(requests[0].formParam("title"), "empty one");
    EXPECT_EQ(requests[1].query, "create_stream=true");
    EXPECT_EQ(requests[1].formParam("description"), "second take");
    // recorderSubmit sends no create_stream flag and no query at all.
    EXPECT_EQ(requests[2].query, std::nullopt);
    EXPECT_EQ(requests[2].formParam("duration"), "3");
    // The cover upload carries the form content type, though its body is the encoded image.
    EXPECT_EQ(requests[3].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[3].body.substr(0, 2), "\xFF\xD8");  // the cover as JPEG
    EXPECT_TRUE(logs.contains("cover for video " + token + " stream " + secondStream
                              + " set with error: nil, response: 200 /videos/" + token + "/streams/"
                              + secondStream + "/imageattach, data: "));
    // Neither the tokens of the answer's URL nor the answer itself reach the log.
    const auto session = emulator_.sessionTokens();
    ASSERT_FALSE(session.empty());
    // Only the cover lines are checked. They must carry the path from /videos on, without the
    // /applications/ prefix, any session token or JSON braces.
    for (const std::string& line : logs.lines()) {
        if (line.find("cover for video") == std::string::npos) {
            continue;
        }
        EXPECT_EQ(line.find("/applications/"), std::string::npos) << line;
        EXPECT_EQ(line.find(session.back()), std::string::npos) << line;
        EXPECT_EQ(line.find('{'), std::string::npos) << line;  // the JSON answer
    }
}

// Every road that builds a URL from resource tokens refuses a token that cannot be used by its
// role, never echoing it (it may be a secret put in the wrong place), and one whose facade has
// ended with kUploadErrorNoService; neither sends a request.
TEST_F(PelmarVideosIntegrationTest, RefusalsNameTheTokenByItsRoleAndTheEndedFacadeAsNoService) {
    using Report = std::function<void(std::optional<Error>)>;

    // Each road is one public call. takesTokens is false for createEmptyVideo, which has no token
    // to refuse and is checked only against the ended facade.
    struct Road {
        const char* name;
        bool takesTokens;
        std::function<void(PelmarVideos&, const std::string&, Report)> call;
    };

    const auto cover = ui::Image::fromBitmap(image::Bitmap::create(4, 4));
    // Adapts the three-argument callbacks to a Report that keeps only the error, delivered on the
    // main queue.
    const auto answer = [](Report report) {
        return test::onMainQueue([report](auto, auto, std::optional<Error> e) { report(e); });
    };
    const Road roads[] = {
            {"getImage", true,
             [&](PelmarVideos& v, const std::string& t, Report r) {
                 v.getImage(t, std::nullopt, answer(r));
             }},
            {"getDefaultStream", true,
             [&](PelmarVideos& v, const std::string& t, Report r) {
                 v.getDefaultStream(t, std::nullopt, answer(r));
             }},
            {"getOriginalStreamDescriptionForVideo", true,
             [&](PelmarVideos& v, const std::string& t, Report r) {
                 v.getOriginalStreamDescriptionForVideo(t, std::nullopt, answer(r));
             }},
            {"createStream", true,
             [&](PelmarVideos& v, const std::string& t, Report r) {
                 v.createStream(t, std::nullopt, answer(r));
             }},
            {"recorderSubmit", true,
             [&](PelmarVideos& v, const std::string& t, Report r) {
                 // The bad token goes in the stream position here and in the video position for
                 // attachCover, so both roles are exercised.
                 v.recorderSubmit("v1", t, std::nullopt, answer(r));
             }},
            {"attachCover", true,
             [&](PelmarVideos& v, const std::string& t, Report r) {
                 v.attachCover(t, "s1", cover, std::nullopt, answer(r));
             }},
            {"createEmptyVideo", false,
             [&](PelmarVideos& v, const std::string&, Report r) {
                 v.createEmptyVideo(std::nullopt, answer(r));
             }},
    };
    // Holds "/", which is outside the allowed characters, so every role refuses it.
    const std::string secret = "SECRET/../x";
    // Doubly optional so runUntil can tell "no callback yet" from "called with no error".
    const auto heard = [&](const Road& road, PelmarVideos& v, const std::string& token) {
        std::optional<std::optional<Error>> error;
        road.call(v, token, [&](std::optional<Error> e) { error = std::move(e); });
        runUntil([&] { return error.has_value(); });
        return *error;
    };
    for (const Road& road : roads) {
        if (!road.takesTokens) {
            continue;
        }
        SCOPED_TRACE(road.name);
        const auto error = heard(road, videos(), secret);
        EXPECT_THAT(error, test::IsError(kUploadErrorDomain, kUploadErrorInvalidToken,
                                         "a resource token cannot be used in a URL (empty, "
                                         "\".\", \"..\", or holding characters other than A-Z "
                                         "a-z 0-9 . _ ~ -)"));
    }

    // Keeps the videos object alive past the facade, so its calls can still be made and must now
    // report the ended facade.
    const auto kept = facade_->videos();
    facade_.reset();
    for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.name) + " without a facade");
        EXPECT_THAT(heard(road, *kept, "v1"),
                    test::IsError(kUploadErrorDomain, kUploadErrorNoService,
                                  "the SDK facade has ended"));
    }
    EXPECT_TRUE(emulator_.requests().empty());
}

// The facade is not built in SetUp, so each test can first set defaults or drop files, then call
// makeFacade.
class ScreenRecordingIntakeIntegrationTest : public PelmarVideosIntegrationTest {
protected:
    static constexpr const char* kGroup = "group.pelmar.test";

    bool makeFacadeInSetUp() const override { return false; }

    void SetUp() override {
        PelmarVideosIntegrationTest::SetUp();
        ASSERT_TRUE(foundation::Sandbox::registerAppGroup(kGroup));
        // The folder the intake watches; dropRecording renames files into it.
        shared_ = *Utils::getSharedScreenRecordingDirectory(kGroup);
    }

    void TearDown() override {
        // The intake stores its group under "AppGroup" in the standard defaults, so the key is
        // removed to keep it from reaching the next test.
        foundation::UserDefaults::standard().remove("AppGroup");
        PelmarVideosIntegrationTest::TearDown();
    }

    // What the broadcast extension does: write the movie elsewhere, then rename it in.
    std::filesystem::path dropRecording(const std::string& name) {
        const auto written = writeFile("extension/" + name, 64 * 1024);
        std::filesystem::rename(written, shared_ / name);
        // Returns where the intake will move the file, not where it was dropped.
        return Utils::getDocumentsDirectory() / name;
    }

    std::filesystem::path shared_;
};

// Holding the confirm request freezes the upload between transfer and confirmation. This shows the
// moved file still exists until confirm is answered and is removed after.
TEST_F(ScreenRecordingIntakeIntegrationTest, RecordingIsMovedUploadedConfirmedAndOnlyThenRemoved) {
    makeFacade();
    // Starting the recorder also records the group under "AppGroup" in the standard defaults.
    facade_->startScreenRecorder(kGroup);
    EXPECT_TRUE(videos().fileWatcherIsSetUp());
    EXPECT_EQ(foundation::UserDefaults::standard().string("AppGroup"), kGroup);
    hold("POST", Role::Api, ".*/confirm-video");

    const auto moved = dropRecording("screen 1.mp4");
    runUntil([&] { return emulator_.heldCount() == 1; });
    // The move has emptied the shared folder before the upload finishes.
    EXPECT_TRUE(std::filesystem::is_empty(shared_));
    EXPECT_TRUE(std::filesystem::exists(moved));  // confirm not answered yet
    ASSERT_EQ(emulator_.uploads().size(), 1u);
    // The uploaded size matches the 64 KiB written by dropRecording.
    EXPECT_EQ(emulator_.uploads()[0].size, 64u * 1024);

    emulator_.releaseHeld();
    runUntil([&] {
        return !std::filesystem::exists(moved) && delegate_->count("uploadProcessed") == 1;
    });
}

// A 500 to confirm still ends the upload as processed, but the moved file stays in Documents.
TEST_F(ScreenRecordingIntakeIntegrationTest, FailedConfirmKeepsTheRecording) {
    makeFacade();
    facade_->startScreenRecorder(kGroup);
    fail("POST", Role::Api, ".*/confirm-video", 500);
    const auto moved = dropRecording("screen.mp4");
    runUntil([&] { return delegate_->count("uploadProcessed") == 1; });
    // Drains pending work, so any late removal would have happened before the check.
    dispatch::RunLoop::runUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(moved));
}

// With "AppGroup" already in the defaults, building the facade runs the intake over files left in
// the folder, without setting up a watch. Both entries are moved at once; only a.mp4 is uploaded
// and, once confirmed, removed.
TEST_F(ScreenRecordingIntakeIntegrationTest, StartUpTakesInRecordingsLeftFromBefore) {
    foundation::UserDefaults::standard().set("AppGroup", kGroup);
    const auto first = dropRecording("a.mp4");
    const auto notes = dropRecording("notes.txt");
    makeFacade();
    EXPECT_FALSE(videos().fileWatcherIsSetUp());
    EXPECT_TRUE(std::filesystem::exists(notes));  // moved, never uploaded nor removed
    runUntil([&] { return !std::filesystem::exists(first); });
    EXPECT_EQ(emulator_.uploads().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(notes));
}

// An unregistered group has no shared directory: the failure is printed and no watch starts, yet a
// later start with a known group still sets the watch up.
TEST_F(ScreenRecordingIntakeIntegrationTest, AnUnknownGroupIsReportedAndNotWatched) {
    makeFacade();
    foundation::Console::Capture capture;
    facade_->startScreenRecorder("group.not.ours");
    EXPECT_FALSE(videos().fileWatcherIsSetUp());
    EXPECT_TRUE(capture.contains("Failed to get shared directory"));
    facade_->startScreenRecorder(kGroup);  // a later start sets the watch up
    EXPECT_TRUE(videos().fileWatcherIsSetUp());
}

// Each case puts a plain file where the folder or its parent should be, so the folder can be
// neither found nor made. The start prints the failure and leaves the watch unset.
TEST_F(ScreenRecordingIntakeIntegrationTest, AMissingSharedFolderIsReportedAndALaterStartWatches) {
    struct Case {
        const char* name;
        std::filesystem::path blocked;  // a file stands here, so the folder cannot be had
    };

    const Case cases[] = {
            {"a file in place of the folder", shared_},
            {"a file in place of its parent", shared_.parent_path()},
    };
    makeFacade();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing, so the file placed below is the only thing on the path.
        std::filesystem::remove_all(shared_.parent_path());
        std::filesystem::create_directories(c.blocked.parent_path());
        std::ofstream(c.blocked) << "not a folder";
        foundation::Console::Capture capture;
        facade_->startScreenRecorder(kGroup);
        EXPECT_TRUE(capture.contains("Shared directory doesn't exist"));
        EXPECT_FALSE(videos().fileWatcherIsSetUp());
        std::filesystem::remove(c.blocked);
    }
    // Once the folder can be made, the next start sets the watch up.
    facade_->startScreenRecorder(kGroup);
    EXPECT_TRUE(videos().fileWatcherIsSetUp());
}

// A recording whose name already exists in Documents is not moved: it stays in the shared folder
// and the failure is printed.
TEST_F(ScreenRecordingIntakeIntegrationTest, AMoveThatWouldReplaceAFileIsSkipped) {
    makeFacade();
    std::ofstream(Utils::getDocumentsDirectory() / "same.mp4") << "older";
    dropRecording("same.mp4");
    foundation::Console::Capture capture;
    // setAppGroup runs the intake right away on this thread, so the outcome can be checked without
    // waiting.
    videos().setAppGroup(kGroup);
    EXPECT_TRUE(std::filesystem::exists(shared_ / "same.mp4"));
    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Failed to move the file to the documents folder"),
              lines.end());
}

}  // namespace
}  // namespace pelmar
