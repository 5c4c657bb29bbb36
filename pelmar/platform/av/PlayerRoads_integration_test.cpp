#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/CountingMovie.h"
#include "testing/RangeFileServer.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

// The ways a host plays an item (a queue player given its items and painted as a screen paints;
// an empty player given an item the way the audio screen's engine does it: the asset's duration
// read first, the item put in, a seek to 0, then play; a queue player that nobody paints) over
// the kinds of remote movie, through the moves a user makes (play through, a far seek then a
// little back, play unpainted then paint), on the real clock. The rows of a move play at once,
// driven from one main loop, each with its own server on a link a little faster than its movie.

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using Clock = std::chrono::steady_clock;
using TCS = Player::TimeControlStatus;

// The link carries this many times the bytes a second the movie plays.
constexpr double kPace = 2.0;
// A guard against a row that never ends, in real seconds.
constexpr double kDeadlineSeconds = 90;
// How often the main loop looks at the rows (and a screen paints), in real seconds.
constexpr double kLookEvery = 0.04;
// The counting movie's frames a second, and how many frames behind the one due a picture is late.
constexpr int kRate = 10;
constexpr int kLateFrames = 2;
// How long after playing (re)starts, or painting starts, a late picture is allowed.
constexpr double kAllowanceSeconds = 0.5;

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
    // Every served path starting with this.
    std::string files;
    double seconds = 0;
    bool video = true;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
            {"mp4", "/first.mp4", "/first.mp4", 8},
            {"mpeg-ts", "/movie.ts", "/movie.ts", 8},
            {"hls", "/hls/list.m3u8", "/hls/", 8},
            {"audio hls", "/tone/list.m3u8", "/tone/", 20, false},
    };
    return all;
}

const Kind& kindNamed(const std::string& name) {
    return *std::find_if(kinds().begin(), kinds().end(),
                         [&](const Kind& kind) { return kind.name == name; });
}

// The movies, made once for the program, by the path they are served at, and the colour of each
// video frame's centre.
struct Movies {
    pelmar::test::TempDir folder{"player-roads"};
    std::map<std::string, std::string> files;
    std::vector<std::array<int, 3>> colours;
    std::string failure;

    Movies() {
        const auto& dir = folder.path();
        const auto at = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
        for (const char* sub : {"tone", "hls"}) {
            std::filesystem::create_directories(dir / sub);
        }
        pelmar::test::CountingMovie counting;
        counting.seconds = 8;
        counting.rate = kRate;
        counting.size = "160x120";
        counting.keyFrameInterval = kRate;
        counting.audio = true;
        const auto written = counting.write(dir / "counting.mp4");
        if (written.status != 0) {
            failure = "the counting movie: " + written.output;
            return;
        }
        const std::string source = "-i " + at("counting.mp4") + " -c copy ";
        const std::string hls = "-f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename ";
        if (!ffmpeg(source + "-movflags +faststart " + at("first.mp4"), failure)
            || !ffmpeg(source + "-f mpegts " + at("movie.ts"), failure)
            || !ffmpeg(source + hls + at("hls/seg%d.ts") + " " + at("hls/list.m3u8"), failure)
            || !ffmpeg("-f lavfi -i sine=frequency=440:duration=20 -c:a aac -b:a 64k " + hls
                               + at("tone/seg%d.ts") + " " + at("tone/list.m3u8"),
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
        colours = test::MovieProbe::pixels(dir / "counting.mp4", 80, 60);
        if (colours.size() != static_cast<size_t>(counting.seconds * kRate)) {
            failure = "the movie has " + std::to_string(colours.size()) + " frames";
        }
    }
};

enum class Way { QueuePainted, EmptyPlayerGivenItem, NobodyPainting };

const char* nameOf(Way way) {
    switch (way) {
        case Way::QueuePainted:
            return "queue player, painted";
        case Way::EmptyPlayerGivenItem:
            return "empty player given an item";
        case Way::NobodyPainting:
            return "queue player, nobody painting";
    }
    return "?";
}

enum class Move { PlayThrough, FarSeekThenBack, PlayUnpaintedThenPaint };

struct MoveCase {
    const char* name;
    Move move;
};

void PrintTo(const MoveCase& move, std::ostream* out) {
    *out << move.name;
}

const MoveCase kMoves[] = {
        {"PlayThrough", Move::PlayThrough},
        {"FarSeekThenBack", Move::FarSeekThenBack},
        {"PlayUnpaintedThenPaint", Move::PlayUnpaintedThenPaint},
};

// One kind played one way through one move: its server, item and player, and what was seen.
struct Row {
    const Kind* kind = nullptr;
    Way way = Way::QueuePainted;
    Move move = Move::PlayThrough;
    std::unique_ptr<pelmar::test::RangeFileServer> origin;
    std::map<std::string, int64_t> files;
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<Player> player;
    foundation::NotificationCenter::Token endToken;
    foundation::NotificationCenter::Token failureToken;

    // The move's steps taken: 1 the far seek, 2 the seek back (or, for a paint, the seek back and
    // the painting).
    int step = 0;
    bool seeking = false;
    bool painting = false;
    std::optional<Clock::time_point> playingFrom;
    Clock::time_point resumedAt;
    bool wasPlaying = false;
    int ends = 0;
    int failures = 0;
    // Real seconds from the first Playing to the end told.
    double playedFor = 0;
    std::string unfetchedAtEnd;
    // How far the time ran past what had loaded while playing unpainted.
    double maxAhead = 0;
    // Pictures looked at while playing painted, and those late (past the allowance) or early.
    int samples = 0;
    int late = 0;
    int early = 0;
    int maxBehind = 0;
    std::optional<Clock::time_point> endingAt;

    bool settled() const {
        return endingAt && std::chrono::duration<double>(Clock::now() - *endingAt).count() > 0.5;
    }

    bool painted() const { return way == Way::QueuePainted || painting; }

    std::string name() const { return std::string(nameOf(way)) + " / " + kind->name; }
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

    Row& add(const Kind& kind, Way way, Move move) {
        auto row = std::make_unique<Row>();
        row->kind = &kind;
        row->way = way;
        row->move = move;
        std::map<std::string, std::string> files;
        int64_t bytes = 0;
        for (const auto& [path, contents] : movies_->files) {
            if (path.starts_with(kind.files)) {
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
        const std::string url = row.origin->url(row.kind->entry);
        Row* r = &row;
        if (row.way == Way::EmptyPlayerGivenItem) {
            // As the audio screen's engine: the asset's duration first, then an empty player
            // given the item, a seek to 0 and play once it is done.
            auto asset = URLAsset::create(url);
            (void)asset->duration();
            row.item = PlayerItem::create(asset);
            row.player = std::make_shared<Player>();
        } else {
            row.item = PlayerItem::create(url);
            row.player = std::make_shared<QueuePlayer>(std::vector{row.item});
        }
        auto& center = foundation::NotificationCenter::defaultCenter();
        row.endToken = center.addObserver(std::string(kPlayerItemDidPlayToEndTimeNotification),
                                          row.item, [r] { ended(*r); });
        row.failureToken = center.addObserver(
                std::string(kPlayerItemFailedToPlayToEndTimeNotification), row.item, [r] {
                    ++r->failures;
                    r->endingAt = r->endingAt.value_or(Clock::now());
                });
        if (row.way == Way::QueuePainted) {
            row.player->prepareVideo();
        }
        if (row.way == Way::EmptyPlayerGivenItem) {
            row.player->replaceCurrentItem(row.item);
            std::weak_ptr<Player> weak = row.player;
            row.player->seek(media::Time::zero(), [weak](bool) {
                if (auto player = weak.lock()) {
                    player->play();
                }
            });
        } else {
            row.player->play();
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

    static void seek(Row& row, double seconds) {
        row.seeking = true;
        Row* r = &row;
        row.player->seek(media::Time::makeWithSeconds(seconds, 1000),
                         [r](bool) { r->seeking = false; });
    }

    // The move's next step, when its time has come.
    static void moveOn(Row& row, double time) {
        const double length = row.kind->seconds;
        if (row.seeking || row.move == Move::PlayThrough) {
            return;
        }
        if (row.move == Move::FarSeekThenBack) {
            // Far ahead, a second played there, then a second back: before what it holds.
            if (row.step == 0 && time >= 0.1 * length) {
                row.step = 1;
                seek(row, 0.6 * length);
            } else if (row.step == 1 && time >= 0.6 * length + 1) {
                row.step = 2;
                seek(row, 0.6 * length - 1);
            }
        } else if (row.step == 0 && time >= 0.5 * length) {
            // Played unpainted to half way, back near the start, then painted.
            row.step = 1;
            seek(row, 0.15 * length);
        } else if (row.step == 1) {
            row.step = 2;
            row.painting = true;
            row.resumedAt = Clock::now();
            row.player->prepareVideo();
        }
    }

    void look(Row& row) const {
        if (row.settled() || !row.player) {
            return;
        }
        const TCS control = row.player->timeControlStatus.get();
        const bool playing = control == TCS::Playing;
        if (playing && !row.wasPlaying) {
            row.resumedAt = Clock::now();
        }
        row.wasPlaying = playing;
        if (!playing) {
            return;
        }
        row.playingFrom = row.playingFrom.value_or(Clock::now());
        const double time = row.player->currentTime().seconds();
        moveOn(row, time);
        if (!row.painted()) {
            double loaded = 0;
            for (const auto& range : row.item->loadedTimeRanges.get()) {
                if (range.start.seconds() <= time + 0.1) {
                    loaded = std::max(loaded, range.end().seconds());
                }
            }
            row.maxAhead = std::max(row.maxAhead, time - loaded);
            return;
        }
        if (!row.kind->video) {
            return;
        }
        const double before = row.player->currentTime().seconds();
        const auto picture = row.player->currentPicture(160, 120);
        const double after = row.player->currentTime().seconds();
        if (row.player->timeControlStatus.get() != TCS::Playing || row.seeking
            || std::chrono::duration<double>(Clock::now() - row.resumedAt).count()
                       < kAllowanceSeconds) {
            return;
        }
        ++row.samples;
        const int frames = static_cast<int>(movies_->colours.size());
        const auto due = [&](double seconds) {
            return std::clamp(static_cast<int>(std::floor(seconds * kRate + 1e-6)), 0, frames - 1);
        };
        const int shown = picture ? test::MovieProbe::nearestFrame(movies_->colours,
                                                                   picture->pixel(80, 60), 24)
                                  : -1;
        const int behind = shown < 0 ? frames : due(before) - shown;
        row.maxBehind = std::max(row.maxBehind, behind);
        if (shown > due(after + 1e-3)) {
            ++row.early;
        } else if (behind > kLateFrames) {
            ++row.late;
        }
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
        for (const auto& [path, bytes] : row.files) {
            covered += std::min(row.origin->tally(path).covered, bytes);
            size += bytes;
        }
        std::ostringstream out;
        out << std::fixed << std::setprecision(2) << "row " << row.name() << " | ends " << row.ends
            << ", failures " << row.failures << " | time " << row.player->currentTime().seconds()
            << ", " << nameOf(row.player->timeControlStatus.get()) << " | played " << row.playedFor
            << " s of " << row.kind->seconds << " | " << covered << " of " << size
            << " bytes fetched | ahead of loaded " << row.maxAhead << " s | pictures "
            << row.samples << ", late " << row.late << ", early " << row.early << ", at most "
            << row.maxBehind << " frames behind";
        std::cout << out.str() << "\n";
    }

    static const char* nameOf(TCS status) {
        switch (status) {
            case TCS::Paused:
                return "Paused";
            case TCS::WaitingToPlayAtSpecifiedRate:
                return "Waiting";
            case TCS::Playing:
                return "Playing";
        }
        return "?";
    }

    static const char* nameOf(Way way) { return av::nameOf(way); }

    static inline std::unique_ptr<Movies> movies_;
    std::vector<std::unique_ptr<Row>> rows_;
};

class PlayerRoadsTableTest : public PlayerRoadsIntegrationTest,
                             public ::testing::WithParamInterface<MoveCase> {};

// Every way of playing plays every kind through the move to one end: its read stage runs however
// the item became current (played through, every file is fetched before the end is told, and the
// end comes once the media has played), the time never runs past what has loaded, and each
// picture shown while playing painted is the frame due.
TEST_P(PlayerRoadsTableTest, EveryWayPlaysEveryKind) {
    const Move move = GetParam().move;
    for (const auto& kind : kinds()) {
        for (const Way way : {Way::QueuePainted, Way::EmptyPlayerGivenItem, Way::NobodyPainting}) {
            add(kind, way, move);
        }
    }
    play();
    for (const auto& row : rows_) {
        SCOPED_TRACE(row->name());
        report(*row);
        EXPECT_EQ(row->ends, 1);
        EXPECT_EQ(row->failures, 0);
        if (move == Move::PlayThrough) {
            EXPECT_EQ(row->unfetchedAtEnd, "") << "told its end with these not fetched whole";
            EXPECT_GE(row->playedFor, row->kind->seconds - 1) << "ended before its media played";
        } else {
            // A playlist's stage reads from where the time went: what a far seek passed over
            // need not come.
            EXPECT_EQ(row->step, 2) << "the move was not made";
        }
        EXPECT_LE(row->maxAhead, 0.25) << "played past what had loaded";
        if (row->kind->video && row->painted()) {
            EXPECT_GT(row->samples, 0);
            EXPECT_EQ(row->late, 0);
            EXPECT_EQ(row->early, 0);
        }
    }
}

std::string nameOfMove(const ::testing::TestParamInfo<MoveCase>& move) {
    return move.param.name;
}

INSTANTIATE_TEST_SUITE_P(Moves, PlayerRoadsTableTest, ::testing::ValuesIn(kMoves), nameOfMove);

// A playlist item whose stage has read to the movie's end from a later time holds nothing before
// that time: loaded time from an earlier one is none, not the rest of the movie.
TEST_F(PlayerRoadsIntegrationTest, ReadToTheEndLoadsNothingBeforeWhatIsHeld) {
    const Kind& kind = kindNamed("hls");
    Row& row = add(kind, Way::NobodyPainting, Move::PlayThrough);
    row.item = PlayerItem::create(row.origin->url(kind.entry));
    row.player = std::make_shared<Player>(row.item);
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return row.item->status.get() == PlayerItem::Status::ReadyToPlay; }, 20));
    bool sought = false;
    row.player->seek(media::Time::makeWithSeconds(6, 1000), [&](bool) { sought = true; });
    // The loaded ranges are told on the main queue a turn after the stage has read to the end:
    // waited for too, the range from before the seek never counts.
    const auto heldFromTheSeek = [&] {
        const auto ranges = row.item->loadedTimeRanges.get();
        return ranges.size() == 1 && ranges.front().start.seconds() > 5;
    };
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                return sought && std::isinf(row.item->loadedSecondsFrom(6)) && heldFromTheSeek();
            },
            30));
    EXPECT_EQ(row.item->loadedSecondsFrom(1), 1) << "claims the time before what is held";
    const auto ranges = row.item->loadedTimeRanges.get();
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_LE(ranges.front().start.seconds(), 6);
}

}  // namespace
}  // namespace pelmar::av
