// A program of its own: it puts its own getaddrinfo in front of the C library's, so that one host
// name resolves for as long as a test wants, as a resolver that does not answer would.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"

namespace {

constexpr std::string_view kStalledHost = "stalled-resolver.invalid";

// The resolution of kStalledHost: asked, then held until released.
class StalledResolution {
public:
    static StalledResolution& instance() {
        static StalledResolution resolution;
        return resolution;
    }

    // Called on the resolver's thread: holds it until release().
    void hold() {
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    // Whether a resolution was asked for within `patience`.
    bool waitUntilAsked(std::chrono::seconds patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [this] { return asked_; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

    // Releases the resolution if nobody has within `patience`.
    void releaseAfter(std::chrono::seconds patience) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, patience, [this] { return released_; });
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool released_ = false;
};

}  // namespace

// Takes the place of the C library's for this program (libcurl's resolver thread calls it).
extern "C" int getaddrinfo(const char* node,
                           const char* service,
                           const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::string_view(node) == kStalledHost) {
        StalledResolution::instance().hold();
        return EAI_AGAIN;
    }
    return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}

namespace pelmar::av {
namespace {

using SlowResolverTest = dispatch::test::MainLoopFixture;

// Closing an item whose host name is still being resolved returns without waiting for the
// resolver: the fetch's transfers leave libcurl's resolver thread behind.
TEST_F(SlowResolverTest, ClosingAnItemWhileItsHostResolvesDoesNotWaitForTheResolver) {
    auto& resolution = StalledResolution::instance();
    // Should closing wait for the resolver, it is let go after this long, and the test fails
    // rather than hangs.
    std::thread rescue([&resolution] { resolution.releaseAfter(std::chrono::seconds(20)); });
    {
        auto item = PlayerItem::create("http://" + std::string(kStalledHost) + "/movie.mp4");
        item->load();
        ASSERT_TRUE(resolution.waitUntilAsked(std::chrono::seconds(30)));
    }
    EXPECT_FALSE(resolution.released()) << "closing waited for the resolver";
    resolution.release();
    rescue.join();
}

}  // namespace
}  // namespace pelmar::av
