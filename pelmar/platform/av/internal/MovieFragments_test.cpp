#include "pelmar/platform/av/internal/MovieFragments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

std::string be(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return out;
}

std::string box(const std::string& type, const std::string& payload) {
    return be(payload.size() + 8, 4) + type + payload;
}

constexpr uint32_t kTimescale = 1000;

// Fragment `k` of the one video track: one sample of 1 s from decode time k s, and its media.
std::string fragment(uint64_t k) {
    const std::string tfhd = box("tfhd", be(0, 4) + be(1, 4));
    const std::string tfdt = box("tfdt", be(0x01000000, 4) + be(k * kTimescale, 8));
    const std::string trun = box("trun", be(0x000100, 4) + be(1, 4) + be(kTimescale, 4));
    return box("moof", box("mfhd", be(0, 4) + be(k + 1, 4)) + box("traf", tfhd + tfdt + trun))
           + box("mdat", std::string(8, 'm'));
}

// A fragmented movie of one video track: its movie box, fragment 0, then `indexes` segment
// indexes of `each` references apiece, then a box whose header never arrives (the walk cannot
// step over it), then the fragments the indexes name, 1 s each. Only the indexes find them.
struct Movie {
    std::string bytes;
    // Where the box whose header never arrives lies.
    int64_t holeFrom = 0;
    int64_t holeTo = 0;
    int fragments = 0;
};

Movie movieWith(int indexes, int each) {
    const std::string tkhd = box("tkhd", be(0, 4) + be(0, 8) + be(1, 4) + std::string(64, '\0'));
    const std::string mdhd = box("mdhd", be(0, 4) + be(0, 8) + be(kTimescale, 4) + be(0, 8));
    const std::string hdlr = box("hdlr", be(0, 4) + be(0, 4) + "vide" + std::string(13, '\0'));
    const std::string trak = box("trak", tkhd + box("mdia", mdhd + hdlr));
    const std::string mvex = box(
            "mvex", box("trex", be(0, 4) + be(1, 4) + be(1, 4) + be(0, 4) + be(0, 4) + be(0, 4)));
    Movie movie;
    movie.fragments = 1 + indexes * each;
    movie.bytes =
            box("ftyp", std::string("isom") + be(0, 4)) + box("moov", trak + mvex) + fragment(0);
    const auto fragmentBytes = static_cast<int64_t>(fragment(1).size());
    const std::string filler = box("free", std::string(64, 'f'));
    // The indexes, each as long as the next.
    const int64_t indexBytes = 8 + 4 + 4 + 4 + 4 + 4 + 4 + 12 * each;
    const auto indexesFrom = static_cast<int64_t>(movie.bytes.size());
    const int64_t fragmentsFrom =
            indexesFrom + indexes * indexBytes + static_cast<int64_t>(filler.size());
    for (int i = 0; i < indexes; ++i) {
        const int64_t end = indexesFrom + (i + 1) * indexBytes;
        const int64_t first = fragmentsFrom + int64_t{i} * each * fragmentBytes;
        std::string payload = be(0, 4) + be(1, 4) + be(kTimescale, 4) + be(0, 4)
                              + be(static_cast<uint64_t>(first - end), 4) + be(0, 2)
                              + be(static_cast<uint64_t>(each), 2);
        for (int r = 0; r < each; ++r) {
            payload += be(static_cast<uint64_t>(fragmentBytes), 4) + be(kTimescale, 4)
                       + be(0x90000000, 4);
        }
        movie.bytes += box("sidx", payload);
    }
    movie.holeFrom = static_cast<int64_t>(movie.bytes.size());
    movie.holeTo = movie.holeFrom + 8;
    movie.bytes += filler;
    for (int k = 1; k < movie.fragments; ++k) {
        movie.bytes += fragment(static_cast<uint64_t>(k));
    }
    return movie;
}

struct Walked {
    // Seconds held, over every stretch of time told.
    double seconds = 0;
    int64_t work = 0;
    int64_t tellWork = 0;
};

// Delivers `movie` (all but its hole) in pieces of `piece` bytes (the whole at once when 0),
// the size known or not, advancing the walk after each.
Walked walk(const Movie& movie, int64_t piece, bool sizeKnown, const std::string& folder) {
    auto cache = ByteCache::create(folder);
    const auto size = static_cast<int64_t>(movie.bytes.size());
    EXPECT_TRUE(cache->begin(sizeKnown ? size : -1));
    auto coverage = std::make_shared<TimeCoverage>(static_cast<double>(movie.fragments));
    std::unique_ptr<MovieFragments> fragments;
    const auto deliver = [&](int64_t from, int64_t to) {
        for (int64_t at = from; at < to;) {
            const int64_t next = piece > 0 ? std::min(to, at + piece) : to;
            cache->store(at, reinterpret_cast<const uint8_t*>(movie.bytes.data()) + at,
                         static_cast<size_t>(next - at));
            at = next;
            if (!fragments) {
                fragments = MovieFragments::open(cache, coverage);
            }
            if (fragments) {
                fragments->advance(cache->stretches());
            }
        }
    };
    deliver(0, movie.holeFrom);
    deliver(movie.holeTo, size);
    Walked walked;
    if (!fragments) {
        ADD_FAILURE() << "the movie did not open";
        return walked;
    }
    coverage->stored(cache->stretches(), size);
    for (const auto& [from, to] : coverage->times()) {
        walked.seconds += to - from;
    }
    walked.work = fragments->work();
    walked.tellWork = fragments->tellWork();
    return walked;
}

class MovieFragmentsWalkTest : public ::testing::Test {
protected:
    pelmar::test::TempDir folder_{"movie-fragments-walk"};
};

TEST_F(MovieFragmentsWalkTest, EverySegmentIndexIsReadHoweverItsBytesArrive) {
    // Each index spans more than one 64 KiB piece: the walk passes it before all of it is held.
    const Movie movie = movieWith(5, 6000);

    struct Case {
        const char* name;
        int64_t piece;
        bool sizeKnown;
    };

    const Case cases[] = {
            {"whole", 0, true},
            {"64 KiB pieces", 64 * 1024, true},
            {"64 KiB pieces, the size unknown", 64 * 1024, false},
            {"whole, the size unknown", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(walk(movie, c.piece, c.sizeKnown, folder_.path().string()).seconds,
                    movie.fragments, 1e-6)
                << "every fragment held, each found through its index";
    }
}

TEST_F(MovieFragmentsWalkTest, TheWalksWorkGrowsInStepWithWhatItReads) {
    // Many deliveries, the size unknown: twice the indexes and fragments cost about twice the
    // work, not four times.
    const Movie small = movieWith(8, 1500);
    const Movie large = movieWith(16, 1500);
    const auto folder = folder_.path().string();
    const Walked once = walk(small, 16 * 1024, false, folder);
    const Walked twice = walk(large, 16 * 1024, false, folder);
    EXPECT_NEAR(twice.seconds, large.fragments, 1e-6);
    ASSERT_GT(once.work, 0);
    EXPECT_LT(static_cast<double>(twice.work) / static_cast<double>(once.work), 2.6)
            << once.work << " then " << twice.work;
    // A few looks at each index entry and fragment, whatever the number of deliveries.
    EXPECT_LT(twice.work, 6 * large.fragments);
    // Telling the coverage what the fragments held cover: a few looks at each fragment too, not
    // one at every fragment found at every delivery.
    ASSERT_GT(once.tellWork, 0);
    EXPECT_LT(static_cast<double>(twice.tellWork) / static_cast<double>(once.tellWork), 2.6)
            << once.tellWork << " then " << twice.tellWork;
    EXPECT_LT(twice.tellWork, 6 * large.fragments);
}

// A movie of a video track (1) and a sound track (2), 10,000 ticks a second: its movie box,
// then each fragment's "moof" and "mdat" as given, each part of a fragment one sample from its
// start for its length (ticks).
struct Part {
    uint32_t track;
    uint64_t start;
    uint32_t length;
};

struct TwoTracks {
    std::string bytes;
    // Where each fragment begins, where its "mdat" body begins, and where it ends.
    std::vector<std::tuple<int64_t, int64_t, int64_t>> fragments;
};

TwoTracks twoTracks(const std::vector<std::vector<Part>>& fragments) {
    constexpr uint32_t kTicks = 10000;
    std::string traks;
    std::string trexes;
    for (const uint32_t id : {1u, 2u}) {
        const std::string tkhd =
                box("tkhd", be(0, 4) + be(0, 8) + be(id, 4) + std::string(64, '\0'));
        const std::string mdhd = box("mdhd", be(0, 4) + be(0, 8) + be(kTicks, 4) + be(0, 8));
        const std::string hdlr = box(
                "hdlr", be(0, 4) + be(0, 4) + (id == 1 ? "vide" : "soun") + std::string(13, '\0'));
        traks += box("trak", tkhd + box("mdia", mdhd + hdlr));
        trexes += box("trex", be(0, 4) + be(id, 4) + be(1, 4) + be(0, 4) + be(0, 4) + be(0, 4));
    }
    TwoTracks movie;
    movie.bytes =
            box("ftyp", std::string("isom") + be(0, 4)) + box("moov", traks + box("mvex", trexes));
    for (const auto& parts : fragments) {
        std::string trafs;
        for (const Part& part : parts) {
            trafs += box("traf",
                         box("tfhd", be(0, 4) + be(part.track, 4))
                                 + box("tfdt", be(0x01000000, 4) + be(part.start, 8))
                                 + box("trun", be(0x000100, 4) + be(1, 4) + be(part.length, 4)));
        }
        const auto begin = static_cast<int64_t>(movie.bytes.size());
        movie.bytes += box("moof", box("mfhd", be(0, 4) + be(1, 4)) + trafs)
                       + box("mdat", std::string(8, 'm'));
        const auto end = static_cast<int64_t>(movie.bytes.size());
        movie.fragments.emplace_back(begin, end - 8, end);
    }
    return movie;
}

TEST_F(MovieFragmentsWalkTest, TellsTheTimesEveryTrackHoldsAsFragmentsArriveInAnyOrder) {
    // Fragments of both tracks, of one track alone, one starting half a millisecond after the
    // one before ends (they touch), and one apart.
    const TwoTracks movie = twoTracks({
            {{1, 0, 10000}, {2, 0, 10000}},
            {{1, 10000, 10000}},
            {{2, 10000, 10000}},
            {{1, 20000, 10000}, {2, 20000, 10000}},
            {{1, 30005, 9995}, {2, 30005, 9995}},
            {{1, 50000, 10000}, {2, 50000, 10000}},
    });
    using Times = std::vector<std::pair<double, double>>;

    // The fragments' bodies, in the order they arrive, and the times held after each.
    struct Step {
        size_t fragment;
        Times times;
    };

    const Step steps[] = {
            {5, {{5, 6}}},
            {2, {{5, 6}}},
            {4, {{3.0005, 4}, {5, 6}}},
            {1, {{1, 2}, {3.0005, 4}, {5, 6}}},
            {3, {{1, 4}, {5, 6}}},
            {0, {{0, 6}}},
    };
    auto cache = ByteCache::create(folder_.path().string());
    const auto size = static_cast<int64_t>(movie.bytes.size());
    ASSERT_TRUE(cache->begin(size));
    const auto store = [&](int64_t from, int64_t to) {
        ASSERT_TRUE(cache->store(from, reinterpret_cast<const uint8_t*>(movie.bytes.data()) + from,
                                 static_cast<size_t>(to - from)));
    };
    // The movie box and every fragment's head: the walk finds them all.
    store(0, std::get<0>(movie.fragments.front()));
    for (const auto& [begin, body, end] : movie.fragments) {
        store(begin, body);
    }
    auto coverage = std::make_shared<TimeCoverage>(6.0);
    auto fragments = MovieFragments::open(cache, coverage);
    ASSERT_TRUE(fragments);
    fragments->advance(cache->stretches());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fragment);
        store(std::get<1>(movie.fragments[step.fragment]),
              std::get<2>(movie.fragments[step.fragment]));
        fragments->advance(cache->stretches());
        coverage->stored(cache->stretches(), size);
        const Times times = coverage->times();
        ASSERT_EQ(times.size(), step.times.size());
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i].first, step.times[i].first, 1e-9);
            EXPECT_NEAR(times[i].second, step.times[i].second, 1e-9);
        }
    }
}

}  // namespace
}  // namespace pelmar::av::internal
