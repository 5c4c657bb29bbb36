// Three kinds of remote movie side by side, each against its peer, served by nginx on loopback.
// (a) Lateness: one 16 s movie (25 fps, every frame its own flat colour, kept at 1 Mbit/s by
// filler) as an MPEG-TS file and as HLS of 1 s segments, played on a real clock over a link at
// 0.75x its rate. Every kSampleMs while the player says Playing, the picture is told apart by its
// colour and set against the frame due at the player's time: late_pictures counts those more than
// 2 frames behind (of samples), waits the turns to WaitingToPlay. Goal: HLS no worse than TS.
// (b) Time to ready: an 8 s movie at 3.2 Mbit/s (4 MB) fragmented (one fragment a second, no
// segment index; ffmpeg's fragment index "mfra" at its end) against the same movie with its
// index first, over links at 400 KB/s and 150 KB/s: seconds from making the item to
// ReadyToPlay, median of kRuns.
// Goal: ratio <= 2.
// (c) Peak memory: a master of 32 variants, each of three 60 MB segments (MPEG-TS: a 1 s movie
// padded with null packets), opened by a player item until its first picture, against the one
// variant it plays opened alone. peak_mb is the growth of the process's peak resident size over
// the open (VmHWM, reset through /proc/self/clear_refs). Goal: master <= 256 MB.
// (d) Time to ready over one shared link: the movies of (b) served by nginx behind a relay that
// carries every connection together at 150 KB/s (one slow line, as a home link is; nginx's own
// limit is per connection, so several requests at once would each get the whole rate):
// seconds from making the item to ReadyToPlay, median of kRuns, and the bytes the line carried
// until then. Goal: ratio <= 2. Beside them the same fragmented movie without its index at the
// end ("mfra"), once as it is (no fragment duration in its movie box either: its duration is
// found only by reading every fragment's header) and once with the movie box's fragment duration
// ("mehd").
// (e) Peak memory of items read ahead: one, six and sixteen players at once, each playing and
// painting (a picture every kSampleMs) its own item of a movie whose video ends long before its
// sound (2 s of video, kLongSoundSeconds of PCM sound: an empty video queue beside a sound queue
// that never is) from nginx on loopback for kHoldSeconds. peak_mb is the growth of the process's
// peak resident size over that time. Goal: at most kItemGoalMb for one item (the read stage's byte
// bound and what the player holds beside it) and kAllGoalMb for sixteen (the process's read-ahead
// budget, the same beside each item).
// An argument names the parts to run ("b", "ad"); all five run without one.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/testing/FragmentDuration.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/TestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "testing/CountingMovie.h"
#include "testing/NginxHttpServer.h"
#include "testing/RunProgram.h"
#include "testing/TcpRelay.h"

namespace {

using namespace pelmar;
using Clock = std::chrono::steady_clock;
using TCS = av::Player::TimeControlStatus;

constexpr int kRate = 25;
constexpr double kLateSeconds = 16;
constexpr int64_t kLateBitsPerSecond = 1'000'000;
constexpr int kSampleMs = 40;
constexpr int kRuns = 3;
constexpr std::array<int64_t, 2> kReadyBytesPerSecond = {400 * 1000, 150 * 1000};
constexpr int kVariants = 32;
constexpr int64_t kSegmentBytes = int64_t{60} * 1000 * 1000;
constexpr int64_t kSharedBytesPerSecond = 150 * 1000;
constexpr int kLongSoundSeconds = 900;
constexpr double kHoldSeconds = 5;
// The read stage's byte bound (48 MiB) and the process's read-ahead budget (128 MiB), each with
// 16 MB for the decoders, pictures and buffers beside each item.
constexpr double kItemGoalMb = 48 * 1.048576 + 16;
constexpr double kAllGoalMb = 128 * 1.048576 + 16 * 16;

bool run(const std::string& arguments) {
    return test::RunProgram("ffmpeg", "-nostdin -v error -y " + arguments).status == 0;
}

void fail(const std::string& why) {
    std::fprintf(stderr, "stream_kinds: %s\n", why.c_str());
    std::exit(1);
}

struct Lateness {
    int late = 0;
    int samples = 0;
    int waits = 0;
};

// Plays `url` to its end (or kLateSeconds x 4 of real time), sampling the picture.
Lateness lateness(const std::string& url, const std::vector<std::array<int, 3>>& colours) {
    Lateness seen;
    auto player = std::make_shared<av::Player>(av::PlayerItem::create(url));
    player->play();
    TCS last = TCS::Paused;
    const auto deadline = Clock::now() + std::chrono::seconds(static_cast<int>(kLateSeconds * 4));
    while (Clock::now() < deadline && player->currentTime().seconds() < kLateSeconds - 0.2) {
        dispatch::RunLoop::runUntil([] { return false; }, kSampleMs / 1000.0);
        const TCS status = player->timeControlStatus.get();
        if (status == TCS::WaitingToPlayAtSpecifiedRate && last != status) {
            ++seen.waits;
        }
        last = status;
        if (status != TCS::Playing) {
            continue;
        }
        const int due = static_cast<int>(std::floor(player->currentTime().seconds() * kRate));
        const auto picture = player->currentPicture(160, 120);
        const int shown =
                picture ? av::test::MovieProbe::nearestFrame(colours, picture->pixel(80, 60)) : -1;
        ++seen.samples;
        if (due - shown > 2) {
            ++seen.late;
        }
    }
    return seen;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds from making an item of `url` to ReadyToPlay.
double timeToReady(const std::string& url) {
    const auto start = Clock::now();
    auto item = av::PlayerItem::create(url);
    item->load();
    const bool settled = dispatch::RunLoop::runUntil(
            [&] { return item->status.get() != av::PlayerItem::Status::Unknown; }, 120);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!settled || item->status.get() != av::PlayerItem::Status::ReadyToPlay) {
        fail(url + " did not become ready");
    }
    return seconds;
}

// The process's peak resident size in kB (VmHWM).
int64_t peakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return -1;
}

int64_t residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return -1;
}

// Growth of the peak resident size, in MB, while `url` opens to its first picture.
double peakMbOpening(const std::string& url) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = residentKb();
    {
        auto player = std::make_shared<av::Player>(av::PlayerItem::create(url));
        player->prepareVideo();
        if (!dispatch::RunLoop::runUntil(
                    [&] { return player->currentPicture(160, 120) != nullptr; }, 300)) {
            fail(url + " showed no picture");
        }
    }
    return static_cast<double>(peakKb() - before) / 1000.0;
}

// A 60 MB MPEG-TS segment in `folder`: a 1 s movie followed by null packets.
void makeLargeSegment(const std::filesystem::path& folder) {
    const auto small = folder / "small.ts";
    if (!run("-f lavfi -i testsrc=size=320x180:rate=25:duration=1 -c:v libx264 -g 25 -f mpegts '"
             + small.string() + "'")) {
        fail("ffmpeg could not make the segment");
    }
    std::filesystem::copy_file(small, folder / "large.ts");
    std::ofstream out(folder / "large.ts", std::ios::binary | std::ios::app);
    std::string null(188, '\xFF');
    null[0] = 0x47;
    null[1] = 0x1F;
    null[2] = static_cast<char>(0xFF);
    null[3] = 0x10;
    for (auto size = static_cast<int64_t>(std::filesystem::file_size(small)); size < kSegmentBytes;
         size += 188) {
        out << null;
    }
}

// (a): HLS against MPEG-TS lateness.
void partA() {
    const int64_t lateRate = kLateBitsPerSecond / 8 * 3 / 4;
    test::NginxHttpServer lateServer(lateRate);
    lateServer.Start();
    const auto lateRoot = lateServer.root();
    test::CountingMovie counting;
    counting.seconds = kLateSeconds;
    counting.rate = kRate;
    counting.keyFrameInterval = kRate;
    counting.size = "160x120";
    counting.extra = "-b:v 1M -minrate 1M -maxrate 1M -bufsize 1M -x264-params nal-hrd=cbr";
    if (counting.write(lateRoot / "counting.ts").status != 0) {
        fail("ffmpeg could not make the counting movie");
    }
    std::filesystem::create_directories(lateRoot / "hls");
    if (!run("-i '" + (lateRoot / "counting.ts").string()
             + "' -c copy -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename '"
             + (lateRoot / "hls").string() + "/seg%d.ts' '"
             + (lateRoot / "hls" / "list.m3u8").string() + "'")) {
        fail("ffmpeg could not make the HLS copy");
    }
    const auto colours = av::test::MovieProbe::pixels(lateRoot / "counting.ts", 80, 60);
    if (colours.size() < static_cast<size_t>(kLateSeconds * kRate) - 1) {
        fail("ffmpeg could not decode the counting movie");
    }
    const Lateness ts = lateness(lateServer.Url("/slow/counting.ts"), colours);
    const Lateness hls = lateness(lateServer.Url("/slow/hls/list.m3u8"), colours);
    std::fprintf(stderr, "  (a) %lld bytes/s link\n", static_cast<long long>(lateRate));
    std::printf(
            "stream_kinds: late_pictures ts=%d/%d (waits %d) hls=%d/%d (waits %d) "
            "(goal: hls <= ts)\n",
            ts.late, ts.samples, ts.waits, hls.late, hls.samples, hls.waits);
}

// (b): fragmented against index-first time to ready, at each of kReadyBytesPerSecond.
void partB() {
    for (const int64_t rate : kReadyBytesPerSecond) {
        test::NginxHttpServer readyServer(rate);
        readyServer.Start();
        const auto readyRoot = readyServer.root();
        av::test::TestMovie movie(8, 1280, 720, 30, 30);
        movie.extraOptions = "-b:v 3200k -minrate 3200k -maxrate 3200k -bufsize 3200k";
        std::string why;
        if (!movie.make(readyRoot / "index-first.mp4", &why)) {
            fail(why);
        }
        movie.indexAtEnd = true;
        movie.extraOptions += " -movflags frag_keyframe+empty_moov";
        if (!movie.make(readyRoot / "fragmented.mp4", &why)) {
            fail(why);
        }
        std::vector<double> first;
        std::vector<double> fragmented;
        for (int i = 0; i < kRuns; ++i) {
            for (const auto& [name, times] : {std::make_pair("index-first", &first),
                                              std::make_pair("fragmented", &fragmented)}) {
                const std::string copy = std::string(name) + "-" + std::to_string(i) + ".mp4";
                std::filesystem::copy_file(readyRoot / (std::string(name) + ".mp4"),
                                           readyRoot / copy);
                times->push_back(timeToReady(readyServer.Url("/slow/" + copy)));
            }
        }
        std::fprintf(
                stderr, "  (b) %lld bytes at %lld bytes/s\n",
                static_cast<long long>(std::filesystem::file_size(readyRoot / "fragmented.mp4")),
                static_cast<long long>(rate));
        std::printf(
                "stream_kinds: ready at %lld KB/s index_first_s=%.2f fragmented_s=%.2f "
                "ratio=%.2f (goal <= 2)\n",
                static_cast<long long>(rate / 1000), median(first), median(fragmented),
                median(fragmented) / median(first));
    }
}

// (d): fragmented against index-first time to ready over one link shared by every connection.
void partD() {
    test::NginxHttpServer server;
    server.Start();
    const auto root = server.root();
    av::test::TestMovie movie(8, 1280, 720, 30, 30);
    movie.extraOptions = "-b:v 3200k -minrate 3200k -maxrate 3200k -bufsize 3200k";
    std::string why;
    if (!movie.make(root / "index-first.mp4", &why)) {
        fail(why);
    }
    movie.indexAtEnd = true;
    movie.extraOptions += " -movflags frag_keyframe+empty_moov";
    if (!movie.make(root / "fragmented.mp4", &why)) {
        fail(why);
    }
    movie.extraOptions += "+skip_trailer";
    if (!movie.make(root / "no-index.mp4", &why)) {
        fail(why);
    }
    if (!av::test::withFragmentDuration(root / "no-index.mp4", root / "no-index-mehd.mp4", 8)) {
        fail("no fragment duration could be put in no-index.mp4");
    }

    struct Runs {
        std::vector<double> seconds;
        std::vector<double> kilobytes;
        std::vector<double> requests;
    };

    Runs first;
    Runs fragmented;
    Runs noIndex;
    Runs noIndexMehd;
    for (int i = 0; i < kRuns; ++i) {
        for (const auto& [name, runs] :
             {std::make_pair("index-first", &first), std::make_pair("fragmented", &fragmented),
              std::make_pair("no-index", &noIndex),
              std::make_pair("no-index-mehd", &noIndexMehd)}) {
            // A fresh line for each item: nothing of the one before still on it.
            test::TcpRelay line(server.port(), nullptr, kSharedBytesPerSecond);
            const std::string url = "http://127.0.0.1:" + std::to_string(line.port()) + "/"
                                    + std::string(name) + ".mp4?run=" + std::to_string(i);
            runs->seconds.push_back(timeToReady(url));
            runs->kilobytes.push_back(static_cast<double>(line.bytesToClients()) / 1000.0);
            const auto asked = server.requests();
            runs->requests.push_back(static_cast<double>(
                    std::count_if(asked.begin(), asked.end(), [&](const test::NginxRequest& r) {
                        return r.uri == url.substr(url.find('/', 7));
                    })));
        }
    }
    std::fprintf(stderr, "  (d) %lld bytes over one line of %lld bytes/s\n",
                 static_cast<long long>(std::filesystem::file_size(root / "fragmented.mp4")),
                 static_cast<long long>(kSharedBytesPerSecond));
    std::printf(
            "stream_kinds: ready over one shared %lld KB/s line index_first_s=%.2f (%.0f KB) "
            "fragmented_s=%.2f (%.0f KB) ratio=%.2f (goal <= 2)\n",
            static_cast<long long>(kSharedBytesPerSecond / 1000), median(first.seconds),
            median(first.kilobytes), median(fragmented.seconds), median(fragmented.kilobytes),
            median(fragmented.seconds) / median(first.seconds));
    std::printf(
            "stream_kinds: ready over one shared %lld KB/s line, fragmented without an index at "
            "its end: no_index_s=%.2f (%.0f KB, %.0f requests done) no_index_mehd_s=%.2f (%.0f KB, "
            "%.0f requests done) ratio_mehd=%.2f (goal <= 2)\n",
            static_cast<long long>(kSharedBytesPerSecond / 1000), median(noIndex.seconds),
            median(noIndex.kilobytes), median(noIndex.requests), median(noIndexMehd.seconds),
            median(noIndexMehd.kilobytes), median(noIndexMehd.requests),
            median(noIndexMehd.seconds) / median(first.seconds));
}

// (c): a master of kVariants against its one variant, peak memory.
void partC() {
    test::NginxHttpServer masterServer;
    masterServer.Start();
    const auto masterRoot = masterServer.root();
    makeLargeSegment(masterRoot);
    std::string master = "#EXTM3U\n";
    for (int v = 0; v < kVariants; ++v) {
        const std::string name = "v" + std::to_string(v) + ".m3u8";
        std::ofstream list(masterRoot / name);
        list << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
        for (int s = 0; s < 3; ++s) {
            list << "#EXTINF:1.0,\nlarge.ts?v=" << v << "&s=" << s << "\n";
        }
        list << "#EXT-X-ENDLIST\n";
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(500'000 + v * 100'000)
                  + ",RESOLUTION=320x180\n" + name + "\n";
    }
    std::ofstream(masterRoot / "master.m3u8") << master;
    const double masterMb = peakMbOpening(masterServer.Url("/master.m3u8"));
    const double singleMb = peakMbOpening(masterServer.Url("/v31.m3u8"));
    std::printf("stream_kinds: peak_mb master_of_%d=%.0f one_variant=%.0f (goal: master <= 256)\n",
                kVariants, masterMb, singleMb);
}

// Growth of the peak resident size, in MB, while `count` players play and paint items of `url`
// for kHoldSeconds.
double peakMbPlaying(const std::string& url, int count) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = residentKb();
    {
        std::vector<std::shared_ptr<av::Player>> players;
        for (int i = 0; i < count; ++i) {
            players.push_back(std::make_shared<av::Player>(
                    av::PlayerItem::create(url + "?item=" + std::to_string(i))));
            players.back()->play();
        }
        const auto until = Clock::now() + std::chrono::duration<double>(kHoldSeconds);
        while (Clock::now() < until) {
            dispatch::RunLoop::runUntil([] { return false; }, kSampleMs / 1000.0);
            for (const auto& player : players) {
                player->currentPicture(160, 120);
            }
        }
        for (const auto& player : players) {
            if (player->currentItem()
                && player->currentItem()->status.get() != av::PlayerItem::Status::ReadyToPlay) {
                fail(url + " did not play");
            }
        }
    }
    return static_cast<double>(peakKb() - before) / 1000.0;
}

// (e): peak memory of one, six and sixteen items reading ahead.
void partE() {
    test::NginxHttpServer server;
    server.Start();
    const auto movie = server.root() / "short-video-long-sound.mov";
    if (!run("-f lavfi -i testsrc=size=320x180:rate=25:duration=2 -f lavfi -i sine=frequency=440:"
             "sample_rate=48000:duration="
             + std::to_string(kLongSoundSeconds) + " -ac 2 -c:v libx264 -g 25 -c:a pcm_s16le '"
             + movie.string() + "'")) {
        fail("ffmpeg could not make the movie");
    }
    const std::string url = server.Url("/short-video-long-sound.mov");
    std::fprintf(stderr, "  (e) %lld bytes, %d s of sound, %.0f s played\n",
                 static_cast<long long>(std::filesystem::file_size(movie)), kLongSoundSeconds,
                 kHoldSeconds);
    const double one = peakMbPlaying(url, 1);
    const double six = peakMbPlaying(url, 6);
    const double sixteen = peakMbPlaying(url, 16);
    std::printf(
            "stream_kinds: peak_mb playing one=%.0f six=%.0f sixteen=%.0f (goal: one <= %.0f, "
            "sixteen <= %.0f)\n",
            one, six, sixteen, kItemGoalMb, kAllGoalMb);
}

}  // namespace

// With no argument every part runs; otherwise the parts named ("a", "b", "c", "d", "e", or
// "bd" ...).
int main(int argc, char** argv) {
    const std::string parts = argc > 1 ? argv[1] : "abcde";
    if (parts.find_first_not_of("abcde") != std::string::npos || parts.empty()) {
        fail("usage: " + std::string(argv[0]) + " [parts, e.g. \"b\" or \"ac\"]");
    }
    if (parts.find('a') != std::string::npos) {
        partA();
    }
    if (parts.find('b') != std::string::npos) {
        partB();
    }
    if (parts.find('c') != std::string::npos) {
        partC();
    }
    if (parts.find('d') != std::string::npos) {
        partD();
    }
    if (parts.find('e') != std::string::npos) {
        partE();
    }
    return 0;
}
