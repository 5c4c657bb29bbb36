#include "pelmar/platform/image/DecodeBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

}  // namespace
}  // namespace pelmar::image
