/*
 * Drives the custom recorder's controls through whole recordings that each reach the export,
 * checking the camera button, the duration limit, the duration between recordings and a subclass's
 * overrides. Each test builds a CustomRecorderApp, grants or sets up its devices, presents the
 * recorder and mostly feeds frames by hand with a chosen presentation time, so every duration is
 * an exact difference of those times. Stopping goes on to the export, so each test waits until
 * getRecordedFile() is set and the app settles before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "pelmar/platform/app/AppLifecycle.h"
#include "pelmar/platform/av/CaptureDevice.h"
#include "pelmar/platform/av/testing/SyntheticMedia.h"
#include "pelmar/platform/sync/Mutex.h"
#include "pelmar/recorder/custom/CustomVideoRecorder.h"
#include "pelmar/recorder/testing/CustomRecorderApp.h"

// Custom recorder tests whose recordings go on to the export (decoding and encoding threads of
// their own), kept apart from the tests of the recorder's own threads.

namespace pelmar {
namespace {

using av::CaptureDevicePosition;
using av::MediaType;

// The camera button is enabled only when there is more than one camera, both on the ready screen
// and after a recording, where updateUIRecordingComplete sets it from moreThanOneCamera().
TEST(CustomVideoRecorderTest, TheCameraButtonStaysDisabledWithASingleCamera) {
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two cameras" : "one camera");
        test::CustomRecorderApp app;
        app.devices().addBackCamera().addMicrophone().setManualFeed(true);
        if (two) {
            app.devices().addFrontCamera();
        }
        app.permissions().grant(MediaType::Video).grant(MediaType::Audio);
        app.presentAndWaitUntilReady();
        // Checked again after the recording, because the completion path sets the button afresh
        // rather than restoring its earlier state.
        EXPECT_EQ(app.recorder->cameraButton.lock()->isEnabled(), two);
        app.startRecording();
        app.feedFrame(0, 0.0);
        app.recorder->stopRecording();
        ASSERT_TRUE(app.runUntil([&] { return !app.recorder->getRecordedFile().empty(); }));
        app.settle();
        EXPECT_EQ(app.recorder->cameraButton.lock()->isEnabled(), two);
        EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
    }
}

// Frames at 10.0, 14.99 and 15.0 s give durations of 4.99 and 5.0 s from the first frame. With a 5
// s limit the frame at 15.0 reaches it, so handleSample posts stopRecording to the main thread. A
// limit of 0 or below never stops, and the frame at 16.0 then makes 6.0 s.
TEST(CustomVideoRecorderTest, TheLimitStopsAtTheFrameWhosePresentationTimeReachesIt) {
    struct Case {
        const char* name;
        double limit;
        bool stopsAtFive;
    };

    const Case cases[] = {
            {"no limit", 0, false},
            {"negative limit", -1, false},
            {"limit of 5 s", 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CustomRecorderApp app;
        app.standardDevices();
        app.devices().setManualFeed(true);
        app.makeRecorder()->setMaxRecordedDurationSeconds(c.limit);
        app.presentAndWaitUntilReady();
        app.startRecording();
        app.feedFrame(0, 10.0);
        app.feedFrame(1, 14.99);
        EXPECT_TRUE(app.recorder->isRecording());
        EXPECT_NEAR(app.recorder->duration(), 4.99, 1e-9);
        app.feedFrame(2, 15.0);
        if (c.stopsAtFive) {
            // The stop arrives by a hop to the main thread and on to the session queue, so it is
            // awaited rather than checked at once.
            ASSERT_TRUE(app.runUntil([&] { return !app.recorder->isRecording(); }));
        }
        EXPECT_EQ(app.recorder->isRecording(), !c.stopsAtFive);
        EXPECT_NEAR(app.recorder->duration(), 5.0, 1e-9);
        ASSERT_TRUE(app.recorder->currentCMTime());
        EXPECT_NEAR(app.recorder->currentCMTime()->seconds(), 15.0, 1e-9);
        app.feedFrame(3, 16.0);
        // Past the limit frames are neither written nor timed until the next recording.
        EXPECT_NEAR(app.recorder->duration(), c.stopsAtFive ? 5.0 : 6.0, 1e-9);
        app.recorder->stopRecording();
        ASSERT_TRUE(app.runUntil([&] { return !app.recorder->getRecordedFile().empty(); }));
        app.settle();
    }
}

// With a 1 s limit, frames at 0 to 29/30 s stay below it, and the frame at 1.0 s reaches it just
// after a stop tap. Whichever stop reaches the session queue second finds no writer, because
// stopRecording checks hasWriter. The tap was taken while the button showed selected, so it asks
// for a stop, never a start.
TEST(CustomVideoRecorderTest, AStopTapOvertakenByTheLimitStartsNoNewRecording) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.makeRecorder()->setMaxRecordedDurationSeconds(1);
    app.presentAndWaitUntilReady();
    app.startRecording();
    for (int i = 0; i < 30; ++i) {
        app.feedFrame(i, i / 30.0);
    }
    ASSERT_TRUE(app.recorder->isRecording());
    // The user taps stop, and before the main loop turns, the frame that reaches the limit is
    // handled on the session queue (delivered, then handled one block later).
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    ASSERT_TRUE(app.videoOutput()->deliver(av::test::SyntheticMedia::frame(360, 480, 30, 1.0)));
    // Two empty sync blocks: the first lets captureOutput's queued handleSample be enqueued behind
    // it, the second lets it run.
    for (int i = 0; i < 2; ++i) {
        app.recorder->sessionQueue()->sync([] {});
    }
    ASSERT_TRUE(app.recorder->durationExceeded());
    ASSERT_TRUE(app.runUntil([&] { return !app.recorder->getRecordedFile().empty(); }));
    app.drainSessionQueue();
    app.settle();
    EXPECT_FALSE(app.recorder->isRecording());
    EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
    EXPECT_FALSE(app.recorder->recordButton.lock()->isSelected());
}

// After the stop, a frame at 7.5 s reads 5.5 s, which is 7.5 minus the first frame at 2.0. The
// start time stays until the next recording resets the pipeline.
TEST(CustomVideoRecorderTest, BetweenRecordingsTheDurationFollowsTheLastRecordingsFirstFrame) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();
    app.startRecording();
    app.feedFrame(0, 2.0);
    app.feedFrame(1, 3.0);
    app.recorder->stopRecording();
    ASSERT_TRUE(app.runUntil([&] { return !app.recorder->getRecordedFile().empty(); }));
    app.settle();
    app.feedFrame(2, 7.5);
    EXPECT_NEAR(app.recorder->duration(), 5.5, 1e-9);
    EXPECT_NEAR(app.recorder->currentCMTime()->seconds(), 7.5, 1e-9);
}

// A host's recorder that hears every start and stop and chooses the cameras itself, each step
// still doing the base class's work.
class StepRecorder : public CustomVideoRecorder {
public:
    using CustomVideoRecorder::CustomVideoRecorder;

    void startRecording() override {
        ++starts;
        CustomVideoRecorder::startRecording();
    }

    void stopRecording() override {
        ++stops;
        CustomVideoRecorder::stopRecording();
    }

    std::shared_ptr<av::CaptureDevice> createDevice(MediaType media,
                                                    CaptureDevicePosition position) override {
        {
            // createDevice is called on the session queue while asked() is read on the test
            // thread, hence the lock; the counters are atomic for the same reason.
            MutexLock lock(mutex_);
            asked_.push_back(position);
        }
        return CustomVideoRecorder::createDevice(media, position);
    }

    std::vector<CaptureDevicePosition> asked() const {
        MutexLock lock(mutex_);
        return asked_;
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    mutable Mutex mutex_;
    std::vector<CaptureDevicePosition> asked_ PELMAR_GUARDED_BY(mutex_);
};

// The session's first camera and the one a camera-button tap asks for both come from createDevice.
// Taps and the limit reach the virtual startRecording and stopRecording, so the counters show each
// path.
TEST(CustomVideoRecorderTest, ASubclassHearsTheRecordButtonAndTheLimitAndChoosesTheCameras) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    auto host = CustomVideoRecorder::create<StepRecorder>(app.sdk());
    host->setMaxRecordedDurationSeconds(1);
    app.recorder = host;
    app.recorder->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    app.presentAndWaitUntilReady();
    // No recording yet, so there is nothing to tidy.
    EXPECT_FALSE(host->cleanup());
    // The session's camera, and the other one at a tap on the camera button, are the
    // subclass's choice.
    EXPECT_EQ(host->asked(), std::vector<CaptureDevicePosition>{CaptureDevicePosition::Back});
    ASSERT_TRUE(app.tap(host->cameraButton));
    app.drainSessionQueue();
    app.settle();
    // changeCamera asks for the position cameraSwitchFrom gives for the current back camera, which
    // here is front.
    EXPECT_EQ(host->asked(), (std::vector<CaptureDevicePosition>{CaptureDevicePosition::Back,
                                                                 CaptureDevicePosition::Front}));
    EXPECT_EQ(host->session()->videoDevice()->position(), CaptureDevicePosition::Front);

    // A tap on the record button starts, and the next one stops, through the subclass.
    ASSERT_TRUE(app.tap(host->recordButton));
    ASSERT_TRUE(app.runUntil([&] { return host->isRecording(); }));
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(host->starts.load(), 1);
    EXPECT_EQ(host->stops.load(), 0);
    ASSERT_TRUE(app.tap(host->recordButton));
    ASSERT_TRUE(app.runUntil([&] { return !host->isRecording(); }));
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(host->starts.load(), 1);
    EXPECT_EQ(host->stops.load(), 1);
    EXPECT_TRUE(host->recordButton.lock()->isEnabled());
    EXPECT_FALSE(host->recordButton.lock()->isSelected());

    // The limit stops the next recording through the subclass too, once.
    ASSERT_TRUE(app.tap(host->recordButton));
    ASSERT_TRUE(app.runUntil([&] { return host->isRecording(); }));
    app.drainSessionQueue();
    EXPECT_EQ(host->starts.load(), 2);
    // Frames at 4.0 and 5.0 make 1.0 s, which meets the 1 s limit. The frame at 5.5 arrives after
    // the stop and is neither written nor triggers a second stop, so stops ends at 2.
    app.feedFrame(0, 4.0);
    app.feedFrame(1, 5.0);
    ASSERT_TRUE(app.runUntil([&] { return !host->isRecording(); }));
    app.feedFrame(2, 5.5);
    ASSERT_TRUE(app.runUntil([&] { return !host->getRecordedFile().empty(); }));
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(host->stops.load(), 2);
    EXPECT_EQ(host->starts.load(), 2);

    // The recording went on to the preview; what it left to tidy is the subclass's to run.
    ASSERT_TRUE(app.runUntil([&] { return app.topViewController() == host->videoPreview; }));
    const auto movie = *host->outputURL();
    ASSERT_TRUE(std::filesystem::exists(movie));
    auto cleanup = host->cleanup();
    ASSERT_TRUE(cleanup);
    // Running the cleanup deletes the recorded movie and ends the background task the recording
    // held.
    cleanup();
    EXPECT_FALSE(std::filesystem::exists(movie));
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
}

}  // namespace
}  // namespace pelmar
