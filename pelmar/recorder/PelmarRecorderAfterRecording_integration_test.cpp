/*
 * Integration tests of what follows a stopped recording: the export into Documents, the upload of
 * a copy, writer errors, a failed export and retakes. The test apps' camera and microphone are fed
 * by hand. Each test checks which files remain in the sandbox's Documents and temporary folders,
 * and that no background task is left. Some tests record through recordASecond; others call
 * processRecordedVideo and retake directly on prepared files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/app/AppLifecycle.h"
#include "pelmar/platform/av/AssetExportSession.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/av/testing/SyntheticMedia.h"
#include "pelmar/platform/av/testing/TestMovie.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/recorder/PelmarRecorder.h"
#include "pelmar/recorder/testing/RecorderServiceApp.h"
#include "pelmar/recorder/testing/ThreadFileBytes.h"

namespace pelmar {
namespace {

using dispatch::RunLoop;
using foundation::Sandbox;

// The error_code overload reports failures instead of throwing, so a missing folder gives an empty
// list.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        files.push_back(entry.path());
    }
    return files;
}

// Records about one second (frames and sound fed by hand) and stops.
void recordASecond(test::RecorderApp& app) {
    app.startRecording();
    // i runs from 0 to 30, so 31 frames at i / 30 s span 0 to 1.0 s. The tone arguments step by
    // 1470 at 44100, and 1470 / 44100 = 1/30 s, matching the spacing of the frames.
    for (int i = 0; i <= 30; ++i) {
        app.feedFrame(i, i / 30.0);
        app.feedAudio(av::test::SyntheticMedia::tone(i * 1470, 1470, 44100, 1));
    }
    app.stopRecordingAndWait();
}

TEST(PelmarRecorderAfterRecordingTest, WithoutAPreviewTheExportIsUploadedAndTheScreenCloses) {
    test::RecorderServiceApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.makeServiceRecorder()->recordedVideoPreviewEnabled = false;
    app.presentAndWaitUntilReady();
    recordASecond(app);
    const auto temporary = app.events->stoppedPath();
    ASSERT_TRUE(temporary);

    // The export is copied for the upload off the main thread, which moves far fewer bytes
    // than one copy of it meanwhile.
    const int64_t mainBytesBefore = test::fileBytesMovedByThisThread();
    ASSERT_TRUE(app.runUntil([&] { return app.uploads->count("uploadProcessed") == 1; }, 60));
    const int64_t mainBytes = test::fileBytesMovedByThisThread() - mainBytesBefore;
    // One more clock second lets the dismissal finish before the top controller is checked.
    app.settle();
    app.advance(1.0);
    app.settle();
    EXPECT_EQ(app.topViewController(), app.root());
    EXPECT_EQ(app.uploads->names(),
              (std::vector<std::string>{"preparingToUpload", "uploadStarted", "uploadProgress",
                                        "uploadFinished", "uploadVerified", "uploadProcessed"}));
    // The copy in the temporary folder went up; the export stays in Documents; the recording
    // itself is gone once confirmed.
    const auto exports = filesIn(Sandbox::documentsDirectory());
    ASSERT_EQ(exports.size(), 1U);
    const auto exportBytes = static_cast<int64_t>(std::filesystem::file_size(exports[0]));
    ASSERT_GE(mainBytesBefore, 0);
    // Under half the export's size moved on the main thread shows the copy was made elsewhere,
    // since copying it here would move at least the whole export.
    EXPECT_LT(mainBytes, exportBytes / 2) << "export of " << exportBytes << " bytes";
    // The first upload event names the copy, which is the export's file name inside the temporary
    // folder.
    EXPECT_EQ(app.uploads->events().front().path,
              (Sandbox::temporaryDirectory() / exports[0].filename()).string());
    EXPECT_FALSE(std::filesystem::exists(*temporary));
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
    ASSERT_EQ(app.emulator.uploads().size(), 1U);
    const auto probe = av::test::MovieProbe::probe(app.emulator.uploads()[0].storedFile);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->videoCodec, "h264");
    EXPECT_EQ(probe->audioCodec, "aac");
}

TEST(PelmarRecorderAfterRecordingTest, AWriterErrorKeepsOnlyAMovieOfMoreThan1024Bytes) {
    struct Case {
        const char* name;
        av::test::TestMovie movie;
        bool isMovie;
        bool exported;
    };

    av::test::TestMovie small;  // about 5,000 bytes
    small.seconds = 1;
    small.width = 64;
    small.height = 48;
    small.fps = 10;
    small.audio = false;
    av::test::TestMovie tiny = small;  // one 16 x 16 frame, no stream headers: under 1 KiB
    tiny.width = 16;
    tiny.height = 16;
    tiny.fps = 1;
    tiny.extraOptions =
            "-crf 51 -bsf:v filter_units=remove_types=6 -map_metadata -1 -fflags +bitexact";
    // The writer reports an error in all three cases, yet only a real movie over 1024 bytes is
    // exported.
    const Case cases[] = {
            {"a movie of more than 1024 bytes", small, true, true},
            {"a movie of at most 1024 bytes", tiny, true, false},
            {"5000 bytes that are no movie", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecorderApp app;
        app.readyWithManualFeed();
        app.recorder->recordedVideoPreviewEnabled = false;
        const auto file = Sandbox::temporaryDirectory() / "recording.mp4";
        if (c.isMovie) {
            ASSERT_TRUE(c.movie.make(file));
            // Only the size tells these apart: both are movies the platform would save.
            ASSERT_TRUE(av::videoAtPathIsCompatibleWithSavedPhotosAlbum(file));
            ASSERT_EQ(std::filesystem::file_size(file) > 1024, c.exported);
        } else {
            std::ofstream(file) << std::string(5000, 'x');
        }
        // The writer error is handed in directly without a real recording. The delegate still
        // hears submitted and then stopped, and the error is logged.
        app.recorder->processRecordedVideo(file.string(), Error{"writer", 1, "the disk is full"});
        ASSERT_TRUE(app.runUntil([&] { return app.events->has("stopped"); }));
        EXPECT_EQ(app.events->events(),
                  (std::vector<std::string>{"ready", "submitted", "stopped"}));
        EXPECT_TRUE(app.logged("Movie file finishing error: the disk is full"));
        app.settle();
        // After settling, the export log line and the single Documents file appear exactly when
        // the case expects an export.
        EXPECT_EQ(app.logged("export to file "), c.exported);
        EXPECT_EQ(filesIn(Sandbox::documentsDirectory()).size(), c.exported ? 1U : 0U);
        EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
    }
}

TEST(PelmarRecorderAfterRecordingTest, ATaskExpiringWhileThePreviewShowsIsEndedByItsOwnHandler) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    recordASecond(app);
    // Processed: the recording's cleanup, not the screen, holds the background task now.
    ASSERT_TRUE(app.runUntil([&] { return app.topViewController() != app.recorder; }, 60));
    ASSERT_EQ(app::AppLifecycle::backgroundTaskCount(), 1);
    // The 0 returned, together with the count falling to 0, shows the task was ended by its own
    // expiry handler.
    EXPECT_EQ(app::AppLifecycle::expireBackgroundTasks(), 0);
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
}

TEST(PelmarRecorderAfterRecordingTest, AFailedExportIsReportedAndTheRecordingTidiedAway) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    // No Documents folder to write to: a file stands in its place.
    const auto documents = Sandbox::documentsDirectory();
    // A plain file in place of the Documents folder makes the export fail. It is removed at the
    // end so that no stray file is left behind.
    std::filesystem::remove_all(documents);
    std::ofstream(documents) << "not a folder";
    recordASecond(app);
    const auto temporary = app.events->stoppedPath();
    ASSERT_TRUE(app.runUntil([&] { return app.logged("Export failed: "); }, 60));
    app.settle();
    // Even after a failed export, the temporary recording is removed, the background task ends and
    // the recorder stays on top.
    EXPECT_FALSE(std::filesystem::exists(*temporary));
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
    EXPECT_EQ(app.topViewController(), app.recorder);  // nothing shown, nothing uploaded
    std::filesystem::remove(documents);
}

TEST(PelmarRecorderAfterRecordingTest, RetakeRemovesTheExportAndTheRecordingAndRecordsAgain) {
    // With an export, a retake removes it and tells the delegate to rerecord; without one it does
    // neither. The temporary recording is removed in both cases.
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "with the export" : "without a file");
        test::RecorderApp app;
        app.readyWithManualFeed();
        const auto temporary = Sandbox::temporaryDirectory() / "recording.mp4";
        const auto exported = Sandbox::documentsDirectory() / "1.mp4";
        // 100 bytes with a writer error is at most 1024, so nothing is exported and the file waits
        // for the retake to remove it.
        std::ofstream(temporary) << std::string(100, 'x');
        std::ofstream(exported) << "movie";
        app.recorder->processRecordedVideo(temporary.string(), Error{"writer", 1, "short"});
        app.settle();
        app.recorder->retake(withFile ? std::optional(exported) : std::nullopt);
        app.settle();
        EXPECT_EQ(app.events->has("rerecord"), withFile);
        EXPECT_EQ(std::filesystem::exists(exported), !withFile);
        EXPECT_FALSE(std::filesystem::exists(temporary));
        // Starting again shows the screen is ready for the next recording after the retake.
        app.startRecording();  // ready for the next one
    }
}

}  // namespace
}  // namespace pelmar
