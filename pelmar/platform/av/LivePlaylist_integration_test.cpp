#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/CountingMovie.h"
#include "testing/RunProgram.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/TempDir.h"

// A live HLS playlist (no end tag) played through a player on the real clock, painted as a screen
// paints: a server on loopback lists 15 segments of 1 s at first and appends one every second,
// as a live event does; later it may add the end tag, or go silent for a while.

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using Clock = std::chrono::steady_clock;
using TCS = Player::TimeControlStatus;

// The movie: 30 s of 160x120 pictures at 10 frames a second, each frame its own flat colour, a
// key frame each second (so each segment is 1 s), with a tone.
constexpr int kRate = 10;
constexpr int kSegments = 30;
constexpr int kListedAtFirst = 15;
// How often the screen paints, in real seconds.
constexpr double kPaintEvery = 0.04;
// A picture this many frames from the one due still agrees with the time.
constexpr int kAgreeFrames = 2;
// A guard against a test that never settles, in real seconds.
constexpr double kDeadline = 60;

// The segments and their colours, made once for the suite.
struct Segments {
    std::unique_ptr<pelmar::test::TempDir> dir;
    // Each segment's "#EXTINF" line and bytes, in order.
    std::vector<std::pair<std::string, std::string>> listed;
    std::vector<std::array<int, 3>> colours;
    std::string failure;
};

Segments makeSegments() {
    Segments made;
    made.dir = std::make_unique<pelmar::test::TempDir>("live-playlist");
    const auto dir = made.dir->path();
    pelmar::test::CountingMovie counting;
    counting.seconds = kSegments;
    counting.rate = kRate;
    counting.size = "160x120";
    counting.keyFrameInterval = kRate;
    counting.audio = true;
    if (const auto written = counting.write(dir / "movie.mp4"); written.status != 0) {
        made.failure = "the counting movie: " + written.output;
        return made;
    }
    const auto hls = pelmar::test::RunProgram(
            "ffmpeg", "-nostdin -v error -y -i '" + (dir / "movie.mp4").string()
                              + "' -c copy -f hls -hls_time 1 -hls_list_size 0 "
                                "-hls_segment_filename '"
                              + (dir / "seg%d.ts").string() + "' '" + (dir / "list.m3u8").string()
                              + "'");
    if (hls.status != 0) {
        made.failure = "ffmpeg hls: " + hls.output;
        return made;
    }
    std::ifstream list(dir / "list.m3u8");
    std::string line;
    std::string extinf;
    while (std::getline(list, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            extinf = line;
        } else if (!line.empty() && line[0] != '#') {
            std::ifstream in(dir / line, std::ios::binary);
            made.listed.emplace_back(extinf, std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    if (made.listed.size() != static_cast<size_t>(kSegments)) {
        made.failure = "ffmpeg cut " + std::to_string(made.listed.size()) + " segments";
    }
    made.colours = test::MovieProbe::pixels(dir / "movie.mp4", 80, 60);
    if (made.colours.size() != static_cast<size_t>(kSegments * kRate)) {
        made.failure = "the movie has " + std::to_string(made.colours.size()) + " frames";
    }
    return made;
}

// The live event: its playlist lists kListedAtFirst segments when the server starts and one more
// every second up to `lastListed`, then adds the end tag when `endTag`. A playlist request made
// while the server is silent is answered only once the silence ends.
class LiveServer {
public:
    LiveServer(const Segments& segments, int lastListed, bool endTag)
        : segments_(segments),
          lastListed_(lastListed),
          endTag_(endTag),
          started_(Clock::now()),
          server_([this](const pelmar::test::ScriptedRequest& request) {
              return answer(request);
          }) {}

    std::string url() const { return server_.url("/live.m3u8"); }

    // Playlist requests from now on are answered only after `seconds`.
    void silenceFor(double seconds) {
        MutexLock lock(mutex_);
        silentUntil_ = Clock::now()
                       + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
    }

    // How many segments the playlist lists now, and whether it has its end tag.
    int listed() const {
        const double since = std::chrono::duration<double>(Clock::now() - started_).count();
        return std::min(lastListed_, kListedAtFirst + static_cast<int>(std::floor(since)));
    }

    bool ended() const { return endTag_ && listed() == lastListed_; }

    // One past the last segment asked for (0: none).
    int fetchedUntil() const {
        MutexLock lock(mutex_);
        return fetchedUntil_;
    }

    int playlistRequests() const {
        MutexLock lock(mutex_);
        return playlistRequests_;
    }

private:
    pelmar::test::ScriptedReply answer(const pelmar::test::ScriptedRequest& request) {
        if (request.target == "/live.m3u8") {
            Clock::time_point until;
            {
                MutexLock lock(mutex_);
                ++playlistRequests_;
                until = silentUntil_;
            }
            std::this_thread::sleep_until(until);
            std::ostringstream list;
            list << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                    "#EXT-X-MEDIA-SEQUENCE:0\n";
            const int count = listed();
            for (int i = 0; i < count; ++i) {
                list << segments_.listed[static_cast<size_t>(i)].first << "\nseg" << i << ".ts\n";
            }
            if (ended()) {
                list << "#EXT-X-ENDLIST\n";
            }
            auto reply = pelmar::test::ScriptedReply::make(200, list.str());
            reply.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
            return reply;
        }
        int index = -1;
        if (std::sscanf(request.target.c_str(), "/seg%d.ts", &index) == 1 && index >= 0
            && index < listed()) {
            MutexLock lock(mutex_);
            fetchedUntil_ = std::max(fetchedUntil_, index + 1);
            return pelmar::test::ScriptedReply::make(
                    200, segments_.listed[static_cast<size_t>(index)].second);
        }
        return pelmar::test::ScriptedReply::make(404, "");
    }

    const Segments& segments_;
    const int lastListed_;
    const bool endTag_;
    const Clock::time_point started_;
    mutable Mutex mutex_;
    Clock::time_point silentUntil_ PELMAR_GUARDED_BY(mutex_);
    int fetchedUntil_ PELMAR_GUARDED_BY(mutex_) = 0;
    int playlistRequests_ PELMAR_GUARDED_BY(mutex_) = 0;
    pelmar::test::ScriptedHttpServer server_;
};

// One item of the live event in a player that plays it, painted every kPaintEvery, and what was
// seen.
struct Watch {
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<Player> player;
    foundation::NotificationCenter::Token endToken;
    foundation::NotificationCenter::Token failureToken;
    int ends = 0;
    int failures = 0;
    // The time when the end was told, and whether the end tag had come by then.
    double endedAt = -1;
    bool endTagBeforeEnd = false;
    // The first picture shown while playing: its frame and the time it showed at.
    std::optional<std::pair<int, double>> first;
    int samples = 0;
    int disagreeing = 0;
    std::string firstDisagreement;
    // The furthest any loaded range reached past what had been fetched, in seconds.
    double loadedPastFetched = -1e9;
    bool loadedInfinite = false;
};

class LivePlaylistIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { segments_ = std::make_unique<Segments>(makeSegments()); }

    static void TearDownTestSuite() { segments_.reset(); }

    void SetUp() override {
        dispatch::test::resetMainLoop(nullptr);
        ASSERT_TRUE(segments_->failure.empty()) << segments_->failure;
    }

    void TearDown() override { dispatch::test::resetMainLoop(nullptr); }

    // With `emptyPlayer`, as the audio screen's engine plays it: the asset's duration first, then
    // an empty player given the item, a seek to 0 and play once it is done.
    static void start(Watch& watch, const LiveServer& server, bool emptyPlayer = false) {
        if (emptyPlayer) {
            auto asset = URLAsset::create(server.url());
            (void)asset->duration();
            watch.item = PlayerItem::create(asset);
        } else {
            watch.item = PlayerItem::create(server.url());
        }
        auto& center = foundation::NotificationCenter::defaultCenter();
        Watch* w = &watch;
        const LiveServer* s = &server;
        watch.endToken = center.addObserver(std::string(kPlayerItemDidPlayToEndTimeNotification),
                                            watch.item, [w, s] {
                                                ++w->ends;
                                                w->endedAt = w->player->currentTime().seconds();
                                                w->endTagBeforeEnd = s->ended();
                                            });
        watch.failureToken =
                center.addObserver(std::string(kPlayerItemFailedToPlayToEndTimeNotification),
                                   watch.item, [w] { ++w->failures; });
        if (!emptyPlayer) {
            watch.player = std::make_shared<Player>(watch.item);
            watch.player->play();
            return;
        }
        watch.player = std::make_shared<Player>();
        watch.player->replaceCurrentItem(watch.item);
        std::weak_ptr<Player> weak = watch.player;
        watch.player->seek(media::Time::zero(), [weak](bool) {
            if (auto player = weak.lock()) {
                player->play();
            }
        });
    }

    // Paints for `seconds` of real time (or until `until` holds), looking at each picture.
    static void paint(Watch& watch,
                      const LiveServer& server,
                      double seconds,
                      const std::function<bool()>& until = nullptr) {
        const auto end = Clock::now()
                         + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
        while (Clock::now() < end && !(until && until())) {
            look(watch, server);
            RunLoop::advance(kPaintEvery);
        }
    }

    static void look(Watch& watch, const LiveServer& server) {
        for (const auto& range : watch.item->loadedTimeRanges.get()) {
            const double reach = range.end().seconds();
            watch.loadedInfinite = watch.loadedInfinite || !std::isfinite(reach);
            watch.loadedPastFetched =
                    std::max(watch.loadedPastFetched, reach - server.fetchedUntil());
        }
        const TCS control = watch.player->timeControlStatus.get();
        const double before = watch.player->currentTime().seconds();
        const auto picture = watch.player->currentPicture(160, 120);
        const double after = watch.player->currentTime().seconds();
        if (!picture || control != TCS::Playing
            || watch.player->timeControlStatus.get() != TCS::Playing) {
            return;
        }
        const int shown =
                test::MovieProbe::nearestFrame(segments_->colours, picture->pixel(80, 60), 24);
        if (!watch.first) {
            watch.first = std::make_pair(shown, before);
        }
        ++watch.samples;
        const int dueBefore = static_cast<int>(std::floor(before * kRate + 1e-6));
        const int dueAfter = static_cast<int>(std::floor(after * kRate + 1e-6));
        if (shown < dueBefore - kAgreeFrames || shown > dueAfter + 1) {
            if (++watch.disagreeing == 1) {
                watch.firstDisagreement =
                        "frame " + std::to_string(shown) + " at " + std::to_string(before) + " s";
            }
        }
    }

    static void playsFromNearItsEdgeWithoutEnding(bool emptyPlayer) {
        LiveServer server(*segments_, kSegments, false);
        Watch watch;
        start(watch, server, emptyPlayer);
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return watch.item->status.get() != PlayerItem::Status::Unknown; },
                kDeadline));
        ASSERT_EQ(watch.item->status.get(), PlayerItem::Status::ReadyToPlay)
                << watch.item->error()->message;
        const media::Time duration = watch.item->duration();
        EXPECT_TRUE(duration.isValid());
        EXPECT_FALSE(duration.isNumeric()) << duration.seconds();
        EXPECT_NE(duration.flags & media::Time::kIndefinite, 0u);

        paint(watch, server, 9);
        ASSERT_TRUE(watch.first) << "no picture while playing";
        const auto [frame, time] = *watch.first;
        EXPECT_NEAR(frame, time * kRate, kAgreeFrames + 1)
                << "first frame " << frame << " at " << time;
        EXPECT_GE(time, kListedAtFirst - 4) << "not near the live edge";
        EXPECT_LE(time, kListedAtFirst);
        EXPECT_EQ(watch.disagreeing, 0) << watch.firstDisagreement << " of " << watch.samples;
        // Played on past what the first playlist listed, as it grew.
        EXPECT_GT(watch.player->currentTime().seconds(), kListedAtFirst + 2);
        EXPECT_GT(server.playlistRequests(), 4);
        EXPECT_EQ(watch.ends, 0);
        EXPECT_EQ(watch.failures, 0);
        EXPECT_FALSE(watch.item->duration().isNumeric());
        EXPECT_FALSE(watch.loadedInfinite);
        EXPECT_LE(watch.loadedPastFetched, 0.1);
    }

    static inline std::unique_ptr<Segments> segments_;
};

// Played from near the live edge (three segments before the last listed), the picture and the
// time agree from the first frame; the duration is indefinite, the item plays on as the list
// grows and never ends, and what has loaded is finite and never ahead of what was fetched.
TEST_F(LivePlaylistIntegrationTest, ALiveListPlaysFromNearItsEdgeAndDoesNotEnd) {
    for (const bool emptyPlayer : {false, true}) {
        SCOPED_TRACE(emptyPlayer ? "an empty player given the item" : "a player made with it");
        playsFromNearItsEdgeWithoutEnding(emptyPlayer);
    }
}

// Once the list gains its end tag, the item ends once, after its last segment has played.
TEST_F(LivePlaylistIntegrationTest, ALiveListThatGainsItsEndTagEndsOnceAfterItsLastSegment) {
    constexpr int kLast = 20;
    LiveServer server(*segments_, kLast, true);
    Watch watch;
    start(watch, server);
    paint(watch, server, kDeadline, [&] { return watch.ends + watch.failures > 0; });
    // Nothing more is told after the end.
    paint(watch, server, 1.5);
    EXPECT_EQ(watch.failures, 0) << (watch.item->error() ? watch.item->error()->message : "");
    EXPECT_EQ(watch.ends, 1);
    EXPECT_TRUE(watch.endTagBeforeEnd);
    EXPECT_NEAR(watch.endedAt, kLast, 0.5);
    EXPECT_NEAR(watch.item->duration().seconds(), kLast, 0.5);
    ASSERT_TRUE(watch.first);
    EXPECT_GE(watch.first->second, kListedAtFirst - 4);
    EXPECT_EQ(watch.disagreeing, 0) << watch.firstDisagreement << " of " << watch.samples;
    EXPECT_FALSE(watch.loadedInfinite);
}

// A reload the server leaves unanswered for a while is waited out: the time stands where what
// had loaded ends, nothing ends or fails, and playing goes on once the server answers.
TEST_F(LivePlaylistIntegrationTest, AReloadThatStallsIsWaitedOut) {
    LiveServer server(*segments_, kSegments, false);
    Watch watch;
    start(watch, server);
    paint(watch, server, kDeadline, [&] {
        return watch.player->currentTime().seconds() > kListedAtFirst - 1
               || watch.item->status.get() == PlayerItem::Status::Failed || watch.ends > 0;
    });
    ASSERT_TRUE(watch.first) << "no picture while playing";
    constexpr double kSilence = 7;
    server.silenceFor(kSilence);
    const auto silent = Clock::now();
    // Waits where what it holds ends, the time standing.
    paint(watch, server, kSilence - 1.5, [&] {
        return watch.player->timeControlStatus.get() == TCS::WaitingToPlayAtSpecifiedRate;
    });
    ASSERT_EQ(watch.player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate);
    const double stood = watch.player->currentTime().seconds();
    paint(watch, server, 0.8);
    EXPECT_EQ(watch.player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate);
    EXPECT_NEAR(watch.player->currentTime().seconds(), stood, 0.05);
    EXPECT_LT(Clock::now() - silent, std::chrono::duration<double>(kSilence));
    // Plays on after the silence.
    paint(watch, server, kSilence + 8,
          [&] { return watch.player->currentTime().seconds() > stood + 2; });
    EXPECT_GT(watch.player->currentTime().seconds(), stood + 2);
    EXPECT_EQ(watch.ends, 0);
    EXPECT_EQ(watch.failures, 0) << (watch.item->error() ? watch.item->error()->message : "");
    EXPECT_EQ(watch.item->status.get(), PlayerItem::Status::ReadyToPlay);
    EXPECT_EQ(watch.disagreeing, 0) << watch.firstDisagreement << " of " << watch.samples;
}

}  // namespace
}  // namespace pelmar::av
