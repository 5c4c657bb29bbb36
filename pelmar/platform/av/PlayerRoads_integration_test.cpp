#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/QueuePlayer.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/CountingMovie.h"
#include "testing/RangeFileServer.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

// The ways a host makes an item play (a queue player given its items; an empty player given an
// item the way the audio screen's engine does it: the asset's duration read first, the item put
// in, a seek to 0, then play) over the kinds of remote movie, on the real clock with nobody
// painting. The rows of a table play at once, driven from one main loop, each with its own
// server on a link a little faster than its movie.

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using Clock = std::chrono::steady_clock;
using TCS = Player::TimeControlStatus;

// The link carries this many times the bytes a second the movie plays.
constexpr double kPace = 2.0;
// A guard against a row that never ends, in real seconds.
constexpr double kDeadlineSeconds = 90;
// How often the main loop looks at the rows, in real seconds.
constexpr double kLookEvery = 0.04;

bool ffmpeg(const std::string& args, std::string& failure) {
    const auto result = pelmar::test::RunProgram("ffmpeg", "-nostdin -v error -y " + args);
    if (result.status != 0 && failure.empty()) {
        failure = "ffmpeg " + args + ": " + result.output;
    }
    return result.status == 0;
}

// A kind of remote movie: the path played and the served files it is made of (all fetched when
// it plays through).
struct Kind {
    std::string name;
    std::string entry;
    std::string folder;
    double seconds = 0;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
            {"audio hls", "/tone/list.m3u8", "/tone/", 20},
            {"hls", "/hls/list.m3u8", "/hls/", 8},
    };
    return all;
}

// The movies, made once for the program, by the path they are served at.
struct Movies {
    pelmar::test::TempDir folder{"player-roads"};
    std::map<std::string, std::string> files;
    std::string failure;

    Movies() {
        const auto& dir = folder.path();
        const auto at = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
        for (const char* sub : {"tone", "hls"}) {
            std::filesystem::create_directories(dir / sub);
        }
        pelmar::test::CountingMovie counting;
        counting.seconds = 8;
        counting.rate = 10;
        counting.size = "160x120";
        counting.keyFrameInterval = 10;
        counting.audio = true;
        const auto written = counting.write(dir / "counting.mp4");
        if (written.status != 0) {
            failure = "the counting movie: " + written.output;
            return;
        }
        const std::string hls = "-f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename ";
        if (!ffmpeg("-f lavfi -i sine=frequency=440:duration=20 -c:a aac -b:a 64k " + hls
                            + at("tone/seg%d.ts") + " " + at("tone/list.m3u8"),
                    failure)
            || !ffmpeg("-i " + at("counting.mp4") + " -c copy " + hls + at("hls/seg%d.ts") + " "
                               + at("hls/list.m3u8"),
                       failure)) {
            return;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const auto name = "/" + std::filesystem::relative(entry.path(), dir).string();
            if (entry.is_regular_file() && name != "/counting.mp4") {
                std::ifstream in(entry.path(), std::ios::binary);
                files[name].assign(std::istreambuf_iterator<char>(in), {});
            }
        }
    }
};

enum class Road { Queue, EmptyPlayerGivenItem };

const char* nameOf(Road road) {
    return road == Road::Queue ? "queue player" : "empty player given an item";
}

// One kind played one way: its server, item and player, and what was seen.
struct Row {
    const Kind* kind = nullptr;
    Road road = Road::Queue;
    std::unique_ptr<pelmar::test::RangeFileServer> origin;
    std::map<std::string, int64_t> files;
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<Player> player;
    foundation::NotificationCenter::Token endToken;
    foundation::NotificationCenter::Token failureToken;

    Clock::time_point started;
    std::optional<Clock::time_point> playingFrom;
    int ends = 0;
    int failures = 0;
    // Real seconds from the first Playing to the end told.
    double playedFor = 0;
    std::string unfetchedAtEnd;
    // How far the time ran past what had loaded while playing.
    double maxAhead = 0;
    std::optional<Clock::time_point> endingAt;

    bool settled() const {
        return endingAt && std::chrono::duration<double>(Clock::now() - *endingAt).count() > 0.5;
    }

    std::string name() const { return std::string(nameOf(road)) + " / " + kind->name; }
};

class PlayerRoadsIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { movies_ = std::make_unique<Movies>(); }

    static void TearDownTestSuite() { movies_.reset(); }

    void SetUp() override {
        dispatch::test::resetMainLoop(nullptr);
        ASSERT_TRUE(movies_->failure.empty()) << movies_->failure;
    }

    void TearDown() override {
        for (auto& row : rows_) {
            row->endToken.reset();
            row->failureToken.reset();
            row->player.reset();
            row->item.reset();
            row->origin.reset();
        }
        rows_.clear();
        dispatch::test::resetMainLoop(nullptr);
    }

    Row& add(const Kind& kind, Road road) {
        auto row = std::make_unique<Row>();
        row->kind = &kind;
        row->road = road;
        std::map<std::string, std::string> files;
        int64_t bytes = 0;
        for (const auto& [path, contents] : movies_->files) {
            if (path.starts_with(kind.folder)) {
                files[path] = contents;
                row->files[path] = static_cast<int64_t>(contents.size());
                bytes += static_cast<int64_t>(contents.size());
            }
        }
        pelmar::test::RangeFileServer::Options options;
        options.bytesPerSecond =
                static_cast<int64_t>(kPace * static_cast<double>(bytes) / kind.seconds);
        row->origin = std::make_unique<pelmar::test::RangeFileServer>(std::move(files), options);
        rows_.push_back(std::move(row));
        return *rows_.back();
    }

    static void start(Row& row) {
        row.started = Clock::now();
        const std::string url = row.origin->url(row.kind->entry);
        Row* r = &row;
        if (row.road == Road::Queue) {
            row.item = PlayerItem::create(url);
            row.player = std::make_shared<QueuePlayer>(std::vector{row.item});
        } else {
            // As the audio screen's engine: the asset's duration first, then an empty player
            // given the item, a seek to 0 and play once it is done.
            auto asset = URLAsset::create(url);
            (void)asset->duration();
            row.item = PlayerItem::create(asset);
            row.player = std::make_shared<Player>();
        }
        auto& center = foundation::NotificationCenter::defaultCenter();
        row.endToken = center.addObserver(std::string(kPlayerItemDidPlayToEndTimeNotification),
                                          row.item, [r] { ended(*r); });
        row.failureToken = center.addObserver(
                std::string(kPlayerItemFailedToPlayToEndTimeNotification), row.item, [r] {
                    ++r->failures;
                    r->endingAt = r->endingAt.value_or(Clock::now());
                });
        if (row.road == Road::Queue) {
            row.player->play();
        } else {
            row.player->replaceCurrentItem(row.item);
            std::weak_ptr<Player> weak = row.player;
            row.player->seek(media::Time::zero(), [weak](bool) {
                if (auto player = weak.lock()) {
                    player->play();
                }
            });
        }
    }

    static void ended(Row& row) {
        ++row.ends;
        row.endingAt = row.endingAt.value_or(Clock::now());
        if (row.playingFrom) {
            row.playedFor = std::chrono::duration<double>(Clock::now() - *row.playingFrom).count();
        }
        for (const auto& [path, size] : row.files) {
            if (row.origin->tally(path).covered < size) {
                row.unfetchedAtEnd += path + " ";
            }
        }
    }

    static void look(Row& row) {
        if (row.settled() || !row.player) {
            return;
        }
        if (row.player->timeControlStatus.get() != TCS::Playing) {
            return;
        }
        row.playingFrom = row.playingFrom.value_or(Clock::now());
        const double time = row.player->currentTime().seconds();
        double loaded = 0;
        for (const auto& range : row.item->loadedTimeRanges.get()) {
            if (range.start.seconds() <= time + 0.1) {
                loaded = std::max(loaded, range.end().seconds());
            }
        }
        row.maxAhead = std::max(row.maxAhead, time - loaded);
    }

    void play() {
        for (auto& row : rows_) {
            start(*row);
        }
        const auto begun = Clock::now();
        const auto allSettled = [&] {
            return std::all_of(rows_.begin(), rows_.end(),
                               [](const auto& r) { return r->settled(); });
        };
        while (!allSettled()
               && std::chrono::duration<double>(Clock::now() - begun).count() < kDeadlineSeconds) {
            RunLoop::runUntil([] { return false; }, kLookEvery);
            for (auto& row : rows_) {
                look(*row);
            }
        }
        for (auto& row : rows_) {
            row->player->pause();
        }
    }

    static void report(const Row& row) {
        int64_t covered = 0;
        int64_t size = 0;
        int segments = 0;
        int fetched = 0;
        for (const auto& [path, bytes] : row.files) {
            const auto tally = row.origin->tally(path);
            covered += tally.covered;
            size += bytes;
            if (path.ends_with(".ts")) {
                ++segments;
                fetched += tally.covered == bytes ? 1 : 0;
            }
        }
        std::ostringstream out;
        out << std::fixed << std::setprecision(2) << "row " << row.name() << " | ends " << row.ends
            << ", failures " << row.failures << " | played " << row.playedFor << " s of "
            << row.kind->seconds << " | segments fetched " << fetched << " of " << segments << ", "
            << covered << " of " << size << " bytes | ahead of loaded " << row.maxAhead << " s";
        std::cout << out.str() << "\n";
    }

    static inline std::unique_ptr<Movies> movies_;
    std::vector<std::unique_ptr<Row>> rows_;
};

// However an item became current, once it is asked to play its read stage runs: every segment
// is fetched before the end is told, the end comes once the media has played, and the time never
// runs past what has loaded, with nobody painting.
TEST_F(PlayerRoadsIntegrationTest, EveryRoadReadsTheWholeMovieAsItPlays) {
    for (const auto& kind : kinds()) {
        for (const Road road : {Road::Queue, Road::EmptyPlayerGivenItem}) {
            add(kind, road);
        }
    }
    play();
    for (const auto& row : rows_) {
        SCOPED_TRACE(row->name());
        report(*row);
        EXPECT_EQ(row->ends, 1);
        EXPECT_EQ(row->failures, 0);
        EXPECT_EQ(row->unfetchedAtEnd, "") << "told its end with these not fetched whole";
        EXPECT_GE(row->playedFor, row->kind->seconds - 1) << "ended before its media played";
        EXPECT_LE(row->maxAhead, 0.25) << "played past what had loaded";
    }
}

// A playlist item whose stage has read to the movie's end from a later time holds nothing before
// that time: loaded time from an earlier one is none, not the rest of the movie.
TEST_F(PlayerRoadsIntegrationTest, ReadToTheEndLoadsNothingBeforeWhatIsHeld) {
    const Kind& kind = kinds()[1];
    Row& row = add(kind, Road::Queue);
    row.item = PlayerItem::create(row.origin->url(kind.entry));
    row.player = std::make_shared<Player>(row.item);
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return row.item->status.get() == PlayerItem::Status::ReadyToPlay; }, 20));
    bool sought = false;
    row.player->seek(media::Time::makeWithSeconds(6, 1000), [&](bool) { sought = true; });
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return sought && std::isinf(row.item->loadedSecondsFrom(6)); }, 30));
    EXPECT_EQ(row.item->loadedSecondsFrom(1), 1) << "claims the time before what is held";
    const auto ranges = row.item->loadedTimeRanges.get();
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_GT(ranges.front().start.seconds(), 5);
    EXPECT_LE(ranges.front().start.seconds(), 6);
}

}  // namespace
}  // namespace pelmar::av
