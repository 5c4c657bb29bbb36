/*
 * Tests drive the process-wide PhotoLibrary through authorisation requests, change blocks built
 * with AssetChangeRequest, the fixture-editing functions, fetches and change observers. Each test
 * starts from a library reset into a fresh temporary folder. Authorisation handlers, change
 * blocks, completions and change notices run on background queues, so tests wait on promises or on
 * performChangesAndWait() before checking the state. Table-driven tests reset the library for
 * every case, because the shared instance keeps status, request count and assets between calls.
 */
#include "pelmar/platform/photos/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "pelmar/platform/foundation/LogSink.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/photos/AssetChangeRequest.h"
#include "pelmar/platform/photos/FetchOptions.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "testing/Matchers.h"
#include "testing/TempDir.h"
#include "testing/TempSandbox.h"

namespace pelmar::photos {
namespace {

using pelmar::test::IsError;

class PhotoLibraryTest : public ::testing::Test {
protected:
    // shared() is one instance for the whole process, so each test resets it: empty library in
    // dir_, status NotDetermined with the answer Authorized, no observers.
    void SetUp() override { library().reset(dir_.path() / "library"); }

    // reset() with no folder makes the shared instance stop naming dir_'s folder before the
    // fixture and its TempDir go away.
    void TearDown() override { library().reset(); }

    static PhotoLibrary& library() { return PhotoLibrary::shared(); }

    // Sets the status outright instead of asking, so changes and fetches have access from the
    // start.
    static void grant() { library().setAuthorizationStatus(AuthorizationStatus::Authorized); }

    pelmar::test::TempDir dir_;
};

// Records the handler's thread as well as its answer, so a test can check the handler did not run
// inline on the caller.
struct Answered {
    AuthorizationStatus status;
    std::thread::id thread;
};

// Capturing the promise by reference holds because get() blocks until the handler has set it.
Answered requestAndWait() {
    std::promise<Answered> answered;
    PhotoLibrary::requestAuthorization([&](AuthorizationStatus status) {
        answered.set_value({status, std::this_thread::get_id()});
    });
    return answered.get_future().get();
}

TEST_F(PhotoLibraryTest, AuthorizationRequestAsksOnlyWhileUndeterminedAndAnswersOffTheCaller) {
    struct Case {
        const char* name;
        AuthorizationStatus before;
        AuthorizationStatus userAnswer;
        AuthorizationStatus expected;
    };

    // Only NotDetermined takes the user's answer; any other status is kept whatever the answer is
    // (Denied with the answer Authorized stays Denied).
    const Case cases[] = {
            {"UserGrants", AuthorizationStatus::NotDetermined, AuthorizationStatus::Authorized,
             AuthorizationStatus::Authorized},
            {"UserRefuses", AuthorizationStatus::NotDetermined, AuthorizationStatus::Denied,
             AuthorizationStatus::Denied},
            {"UserLimits", AuthorizationStatus::NotDetermined, AuthorizationStatus::Limited,
             AuthorizationStatus::Limited},
            {"DeniedEarlierStaysDenied", AuthorizationStatus::Denied,
             AuthorizationStatus::Authorized, AuthorizationStatus::Denied},
            {"Restricted", AuthorizationStatus::Restricted, AuthorizationStatus::Authorized,
             AuthorizationStatus::Restricted},
            {"GrantedEarlier", AuthorizationStatus::Authorized, AuthorizationStatus::Denied,
             AuthorizationStatus::Authorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library().reset(dir_.path() / "library");
        library().setAuthorizationStatus(c.before);
        library().setAuthorizationAnswer(c.userAnswer);
        const auto first = requestAndWait();
        EXPECT_EQ(first.status, c.expected);
        // The handler must run on a background queue, never on the thread that asked.
        EXPECT_NE(first.thread, std::this_thread::get_id());
        EXPECT_EQ(PhotoLibrary::authorizationStatus(), c.expected);
        // Asking again never asks the user again.
        library().setAuthorizationAnswer(AuthorizationStatus::Restricted);
        EXPECT_EQ(requestAndWait().status, c.expected);
        // Both calls count as requests even when the second does not ask the user.
        EXPECT_EQ(library().authorizationRequestCount(), 2);
    }
}

TEST_F(PhotoLibraryTest, SavesAPictureAndReportsItToObserversBeforeTheCompletion) {
    grant();

    // The observer keeps the fetch taken when it was built, while the library is still empty, and
    // compares the change against it on the change queue.
    struct Observer : PhotoLibraryChangeObserver {
        void photoLibraryDidChange(const PhotoLibraryChange& change) override {
            details = change.changeDetails(before);
            seen = true;
        }

        FetchResult<Asset> before = Asset::fetchAssets();
        std::optional<FetchResultChangeDetails> details;
        bool seen = false;
    };

    auto observer = std::make_shared<Observer>();
    library().registerChangeObserver(observer);
    const auto picture = test::writeJpeg(dir_.path(), "shot.jpg", 64, 48);

    // The placeholder is written inside the change block on the change queue and read only after
    // the future returns, which orders the two.
    std::string placeholder;
    std::promise<std::pair<bool, std::optional<Error>>> done;
    library().performChanges(
            [&] {
                placeholder = AssetChangeRequest::creationRequestForAssetFromImage(picture)
                                      ->placeholderForCreatedAsset();
            },
            [&](bool success, std::optional<Error> error) {
                // Observers hear of an applied change before the completion runs, so `seen` is
                // already set here.
                EXPECT_TRUE(observer->seen);
                done.set_value({success, error});
            });
    const auto [success, error] = done.get_future().get();
    ASSERT_TRUE(success);
    EXPECT_FALSE(error);

    const auto saved = library().asset(placeholder);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->mediaType(), AssetMediaType::Image);
    EXPECT_EQ(saved->pixelWidth(), 64);
    EXPECT_EQ(saved->pixelHeight(), 48);
    EXPECT_TRUE(saved->creationDate());
    // The library keeps its own copy: the original may go.
    std::filesystem::remove(picture);
    EXPECT_TRUE(std::filesystem::exists(saved->file()));
    ASSERT_TRUE(observer->details);
    // The fetch held by the observer was empty, so the one new asset is inserted at index 0.
    EXPECT_EQ(observer->details->insertedIndexes(), std::vector<std::size_t>{0});
    // The manifest lets the library open again with the same asset.
    library().reset();
    ASSERT_FALSE(library().open(dir_.path() / "library"));
    // reset() put the status back to NotDetermined, so access is granted again before reading the
    // reopened library.
    grant();
    ASSERT_TRUE(library().asset(placeholder));
    EXPECT_EQ(library().asset(placeholder)->pixelWidth(), 64);
}

TEST_F(PhotoLibraryTest, AFailedChangeAppliesNothingAndSaysWhy) {
    grant();
    const auto picture = test::writePng(dir_.path(), "fine.png", 16, 16);
    const auto notAMovie = test::writeJpeg(dir_.path(), "still.jpg", 16, 16);

    struct Case {
        const char* name;
        std::function<void()> changes;
        long code;
    };

    // In MissingFile the picture alone would be valid, yet the missing movie makes the whole block
    // fail, so the asset count stays 0; every case checks that nothing was applied.
    const Case cases[] = {
            {"MissingFile",
             [&] {
                 AssetChangeRequest::creationRequestForAssetFromImage(picture);
                 AssetChangeRequest::creationRequestForAssetFromVideo(dir_.path() / "gone.mp4");
             },
             kPhotosErrorInvalidResource},
            {"PictureAnnouncedAsMovie",
             [&] { AssetChangeRequest::creationRequestForAssetFromVideo(notAMovie); },
             kPhotosErrorInvalidResource},
            {"DeletingAnUnknownAsset", [] { AssetChangeRequest::deleteAssets({"asset-999"}); },
             kPhotosErrorChangeNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(library().performChangesAndWait(c.changes),
                    ::testing::Optional(IsError(kPhotosErrorDomain, c.code)));
        EXPECT_EQ(library().state()->assets.size(), 0u);
    }
    // A null change block applies nothing and still succeeds.
    EXPECT_THAT(library().performChangesAndWait(nullptr), ::testing::Eq(std::nullopt));
}

TEST_F(PhotoLibraryTest, WithoutAccessChangesFailAndFetchesFindNothing) {
    const auto picture = test::writeJpeg(dir_.path(), "a.jpg", 8, 8);
    // addAsset() works while the status is still NotDetermined, since the editing functions do not
    // check access.
    ASSERT_FALSE(library().addAsset({.file = picture}).error);
    library().setAuthorizationStatus(AuthorizationStatus::Denied);
    bool ran = false;
    EXPECT_THAT(library().performChangesAndWait([&] { ran = true; }),
                ::testing::Optional(IsError(kPhotosErrorDomain, kPhotosErrorNotAuthorized)));
    EXPECT_FALSE(ran);
    // The asset is stored but hidden while access is denied; granting access makes the same fetch
    // find it.
    EXPECT_EQ(Asset::fetchAssets().count(), 0u);
    grant();
    EXPECT_EQ(Asset::fetchAssets().count(), 1u);
}

// The user has not been asked yet: the first change asks, as the device does on a first save,
// and the answer decides it and every later change; nobody is asked twice.
TEST_F(PhotoLibraryTest, AFirstChangeAsksTheUserAndTheAnswerDecidesIt) {
    const auto picture = test::writeJpeg(dir_.path(), "a.jpg", 8, 8);

    struct Case {
        const char* name;
        AuthorizationStatus answer;
        bool saved;
    } cases[] = {
            {"granted", AuthorizationStatus::Authorized, true},
            {"limited", AuthorizationStatus::Limited, true},
            {"refused", AuthorizationStatus::Denied, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets, so the status is NotDetermined and the request count is 0 before the
        // first save.
        library().reset(dir_.path() / "library");
        library().setAuthorizationAnswer(c.answer);
        ASSERT_EQ(PhotoLibrary::authorizationStatus(), AuthorizationStatus::NotDetermined);
        const auto save = [&] {
            return library().performChangesAndWait(
                    [&] { AssetChangeRequest::creationRequestForAssetFromImage(picture); });
        };
        const auto first = save();
        EXPECT_EQ(library().authorizationRequestCount(), 1);
        EXPECT_EQ(PhotoLibrary::authorizationStatus(), c.answer);
        // The second save must not ask: an answer of Restricted would otherwise show in the status
        // and the count.
        library().setAuthorizationAnswer(AuthorizationStatus::Restricted);
        const auto second = save();
        EXPECT_EQ(library().authorizationRequestCount(), 1);
        if (c.saved) {
            EXPECT_EQ(first, std::nullopt);
            EXPECT_EQ(second, std::nullopt);
            // Limited counts as access like Authorized, so both saves add an asset.
            EXPECT_EQ(library().state()->assets.size(), 2u);
        } else {
            EXPECT_THAT(first, ::testing::Optional(
                                       IsError(kPhotosErrorDomain, kPhotosErrorNotAuthorized)));
            EXPECT_THAT(second, ::testing::Optional(
                                        IsError(kPhotosErrorDomain, kPhotosErrorNotAuthorized)));
            EXPECT_TRUE(library().state()->assets.empty());
        }
    }
}

TEST_F(PhotoLibraryTest, ChangeRequestsOutsideAChangeBlockThrow) {
    // Outside a change block currentChanges() is null, so every request throws, even deleting an
    // empty list.
    EXPECT_THROW(AssetChangeRequest::creationRequestForAssetFromVideo("x.mp4"), std::logic_error);
    EXPECT_THROW(AssetChangeRequest::deleteAssets({}), std::logic_error);
}

TEST_F(PhotoLibraryTest, FetchesFilterSortAndLimitByAlbum) {
    grant();
    auto add = [&](const char* name, double created, bool favorite) {
        const auto file = test::writeJpeg(dir_.path(), name, 8, 8);
        return library()
                .addAsset({.file = file, .creationDate = created, .isFavorite = favorite})
                .localIdentifier;
    };
    const auto a = add("a.jpg", 10, false);
    const auto b = add("b.jpg", 30, true);
    const auto c = add("c.jpg", 20, true);
    const auto album = library().addAlbum("Trip", {c, a});

    FetchOptions newestFirst;
    newestFirst.sortDescriptors = {{"creationDate", false}};
    auto ids = [](const FetchResult<Asset>& result) {
        std::vector<std::string> out;
        for (const auto& asset : result) {
            out.push_back(asset->localIdentifier());
        }
        return out;
    };
    // Dates 10, 30 and 20 sorted newest first give b (30), c (20), a (10); a fetchLimit of 1 keeps
    // only b.
    EXPECT_EQ(ids(Asset::fetchAssets(&newestFirst)), (std::vector{b, c, a}));
    newestFirst.fetchLimit = 1;
    EXPECT_EQ(ids(Asset::fetchAssets(&newestFirst)), (std::vector{b}));

    const auto smart = AssetCollection::fetchAssetCollections(
            AssetCollectionType::SmartAlbum, AssetCollectionSubtype::SmartAlbumFavorites);
    ASSERT_EQ(smart.count(), 1u);
    // The favourites smart album lists b then c, the order in which they were added.
    EXPECT_EQ(ids(Asset::fetchAssets(*smart.objectAt(0))), (std::vector{b, c}));
    const auto albums = AssetCollection::fetchAssetCollections(AssetCollectionType::Album,
                                                               AssetCollectionSubtype::Any);
    ASSERT_EQ(albums.count(), 1u);
    EXPECT_EQ(albums.objectAt(0)->localIdentifier(), album);
    EXPECT_EQ(albums.objectAt(0)->localizedTitle(), "Trip");
    // Album members come back in the order given to addAlbum(), c then a, not sorted by date.
    EXPECT_EQ(ids(Asset::fetchAssets(*albums.objectAt(0))), (std::vector{c, a}));
}

TEST_F(PhotoLibraryTest, ObserversHearEditsAndRemovalsAsDetailsOfTheirFetch) {
    grant();
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        const auto file = test::writeJpeg(dir_.path(), "p" + std::to_string(i) + ".jpg", 8, 8);
        ids.push_back(
                library().addAsset({.file = file, .creationDate = double(i)}).localIdentifier);
    }
    FetchOptions byDate;
    byDate.sortDescriptors = {{"creationDate", true}};
    // Sorted by ascending date the fetch holds ids[0], ids[1], ids[2], ids[3] (dates 0 to 3).
    const auto before = Asset::fetchAssets(&byDate);

    struct Collect : PhotoLibraryChangeObserver {
        void photoLibraryDidChange(const PhotoLibraryChange& change) override {
            changes.push_back(change);
            // The promise is set once both changes (removal and edit) have arrived, so the vector
            // is complete when the test reads it.
            if (changes.size() == 2) {
                done.set_value();
            }
        }

        std::vector<PhotoLibraryChange> changes;
        std::promise<void> done;
    };

    auto observer = std::make_shared<Collect>();
    library().registerChangeObserver(observer);
    ASSERT_TRUE(library().removeAsset(ids[1]));
    // Moving the oldest to the end and editing another.
    ASSERT_TRUE(library().updateAsset(ids[0], [](Asset::Properties& p) { p.creationDate = 99; }));
    observer->done.get_future().get();
    // Unregistering before reading keeps further notices from touching the vector while it is
    // read.
    library().unregisterChangeObserver(observer.get());

    // The last change holds the state after both edits, so comparing it with `before` spans both:
    // removing ids[1] removes index 1, and date 99 moves ids[0] from 0 to the end.
    const auto details = observer->changes.back().changeDetails(before);
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->hasIncrementalChanges());
    EXPECT_EQ(details->removedIndexes(), std::vector<std::size_t>{1});
    EXPECT_TRUE(details->insertedIndexes().empty());
    // Changed indexes refer to the result after the change: [ids[2], ids[3], ids[0]] puts the
    // edited ids[0] at 2.
    EXPECT_EQ(details->changedIndexes(), std::vector<std::size_t>{2});
    std::vector<std::pair<std::size_t, std::size_t>> moves;
    details->enumerateMoves(
            [&](std::size_t from, std::size_t to) { moves.emplace_back(from, to); });
    EXPECT_EQ(moves, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
    EXPECT_EQ(details->fetchResultAfterChanges().count(), 3u);
}

// The sandbox logs when it closes an open root; a host's log sink that asks the library for its
// folder then (here from another thread, so that a lock still held shows as a wait rather than
// a hang) is answered.
TEST_F(PhotoLibraryTest, ASinkAskingForTheFolderWhileTheSandboxLogsIsAnswered) {
    pelmar::test::TempSandbox sandbox;
    const std::filesystem::path root = sandbox.root() / "open";
    std::filesystem::create_directory(root);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    foundation::Sandbox::setRoot(root);
    // With no folder given, the folder is taken from the sandbox root at first use, here
    // root/PhotoLibrary.
    library().reset();

    std::atomic<int> lines{0};
    std::atomic<int> answered{0};
    std::mutex futuresMutex;
    std::vector<std::future<std::filesystem::path>> futures;  // joined after the call returned
    foundation::LogSink::set(
            foundation::LogSink::callback([&](foundation::LogChannel, std::string_view) {
                ++lines;
                // Asking from another thread with a 20-second wait turns a lock held during
                // logging into a failed count instead of a deadlock.
                auto folder = std::async(std::launch::async, [] { return library().folder(); });
                if (folder.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
                    ++answered;
                }
                std::lock_guard lock(futuresMutex);
                // Keeping the future avoids the std::async future's destructor blocking inside the
                // sink until folder() returns.
                futures.push_back(std::move(folder));
            }));
    // This first folder() call resolves the folder and makes the sandbox log exactly one line to
    // the sink.
    EXPECT_EQ(library().folder(), root / "PhotoLibrary");
    foundation::LogSink::set(foundation::LogSink::standardStreams());
    EXPECT_EQ(lines.load(), 1);
    // Every nested folder() call must have returned in time, so the library held no lock while the
    // sandbox logged.
    EXPECT_EQ(answered.load(), lines.load()) << "the sink waited on the library's lock";
}

}  // namespace
}  // namespace pelmar::photos
