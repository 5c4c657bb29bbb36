#include "pelmar/platform/av/internal/TimeCoverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace pelmar::av::internal {
namespace {

using Times = std::vector<std::pair<double, double>>;

// Adds [from, to) to `stretches`, joining the stretches it touches.
void hold(std::map<int64_t, int64_t>& stretches, int64_t from, int64_t to) {
    auto it = stretches.upper_bound(from);
    if (it != stretches.begin() && std::prev(it)->second >= from) {
        --it;
    }
    while (it != stretches.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = stretches.erase(it);
    }
    stretches[from] = to;
}

// The times that can play, the slow way: every sample, in time order, against every stretch.
Times reference(std::vector<TimeCoverage::Sample> samples,
                const std::map<int64_t, int64_t>& stretches,
                double duration) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    const auto arrived = [&](const TimeCoverage::Sample& s) {
        auto it = stretches.upper_bound(s.begin);
        return it != stretches.begin() && std::prev(it)->first <= s.begin
               && s.end <= std::prev(it)->second;
    };
    Times times;
    bool open = false;
    double from = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (arrived(samples[i])) {
            if (!open) {
                from = i == 0 ? 0.0 : samples[i].seconds;
                open = true;
            }
            continue;
        }
        if (open && std::min(samples[i].seconds, duration) > from) {
            times.emplace_back(from, std::min(samples[i].seconds, duration));
        }
        open = false;
    }
    if (open && duration > from) {
        times.emplace_back(from, duration);
    }
    return times;
}

// Two streams interleaved in the file (video samples of 40 ms, audio ones of 21 ms, each
// written a little ahead of or behind its time), their bytes arriving in random pieces, in
// random order, some before the index is known: after each piece the coverage tells what a walk
// over every sample tells.
TEST(TimeCoverageTest, TellsWhatAWalkOverEverySampleTellsAsRandomPiecesArrive) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<TimeCoverage::Sample> samples;
        int64_t offset = 100;  // the index and headers come first
        double video = 0;
        double audio = 0;
        while (video < 10) {
            const bool isVideo = video <= audio;
            const int64_t size = 1 + static_cast<int64_t>(random() % (isVideo ? 5000 : 400));
            double& clock = isVideo ? video : audio;
            samples.push_back({clock, offset, offset + size});
            clock += isVideo ? 0.040 : 0.021;
            offset += size;
        }
        const double duration = video;
        const int64_t size = offset;
        // Pieces of every size, from single bytes to a tenth of the file, until all is held.
        std::vector<std::pair<int64_t, int64_t>> pieces;
        for (int64_t at = 0; at < size;) {
            const int64_t length = 1 + static_cast<int64_t>(random() % (size / 10));
            pieces.emplace_back(at, std::min(size, at + length));
            at += length;
        }
        std::shuffle(pieces.begin(), pieces.end(), random);
        TimeCoverage coverage(duration);
        std::map<int64_t, int64_t> stretches;
        const size_t indexAfter = random() % pieces.size();
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i == indexAfter) {
                coverage.samples(samples);
            }
            hold(stretches, pieces[i].first, pieces[i].second);
            coverage.stored(stretches, size);
            if (i >= indexAfter) {
                ASSERT_EQ(coverage.times(), reference(samples, stretches, duration))
                        << "round " << round << ", piece " << i;
            }
        }
        EXPECT_EQ(coverage.times(), (Times{{0, duration}}));
    }
}

// Movies whose samples are mostly small with one far larger (1 GiB, as a raw picture or a long
// stretch of uncompressed audio may be), at the start, in the middle or at the end of the file:
// as their bytes arrive in random pieces, the coverage tells what a walk over every sample tells.
TEST(TimeCoverageTest, AHugeSampleCountsOnceWholeAndHidesNoNeighbour) {
    constexpr int64_t kHuge = int64_t{1} << 30;
    std::mt19937 random(11);
    for (const size_t hugeAt : {size_t{0}, size_t{700}, size_t{1499}}) {
        SCOPED_TRACE(hugeAt);
        std::vector<TimeCoverage::Sample> samples;
        int64_t offset = 100;
        for (size_t i = 0; i < 1500; ++i) {
            const int64_t size = i == hugeAt ? kHuge : 1 + static_cast<int64_t>(random() % 2000);
            samples.push_back({0.01 * static_cast<double>(i), offset, offset + size});
            offset += size;
        }
        const double duration = 15;
        const int64_t size = offset;
        // Small pieces over the small samples, a few large ones over the huge sample.
        std::vector<std::pair<int64_t, int64_t>> pieces;
        const auto& huge = samples[hugeAt];
        for (int64_t at = 0; at < size;) {
            const bool inHuge = at >= huge.begin && at < huge.end;
            const int64_t length =
                    1 + static_cast<int64_t>(random() % (inHuge ? kHuge / 5 : 30000));
            pieces.emplace_back(at, std::min(size, at + length));
            at += length;
        }
        std::shuffle(pieces.begin(), pieces.end(), random);
        TimeCoverage coverage(duration);
        coverage.samples(samples);
        std::map<int64_t, int64_t> stretches;
        for (size_t i = 0; i < pieces.size(); ++i) {
            hold(stretches, pieces[i].first, pieces[i].second);
            coverage.stored(stretches, size);
            ASSERT_EQ(coverage.times(), reference(samples, stretches, duration)) << "piece " << i;
        }
        EXPECT_EQ(coverage.times(), (Times{{0, duration}}));
    }
}

// Without an index, the time from the start is where the packets of every stream reach, the
// least over them; a stream announced whose first packet has not arrived covers nothing.
TEST(TimeCoverageTest, PacketsCountFromTheStartOnlyOnceEveryStreamHasArrived) {
    TimeCoverage coverage(10);
    coverage.readsPackets();
    coverage.stored({{0, 5000}}, 10000);
    EXPECT_EQ(coverage.times(), Times{}) << "bytes alone tell nothing once packets are read";
    coverage.expectStream(0);
    coverage.expectStream(1);
    coverage.packet(0, 0, 1);
    coverage.packet(0, 1, 2.5);
    EXPECT_EQ(coverage.times(), Times{}) << "the audio has not been seen yet";
    coverage.packet(1, 0, 2);
    EXPECT_EQ(coverage.times(), (Times{{0, 2}}));
    coverage.packet(1, 2, 4);
    EXPECT_EQ(coverage.times(), (Times{{0, 2.5}}));
    // A stream announced later holds the time where it stands, never taking back what was told.
    coverage.expectStream(2);
    coverage.packet(0, 2.5, 5);
    EXPECT_EQ(coverage.times(), (Times{{0, 2.5}}));
    // A stretch apart from the start counts as its share of the duration.
    coverage.stored({{0, 5000}, {8000, 9000}}, 10000);
    EXPECT_EQ(coverage.times(), (Times{{0, 2.5}, {8, 9}}));
}

// Neither index nor packets: the bytes from the start, and those apart, as shares of the time.
TEST(TimeCoverageTest, WithoutIndexOrPacketsBytesCountAsTheirShareOfTheDuration) {
    TimeCoverage coverage(10);
    coverage.stored({{0, 2500}, {5000, 6000}}, 10000);
    EXPECT_EQ(coverage.times(), (Times{{0, 2.5}, {5, 6}}));
    coverage.stored({{0, 2500}, {5000, 6000}}, -1);
    EXPECT_EQ(coverage.times(), Times{}) << "no share without a size";
}

}  // namespace
}  // namespace pelmar::av::internal
