#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/sync/Mutex.h"
#include "testing/RangeFileServer.h"
#include "testing/TempDir.h"

// PlayerRoads: the table of the ways a host plays a remote movie (a queue player painted as a
// screen paints; an empty player given an item the way the audio screen's engine does it; a queue
// player nobody paints; a screen a test outside this folder starts: the facade's player screen,
// which paints, or the audio player screen, which never paints and seeks by its own controls) over
// the kinds of remote movie (MP4 with its index first, MPEG-TS, HLS, an HLS master of two variants,
// fragmented MP4 with and without the index at its end, live HLS that grows, audio-only HLS),
// through the moves a user makes (play through, a far seek then a little back, play unpainted then
// paint), on the real clock. Each row has its own RangeFileServer whose link, shared by all its
// connections, carries twice the bytes a second its movie plays (a master: its first variant's);
// the rows of a table play at once, driven from one main loop, and their checks are GoogleTest
// expectations.
// Ownership: RoadMovies owns the folder of movies it made; a RoadTable owns its rows (servers,
//     items, players) and refers to the movies, which must outlive it.
// Threads: main thread only; the live playlist is made on the servers' connection threads.
// Errors: RoadMovies tells what could not be made in failure(); the table adds test failures.

namespace pelmar::av::test {

using RoadClock = std::chrono::steady_clock;

// A kind of remote movie: the path played and the served files it is made of (each one fetched,
// or the same segment of another variant, when it plays through).
struct RoadKind {
    std::string name{};
    std::string entry{};
    // Every served path starting with this.
    std::string files{};
    double seconds = 0;
    bool video = true;
    // A master's variant folders: a segment counts as fetched when any variant's was; the link's
    // rate counts the first one's files only.
    std::vector<std::string> variants{};
    // A playlist without its end tag that grows (see RoadMovies): it starts near its live edge.
    bool live = false;
};

const std::vector<RoadKind>& roadKinds();

const RoadKind& roadKindNamed(const std::string& name);

// The live kind's playlist: kListedAtFirst segments of 1 s at its first request, one more every
// second since, and the end tag once all are listed. Thread-safe.
class GrowingPlaylist {
public:
    static constexpr int kListedAtFirst = 10;

    // Each segment's "#EXTINF" line, in order; the segments are served as "seg<N>.ts" beside it.
    explicit GrowingPlaylist(std::vector<std::string> extinf);

    // The playlist as it reads now.
    std::string text();

    // When the playlist was first given with its end tag.
    std::optional<RoadClock::time_point> endTaggedAt() const;

private:
    const std::vector<std::string> extinf_;
    mutable Mutex mutex_;
    std::optional<RoadClock::time_point> first_ PELMAR_GUARDED_BY(mutex_);
    std::optional<RoadClock::time_point> endTagged_ PELMAR_GUARDED_BY(mutex_);
};

// The movies of every kind, made once with ffmpeg from counting movies (each frame its own flat
// colour, 10 frames a second, a key frame each second, 160x120, a tone): the files by the path
// they are served at, and the colour of each frame's centre.
class RoadMovies {
public:
    static constexpr int kRate = 10;

    RoadMovies();

    const std::string& failure() const { return failure_; }

    const std::map<std::string, std::string>& files() const { return files_; }

    // The frames' colours of the movie `kind` shows.
    const std::vector<std::array<int, 3>>& colours(const RoadKind& kind) const {
        return kind.live ? liveColours_ : colours_;
    }

    const std::vector<std::string>& liveExtinf() const { return liveExtinf_; }

private:
    pelmar::test::TempDir folder_{"player-roads"};
    std::map<std::string, std::string> files_;
    std::vector<std::array<int, 3>> colours_;
    std::vector<std::array<int, 3>> liveColours_;
    std::vector<std::string> liveExtinf_;
    std::string failure_;
};

enum class RoadWay {
    QueuePainted,
    EmptyPlayerGivenItem,
    NobodyPainting,
    FacadeScreen,
    AudioScreen
};

enum class RoadMove { PlayThrough, FarSeekThenBack, PlayUnpaintedThenPaint };

const char* nameOf(RoadWay way);

// One kind through one move, for a table whose rows are tests of their own: `move` is the move's
// name in the test's name.
struct RoadCase {
    const char* move;
    RoadMove road;
    const RoadKind* kind;
};

// Every kind through every move.
std::vector<RoadCase> roadCases();

// "<move>_<kind>", with every character of the kind's name but letters and digits as "_".
std::string testNameOf(const RoadCase& c);

void PrintTo(const RoadCase& c, std::ostream* out);

// One kind played one way through one move: its server, item and player, and what was seen.
struct RoadRow {
    const RoadKind* kind = nullptr;
    RoadWay way = RoadWay::QueuePainted;
    RoadMove move = RoadMove::PlayThrough;
    std::unique_ptr<pelmar::test::RangeFileServer> origin;
    std::shared_ptr<GrowingPlaylist> live;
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
    // The time when it was first seen Playing, and where the move's first seek landed.
    std::optional<double> firstTime;
    std::optional<double> landed;
    // The time when the move's first seek was asked for, and the seeks whose completion said
    // they did not finish.
    std::optional<double> askedAt;
    int refusedSeeks = 0;
    std::optional<RoadClock::time_point> playingFrom;
    RoadClock::time_point resumedAt;
    bool wasPlaying = false;
    int ends = 0;
    int failures = 0;
    // Real seconds from the first Playing to the end told.
    double playedFor = 0;
    // The furthest time seen while Playing.
    double reached = 0;
    std::string unfetchedAtEnd;
    // How far the time ran past what had loaded while playing unpainted.
    double maxAhead = 0;
    // Times a live row's duration was seen numeric before its end tag was given.
    int numericWhileLive = 0;
    // Pictures looked at while playing painted, and those late (past the allowance) or early.
    int samples = 0;
    int late = 0;
    int early = 0;
    int maxBehind = 0;
    std::string lateSeen;
    std::optional<RoadClock::time_point> endingAt;
    // For a screen started outside: when the screen that played it was seen gone.
    std::optional<RoadClock::time_point> goneAt;

    bool settled() const;
    bool painted() const;
    // Played by a screen a test outside this folder starts (startOutside).
    bool outside() const;
    std::string name() const;
};

class RoadTable {
public:
    explicit RoadTable(const RoadMovies& movies);
    ~RoadTable();

    RoadTable(const RoadTable&) = delete;
    RoadTable& operator=(const RoadTable&) = delete;

    // A row of `kind` played `way` through `move`, with its own server.
    RoadRow& add(const RoadKind& kind, RoadWay way, RoadMove move);

    // For the ways played outside (RoadWay::FacadeScreen, RoadWay::AudioScreen): gives the row
    // its item and player, set playing.
    std::function<void(RoadRow&)> startOutside;
    // For RoadWay::AudioScreen: seeks to `to` seconds as the screen's user does, and calls
    // `done` once, on the main thread (at once, or from a later look), with whether the seek
    // was made and landed there.
    std::function<void(RoadRow&, double to, std::function<void(bool)> done)> seekOutside;
    // Called for each row at each look, before the table looks at it.
    std::function<void(RoadRow&)> looking;

    // Starts every row and plays them all until each has ended (or a guard of 90 s), looking at
    // them (and painting the painted ones) every 40 ms.
    void play();

    // Prints each row's figures and checks what every row must show.
    void expectEveryRowSound() const;

    const std::vector<std::unique_ptr<RoadRow>>& rows() const { return rows_; }

private:
    void start(RoadRow& row);
    void moveOn(RoadRow& row, double time);
    void look(RoadRow& row);

    const RoadMovies& movies_;
    std::vector<std::unique_ptr<RoadRow>> rows_;
};

}  // namespace pelmar::av::test
