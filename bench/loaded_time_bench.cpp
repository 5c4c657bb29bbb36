// The main thread's share of a long movie's loaded-time upkeep: a movie of 3,000,000 samples
// (16x16 pictures at 100 fps, 8 h 20 min, its index first) fetched by a player item from nginx on
// loopback at kBytesPerSecond while the main loop runs. The loop is pumped one turn at a time and
// every turn that ran something is timed: main_share is their sum over the fetch's wall time
// (from the item being made current to all of it loaded), longest_main_ms the longest turn.
// Goal: main_share <= 0.01 and longest_main_ms <= 16.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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
// 1000 pictures, repeated 3000 times.
constexpr int kRepeats = 3000;
constexpr double kPatienceSeconds = 600;

// Writes the movie into `folder`; its path, or empty on a failure.
std::filesystem::path makeMovie(const std::filesystem::path& folder) {
    const auto clip = folder / "clip.mp4";
    const auto movie = folder / "movie.mp4";
    const auto made =
            test::RunProgram("ffmpeg",
                             "-nostdin -v error -y -f lavfi -i color=c=black:s=16x16:r=100:d=10"
                             " -c:v libx264 -preset ultrafast -g 1000 -bf 0 '"
                                     + clip.string() + "'");
    if (made.status != 0) {
        return {};
    }
    const auto looped = test::RunProgram(
            "ffmpeg", "-nostdin -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '"
                              + clip.string() + "' -c copy -movflags +faststart '" + movie.string()
                              + "'");
    std::filesystem::remove(clip);
    return looped.status == 0 ? movie : std::filesystem::path();
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    test::NginxHttpServer server(kBytesPerSecond);
    server.Start();
    const auto movie = makeMovie(server.root());
    if (movie.empty()) {
        std::fprintf(stderr, "loaded_time: cannot make the movie with ffmpeg\n");
        return 1;
    }
    const auto frames = test::RunProgram(
            "ffprobe", "-v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 '"
                               + movie.string() + "'");
    std::fprintf(stderr, "  movie: %lld bytes, %s samples, at %lld bytes/s\n",
                 static_cast<long long>(std::filesystem::file_size(movie)),
                 frames.output.substr(0, frames.output.find('\n')).c_str(),
                 static_cast<long long>(kBytesPerSecond));

    auto item = av::PlayerItem::create(server.Url("/slow/movie.mp4"));
    item->load();
    if (!dispatch::RunLoop::runUntil(
                [&] { return item->status.get() != av::PlayerItem::Status::Unknown; },
                kPatienceSeconds)
        || item->status.get() != av::PlayerItem::Status::ReadyToPlay) {
        std::fprintf(stderr, "loaded_time: the item did not become ready\n");
        return 1;
    }
    dispatch::RunLoop::runUntilIdle();

    // As a player does when it makes the item current; from here on every turn counts.
    const auto start = Clock::now();
    item->startBuffering();
    double busy = 0;
    double longest = 0;
    double longestAt = 0;
    int turns = 0;
    while (!std::isinf(item->loadedSeconds())) {
        if (item->status.get() == av::PlayerItem::Status::Failed
            || since(start) > kPatienceSeconds) {
            std::fprintf(stderr, "loaded_time: the movie did not arrive\n");
            return 1;
        }
        const auto before = Clock::now();
        if (dispatch::RunLoop::runOnce()) {
            const double turn = since(before);
            busy += turn;
            if (turn > longest) {
                longest = turn;
                longestAt = since(start);
            }
            ++turns;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const double wall = since(start);
    std::fprintf(stderr,
                 "  fetch: %.2f s, %d main-loop turns ran work, %.1f ms in all, the longest %.2f s "
                 "in\n",
                 wall, turns, busy * 1000, longestAt);
    std::printf("loaded_time: main_share=%.4f longest_main_ms=%.2f\n", busy / wall, longest * 1000);
    return 0;
}
