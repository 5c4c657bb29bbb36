#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/CountingMovie.h"
#include "testing/NginxHttpServer.h"
#include "testing/RangeFileServer.h"
#include "testing/RunProgram.h"
#include "testing/TcpRelay.h"
#include "testing/TempDir.h"

// Every kind of remote movie a user meets played against every fault of its server or of the
// way to it, on the real clock, painted as a screen paints (a picture every 40 ms) or not at all.
// Each fault is one test; its rows (one per kind, each with its own server, link, item and
// player) play at once, driven from one main loop. The https rows run in a child process of this
// program that trusts the servers' own certificates from its start.

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using Clock = std::chrono::steady_clock;
using TCS = Player::TimeControlStatus;
using ::testing::HasSubstr;

// The movie: 6 s of 160x120 pictures at 10 frames a second, each frame its own flat colour, a key
// frame each second, padded to a constant 3 Mbit/s (so that the fetch of every kind is still under
// way when it starts to play), with a tone.
constexpr int kRate = 10;
constexpr double kSeconds = 6;
constexpr int kFrames = 60;

// A fault strikes while playing, once the player's time has reached kFaultAt or this share of
// the movie's bytes has been fetched, whichever comes first (but not before a few pictures have
// shown), so that it meets the fetch under way for every kind, also those whose start needs
// much of the movie (MPEG-TS, HLS).
constexpr double kFaultAt = 1.5;
constexpr double kFaultShare = 0.6;
constexpr double kEarliestFault = 0.2;
// A picture more than this many frames behind the one due is late.
constexpr int kLateFrames = 2;
// How long after a wait (or a seek) ends a late picture is allowed, in real seconds.
constexpr double kAllowanceSeconds = 0.5;
// How often the screen paints, in real seconds.
constexpr double kPaintEvery = 0.04;
// The time a restart keeps the server away, and the outage a seek is made in.
constexpr auto kRestart = std::chrono::seconds(3);
constexpr auto kOutage = std::chrono::seconds(6);
// A lasting fault fails the item the fetch's time-out after the server's last byte, give or take
// the time a request takes to be found stalled.
constexpr double kGivesUpWithin = PlayerItem::kFetchTimeoutSeconds + 3;
// Where the seek during an outage goes (held: played before the outage).
constexpr double kSeekTo = 1.0;
// What a short answer brings at most.
constexpr int64_t kShortAnswerBytes = 8 * 1024;
// The pieces a server writes at a time: a request the client leaves may have brought two more.
constexpr int64_t kWriteBytes = pelmar::test::RangeFileServer::kWriteBytes;
// A guard against a row that never ends, in real seconds (every row ends well within it).
constexpr double kDeadlineSeconds = 120;

// The child process reads the movies the parent made from this folder, and trusts the
// certificates it writes into this file (named as CURL_CA_BUNDLE from its start).
constexpr const char* kMoviesVariable = "PELMAR_TEST_KINDS_MOVIES";
constexpr const char* kBundleVariable = "PELMAR_TEST_KINDS_BUNDLE";

int dueAt(double seconds) {
    return std::clamp(static_cast<int>(std::floor(seconds * kRate + 1e-6)), 0, kFrames - 1);
}

// The movies, made with ffmpeg for each test program run (or read from the folder the parent made),
// and the files served, by the path they are served at.
struct Movies {
    std::unique_ptr<pelmar::test::TempDir> made;
    std::filesystem::path folder;
    std::map<std::string, std::string> files;
    // The colour of each frame's centre.
    std::vector<std::array<int, 3>> colours;
    std::string failure;
};

bool ffmpeg(const std::string& args, std::string& failure) {
    const auto result = pelmar::test::RunProgram("ffmpeg", "-nostdin -v error -y " + args);
    if (result.status != 0 && failure.empty()) {
        failure = "ffmpeg " + args + ": " + result.output;
    }
    return result.status == 0;
}

void makeMovies(Movies& movies) {
    const auto& dir = movies.folder;
    const auto at = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
    pelmar::test::CountingMovie counting;
    counting.seconds = kSeconds;
    counting.rate = kRate;
    counting.size = "160x120";
    counting.keyFrameInterval = kRate;
    counting.audio = true;
    counting.extra = "-b:v 3M -minrate 3M -maxrate 3M -bufsize 1M -x264-params nal-hrd=cbr";
    // As ffmpeg writes an MPEG-4 movie: its index after the media.
    const auto written = counting.write(dir / "last.mp4");
    if (written.status != 0) {
        movies.failure = "the counting movie: " + written.output;
        return;
    }
    for (const char* folder : {"hls", "aes", "v1", "v2"}) {
        std::filesystem::create_directories(dir / folder);
    }
    std::ofstream(dir / "aes" / "key.bin") << "0123456789abcdef";
    std::ofstream(dir / "key.info") << "key.bin\n" << (dir / "aes" / "key.bin").string() << "\n";
    const std::string source = "-i " + at("last.mp4") + " ";
    const std::string hls = "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename ";
    const auto variant = [&](const std::string& folder, const std::string& size) {
        return source + "-vf scale=" + size
               + " -c:v libx264 -preset ultrafast -g 10 -sc_threshold 0 -b:v 100k -c:a copy " + hls
               + at(folder + "/seg%d.ts") + " " + at(folder + "/list.m3u8");
    };
    std::string& failure = movies.failure;
    if (!ffmpeg(source + "-c copy -movflags +faststart " + at("first.mp4"), failure)
        || !ffmpeg(source + "-c copy -movflags frag_keyframe+empty_moov+default_base_moof "
                           + at("fragmented.mp4"),
                   failure)
        || !ffmpeg(source + "-c copy -f mpegts " + at("movie.ts"), failure)
        || !ffmpeg(source + "-c copy " + hls + at("hls/seg%d.ts") + " " + at("hls/list.m3u8"),
                   failure)
        || !ffmpeg(source + "-c copy -hls_key_info_file " + at("key.info") + " " + hls
                           + at("aes/seg%d.ts") + " " + at("aes/list.m3u8"),
                   failure)
        || !ffmpeg(variant("v1", "120:90"), failure) || !ffmpeg(variant("v2", "80:60"), failure)) {
        return;
    }
    // The largest picture is listed last, so that the first listed is not the one chosen. The
    // others ask for more than any link here gives, so the one chosen stays whatever the link
    // measures (moving between variants has a test of its own).
    std::ofstream(dir / "master.m3u8") << "#EXTM3U\n"
                                          "#EXT-X-STREAM-INF:BANDWIDTH=20000000,RESOLUTION=80x60\n"
                                          "v2/list.m3u8\n"
                                          "#EXT-X-STREAM-INF:BANDWIDTH=30000000,RESOLUTION=120x90\n"
                                          "v1/list.m3u8\n"
                                          "#EXT-X-STREAM-INF:BANDWIDTH=3300000,RESOLUTION=160x120\n"
                                          "hls/list.m3u8\n";
}

// The movies: made, or read from the parent's folder in a child process.
std::unique_ptr<const Movies> makeOrReadMovies() {
    auto movies = std::make_unique<Movies>();
    if (const char* folder = std::getenv(kMoviesVariable)) {
        movies->folder = folder;
    } else {
        movies->made = std::make_unique<pelmar::test::TempDir>("kinds-and-faults");
        movies->folder = movies->made->path();
        makeMovies(*movies);
        if (!movies->failure.empty()) {
            return movies;
        }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(movies->folder)) {
        const auto name = std::filesystem::relative(entry.path(), movies->folder).string();
        if (entry.is_regular_file() && name != "key.info") {
            std::ifstream in(entry.path(), std::ios::binary);
            movies->files["/" + name].assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    movies->colours = test::MovieProbe::pixels(movies->folder / "last.mp4", 80, 60);
    if (movies->colours.size() != static_cast<size_t>(kFrames)) {
        movies->failure = "the movie has " + std::to_string(movies->colours.size()) + " frames";
    }
    return movies;
}

// A kind of remote movie: where it is played from and which of the served files playing it
// fetches (all of them whole), and which it never does.
struct Kind {
    std::string name;
    std::string entry;
    // The files served (every path starting with one of these) and fetched.
    std::vector<std::string> fetched;
    // Served too, never fetched (the variants a master names but that are not chosen).
    std::vector<std::string> spare;
    // What an error about a file of it names (a path or the start of one).
    std::string named;
    bool unknownSize = false;
    bool https = false;
};

const std::vector<Kind>& httpKinds() {
    static const std::vector<Kind> kinds = {
            {"mp4, index first", "/first.mp4", {"/first.mp4"}, {}, "/first.mp4"},
            {"mp4, index last", "/last.mp4", {"/last.mp4"}, {}, "/last.mp4"},
            {"fragmented mp4", "/fragmented.mp4", {"/fragmented.mp4"}, {}, "/fragmented.mp4"},
            {"mpeg-ts", "/movie.ts", {"/movie.ts"}, {}, "/movie.ts"},
            {"hls", "/hls/list.m3u8", {"/hls/"}, {}, "/hls/seg"},
            {"hls, aes-128", "/aes/list.m3u8", {"/aes/"}, {}, "/aes/seg"},
            {"master of 3 variants",
             "/master.m3u8",
             {"/master.m3u8", "/hls/"},
             {"/v1/", "/v2/"},
             "/hls/seg"},
            {"bytes a-b/*", "/first.mp4", {"/first.mp4"}, {}, "/first.mp4", true},
    };
    return kinds;
}

const std::vector<Kind>& httpsKinds() {
    static const std::vector<Kind> kinds = {
            {"https hls", "/hls/list.m3u8", {"/hls/"}, {}, "/hls/seg", false, true},
            {"https mp4", "/first.mp4", {"/first.mp4"}, {}, "/first.mp4", false, true},
    };
    return kinds;
}

enum class Fault {
    SlowLink,
    Restart,
    DownForGood,
    Silent,
    ShortAnswers,
    TlsReset,
    SeekDuringOutage,
    NobodyPainting,
};

struct FaultCase {
    const char* name;
    Fault fault;
    // The link's rate, in multiples of the stream's.
    double pace;
    // The item plays to its end; otherwise it fails naming a file, with `why` in its error.
    bool heals;
    const char* why;
    bool httpsOnly = false;
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

const FaultCase kFaults[] = {
        {"SlowLink", Fault::SlowLink, 0.75, true, ""},
        {"Restart", Fault::Restart, 1.5, true, ""},
        {"DownForGood", Fault::DownForGood, 1.5, false, "refused"},
        {"Silent", Fault::Silent, 1.5, false, "sent nothing"},
        {"ShortAnswers", Fault::ShortAnswers, 1.5, true, ""},
        {"TlsReset", Fault::TlsReset, 1.5, true, "", true},
        {"SeekDuringOutage", Fault::SeekDuringOutage, 1.5, true, ""},
        {"NobodyPainting", Fault::NobodyPainting, 0.75, true, ""},
};

// One kind played through one fault: its servers, link, item and player, and what was seen.
struct Row {
    const Kind* kind = nullptr;
    const FaultCase* fault = nullptr;
    std::unique_ptr<pelmar::test::RangeFileServer> origin;
    std::unique_ptr<pelmar::test::NginxHttpServer> front;
    std::unique_ptr<pelmar::test::TcpRelay> link;
    // Connections still to be reset once their client has spoken.
    std::atomic<int> resetsLeft{0};
    std::string base;
    // The files fetched and their sizes.
    std::map<std::string, int64_t> fetched;
    std::vector<std::string> spare;
    double streamBytesPerSecond = 0;

    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<Player> player;
    foundation::NotificationCenter::Token endToken;
    foundation::NotificationCenter::Token failureToken;
    foundation::Observable<TCS>::Token controlToken;
    foundation::Observable<PlayerItem::Status>::Token statusToken;

    Clock::time_point started;
    // Set on the main thread (the player's and item's changes and notifications come there).
    int ends = 0;
    int failures = 0;
    bool endedBeforeFetched = false;
    std::string unfetchedAtEnd;
    std::optional<Clock::time_point> endingAt;
    int waits = 0;
    std::optional<double> readyAt;
    std::optional<double> playingAt;
    Clock::time_point resumedAt;
    bool struck = false;
    Clock::time_point struckAt;
    // The share of the movie's bytes fetched when the fault struck.
    double fetchedAtStrike = 0;
    bool seekAsked = false;
    std::optional<bool> seekFinished;
    bool playedDuringOutage = false;
    std::optional<int> firstAfterSeek;
    // Pictures looked at while playing.
    int samples = 0;
    int late = 0;
    int lateAfterWait = 0;
    int maxLateAfterWait = 0;
    int early = 0;
    int blank = 0;
    // How many frames behind the one due each picture was.
    std::map<int, int> behind;
    // Nobody painting: how far the time ran past what had loaded.
    double maxAhead = 0;
    std::vector<std::string> log;

    // The share of the bytes of the files the movie needs that have been fetched.
    double fetchedShare() const {
        int64_t covered = 0;
        int64_t size = 0;
        for (const auto& [path, bytes] : fetched) {
            covered += origin->tally(path).covered;
            size += bytes;
        }
        return size > 0 ? static_cast<double>(covered) / static_cast<double>(size) : 0.0;
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - started).count(); }

    void note(const std::string& what) {
        std::ostringstream line;
        line << std::fixed << std::setprecision(2) << "[" << seconds() << " s, time "
             << (player ? player->currentTime().seconds() : 0.0) << "] " << what;
        log.push_back(line.str());
    }

    bool painted() const { return fault->fault != Fault::NobodyPainting; }

    bool settled() const {
        return endingAt && std::chrono::duration<double>(Clock::now() - *endingAt).count() > 1.0;
    }
};

const char* nameOf(TCS status) {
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

// The rows of one fault over some kinds, played at once from one main loop.
class Table {
public:
    Table(const Movies& movies, const FaultCase& fault, const std::vector<Kind>& kinds)
        : movies_(movies) {
        for (const auto& kind : kinds) {
            rows_.push_back(makeRow(fault, kind));
        }
        // Every certificate is trusted before any transfer starts (the child names this file as
        // its authorities).
        if (const char* bundle = std::getenv(kBundleVariable)) {
            std::ofstream out(bundle);
            for (const auto& row : rows_) {
                if (row->front) {
                    out << row->front->Certificate();
                }
            }
        }
    }

    ~Table() {
        for (auto& row : rows_) {
            row->endToken.reset();
            row->failureToken.reset();
            row->controlToken.reset();
            row->statusToken.reset();
            row->player.reset();
            row->item.reset();
            row->link.reset();
            row->front.reset();
            row->origin.reset();
        }
    }

    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    void play() {
        for (auto& row : rows_) {
            start(*row);
        }
        const auto start = Clock::now();
        const auto allSettled = [&] {
            return std::all_of(rows_.begin(), rows_.end(),
                               [](const auto& r) { return r->settled(); });
        };
        while (!allSettled()
               && std::chrono::duration<double>(Clock::now() - start).count() < kDeadlineSeconds) {
            RunLoop::runUntil([] { return false; }, kPaintEvery);
            for (auto& row : rows_) {
                step(*row);
            }
        }
        for (auto& row : rows_) {
            row->player->pause();
        }
    }

    void check() {
        for (auto& row : rows_) {
            checkRow(*row);
        }
    }

private:
    std::unique_ptr<Row> makeRow(const FaultCase& fault, const Kind& kind) const {
        auto row = std::make_unique<Row>();
        row->kind = &kind;
        row->fault = &fault;
        std::map<std::string, std::string> files;
        const auto startsWithAny = [](const std::string& path,
                                      const std::vector<std::string>& prefixes) {
            return std::any_of(prefixes.begin(), prefixes.end(),
                               [&](const auto& prefix) { return path.starts_with(prefix); });
        };
        int64_t streamBytes = 0;
        for (const auto& [path, bytes] : movies_.files) {
            if (startsWithAny(path, kind.fetched)) {
                files[path] = bytes;
                row->fetched[path] = static_cast<int64_t>(bytes.size());
                streamBytes += static_cast<int64_t>(bytes.size());
            } else if (startsWithAny(path, kind.spare)) {
                files[path] = bytes;
                row->spare.push_back(path);
            }
        }
        row->streamBytesPerSecond = static_cast<double>(streamBytes) / kSeconds;
        pelmar::test::RangeFileServer::Options options;
        options.bytesPerSecond = static_cast<int64_t>(fault.pace * row->streamBytesPerSecond);
        options.unknownSize = kind.unknownSize;
        if (fault.fault == Fault::ShortAnswers) {
            options.capBytes = kShortAnswerBytes;
        }
        row->origin = std::make_unique<pelmar::test::RangeFileServer>(std::move(files), options);
        uint16_t upstream = row->origin->port();
        if (kind.https) {
            row->front = std::make_unique<pelmar::test::NginxHttpServer>();
            row->front->UseTLS();
            row->front->ProxyTo(upstream);
            row->front->Start();
            upstream = row->front->port();
        }
        row->link = std::make_unique<pelmar::test::TcpRelay>(upstream, [r = row.get()](int) {
            int left = r->resetsLeft.load();
            while (left > 0 && !r->resetsLeft.compare_exchange_weak(left, left - 1)) {
            }
            return left > 0;
        });
        row->base = std::string(kind.https ? "https" : "http")
                    + "://127.0.0.1:" + std::to_string(row->link->port());
        return row;
    }

    static void start(Row& row) {
        row.started = Clock::now();
        row.item = PlayerItem::create(row.base + row.kind->entry);
        Row* r = &row;
        auto& center = foundation::NotificationCenter::defaultCenter();
        row.endToken = center.addObserver(std::string(kPlayerItemDidPlayToEndTimeNotification),
                                          row.item, [r] { ended(*r); });
        row.failureToken = center.addObserver(
                std::string(kPlayerItemFailedToPlayToEndTimeNotification), row.item, [r] {
                    ++r->failures;
                    r->note("told failed to play to its end");
                    r->endingAt = r->endingAt.value_or(Clock::now());
                });
        row.statusToken = row.item->status.observe([r](const auto& change) {
            if (change.newValue && *change.newValue == PlayerItem::Status::ReadyToPlay) {
                r->readyAt = r->readyAt.value_or(r->seconds());
            }
            if (change.newValue) {
                const auto error = r->item ? r->item->error() : std::nullopt;
                r->note("item status " + std::to_string(static_cast<int>(*change.newValue))
                        + (error ? ": " + error->message : ""));
            }
        });
        row.player = std::make_shared<Player>(row.item);
        row.controlToken = row.player->timeControlStatus.observe([r](const auto& change) {
            if (!change.newValue) {
                return;
            }
            if (*change.newValue == TCS::Playing) {
                r->resumedAt = Clock::now();
                r->playingAt = r->playingAt.value_or(r->seconds());
            }
            if (change.oldValue == TCS::Playing
                && *change.newValue == TCS::WaitingToPlayAtSpecifiedRate) {
                ++r->waits;
            }
            r->note(std::string("player ") + nameOf(*change.newValue));
        });
        if (row.painted()) {
            // As a layer that shows the player does.
            row.player->prepareVideo();
        }
        row.player->play();
    }

    // The end told: every file the movie needs must have come by then.
    static void ended(Row& row) {
        ++row.ends;
        row.note("told played to its end");
        row.endingAt = row.endingAt.value_or(Clock::now());
        for (const auto& [path, size] : row.fetched) {
            if (row.origin->tally(path).covered < size) {
                row.endedBeforeFetched = true;
                row.unfetchedAtEnd += path + " ";
            }
        }
    }

    static void strike(Row& row) {
        row.struck = true;
        row.struckAt = Clock::now();
        row.fetchedAtStrike = row.fetchedShare();
        row.note(std::string("strikes: ") + row.fault->name + ", "
                 + std::to_string(static_cast<int>(100 * row.fetchedAtStrike)) + " % fetched");
        switch (row.fault->fault) {
            case Fault::Restart:
                row.link->goDown(kRestart);
                break;
            case Fault::DownForGood:
                row.link->goDown(std::nullopt);
                break;
            case Fault::Silent:
                row.link->goSilent();
                break;
            case Fault::TlsReset:
                // The connections open now, and the next two handshakes.
                row.resetsLeft = 2;
                row.link->resetConnections();
                break;
            case Fault::SeekDuringOutage:
                row.link->goDown(kOutage);
                break;
            case Fault::SlowLink:
            case Fault::ShortAnswers:
            case Fault::NobodyPainting:
                break;
        }
    }

    static bool strikes(Fault fault) {
        return fault != Fault::SlowLink && fault != Fault::ShortAnswers
               && fault != Fault::NobodyPainting;
    }

    void step(Row& row) {
        if (row.settled()) {
            return;
        }
        const TCS control = row.player->timeControlStatus.get();
        const double time = row.player->currentTime().seconds();
        if (!row.struck && strikes(row.fault->fault) && control == TCS::Playing
            && time >= kEarliestFault && (time >= kFaultAt || row.fetchedShare() >= kFaultShare)) {
            strike(row);
        }
        const bool outage =
                row.struck
                && Clock::now() - row.struckAt < kOutage - std::chrono::milliseconds(500);
        if (row.fault->fault == Fault::SeekDuringOutage && row.struck && !row.seekAsked
            && control == TCS::WaitingToPlayAtSpecifiedRate && outage) {
            row.seekAsked = true;
            row.note("seeks to " + std::to_string(kSeekTo) + " s");
            Row* r = &row;
            row.player->seek(media::Time::makeWithSeconds(kSeekTo, 1000), [r](bool finished) {
                r->seekFinished = finished;
                r->note(std::string("seek done: ") + (finished ? "finished" : "not finished"));
            });
        }
        if (row.seekFinished && outage && control == TCS::Playing) {
            row.playedDuringOutage = true;
        }
        if (!row.painted()) {
            if (control == TCS::Playing) {
                // What has loaded from where the time is.
                double loaded = 0;
                for (const auto& range : row.item->loadedTimeRanges.get()) {
                    if (range.start.seconds() <= time + 0.1) {
                        loaded = std::max(loaded, range.end().seconds());
                    }
                }
                row.maxAhead = std::max(row.maxAhead, time - loaded);
            }
            return;
        }
        const double before = row.player->currentTime().seconds();
        const auto picture = row.player->currentPicture(160, 120);
        const double after = row.player->currentTime().seconds();
        if (control != TCS::Playing || row.player->timeControlStatus.get() != TCS::Playing) {
            return;
        }
        ++row.samples;
        const int shown = picture ? test::MovieProbe::nearestFrame(movies_.colours,
                                                                   picture->pixel(80, 60), 24)
                                  : -1;
        if (row.seekFinished && !row.firstAfterSeek) {
            row.firstAfterSeek = shown;
            row.note("first picture after the seek: frame " + std::to_string(shown) + ", due "
                     + std::to_string(dueAt(before)));
        }
        if (shown < 0) {
            if (++row.blank <= 3) {
                row.note(picture ? "a picture of no frame" : "no picture");
            }
            return;
        }
        const int behind = dueAt(before) - shown;
        ++row.behind[behind];
        // A frame may show a tick before its time (the decoder's nanosecond clock against the
        // stream's ticks), never more.
        if (shown > dueAt(after + 1e-3)) {
            if (++row.early <= 3) {
                row.note("frame " + std::to_string(shown) + " shown ahead of "
                         + std::to_string(dueAt(after)));
            }
        } else if (behind > kLateFrames) {
            const bool justResumed =
                    std::chrono::duration<double>(Clock::now() - row.resumedAt).count()
                    < kAllowanceSeconds;
            if (justResumed) {
                ++row.lateAfterWait;
                row.maxLateAfterWait = std::max(row.maxLateAfterWait, behind);
            } else if (++row.late <= 5) {
                row.note("frame " + std::to_string(shown) + " shown where "
                         + std::to_string(dueAt(before)) + " is due");
            }
        }
    }

    void checkRow(Row& row) {
        const std::string name = std::string(row.fault->name) + " / " + row.kind->name;
        SCOPED_TRACE(name);
        const int failuresBefore = failureCount();
        const auto error = row.item->error();
        const FaultCase& fault = *row.fault;

        // One ending, the one the fault leads to.
        EXPECT_EQ(row.ends + row.failures, 1);
        EXPECT_FALSE(row.endedBeforeFetched)
                << "ended with these not fetched whole: " << row.unfetchedAtEnd;
        if (fault.heals) {
            EXPECT_EQ(row.ends, 1);
            EXPECT_EQ(row.failures, 0);
            EXPECT_EQ(row.item->status.get(), PlayerItem::Status::ReadyToPlay)
                    << (error ? error->message : "");
        } else {
            EXPECT_EQ(row.ends, 0);
            EXPECT_EQ(row.failures, 1);
            if (row.struck && row.endingAt) {
                EXPECT_LT(std::chrono::duration<double>(*row.endingAt - row.struckAt).count(),
                          kGivesUpWithin);
            }
            EXPECT_EQ(row.item->status.get(), PlayerItem::Status::Failed);
            EXPECT_TRUE(error.has_value());
            if (error) {
                EXPECT_THAT(error->message, HasSubstr(row.base + row.kind->named));
                EXPECT_THAT(error->message, HasSubstr(fault.why));
            }
        }
        if (strikes(fault.fault)) {
            EXPECT_TRUE(row.struck) << "the player never played to " << kFaultAt << " s";
            EXPECT_LT(row.fetchedAtStrike, 0.9) << "the fault came once the movie had come";
        }
        if (fault.fault == Fault::SeekDuringOutage) {
            EXPECT_TRUE(row.seekAsked) << "the player never waited during the outage";
            EXPECT_EQ(row.seekFinished, std::optional<bool>(true));
            EXPECT_TRUE(row.playedDuringOutage)
                    << "the seek into what is held did not play before the server came back";
        }

        // The pictures shown while playing: the frame due, never one ahead of it.
        if (row.painted()) {
            EXPECT_GT(row.samples, 0);
            EXPECT_EQ(row.late, 0);
            EXPECT_EQ(row.early, 0);
            EXPECT_EQ(row.blank, 0);
        } else {
            EXPECT_LE(row.maxAhead, 0.25) << "played past what had loaded";
        }

        // The bytes: every file fetched whole when it played to its end, no file of another
        // variant at all, and when nothing failed on the way, no byte twice (but for the pieces
        // of an answer the client left, on the link when it did).
        if (row.ends > 0) {
            for (const auto& [path, size] : row.fetched) {
                const auto tally = row.origin->tally(path);
                EXPECT_EQ(tally.covered, size) << path;
                if (!strikes(fault.fault) && fault.fault != Fault::ShortAnswers) {
                    EXPECT_LT(tally.bytes, 2 * size) << path << " fetched twice over";
                    EXPECT_LE(tally.bytes, size + kWriteBytes * 2 * (tally.requests - 1))
                            << path << " in " << tally.requests << " requests";
                }
            }
        }
        for (const auto& path : row.spare) {
            EXPECT_EQ(row.origin->tally(path).requests, 0) << path;
        }

        report(row, error ? error->message : "");
        if (failureCount() != failuresBefore) {
            std::cout << "  what " << name << " did:\n";
            for (const auto& line : row.log) {
                std::cout << "    " << line << "\n";
            }
        }
    }

    static int failureCount() {
        return ::testing::UnitTest::GetInstance()
                ->current_test_info()
                ->result()
                ->total_part_count();
    }

    static void report(const Row& row, const std::string& error) {
        int requests = 0;
        int64_t bytes = 0;
        int64_t size = 0;
        for (const auto& [path, fileSize] : row.fetched) {
            const auto tally = row.origin->tally(path);
            requests += tally.requests;
            bytes += tally.bytes;
            size += fileSize;
        }
        std::ostringstream out;
        out << std::fixed << std::setprecision(2) << "row " << row.fault->name << " | "
            << row.kind->name << " | " << (row.ends > 0 ? "ended" : "")
            << (row.failures > 0 ? "failed" : "")
            << (row.endingAt ? " at "
                                       + std::to_string(std::chrono::duration<double>(*row.endingAt
                                                                                      - row.started)
                                                                .count())
                             : std::string(" never"))
            << " s | ready at " << row.readyAt.value_or(-1) << " s, playing at "
            << row.playingAt.value_or(-1) << " s | waits " << row.waits;
        if (row.struck) {
            out << " | struck with " << static_cast<int>(100 * row.fetchedAtStrike) << " % fetched";
        }
        if (row.painted()) {
            out << " | pictures " << row.samples << ", late " << row.late << " (+"
                << row.lateAfterWait << " just after a wait, at most " << row.maxLateAfterWait
                << " behind), early " << row.early << ", blank " << row.blank
                << " | frames behind:";
            for (const auto& [frames, count] : row.behind) {
                out << " " << frames << "x" << count;
            }
        } else {
            out << " | ahead of loaded at most " << row.maxAhead << " s";
        }
        out << " | " << requests << " requests, " << bytes << " of " << size << " bytes";
        for (const auto& [path, fileSize] : row.fetched) {
            const auto tally = row.origin->tally(path);
            if (tally.bytes != fileSize) {
                out << " (" << path << ": " << tally.requests << " requests, " << tally.bytes
                    << " of " << fileSize << ")";
            }
        }
        if (!error.empty()) {
            out << " | " << error;
        }
        std::cout << out.str() << "\n";
    }

    const Movies& movies_;
    std::vector<std::unique_ptr<Row>> rows_;
};

std::string nameOfCase(const ::testing::TestParamInfo<FaultCase>& info) {
    return info.param.name;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The https rows of a fault, run in a child process of this program (started at once, on a
// thread of its own) that names a file of this one's folder as its trusted authorities from its
// start: the trust settings are read from the environment, which no test may change while the
// SDK's threads read it.
class HttpsChild {
public:
    // `movies`: the folder of the movies the child plays; `folder`: where it finds the
    // certificates it trusts.
    HttpsChild(const std::string& fault,
               const std::filesystem::path& movies,
               const std::filesystem::path& folder) {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string bundle = (folder / "authorities.pem").string();
        const std::string command =
                "env -u SSL_CERT_FILE CURL_CA_BUNDLE=" + quoted(bundle) + " " + kBundleVariable
                + "=" + quoted(bundle) + " " + kMoviesVariable + "=" + quoted(movies.string()) + " "
                + quoted(self.string()) + " --gtest_filter="
                + quoted("Faults/PlayerKindsAndFaultsChild.*/" + fault) + " 2>&1";
        thread_ = std::thread(
                [this, command] { status_ = pelmar::test::RunShellCommand(command, output_); });
    }

    ~HttpsChild() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    HttpsChild(const HttpsChild&) = delete;
    HttpsChild& operator=(const HttpsChild&) = delete;

    // Waits for the child; its rows' report comes out here.
    void expectPassed() {
        thread_.join();
        std::istringstream lines(output_);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("row ")) {
                std::cout << line << "\n";
            }
        }
        EXPECT_EQ(status_, 0) << output_;
        EXPECT_THAT(output_, HasSubstr("[  PASSED  ] 1 test.")) << output_;
    }

private:
    std::string output_;
    int status_ = -1;
    std::thread thread_;
};

class PlayerKindsAndFaultsIntegrationTest : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite() { movies_ = makeOrReadMovies(); }

    static void TearDownTestSuite() { movies_.reset(); }

    void SetUp() override {
        dispatch::test::resetMainLoop(nullptr);
        ASSERT_TRUE(movies_->failure.empty()) << movies_->failure;
    }

    void TearDown() override { dispatch::test::resetMainLoop(nullptr); }

    static inline std::unique_ptr<const Movies> movies_;
};

// Every kind plays through a fault that heals, to one end told once every file it needs has come,
// each picture shown while it plays the frame due; a fault that does not heal fails it, told
// once, with an error naming the file and why. The https kinds run in a child process alongside.
TEST_P(PlayerKindsAndFaultsIntegrationTest, EveryKindPlaysOnOrFailsNamingTheFile) {
    const FaultCase& fault = GetParam();
    pelmar::test::TempDir folder("kinds-and-faults-child");
    HttpsChild child(fault.name, movies_->folder, folder.path());
    if (!fault.httpsOnly) {
        Table table(*movies_, fault, httpKinds());
        table.play();
        table.check();
    }
    child.expectPassed();
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         PlayerKindsAndFaultsIntegrationTest,
                         ::testing::ValuesIn(kFaults),
                         nameOfCase);

// The child side: runs only in a child process that HttpsChild started.
class PlayerKindsAndFaultsChild : public PlayerKindsAndFaultsIntegrationTest {
protected:
    // Only a child reads the movies (from its parent's folder).
    static void SetUpTestSuite() {
        if (std::getenv(kBundleVariable) != nullptr) {
            movies_ = makeOrReadMovies();
        }
    }

    void SetUp() override {
        if (std::getenv(kBundleVariable) == nullptr) {
            GTEST_SKIP() << "runs only as a child of a PlayerKindsAndFaultsIntegrationTest case";
        }
        PlayerKindsAndFaultsIntegrationTest::SetUp();
    }
};

TEST_P(PlayerKindsAndFaultsChild, EveryHttpsKindPlaysOnOrFailsNamingTheFile) {
    Table table(*movies_, GetParam(), httpsKinds());
    table.play();
    table.check();
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         PlayerKindsAndFaultsChild,
                         ::testing::ValuesIn(kFaults),
                         nameOfCase);

}  // namespace
}  // namespace pelmar::av
