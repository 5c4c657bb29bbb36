#include "pelmar/platform/image/DecodeBudget.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/image/testing/ImageFixtures.h"

namespace pelmar::image {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

// Polls `condition` until it holds; false after kPatience.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

ImageDecoder::Result decodeWith(const std::string& data, DecodeBudget& budget) {
    ImageDecodeOptions options;
    options.budget = &budget;
    return ImageDecoder::decode(data, options);
}

// Concurrent decodes of 100x100 pictures share a budget of three of them: none fails, the
// pixels held at once never pass the budget, and all are given back.
TEST(DecodeBudgetTest, ConcurrentDecodesStayWithinTheBudget) {
    const std::string picture = test::jpeg(*test::photo(100, 100));
    DecodeBudget budget(3 * 100 * 100, kPatience);
    std::vector<std::future<ImageDecoder::Result>> decodes;
    for (int i = 0; i < 12; ++i) {
        decodes.push_back(std::async(std::launch::async, [&] {
            ImageDecoder::Result last;
            for (int round = 0; round < 4; ++round) {
                last = decodeWith(picture, budget);
            }
            return last;
        }));
    }
    for (auto& decode : decodes) {
        const auto result = decode.get();
        ASSERT_TRUE(result.bitmap) << *result.error;
        EXPECT_EQ(result.bitmap->width(), 100);
    }
    EXPECT_GT(budget.peak(), 0);
    EXPECT_LE(budget.peak(), budget.totalPixels());
    EXPECT_EQ(budget.inUse(), 0);
}

// A decode that does not fit waits for the pixels held elsewhere and runs once they are given
// back; with no time to wait it fails at once, saying why. A picture larger than the whole
// budget runs alone.
TEST(DecodeBudgetTest, ADecodePastTheBudgetWaitsThenRunsOrFailsClearly) {
    const std::string picture = test::jpeg(*test::photo(100, 100));
    DecodeBudget budget(15000, kPatience);
    auto held = budget.reserve(10000);
    ASSERT_TRUE(held);
    auto decode = std::async(std::launch::async, [&] { return decodeWith(picture, budget); });
    ASSERT_TRUE(eventually([&] {
        return budget.waiting() == 1
               || decode.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_EQ(budget.waiting(), 1) << "the decode did not wait";
    held.reset();
    const auto result = decode.get();
    ASSERT_TRUE(result.bitmap) << *result.error;
    EXPECT_EQ(budget.inUse(), 0);

    DecodeBudget impatient(15000, std::chrono::milliseconds(0));
    auto occupied = impatient.reserve(10000);
    const auto refused = decodeWith(picture, impatient);
    EXPECT_FALSE(refused.bitmap);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, kImageDecodeErrorDomain);
    EXPECT_EQ(refused.error->code, kImageDecodeErrorBusy);
    EXPECT_EQ(refused.error->message,
              "no room to decode an image of 100x100 pixels: other decodes hold the pixel budget");
    occupied.reset();

    DecodeBudget small(5000, std::chrono::milliseconds(0));
    const auto alone = decodeWith(picture, small);
    ASSERT_TRUE(alone.bitmap) << *alone.error;
    EXPECT_EQ(small.peak(), 5000);
}

// A reservation that must wait is served after every one that asked before it, even when it
// would fit at once: a decode that needs the whole budget is not overtaken by a stream of small
// ones, which would otherwise keep it waiting until its time ran out.
TEST(DecodeBudgetTest, WaitingReservationsAreServedInTheOrderTheyAsked) {
    DecodeBudget budget(100, kPatience);
    auto held = budget.reserve(60);
    ASSERT_TRUE(held);
    std::mutex mutex;
    std::vector<std::string> served;
    const auto reserveAs = [&](const char* name, int64_t pixels) {
        return std::async(std::launch::async, [&, name, pixels] {
            auto reservation = budget.reserve(pixels);
            std::lock_guard lock(mutex);
            served.emplace_back(reservation ? name : "refused");
            return reservation;
        });
    };
    auto whole = reserveAs("whole", 100);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    // 60 + 10 fits beside what is held, but the whole budget asked first.
    auto small = reserveAs("small", 10);
    ASSERT_TRUE(eventually([&] {
        return budget.waiting() == 2
               || small.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(budget.waiting(), 2) << "the small reservation overtook the whole budget";
    held.reset();
    auto first = whole.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixels(), 100);
    EXPECT_EQ(budget.waiting(), 1);
    first.reset();
    EXPECT_TRUE(small.get());
    EXPECT_EQ(served, (std::vector<std::string>{"whole", "small"}));
    EXPECT_EQ(budget.inUse(), 0);

    // One whose time runs out leaves the line, and those behind it move up.
    DecodeBudget impatient(100, std::chrono::milliseconds(0));
    auto occupied = impatient.reserve(60);
    EXPECT_FALSE(impatient.reserve(100));
    EXPECT_TRUE(impatient.reserve(40));
    EXPECT_EQ(impatient.waiting(), 0);
}

// Bytes resident in this process, and the most since the last reset (/proc/self/status).
int64_t residentBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::string(field).size())) * 1024;
        }
    }
    return -1;
}

// Starts a new peak of resident memory at what is resident now.
bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// What a decode takes from the machine stays within what it reserved: the resident memory it
// adds at its peak (its bitmaps and the decoder's own whole-image buffers, such as the
// coefficients of a progressive JPEG) is measured against the reserved pixels of 4 bytes, with
// room for the allocator's own bookkeeping (an eighth more under AddressSanitizer's shadow) and
// a few MiB of row buffers and tables.
TEST(DecodeBudgetTest, ADecodeReservesWhatItAllocates) {
    static constexpr int kSide = 3072;
    const auto picture = test::photo(kSide, kSide);

    const struct {
        const char* name;
        std::string data;
    } cases[] = {
            {"baseline JPEG", test::jpeg(*picture)},
            {"progressive JPEG", test::jpeg(*picture, 90, true)},
            {"progressive JPEG turned upright",
             test::withExifOrientation(test::jpeg(*picture, 90, true), 6)},
            {"PNG", test::png(*picture)},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeBudget budget(DecodeBudget::kProcessPixels, kPatience);
        ::malloc_trim(0);  // freed memory the allocator kept would hide a new allocation
        ASSERT_TRUE(resetResidentPeak()) << "the resident peak cannot be reset here";
        const int64_t before = residentBytes("VmRSS:");
        int64_t added = 0;
        {
            const auto result = decodeWith(c.data, budget);
            ASSERT_TRUE(result.bitmap) << *result.error;
            added = residentBytes("VmHWM:") - before;
        }
        const int64_t reserved = budget.peak() * 4;
        EXPECT_GT(added, int64_t{kSide} * kSide * 4 / 2) << "the measure saw no bitmap";
        EXPECT_LE(added, reserved + reserved / 8 + 8 * 1024 * 1024)
                << "the decode added " << added << " bytes and reserved " << reserved;
    }
}

}  // namespace
}  // namespace pelmar::image
