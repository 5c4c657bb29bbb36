/*
 * Integration tests run buildTokenSource and player creation against the service emulator of
 * ServiceFixture; unit tests run writeSubtitleFile in a temporary sandbox. build delivers the
 * asynchronous result on the main queue and pumps until it arrives, so each test reads the source
 * synchronously. The tests cover the URL's query and seed, the subtitle file and composition a
 * transcription produces, how long that file lives, the failure paths, and which secrets must stay
 * out of the log.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "pelmar/core/testing/ServiceFixture.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/player/PelmarPlayer.h"
#include "pelmar/player/internal/TokenRoad.h"
#include "pelmar/player/testing/SeededTestVideo.h"
#include "testing/TempSandbox.h"

namespace pelmar::player::internal {
namespace {

class TokenRoadIntegrationTest : public test::ServiceFixture {
protected:
    std::optional<TokenSource> build(const std::string& token, const std::optional<Json>& params) {
        std::optional<TokenSource> built;
        // The callback writes into built by reference, and runUntil returns only once it has been
        // set, so built is read after the callback has run.
        buildTokenSource(facade_, token, params,
                         test::onMainQueue([&](TokenSource source) { built = std::move(source); }));
        runUntil([&] { return built.has_value(); });
        return built;
    }

    std::string seedVideo() {
        // Seeds a test video for kApp in the emulator and returns its token; an empty token means
        // seeding failed.
        const std::string token = test::seedTestVideo(emulator_, kApp, sandbox_.root());
        EXPECT_FALSE(token.empty());
        return token;
    }
};

TEST_F(TokenRoadIntegrationTest, URLCarriesParamsSessionAndSeedAndPlaysPlainWithoutTranscription) {
    const std::string token = seedVideo();
    const auto source = build(token, Json{{"k", "v w"}, {"client_auth", "a+b"}});
    ASSERT_TRUE(source);
    const std::string base =
            emulator_.cdnApiBase() + "/v1/applications/" + kApp + "/videos/" + token + "/video.mp4";
    // rfind from position 0 is a prefix check. The caller's parameters come first, in order and
    // percent-encoded (space as %20, '+' as %2B), followed by the session entries.
    EXPECT_EQ(source->url.rfind(base + "?k=v%20w&client_auth=a%2Bb&", 0), 0u) << source->url;
    // At least one session entry must precede the seed, and the URL ends with a trailing '&'.
    EXPECT_TRUE(std::regex_search(source->url, std::regex("&[A-Za-z0-9_-]+=[^&]+&seed=[0-9]+&$")))
            << source->url;
    EXPECT_EQ(source->composition, nullptr);
    EXPECT_FALSE(source->subtitles);
    // Every build draws a new seed.
    EXPECT_NE(build(token, std::nullopt)->url, build(token, std::nullopt)->url);
}

TEST_F(TokenRoadIntegrationTest, ATranscriptionWritesSubtitlesAndPlaysAComposition) {
    const std::string token = seedVideo();
    const std::string answer = R"({"original_stream": {"token": "str-1", "audio_transcription":
            {"words": ["hello"], "times": [{"start": 0, "end": 500}]}}})";
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        facade_->getVideoPlayerConfig()->shouldShowSubtitles = shown;
        // Makes the emulator answer GETs on this video's path with status 200 and the description
        // above. It is set again on each pass of the loop.
        fail("GET", test::Role::Api, ".*/videos/" + token + ".*", 200, answer);
        const auto source = build(token, std::nullopt);
        ASSERT_TRUE(source && source->subtitles && source->composition);
        std::stringstream text;
        text << std::ifstream(source->subtitles->path()).rdbuf();
        // One word spanning 0 to 500 ms renders as a single cue from 00:00:00.000 to 00:00:00.500.
        EXPECT_EQ(text.str(), "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nhello\n\n");
        // Showing subtitles adds exactly one track to the composition.
        EXPECT_EQ(source->composition->compositionTracks().size(), shown ? 3u : 2u);
    }
}

// The subtitle file of a transcript is the item's own: written into the temporary folder (never
// Documents) and removed once the item, and the source it was made from, are gone; a source
// that makes no item leaves no file either.
TEST_F(TokenRoadIntegrationTest, ATranscriptsFileLivesInTheTemporaryFolderAndGoesWithItsItem) {
    const auto vttFiles = [](const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            if (entry.path().extension() == ".vtt") {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    const auto documents = foundation::Sandbox::documentsDirectory();
    const auto temporary = foundation::Sandbox::temporaryDirectory();
    const std::string token = seedVideo();
    const std::string answer = R"({"original_stream": {"token": "str-1", "audio_transcription":
            {"words": ["hello"], "times": [{"start": 0, "end": 500}]}}})";
    fail("GET", test::Role::Api, ".*/videos/" + token + ".*", 200, answer, true);
    std::shared_ptr<av::PlayerItem> item;
    bool called = false;
    PelmarPlayer::createPlayerItemWithAdditionalParams(
            facade_, token, std::nullopt, std::nullopt,
            test::onMainQueue([&](std::shared_ptr<av::PlayerItem> made) {
                item = std::move(made);
                called = true;
            }));
    runUntil([&] { return called; });
    ASSERT_TRUE(item);
    EXPECT_TRUE(vttFiles(documents).empty());
    // Exactly one subtitle file exists, in the temporary folder, and none in Documents.
    ASSERT_EQ(vttFiles(temporary).size(), 1u) << "the item's subtitles";
    // Gone with the item.
    item.reset();
    // Polls, because the file is removed on whichever thread drops the last holder.
    runUntil([&] { return vttFiles(temporary).empty(); });

    // Built but never made into an item.
    auto source = build(token, std::nullopt);
    ASSERT_TRUE(source && source->subtitles);
    EXPECT_EQ(source->subtitles->path().parent_path(), temporary);
    source.reset();
    runUntil([&] { return vttFiles(temporary).empty(); });
}

TEST_F(TokenRoadIntegrationTest, AFailedDescriptionStillPlaysTheVideo) {
    // The emulator has no description for vid-404, yet the URL is still built from the token.
    const auto source = build("vid-404", std::nullopt);
    ASSERT_TRUE(source);
    EXPECT_NE(source->url.find("/videos/vid-404/video.mp4?"), std::string::npos);
    EXPECT_EQ(source->composition, nullptr);
}

TEST_F(TokenRoadIntegrationTest, AnUnusableTokenGivesNoURL) {
    // A token the service client cannot turn into a video URL ends the build with an empty URL.
    const auto source = build("../x y", std::nullopt);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->url.empty());
}

TEST_F(TokenRoadIntegrationTest, AFailedPlaybackLogsThePathButNeverTheTokensNorTheApplication) {
    foundation::Log::Capture log;
    std::shared_ptr<PelmarPlayer> player;
    PelmarPlayer::createPlayerWithClientAuthToken(
            facade_, "vid-404", "SECRET-CLIENT-AUTH",
            test::onMainQueue([&](std::shared_ptr<PelmarPlayer> made) { player = made; }));
    runUntil([&] { return player != nullptr; });
    // The item may already have failed and left the queue by the time the player is handed over.
    const auto items = player->items();
    // The queue may hold the item or may already be empty.
    ASSERT_LE(items.size(), 1u);
    player->play();
    const std::string line = "PelmarPlayer: cannot play the item: ";
    runUntil([&] { return log.contains(line); });
    const auto sessions = emulator_.sessionTokens();
    ASSERT_FALSE(sessions.empty()) << "the token road asked for a session";
    EXPECT_TRUE(log.contains("/v1/applications/***/videos/vid-404/video.mp4"))
            << "the line names the video, its application token masked";
    // Checks that none of these appear in the log: the client auth token, the session token, the
    // application's path segment, its session key, or any seed parameter.
    for (const std::string& secret :
         {std::string("SECRET-CLIENT-AUTH"), sessions.front(), "/" + std::string(kApp) + "/",
          test::ServiceEmulator::sessionKeyFor(kApp), std::string("seed=")}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(log.contains(secret));
    }
    for (const auto& item : items) {
        runUntil([&] { return item->error().has_value(); });
        ASSERT_TRUE(item->error());
        // Each item's error text must not carry the client auth token either.
        EXPECT_EQ(item->error()->description().find("SECRET"), std::string::npos);
    }
}

// Writes into Documents here to show that writeSubtitleFile uses whatever folder it is given.
TEST(SubtitleFileTest, WritesTheDocumentIntoDocumentsUnderAUniqueName) {
    test::TempSandbox sandbox;
    const auto folder = foundation::Sandbox::documentsDirectory();
    const auto a = writeSubtitleFile(folder, Json::array({"hello"}),
                                     Json::array({Json{{"start", 1500}, {"end", 2250}}}));
    const auto b = writeSubtitleFile(folder, std::nullopt, std::nullopt);
    EXPECT_EQ(a.parent_path(), foundation::Sandbox::documentsDirectory());
    EXPECT_EQ(a.extension(), ".vtt");
    EXPECT_NE(a, b);
    std::stringstream text;
    text << std::ifstream(a).rdbuf();
    // Times are in milliseconds: 1500 and 2250 render as 00:00:01.500 and 00:00:02.250.
    EXPECT_EQ(text.str(), "WEBVTT\n\n00:00:01.500 --> 00:00:02.250\nhello\n\n");
    std::stringstream empty;
    empty << std::ifstream(b).rdbuf();
    // Absent words and times give only the header.
    EXPECT_EQ(empty.str(), "WEBVTT\n\n");
}

TEST(SubtitleFileTest, LogsOneLineWithTheCueCountAndNeverTheWords) {
    test::TempSandbox sandbox;
    foundation::Log::Capture log;
    const auto path = writeSubtitleFile(
            foundation::Sandbox::temporaryDirectory(), Json::array({"private", "spoken", "words"}),
            Json::array({Json{{"start", 0}, {"end", 10}}, Json{{"start", 10}, {"end", 20}},
                         Json{{"start", 20}, {"end", 30}}}));
    // Three word and time pairs give three cues and exactly one log line, with none of the words
    // in it.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"vtt: 3 cues, output file: " + path.string()});
}

}  // namespace
}  // namespace pelmar::player::internal
