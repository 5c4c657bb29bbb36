// The main thread's share of a long movie's loaded-time upkeep: a movie of 3,000,000 samples
// (16x16 pictures at 100 fps, 8 h 20 min, its index first) fetched by a player item from nginx on
// loopback at kBytesPerSecond while the main loop runs. The loop is pumped one turn at a time and
// every turn that ran something is timed: main_share is their sum over the fetch's wall time
// (from the item being made current to all of it loaded), longest_main_ms the longest turn.
// Goal: main_share <= 0.01 and longest_main_ms <= 16.
// Then the cost that follows the bytes rather than the samples they sit among: a movie of
// 1,000,000 such samples and one of 50 MB (a raw 4096x4096 picture in a second track, written
// first), against the same movie without it, fetched the same way. cpu_s is the process's CPU
// time over each fetch (the item's worker keeps the loaded time there); large_sample_ratio is
// the one over the other. Goal: large_sample_ratio <= 2 (the 50 MB themselves cost little).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "testing/NginxHttpServer.h"
#include "testing/RunProgram.h"

namespace {

using namespace pelmar;
using Clock = std::chrono::steady_clock;

constexpr int64_t kBytesPerSecond = 8 * 1000 * 1000;
// 1000 pictures, repeated 3000 times (1000 times beside the large sample).
constexpr int kRepeats = 3000;
constexpr int kLargeSampleRepeats = 1000;
constexpr double kPatienceSeconds = 600;

// Writes `name` into `folder`: `repeats` times 1000 small pictures, with a second track of one
// 50 MB raw picture when `largeSample`; its path, or empty on a failure.
std::filesystem::path makeMovie(const std::filesystem::path& folder,
                                const std::string& name,
                                int repeats,
                                bool largeSample) {
    const auto clip = folder / "clip.mp4";
    const auto large = folder / "picture.mov";
    const auto movie = folder / name;
    const auto made =
            test::RunProgram("ffmpeg",
                             "-nostdin -v error -y -f lavfi -i color=c=black:s=16x16:r=100:d=10"
                             " -c:v libx264 -preset ultrafast -g 1000 -bf 0 '"
                                     + clip.string() + "'");
    if (made.status != 0) {
        return {};
    }
    std::string inputs =
            "-stream_loop " + std::to_string(repeats - 1) + " -i '" + clip.string() + "'";
    if (largeSample) {
        const auto picture =
                test::RunProgram("ffmpeg",
                                 "-nostdin -v error -y -f lavfi -i color=c=gray:s=4096x4096:r=1:d=1"
                                 " -frames:v 1 -c:v rawvideo -pix_fmt rgb24 '"
                                         + large.string() + "'");
        if (picture.status != 0) {
            return {};
        }
        inputs += " -i '" + large.string() + "' -map 0 -map 1";
    }
    const auto looped = test::RunProgram("ffmpeg", "-nostdin -v error -y " + inputs
                                                           + " -c copy -movflags +faststart '"
                                                           + movie.string() + "'");
    std::filesystem::remove(clip);
    std::filesystem::remove(large);
    return looped.status == 0 ? movie : std::filesystem::path();
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Fetch {
    bool ok = false;
    double wall = 0;
    double busy = 0;
    double longest = 0;
    double cpu = 0;
};

// Loads an item of `url`, then times its whole fetch from the moment a player would make it
// current to all of it loaded.
Fetch fetch(const std::string& url) {
    Fetch result;
    auto item = av::PlayerItem::create(url);
    item->load();
    if (!dispatch::RunLoop::runUntil(
                [&] { return item->status.get() != av::PlayerItem::Status::Unknown; },
                kPatienceSeconds)
        || item->status.get() != av::PlayerItem::Status::ReadyToPlay) {
        std::fprintf(stderr, "loaded_time: the item did not become ready\n");
        return result;
    }
    dispatch::RunLoop::runUntilIdle();

    // As a player does when it makes the item current; from here on every turn counts.
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    item->startBuffering();
    double longestAt = 0;
    int turns = 0;
    while (!std::isinf(item->loadedSeconds())) {
        if (item->status.get() == av::PlayerItem::Status::Failed
            || since(start) > kPatienceSeconds) {
            std::fprintf(stderr, "loaded_time: the movie did not arrive\n");
            return result;
        }
        const auto before = Clock::now();
        if (dispatch::RunLoop::runOnce()) {
            const double turn = since(before);
            result.busy += turn;
            if (turn > result.longest) {
                result.longest = turn;
                longestAt = since(start);
            }
            ++turns;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    result.wall = since(start);
    result.cpu = cpuSeconds() - cpuStart;
    result.ok = true;
    std::fprintf(stderr,
                 "  fetch: %.2f s (%.2f s of CPU), %d main-loop turns ran work, %.1f ms in all, "
                 "the longest %.2f s in\n",
                 result.wall, result.cpu, turns, result.busy * 1000, longestAt);
    return result;
}

// The movie's size and sample count, on standard error.
void describe(const std::filesystem::path& movie) {
    const auto frames =
            test::RunProgram("ffprobe", "-v error -show_entries stream=nb_frames -of csv=p=0 '"
                                                + movie.string() + "'");
    std::string counts = frames.output;
    std::replace(counts.begin(), counts.end(), '\n', ' ');
    std::fprintf(stderr, "  %s: %lld bytes, samples per track: %s, at %lld bytes/s\n",
                 movie.filename().c_str(),
                 static_cast<long long>(std::filesystem::file_size(movie)), counts.c_str(),
                 static_cast<long long>(kBytesPerSecond));
}

}  // namespace

int main() {
    test::NginxHttpServer server(kBytesPerSecond);
    server.Start();
    const auto movie = makeMovie(server.root(), "movie.mp4", kRepeats, false);
    const auto plain = makeMovie(server.root(), "plain.mov", kLargeSampleRepeats, false);
    const auto large = makeMovie(server.root(), "large.mov", kLargeSampleRepeats, true);
    if (movie.empty() || plain.empty() || large.empty()) {
        std::fprintf(stderr, "loaded_time: cannot make the movies with ffmpeg\n");
        return 1;
    }
    describe(movie);
    const Fetch main = fetch(server.Url("/slow/movie.mp4"));
    if (!main.ok) {
        return 1;
    }
    std::printf("loaded_time: main_share=%.4f longest_main_ms=%.2f\n", main.busy / main.wall,
                main.longest * 1000);
    std::fflush(stdout);

    describe(plain);
    const Fetch without = fetch(server.Url("/slow/plain.mov"));
    describe(large);
    const Fetch with = fetch(server.Url("/slow/large.mov"));
    if (!without.ok || !with.ok) {
        return 1;
    }
    std::printf(
            "loaded_time_large_sample: cpu_s=%.3f without_cpu_s=%.3f large_sample_ratio=%.2f "
            "main_share=%.4f\n",
            with.cpu, without.cpu, with.cpu / without.cpu, with.busy / with.wall);
    return 0;
}
