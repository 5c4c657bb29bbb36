extern "C" {
#include <libavutil/error.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FurtherFetch.h"
#include "pelmar/platform/av/testing/FrameColours.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/CountingMovie.h"
#include "testing/RunProgram.h"
#include "testing/ScriptedHttpServer.h"
#include "testing/TempDir.h"

namespace pelmar::av::internal {
namespace {

using dispatch::RunLoop;
using ::testing::HasSubstr;
using TCS = Player::TimeControlStatus;

// What a server does to one of the files it serves.
enum class Fault {
    None,
    // The first kBrokenAnswers answers for it are cut off before their body.
    DownForAWhile,
    // Every answer for it is cut off before its body.
    DownForGood,
    // It accepts the request and never answers.
    Silent,
    // It answers with header lines that do not end.
    EndlessHeader,
};

constexpr int kBrokenAnswers = 3;

// A 6 s movie whose every frame is its own flat colour (10 fps, a key frame each second), as HLS
// with 1 s segments: "/plain/list.m3u8" (seg0.ts ... seg5.ts), "/aes/list.m3u8" (AES-128, its key
// at "/aes/key.bin") and "/master.m3u8", which names "plain/list.m3u8" as its variant; and 6 s of
// a tone alone as "/audio/list.m3u8". Each test
// serves the files from its own scripted server, which lets one of them misbehave.
class FurtherFetchTest : public dispatch::test::MainLoopFixture {
protected:
    static constexpr int kRate = 10;

    static void SetUpTestSuite() {
        folder_ = std::make_unique<pelmar::test::TempDir>("further-fetch");
        const auto dir = folder_->path();
        const auto movie = dir / "counting.mp4";
        pelmar::test::CountingMovie counting;
        counting.seconds = 6;
        counting.rate = kRate;
        counting.keyFrameInterval = kRate;
        if (counting.write(movie).status != 0) {
            return;
        }
        std::filesystem::create_directories(dir / "plain");
        std::filesystem::create_directories(dir / "aes");
        std::ofstream(dir / "aes" / "key.bin") << "0123456789abcdef";
        std::ofstream(dir / "key.info") << "key.bin\n"
                                        << (dir / "aes" / "key.bin").string() << "\n";
        const std::string hls = "-nostdin -v error -y -i '" + movie.string()
                                + "' -c copy -f hls -hls_time 1 -hls_list_size 0 ";
        if (pelmar::test::RunProgram("ffmpeg", hls + "-hls_segment_filename '"
                                                       + (dir / "plain").string() + "/seg%d.ts' '"
                                                       + (dir / "plain" / "list.m3u8").string()
                                                       + "'")
                            .status
                    != 0
            || pelmar::test::RunProgram(
                       "ffmpeg", hls + "-hls_key_info_file '" + (dir / "key.info").string()
                                         + "' -hls_segment_filename '" + (dir / "aes").string()
                                         + "/seg%d.ts' '" + (dir / "aes" / "list.m3u8").string()
                                         + "'")
                               .status
                       != 0) {
            return;
        }
        // The same 6 s as a tone alone, in segments of 1 s.
        std::filesystem::create_directories(dir / "audio");
        if (pelmar::test::RunProgram(
                    "ffmpeg",
                    "-nostdin -v error -y -f lavfi -i sine=frequency=440:duration=6 -c:a aac "
                    "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename '"
                            + (dir / "audio").string() + "/seg%d.ts' '"
                            + (dir / "audio" / "list.m3u8").string() + "'")
                    .status
            != 0) {
            return;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const auto relative = std::filesystem::relative(entry.path(), dir).string();
            if (entry.is_regular_file()
                && (relative.starts_with("plain/") || relative.starts_with("aes/")
                    || relative.starts_with("audio/"))) {
                std::ifstream in(entry.path(), std::ios::binary);
                files_["/" + relative].assign(std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>());
            }
        }
        files_["/master.m3u8"] = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nplain/list.m3u8\n";
        colours_ = test::MovieProbe::pixels(movie, 160, 120);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        MainLoopFixture::SetUp();
        ASSERT_TRUE(files_.contains("/plain/seg5.ts"));
        ASSERT_TRUE(files_.contains("/aes/key.bin"));
        ASSERT_TRUE(files_.contains("/audio/seg3.ts"));
        ASSERT_EQ(colours_.size(), 60u);
    }

    // Serves the files, `faulty` as `fault` says.
    class Server {
    public:
        Server(std::string faulty, Fault fault)
            : faulty_(std::move(faulty)),
              fault_(fault),
              server_([this](const pelmar::test::ScriptedRequest& request) {
                  return answer(request);
              }) {}

        ~Server() {
            {
                std::lock_guard lock(mutex_);
                released_ = true;
            }
            released.notify_all();
            server_.stop();
            if (outage_.joinable()) {
                outage_.join();
            }
        }

        std::string url(const std::string& path) const { return server_.url(path); }

        // How often a path starting with `prefix` was asked for.
        int requestsFor(const std::string& prefix) const {
            int count = 0;
            for (const auto& request : server_.requests()) {
                count += request.target.starts_with(prefix) ? 1 : 0;
            }
            return count;
        }

        // From the first request for the faulty file on, the whole server is down for
        // `downtime` (connections refused), as a restarting server is.
        void goDownAtFaultyFileFor(std::chrono::milliseconds downtime) { downtime_ = downtime; }

        std::condition_variable released;

    private:
        pelmar::test::ScriptedReply answer(const pelmar::test::ScriptedRequest& request) {
            const std::string path = request.target.substr(0, request.target.find('?'));
            const auto found = files_.find(path);
            if (found == files_.end()) {
                return pelmar::test::ScriptedReply::make(404, "");
            }
            auto reply = pelmar::test::ScriptedReply::make(200, found->second);
            if (!path.starts_with(faulty_)) {
                return reply;
            }
            const int seen = ++faultyRequests_;
            if (downtime_.count() > 0) {
                if (seen == 1) {
                    outage_ = std::thread([this] { server_.refuseConnectionsFor(downtime_); });
                    reply.cutAfter = 0;
                }
                return reply;
            }
            switch (fault_) {
                case Fault::None:
                    break;
                case Fault::DownForAWhile:
                    if (seen <= kBrokenAnswers) {
                        reply.cutAfter = 0;
                    }
                    break;
                case Fault::DownForGood:
                    reply.cutAfter = 0;
                    break;
                case Fault::Silent: {
                    std::unique_lock lock(mutex_);
                    released.wait_for(lock, std::chrono::seconds(90), [this] { return released_; });
                    reply.cutAfter = 0;
                    break;
                }
                case Fault::EndlessHeader:
                    // Far more than any client should take: as good as endless.
                    for (int i = 0; i < 200000; ++i) {
                        reply.headers.emplace_back("X-Line-" + std::to_string(i),
                                                   std::string(40, 'x'));
                    }
                    break;
            }
            return reply;
        }

        const std::string faulty_;
        const Fault fault_;
        std::chrono::milliseconds downtime_{0};
        std::atomic<int> faultyRequests_{0};
        std::thread outage_;
        std::mutex mutex_;
        bool released_ = false;
        pelmar::test::ScriptedHttpServer server_;
    };

    // Whether `picture` (BGRA) shows the frame due at `seconds`.
    static ::testing::AssertionResult showsFrameAt(const image::Bitmap* picture, double seconds) {
        return test::showsFrameAt(colours_, kRate, picture, seconds);
    }

    struct Outcome {
        bool ended = false;
        bool failed = false;
        std::string error;
        int failureNotices = 0;
        int waits = 0;
    };

    // Plays `url` from its start on the manual clock, a quarter second at a time, checking each
    // picture shown while it plays; waits (in real time) while the player waits; ends at its end
    // or its failure.
    static Outcome play(const std::string& url) {
        Outcome outcome;
        auto item = PlayerItem::create(url);
        auto failures = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemFailedToPlayToEndTimeNotification), item,
                [&] { ++outcome.failureNotices; });
        auto ends = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemDidPlayToEndTimeNotification), item,
                [&] { outcome.ended = true; });
        auto player = std::make_shared<Player>(item);
        // Every time playback stops to wait, however short the wait.
        auto waits = player->timeControlStatus.observe([&](const auto& change) {
            if (change.oldValue == TCS::Playing && change.newValue
                && *change.newValue == TCS::WaitingToPlayAtSpecifiedRate) {
                ++outcome.waits;
            }
        });
        player->play();
        const auto failed = [&] { return item->status.get() == PlayerItem::Status::Failed; };
        const auto playingOrFailed = [&] {
            return failed() || player->timeControlStatus.get() == TCS::Playing;
        };
        constexpr double kBound = 60;
        EXPECT_TRUE(RunLoop::runUntil(playingOrFailed, kBound));
        RunLoop::advance(0.05);
        for (int step = 0; step < 200 && !outcome.ended && !failed(); ++step) {
            if (player->timeControlStatus.get() != TCS::Playing) {
                EXPECT_TRUE(RunLoop::runUntil(playingOrFailed, kBound));
                continue;
            }
            const auto picture = player->currentPicture(160, 120);
            // What the item told while the picture was awaited (a wait for a file) comes first:
            // a player that waits shows the last picture, not the one due.
            RunLoop::runUntilIdle();
            if (failed() || player->timeControlStatus.get() != TCS::Playing) {
                continue;
            }
            EXPECT_TRUE(showsFrameAt(picture.get(), player->currentTime().seconds()));
            RunLoop::advance(0.25);
        }
        if (failed()) {
            RunLoop::runUntil([&] { return outcome.failureNotices > 0; }, kBound);
        }
        outcome.failed = failed();
        if (const auto error = item->error()) {
            outcome.error = error->message;
        }
        player.reset();
        item.reset();
        return outcome;
    }

    static inline std::unique_ptr<pelmar::test::TempDir> folder_;
    static inline std::map<std::string, std::string> files_;
    static inline std::vector<std::array<int, 3>> colours_;
};

// Each further file of an item (a variant playlist, a key, a segment) comes by the same rules:
// a server that breaks off a few times is asked again and the item gets ready; one down for good,
// one that accepts and never answers, and one whose header does not end fail the item within
// bounded time, with an error that names the file and says why. All rows load at once.
TEST_F(FurtherFetchTest, EachFurtherFileIsAskedAgainOrFailsTheItemNamingIt) {
    const struct Road {
        const char* name;
        const char* movie;
        const char* faulty;
    } roads[] = {
            {"variant playlist", "/master.m3u8", "/plain/list.m3u8"},
            {"key", "/aes/list.m3u8", "/aes/key.bin"},
            {"segment", "/plain/list.m3u8", "/plain/seg0.ts"},
    };

    const struct {
        const char* name;
        Fault fault;
        const char* why;  // empty: the item gets ready
    } faults[] = {
            {"down for a while", Fault::DownForAWhile, ""},
            {"down for good", Fault::DownForGood, "broke off"},
            {"silent", Fault::Silent, "sent nothing"},
            {"endless header", Fault::EndlessHeader, "bytes of header fields"},
    };

    struct Row {
        std::string name;
        const Road* road;
        std::string why;
        std::unique_ptr<Server> server;
        std::shared_ptr<PlayerItem> item;
    };

    std::vector<Row> rows;
    for (const auto& road : roads) {
        for (const auto& fault : faults) {
            Row row{std::string(road.name) + ", " + fault.name, &road, fault.why,
                    std::make_unique<Server>(road.faulty, fault.fault), nullptr};
            row.item = PlayerItem::create(row.server->url(road.movie));
            row.item->load();
            rows.push_back(std::move(row));
        }
    }
    const auto settled = [&] {
        return std::all_of(rows.begin(), rows.end(), [](const Row& row) {
            return row.item->status.get() != PlayerItem::Status::Unknown;
        });
    };
    // The silence time-out and the back-off of every attempt, with room to spare.
    EXPECT_TRUE(RunLoop::runUntil(settled, 60));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = row.item->error();
        if (row.why.empty()) {
            EXPECT_EQ(row.item->status.get(), PlayerItem::Status::ReadyToPlay)
                    << (error ? error->message : "");
            EXPECT_GT(row.server->requestsFor(row.road->faulty), kBrokenAnswers);
        } else {
            EXPECT_EQ(row.item->status.get(), PlayerItem::Status::Failed);
            ASSERT_TRUE(error);
            EXPECT_THAT(error->message, HasSubstr(row.server->url(row.road->faulty)));
            EXPECT_THAT(error->message, HasSubstr(row.why));
        }
    }
}

// A segment server that goes down mid-play: for 3 s, what was read ahead carries the player
// through (or it waits with the last picture) and it plays on, every picture right, to the end; for
// good, or frozen (it accepts and never answers), the item fails, telling its error, which names
// the segment, and never ends as if played.
TEST_F(FurtherFetchTest, APlayingItemWaitsOutASegmentOutageOrFailsNamingTheSegment) {
    {
        SCOPED_TRACE("down for 3 s");
        Server server("/plain/seg4.ts", Fault::None);
        server.goDownAtFaultyFileFor(std::chrono::seconds(3));
        const Outcome outcome = play(server.url("/plain/list.m3u8"));
        EXPECT_TRUE(outcome.ended);
        EXPECT_FALSE(outcome.failed) << outcome.error;
        EXPECT_EQ(outcome.failureNotices, 0);
        EXPECT_GE(server.requestsFor("/plain/seg5.ts"), 1);
    }
    for (const auto& [name, fault, why] :
         {std::tuple{"down for good", Fault::DownForGood, "broke off"},
          std::tuple{"frozen", Fault::Silent, "sent nothing"}}) {
        SCOPED_TRACE(name);
        Server server("/plain/seg4.ts", fault);
        const Outcome outcome = play(server.url("/plain/list.m3u8"));
        EXPECT_FALSE(outcome.ended);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failureNotices, 1);
        EXPECT_THAT(outcome.error, HasSubstr(server.url("/plain/seg4.ts")));
        EXPECT_THAT(outcome.error, HasSubstr(why));
    }
}

// Nobody paints the pictures (a tone alone, or a movie without a layer): the player plays what
// the item's read stage holds, so when a segment can never be fetched the time stands where the
// held media ends, the loaded time never claims more, and the item fails naming the segment
// rather than playing a clock to the end.
TEST_F(FurtherFetchTest, AnItemNobodyPaintsStopsWhereItsHeldMediaEnds) {
    for (const auto& [name, list, faulty] :
         {std::tuple{"a tone alone", "/audio/list.m3u8", "/audio/seg3.ts"},
          std::tuple{"a movie without a layer", "/plain/list.m3u8", "/plain/seg3.ts"}}) {
        SCOPED_TRACE(name);
        Server server(faulty, Fault::DownForGood);
        auto item = PlayerItem::create(server.url(list));
        int ends = 0;
        auto ended = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemDidPlayToEndTimeNotification), item, [&] { ++ends; });
        double loaded = 0;
        auto ranges = item->loadedTimeRanges.observe([&](const auto& change) {
            if (change.newValue) {
                for (const auto& range : *change.newValue) {
                    loaded = std::max(loaded, range.end().seconds());
                }
            }
        });
        auto player = std::make_shared<Player>(item);
        player->play();
        const auto failed = [&] { return item->status.get() == PlayerItem::Status::Failed; };
        // The clock runs on in quarter seconds, far past the movie's end, while the segment is
        // asked for again and again.
        for (int step = 0; step < 80 && !failed(); ++step) {
            RunLoop::advance(0.25);
            RunLoop::runUntil([] { return false; }, 0.02);
        }
        ASSERT_TRUE(RunLoop::runUntil(failed, 60));
        EXPECT_EQ(ends, 0);
        EXPECT_LE(player->currentTime().seconds(), 3.1);
        EXPECT_GT(loaded, 1.0) << "what was held counts as loaded";
        EXPECT_LE(loaded, 3.1) << "loaded past the segment that never came";
        ASSERT_TRUE(item->error());
        EXPECT_THAT(item->error()->message, HasSubstr(server.url(faulty)));
    }
}

// A seek back into what is held while a segment's server says nothing shows the time sought
// straight away: the wait for the missing segment is given up, not waited out.
TEST_F(FurtherFetchTest, ASeekDuringASegmentOutageShowsAHeldTimeAtOnce) {
    Server server("/plain/seg4.ts", Fault::Silent);
    auto item = PlayerItem::create(server.url("/plain/list.m3u8"));
    auto player = std::make_shared<Player>(item);
    player->play();
    const auto failed = [&] { return item->status.get() == PlayerItem::Status::Failed; };
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }, 30));
    // Painted as it plays until it waits at the missing segment.
    for (int step = 0; step < 40; ++step) {
        (void)player->currentPicture(160, 120);
        RunLoop::runUntilIdle();
        if (player->timeControlStatus.get() != TCS::Playing) {
            break;
        }
        RunLoop::advance(0.25);
    }
    ASSERT_EQ(player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate);
    ASSERT_GE(player->currentTime().seconds(), 3.5);
    ASSERT_FALSE(failed());

    bool done = false;
    bool finished = false;
    player->seek(media::Time::makeWithSeconds(1.0, 600), [&](bool result) {
        done = true;
        finished = result;
    });
    std::shared_ptr<const image::Bitmap> picture;
    ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                picture = player->currentPicture(160, 120);
                return failed() || (done && showsFrameAt(picture.get(), 1.0));
            },
            30));
    EXPECT_FALSE(failed()) << "the seek waited until the segment's fetch gave up";
    EXPECT_TRUE(finished);
    EXPECT_EQ(player->timeControlStatus.get(), TCS::Playing);
}

// The bytes of a further file, read through its reader.
std::string contents(const HeldFile& file) {
    std::string out(static_cast<size_t>(file.size), '\0');
    int64_t at = 0;
    while (at < file.size) {
        const int got = file.read(at, reinterpret_cast<uint8_t*>(out.data() + at),
                                  static_cast<int>(file.size - at));
        if (got <= 0) {
            break;
        }
        at += got;
    }
    out.resize(static_cast<size_t>(at));
    return out;
}

// A byte range (HLS EXT-X-BYTERANGE) is what comes back however the server answers it: a 206 for
// it, a 206 that ends short or is cut part-way (asked again from its first missing byte), a 206
// that starts before it, the whole file (left once the last byte wanted came, however the rest
// comes), or bytes that trickle in slowly. A server that refuses the connection, an unknown host
// name and a file gone (410) fail the fetch, each named for what it is.
TEST(FurtherFetchRangeTest, ARangeComesBackWholeOrTheFetchFailsNamingWhy) {
    std::string file(1000, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>('a' + i % 26);
    }
    const std::string wanted = file.substr(100, 100);
    const auto firstAsked = [](const pelmar::test::ScriptedRequest& request) {
        const auto range = request.header("Range").value_or("bytes=0-");
        return std::atoll(range.c_str() + 6);
    };
    const auto partial = [&](int64_t from, int64_t to) {
        auto reply = pelmar::test::ScriptedReply::make(
                206, file.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1)));
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-"
                                                            + std::to_string(to) + "/"
                                                            + std::to_string(file.size()));
        return reply;
    };
    // Set once the test is done with a server that holds an answer back.
    std::atomic<bool> released{false};
    const pelmar::test::TempDir folder("further-range");

    const struct {
        const char* name;
        std::function<pelmar::test::ScriptedReply(int index, int64_t first)> answer;
        std::vector<int64_t> asked;  // the first byte of each request
        int averror;                 // 0: the range comes back
        const char* why;
        const char* url = nullptr;  // instead of the server's
    } cases[] = {
            {"answered as asked",
             [&](int, int64_t first) { return partial(first, 199); },
             {100},
             0,
             ""},
            {"a 206 that ends short of the range",
             [&](int, int64_t first) { return partial(first, std::min<int64_t>(first + 49, 199)); },
             {100, 150},
             0,
             ""},
            {"cut part-way, then asked again",
             [&](int index, int64_t first) {
                 auto reply = partial(first, 199);
                 if (index == 0) {
                     reply.writeSize = 10;
                     reply.cutAfter = 30;
                 }
                 return reply;
             },
             {100, 130},
             0,
             ""},
            {"a 206 from an earlier byte",
             [&](int, int64_t first) { return partial(first - 10, 199); },
             {100},
             0,
             ""},
            {"the whole file, its end held back",
             [&](int, int64_t) {
                 auto reply = pelmar::test::ScriptedReply::make(200, file);
                 reply.writeSize = 100;
                 reply.beforeWrite = [&released](size_t sent) {
                     for (int i = 0; sent >= 300 && i < 3000 && !released; ++i) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     }
                 };
                 return reply;
             },
             {100},
             0,
             ""},
            {"trickled slowly",
             [&](int, int64_t first) {
                 auto reply = partial(first, 199);
                 reply.writeSize = 1;
                 reply.beforeWrite = [](size_t) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(15));
                 };
                 return reply;
             },
             {100},
             0,
             ""},
            {"gone (410)",
             [&](int, int64_t) { return pelmar::test::ScriptedReply::make(410, "gone"); },
             {100},
             AVERROR_HTTP_NOT_FOUND,
             "HTTP 410"},
            {"a refused connection",
             nullptr,
             {},
             AVERROR(ECONNREFUSED),
             "connection was refused",
             "http://127.0.0.1:1/media.ts"},
            {"an unknown host name",
             nullptr,
             {},
             AVERROR(EHOSTUNREACH),
             "host name was not found",
             "http://no-such-host.invalid/media.ts"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        released = false;
        std::atomic<int> index{0};
        pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest& request) {
            return c.answer(index++, firstAsked(request));
        });
        FurtherFetch::Request request;
        request.url = c.url != nullptr ? c.url : server.url("/media.ts");
        request.folder = folder.path().string();
        request.offset = 100;
        request.end = 200;
        request.limits.timeoutSeconds = 2;
        request.limits.firstBackOff = std::chrono::milliseconds(10);
        const auto result = FurtherFetch::fetch(request);
        released = true;
        std::vector<int64_t> asked;
        for (const auto& sent : server.requests()) {
            asked.push_back(firstAsked(sent));
            // Nothing past the range is asked for.
            EXPECT_THAT(sent.header("Range").value_or(""), ::testing::EndsWith("-199"));
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(result.averror, c.averror) << result.why;
        if (c.averror == 0) {
            ASSERT_TRUE(result.file);
            EXPECT_EQ(contents(*result.file), wanted);
        } else {
            EXPECT_THAT(result.why, HasSubstr(c.why));
            EXPECT_FALSE(result.file);
        }
    }
}

// A further file is as large and takes as long as it does: a file larger than 64 MiB comes back
// whole, and nothing of it is held in memory to be handed over.
TEST(FurtherFetchRangeTest, ALargeFileComesBackWhole) {
    std::string file(size_t{65} * 1024 * 1024, '\0');
    for (size_t i = 0; i < file.size(); i += 4093) {
        file[i] = static_cast<char>(i / 4093);
    }
    pelmar::test::ScriptedHttpServer server([&](const pelmar::test::ScriptedRequest& request) {
        const auto range = request.header("Range");
        if (!range) {
            return pelmar::test::ScriptedReply::make(200, file);
        }
        const int64_t first = std::atoll(range->c_str() + 6);
        const auto dash = range->find('-');
        int64_t last = static_cast<int64_t>(file.size()) - 1;
        if (dash + 1 < range->size()) {
            last = std::min<int64_t>(last, std::atoll(range->c_str() + dash + 1));
        }
        auto reply = pelmar::test::ScriptedReply::make(
                206,
                file.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-"
                                                            + std::to_string(last) + "/"
                                                            + std::to_string(file.size()));
        return reply;
    });
    const pelmar::test::TempDir folder("further-large");
    FurtherFetch::Request request;
    request.url = server.url("/large.ts");
    request.folder = folder.path().string();
    const auto result = FurtherFetch::fetch(request);
    ASSERT_EQ(result.averror, 0) << result.why;
    ASSERT_TRUE(result.file);
    EXPECT_EQ(result.file->size, static_cast<int64_t>(file.size()));
    EXPECT_TRUE(contents(*result.file) == file);
}

}  // namespace
}  // namespace pelmar::av::internal
