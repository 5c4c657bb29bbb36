/*
 * Makes the test movies once with ffmpeg, serves each row's share of them from its own
 * rate-limited range server, drives every row's player from one main loop, and checks what each
 * row saw with GoogleTest. RoadMovies' constructor writes two counting movies, converts them into
 * each kind's files, and keeps the served files as a path-to-bytes map along with the centre
 * colour of every frame. RoadTable::add gives a row the files under its kind's prefix and a link
 * pace of kPace times the movie's bytes a second. play() starts every row, then runs the main loop
 * in 40 ms slices, calling look() on each row; look() records times, takes the move's next step
 * through moveOn() and checks painted pictures against the frame that is due. The end observer set
 * up in start() records which files were not fetched whole, and expectEveryRowSound() reads these
 * figures once play() has returned.
 */
#include "pelmar/platform/av/testing/PlayerRoads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>

#include "pelmar/platform/av/QueuePlayer.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/av/testing/FragmentDuration.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "testing/CountingMovie.h"
#include "testing/RunProgram.h"

namespace pelmar::av::test {

namespace {

using dispatch::RunLoop;
using Clock = RoadClock;
using TCS = Player::TimeControlStatus;

// The link carries this many times the bytes a second the movie plays.
constexpr double kPace = 2.0;
// A guard against a row that never ends, in real seconds.
constexpr double kDeadlineSeconds = 90;
// How often the main loop looks at the rows (and a screen paints), in real seconds.
constexpr double kLookEvery = 0.04;
// How many frames behind the one due a picture is late.
constexpr int kLateFrames = 2;
// How long after playing (re)starts, or painting starts, a late picture is allowed.
constexpr double kAllowanceSeconds = 0.5;
// The movies' length, and the live one's (in segments of 1 s).
constexpr int kSeconds = 8;
constexpr int kLiveSeconds = 20;

// Only the first failure is recorded, so a chain of calls reports the earliest command that went
// wrong; the result still tells each caller whether its own run exited with status 0.
bool ffmpeg(const std::string& args, std::string& failure) {
    const auto result = pelmar::test::RunProgram("ffmpeg", "-nostdin -v error -y " + args);
    if (result.status != 0 && failure.empty()) {
        failure = "ffmpeg " + args + ": " + result.output;
    }
    return result.status == 0;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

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

// The index N of a path ending in "seg<N>.ts", or -1.
int segmentIndex(const std::string& path) {
    // rfind finds the last "/seg", so only the final path component is matched: "/live/seg12.ts"
    // gives 12, and "/hls/list.m3u8" gives -1.
    const auto at = path.rfind("/seg");
    int index = -1;
    if (at == std::string::npos || std::sscanf(path.c_str() + at, "/seg%d.ts", &index) != 1) {
        return -1;
    }
    return index;
}

}  // namespace

const std::vector<RoadKind>& roadKinds() {
    // Built once on first use, and its order fixes the order of roadCases(). Each `files` prefix
    // selects the served paths: "/hls/" takes "/hls/list.m3u8" and every "/hls/seg<N>.ts", and
    // "/master/" takes both variant folders as well as the master list.
    static const std::vector<RoadKind> all = {
            {.name = "mp4", .entry = "/first.mp4", .files = "/first.mp4", .seconds = kSeconds},
            {.name = "mpeg-ts", .entry = "/movie.ts", .files = "/movie.ts", .seconds = kSeconds},
            {.name = "hls", .entry = "/hls/list.m3u8", .files = "/hls/", .seconds = kSeconds},
            {.name = "hls master",
             .entry = "/master/list.m3u8",
             .files = "/master/",
             .seconds = kSeconds,
             .variants = {"/master/big/", "/master/small/"}},
            {.name = "fragmented mp4",
             .entry = "/frag.mp4",
             .files = "/frag.mp4",
             .seconds = kSeconds},
            // Without the index at its end, its movie box giving the fragments' duration: open
            // without every fragment's header read, and sought past the fragments read.
            {.name = "fragmented mp4 unindexed",
             .entry = "/frag-unindexed.mp4",
             .files = "/frag-unindexed.mp4",
             .seconds = kSeconds},
            {.name = "live hls",
             .entry = "/live/list.m3u8",
             .files = "/live/",
             .seconds = kLiveSeconds,
             .live = true},
            {.name = "audio hls",
             .entry = "/tone/list.m3u8",
             .files = "/tone/",
             .seconds = 20,
             .video = false},
    };
    return all;
}

// The name must be one in roadKinds(); the result refers into the static table, so it stays valid
// for the whole run.
const RoadKind& roadKindNamed(const std::string& name) {
    return *std::find_if(roadKinds().begin(), roadKinds().end(),
                         [&](const RoadKind& kind) { return kind.name == name; });
}

GrowingPlaylist::GrowingPlaylist(std::vector<std::string> extinf) : extinf_(std::move(extinf)) {}

// The clock is read before the lock is taken, and the first call fixes first_. With 20 segments, a
// request 3.7 s after the first one lists min(20, 10 + 3) = 13 segments; from 10 s on it lists all
// 20 with the end tag. The media sequence stays 0 because no segment is ever dropped from the head
// of the list.
std::string GrowingPlaylist::text() {
    const auto now = Clock::now();
    MutexLock lock(mutex_);
    first_ = first_.value_or(now);
    const int total = static_cast<int>(extinf_.size());
    const int listed =
            std::min(total, kListedAtFirst + static_cast<int>(std::floor(seconds(now - *first_))));
    std::ostringstream list;
    list << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < listed; ++i) {
        list << extinf_[static_cast<size_t>(i)] << "\nseg" << i << ".ts\n";
    }
    // endTagged_ keeps the time of the first request that carried the end tag; later requests do
    // not move it.
    if (listed == total) {
        list << "#EXT-X-ENDLIST\n";
        endTagged_ = endTagged_.value_or(now);
    }
    return list.str();
}

std::optional<Clock::time_point> GrowingPlaylist::endTaggedAt() const {
    MutexLock lock(mutex_);
    return endTagged_;
}

// On any failure the constructor sets failure_ and returns early, which leaves files_ and the
// colour tables partly filled or empty; callers are expected to check failure() first.
RoadMovies::RoadMovies() {
    const auto& dir = folder_.path();
    // Wraps each path in single quotes so the folder path reaches the program's command line as
    // one argument.
    const auto at = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
    for (const char* sub : {"tone", "hls", "master/big", "master/small", "live"}) {
        std::filesystem::create_directories(dir / sub);
    }
    pelmar::test::CountingMovie counting;
    counting.seconds = kSeconds;
    counting.rate = kRate;
    counting.size = "160x120";
    counting.keyFrameInterval = kRate;
    counting.audio = true;
    // The same movie at the live length, 20 s, so that live HLS has 20 segments of 1 s.
    pelmar::test::CountingMovie longer = counting;
    longer.seconds = kLiveSeconds;
    for (const auto& [movie, name] :
         {std::pair{&counting, "counting.mp4"}, std::pair{&longer, "longer.mp4"}}) {
        if (const auto written = movie->write(dir / name); written.status != 0) {
            failure_ = std::string(name) + ": " + written.output;
            return;
        }
    }
    const std::string source = "-i " + at("counting.mp4") + " ";
    const std::string hls = "-f hls -hls_list_size 0 -hls_time ";
    // Builds the HLS output arguments: `time`-second segments written as seg<N>.ts and list.m3u8
    // inside `folder`, keeping every segment in the list (list size 0).
    const auto list = [&](const std::string& folder, const std::string& time) {
        return hls + time + " -hls_segment_filename " + at(folder + "/seg%d.ts") + " "
               + at(folder + "/list.m3u8");
    };
    // The master's variants: the movie at twice its size (a key frame at each segment's start)
    // and as it is.
    if (!ffmpeg(source + "-c copy -movflags +faststart " + at("first.mp4"), failure_)
        || !ffmpeg(source + "-c copy -f mpegts " + at("movie.ts"), failure_)
        || !ffmpeg(source + "-c copy " + list("hls", "2"), failure_)
        || !ffmpeg(source + "-c copy -movflags frag_keyframe+empty_moov " + at("frag.mp4"),
                   failure_)
        || !ffmpeg(source + "-c copy -movflags frag_keyframe+empty_moov+skip_trailer "
                           + at("frag-plain.mp4"),
                   failure_)
        || !ffmpeg(source
                           + "-vf scale=320:240 -c:v libx264 -preset ultrafast -g 10 "
                             "-sc_threshold 0 -c:a copy "
                           + list("master/big", "2"),
                   failure_)
        || !ffmpeg(source + "-c copy " + list("master/small", "2"), failure_)
        || !ffmpeg("-i " + at("longer.mp4") + " -c copy " + list("live", "1"), failure_)
        || !ffmpeg(
                "-f lavfi -i sine=frequency=440:duration=20 -c:a aac -b:a 64k " + list("tone", "2"),
                failure_)) {
        // The || chain stops at the first ffmpeg call that fails, so no later file is made and
        // failure_ names that first command.
        return;
    }
    // frag-unindexed.mp4 is made from frag-plain.mp4 (written without its trailing index) with a
    // duration of kSeconds. The plain file is then deleted so it is not served.
    if (!withFragmentDuration(dir / "frag-plain.mp4", dir / "frag-unindexed.mp4", kSeconds)) {
        failure_ = "no fragment duration could be put in frag-plain.mp4";
        return;
    }
    std::filesystem::remove(dir / "frag-plain.mp4");
    // The live list is made at each request from the segments' lines.
    std::ifstream lines(dir / "live" / "list.m3u8");
    // Only the "#EXTINF:" lines are kept, and the written list is deleted; GrowingPlaylist
    // rebuilds the list from these lines at each request.
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#EXTINF:")) {
            liveExtinf_.push_back(line);
        }
    }
    std::filesystem::remove(dir / "live" / "list.m3u8");
    std::ostringstream master;
    master << "#EXTM3U\n";
    // Each variant's BANDWIDTH is the bits a second of everything in its folder, playlist
    // included: 400000 bytes over 8 s gives 400000 * 8 / 8 = 400000.
    for (const char* variant : {"big", "small"}) {
        int64_t bytes = 0;
        for (const auto& file : std::filesystem::directory_iterator(dir / "master" / variant)) {
            bytes += static_cast<int64_t>(std::filesystem::file_size(file.path()));
        }
        master << "#EXT-X-STREAM-INF:BANDWIDTH=" << bytes * 8 / kSeconds
               << ",RESOLUTION=" << (variant == std::string("big") ? "320x240" : "160x120") << "\n"
               << variant << "/list.m3u8\n";
    }
    std::ofstream(dir / "master" / "list.m3u8") << master.str();
    // Every regular file except the two source movies is served at "/" plus its path relative to
    // the folder, for example "/hls/seg0.ts" or "/master/big/list.m3u8".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto name = "/" + std::filesystem::relative(entry.path(), dir).string();
        if (entry.is_regular_file() && name != "/counting.mp4" && name != "/longer.mp4") {
            files_[name] = read(entry.path());
        }
    }
    // (80, 60) is the centre of the 160x120 frames, which is the pixel look() compares against.
    colours_ = MovieProbe::pixels(dir / "counting.mp4", 80, 60);
    liveColours_ = MovieProbe::pixels(dir / "longer.mp4", 80, 60);
    // At 10 frames a second this expects 80 frames for the 8 s movie and 200 for the 20 s one.
    if (colours_.size() != static_cast<size_t>(kSeconds * kRate)
        || liveColours_.size() != static_cast<size_t>(kLiveSeconds * kRate)) {
        failure_ = "the movies have " + std::to_string(colours_.size()) + " and "
                   + std::to_string(liveColours_.size()) + " frames";
    }
    // One "#EXTINF" line per 1 s segment, so 20 lines are expected.
    if (liveExtinf_.size() != static_cast<size_t>(kLiveSeconds)) {
        failure_ = "the live movie was cut in " + std::to_string(liveExtinf_.size()) + " segments";
    }
}

// Moves form the outer loop and kinds the inner one: 3 moves times 8 kinds gives 24 cases. Each
// case points into the static kinds table, so the pointer outlives the cases.
std::vector<RoadCase> roadCases() {
    const std::pair<const char*, RoadMove> moves[] = {
            {"PlayThrough", RoadMove::PlayThrough},
            {"FarSeekThenBack", RoadMove::FarSeekThenBack},
            {"PlayUnpaintedThenPaint", RoadMove::PlayUnpaintedThenPaint},
    };
    std::vector<RoadCase> cases;
    for (const auto& [name, move] : moves) {
        for (const auto& kind : roadKinds()) {
            cases.push_back({name, move, &kind});
        }
    }
    return cases;
}

// "hls master" through PlayThrough becomes "PlayThrough_hls_master"; the move's name is used as it
// stands.
std::string testNameOf(const RoadCase& c) {
    std::string name = std::string(c.move) + "_";
    for (const char ch : c.kind->name) {
        name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
}

void PrintTo(const RoadCase& c, std::ostream* out) {
    *out << c.move << " / " << c.kind->name;
}

const char* nameOf(RoadWay way) {
    switch (way) {
        case RoadWay::QueuePainted:
            return "queue player, painted";
        case RoadWay::EmptyPlayerGivenItem:
            return "empty player given an item";
        case RoadWay::NobodyPainting:
            return "queue player, nobody painting";
        case RoadWay::FacadeScreen:
            return "facade's player screen";
        case RoadWay::AudioScreen:
            return "audio player screen";
    }
    return "?";
}

// A row settles half a second after its first end or failure was told, which leaves time for a
// second end notification to be counted before play() stops.
bool RoadRow::settled() const {
    return endingAt && seconds(Clock::now() - *endingAt) > 0.5;
}

// NobodyPainting and EmptyPlayerGivenItem rows count as painted only once moveOn() sets `painting`
// during PlayUnpaintedThenPaint.
bool RoadRow::painted() const {
    return way == RoadWay::QueuePainted || way == RoadWay::FacadeScreen || painting;
}

bool RoadRow::outside() const {
    return way == RoadWay::FacadeScreen || way == RoadWay::AudioScreen;
}

std::string RoadRow::name() const {
    return std::string(nameOf(way)) + " / " + kind->name;
}

RoadTable::RoadTable(const RoadMovies& movies) : movies_(movies) {}

// The observer tokens are reset first because their callbacks hold a raw pointer to the row. The
// player and item go next, and the server they read from goes last.
RoadTable::~RoadTable() {
    for (auto& row : rows_) {
        row->endToken.reset();
        row->failureToken.reset();
        row->player.reset();
        row->item.reset();
        row->origin.reset();
    }
}

// The server is handed a copy of the kind's files. row->files keeps each file's size for the
// fetched checks, and `bytes` sums the sizes that set the link's rate.
RoadRow& RoadTable::add(const RoadKind& kind, RoadWay way, RoadMove move) {
    auto row = std::make_unique<RoadRow>();
    row->kind = &kind;
    row->way = way;
    row->move = move;
    std::map<std::string, std::string> files;
    int64_t bytes = 0;
    for (const auto& [path, contents] : movies_.files()) {
        if (!path.starts_with(kind.files)) {
            continue;
        }
        files[path] = contents;
        row->files[path] = static_cast<int64_t>(contents.size());
        // The range starts after the first variant, so only the other variants' files are left out
        // of the rate. For "hls master", "/master/small/..." is skipped while "/master/list.m3u8"
        // and "/master/big/..." count. A kind without variants gives an empty range, so nothing is
        // skipped.
        const bool otherVariant = std::any_of(
                kind.variants.begin() + std::min<size_t>(1, kind.variants.size()),
                kind.variants.end(),
                [&file = path](const std::string& variant) { return file.starts_with(variant); });
        if (!otherVariant) {
            bytes += static_cast<int64_t>(contents.size());
        }
    }
    pelmar::test::RangeFileServer::Options options;
    // For example, 800000 bytes over 8 s at kPace 2 gives 200000 bytes a second.
    options.bytesPerSecond =
            static_cast<int64_t>(kPace * static_cast<double>(bytes) / kind.seconds);
    // For live rows the server asks `made` for every path. The entry returns the growing text, and
    // nullopt lets other paths be served from the files. The lambda shares ownership of the
    // playlist, and it runs on connection threads, which is why GrowingPlaylist locks.
    if (kind.live) {
        row->live = std::make_shared<GrowingPlaylist>(movies_.liveExtinf());
        options.made = [live = row->live, entry = kind.entry](const std::string& path) {
            return path == entry ? std::optional<std::string>(live->text()) : std::nullopt;
        };
    }
    row->origin = std::make_unique<pelmar::test::RangeFileServer>(std::move(files), options);
    rows_.push_back(std::move(row));
    return *rows_.back();
}

void RoadTable::start(RoadRow& row) {
    const std::string url = row.origin->url(row.kind->entry);
    // The callbacks keep this raw pointer. Rows are held by unique_ptr, so the address stays the
    // same as rows_ grows; the RoadTable destructor resets the tokens before the rows go.
    RoadRow* r = &row;
    if (row.outside()) {
        // startOutside must set row.item before returning, because the observers below are
        // registered on row.item.
        startOutside(row);
    } else if (row.way == RoadWay::EmptyPlayerGivenItem) {
        // As the audio screen's engine: the asset's duration first, then an empty player
        // given the item, a seek to 0 and play once it is done.
        auto asset = URLAsset::create(url);
        (void)asset->duration();
        row.item = PlayerItem::create(asset);
        row.player = std::make_shared<Player>();
    } else {
        row.item = PlayerItem::create(url);
        // A queue player of one item.
        row.player = std::make_shared<QueuePlayer>(std::vector{row.item});
    }
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Runs when the item reports reaching its end. It counts the end, keeps the first end time and
    // the real seconds played since the first Playing, then lists every served file that was not
    // fetched whole.
    const auto ended = [r] {
        ++r->ends;
        r->endingAt = r->endingAt.value_or(Clock::now());
        if (r->playingFrom) {
            r->playedFor = seconds(Clock::now() - *r->playingFrom);
        }
        const auto& origin = *r->origin;
        const auto whole = [&](const std::string& path) {
            return origin.tally(path).covered >= origin.size(path);
        };
        for (const auto& [path, size] : r->files) {
            const int index = segmentIndex(path);
            // A live list is played from where it started, near its edge.
            if (r->kind->live && index >= 0 && index + 1 <= r->firstTime.value_or(0) + 0.01) {
                continue;
            }
            // A variant's file, or the same one of another variant.
            const auto name = path.substr(path.rfind('/') + 1);
            const auto& variants = r->kind->variants;
            const bool inVariant = std::any_of(
                    variants.begin(), variants.end(),
                    [&file = path](const std::string& v) { return file.starts_with(v); });
            // A file counts as fetched when it was covered whole, or when any variant served the
            // file with the same name whole: /master/small/seg3.ts counts if /master/big/seg3.ts
            // came whole.
            const bool fetched =
                    whole(path)
                    || (inVariant
                        && std::any_of(variants.begin(), variants.end(),
                                       [&](const std::string& v) { return whole(v + name); }));
            if (!fetched) {
                r->unfetchedAtEnd += path + " ";
            }
        }
    };
    row.endToken = center.addObserver(std::string(kPlayerItemDidPlayToEndTimeNotification),
                                      row.item, ended);
    row.failureToken = center.addObserver(std::string(kPlayerItemFailedToPlayToEndTimeNotification),
                                          row.item, [r] {
                                              ++r->failures;
                                              r->endingAt = r->endingAt.value_or(Clock::now());
                                          });
    // Outside rows were set playing by startOutside, so the table neither prepares video for them
    // nor plays them.
    if (row.outside()) {
        return;
    }
    // Only QueuePainted paints from the start; PlayUnpaintedThenPaint calls prepareVideo() later,
    // in moveOn().
    if (row.way == RoadWay::QueuePainted) {
        row.player->prepareVideo();
    }
    if (row.way == RoadWay::EmptyPlayerGivenItem) {
        row.player->replaceCurrentItem(row.item);
        // A weak pointer keeps the seek callback from holding the player alive, and play starts
        // only after the seek to 0 completes, whether or not it finished.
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

void RoadTable::moveOn(RoadRow& row, double time) {
    // While a seek is pending no further step is taken, so each step waits for the previous seek's
    // completion.
    if (row.seeking || row.move == RoadMove::PlayThrough) {
        return;
    }
    RoadRow* r = &row;
    // For step 1, the time when the seek is asked for and the time after its first completion are
    // both kept, so the live checks can compare them. Every completion reporting false counts as a
    // refused seek.
    const auto seek = [this, r](double to) {
        r->seeking = true;
        if (r->step == 1) {
            r->askedAt = r->player->currentTime().seconds();
        }
        auto done = [r](bool finished) {
            r->seeking = false;
            r->refusedSeeks += finished ? 0 : 1;
            if (r->step == 1) {
                r->landed = r->landed.value_or(r->player->currentTime().seconds());
            }
        };
        if (r->way == RoadWay::AudioScreen) {
            seekOutside(*r, to, std::move(done));
        } else {
            r->player->seek(media::Time::makeWithSeconds(to, 1000), std::move(done));
        }
    };
    const double length = row.kind->seconds;
    const double from = row.firstTime.value_or(0);
    if (row.move == RoadMove::FarSeekThenBack) {
        if (row.kind->live) {
            // Nothing lies ahead of a live edge: far back instead, to the event's start, then,
            // two seconds on, a second back. A list cannot be sought while it is live: each
            // seek is refused and the time goes on where it was.
            if (row.step == 0 && time >= from + 1) {
                row.step = 1;
                seek(0);
            } else if (row.step == 1 && row.landed && time >= *row.landed + 2) {
                row.step = 2;
                seek(time - 1);
            }
        } else if (row.step == 0 && time >= 0.1 * length) {
            // Far ahead, a second played there, then a second back: before what it holds.
            row.step = 1;
            // For the 8 s movies, step 1 comes at 0.8 s and seeks to 4.8 s; step 2 comes once the
            // time reaches 5.8 s and seeks back to 3.8 s.
            seek(0.6 * length);
        } else if (row.step == 1 && time >= 0.6 * length + 1) {
            row.step = 2;
            seek(0.6 * length - 1);
        }
        return;
    }
    // Played unpainted to half way (a live list: three seconds on), back near the start, then
    // painted (the audio screen has nothing to paint: it plays on unpainted).
    const double turn = row.kind->live ? from + 3 : 0.5 * length;
    const double back = row.kind->live ? from + 1 : 0.15 * length;
    if (row.step == 0 && time >= turn) {
        row.step = 1;
        seek(back);
    } else if (row.step == 1) {
        row.step = 2;
        if (row.way == RoadWay::AudioScreen) {
            return;
        }
        row.painting = true;
        // Resetting resumedAt gives the newly painted row the same allowance before pictures are
        // judged.
        row.resumedAt = Clock::now();
        row.player->prepareVideo();
    }
}

void RoadTable::look(RoadRow& row) {
    if (looking) {
        looking(row);
    }
    // Rows not yet given a player, and rows already settled, are left alone; the `looking` hook
    // has still been called.
    if (row.settled() || !row.player) {
        return;
    }
    if (row.live && !row.live->endTaggedAt() && row.item->duration().isNumeric()) {
        ++row.numericWhileLive;
    }
    const TCS control = row.player->timeControlStatus.get();
    const bool playing = control == TCS::Playing;
    // Each move into Playing restarts the allowance in which late pictures are not counted.
    if (playing && !row.wasPlaying) {
        row.resumedAt = Clock::now();
    }
    row.wasPlaying = playing;
    if (!playing) {
        return;
    }
    row.playingFrom = row.playingFrom.value_or(Clock::now());
    const double time = row.player->currentTime().seconds();
    row.firstTime = row.firstTime.value_or(time);
    row.reached = std::max(row.reached, time);
    moveOn(row, time);
    // Unpainted rows are checked only for running past loaded media: the furthest end among ranges
    // starting at or before time + 0.1. At time 3.0 with [0, 2.5] loaded the gap is 0.5; with
    // nothing loaded it is the whole time.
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
    // Taking the time before and after currentPicture() brackets the picture, since the time keeps
    // moving while the picture is made.
    const double before = row.player->currentTime().seconds();
    const auto picture = row.player->currentPicture(160, 120);
    const double after = row.player->currentTime().seconds();
    if (row.player->timeControlStatus.get() != TCS::Playing || row.seeking
        || seconds(Clock::now() - row.resumedAt) < kAllowanceSeconds) {
        return;
    }
    ++row.samples;
    const auto& colours = movies_.colours(*row.kind);
    const int frames = static_cast<int>(colours.size());
    // The due frame is floor(at * 10), clamped to the movie's frames. At 2.35 s it is frame 23;
    // the 1e-6 keeps a time stored just under 2.3 at frame 23.
    const auto due = [&](double at) {
        return std::clamp(static_cast<int>(std::floor(at * RoadMovies::kRate + 1e-6)), 0,
                          frames - 1);
    };
    // The nearest frame must lie within a summed channel difference of 24. No picture, or no
    // match, gives -1, and that is treated as the whole movie behind, so it counts as late.
    const int shown = picture ? MovieProbe::nearestFrame(colours, picture->pixel(80, 60), 24) : -1;
    const int behind = shown < 0 ? frames : due(before) - shown;
    row.maxBehind = std::max(row.maxBehind, behind);
    // A picture is early when it shows a frame past the one due just after it was taken; otherwise
    // it is late when more than 2 frames behind the one due before. At 3.05 s, frame 30 is due, so
    // showing frame 27 is 3 behind and counts as late.
    const bool early = shown > due(after + 1e-3);
    if (early) {
        ++row.early;
    } else if (behind > kLateFrames) {
        ++row.late;
    }
    // Only the first five early or late pictures are described in lateSeen, which keeps the
    // failure message short.
    if ((early || behind > kLateFrames) && row.early + row.late <= 5) {
        row.lateSeen += " frame " + std::to_string(shown) + " at " + std::to_string(before) + ";";
    }
}

void RoadTable::play() {
    for (auto& row : rows_) {
        start(*row);
    }
    const auto begun = Clock::now();
    const auto allSettled = [&] {
        return std::all_of(rows_.begin(), rows_.end(), [](const auto& r) { return r->settled(); });
    };
    while (!allSettled() && seconds(Clock::now() - begun) < kDeadlineSeconds) {
        // The predicate is never true, so the loop runs for the full kLookEvery before each round
        // of looks.
        RunLoop::runUntil([] { return false; }, kLookEvery);
        for (auto& row : rows_) {
            look(*row);
        }
    }
    // Every started player is paused, so nothing plays on after the loop ends, whether all rows
    // settled or the 90 s guard ran out.
    for (auto& row : rows_) {
        if (row->player) {
            row->player->pause();
        }
    }
}

void RoadTable::expectEveryRowSound() const {
    for (const auto& row : rows_) {
        SCOPED_TRACE(row->name());
        // A fatal assertion returns from this method, so a row that never started stops the checks
        // of the rows after it.
        ASSERT_TRUE(row->player) << "never started";
        int64_t covered = 0;
        int64_t size = 0;
        for (const auto& [path, bytes] : row->files) {
            // Each file's covered bytes are capped at its size, so repeated range requests cannot
            // push the total past it.
            covered += std::min(row->origin->tally(path).covered, bytes);
            size += bytes;
        }
        std::ostringstream out;
        out << std::fixed << std::setprecision(2) << "row " << row->name() << " | ends "
            << row->ends << ", failures " << row->failures << " | time "
            << row->player->currentTime().seconds() << ", "
            << nameOf(row->player->timeControlStatus.get()) << " | from "
            << row->firstTime.value_or(-1) << ", played " << row->playedFor << " s to "
            << row->reached << " of " << row->kind->seconds << " | " << covered << " of " << size
            << " bytes fetched | ahead of loaded " << row->maxAhead << " s | pictures "
            << row->samples << ", late " << row->late << ", early " << row->early << ", at most "
            << row->maxBehind << " frames behind";
        std::cout << out.str() << "\n";

        EXPECT_EQ(row->ends, 1);
        EXPECT_EQ(row->failures, 0)
                << (row->item && row->item->error() ? row->item->error()->message : "");
        const double from = row->firstTime.value_or(0);
        if (row->move == RoadMove::PlayThrough) {
            // Only a play-through must fetch everything. It must also play for at least the
            // movie's length from its first time less 1 s: 7 real seconds for an 8 s movie started
            // at 0.
            EXPECT_EQ(row->unfetchedAtEnd, "") << "told its end with these not fetched whole";
            EXPECT_GE(row->playedFor, row->kind->seconds - from - 1)
                    << "ended before its media played";
        } else {
            // A playlist's stage reads from where the time went: what a far seek passed over
            // need not come.
            EXPECT_EQ(row->step, 2) << "the move was not made";
        }
        // However it was moved, the time went on to the end before the end was told.
        EXPECT_GE(row->reached, row->kind->seconds - 0.5) << "ended before its last segment played";
        if (row->kind->live) {
            // Started near the live edge, the picture agreeing with the time; played on as the
            // list grew without an end, and ended once, after the end tag came and its last
            // segment played.
            EXPECT_GE(from, GrowingPlaylist::kListedAtFirst - 4) << "not near the live edge";
            EXPECT_EQ(row->numericWhileLive, 0) << "a duration while live";
            const auto tagged = row->live->endTaggedAt();
            ASSERT_TRUE(tagged);
            if (row->endingAt) {
                EXPECT_GT(*row->endingAt, *tagged) << "ended while live";
            }
            if (row->move != RoadMove::PlayThrough) {
                // Every seek made while the list was live was refused, the time left where it
                // was (the pictures checked below agree with it).
                ASSERT_TRUE(row->landed && row->askedAt);
                // FarSeekThenBack on a live list makes two seeks; PlayUnpaintedThenPaint makes
                // only its seek back.
                EXPECT_EQ(row->refusedSeeks, row->move == RoadMove::FarSeekThenBack ? 2 : 1);
                EXPECT_NEAR(*row->landed, *row->askedAt, 0.5) << "the time moved";
            }
        } else {
            EXPECT_EQ(row->refusedSeeks, 0) << "a seek did not finish";
        }
        // A quarter second of running past loaded media is tolerated; the figure is only measured
        // on rows while they are unpainted.
        EXPECT_LE(row->maxAhead, 0.25) << "played past what had loaded";
        if (row->kind->video && row->painted()) {
            EXPECT_GT(row->samples, 0);
            EXPECT_EQ(row->late, 0) << row->lateSeen;
            EXPECT_EQ(row->early, 0) << row->lateSeen;
        }
        if (row->outside()) {
            // A screen of one item closes once it has ended, not before.
            ASSERT_TRUE(row->goneAt) << "the screen stayed";
            if (row->endingAt) {
                EXPECT_GE(*row->goneAt, *row->endingAt) << "the screen closed before the end";
            }
        }
    }
}

}  // namespace pelmar::av::test
