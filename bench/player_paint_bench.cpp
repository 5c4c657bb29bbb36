// Painting the playing player screen (the facade's playFromUri) once per movie frame under a
// manual clock, as a host app does with ScreenHost::render, on a 10 s 1280x720 30 fps H.264 movie
// with one key frame; then the same movie with its index at the end (as cameras write it) from
// nginx on loopback, painted once per frame for 3 s, counting the bytes the server sent for it
// against its size (goal <= 1.05). Budget: one 60 Hz frame.
//
// Between two frames the bench lets one frame interval (1/30 s) of real time pass, as a display
// does: the player decodes off the main thread in that time, and the paint that follows is timed
// (one paint per frame). The local movie is then played once more with no time between frames,
// so that the manual clock outruns the decoder and each paint waits for its picture; that
// figure, the decoder's own pace, is printed after the main ones.
//
// Last, under the real clock, a frame-numbered movie (every frame its own flat colour) plays while
// the host paints only every 500 ms for 5 s, running its loop between: sparse_lag_frames is the
// most frames the picture painted trails the frame due at the time of the paint (goal 0-1).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/core/Pelmar.h"
#include "pelmar/host/ScreenHost.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/TestMovie.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/ManualClock.h"
#include "pelmar/player/PelmarPlayerController.h"
#include "testing/CountingMovie.h"
#include "testing/NginxHttpServer.h"
#include "testing/TempDir.h"

namespace {

using namespace pelmar;

constexpr int kRate = 30;
constexpr double kBudgetMilliseconds = 1000.0 / 60;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double millisecondsOf(ScreenHost& host) {
    const auto start = std::chrono::steady_clock::now();
    auto painted = host.render();
    const auto end = std::chrono::steady_clock::now();
    if (!painted) {
        std::fprintf(stderr, "player_paint: the screen was not painted\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The player screen the facade shows for `url`, once it has appeared and plays; ends the program
// when it does not within a minute.
std::shared_ptr<PelmarPlayerController> startPlaying(ScreenHost& host,
                                                     Pelmar& sdk,
                                                     const std::string& url) {
    sdk.playFromUri({url});
    std::shared_ptr<PelmarPlayerController> screen;
    const bool playing = host.runUntil(
            [&] {
                screen =
                        std::dynamic_pointer_cast<PelmarPlayerController>(host.topViewController());
                return screen && screen->isAppeared() && screen->player()
                       && screen->player()->timeControlStatus.get()
                                  == av::Player::TimeControlStatus::Playing;
            },
            60);
    if (!playing) {
        std::fprintf(stderr, "player_paint: %s did not start playing\n", url.c_str());
        std::exit(1);
    }
    return screen;
}

// Plays `url` through the facade and paints every frame of its first `seconds`, letting
// `interval` of real time pass before each paint.
std::vector<double> playAndPaint(ScreenHost& host,
                                 Pelmar& sdk,
                                 const std::string& url,
                                 double seconds,
                                 std::chrono::milliseconds interval) {
    const auto screen = startPlaying(host, sdk, url);
    std::vector<double> paints;
    const int frames = static_cast<int>(seconds * kRate);
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_for(interval);
        paints.push_back(millisecondsOf(host));
        host.runFor(1.0 / kRate);
    }
    screen->player()->pause();
    screen->dismiss(false);
    host.finishTransitions();
    host.runUntil([&] { return host.topViewController() == host.root(); }, 30);
    return paints;
}

// Plays the frame-numbered `movie` through the facade under the installed (real) clock and paints
// every 500 ms for 5 s; the most frames the painted picture trails the frame due.
int sparseLagFrames(ScreenHost& host,
                    Pelmar& sdk,
                    const std::filesystem::path& movie,
                    const std::vector<std::array<int, 3>>& centres) {
    const auto screen = startPlaying(host, sdk, movie.string());
    int worst = 0;
    for (int ask = 0; ask < 10; ++ask) {
        host.runFor(0.5);
        const double now = screen->player()->currentTime().seconds();
        const auto painted = host.render();
        if (!painted) {
            std::fprintf(stderr, "player_paint: the screen was not painted\n");
            std::exit(1);
        }
        // A point of the picture no control covers: the first that shows a frame's colour.
        int shown = -1;
        for (const double across : {0.25, 0.75, 0.5}) {
            shown = av::test::MovieProbe::nearestFrame(
                    centres,
                    painted->pixel(static_cast<int>(painted->width() * across),
                                   painted->height() / 2),
                    12);
            if (shown >= 0) {
                break;
            }
        }
        const int due = static_cast<int>(std::floor(now * kRate + 1e-6));
        worst = std::max(worst, shown < 0 ? due + 1 : due - shown);
    }
    screen->player()->pause();
    screen->dismiss(false);
    host.finishTransitions();
    host.runUntil([&] { return host.topViewController() == host.root(); }, 30);
    return worst;
}

}  // namespace

int main() {
    ::setenv("PELMAR_RESOURCE_DIR", PELMAR_SOURCE_DIR "/pelmar/player/resources", 0);
    dispatch::setClock(std::make_shared<dispatch::ManualClock>());
    test::NginxHttpServer server;
    server.Start();
    const std::filesystem::path movie = server.root() / "movie.mp4";
    // One key frame: every frame but the first is as far from a key frame as it can be.
    std::string failure;
    if (!av::test::TestMovie(10, 1280, 720, kRate, 10 * kRate).make(movie, &failure)) {
        std::fprintf(stderr, "player_paint: %s\n", failure.c_str());
        return 1;
    }
    const std::filesystem::path remote = server.root() / "remote.mp4";
    av::test::TestMovie remoteMovie(10, 1280, 720, kRate, 10 * kRate);
    remoteMovie.indexAtEnd = true;
    if (!remoteMovie.make(remote, &failure)) {
        std::fprintf(stderr, "player_paint: %s\n", failure.c_str());
        return 1;
    }
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(remote));
    constexpr auto kFrameInterval = std::chrono::milliseconds(1000 / kRate);
    std::vector<double> local;
    std::vector<double> outrun;
    int64_t sent = 0;
    {
        ScreenHost host;
        auto sdk = std::make_shared<Pelmar>("bench-app");
        local = playAndPaint(host, *sdk, movie.string(), 10, kFrameInterval);
        playAndPaint(host, *sdk, server.Url("/remote.mp4"), 3, kFrameInterval);
        outrun = playAndPaint(host, *sdk, movie.string(), 10, std::chrono::milliseconds(0));
    }
    // The frame-numbered movie, played under the real clock.
    const std::filesystem::path counting = server.root() / "counting.mp4";
    pelmar::test::CountingMovie numbered;
    numbered.seconds = 8;
    numbered.rate = kRate;
    numbered.size = "1280x720";
    numbered.keyFrameInterval = 2 * kRate;
    if (numbered.write(counting).status != 0) {
        std::fprintf(stderr, "player_paint: cannot make the counting movie\n");
        return 1;
    }
    int sparseLag = 0;
    {
        dispatch::setClock(nullptr);
        const auto frames = av::test::MovieProbe::pixels(counting, 640, 360);
        ScreenHost host;
        auto sdk = std::make_shared<Pelmar>("bench-app");
        sparseLag = sparseLagFrames(host, *sdk, counting, frames);
    }
    ScreenHost::settle();
    // Connections closed with the player are logged once nginx has finished them.
    server.WaitForRequests([&](const std::vector<test::NginxRequest>& requests) {
        int64_t total = 0;
        for (const auto& request : requests) {
            total += request.uri == "/remote.mp4" ? request.bodyBytes : 0;
        }
        return total >= static_cast<int64_t>(fileBytes);
    });
    for (const auto& request : server.requests()) {
        sent += request.uri == "/remote.mp4" ? request.bodyBytes : 0;
        std::fprintf(stderr, "  %s %d range=%s bytes=%lld\n", request.uri.c_str(), request.status,
                     request.range.value_or("-").c_str(),
                     static_cast<long long>(request.bodyBytes));
    }
    std::printf(
            "player_paint: median_ms=%.2f p95_ms=%.2f remote_fetch_ratio=%.2f "
            "(budget %.1f ms; with no time between frames median_ms=%.2f p95_ms=%.2f)\n"
            "player_paint: sparse_lag_frames=%d (painted every 500 ms for 5 s; goal 0-1)\n",
            percentile(local, 0.5), percentile(local, 0.95), static_cast<double>(sent) / fileBytes,
            kBudgetMilliseconds, percentile(outrun, 0.5), percentile(outrun, 0.95), sparseLag);
    return 0;
}
