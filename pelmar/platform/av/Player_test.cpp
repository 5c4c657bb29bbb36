/*
 * Tests Player and QueuePlayer under a main-loop fixture whose RunLoop clock is advanced by hand,
 * so playback time, item ends and periodic callbacks can be checked against exact seconds. Items
 * are built over in-memory compositions of a given length, while paths that do not exist give
 * items that fail to load. EndLog and FailureLog collect the default NotificationCenter's end and
 * failure notices by sender, and the fixture's record() collects timeControlStatus changes. The
 * cases cover waiting, playing and paused states, rate changes, seeking, queue advance and
 * preloading, failures, item replacement, and the rule that each item is told exactly one ending.
 */
#include "pelmar/platform/av/Player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "pelmar/platform/av/MutableComposition.h"
#include "pelmar/platform/av/QueuePlayer.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/dispatch/testing/MainLoopFixture.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "testing/Matchers.h"

namespace pelmar::av {
namespace {

using dispatch::RunLoop;
using TCS = Player::TimeControlStatus;

// An item over a composition of `seconds` of video: it loads without reading any file.
std::shared_ptr<PlayerItem> itemOf(double seconds) {
    // One video track with ID 1 spanning zero to `seconds`; the same range is inserted at time
    // zero, so the composition's length equals `seconds`.
    AssetTrack::Description d;
    d.trackID = 1;
    d.mediaType = TrackMediaType::Video;
    d.sourceURL = "/movies/source.mp4";
    d.timeRange = TimeRange::seconds(0, seconds);
    auto composition = MutableComposition::create();
    // EXPECT_FALSE rather than ASSERT_FALSE because gtest's ASSERT macros may only appear in
    // functions returning void; a non-false result from the insert marks the calling test failed
    // but still returns an item.
    EXPECT_FALSE(composition->addMutableTrack(TrackMediaType::Video)
                         ->insertTimeRange(TimeRange::seconds(0, seconds),
                                           std::make_shared<const AssetTrack>(d),
                                           media::Time::zero()));
    return PlayerItem::create(composition);
}

// Converts the player's time to a double so tests can compare it with EXPECT_DOUBLE_EQ against
// whole or fractional seconds.
double seconds(const Player& player) {
    return player.currentTime().seconds();
}

// Every end-of-item notification, in order, by sender.
struct EndLog {
    EndLog() {
        // The handler captures `this`, so a log must stay where it was built while registered; the
        // tests only ever declare it as a local.
        token = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemDidPlayToEndTimeNotification),
                [this](const foundation::Notification& n) {
                    // The sender is kept as a PlayerItem pointer so tests can compare it by
                    // identity with the items they made.
                    senders.push_back(n.objectAs<PlayerItem>());
                });
    }

    std::vector<std::shared_ptr<PlayerItem>> senders;
    foundation::NotificationCenter::Token token;
};

class PlayerTest : public dispatch::test::MainLoopFixture {
protected:
    // Records every timeControlStatus change the player announces, prior notices excluded.
    void record(Player& player) {
        // Each change comes with an isPrior flag and a new value; skipping prior notices keeps one
        // entry per transition.
        token_ = player.timeControlStatus.observe([this](const auto& change) {
            if (!change.isPrior) {
                changes_.push_back(*change.newValue);
            }
        });
    }

    std::vector<TCS> changes_;
    // Held by the fixture so the observation stays registered for the rest of the test.
    foundation::Observable<TCS>::Token token_;
};

TEST_F(PlayerTest, PlayWaitsForTheItemThenTimeFollowsTheClockAndRate) {
    auto item = itemOf(5);
    auto player = std::make_shared<Player>(item);
    record(*player);
    // The item has not loaded yet, so play() can only reach the waiting state at once.
    player->play();
    EXPECT_EQ(player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate);
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    EXPECT_EQ(player->status.get(), Player::Status::ReadyToPlay);
    // Five seconds at a timescale of 1000, that is 5000/1000, matching the composition built by
    // itemOf(5).
    EXPECT_EQ(item->duration(), media::Time::makeWithSeconds(5, 1000));
    EXPECT_DOUBLE_EQ(seconds(*player), 0);

    RunLoop::advance(1.5);
    EXPECT_DOUBLE_EQ(seconds(*player), 1.5);
    // Worked: 1.5 s at rate 1 gives 1.5, then 1 s at rate 2 adds 2, giving 3.5.
    player->setRate(2);
    RunLoop::advance(1);
    EXPECT_DOUBLE_EQ(seconds(*player), 3.5);
    player->pause();
    RunLoop::advance(1);
    EXPECT_DOUBLE_EQ(seconds(*player), 3.5);
    // record() was called before play(), so the first waiting state is captured too.
    EXPECT_THAT(changes_, ::testing::ElementsAre(TCS::WaitingToPlayAtSpecifiedRate, TCS::Playing,
                                                 TCS::Paused));
}

TEST_F(PlayerTest, ItemEndIsPostedWithTheItemAsSenderThenThePlayerPauses) {
    EndLog ends;
    auto item = itemOf(5);
    auto player = std::make_shared<Player>(item);
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    // At 4.9 s the 5 s item has not ended; the next 0.2 s crosses the end.
    RunLoop::advance(4.9);
    EXPECT_TRUE(ends.senders.empty());
    RunLoop::advance(0.2);
    ASSERT_EQ(ends.senders.size(), 1u);
    EXPECT_EQ(ends.senders[0], item);
    // By default the end pauses the player at the item's duration and keeps the item current.
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);
    EXPECT_EQ(player->currentItem(), item);
    EXPECT_DOUBLE_EQ(seconds(*player), 5);
    // Ten more seconds post no second notice, since the player stays paused at the end.
    RunLoop::advance(10);
    EXPECT_EQ(ends.senders.size(), 1u);
}

TEST_F(PlayerTest, QueueAdvancesAtEachEndAndIsEmptyAfterTheLast) {
    EndLog ends;
    auto first = itemOf(2);
    auto second = itemOf(3);
    // The list holds a repeated item and a null; items() shows both are dropped, leaving two
    // entries.
    auto player = std::make_shared<QueuePlayer>(
            std::vector<std::shared_ptr<PlayerItem>>{first, second, first, nullptr});
    EXPECT_EQ(player->items(), (std::vector{first, second}));
    // Both loaded first, so that the second plays on at once (loading runs off the clock).
    ASSERT_TRUE(RunLoop::runUntil(
            [&] { return second->status.get() == PlayerItem::Status::ReadyToPlay; }));
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    // Two seconds reach the first item's end; the queue moves to the second at zero and keeps
    // playing.
    RunLoop::advance(2);
    EXPECT_EQ(ends.senders, (std::vector{first}));
    EXPECT_EQ(player->currentItem(), second);
    EXPECT_EQ(player->timeControlStatus.get(), TCS::Playing);
    EXPECT_DOUBLE_EQ(seconds(*player), 0);
    RunLoop::advance(1);
    EXPECT_DOUBLE_EQ(seconds(*player), 1);
    // One second earlier plus these two reach the 3 s item's end, which empties the queue and
    // pauses it.
    RunLoop::advance(2);
    EXPECT_EQ(ends.senders, (std::vector{first, second}));
    EXPECT_TRUE(player->items().empty());
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);
}

TEST_F(PlayerTest, SeekWhilePlayingWaitsOneTurnAndCompletesOnlyTheLatest) {
    auto player = std::make_shared<Player>(itemOf(5));
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    // Recording starts after Playing is reached, so only the transitions caused by the seeks are
    // logged.
    record(*player);
    std::vector<std::pair<int, bool>> completions;
    // 4.004 s at a timescale of 1000 is 4004/1000; this seek is superseded by the next before the
    // loop turns.
    player->seek(media::Time::makeWithSeconds(4.004, 1000),
                 [&](bool finished) { completions.emplace_back(1, finished); });
    player->seek(media::Time::makeWithSeconds(2, 1),
                 [&](bool finished) { completions.emplace_back(2, finished); });
    EXPECT_EQ(player->timeControlStatus.get(), TCS::WaitingToPlayAtSpecifiedRate);
    // The time moves to the latest target at once, even before the seek completes.
    EXPECT_DOUBLE_EQ(seconds(*player), 2);
    RunLoop::runUntilIdle();
    // The superseded seek reports false and the latest reports true; their order is not checked.
    EXPECT_THAT(completions,
                ::testing::UnorderedElementsAre(std::pair{1, false}, std::pair{2, true}));
    EXPECT_THAT(changes_, ::testing::ElementsAre(TCS::WaitingToPlayAtSpecifiedRate, TCS::Playing));
    RunLoop::advance(1);
    // Resumed at 2 s, one second of playback gives 3.
    EXPECT_DOUBLE_EQ(seconds(*player), 3);

    // Out of range: clamped to the item.
    player->pause();
    // Worked: -3 s clamps to 0 and 60 s clamps to the item's 5 s duration.
    player->seek(media::Time::makeWithSeconds(-3, 1));
    EXPECT_DOUBLE_EQ(seconds(*player), 0);
    player->seek(media::Time::makeWithSeconds(60, 1));
    EXPECT_DOUBLE_EQ(seconds(*player), 5);
    // Paused: no waiting state.
    EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);

    auto empty = std::make_shared<Player>();
    std::optional<bool> emptyFinished;
    // A player with no item cannot seek, so its completion reports false after the loop turns.
    empty->seek(media::Time::zero(), [&](bool finished) { emptyFinished = finished; });
    RunLoop::runUntilIdle();
    EXPECT_EQ(emptyFinished, false);
}

TEST_F(PlayerTest, PeriodicObserverRunsOnItsQueueWhilePlayingUntilRemoved) {
    auto player = std::make_shared<Player>(itemOf(10));
    auto queue = dispatch::Queue::serial("observer");
    // Counts callbacks run anywhere but `queue`; the mutex guards `times` because callbacks run on
    // that queue rather than the main loop.
    std::atomic<int> offQueue{0};
    std::mutex mutex;
    std::vector<double> times;
    auto observer =
            player->addPeriodicTimeObserver(media::Time::make(1, 1), queue, [&](media::Time time) {
                if (!queue->isCurrent()) {
                    ++offQueue;
                }
                std::lock_guard lock(mutex);
                times.push_back(time.seconds());
            });
    // These three seconds pass before play, and the final list shows they add no times of their
    // own.
    RunLoop::advance(3);
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    RunLoop::advance(3);
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return times;
    };
    // Callbacks arrive asynchronously on the serial queue, so the test waits for the four times 0,
    // 1, 2 and 3.
    ASSERT_TRUE(RunLoop::runUntil([&] { return seen().size() == 4; }));
    EXPECT_THAT(seen(), ::testing::ElementsAre(0, 1, 2, 3));
    player->removeTimeObserver(observer);
    RunLoop::advance(3);
    // An empty sync block waits for anything already queued, so a late callback would be counted
    // before the check.
    queue->sync([] {});
    EXPECT_EQ(seen().size(), 4u);
    EXPECT_EQ(offQueue, 0);
}

TEST_F(PlayerTest, FailedItemIsSkippedByAQueueAndStopsAPlainPlayer) {
    std::vector<std::shared_ptr<PlayerItem>> failures;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(kPlayerItemFailedToPlayToEndTimeNotification),
            [&](const foundation::Notification& n) {
                failures.push_back(n.objectAs<PlayerItem>());
            });
    auto missing = PlayerItem::create("/no/such/folder/movie.mp4");
    auto good = itemOf(3);
    // The missing item fails to load, and the queue moves past it to the good one.
    auto queue = std::make_shared<QueuePlayer>(std::vector{missing, good});
    queue->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return queue->timeControlStatus.get() == TCS::Playing; }));
    EXPECT_EQ(queue->currentItem(), good);
    EXPECT_EQ(missing->status.get(), PlayerItem::Status::Failed);
    EXPECT_THAT(missing->error(), test::IsError(kAssetErrorDomain, kAssetErrorNotFound));
    // The failure is posted once with the failed item as sender.
    EXPECT_EQ(failures, (std::vector{missing}));

    auto lost = PlayerItem::create("/no/such/folder/other.mp4");
    auto plain = std::make_shared<Player>(lost);
    plain->play();
    ASSERT_TRUE(
            RunLoop::runUntil([&] { return lost->status.get() == PlayerItem::Status::Failed; }));
    RunLoop::runUntilIdle();
    EXPECT_EQ(plain->timeControlStatus.get(), TCS::Paused);
    EXPECT_EQ(plain->rate(), 0);
    // The player never became ready, so its own status stays Unknown while it reports the item's
    // error.
    EXPECT_EQ(plain->status.get(), Player::Status::Unknown);
    EXPECT_THAT(plain->error(), test::IsError(kAssetErrorDomain, kAssetErrorNotFound));
}

// Every failure notification, in order, by sender.
struct FailureLog {
    FailureLog() {
        token = foundation::NotificationCenter::defaultCenter().addObserver(
                std::string(kPlayerItemFailedToPlayToEndTimeNotification),
                [this](const foundation::Notification& n) {
                    senders.push_back(n.objectAs<PlayerItem>());
                });
    }

    std::vector<std::shared_ptr<PlayerItem>> senders;
    foundation::NotificationCenter::Token token;
};

// Lets loads under way on background queues end and their results reach the main loop.
void settle() {
    // Background loads and main-loop runs are alternated twice so that work started by the first
    // round's results on background queues also ends.
    ASSERT_TRUE(RunLoop::runUntil([] { return dispatch::backgroundQueuesAreIdle(); }));
    RunLoop::runUntilIdle();
    ASSERT_TRUE(RunLoop::runUntil([] { return dispatch::backgroundQueuesAreIdle(); }));
    RunLoop::runUntilIdle();
}

TEST_F(PlayerTest, AQueuePassesAnItemThatFailedBeforeItsTurn) {
    struct Case {
        const char* name;
        bool failedIsLast;
    } cases[] = {{"in the middle", false}, {"last", true}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndLog ends;
        FailureLog failures;
        auto first = itemOf(2);
        auto missing = PlayerItem::create("/no/such/folder/movie.mp4");
        auto last = itemOf(3);
        // Either the failed item sits between two good ones or it ends the queue.
        std::vector<std::shared_ptr<PlayerItem>> queued{first, missing};
        if (!c.failedIsLast) {
            queued.push_back(last);
        }
        auto player = std::make_shared<QueuePlayer>(queued);
        player->play();
        ASSERT_TRUE(RunLoop::runUntil(
                [&] { return missing->status.get() == PlayerItem::Status::Failed; }));
        ASSERT_TRUE(
                RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
        // The item failed while waiting its turn, but nothing is posted until the queue reaches
        // it.
        EXPECT_TRUE(failures.senders.empty()) << "not told before its turn";

        // The first 2 s item ends here, the queue reaches the failed item, and only then is the
        // failure posted.
        RunLoop::advance(2);
        RunLoop::runUntilIdle();
        EXPECT_EQ(failures.senders, (std::vector{missing}));
        if (c.failedIsLast) {
            // The failed item counts its failure as its ending, so the only end notice is the
            // first item's.
            EXPECT_EQ(ends.senders, (std::vector{first})) << "one ending each: the failure only";
            EXPECT_EQ(player->currentItem(), nullptr);
            EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);
        } else {
            EXPECT_EQ(ends.senders, (std::vector{first}));
            EXPECT_EQ(player->currentItem(), last);
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] { return player->timeControlStatus.get() == TCS::Playing; }));
            RunLoop::advance(3);
            RunLoop::runUntilIdle();
            EXPECT_EQ(ends.senders, (std::vector{first, last}));
        }
        // Five more seconds must not repeat any notice.
        RunLoop::advance(5);
        RunLoop::runUntilIdle();
        EXPECT_EQ(failures.senders.size(), 1u);
        EXPECT_EQ(ends.senders.size(), c.failedIsLast ? 1u : 2u);
    }
}

// Every road by which an item's playback can end tells it one ending: played to its end, or
// failed, never both.
TEST_F(PlayerTest, AnItemIsToldOneEndingOnEveryRoad) {
    enum class Told { End, Failure };

    struct Case {
        const char* name;
        Told expected;
        // Plays `item` as the road says and returns the player.
        std::shared_ptr<Player> (*road)(const std::shared_ptr<PlayerItem>& item);
    };

    const Case cases[] = {
            {"failed before its turn, last of a queue", Told::Failure,
             [](const std::shared_ptr<PlayerItem>& item) -> std::shared_ptr<Player> {
                 auto player = std::make_shared<QueuePlayer>(std::vector{itemOf(1), item});
                 player->play();
                 // EXPECT rather than ASSERT because the lambda returns a value.
                 EXPECT_TRUE(RunLoop::runUntil(
                         [&] { return player->timeControlStatus.get() == TCS::Playing; }));
                 // Loaded first, so that its load does not make it ready again afterwards.
                 EXPECT_TRUE(RunLoop::runUntil(
                         [&] { return item->status.get() == PlayerItem::Status::ReadyToPlay; }));
                 // The failure is set after the item loaded, so a finishing load cannot overwrite
                 // it with a ready status.
                 item->status.set(PlayerItem::Status::Failed);
                 // One second ends the first 1 s item, which brings the queue to the failed item.
                 RunLoop::advance(1);
                 return player;
             }},
            {"failed while playing, last of a queue, then played again", Told::Failure,
             [](const std::shared_ptr<PlayerItem>& item) -> std::shared_ptr<Player> {
                 auto player = std::make_shared<QueuePlayer>(std::vector{item});
                 player->play();
                 EXPECT_TRUE(RunLoop::runUntil(
                         [&] { return player->timeControlStatus.get() == TCS::Playing; }));
                 RunLoop::advance(0.5);
                 item->status.set(PlayerItem::Status::Failed);
                 RunLoop::runUntilIdle();
                 // Playing again after the failure must not post a second failure.
                 player->play();
                 return player;
             }},
            {"played to its end and kept there, then failed", Told::End,
             [](const std::shared_ptr<PlayerItem>& item) -> std::shared_ptr<Player> {
                 auto player = std::make_shared<Player>(item);
                 // With no action at the end, the player stays on the item after it ends instead
                 // of pausing or advancing.
                 player->setActionAtItemEnd(Player::ActionAtItemEnd::None);
                 player->play();
                 EXPECT_TRUE(RunLoop::runUntil(
                         [&] { return player->timeControlStatus.get() == TCS::Playing; }));
                 RunLoop::advance(3);
                 RunLoop::runUntilIdle();
                 // The item already told its end, so this later failure must not be posted.
                 item->status.set(PlayerItem::Status::Failed);
                 return player;
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndLog ends;
        FailureLog failures;
        auto item = itemOf(2);
        auto player = c.road(item);
        RunLoop::advance(5);
        RunLoop::runUntilIdle();
        // Only this item is counted, because a road may have other items that post their own ends.
        const auto endsOf = std::count(ends.senders.begin(), ends.senders.end(), item);
        const auto failuresOf = std::count(failures.senders.begin(), failures.senders.end(), item);
        EXPECT_EQ(endsOf, c.expected == Told::End ? 1 : 0);
        EXPECT_EQ(failuresOf, c.expected == Told::Failure ? 1 : 0);
    }
}

// A queue whose first item becomes ready while the queue is still being built (here: in a
// subclass's constructor, after the queue has taken its items) is ready once built.
TEST_F(PlayerTest, AnItemThatBecomesReadyWhileTheQueueIsBuiltMakesItReady) {
    struct Building : QueuePlayer {
        explicit Building(const std::vector<std::shared_ptr<PlayerItem>>& items)
            : QueuePlayer(items) {
            // Runs after the QueuePlayer constructor has taken the items but before the object is
            // fully built.
            items.front()->status.set(PlayerItem::Status::ReadyToPlay);
        }
    };

    auto item = itemOf(2);
    // Precondition: the item has not loaded, so only the constructor's status change can make the
    // player ready.
    ASSERT_EQ(item->status.get(), PlayerItem::Status::Unknown);
    auto player = std::make_shared<Building>(std::vector{item, itemOf(1)});
    // Checked without running the loop, so the change must have been seen during construction.
    EXPECT_EQ(player->status.get(), Player::Status::ReadyToPlay);
}

TEST_F(PlayerTest, AQueueLoadsItsCurrentItemAndTheNextOnly) {
    std::vector<std::shared_ptr<PlayerItem>> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(itemOf(1));
    }
    const auto statuses = [&] {
        std::vector<PlayerItem::Status> all;
        for (const auto& item : items) {
            all.push_back(item->status.get());
        }
        return all;
    };
    constexpr auto kReady = PlayerItem::Status::ReadyToPlay;
    constexpr auto kUnknown = PlayerItem::Status::Unknown;
    auto player = std::make_shared<QueuePlayer>(items);
    settle();
    // Only the current item and the next one are loaded; the other three stay Unknown.
    EXPECT_THAT(statuses(), ::testing::ElementsAre(kReady, kReady, kUnknown, kUnknown, kUnknown));

    // Each item that becomes the next starts loading.
    player->play();
    // One second ends the first 1 s item, so items[1] becomes current and items[2] becomes the
    // next and loads.
    RunLoop::advance(1);
    settle();
    EXPECT_EQ(player->currentItem(), items[1]);
    EXPECT_THAT(statuses(), ::testing::ElementsAre(kReady, kReady, kReady, kUnknown, kUnknown));
    // Removing the next makes the one after it the next.
    player->remove(items[2]);
    settle();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(kReady, kReady, kReady, kReady, kUnknown));
}

// A failure while playing stops the playback where it was: the time stays, the item stays current
// with its error, and the player's own status stays ready. A queue goes on once asked to play.
TEST_F(PlayerTest, AFailureWhilePlayingKeepsTheTimeWherePlaybackStopped) {
    for (const bool queue : {false, true}) {
        SCOPED_TRACE(queue ? "queue" : "plain player");
        FailureLog failures;
        auto item = itemOf(5);
        auto next = itemOf(5);
        std::shared_ptr<Player> player;
        if (queue) {
            player = std::make_shared<QueuePlayer>(std::vector{item, next});
        } else {
            player = std::make_shared<Player>(item);
        }
        player->play();
        ASSERT_TRUE(
                RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
        RunLoop::advance(1.5);
        // The failure comes 1.5 s into playback, and the time must stay there afterwards.
        item->status.set(PlayerItem::Status::Failed);
        RunLoop::runUntilIdle();
        EXPECT_DOUBLE_EQ(seconds(*player), 1.5);
        RunLoop::advance(2);
        EXPECT_DOUBLE_EQ(seconds(*player), 1.5);
        EXPECT_EQ(player->currentItem(), item);
        EXPECT_EQ(player->rate(), 0.0f);
        EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);
        // The failure belongs to the item, so the player's own ready status is kept.
        EXPECT_EQ(player->status.get(), Player::Status::ReadyToPlay);
        EXPECT_EQ(failures.senders, (std::vector{item}));

        // A queue moves on to the next item starting at zero; a plain player stays stopped on the
        // failed item.
        player->play();
        RunLoop::runUntilIdle();
        if (queue) {
            EXPECT_EQ(player->currentItem(), next);
            ASSERT_TRUE(RunLoop::runUntil(
                    [&] { return player->timeControlStatus.get() == TCS::Playing; }));
            RunLoop::advance(1);
            EXPECT_DOUBLE_EQ(seconds(*player), 1);
        } else {
            EXPECT_EQ(player->currentItem(), item);
            EXPECT_EQ(player->rate(), 0.0f);
            EXPECT_DOUBLE_EQ(seconds(*player), 1.5);
        }
        // Neither stopping nor the later play() posts the failure again.
        EXPECT_EQ(failures.senders.size(), 1u) << "told once";
    }
}

TEST_F(PlayerTest, ReplacingTheItemStartsTheNewOneAtZeroAndKeepsTheRate) {
    auto first = itemOf(5);
    auto second = itemOf(8);
    auto player = std::make_shared<Player>(first);
    player->play();
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    RunLoop::advance(2);
    // Replaced 2 s into the first item; the new one starts at zero and, since the rate is kept,
    // plays once it is ready.
    player->replaceCurrentItem(second);
    EXPECT_EQ(player->currentItem(), second);
    EXPECT_DOUBLE_EQ(seconds(*player), 0);
    ASSERT_TRUE(RunLoop::runUntil([&] { return player->timeControlStatus.get() == TCS::Playing; }));
    // Six seconds into the 8 s item is before its end, so the time reads 6.
    RunLoop::advance(6);
    EXPECT_DOUBLE_EQ(seconds(*player), 6);
    // With no item left the player pauses.
    player->replaceCurrentItem(nullptr);
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_EQ(player->timeControlStatus.get(), TCS::Paused);
}

}  // namespace
}  // namespace pelmar::av
