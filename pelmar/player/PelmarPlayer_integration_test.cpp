/*
 * Integration tests that drive PelmarPlayer through a test app's run loop and check three things:
 * what its delegate hears, which URLs its items get, and which presented screens go away when
 * items end. The first fixture gives each test a facade whose service host is a closed local port
 * and a PlayerEventLog as its player delegate, so URL building and event order are checked without
 * a service. The second fixture builds on ServiceFixture and checks the token paths against its
 * emulator, including the order of the requests it records. Tests move simulated time with advance
 * and wait with runUntil or settle, so every assertion runs after the work it depends on has been
 * queued and run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/testing/ServiceFixture.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/foundation/Console.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/player/PelmarPlayer.h"
#include "pelmar/player/testing/PlayerEventLog.h"
#include "pelmar/player/testing/PlayerTestMovie.h"
#include "pelmar/player/testing/SeededTestVideo.h"
#include "testing/App.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

// Returns the item's URL when its asset is a URLAsset, and an empty string for any other asset. A
// comparison against an expected URL then fails instead of dereferencing null.
std::string urlOf(const std::shared_ptr<av::PlayerItem>& item) {
    const auto asset = std::dynamic_pointer_cast<av::URLAsset>(item->asset());
    return asset ? asset->url() : "";
}

// Posts the did-play-to-end notification through the default center with the item as its object.
// This lets a test end an item without playing it through, including an item that belongs to no
// player under test.
void postEnd(const std::shared_ptr<av::PlayerItem>& item) {
    foundation::NotificationCenter::defaultCenter().post(
            av::kPlayerItemDidPlayToEndTimeNotification, item);
}

// Each test gets a fresh app, a facade for application "app-1" and an empty event log, so the log
// holds only what the current test's players tell.
class PelmarPlayerIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the test at once if the shared movie could not be prepared: an empty failure text
        // means it is ready. Most tests play its path.
        ASSERT_EQ(test::PlayerTestMovie::shared().failure(), "");
        // Set before any test creates a player, so even the earliest notices, such as "ready",
        // land in the log.
        facade->setPlayerDelegate(events);
        // Items start loading once queued: a closed local port answers at once.
        facade->config().setCdnAPIUrl("http://127.0.0.1:9");
    }

    test::App app;
    // A facade with service objects; nothing here reaches the service.
    std::shared_ptr<Pelmar> facade = std::make_shared<Pelmar>("app-1");
    std::shared_ptr<test::PlayerEventLog> events = std::make_shared<test::PlayerEventLog>();
};

TEST_F(PelmarPlayerIntegrationTest, QueueHoldsTokensThenURLsAndPathsInOrder) {
    std::shared_ptr<PelmarPlayer> player;
    // The callback runs before this call returns, so player is already set on the next line.
    PelmarPlayer::createQueuePlayerWithAdditionalParams(
            facade, {"t1", "t2"},
            {"https://127.0.0.1:9/a.mp4", "http://bad host/b.mp4", "/local/c d.mp4"},
            Json{{"k", "v"}}, [&](std::shared_ptr<PelmarPlayer> made) { player = made; });
    ASSERT_TRUE(player) << "called back before returning";
    const auto items = player->items();
    // Two tokens and three texts give four items, because the URL with a space in its host yields
    // no item and is skipped rather than failing the queue.
    ASSERT_EQ(items.size(), 4u);
    // The expected base is read back from the config, so it follows whatever host SetUp set.
    const std::string videos = facade->config().cdnAPIUrl() + "/v1/applications/app-1/videos/";
    // Queue tokens give bare URLs with no query, unlike the single-token player in
    // TokenPlayerCarriesASeed.
    EXPECT_EQ(urlOf(items[0]), videos + "t1/video.mp4");
    EXPECT_EQ(urlOf(items[1]), videos + "t2/video.mp4");
    EXPECT_EQ(urlOf(items[2]), "https://127.0.0.1:9/a.mp4");
    // A local path becomes a file URL with its space escaped as %20.
    EXPECT_EQ(urlOf(items[3]), "file:///local/c%20d.mp4");

    std::shared_ptr<PelmarPlayer> empty;
    // No tokens, no URLs and no extra parameters still produce a player, just one with an empty
    // queue.
    PelmarPlayer::createQueuePlayerWithAdditionalParams(
            facade, {}, {}, std::nullopt,
            [&](std::shared_ptr<PelmarPlayer> made) { empty = made; });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items().empty());
}

TEST_F(PelmarPlayerIntegrationTest, AnUnusableURLCallsBackWithNoPlayer) {
    int calls = 0;
    // Starts non-null so the null check below proves the callback itself stored null.
    std::shared_ptr<PelmarPlayer> player = PelmarPlayer::create();
    PelmarPlayer::createPlayerWithAdditionalParams(facade, "", "http://bad host/x.mp4",
                                                   std::nullopt,
                                                   [&](std::shared_ptr<PelmarPlayer> made) {
                                                       ++calls;
                                                       player = made;
                                                   });
    // Exactly one callback: the failure is reported once, not skipped and not repeated.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(player, nullptr);
    std::shared_ptr<av::PlayerItem> item;
    // With an empty token, the item factory treats the text as a local path and makes a file URL
    // item from it.
    PelmarPlayer::createPlayerItemWithAdditionalParams(
            facade, "", test::PlayerTestMovie::shared().path().string(), std::nullopt,
            [&](std::shared_ptr<av::PlayerItem> made) { item = made; });
    ASSERT_TRUE(item);
    EXPECT_EQ(urlOf(item), "file://" + test::PlayerTestMovie::shared().path().string());
}

TEST_F(PelmarPlayerIntegrationTest, TellsEventsOnceEachAndEndsOnceWithADismissalPerEnd) {
    auto item = av::PlayerItem::create(test::PlayerTestMovie::shared().path().string());
    const auto player = PelmarPlayer::create(facade, item);
    player->play();
    // Waits until playback has really started, so the pause and play below change a running
    // player.
    ASSERT_TRUE(app.runUntil([&] { return events->has("playing"); }));
    player->pause();
    player->play();
    app.settle();
    // Notices come before and after each change, so the state being left can be told too
    // (waiting counts as a seek); only an immediate repeat is held back.
    std::vector<std::string> told = events->events();
    // At least "ready", "playing", "paused" and "playing".
    ASSERT_GE(told.size(), 4u);
    EXPECT_EQ(std::count(told.begin(), told.end(), "ready"), 1);
    EXPECT_EQ(std::vector<std::string>(told.end() - 3, told.end()),
              (std::vector<std::string>{"playing", "paused", "playing"}));
    // No notice repeats the one just before it, which shows immediate repeats are filtered out.
    for (size_t i = 1; i < told.size(); ++i) {
        EXPECT_NE(told[i], told[i - 1]);
    }

    // Two screens are stacked above the root, so each of the two ends below has its own screen to
    // dismiss.
    auto first = std::make_shared<ui::ViewController>();
    app.root()->present(first, false);
    app.settle();
    auto second = std::make_shared<ui::ViewController>();
    first->present(second, false);
    app.settle();
    // Another player's item ending is not this player's end.
    postEnd(av::PlayerItem::create(test::PlayerTestMovie::shared().path().string()));
    app.settle();
    EXPECT_FALSE(events->has("ended"));
    // Each end dismisses the screen on top then, on the main queue.
    postEnd(item);
    app.settle();
    // Moves simulated time on before waiting, so any work the dismissal schedules for later can
    // run.
    app.advance(1.0);
    // The first end removed only the top screen, leaving first on top.
    ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == first; }));
    postEnd(item);
    app.settle();
    app.advance(1.0);
    ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == app.root(); }));
    told = events->events();
    // Two ends each dismissed a screen, but the delegate was told "ended" only once.
    EXPECT_EQ(std::count(told.begin(), told.end(), "ended"), 1);
    // beforeEvent keeps the name of the last notice sent to the delegate.
    EXPECT_EQ(player->beforeEvent(), "pelmarPlayerEnded");
}

// An item that is ready before the queue over it has been made (or becomes ready while it is
// made): the delegate still hears that the player is ready, once.
TEST_F(PelmarPlayerIntegrationTest, AnItemReadyBeforeTheQueueIsMadeIsToldReady) {
    auto item = av::PlayerItem::create(test::PlayerTestMovie::shared().path().string());
    // Loads the item on its own and waits until it is ready, before any player exists over it.
    item->load();
    ASSERT_TRUE(app.runUntil(
            [&] { return item->status.get() == av::PlayerItem::Status::ReadyToPlay; }));
    const auto player = PelmarPlayer::create(facade, item);
    app.settle();
    // Creating the player over an already-ready item tells "ready" by itself, with nothing else.
    EXPECT_EQ(events->events(), std::vector<std::string>{"ready"});
    player->play();
    ASSERT_TRUE(app.runUntil([&] { return events->has("playing"); }));
    const auto told = events->events();
    // Playing afterwards does not tell "ready" a second time.
    EXPECT_EQ(std::count(told.begin(), told.end(), "ready"), 1);
}

TEST_F(PelmarPlayerIntegrationTest, AtTheEndOfTheQueueThePauseIsToldBeforeTheEnd) {
    auto item = av::PlayerItem::create(test::PlayerTestMovie::shared().path().string());
    const auto player = PelmarPlayer::create(facade, item);
    player->play();
    ASSERT_TRUE(app.runUntil([&] { return events->has("playing"); }));
    // Runs half a second past the movie's duration so the item surely reaches its end.
    app.advance(item->duration().seconds() + 0.5);
    ASSERT_TRUE(app.runUntil([&] { return events->has("ended"); }));
    app.settle();
    // The finished item has left the queue.
    EXPECT_TRUE(player->items().empty());
    const std::vector<std::string> told = events->events();
    ASSERT_GE(told.size(), 3u);
    // The pause that comes with running out of items is told before the end.
    EXPECT_EQ(std::vector<std::string>(told.end() - 3, told.end()),
              (std::vector<std::string>{"playing", "paused", "ended"}));
}

TEST_F(PelmarPlayerIntegrationTest, SeeksWhilePlayingAreToldWithTheirTime) {
    const auto player = PelmarPlayer::create(
            facade, av::PlayerItem::create(test::PlayerTestMovie::shared().path().string()));
    player->play();
    ASSERT_TRUE(app.runUntil([&] { return events->has("playing"); }));
    // 2.004 s at timescale 1000 is told as "seek 2" and 2.006 s as "seek 2.01", so seek times are
    // told rounded to two decimals with trailing zeros dropped.
    player->seek(media::Time::makeWithSeconds(2.004, 1000));
    app.settle();
    player->seek(media::Time::makeWithSeconds(2.006, 1000));
    app.settle();
    EXPECT_TRUE(events->has("seek 2"));
    EXPECT_TRUE(events->has("seek 2.01"));
}

TEST_F(PelmarPlayerIntegrationTest, PlayersWithoutAFacadeTellNothing) {
    // Made from a path alone, so no facade or delegate is attached.
    const auto player = PelmarPlayer::create(test::PlayerTestMovie::shared().path().string());
    ASSERT_EQ(player->items().size(), 1u);
    player->play();
    app.advance(1.0);
    app.settle();
    // The player's own item ends, yet nothing reaches the log.
    postEnd(player->items().front());
    app.settle();
    EXPECT_TRUE(events->events().empty());
    // With nothing told, the last-notice name stays empty.
    EXPECT_EQ(player->beforeEvent(), "");
}

TEST_F(PelmarPlayerIntegrationTest, AManyVideoPlayerWithoutTokensIsAnEmptyPlainQueue) {
    std::shared_ptr<av::QueuePlayer> player;
    PelmarPlayer::createPlayerForMultipleVideos(
            facade, {}, std::nullopt,
            [&](std::shared_ptr<av::QueuePlayer> made) { player = made; });
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->items().empty());
    // Without tokens, the factory returns a plain QueuePlayer rather than a PelmarPlayer.
    EXPECT_EQ(std::dynamic_pointer_cast<PelmarPlayer>(player), nullptr);
}

TEST_F(PelmarPlayerIntegrationTest, PlayWithAdsOnlyLogsTheRequest) {
    // Collects console output for this scope, so the check below sees only what playWithAds
    // prints.
    foundation::Console::Capture console;
    const auto player = PelmarPlayer::create(facade, PelmarPlayer::Items{});
    auto container = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 20});
    player->playWithAds("https://ads/v1/applications/APP-SECRET/tag?a=1", container, app.root(),
                        nullptr);
    // One request line is logged and nothing else.
    ASSERT_EQ(console.lines().size(), 1u);
    // The tag's URL as every logged URL: no query, the application token masked.
    EXPECT_EQ(console.lines()[0],
              "PELMAR_IMA: requestAds(adTagURLString: \"https://ads/v1/applications/***/tag\", "
              "playerContainer: "
                      + container->describe() + ", playerViewController: nil");
    // Asking for ads adds no items to the queue.
    EXPECT_TRUE(player->items().empty());
}

TEST_F(PelmarPlayerIntegrationTest, TokenPlayerCarriesASeed) {
    const auto player = PelmarPlayer::create(facade, std::string("vid-1"));
    ASSERT_EQ(player->items().size(), 1u);
    const std::string url = urlOf(player->items().front());
    // A single-token player adds a seed query to its video URL.
    EXPECT_NE(url.find("/videos/vid-1/video.mp4?seed="), std::string::npos) << url;
    // Two players for the same token get different URLs, so the seed differs from one player to
    // the next.
    EXPECT_NE(url, urlOf(PelmarPlayer::create(facade, std::string("vid-1"))->items().front()));

    // The text is parsed before it becomes an item: a service host that is no URL gives none.
    facade->config().setCdnAPIUrl("http://bad host");
    EXPECT_TRUE(PelmarPlayer::create(facade, std::string("vid-1"))->items().empty());
}

TEST_F(PelmarPlayerIntegrationTest, AnEmptyQueueHearsNoOtherItemsEnd) {
    const auto player = PelmarPlayer::create(facade, PelmarPlayer::Items{});
    auto screen = std::make_shared<ui::ViewController>();
    app.root()->present(screen, false);
    app.settle();
    postEnd(av::PlayerItem::create(test::PlayerTestMovie::shared().path().string()));
    app.settle();
    app.advance(1.0);
    app.settle();
    // Had the empty queue taken another item's end as its own, it would have dismissed this screen
    // after the advance.
    EXPECT_EQ(app.topViewController(), screen);
    EXPECT_TRUE(events->events().empty());
}

TEST_F(PelmarPlayerIntegrationTest, AnItemThatCannotPlayIsLogged) {
    // A scratch folder holds both cases: a path that never exists and a text file that is not a
    // movie.
    pelmar::test::TempDir folder("unplayable");
    const auto text = folder.path() / "notes.txt";
    std::ofstream(text) << "These are notes, not a movie.\n";

    const struct {
        const char* name;
        std::string path;
    } cases[] = {{"missing file", (folder.path() / "gone.mp4").string()},
                 {"text file", text.string()}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so the count below covers only that case's lines.
        foundation::Log::Capture log;
        std::shared_ptr<PelmarPlayer> player;
        PelmarPlayer::createQueuePlayerWithAdditionalParams(
                facade, {}, {c.path}, std::nullopt,
                [&](std::shared_ptr<PelmarPlayer> made) { player = made; });
        ASSERT_TRUE(player);
        player->play();
        const std::string line = "PelmarPlayer: cannot play the item: ";
        ASSERT_TRUE(app.runUntil([&] { return log.contains(line); }));
        // Settles after the first matching line so that any repeat would be logged before the
        // count.
        app.settle();
        // The failure is logged once per item, not once per attempt to play it.
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(c.path)) << "the line names the file";
        // An item that cannot play never makes the player tell "ready".
        EXPECT_FALSE(events->has("ready"));
    }
}

// The last clip of a queue fails: before its turn (passed when its turn comes) or while it plays.
// Either way it is told its failure and no end (an item is told one ending), and as nothing is left
// to play that is the end of the queue: the delegate hears it ended, once, and the screen on top
// goes as after a normal end.
TEST_F(PelmarPlayerIntegrationTest, ALastClipThatFailsEndsTheQueueOnce) {
    pelmar::test::TempDir folder("failed-later");
    const std::string movie = test::PlayerTestMovie::shared().path().string();

    const struct {
        const char* name;
        std::vector<std::string> clips;
        // Fails the last clip (if the case does it by hand) once the first one plays.
        bool failWhilePlaying;
    } cases[] = {
            {"failed before its turn", {movie, (folder.path() / "gone.mp4").string()}, false},
            {"fails while it plays", {movie}, true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log and delegate for each case, so "ended" from the first case is not counted in
        // the second.
        events = std::make_shared<test::PlayerEventLog>();
        facade->setPlayerDelegate(events);
        std::shared_ptr<PelmarPlayer> player;
        PelmarPlayer::createQueuePlayerWithAdditionalParams(
                facade, {}, c.clips, std::nullopt,
                [&](std::shared_ptr<PelmarPlayer> made) { player = made; });
        ASSERT_TRUE(player);
        const auto items = player->items();
        ASSERT_EQ(items.size(), c.clips.size());
        const auto last = items.back();
        int failures = 0;
        // Both observers watch only the last item, so ends and failures of the first clip are not
        // counted.
        auto failed = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(av::kPlayerItemFailedToPlayToEndTimeNotification), last,
                [&] { ++failures; });
        int ends = 0;
        auto ended = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(av::kPlayerItemDidPlayToEndTimeNotification), last, [&] { ++ends; });
        auto screen = std::make_shared<ui::ViewController>();
        app.root()->present(screen, false);
        app.settle();
        player->play();
        ASSERT_TRUE(app.runUntil([&] { return events->has("playing"); }));
        // In this case the last item is failed by hand one simulated second into the first clip.
        if (c.failWhilePlaying) {
            app.advance(1.0);
            last->status.set(av::PlayerItem::Status::Failed);
        } else {
            // In this case the missing file fails while it loads. Time then runs just past the
            // first clip, so the queue reaches the failed item.
            ASSERT_TRUE(app.runUntil(
                    [&] { return last->status.get() == av::PlayerItem::Status::Failed; }));
            app.advance(items[0]->duration().seconds() + 0.1);
        }
        ASSERT_TRUE(app.runUntil([&] { return events->has("ended"); }));
        app.advance(1.0);
        ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == app.root(); }));
        // Five more seconds let any late second end or failure arrive before the counts are
        // checked.
        app.advance(5.0);
        app.settle();
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(ends, 0);
        const auto told = events->events();
        EXPECT_EQ(std::count(told.begin(), told.end(), "ended"), 1);
        // The queue is left stopped after the failed last clip.
        EXPECT_EQ(player->rate(), 0.0f);
    }
}

// The token roads against the service emulator.
class PelmarPlayerServiceIntegrationTest : public test::ServiceFixture {
protected:
    void SetUp() override {
        // The base runs first because it provides the facade_ and emulator_ used here.
        ServiceFixture::SetUp();
        facade_->setPlayerDelegate(events_);
    }

    // Seeds a video in the emulator and returns its token. An empty token fails the test but still
    // returns, so callers go on with it.
    std::string seedVideo() {
        const std::string token = test::seedTestVideo(emulator_, kApp, sandbox_.root());
        EXPECT_FALSE(token.empty());
        return token;
    }

    // The query-free URL a token's video is expected to start with.
    std::string videoURL(const std::string& token) const {
        return emulator_.cdnApiBase() + "/v1/applications/" + kApp + "/videos/" + token
               + "/video.mp4";
    }

    std::shared_ptr<test::PlayerEventLog> events_ = std::make_shared<test::PlayerEventLog>();
};

TEST_F(PelmarPlayerServiceIntegrationTest, ManyVideosAreOnePlainQueueInTokenOrder) {
    const std::string first = seedVideo();
    const std::string second = seedVideo();
    std::shared_ptr<av::QueuePlayer> player;
    PelmarPlayer::createPlayerForMultipleVideos(
            facade_, {first, "vid-404", second}, Json{{"k", "v"}},
            test::onMainQueue([&](std::shared_ptr<av::QueuePlayer> made) { player = made; }));
    runUntil([&] { return player != nullptr; });
    EXPECT_EQ(std::dynamic_pointer_cast<PelmarPlayer>(player), nullptr);
    const auto items = player->items();
    // "vid-404" has no seeded description, yet it keeps its place in the queue.
    ASSERT_EQ(items.size(), 3u) << "a video without a description still plays";
    const std::vector<std::string> tokens{first, "vid-404", second};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(tokens[i]);
        const std::string url = urlOf(items[i]);
        // Each URL starts with the base, then the extra parameter "k=v", and then more query,
        // which includes the seed.
        EXPECT_EQ(url.rfind(videoURL(tokens[i]) + "?k=v&", 0), 0u) << url;
        EXPECT_NE(url.find("seed="), std::string::npos) << url;
    }
    // One description at a time, in token order.
    std::vector<std::string> asked;
    for (const auto& line : requestLines()) {
        for (const auto& token : tokens) {
            // A GET that names a token's videos path but not video.mp4 counts as a request for
            // that token's description.
            if (line.rfind("GET", 0) == 0 && line.find("/videos/" + token) != std::string::npos
                && line.find("video.mp4") == std::string::npos) {
                asked.push_back(token);
            }
        }
    }
    // One description request per token, in the same order as the tokens.
    EXPECT_EQ(asked, tokens);
}

TEST_F(PelmarPlayerServiceIntegrationTest, AuthTokenFactoriesPutTheirTokenFirst) {
    const std::string token = seedVideo();

    const struct {
        const char* key;
        void (*make)(std::shared_ptr<Pelmar>,
                     const std::string&,
                     const std::string&,
                     PelmarPlayer::PlayerCallback);
    } cases[] = {{"client_auth", &PelmarPlayer::createPlayerWithClientAuthToken},
                 {"server_auth", &PelmarPlayer::createPlayerWithServerAuthToken}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::shared_ptr<PelmarPlayer> player;
        // "a+b" is the auth value; the check below expects the plus escaped as %2B.
        c.make(facade_, token, "a+b",
               test::onMainQueue([&](std::shared_ptr<PelmarPlayer> made) { player = made; }));
        runUntil([&] { return player != nullptr; });
        ASSERT_EQ(player->items().size(), 1u);
        const std::string url = urlOf(player->items().front());
        // The auth key and its value come first in the query, before the seed.
        EXPECT_EQ(url.rfind(videoURL(token) + "?" + c.key + "=a%2Bb&", 0), 0u) << url;
    }
}

TEST_F(PelmarPlayerServiceIntegrationTest, TheTokenPlayerTellsOnlyItsEnd) {
    const auto player = PelmarPlayer::create(facade_, seedVideo());
    ASSERT_EQ(player->items().size(), 1u);
    const auto item = player->items().front();
    player->play();
    // Waits until the player is playing and the item reports an infinite loadedSeconds before it
    // pauses and plays again.
    runUntil([&] {
        return player->timeControlStatus.get() == av::Player::TimeControlStatus::Playing
               && std::isinf(item->loadedSeconds());
    });
    player->pause();
    player->play();
    dispatch::RunLoop::advance(item->duration().seconds() + 0.1);
    runUntil([&] { return events_->has("ended"); });
    // Despite the pause and renewed play, only the end is told, unlike the path player in
    // TellsEventsOnceEachAndEndsOnceWithADismissalPerEnd.
    EXPECT_EQ(events_->events(), std::vector<std::string>{"ended"});
    EXPECT_EQ(player->beforeEvent(), "pelmarPlayerEnded");
}

}  // namespace
}  // namespace pelmar
