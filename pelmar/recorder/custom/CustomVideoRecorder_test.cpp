/*
 * Exercises CustomVideoRecorder through test::CustomRecorderApp, a harness that provides fake
 * capture devices and permissions, a controllable clock and run loop, and views of alerts,
 * temporary files and background tasks. Most tests keep one order: configure devices and
 * permissions, present the recorder, then drain the session queue and settle the main loop before
 * asserting. That order matters because configuration and recording work is queued on the session
 * queue, and the screen updates come back afterwards. Manual feed lets a test push frames with
 * chosen timestamps through feedFrame, so the writer start and the duration are deterministic.
 * HostRecorder checks that a subclass's overrides are the steps the recorder actually calls.
 */
#include "pelmar/recorder/custom/CustomVideoRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/app/AppLifecycle.h"
#include "pelmar/platform/av/AssetWriter.h"
#include "pelmar/platform/av/CaptureDevice.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/ui/Application.h"
#include "pelmar/platform/ui/TransitionContext.h"
#include "pelmar/recorder/internal/RecorderText.h"
#include "pelmar/recorder/testing/CustomRecorderApp.h"
#include "pelmar/recorder/testing/PermissionCases.h"
#include "pelmar/recorder/testing/RuntimeErrorCases.h"
#include "pelmar/recorder/testing/TemporaryFiles.h"

namespace pelmar {
namespace {

using av::AuthorizationStatus;
using av::MediaType;
using dispatch::RunLoop;

using test::temporaryFiles;

// A manual-fed recorder, ready, with one recording started.
void readyAndRecording(test::CustomRecorderApp& app) {
    // Manual feed means no frame reaches the writer until the test calls feedFrame, so callers can
    // inspect the state between the start and the first sample.
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();
    // The harness's start is expected to return only once the start is visible, unlike the
    // recorder's own startRecording, which the tests follow with explicit drains.
    app.startRecording();
}

// Checks what create returns before anything is presented: a recording preview whose delegate is
// the recorder itself, one SDK facade shared by both, and a labelled session queue. It also checks
// the defaults a host sees: preview and controller enabled, a duration limit of 0 and no recorded
// file.
TEST(CustomVideoRecorderTest, CreateMakesTheRecordingPreviewWithTheSameFacade) {
    test::CustomRecorderApp app;
    auto recorder = app.makeRecorder();
    ASSERT_NE(recorder->videoPreview, nullptr);
    EXPECT_TRUE(recorder->videoPreview->isRecordingPreview);
    EXPECT_EQ(recorder->videoPreview->previewDelegate(), recorder);
    EXPECT_EQ(recorder->videoPreview->pelmar(), app.sdk());
    EXPECT_EQ(recorder->pelmar(), app.sdk());
    EXPECT_EQ(recorder->sessionQueue()->label(), "session queue");
    EXPECT_TRUE(recorder->recordedVideoPreviewEnabled);
    EXPECT_TRUE(recorder->isControllerEnable);
    EXPECT_EQ(recorder->maxRecordedDurationSeconds(), 0);
    EXPECT_EQ(recorder->getRecordedFile(), "");
    EXPECT_EQ(recorder->supportedInterfaceOrientations(), 30);
}

// Walks every permission case. When either permission is undetermined, the answers arrive after
// one harness second, so the test first observes the suspended configuration and then advances the
// clock. The expected setup result and the expected alert text come from each case.
TEST(CustomVideoRecorderTest, StartsOnlyWithBothPermissionsAndAlertsTheLaterRefusal) {
    for (const auto& c : test::permissionCases()) {
        SCOPED_TRACE(c.name);
        test::CustomRecorderApp app;
        // Both cameras and a microphone are present, so only the permissions can decide the
        // outcome.
        app.devices().addBackCamera().addFrontCamera().addMicrophone();
        // The one-second answer delay keeps the session queue suspended long enough to check it.
        app.devices()
                .setAuthorizationStatus(MediaType::Video, c.camera)
                .setAuthorizationStatus(MediaType::Audio, c.microphone)
                .setRequestAnswer(MediaType::Video, c.cameraAnswer)
                .setRequestAnswer(MediaType::Audio, c.microphoneAnswer)
                .setAnswerDelay(1.0);
        app.present();
        if (c.camera == AuthorizationStatus::NotDetermined
            || c.microphone == AuthorizationStatus::NotDetermined) {
            // The configuration waits, on the suspended session queue, for every answer.
            EXPECT_TRUE(app.recorder->sessionQueue()->isSuspended());
            EXPECT_TRUE(app.recorder->session()->inputs().empty());
            // Advancing by exactly the answer delay releases the answers. runUntil then waits for
            // the queue to resume, and the two drains let the queued configuration and its
            // main-thread follow-ups finish.
            app.advance(1.0);
            ASSERT_TRUE(app.runUntil([&] { return !app.recorder->sessionQueue()->isSuspended(); }));
            app.drainSessionQueue();
            RunLoop::runUntilIdle();
        }
        // The session runs and the record button is enabled only for success, so any other result
        // leaves both off.
        EXPECT_EQ(app.recorder->setupResult(), c.result);
        EXPECT_EQ(app.recorder->session()->isRunning(), c.result == AVCamSetupResult::success);
        EXPECT_EQ(app.recorder->recordButton.lock()->isEnabled(),
                  c.result == AVCamSetupResult::success);
        auto alert = app.shownAlert();
        // A case with no alert text expects no alert at all and skips the alert checks.
        if (!c.alert) {
            EXPECT_EQ(alert, nullptr);
            continue;
        }
        ASSERT_NE(alert, nullptr);
        // The recorder shows the alert itself.
        EXPECT_EQ(alert->presentingViewController(), app.recorder);
        EXPECT_EQ(alert->title(), "recorder");
        EXPECT_EQ(alert->message(), c.alert);
        ASSERT_EQ(alert->actions().size(), 2U);
        EXPECT_EQ(alert->actions()[0].title, "OK");
        EXPECT_EQ(alert->actions()[0].style, ui::AlertAction::Style::Cancel);
        // Before checking the opened URLs, the test advances two standard transition durations so
        // the alert's dismissal has time to finish.
        EXPECT_TRUE(app.tapAlertAction("Settings"));
        app.advance(2 * ui::TransitionContext::kStandardDuration);
        EXPECT_EQ(ui::Application::shared().openedURLs(),
                  std::vector<std::string>{"app-settings:"});
    }
}

// Each case breaks configuration at a different step while both permissions are granted: a missing
// device, a camera input that cannot be made, or an input or movie-file output the session
// refuses. Every case must end in sessionConfigurationFailed with a single OK alert.
TEST(CustomVideoRecorderTest, EachConfigurationFailureShowsUnableToCaptureMediaAndClosesTheSet) {
    struct Case {
        const char* name;
        // Receives the harness's capture environment and adds or breaks devices on it. The calls
        // chain because each one returns the environment.
        std::function<void(av::CaptureEnvironment&)> devices;
    };

    const Case cases[] = {
            {"no camera", [](auto& e) { e.addMicrophone(); }},
            {"no microphone", [](auto& e) { e.addBackCamera(); }},
            {"camera input fails",
             [](auto& e) { e.addBackCamera().addMicrophone().failDeviceInput(MediaType::Video); }},
            {"camera input refused",
             [](auto& e) { e.addBackCamera().addMicrophone().refuseInput(MediaType::Video); }},
            {"microphone input refused",
             [](auto& e) { e.addBackCamera().addMicrophone().refuseInput(MediaType::Audio); }},
            {"movie file output refused",
             [](auto& e) {
                 e.addBackCamera().addMicrophone().refuseOutput(av::CaptureOutputKind::MovieFile);
             }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CustomRecorderApp app;
        c.devices(app.devices());
        app.permissions().grant(MediaType::Video).grant(MediaType::Audio);
        app.present();
        RunLoop::runUntilIdle();
        EXPECT_EQ(app.recorder->setupResult(), AVCamSetupResult::sessionConfigurationFailed);
        // A configuration that failed half-way was still committed.
        EXPECT_EQ(app.recorder->session()->configurationDepth(), 0);
        EXPECT_FALSE(app.recorder->session()->isRunning());
        EXPECT_FALSE(app.recorder->recordButton.lock()->isEnabled());
        auto alert = app.shownAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->message(), "Unable to capture media");
        ASSERT_EQ(alert->actions().size(), 1U);
        EXPECT_EQ(alert->actions()[0].title, "OK");
    }
}

// Runs both values of isControllerEnable. It checks the visibility of the controls after the first
// appearance, and again after a full-screen cover is dismissed. The controls are forced visible
// before the cover, so a disabled controller has to hide them again on reappearance, not just
// once.
TEST(CustomVideoRecorderTest, ADisabledControllerHidesTheControlsOnEveryAppearance) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "controller enabled" : "controller disabled");
        test::CustomRecorderApp app;
        app.standardDevices();
        // The flag is set before presentation, so the very first appearance already sees it.
        app.makeRecorder()->isControllerEnable = enabled;
        app.presentAndWaitUntilReady();
        auto controls = app.recorder->controlView.lock();
        EXPECT_EQ(controls->isHidden(), !enabled);
        EXPECT_EQ(app.recorder->recordingDurationLabel.lock()->text(), "00:00");
        // Shown again by someone, covered by another screen and uncovered: hidden again.
        controls->setHidden(false);
        // A full-screen cover makes the recorder disappear and then reappear when the cover is
        // dismissed, which repeats its appearance handling.
        auto cover = std::make_shared<ui::ViewController>();
        cover->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        app.recorder->present(cover, false);
        app.settle();
        cover->dismiss(false);
        app.settle();
        // Draining the session queue and settling again lets any session work queued by the
        // reappearance finish before the running check.
        app.drainSessionQueue();
        app.settle();
        EXPECT_EQ(controls->isHidden(), !enabled);
        EXPECT_TRUE(app.recorder->isSessionRunning());
    }
}

// In each runtime error case the initial start may be made to fail; then the session receives a
// runtime error with the case's code. Afterwards both the running state and the record button must
// match c.runningAfter.
TEST(CustomVideoRecorderTest, AMediaServicesResetRestartsOnlyASessionThatWasRunning) {
    for (const auto& c : test::runtimeErrorCases()) {
        SCOPED_TRACE(c.name);
        test::CustomRecorderApp app;
        app.standardDevices();
        app.devices().failStartRunning(c.startFails);
        app.present();
        EXPECT_EQ(app.recorder->isSessionRunning(), !c.startFails);
        // The start failure is cleared before the error, so any restart attempt after the reset
        // can succeed.
        app.devices().failStartRunning(false);
        app.recorder->session()->simulateRuntimeError(c.code, "boom");
        app.drainSessionQueue();
        RunLoop::runUntilIdle();
        EXPECT_EQ(app.recorder->session()->isRunning(), c.runningAfter);
        EXPECT_EQ(app.recorder->recordButton.lock()->isEnabled(), c.runningAfter);
    }
}

// While the session is interrupted because the video device is unavailable in the background, the
// preview layer's opacity must be 0; once the interruption ends it must be 1 again. The
// half-second advances give the opacity changes time to take effect before each check.
TEST(CustomVideoRecorderTest, AnInterruptionHidesThePreviewUntilItEnds) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.presentAndWaitUntilReady();
    app.advance(0.5);
    auto layer = app.recorder->previewView.lock()->layer();
    EXPECT_EQ(layer->opacity(), 1);
    app.recorder->session()->simulateInterruption(
            av::CaptureSession::InterruptionReason::VideoDeviceNotAvailableInBackground);
    app.settle();
    EXPECT_EQ(layer->opacity(), 0);
    app.recorder->session()->simulateInterruptionEnded();
    app.settle();
    app.advance(0.5);
    EXPECT_EQ(layer->opacity(), 1);
}

// Rotating the window to landscape left must turn both the preview connection and the video output
// connection, and make the recorded size 1920 by 1080. Face-up and face-down orientations then go
// through viewWillTransition and must change neither the orientation nor the width.
TEST(CustomVideoRecorderTest, RotatingTurnsPreviewAndRecordingButAFlatDeviceChangesNothing) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();
    // The preview connection is kept so the same object can be checked after each orientation
    // change.
    auto preview = app.recorder->previewView.lock()->videoPreviewLayer()->connection();
    ASSERT_NE(preview, nullptr);
    app.window()->rotate(ui::InterfaceOrientation::LandscapeLeft);
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(preview->videoOrientation(), av::VideoOrientation::LandscapeLeft);
    EXPECT_EQ(app.videoOutput()->connection(MediaType::Video)->videoOrientation(),
              av::VideoOrientation::LandscapeLeft);
    EXPECT_EQ(app.recorder->videoWidth(), 1920);
    EXPECT_EQ(app.recorder->videoHeight(), 1080);
    for (auto device : {ui::DeviceOrientation::FaceUp, ui::DeviceOrientation::FaceDown}) {
        SCOPED_TRACE(static_cast<int>(device));
        ui::Application::shared().setDeviceOrientation(device);
        app.recorder->viewWillTransition(app.window()->bounds().size());
        app.drainSessionQueue();
        EXPECT_EQ(preview->videoOrientation(), av::VideoOrientation::LandscapeLeft);
        EXPECT_EQ(app.recorder->videoWidth(), 1920);
    }
}

// A stop with no recording, and a second start during a recording, must both leave the state as it
// was.
TEST(CustomVideoRecorderTest, HostCallsThatMakeNoSenseDoNothing) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();

    // A stop with no recording leaves the screen as it was.
    app.recorder->stopRecording();
    app.drainSessionQueue();
    app.settle();
    EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
    EXPECT_TRUE(app.recorder->cameraButton.lock()->isEnabled());
    EXPECT_EQ(app.recorder->getRecordedFile(), "");

    // A second start while recording keeps the first recording, and only its background task.
    app.startRecording();
    // The second start goes straight to the recorder while the first is already under way.
    // Afterwards there must be one background task and one temporary file.
    app.recorder->startRecording();
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 1);
    // Frames at 1.0 and 2.0 seconds give a duration of 1.0, so the duration is measured from the
    // first frame's timestamp, not from zero.
    app.feedFrame(0, 1.0);
    app.feedFrame(1, 2.0);
    EXPECT_NEAR(app.recorder->duration(), 1.0, 1e-9);
    EXPECT_EQ(temporaryFiles().size(), 1U);
}

TEST(CustomVideoRecorderTest, ACameraSwitchWithoutACameraInputChangesNothing) {
    test::CustomRecorderApp app;
    // Configuration fails because the camera input cannot be made, which leaves the session with
    // no inputs.
    app.devices().addBackCamera().addFrontCamera().addMicrophone().failDeviceInput(
            MediaType::Video);
    app.permissions().grant(MediaType::Video).grant(MediaType::Audio);
    app.present();
    ASSERT_EQ(app.recorder->setupResult(), AVCamSetupResult::sessionConfigurationFailed);
    // Even with its button forced on, the switch finds no camera to replace.
    app.recorder->cameraButton.lock()->setEnabled(true);
    // changeCamera must leave the inputs empty and the button as it was, still enabled.
    app.recorder->changeCamera();
    app.drainSessionQueue();
    app.settle();
    EXPECT_TRUE(app.recorder->session()->inputs().empty());
    EXPECT_TRUE(app.recorder->cameraButton.lock()->isEnabled());
}

// With manual feed no frame arrives, so stopping happens before the writer starts. The stop must
// remove the temporary file, end the single background task, record no file, and return the record
// button to enabled and unselected.
TEST(CustomVideoRecorderTest, AStopBeforeTheFirstFrameLeavesNoFileAndNoTask) {
    test::CustomRecorderApp app;
    readyAndRecording(app);
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 1);
    EXPECT_TRUE(app.recorder->recordButton.lock()->isSelected());
    app.recorder->stopRecording();
    // isRecording turns false asynchronously, so runUntil polls for it before the queues are
    // drained.
    ASSERT_TRUE(app.runUntil([&] { return !app.recorder->isRecording(); }));
    app.drainSessionQueue();
    app.settle();
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
    EXPECT_EQ(app.recorder->getRecordedFile(), "");
    EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
    EXPECT_FALSE(app.recorder->recordButton.lock()->isSelected());
}

// Writer creation is made to fail. The record tap must then leave no recording, no background task
// and an idle button.
TEST(CustomVideoRecorderTest, AWriterThatCannotBeMadeReturnsToIdle) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();
    // A file where the temporary folder should be: no movie can be made there.
    const auto tmp = foundation::Sandbox::temporaryDirectory();
    // remove_all clears the directory and anything in it, so ofstream can then create a regular
    // file at the same path.
    std::filesystem::remove_all(tmp);
    std::ofstream(tmp) << "not a folder";
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    app.drainSessionQueue();
    app.settle();
    EXPECT_FALSE(app.recorder->isRecording());
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
    EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
    EXPECT_FALSE(app.recorder->recordButton.lock()->isSelected());
    // The next tap tries again rather than stopping a recording that never began.
    std::filesystem::remove(tmp);
    std::filesystem::create_directories(tmp);
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    // With the directory restored, the second tap must start a real recording, which runUntil
    // waits for.
    ASSERT_TRUE(app.runUntil([&] { return app.recorder->isRecording(); }));
    app.drainSessionQueue();
    app.settle();
}

// A tap and a direct toggleMovieRecording land in the same turn of the main loop. The second must
// not undo the first, so the recorder ends up recording with the button selected.
TEST(CustomVideoRecorderTest, TwoRecordTapsInOneTurnStartOnlyOnce) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    app.recorder->toggleMovieRecording();
    ASSERT_TRUE(app.runUntil([&] { return app.recorder->isRecording(); }));
    app.drainSessionQueue();
    app.settle();
    EXPECT_TRUE(app.recorder->isRecording());
    EXPECT_TRUE(app.recorder->recordButton.lock()->isSelected());
    // Before any frame arrives, the screen may still rotate.
    EXPECT_TRUE(app.recorder->shouldAutorotate());
    // The frame starts the writer: the screen no longer turns.
    app.feedFrame(0, 0.0);
    EXPECT_FALSE(app.recorder->shouldAutorotate());
    // One temporary file shows that the two toggles made a single movie.
    EXPECT_EQ(temporaryFiles().size(), 1U);
}

// Closing the screen during a recording with one frame written must return to the root controller,
// delete the temporary file, end the background task, and leave nothing holding the recorder.
TEST(CustomVideoRecorderTest, ClosingTheScreenDiscardsARecordingUnderWay) {
    test::CustomRecorderApp app;
    readyAndRecording(app);
    app.feedFrame(0, 0.0);
    ASSERT_TRUE(app.tap(app.recorder->closeButton));
    app.drainSessionQueue();
    app.advance(2 * ui::TransitionContext::kStandardDuration);  // the presentation ends first
    app.settle();
    EXPECT_FALSE(app.recorder->isRecording());
    EXPECT_EQ(app.topViewController(), app.root());
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(app::AppLifecycle::backgroundTaskCount(), 0);
    // std::exchange drops the harness's own reference, so expectFreedAfterDismiss can check that
    // nothing else keeps the recorder alive.
    EXPECT_TRUE(app.expectFreedAfterDismiss(std::exchange(app.recorder, nullptr)));
}

// While the front camera is refused, a switch must keep the back camera and re-enable the button.
// Once the refusal is lifted, the next switch must move to the front camera and mirror the video
// output connection.
TEST(CustomVideoRecorderTest, ARefusedCameraSwitchKeepsTheOldCamera) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    app.presentAndWaitUntilReady();
    auto front =
            av::CaptureDevice::defaultDevice(av::CaptureDeviceType::BuiltInWideAngleCamera,
                                             MediaType::Video, av::CaptureDevicePosition::Front);
    ASSERT_NE(front, nullptr);
    app.devices().refuseDevice(front->uniqueID());
    ASSERT_TRUE(app.tap(app.recorder->cameraButton));
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(app.recorder->session()->videoDevice()->position(), av::CaptureDevicePosition::Back);
    EXPECT_TRUE(app.recorder->cameraButton.lock()->isEnabled());
    // Passing false as the second argument lifts the refusal set earlier.
    app.devices().refuseDevice(front->uniqueID(), false);
    ASSERT_TRUE(app.tap(app.recorder->cameraButton));
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(app.recorder->session()->videoDevice()->position(), av::CaptureDevicePosition::Front);
    EXPECT_TRUE(app.videoOutput()->connection(MediaType::Video)->isVideoMirrored());
    EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
}

// Calls durationLabelText directly, then checks the label on screen. A positive limit counts down
// from the limit, while zero or a negative limit counts up. A half second rounds down: 3.5 shows
// 00:03 and 60 minus 0.5 is 59.5, shown as 00:59, while 60 minus 0.3 is 59.7, shown as 01:00. 75
// elapsed against a limit of 60 shows 00:00 rather than a negative time.
TEST(CustomVideoRecorderTest, TheDurationLabelCountsUpOrDownWithTheBias) {
    struct Case {
        double elapsed;
        double limit;
        const char* text;
    };

    const Case cases[] = {
            {0, 0, "00:00"},    {3.6, 0, "00:04"}, {3.5, 0, "00:03"},
            {61, 0, "01:01"},   {0, 60, "01:00"},  {0.3, 60, "01:00"},
            {0.5, 60, "00:59"}, {75, 60, "00:00"}, {2, -5, "00:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.elapsed) + " of " + std::to_string(c.limit));
        EXPECT_EQ(recorder::internal::durationLabelText(c.elapsed, c.limit), c.text);
    }

    // On the screen: the display timer ticks every second while a recording runs.
    test::CustomRecorderApp app;
    readyAndRecording(app);
    // Frames at 0 and 3.6 seconds make the elapsed time 3.6. Advancing one second lets the display
    // timer tick, and 3.6 rounds to 00:04.
    app.feedFrame(0, 0.0);
    app.feedFrame(1, 3.6);
    app.advance(1.0);
    app.settle();
    EXPECT_EQ(app.recorder->recordingDurationLabel.lock()->text(), "00:04");
}

// A host's recorder that keeps the preview through interruptions and counts the steps it
// overrides, each still doing the base class's work where it calls it.
class HostRecorder : public CustomVideoRecorder {
public:
    using CustomVideoRecorder::CustomVideoRecorder;

    // This override does not call the base handler, which is why the preview stays visible during
    // an interruption.
    void sessionWasInterrupted(const Json&) override { ++interruptions; }

    // Counts the call, then runs the base handling for the end of an interruption.
    void sessionInterruptionEnded() override {
        ++interruptionEnds;
        CustomVideoRecorder::sessionInterruptionEnded();
    }

    // When refuseWriter is set, the base setup is skipped and false is returned, which the
    // recorder must treat as a failed start.
    bool setupAssetWriter() override {
        ++writersAsked;
        return refuseWriter ? false : CustomVideoRecorder::setupAssetWriter();
    }

    // Counts each time the started state is shown, then does the base class's update.
    void updateUIRecordingStarted() override {
        ++startsShown;
        CustomVideoRecorder::updateUIRecordingStarted();
    }

    // The counters are atomic so the test's reads are well defined whichever thread runs the
    // overrides.
    std::atomic<int> interruptions{0};
    std::atomic<int> interruptionEnds{0};
    std::atomic<int> writersAsked{0};
    std::atomic<int> startsShown{0};
    std::atomic<bool> refuseWriter{false};
};

// Builds the recorder through create<HostRecorder> so that the preview's delegate is the subclass.
// It then checks that a subclass can read the stored state at each stage: inputs, outputs, the
// writer and its inputs, the background task, and the first-sample and duration flags.
TEST(CustomVideoRecorderTest, ASubclassOverridesTheStepsAndReadsTheStoredState) {
    test::CustomRecorderApp app;
    app.standardDevices();
    app.devices().setManualFeed(true);
    auto host = CustomVideoRecorder::create<HostRecorder>(app.sdk());
    ASSERT_NE(host->videoPreview, nullptr);
    EXPECT_EQ(host->videoPreview->previewDelegate(), host);
    // Assigning app.recorder makes the harness present the host instead of a default recorder.
    app.recorder = host;
    app.recorder->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    app.presentAndWaitUntilReady();
    app.drainSessionQueue();
    EXPECT_NE(host->videoDeviceInput(), nullptr);
    EXPECT_EQ(host->videoDataOutput(), app.videoOutput());
    EXPECT_EQ(host->audioDataOutput(), app.audioOutput());
    // No writer exists until a recording starts.
    EXPECT_EQ(host->movieAssetWriter(), nullptr);

    // The interruption handlers are the subclass's: this one keeps the preview showing.
    app.advance(0.5);
    auto layer = host->previewView.lock()->layer();
    host->session()->simulateInterruption(
            av::CaptureSession::InterruptionReason::VideoDeviceNotAvailableInBackground);
    host->session()->simulateInterruptionEnded();
    app.settle();
    EXPECT_EQ(host->interruptions.load(), 1);
    EXPECT_EQ(host->interruptionEnds.load(), 1);
    // Opacity stays 1 because the overridden handler never hides the preview, even though the base
    // end handler did run.
    EXPECT_EQ(layer->opacity(), 1);

    // A writer the subclass refuses starts no recording.
    host->refuseWriter = true;
    // The refused writer is asked for once; no recording starts and the started step never runs.
    host->startRecording();
    app.drainSessionQueue();
    app.settle();
    EXPECT_EQ(host->writersAsked.load(), 1);
    EXPECT_FALSE(host->isRecording());
    EXPECT_EQ(host->startsShown.load(), 0);

    host->refuseWriter = false;
    // With the writer allowed again, the harness start asks for a second writer and shows the
    // start once.
    app.startRecording();
    EXPECT_EQ(host->writersAsked.load(), 2);
    EXPECT_EQ(host->startsShown.load(), 1);
    EXPECT_NE(host->movieAssetWriter(), nullptr);
    EXPECT_NE(host->movieAssetWriterVideoInput(), nullptr);
    EXPECT_NE(host->movieAssetWriterAudioInput(), nullptr);
    EXPECT_NE(host->movieAssetWriterVideoInputAdaptor(), nullptr);
    EXPECT_NE(host->backgroundRecordingID(), app::kInvalidBackgroundTask);
    EXPECT_FALSE(host->firstSampleRendered());
    // The first frame sets firstSampleRendered. With the default limit of 0, durationExceeded
    // stays false.
    app.feedFrame(0, 0.0);
    EXPECT_TRUE(host->firstSampleRendered());
    EXPECT_FALSE(host->durationExceeded());

    host->stopRecording();
    ASSERT_TRUE(app.runUntil([&] { return !host->isRecording(); }));
    app.drainSessionQueue();
    // The writer is released once the stop completes.
    EXPECT_EQ(host->movieAssetWriter(), nullptr);
    // outputURL appears only after the stop, so the test waits for it. getRecordedFile must then
    // return it as a file URL.
    ASSERT_TRUE(app.runUntil([&] { return host->outputURL().has_value(); }));
    EXPECT_EQ(host->getRecordedFile(), foundation::fileURLFromPath(*host->outputURL()));
    app.settle();
}

}  // namespace
}  // namespace pelmar
