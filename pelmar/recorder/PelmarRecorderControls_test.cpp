/*
 * Tests for the recorder screen's controls, each driven through a fresh test app that readies the
 * screen with a manually fed camera, taps controls, moves the clock and then checks labels, button
 * states, device settings and delegate events. Work crosses between the main run loop and the
 * session queue, so the tests drain the session queue and run the main loop until idle before each
 * check. Without that, a check could run before the result it expects has arrived. The cases cover
 * the start countdown, the duration label, tap-to-focus, camera switching, closing, a
 * media-services reset, hidden controls and the blur switch.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/av/CaptureDevice.h"
#include "pelmar/platform/av/CaptureEnvironment.h"
#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/ui/Control.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/testing/Pixels.h"
#include "pelmar/recorder/PelmarRecorder.h"
#include "pelmar/recorder/testing/RecorderApp.h"

namespace pelmar {
namespace {

using av::CaptureDevice;
using av::DevicePoint;
using av::ExposureMode;
using av::FocusMode;
using av::MediaType;
using dispatch::RunLoop;

// For each start delay, the label shows every remaining second and the delegate hears one event
// per tick, ending at "countdown 0". Events trail the label by one: with a delay of 3 the label
// reads 3, 2, 1 and the events are 2, 1, 0. A delay of 0 or -1 shows no digit and sends no
// countdown event, yet recording still starts.
TEST(PelmarRecorderControlsTest, TheCountdownShowsEachSecondAndStartsAtZero) {
    struct Case {
        const char* name;
        int64_t startDelay;
        std::vector<std::string> labels;     // shown after the tap, then after each tick
        std::vector<std::string> countdown;  // what the delegate hears
    };

    const Case cases[] = {
            {"none", 0, {}, {}},
            {"negative", -1, {}, {}},
            {"one second", 1, {"1"}, {"countdown 0"}},
            {"three seconds", 3, {"3", "2", "1"}, {"countdown 2", "countdown 1", "countdown 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for every case, so no timer or event from an earlier case can leak into this
        // one.
        test::RecorderApp app;
        app.readyWithManualFeed();
        app.recorder->startDelay = c.startDelay;
        // The label is taken before the tap so that the same object is checked through the whole
        // countdown and after it.
        auto label = app.recorder->startDelayLabel.lock();
        ASSERT_TRUE(app.tap(app.recorder->recordButton));
        // Lets the tap's main-thread work run, so the first digit is already showing when the loop
        // checks it.
        RunLoop::runUntilIdle();
        for (const auto& shown : c.labels) {
            EXPECT_FALSE(label->isHidden());
            EXPECT_EQ(label->text(), shown);
            EXPECT_FALSE(app.recorder->isRecording());
            // Nothing can be tapped while counting down.
            EXPECT_FALSE(app.recorder->recordButton.lock()->isEnabled());
            EXPECT_FALSE(app.recorder->pauseButton.lock()->isEnabled());
            EXPECT_FALSE(app.recorder->cameraButton.lock()->isEnabled());
            // Each second moves the label to the next digit; after the last digit it starts
            // recording.
            app.advance(1.0);
        }
        // Recording starts asynchronously after the last tick, so the test waits for it instead of
        // checking at once.
        ASSERT_TRUE(app.runUntil([&] { return app.recorder->isRecording(); }));
        // The session queue and then the main loop are drained so that the label has been hidden
        // and the "started" event has arrived.
        app.drainSessionQueue();
        RunLoop::runUntilIdle();
        EXPECT_TRUE(label->isHidden());
        std::vector<std::string> heard;
        for (const auto& e : app.events->events()) {
            // rfind with a start position of 0 matches only at the front, so this keeps the events
            // whose names begin with "countdown".
            if (e.rfind("countdown", 0) == 0) {
                heard.push_back(e);
            }
        }
        EXPECT_EQ(heard, c.countdown);
        // Every case must end in a recording, the zero and negative delays included.
        EXPECT_TRUE(app.events->has("started"));
    }
}

// The countdown's white digits carry a soft black shadow all round, so they read over a light
// picture too: painted, the label has dark pixels, which its white text alone never makes.
TEST(PelmarRecorderControlsTest, TheCountdownDigitsCastABlackShadow) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    app.recorder->startDelay = 3;
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    RunLoop::runUntilIdle();
    auto label = app.recorder->startDelayLabel.lock();
    ASSERT_FALSE(label->isHidden());
    ASSERT_EQ(label->text(), "3");
    // An offset of zero centres the shadow under the glyphs, so it shows on every side and not
    // just on one.
    EXPECT_DOUBLE_EQ(label->layer()->shadowOpacity(), 0.8);
    EXPECT_EQ(label->layer()->shadowColor(), ui::Color::black());
    EXPECT_EQ(label->layer()->shadowOffset(), (ui::Size{0, 0}));
    const auto darkPixels = [&] {
        // The label is painted at scale 2. A null result leaves the count at 0, which then fails
        // the check below.
        auto painted = ui::render(*label, 2);
        int dark = 0;
        for (int y = 0; painted && y < painted->height(); ++y) {
            for (int x = 0; x < painted->width(); ++x) {
                // Halving the pixel index turns a pixel at scale 2 back into a point coordinate
                // for colorAt.
                const auto c = ui::test::colorAt(*painted, x / 2.0, y / 2.0);
                // A pixel counts as dark when it is not almost transparent and its red is below
                // 0.3. White text has red near 1, so it never counts.
                dark += c.alpha > 0.1 && c.red < 0.3 ? 1 : 0;
            }
        }
        return dark;
    };
    EXPECT_GT(darkPixels(), 50);
    // With the shadow turned off, no dark pixel may remain, which ties every dark pixel to the
    // shadow.
    label->layer()->setShadowOpacity(0);
    EXPECT_EQ(darkPixels(), 0) << "the dark pixels are the shadow's";
}

// With no limit the label counts the recorded time up: 3.6 s reads "00:04". With a 60 s limit it
// counts down from "01:00": 0.3 s in it still reads "01:00", and 0.5 s in it reads "00:59".
TEST(PelmarRecorderControlsTest, TheDurationLabelCountsUpOrDownWithItsBias) {
    struct Case {
        const char* name;
        double limit;
        double recorded;
        const char* label;
    };

    const Case cases[] = {
            {"no limit at the start", 0, 0, "00:00"},    {"no limit at 3.6 s", 0, 3.6, "00:04"},
            {"60 s limit at the start", 60, 0, "01:00"}, {"60 s limit at 0.3 s", 60, 0.3, "01:00"},
            {"60 s limit at 0.5 s", 60, 0.5, "00:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecorderApp app;
        app.readyWithManualFeed();
        app.recorder->setMaxRecordedDurationSeconds(c.limit);
        app.recorder->startDelay = 0;
        app.startRecording();
        // The first frame at 0 s marks the start, so the second frame's timestamp is the recorded
        // time the label must reflect.
        app.feedFrame(0, 0.0);
        if (c.recorded > 0) {
            app.feedFrame(1, c.recorded);
        }
        // The clock moves one second before the label is read.
        app.advance(1.0);
        RunLoop::runUntilIdle();
        EXPECT_EQ(app.recorder->recordingDurationLabel.lock()->text(), c.label);
    }
}

// The delegate hears the recorded time from the two frame timestamps. Exact equality with 0.5,
// rather than a near match, requires the reported value to come out as exactly 0.5.
TEST(PelmarRecorderControlsTest, TheDelegateHearsTheDurationToTwoDecimals) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    auto durations = std::make_shared<std::vector<double>>();

    // Collects each reported duration into a vector shared with the test, so the test can read it
    // after the callbacks.
    struct Listener : test::RecorderEvents {
        std::shared_ptr<std::vector<double>> seen;

        void recorderCurrentRecordedDurationSeconds(double seconds) override {
            seen->push_back(seconds);
        }
    };

    auto listener = std::make_shared<Listener>();
    listener->seen = durations;
    app.sdk()->setRecorderDelegate(listener);
    app.startRecording();
    app.feedFrame(0, 0.0);
    app.feedFrame(1, 0.5);
    app.advance(1.0);
    RunLoop::runUntilIdle();
    ASSERT_FALSE(durations->empty());
    EXPECT_EQ(durations->back(), 0.5);
}

// The device state expected after a tap at a quarter of the preview's width and three quarters of
// its height. A default DevicePoint marks a point the tap leaves alone, and monitoring is whether
// subject-area changes are watched afterwards.
struct FocusCase {
    const char* name;
    av::CaptureDevicePosition camera;
    bool lockFails;
    FocusMode focus;
    DevicePoint focusPoint;
    ExposureMode exposure;
    DevicePoint exposurePoint;
    bool monitoring;
};

TEST(PelmarRecorderControlsTest, ATapFocusesAndExposesWhereTheCameraAllows) {
    const FocusCase cases[] = {
            // The portrait preview shows the camera's landscape picture turned a quarter: its
            // lower left quarter point is the device's lower right one.
            {"back camera", av::CaptureDevicePosition::Back, false, FocusMode::AutoFocus,
             DevicePoint{0.75, 0.75}, ExposureMode::AutoExpose, DevicePoint{0.75, 0.75}, true},
            // A fixed-focus camera keeps its focus but exposes at the point, which the mirrored
            // front preview puts at the device's upper right.
            {"front camera", av::CaptureDevicePosition::Front, false,
             FocusMode::ContinuousAutoFocus, DevicePoint{}, ExposureMode::AutoExpose,
             DevicePoint{0.75, 0.25}, true},
            {"lock refused", av::CaptureDevicePosition::Back, true, FocusMode::ContinuousAutoFocus,
             DevicePoint{}, ExposureMode::ContinuousAutoExposure, DevicePoint{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecorderApp app;
        // The screen is wired by hand here, rather than through readyWithManualFeed, so the camera
        // can be chosen before the screen is presented.
        app.standardDevices();
        app.devices().setManualFeed(true);
        app.makeRecorder()->cameraDevice = c.camera == av::CaptureDevicePosition::Front
                                                   ? CameraDevice::front
                                                   : CameraDevice::rear;
        app.presentAndWaitUntilReady();
        // Lock failure is switched on only after the screen is ready, so it affects only the tap's
        // configuration and not the setup.
        app.devices().failLockForConfiguration(c.lockFails);
        auto device = app.recorder->session()->videoDevice();
        ASSERT_EQ(device->position(), c.camera);
        const auto bounds = app.recorder->previewView.lock()->bounds();
        app.recorder->focusAndExposeTap({bounds.width * 0.25, bounds.height * 0.75});
        app.drainSessionQueue();
        EXPECT_EQ(device->focusMode(), c.focus);
        EXPECT_EQ(device->focusPointOfInterest(), c.focusPoint);
        EXPECT_EQ(device->exposureMode(), c.exposure);
        EXPECT_EQ(device->exposurePointOfInterest(), c.exposurePoint);
        EXPECT_EQ(device->isSubjectAreaChangeMonitoringEnabled(), c.monitoring);
        // The device must be unlocked afterwards in every case, including the one where the lock
        // was refused.
        EXPECT_FALSE(device->isLockedForConfiguration());
        // The log line appears exactly when the lock fails, and not otherwise.
        EXPECT_EQ(app.logged("could not lock device for configuration"), c.lockFails);
    }
}

// A tap switches to one-shot focus and exposure and starts watching the scene. A later
// subject-area change goes back to continuous modes centred at (0.5, 0.5) and stops the watching.
TEST(PelmarRecorderControlsTest, ATapOnThePreviewThenASceneChangeGoBackToContinuousFocus) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    auto device = app.recorder->session()->videoDevice();
    ASSERT_TRUE(app.tap(app.recorder->previewView));
    app.drainSessionQueue();
    EXPECT_EQ(device->focusMode(), FocusMode::AutoFocus);
    EXPECT_EQ(device->exposureMode(), ExposureMode::AutoExpose);
    EXPECT_TRUE(device->isSubjectAreaChangeMonitoringEnabled());

    device->simulateSubjectAreaChange();
    app.drainSessionQueue();
    EXPECT_TRUE(app.logged("subject area did change"));
    EXPECT_EQ(device->focusMode(), FocusMode::ContinuousAutoFocus);
    EXPECT_EQ(device->exposureMode(), ExposureMode::ContinuousAutoExposure);
    EXPECT_EQ(device->focusPointOfInterest(), (DevicePoint{0.5, 0.5}));
    EXPECT_FALSE(device->isSubjectAreaChangeMonitoringEnabled());
}

// After a switch to the front camera, a change on the old back camera is ignored and only the
// current device's change is logged.
TEST(PelmarRecorderControlsTest, AfterASwitchOnlyTheNewCameraIsWatchedAndItsFlashIsAuto) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    auto back = app.recorder->session()->videoDevice();
    ASSERT_TRUE(app.tap(app.recorder->cameraButton));
    // The test waits on the camera setting, which changes on the main thread after the switch.
    ASSERT_TRUE(app.runUntil([&] { return app.recorder->cameraDevice == CameraDevice::front; }));
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    back->simulateSubjectAreaChange();
    app.drainSessionQueue();
    EXPECT_FALSE(app.logged("subject area did change"));
    app.recorder->session()->videoDevice()->simulateSubjectAreaChange();
    app.drainSessionQueue();
    EXPECT_TRUE(app.logged("subject area did change"));

    // Back again: the back camera has a flash, set to auto by the switch.
    back->setFlashMode(av::FlashMode::Off);
    ASSERT_TRUE(app.tap(app.recorder->cameraButton));
    ASSERT_TRUE(app.runUntil([&] { return app.recorder->cameraDevice == CameraDevice::rear; }));
    app.drainSessionQueue();
    EXPECT_EQ(back->flashMode(), av::FlashMode::Auto);
}

// With video input creation failing, the switch gives up: the same device stays in the session and
// both buttons can still be tapped.
TEST(PelmarRecorderControlsTest, ACameraSwitchWithoutASecondCameraKeepsTheCameraAndTheButtons) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    auto before = app.recorder->session()->videoDevice();
    app.devices().failDeviceInput(MediaType::Video);
    ASSERT_TRUE(app.tap(app.recorder->cameraButton));
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    EXPECT_EQ(app.recorder->session()->videoDevice(), before);
    EXPECT_TRUE(app.recorder->cameraButton.lock()->isEnabled());
    EXPECT_TRUE(app.recorder->recordButton.lock()->isEnabled());
}

// Closing during a countdown cancels it for good. Five more seconds start no recording, the events
// are exactly ready, countdown 2 and cancelled, the screen is dismissed and the session stops.
TEST(PelmarRecorderControlsTest, ClosingTheScreenStopsTheCountdownForGood) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    app.recorder->startDelay = 3;
    app.tap(app.recorder->recordButton);
    RunLoop::runUntilIdle();
    EXPECT_EQ(app.recorder->startDelayLabel.lock()->text(), "3");
    app.advance(1.0);
    EXPECT_EQ(app.recorder->startDelayLabel.lock()->text(), "2");
    // The close tap comes after the first tick, so the event list holds exactly one countdown
    // event before "cancelled".
    app.tap(app.recorder->closeButton);
    RunLoop::runUntilIdle();
    app.advance(5.0);
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    EXPECT_FALSE(app.recorder->isRecording());
    EXPECT_EQ(app.events->events(),
              (std::vector<std::string>{"ready", "countdown 2", "cancelled"}));
    EXPECT_EQ(app.root()->presentedViewController(), nullptr);
    EXPECT_FALSE(app.recorder->session()->isRunning());
}

// A media-services reset restarts the session, which enables the record button again in the
// middle of a countdown. A second tap then starts the countdown over: the first countdown's
// timer is stopped, so exactly one recording starts, and once the user has stopped it nothing
// starts another.
TEST(PelmarRecorderControlsTest, ACountdownStartedAgainAfterAResetStartsOneRecording) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    app.recorder->startDelay = 3;
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    RunLoop::runUntilIdle();
    app.advance(1.0);
    EXPECT_EQ(app.recorder->startDelayLabel.lock()->text(), "2");
    // Simulates a media-services reset in the middle of the countdown; the drains below let the
    // session restart.
    app.recorder->session()->simulateRuntimeError(av::kCaptureErrorMediaServicesWereReset, "reset");
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    ASSERT_TRUE(app.recorder->recordButton.lock()->isEnabled()) << "running again";
    ASSERT_TRUE(app.tap(app.recorder->recordButton));
    RunLoop::runUntilIdle();
    // The second tap restarts the countdown from the full delay of 3.
    EXPECT_EQ(app.recorder->startDelayLabel.lock()->text(), "3");
    for (const char* shown : {"2", "1"}) {
        app.advance(1.0);
        EXPECT_EQ(app.recorder->startDelayLabel.lock()->text(), shown);
        EXPECT_FALSE(app.recorder->isRecording());
    }
    app.advance(1.0);
    ASSERT_TRUE(app.runUntil([&] { return app.recorder->isRecording(); }));
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    app.feedFrame(0, 0.0);
    app.feedFrame(1, 0.5);
    app.stopRecordingAndWait();
    // Five extra seconds give any leftover timer from the first countdown the chance to start a
    // second recording.
    app.advance(5.0);
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    EXPECT_FALSE(app.recorder->isRecording());
    std::vector<std::string> heard;
    for (const auto& e : app.events->events()) {
        if (e.rfind("countdown", 0) == 0 || e == "started") {
            heard.push_back(e);
        }
    }
    // "countdown 2" appears twice, once from each countdown's first tick, followed by only one
    // "started".
    EXPECT_EQ(heard, (std::vector<std::string>{"countdown 2", "countdown 2", "countdown 1",
                                               "countdown 0", "started"}));
}

TEST(PelmarRecorderControlsTest, ARefusedCameraSwitchKeepsTheOldCamera) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    auto before = app.recorder->session()->videoDevice();
    ASSERT_EQ(before->position(), av::CaptureDevicePosition::Back);
    // The test takes the second video device as the one the switch goes to.
    const auto front = CaptureDevice::devices(MediaType::Video)[1];
    app.devices().refuseDevice(front->uniqueID());
    app.tap(app.recorder->cameraButton);
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    // The request is logged even though the refused device keeps the old camera in place.
    EXPECT_TRUE(app.logged("camera change requested"));
    EXPECT_EQ(app.recorder->session()->videoDevice(), before);
    EXPECT_TRUE(app.recorder->cameraButton.lock()->isEnabled());

    // The false argument lifts the refusal, so the next tap switches cameras.
    app.devices().refuseDevice(front->uniqueID(), false);
    app.tap(app.recorder->cameraButton);
    // The setting follows the switch on the main thread, where settings are read.
    ASSERT_TRUE(app.runUntil([&] { return app.recorder->cameraDevice == CameraDevice::front; }));
    app.drainSessionQueue();
    RunLoop::runUntilIdle();
    EXPECT_EQ(app.recorder->session()->videoDevice()->position(), av::CaptureDevicePosition::Front);
    // Once on the front camera, the video output's connection is mirrored.
    EXPECT_TRUE(app.videoOutput()->connection(MediaType::Video)->isVideoMirrored());
}

// Hidden controls refuse taps whether they were hidden before presenting or while on screen. A
// refused tap must record nothing, log no toggle and keep this screen on top.
TEST(PelmarRecorderControlsTest, HiddenControlsTakeNoTaps) {
    for (bool beforePresenting : {true, false}) {
        SCOPED_TRACE(beforePresenting ? "hidden before presenting" : "hidden on screen");
        test::RecorderApp app;
        app.standardDevices();
        app.devices().setManualFeed(true);
        app.makeRecorder();
        if (beforePresenting) {
            app.recorder->setShowControls(false);
        }
        app.presentAndWaitUntilReady();
        if (!beforePresenting) {
            app.recorder->setShowControls(false);
            app.settle();
        }
        auto& r = *app.recorder;
        for (const auto& control : std::initializer_list<std::shared_ptr<ui::Control>>{
                     r.recordButton.lock(), r.cameraButton.lock(), r.closeButton.lock(),
                     r.blurringSwitch.lock()}) {
            // ui::tap is called directly rather than through the app, so the refusal reason can be
            // read; a value means the tap was refused.
            const auto refused = ui::tap(*control);
            ASSERT_TRUE(refused.has_value());
            EXPECT_NE(refused->find("is hidden"), std::string::npos) << *refused;
        }
        app.settle();
        EXPECT_FALSE(r.isRecording());
        EXPECT_EQ(app.loggedCount("movie recording toggle requested"), 0);
        EXPECT_EQ(app.topViewController(), app.recorder);

        // Showing the controls again and recording proves the hiding can be undone.
        r.setShowControls(true);
        app.settle();
        app.startRecording();
    }
}

// Each tap flips the switch, first on and then off. With blur on, the plain preview is hidden and
// the blurring preview is shown, and the reverse when it is off.
TEST(PelmarRecorderControlsTest, TappingTheBlurSwitchSwapsThePreviews) {
    test::RecorderApp app;
    app.readyWithManualFeed();
    auto blurSwitch = app.recorder->blurringSwitch.lock();
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_TRUE(app.tap(blurSwitch));
        EXPECT_EQ(blurSwitch->isOn(), on);
        EXPECT_EQ(app.recorder->blurMode(), on);
        EXPECT_EQ(app.recorder->previewView.lock()->isHidden(), on);
        EXPECT_EQ(app.recorder->blurringPreviewView.lock()->isHidden(), !on);
    }
}

}  // namespace
}  // namespace pelmar
