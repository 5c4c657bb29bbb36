#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMAR_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELMAR_TEST_ASAN 1
#endif
#if defined(PELMAR_TEST_ASAN)
// The sanitizer runtime's count of bytes in live allocations (its allocator interface; the header
// that declares it is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "pelmar/core/Pelmar.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/testing/TestMovie.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/testing/IdleThreadTimeout.h"
#include "pelmar/player/PelmarPlayerController.h"
#include "pelmar/player/testing/PlayerEventLog.h"
#include "testing/App.h"
#include "testing/ServiceEmulator.h"
#include "testing/TempDir.h"

namespace pelmar {
namespace {

std::ptrdiff_t entriesOf(const char* folder) {
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
}

// The heap the process holds in live allocations, in bytes.
int64_t liveHeapBytes() {
#if defined(PELMAR_TEST_ASAN)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

struct Footprint {
    std::ptrdiff_t threads = 0;
    std::ptrdiff_t descriptors = 0;
    int64_t heapBytes = 0;
};

Footprint footprint() {
    return {entriesOf("/proc/self/task"), entriesOf("/proc/self/fd"), liveHeapBytes()};
}

void PrintTo(const Footprint& f, std::ostream* os) {
    *os << f.threads << " threads, " << f.descriptors << " descriptors, " << f.heapBytes
        << " heap bytes";
}

// A host app that shows a queue of service clips several times, one host after another in one
// process, as a feed does: each time it opens a host, plays the queue through the facade into its
// second clip, closes the player screen and closes the host. What a host took must come back when
// it closes: threads, descriptors and memory do not grow from one round to the next.
TEST(PelmarPlayHostIntegrationTest, ClosingAHostReturnsItsThreadsDescriptorsAndMemory) {
    // Idle pool threads end at once instead of after seconds of real time.
    dispatch::test::IdleThreadTimeout idleThreadsEnd(0);
    pelmar::test::TempDir folder("play-host");
    const auto moviePath = folder.path() / "clip.mp4";
    av::test::TestMovie movie;
    movie.seconds = 1;
    movie.width = 320;
    movie.height = 180;
    std::string failure;
    ASSERT_TRUE(movie.make(moviePath, &failure)) << failure;
    test::ServiceEmulator emulator;
    emulator.start();
    constexpr int kClips = 8;
    std::vector<std::string> tokens;
    for (int i = 0; i < kClips; ++i) {
        tokens.push_back(emulator.seedResource(test::MediaKind::Video, "app-1", moviePath).token);
    }

    const auto round = [&] {
        test::App app;
        auto events = std::make_shared<test::PlayerEventLog>();
        // A facade of the app the clips belong to, speaking to the emulator.
        auto facade = std::make_shared<Pelmar>("app-1");
        facade->config().setCdnAPIUrl(emulator.cdnApiBase());
        facade->config().setServerAPIUrl(emulator.apiBase());
        facade->setPlayerDelegate(events);
        facade->playVideo(tokens);
        std::shared_ptr<PelmarPlayerController> screen;
        ASSERT_TRUE(app.runUntil([&] {
            screen = std::dynamic_pointer_cast<PelmarPlayerController>(app.topViewController());
            return screen && screen->isAppeared();
        }));
        const auto player = screen->player();
        ASSERT_TRUE(app.runUntil([&] {
            const auto item = player->currentItem();
            return events->has("playing") && item && std::isinf(item->loadedSeconds());
        })) << ::testing::PrintToString(events->events())
            << " "
            << (player->currentItem() ? static_cast<int>(player->currentItem()->status.get()) : -1)
            << " " << (player->currentItem() ? player->currentItem()->loadedSeconds() : -1.0);
        const auto first = player->currentItem();
        app.advance(1.1);
        ASSERT_TRUE(app.runUntil([&] { return player->currentItem() != first; }));
        app.advance(0.2);
        app.settle();
        ASSERT_TRUE(app.tap(screen->closeButton));
        ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == app.root(); }));
    };

    // What a host leaves behind once it has closed and background work has ended.
    const auto afterClose = [&] {
        using dispatch::test::IdleThreadTimeout;
        EXPECT_TRUE(dispatch::RunLoop::runUntil([] {
            return dispatch::backgroundQueuesAreIdle() && IdleThreadTimeout::poolThreads() == 0;
        })) << IdleThreadTimeout::poolThreads()
            << " pool threads left";
        return footprint();
    };

    const Footprint before = footprint();
    std::vector<Footprint> rounds;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        round();
        if (HasFatalFailure()) {
            return;
        }
        rounds.push_back(afterClose());
    }
    // The first round starts what lives for the process: a few threads (the clock's timer, the
    // network's), caches of libraries. Later rounds find it there: they may add a thread or
    // descriptor the runtime starts meanwhile (a sanitizer's), never a share of what they used.
    constexpr std::ptrdiff_t kProcessThreads = 4;
    constexpr std::ptrdiff_t kSlackThreads = 2;
    constexpr std::ptrdiff_t kSlackDescriptors = 2;
    constexpr int64_t kSlackHeapBytes = 4 << 20;
    EXPECT_LE(rounds[0].threads, before.threads + kProcessThreads + kSlackThreads)
            << "after the first round: " << ::testing::PrintToString(rounds[0])
            << "; before it: " << ::testing::PrintToString(before);
    for (size_t i = 1; i < rounds.size(); ++i) {
        SCOPED_TRACE("after round " + std::to_string(i + 1) + ": "
                     + ::testing::PrintToString(rounds[i])
                     + "; after the first: " + ::testing::PrintToString(rounds[0]));
        EXPECT_LE(rounds[i].threads, rounds[0].threads + kSlackThreads);
        EXPECT_LE(rounds[i].descriptors, rounds[0].descriptors + kSlackDescriptors);
        EXPECT_LE(rounds[i].heapBytes, rounds[0].heapBytes + kSlackHeapBytes);
    }
    emulator.stop();
}

}  // namespace
}  // namespace pelmar
