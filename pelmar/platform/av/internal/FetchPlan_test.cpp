#include "pelmar/platform/av/internal/FetchPlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmar::av::internal {
namespace {

constexpr int64_t kReader = FetchPlan::kReaderChunkBytes;
constexpr int64_t kWhole = FetchPlan::kWholeChunkBytes;

TEST(FetchPlanTest, AsksForWhatReadersWaitForThenTheRestOnceAndNothingHeld) {
    struct Case {
        const char* name;
        FetchPlan::Holding holding;
        std::optional<FetchRequest> expected;
    };

    const int64_t size = 10'000'000;
    const std::vector<Case> cases = {
            {"nothing known yet, a probe at 0",
             {{}, -1, {0}, -1, false, false},
             FetchRequest{0, kReader}},
            {"a queued item whose probe is done asks for nothing",
             {{{0, 300'000}, {9'900'000, size}}, size, {}, 9'950'000, false, false},
             std::nullopt},
            {"the lowest wait that is missing, up to the next held byte",
             {{{0, 100'000}, {9'000'100, size}}, size, {50, 9'000'000}, 100, true, false},
             FetchRequest{9'000'000, 9'000'100}},
            {"a wait at or past the end is nobody's business",
             {{{0, 100'000}}, size, {size}, 100, false, false},
             std::nullopt},
            {"the whole movie from where reading ended",
             {{{0, 100'000}, {5'000'000, 5'100'000}}, size, {}, 5'050'000, true, false},
             FetchRequest{5'100'000, 5'100'000 + kWhole}},
            {"then from the start",
             {{{0, 100'000}, {5'000'000, size}}, size, {}, 9'000'000, true, false},
             FetchRequest{100'000, 100'000 + kWhole}},
            {"never past the end",
             {{{0, 9'500'000}}, size, {}, 9'400'000, true, false},
             FetchRequest{9'500'000, size}},
            {"a size not known: on from the held bytes",
             {{{0, 500'000}}, -1, {}, 400'000, true, false},
             FetchRequest{500'000, 500'000 + kWhole}},
            {"everything held", {{{0, size}}, size, {5}, 5, true, false}, std::nullopt},
            {"a server without ranges can only be read whole",
             {{{0, 500'000}}, size, {600'000}, 0, true, true},
             FetchRequest{0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchPlan::next(c.holding), c.expected);
    }
    EXPECT_TRUE(FetchPlan::complete({{{0, size}}, size, {}, 0, false, false}));
    EXPECT_FALSE(FetchPlan::complete({{{0, size}}, -1, {}, 0, false, false}));
}

}  // namespace
}  // namespace pelmar::av::internal
