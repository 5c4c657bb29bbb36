#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/MovieFragments.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"
#include "testing/CountingMovie.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

using Times = std::vector<std::pair<double, double>>;

// A 6 s fragmented movie (10 fps, a key frame and so a fragment each second, a tone alongside)
// as ffmpeg writes it: a movie box, the fragments, and the fragment index at the end.
struct Movie {
    std::string bytes;
    // Where each top-level box begins, with its type.
    std::vector<std::pair<int64_t, std::string>> boxes;

    // Where the `n`-th "moof" begins, and where the "mdat" after it ends.
    std::pair<int64_t, int64_t> fragment(int n) const {
        for (size_t i = 0; i + 1 < boxes.size(); ++i) {
            if (boxes[i].second == "moof" && n-- == 0) {
                return {boxes[i].first, i + 2 < boxes.size() ? boxes[i + 2].first
                                                             : static_cast<int64_t>(bytes.size())};
            }
        }
        return {-1, -1};
    }

    int64_t indexAt() const { return boxes.back().first; }
};

// The movies: as ffmpeg writes it; with a segment index up front too ("sidx"), as streaming
// servers write them; with a segment index and no fragment index at the end; and cut from a
// longer one (its first fragment and its fragment index gone: it starts at decode time 1 s).
enum class Kind { Plain, SegmentIndex, SegmentIndexOnly, Cut };

// How the bytes held are picked, as a list of stretches of the movie.
struct Case {
    const char* name;
    Kind kind;
    std::vector<std::pair<int64_t, int64_t>> (*held)(const Movie& movie);
    // The time from the start, then the times held apart from it (whole seconds: each
    // fragment's sound may start or end a sound frame off).
    double fromStart;
    Times apart;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class MovieFragmentsTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("movie-fragments");
        for (const Kind kind : {Kind::Plain, Kind::SegmentIndex, Kind::SegmentIndexOnly}) {
            pelmar::test::CountingMovie counting;
            counting.seconds = 6;
            counting.rate = 10;
            counting.size = "160x120";
            counting.keyFrameInterval = 10;
            counting.audio = true;
            counting.extra = std::string("-movflags frag_keyframe+empty_moov")
                             + (kind == Kind::SegmentIndex       ? "+global_sidx"
                                : kind == Kind::SegmentIndexOnly ? "+global_sidx+skip_trailer"
                                                                 : "");
            const auto file =
                    folder_->path() / ("movie" + std::to_string(static_cast<int>(kind)) + ".mp4");
            if (counting.write(file).status != 0) {
                continue;
            }
            std::ifstream in(file, std::ios::binary);
            movies_[kind] =
                    boxesOf({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        }
        const Movie& plain = movies_[Kind::Plain];
        if (plain.boxes.size() > 3) {
            const auto [first, second] =
                    std::pair{plain.fragment(0).first, plain.fragment(1).first};
            movies_[Kind::Cut] = boxesOf(plain.bytes.substr(0, first)
                                         + plain.bytes.substr(second, plain.indexAt() - second));
        }
    }

    static Movie boxesOf(std::string bytes) {
        Movie movie;
        movie.bytes = std::move(bytes);
        for (size_t at = 0; at + 8 <= movie.bytes.size();) {
            uint64_t size = 0;
            for (size_t i = 0; i < 4; ++i) {
                size = (size << 8) | static_cast<uint8_t>(movie.bytes[at + i]);
            }
            movie.boxes.emplace_back(static_cast<int64_t>(at), movie.bytes.substr(at + 4, 4));
            if (size < 8) {
                break;
            }
            at += size;
        }
        return movie;
    }

    static void TearDownTestSuite() { folder_.reset(); }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::map<Kind, Movie> movies_;
};

// The movie box and what comes before the first fragment.
std::pair<int64_t, int64_t> head(const Movie& movie) {
    return {0, movie.fragment(0).first};
}

// The first bytes of fragment `n`: its "moof" box and the header of its "mdat".
std::pair<int64_t, int64_t> fragmentHead(const Movie& movie, int n) {
    const int64_t moof = movie.fragment(n).first;
    int64_t mdat = moof;
    for (const auto& [at, type] : movie.boxes) {
        if (at > moof) {
            mdat = at;
            break;
        }
    }
    return {moof, mdat + 16};
}

// What opening the movie reads: the head, and the first fragment's head.
std::vector<std::pair<int64_t, int64_t>> opened(const Movie& movie) {
    return {head(movie), fragmentHead(movie, 0)};
}

// The fragment index, to the end of the file.
std::pair<int64_t, int64_t> index(const Movie& movie) {
    return {movie.indexAt(), static_cast<int64_t>(movie.bytes.size())};
}

// What opening the movie reads, fragment 3 whole, and the fragment index.
std::vector<std::pair<int64_t, int64_t>> openedWithFragment3AndIndex(const Movie& movie) {
    auto held = opened(movie);
    held.push_back(movie.fragment(3));
    held.push_back(index(movie));
    return held;
}

// The head, and the head of every fragment.
std::vector<std::pair<int64_t, int64_t>> headers(const Movie& movie) {
    std::vector<std::pair<int64_t, int64_t>> held{head(movie)};
    for (int n = 0; movie.fragment(n).first >= 0; ++n) {
        held.push_back(fragmentHead(movie, n));
    }
    return held;
}

const Case kCases[] = {
        {"OnlyTheHeadersOfEveryFragmentAndTheIndex",
         Kind::Plain,
         [](const Movie& movie) {
             auto held = headers(movie);
             held.push_back(index(movie));
             return held;
         },
         0,
         {}},
        {"AFragmentFarAheadFoundByTheIndex", Kind::Plain, openedWithFragment3AndIndex, 0, {{3, 4}}},
        {"AFragmentFarAheadFoundByTheIndexAfterASegmentIndex",
         Kind::SegmentIndex,
         openedWithFragment3AndIndex,
         0,
         {{3, 4}}},
        {"FragmentsFromTheStartAndOneFoundOverTheHeadersBetween",
         Kind::Plain,
         [](const Movie& movie) {
             auto held = headers(movie);
             held.push_back(movie.fragment(0));
             held.push_back(movie.fragment(1));
             held.push_back(movie.fragment(4));
             return held;
         },
         2,
         {{4, 5}}},
        {"AFragmentWithoutItsHeadCountsForNothing",
         Kind::Plain,
         [](const Movie& movie) {
             const auto [moof, end] = movie.fragment(2);
             auto held = opened(movie);
             held.emplace_back(moof + 1, end);
             held.push_back(index(movie));
             return held;
         },
         0,
         {}},
        {"AFragmentFarAheadFoundByTheSegmentIndexAlone",
         Kind::SegmentIndexOnly,
         [](const Movie& movie) {
             auto held = opened(movie);
             held.push_back(movie.fragment(3));
             return held;
         },
         0,
         {{3, 4}}},
        {"AMovieCutFromALongerOneCountsFromItsFirstFragment",
         Kind::Cut,
         [](const Movie& movie) {
             auto held = headers(movie);
             held.push_back(movie.fragment(0));
             held.push_back(movie.fragment(1));
             held.push_back(movie.fragment(3));
             return held;
         },
         2,
         {{3, 4}}},
};

TEST_P(MovieFragmentsTest, TellsTheTimesOfTheFragmentsHeldWhole) {
    const Case& c = GetParam();
    const Movie& movie = movies_[c.kind];
    ASSERT_GE(movie.boxes.size(), 12u) << "five fragments or more";
    ASSERT_EQ(movie.boxes.back().second == "mfra",
              c.kind == Kind::Plain || c.kind == Kind::SegmentIndex)
            << "a fragment index";

    auto cache = ByteCache::create(folder_->path().string());
    ASSERT_TRUE(cache->begin(static_cast<int64_t>(movie.bytes.size())));
    for (const auto& [from, to] : c.held(movie)) {
        ASSERT_TRUE(cache->store(from, reinterpret_cast<const uint8_t*>(movie.bytes.data()) + from,
                                 static_cast<size_t>(to - from)));
    }
    auto coverage = std::make_shared<TimeCoverage>(6.0);
    auto fragments = MovieFragments::open(cache, coverage);
    ASSERT_TRUE(fragments);
    fragments->advance(cache->stretches());
    coverage->stored(cache->stretches(), static_cast<int64_t>(movie.bytes.size()));

    // A sound frame is about 23 ms.
    constexpr double kSoundFrame = 0.05;
    Times apart;
    double fromStart = 0;
    for (const auto& [from, to] : coverage->times()) {
        if (from == 0) {
            fromStart = to;
        } else {
            apart.emplace_back(from, to);
        }
    }
    EXPECT_NEAR(fromStart, c.fromStart, kSoundFrame);
    ASSERT_EQ(apart.size(), c.apart.size());
    for (size_t i = 0; i < apart.size(); ++i) {
        EXPECT_NEAR(apart[i].first, c.apart[i].first, kSoundFrame);
        EXPECT_NEAR(apart[i].second, c.apart[i].second, kSoundFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(Held,
                         MovieFragmentsTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& held) {
                             return std::string(held.param.name);
                         });

}  // namespace
}  // namespace pelmar::av::internal
