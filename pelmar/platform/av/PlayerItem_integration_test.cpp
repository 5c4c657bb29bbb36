#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "pelmar/platform/av/ImageGenerator.h"
#include "pelmar/platform/av/MutableComposition.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/PlayerItemLoader.h"
#include "pelmar/platform/av/QueuePlayer.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/testing/FrameColours.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/ServedTestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/CountingMovie.h"
#include "testing/MisbehavingRangeServer.h"
#include "testing/NginxHttpServer.h"
#include "testing/TempDir.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using TCS = Player::TimeControlStatus;
using pelmar::test::NginxRequest;

constexpr double kWait = 30;

// A remote item's bytes as nginx sent them: an 8 s, 4 MB movie with its index at the end (as
// cameras write it) and a 3 s one, served at 500 KB/s under "/slow/" and without ranges under
// "/noranges/". Each test serves its own copy, so that it counts only its own requests.
class PlayerItemRemoteTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int64_t kBytesPerSecond = 500 * 1000;

    static void SetUpTestSuite() {
        test::TestMovie movie{8, 640, 360, 30, 30};
        movie.extraOptions = "-b:v 4M";
        movie.indexAtEnd = true;
        served_ = std::make_unique<test::ServedTestMovie>(movie, kBytesPerSecond);
        test::TestMovie small{3, 320, 180, 30, 30};
        small.extraOptions = "-b:v 1M";
        small.indexAtEnd = true;
        if (served_->failure().empty() && !small.make(served_->folder() / "small.mp4")) {
            failure_ = "cannot make the small movie";
        }
    }

    static void TearDownTestSuite() { served_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(served_->failure().empty()) << served_->failure();
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    // Serves the big (or small) movie as "/<name>"; its size.
    static int64_t serve(const std::string& name, bool small = false) {
        const auto source = small ? served_->folder() / "small.mp4" : served_->path();
        std::filesystem::copy_file(source, served_->server().root() / name,
                                   std::filesystem::copy_options::overwrite_existing);
        return static_cast<int64_t>(std::filesystem::file_size(source));
    }

    static std::string url(const std::string& path) { return served_->url(path); }

    // The requests for `uri` nginx has answered, once every connection the test made is done:
    // a last request after they closed is logged after them.
    static std::vector<NginxRequest> requestsFor(const std::string& uri) {
        const std::string marker = "marker-" + std::to_string(++markers_) + ".txt";
        std::ofstream(served_->server().root() / marker) << "x";
        auto loader = PlayerItemLoader::start(url("/" + marker), nullptr);
        EXPECT_TRUE(served_->server().WaitForRequests([&](const auto& requests) {
            return std::any_of(requests.begin(), requests.end(),
                               [&](const auto& r) { return r.uri == "/" + marker; });
        }));
        std::vector<NginxRequest> mine;
        for (const auto& r : served_->server().requests()) {
            if (r.uri == uri) {
                mine.push_back(r);
            }
        }
        return mine;
    }

    static int64_t bodyBytes(const std::vector<NginxRequest>& requests) {
        return std::accumulate(requests.begin(), requests.end(), int64_t{0},
                               [](int64_t sum, const auto& r) { return sum + r.bodyBytes; });
    }

    // Waits until nothing holds `cache` (its fetch has ended and closed its connections).
    static bool released(const std::weak_ptr<internal::ByteCache>& cache) {
        return RunLoop::runUntil([&] { return cache.expired(); }, kWait);
    }

    static inline std::unique_ptr<test::ServedTestMovie> served_;
    static inline std::string failure_;
    static inline int markers_ = 0;
};

TEST_F(PlayerItemRemoteTest, AMovieWithItsIndexAtTheEndStartsAfterItsIndexAndFirstPictures) {
    const int64_t size = serve("start.mp4");
    std::weak_ptr<internal::ByteCache> cache;
    {
        auto item = PlayerItem::create(url("/slow/start.mp4"));
        auto player = std::make_shared<Player>(item);
        player->play();
        ASSERT_TRUE(RunLoop::runUntil([&] { return player->currentPicture(160, 90) != nullptr; },
                                      kWait));
        cache = item->fetchedBytes();
        // Dropped at the first picture: the fetch stops, and what it fetched is in the log.
    }
    ASSERT_TRUE(released(cache));
    const auto requests = requestsFor("/slow/start.mp4");
    ASSERT_FALSE(requests.empty());
    EXPECT_LT(bodyBytes(requests), size / 3)
            << "the index at the end and the first pictures, not the " << size << "-byte file";
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
        return r.range && std::atoll(r.range->c_str() + 6) > size / 2;
    })) << "the index was asked for by its range";
}

TEST_F(PlayerItemRemoteTest, ASeekFarAheadPlaysWithoutWaitingForTheBytesBetween) {
    const int64_t size = serve("seek.mp4");
    auto item = PlayerItem::create(url("/slow/seek.mp4"));
    auto player = std::make_shared<Player>(item);
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; },
                                  kWait));
    bool sought = false;
    player->seek(media::Time::makeWithSeconds(6.5, 600), [&](bool finished) { sought = finished; });
    // Painted meanwhile, as a screen does: the picture at 6.5 s is asked for.
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                const bool painted = player->currentPicture(160, 90) != nullptr;
                return painted && sought && player->timeControlStatus.get() == TCS::Playing;
            },
            kWait));
    // Half a second more arrives from there and plays.
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->loadedSecondsFrom(6.5) >= 7.1; }, kWait));
    RunLoop::advance(0.5);
    EXPECT_GE(player->currentTime().seconds(), 6.99) << "playing there, not stalled";
    const auto bytes = item->fetchedBytes();
    ASSERT_TRUE(bytes);
    EXPECT_LT(bytes->contiguous(), size * 6 / 10) << "the bytes between have not all arrived";
    const auto ranges = item->loadedTimeRanges.get();
    EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [](const auto& range) {
        return range.start.seconds() > 1 && range.start.seconds() <= 6.5
               && range.end().seconds() >= 7.1;
    })) << "a loaded range of its own from the seek on";
}

TEST_F(PlayerItemRemoteTest, AWholePlayFetchesEachByteOnce) {
    struct Case {
        const char* name;
        std::string path;
        bool ranges;
    };

    const std::vector<Case> cases = {
            {"a server with ranges", "/slow/once.mp4", true},
            {"a server without ranges", "/noranges/once.mp4", false},
    };
    const int64_t size = serve("once.mp4", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<internal::ByteCache> cache;
        {
            auto item = PlayerItem::create(url(c.path));
            auto player = std::make_shared<Player>(item);
            player->play();
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] { return player->timeControlStatus.get() == TCS::Playing; }, kWait));
            cache = item->fetchedBytes();
            ASSERT_TRUE(
                    RunLoop::runUntil([&] { return std::isinf(item->loadedSeconds()); }, kWait));
            RunLoop::advance(item->duration().seconds());
            EXPECT_EQ(player->rate(), 0.0f) << "played to its end";
        }
        ASSERT_TRUE(released(cache));
        const auto requests = requestsFor(c.path);
        const int64_t sent = bodyBytes(requests);
        EXPECT_GE(sent, size);
        // What was on its way when the fetch turned to the index is the only byte sent twice.
        EXPECT_LE(sent, size + size / 20);
        if (!c.ranges) {
            ASSERT_EQ(requests.size(), 1u) << "one front-to-back fetch";
            EXPECT_EQ(requests.front().status, 200);
        }
    }
}

TEST_F(PlayerItemRemoteTest, AQueueFetchesTheCurrentItemTheHeadOfTheNextAndNothingAfter) {
    const int64_t size = serve("q1.mp4");
    serve("q2.mp4");
    serve("q3.mp4");
    std::vector<std::weak_ptr<internal::ByteCache>> caches;
    {
        std::vector<std::shared_ptr<PlayerItem>> items;
        for (const char* name : {"/slow/q1.mp4", "/slow/q2.mp4", "/slow/q3.mp4"}) {
            items.push_back(PlayerItem::create(url(name)));
        }
        auto player = std::make_shared<QueuePlayer>(items);
        ASSERT_TRUE(RunLoop::runUntil(
                [&] {
                    return std::all_of(items.begin(), items.begin() + 2, [](const auto& item) {
                        return item->status.get() == PlayerItem::Status::ReadyToPlay;
                    });
                },
                kWait));
        // The current item arrives whole although nothing plays; the next waits meanwhile, and
        // the one after it has not begun to load.
        ASSERT_TRUE(
                RunLoop::runUntil([&] { return std::isinf(items[0]->loadedSeconds()); }, kWait));
        EXPECT_EQ(items[2]->status.get(), PlayerItem::Status::Unknown);
        for (const auto& item : items) {
            caches.push_back(item->fetchedBytes());
        }
    }
    for (const auto& cache : caches) {
        ASSERT_TRUE(released(cache));
    }
    EXPECT_LE(bodyBytes(requestsFor("/slow/q1.mp4")), size + size / 20);
    EXPECT_LT(bodyBytes(requestsFor("/slow/q2.mp4")), size / 4);
    EXPECT_TRUE(requestsFor("/slow/q3.mp4").empty());
}

TEST_F(PlayerItemRemoteTest, AnAssetOutlivesTheItemThatFetchedForItWithoutItsBytes) {
    serve("asset.mp4");
    // Dropped while its fetch is under way: the asset loads all the same, by itself.
    auto asset = URLAsset::create(url("/slow/asset.mp4"));
    PlayerItem::create(asset)->load();
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                return asset->status() != Asset::Status::Unknown
                       && asset->status() != Asset::Status::Loading;
            },
            kWait));
    ASSERT_EQ(asset->status(), Asset::Status::Loaded)
            << (asset->error() ? asset->error()->message : "");
    auto again = PlayerItem::create(asset);
    again->load();
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return again->status.get() == PlayerItem::Status::ReadyToPlay; }, kWait));

    // Once loaded, the asset holds none of the bytes its item fetched.
    auto other = URLAsset::create(url("/slow/asset.mp4"));
    auto item = PlayerItem::create(other);
    item->load();
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return item->status.get() == PlayerItem::Status::ReadyToPlay; }, kWait));
    std::weak_ptr<internal::ByteCache> cache = item->fetchedBytes();
    ASSERT_FALSE(cache.expired());
    item.reset();
    EXPECT_TRUE(released(cache));
    EXPECT_EQ(other->status(), Asset::Status::Loaded);
}

TEST_F(PlayerItemRemoteTest, ACompositionOfARemoteMovieLoadsThroughItsCacheAndStallsAtItsEnd) {
    serve("composed.mp4");
    // As a subtitled video plays: the movie's video and audio tracks in a composition.
    auto movie = URLAsset::create(url("/slow/composed.mp4"));
    std::atomic<bool> loaded = false;  // set on the global queue
    movie->loadValuesAsynchronously([&] { loaded = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return loaded.load(); }, kWait));
    ASSERT_EQ(movie->status(), Asset::Status::Loaded);
    auto composition = MutableComposition::create();
    const auto range = TimeRange::make(media::Time::zero(), movie->duration());
    for (auto type : {TrackMediaType::Video, TrackMediaType::Audio}) {
        ASSERT_FALSE(composition->addMutableTrack(type)->insertTimeRange(
                range, movie->tracks(type).front(), media::Time::zero()));
    }
    auto item = PlayerItem::create(composition);
    auto player = std::make_shared<Player>(item);
    player->play();
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return item->status.get() == PlayerItem::Status::ReadyToPlay; }, kWait));
    EXPECT_FALSE(std::isinf(item->loadedSeconds())) << "not loaded before its bytes arrive";
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->currentPicture(160, 90) != nullptr; }, kWait));
    ASSERT_TRUE(item->fetchedBytes());
    EXPECT_GT(item->fetchedBytes()->stored(), 0) << "the decoder reads what the item fetches";
    RunLoop::advance(item->duration().seconds());
    EXPECT_EQ(player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate)
            << "stalled where its bytes end";
    EXPECT_LT(player->currentTime().seconds(), item->duration().seconds());
}

TEST_F(PlayerItemRemoteTest, AnItemLargerThanItsBoundFailsAndSaysSo) {
    serve("bound.mp4");
    auto item = PlayerItem::create(url("/bound.mp4"));
    item->setMaximumCacheBytes(1024 * 1024);
    item->load();
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->status.get() == PlayerItem::Status::Failed; },
                                  kWait));
    ASSERT_TRUE(item->error());
    EXPECT_THAT(item->error()->message, ::testing::HasSubstr("cache limit of 1048576 bytes"));
    const auto bytes = item->fetchedBytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->diskBytes(), 0);
}

// Media from a server whose certificate no authority signed, on every road a remote movie is
// opened by: the player item's fetch, the asset's own load, and a direct open of the movie.
class PlayerItemTlsTest : public dispatch::test::MainLoopFixture {};

TEST_F(PlayerItemTlsTest, AMovieFromAnUntrustedServerIsRefusedOnEveryRoad) {
    test::TestMovie movie{1, 160, 120, 10, 10};
    pelmar::test::TempDir folder("tls-movie");
    ASSERT_TRUE(movie.make(folder.path() / "movie.mp4"));
    pelmar::test::NginxHttpServer server;
    server.UseTLS();
    server.Start();
    std::filesystem::copy_file(folder.path() / "movie.mp4", server.root() / "movie.mp4");
    const std::string url = server.Url("/movie.mp4");
    ASSERT_THAT(url, ::testing::StartsWith("https://"));

    auto item = PlayerItem::create(url);
    item->load();
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->status.get() != PlayerItem::Status::Unknown; },
                                  kWait));
    EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);
    ASSERT_TRUE(item->error());
    EXPECT_THAT(item->error()->message, ::testing::HasSubstr("certificate"));

    auto asset = URLAsset::create(url);
    std::atomic<bool> loaded = false;  // set on the global queue
    asset->loadValuesAsynchronously([&] { loaded = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return loaded.load(); }, kWait));
    EXPECT_EQ(asset->status(), Asset::Status::Failed);

    const auto [picture, error] = ImageGenerator(url).copyImage(0.0);
    EXPECT_FALSE(picture);
    EXPECT_TRUE(error);
}

TEST_F(PlayerItemRemoteTest, ARemotePlaylistCannotOpenALocalFile) {
    pelmar::test::TempDir local("private-recording");
    const auto recording = local.path() / "private-recording.ts";
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + served_->path().string()
                                + "' -t 2 -c copy -f mpegts '" + recording.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ofstream(served_->server().root() / "list.m3u8")
            << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
            << "#EXTINF:2.0,\nfile://" << recording.string() << "\n#EXT-X-ENDLIST\n";
    const std::string playlist = url("/list.m3u8");

    // Through the item's byte cache, and through the asset's own load.
    auto item = PlayerItem::create(playlist);
    item->load();
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->status.get() != PlayerItem::Status::Unknown; },
                                  kWait));
    EXPECT_EQ(item->status.get(), PlayerItem::Status::Failed);

    auto asset = URLAsset::create(playlist);
    std::atomic<bool> loaded = false;  // set on the global queue
    asset->loadValuesAsynchronously([&] { loaded = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return loaded.load(); }, kWait));
    EXPECT_EQ(asset->status(), Asset::Status::Failed);
    EXPECT_TRUE(asset->tracks().empty());
}

// A movie whose every frame is its own flat colour (10 fps), its index at the end, padded to
// about 2 MB so that its bytes take several requests, served by servers that misbehave as real
// ones do. Each row plays it through a player on the manual clock and checks every picture
// shown against the frame due at the player's time: it plays right to its end, or fails with an
// error (status, notification, stopped), never showing a wrong picture as if all were well.
class PlayerItemMisbehavingServerTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int kRate = 10;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("misbehaving-servers");
        const auto file = folder_->path() / "counting.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = 5;
        counting.rate = kRate;
        counting.size = "320x240";
        counting.keyFrameInterval = kRate;
        // Filler keeps the stream at its rate although every frame is flat.
        counting.extra = "-b:v 3M -minrate 3M -maxrate 3M -bufsize 1M -x264-params nal-hrd=cbr";
        if (counting.write(file).status != 0) {
            return;
        }
        std::ifstream in(file, std::ios::binary);
        movie_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        colours_ = test::MovieProbe::pixels(file, 160, 120);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_GT(movie_.size(), 1'500'000u);
        ASSERT_EQ(colours_.size(), 50u);
    }

    // Whether `picture` (BGRA) shows the frame due at `seconds`.
    static ::testing::AssertionResult showsFrameAt(const image::Bitmap* picture, double seconds) {
        return test::showsFrameAt(colours_, kRate, picture, seconds);
    }

    // How a play went.
    struct Outcome {
        bool ended = false;
        bool failed = false;
        std::string error;
        int failureNotices = 0;
        bool playingAfter = false;
    };

    // Plays `url` from its start, a quarter second of clock at a time, checking each picture;
    // waits (in real time) while it waits for bytes; ends at its end or its failure.
    static Outcome play(const std::string& url,
                        int64_t* sentAtEnd = nullptr,
                        pelmar::test::MisbehavingRangeServer* server = nullptr,
                        bool checkPictures = true) {
        Outcome outcome;
        auto item = PlayerItem::create(url);
        auto failures = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemFailedToPlayToEndTimeNotification), item,
                [&] { ++outcome.failureNotices; });
        auto ends = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemDidPlayToEndTimeNotification), item,
                [&] { outcome.ended = true; });
        auto player = std::make_shared<Player>(item);
        player->play();
        const auto failed = [&] { return item->status.get() == PlayerItem::Status::Failed; };
        const double bound = PlayerItem::kFetchTimeoutSeconds + kWait;
        EXPECT_TRUE(RunLoop::runUntil(
                [&] { return failed() || player->timeControlStatus.get() == TCS::Playing; },
                bound));
        RunLoop::advance(0.05);
        for (int step = 0; step < 200 && !outcome.ended && !failed(); ++step) {
            if (player->timeControlStatus.get() != TCS::Playing) {
                EXPECT_TRUE(RunLoop::runUntil(
                        [&] { return failed() || player->timeControlStatus.get() == TCS::Playing; },
                        bound));
                continue;
            }
            const auto picture = player->currentPicture(160, 120);
            if (failed()) {
                break;
            }
            if (checkPictures) {
                EXPECT_TRUE(showsFrameAt(picture.get(), player->currentTime().seconds()));
            }
            RunLoop::advance(0.25);
        }
        if (failed()) {
            // The notice is posted on the main queue after the status changes.
            RunLoop::runUntil([&] { return outcome.failureNotices > 0; }, kWait);
        }
        outcome.failed = failed();
        if (const auto error = item->error()) {
            outcome.error = error->message;
        }
        outcome.playingAfter = player->timeControlStatus.get() == TCS::Playing;
        std::weak_ptr<internal::ByteCache> cache = item->fetchedBytes();
        player.reset();
        item.reset();
        EXPECT_TRUE(RunLoop::runUntil([&] { return cache.expired(); }, kWait));
        if (sentAtEnd != nullptr && server != nullptr) {
            *sentAtEnd = server->bytesSent();
        }
        return outcome;
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::string movie_;
    static inline std::vector<std::array<int, 3>> colours_;
};

TEST_F(PlayerItemMisbehavingServerTest, EachServerEitherPlaysRightToTheEndOrFailsWithAnError) {
    using pelmar::test::MisbehavingRangeServer;
    using Answer = MisbehavingRangeServer::Answer;
    const auto size = static_cast<int64_t>(movie_.size());
    // Another version of the file: the same frames, another colour in each.
    std::string changed = movie_;
    for (size_t i = changed.size() / 4; i < changed.size() * 3 / 4; i += 97) {
        changed[i] = static_cast<char>(~changed[i]);
    }

    struct Case {
        const char* name;
        MisbehavingRangeServer::Script script;
        // Empty: plays to its end; else fails with an error that says this.
        std::string failure;
    };

    const std::vector<Case> cases = {
            {"well behaved", nullptr, ""},
            {"a Content-Range that starts elsewhere",
             [](int i, const auto&) {
                 Answer a;
                 a.startEarlier = i == 2 ? 12'345 : 0;
                 return a;
             },
             ""},
            {"a changed ETag",
             [](int i, const auto&) {
                 Answer a;
                 a.changed = i >= 1;
                 return a;
             },
             "changed on the server"},
            {"a range cut once",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 2) {
                     a.cutAfter = 100'000;
                 }
                 return a;
             },
             ""},
            {"every range cut",
             [](int, const auto&) {
                 Answer a;
                 a.cutAfter = 150'000;
                 return a;
             },
             ""},
            {"a server that restarts, refusing connections for a while",
             [](int i, const auto&) {
                 Answer a;
                 if (i == 1) {
                     a.downFor = std::chrono::milliseconds(600);
                 }
                 return a;
             },
             ""},
            {"a size of * with a 416 at the end",
             [](int, const auto&) {
                 Answer a;
                 a.unknownSize = true;
                 return a;
             },
             ""},
            {"the whole file for every range",
             [](int, const auto&) {
                 Answer a;
                 a.wholeFile = true;
                 return a;
             },
             ""},
            {"the whole file without its ETag for a later range",
             [](int i, const auto&) {
                 Answer a;
                 a.wholeFile = i >= 1;
                 a.noValidator = i >= 1;
                 return a;
             },
             "changed on the server while it was fetched (ETag \"v0\", then none)"},
            {"later ranges without an ETag from another file of the same size",
             [](int i, const auto&) {
                 Answer a;
                 a.changed = i >= 1;
                 a.noValidator = i >= 1;
                 a.ignoreIfRange = true;
                 return a;
             },
             "changed on the server while it was fetched (ETag \"v0\", then none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MisbehavingRangeServer server(movie_, c.script, changed);
        int64_t sent = 0;
        const Outcome outcome = play(server.url(), &sent, &server);
        if (c.failure.empty()) {
            EXPECT_TRUE(outcome.ended) << outcome.error;
            EXPECT_FALSE(outcome.failed) << outcome.error;
            EXPECT_LE(sent, size + size / 50) << "each byte sent once";
        } else {
            EXPECT_TRUE(outcome.failed);
            EXPECT_FALSE(outcome.ended);
            EXPECT_THAT(outcome.error, ::testing::HasSubstr(c.failure));
            EXPECT_EQ(outcome.failureNotices, 1);
            EXPECT_FALSE(outcome.playingAfter);
        }
    }
}

TEST_F(PlayerItemMisbehavingServerTest, AServerThatFallsSilentFailsTheItemPastItsTimeOut) {
    using pelmar::test::MisbehavingRangeServer;
    using Answer = MisbehavingRangeServer::Answer;
    const auto size = static_cast<int64_t>(movie_.size());
    // Silent from the first request on (after the movie's head), or from the middle on.
    const auto startOf = [](const pelmar::test::ScriptedRequest& request) {
        const auto range = request.header("Range").value_or("bytes=0-");
        return std::atoll(range.c_str() + 6);
    };
    MisbehavingRangeServer whileLoading(movie_, [&](int i, const auto&) {
        Answer a;
        a.stallAfter = i == 0 ? 64 * 1024 : 0;
        return a;
    });
    MisbehavingRangeServer whilePlaying(movie_, [&](int, const auto& request) {
        Answer a;
        const int64_t start = startOf(request);
        if (start >= size / 2 && start < size - 256 * 1024) {
            a.stallAfter = 0;
        }
        return a;
    });
    // Both at once: each waits out the time-out.
    auto loadingItem = PlayerItem::create(whileLoading.url());
    loadingItem->load();
    // Its pictures are not checked: how far it may play into bytes that never came is the
    // loaded time ranges' business, not the fetch's.
    const Outcome playing = play(whilePlaying.url(), nullptr, nullptr, false);
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return loadingItem->status.get() == PlayerItem::Status::Failed; }, kWait));
    ASSERT_TRUE(loadingItem->error());
    EXPECT_THAT(loadingItem->error()->message, ::testing::HasSubstr("sent nothing"));

    EXPECT_TRUE(playing.failed);
    EXPECT_FALSE(playing.ended);
    EXPECT_THAT(playing.error, ::testing::HasSubstr("sent nothing"));
    EXPECT_EQ(playing.failureNotices, 1);
    EXPECT_FALSE(playing.playingAfter);
    for (auto* server : {&whileLoading, &whilePlaying}) {
        // Asked again from the first missing byte before giving up.
        const auto requests = server->requests();
        EXPECT_GE(std::count_if(
                          requests.begin(), requests.end(),
                          [&](const auto& r) { return startOf(r) == startOf(requests.back()); }),
                  2);
    }
}

TEST_F(PlayerItemMisbehavingServerTest, ClosingWhileASilentServerHoldsTheIndexSendsNoMoreRequests) {
    using pelmar::test::MisbehavingRangeServer;
    using Answer = MisbehavingRangeServer::Answer;
    // The head comes, the index at the end never does.
    MisbehavingRangeServer server(movie_, [](int i, const auto&) {
        Answer a;
        if (i >= 1) {
            a.stallAfter = 0;
        }
        return a;
    });
    std::weak_ptr<internal::ByteCache> cache;
    std::weak_ptr<Asset> asset;
    {
        auto item = PlayerItem::create(server.url());
        auto player = std::make_shared<Player>(item);
        player->play();
        ASSERT_TRUE(RunLoop::runUntil([&] { return server.requests().size() >= 2; }, kWait));
        cache = item->fetchedBytes();
        asset = item->asset();
    }
    // A request sent just before the item went (the whole movie's, or one for a reader waiting
    // elsewhere) reaches the server's log a moment later: it is counted as asked before.
    RunLoop::runUntil([] { return false; }, 0.2);
    const size_t asked = server.requests().size();
    // Nothing of the item is left waiting for the server, and nothing asked it anything more.
    EXPECT_TRUE(RunLoop::runUntil([&] { return cache.expired() && asset.expired(); }, kWait));
    server.release();
    EXPECT_EQ(server.requests().size(), asked);
}

// A fragmented MPEG-4 movie as ffmpeg writes it with "frag_keyframe+empty_moov": an empty movie
// box, then a fragment each second (the video's samples, then the sound's) and a fragment index
// at the end, nothing in front. 4 s of 30 frames a second, each frame its own flat colour, with
// a tone; kept at 6 Mbit/s by filler, so that each fragment holds about a quarter of the file.
// ("negative_cts_offsets" keeps frame k at k / 30 s: without it this ffmpeg starts every frame
// after the first one a sound frame late.) Served by nginx at each rate of the table.
class PlayerItemFragmentedTest : public dispatch::test::MainLoopFixture,
                                 public ::testing::WithParamInterface<int64_t> {
protected:
    static constexpr int kRate = 30;
    static constexpr double kSeconds = 4;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("fragmented-movie");
        const auto file = folder_->path() / "fragmented.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = kSeconds;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = kRate;
        counting.audio = true;
        counting.extra =
                "-b:v 6M -minrate 6M -maxrate 6M -bufsize 2M -x264-params nal-hrd=cbr"
                " -movflags frag_keyframe+empty_moov+negative_cts_offsets";
        if (counting.write(file).status != 0) {
            return;
        }
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        size_ = static_cast<int64_t>(bytes.size());
        firstFragment_ = fragmentAt(bytes, 1) - fragmentAt(bytes, 0);
        colours_ = test::MovieProbe::pixels(file, 80, 60);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_EQ(colours_.size(), static_cast<size_t>(kSeconds * kRate));
        ASSERT_GT(firstFragment_, size_ / 5) << "a fragment a second";
    }

    // Where the n-th top-level "moof" box of `bytes` begins; -1 when there is none.
    static int64_t fragmentAt(const std::string& bytes, int n) {
        size_t at = 0;
        while (at + 8 <= bytes.size()) {
            uint64_t size = 0;
            for (size_t i = 0; i < 4; ++i) {
                size = (size << 8) | static_cast<uint8_t>(bytes[at + i]);
            }
            if (bytes.compare(at + 4, 4, "moof") == 0 && n-- == 0) {
                return static_cast<int64_t>(at);
            }
            if (size < 8) {
                return -1;
            }
            at += size;
        }
        return -1;
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline int64_t size_ = 0;
    static inline int64_t firstFragment_ = 0;
    static inline std::vector<std::array<int, 3>> colours_;
};

TEST_P(PlayerItemFragmentedTest, IsReadyBeforeItsFirstFragmentHasArrivedAndSeeksToTheFramesDue) {
    pelmar::test::NginxHttpServer server(GetParam());
    server.Start();
    std::filesystem::copy_file(folder_->path() / "fragmented.mp4",
                               server.root() / "fragmented.mp4");
    auto item = PlayerItem::create(server.Url("/slow/fragmented.mp4"));
    item->load();
    ASSERT_TRUE(RunLoop::runUntil([&] { return item->status.get() != PlayerItem::Status::Unknown; },
                                  kWait));
    ASSERT_EQ(item->status.get(), PlayerItem::Status::ReadyToPlay);
    EXPECT_NEAR(item->duration().seconds(), kSeconds, 0.1) << "the duration of every fragment";
    // No player has made it current: what it fetched is what opening it read.
    const auto bytes = item->fetchedBytes();
    ASSERT_TRUE(bytes);
    EXPECT_LT(bytes->stored(), firstFragment_ / 2)
            << "ready with " << bytes->stored() << " bytes (" << bytes->contiguous()
            << " from the start) of " << size_ << "; the first fragment holds " << firstFragment_;

    // Played, and sought at once into the first fragment, then on into the third.
    auto player = std::make_shared<Player>(item);
    player->play();
    const auto playing = [&] {
        return RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; },
                                 kWait);
    };
    for (const double to : {0.2, 2.1}) {
        SCOPED_TRACE(to);
        bool sought = false;
        player->seek(media::Time::makeWithSeconds(to, 1000),
                     [&](bool finished) { sought = finished; });
        ASSERT_TRUE(RunLoop::runUntil([&] { return sought; }, kWait));
        for (int step = 0; step < 3; ++step) {
            ASSERT_TRUE(playing());
            const double now = player->currentTime().seconds();
            EXPECT_GE(now, to - 1e-3);
            EXPECT_TRUE(test::showsFrameAt(colours_, kRate, player->currentPicture(160, 120).get(),
                                           now));
            RunLoop::advance(1.0 / kRate);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links,
                         PlayerItemFragmentedTest,
                         ::testing::Values(int64_t{400 * 1000}, int64_t{150 * 1000}),
                         [](const ::testing::TestParamInfo<int64_t>& link) {
                             return "At" + std::to_string(link.param / 1000) + "KBps";
                         });

}  // namespace
}  // namespace pelmar::av
