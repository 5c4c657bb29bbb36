/*
 * Drives the recorder screen's controls and timers: focus and exposure, flash, starting recording
 * with an optional countdown, pause, switching cameras, closing, the blur toggle and the duration
 * label. Button handlers run on the main thread. Device and session work goes onto sessionQueue_
 * through onQueue and hands back to the main thread with onMain. The record, pause and camera
 * buttons are disabled while a change is in flight and come back through the updateUI methods or
 * changeCamera's reenable step. The two repeating timers, startDelayTimer_ and
 * durationUpdateTimer_, are invalidated before being replaced and when the screen closes.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "pelmar/core/PelmarEnums.h"
#include "pelmar/core/Utils.h"
#include "pelmar/platform/av/CaptureDevice.h"
#include "pelmar/platform/av/CaptureMovieFileOutput.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/ui/AlertController.h"
#include "pelmar/platform/ui/Application.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/recorder/PelmarRecorder.h"
#include "pelmar/recorder/internal/CaptureSessionObservers.h"
#include "pelmar/recorder/internal/CaptureSetup.h"
#include "pelmar/recorder/internal/PelmarRecorderNib.h"
#include "pelmar/recorder/internal/RecorderPipeline.h"
#include "pelmar/recorder/internal/RecorderQueues.h"
#include "pelmar/recorder/internal/RecorderText.h"

namespace pelmar {

using recorder::internal::moreThanOneCamera;
using recorder::internal::onMain;
using recorder::internal::onQueue;

void PelmarRecorder::subjectAreaDidChange() {
    log("subject area did change");
    // Focus and exposure go back to continuous at the frame's centre. Monitoring is turned off, so
    // this change does not fire again.
    focus(av::FocusMode::ContinuousAutoFocus, av::ExposureMode::ContinuousAutoExposure,
          av::DevicePoint{0.5, 0.5}, false);
}

void PelmarRecorder::focusAndExposeTap(ui::Point point) {
    auto preview = previewView.lock();
    if (!preview) {
        return;
    }
    // Monitoring is switched on here, so a later scene change calls subjectAreaDidChange and
    // undoes the tap's fixed point.
    focus(av::FocusMode::AutoFocus, av::ExposureMode::AutoExpose,
          preview->captureDevicePoint(point), true);
}

void PelmarRecorder::focus(av::FocusMode focusMode,
                           av::ExposureMode exposureMode,
                           av::DevicePoint point,
                           bool monitorSubjectAreaChange) {
    auto weak = std::weak_ptr<PelmarRecorder>(
            std::static_pointer_cast<PelmarRecorder>(shared_from_this()));
    // The arguments are captured by value, so the queued block keeps them after focus() returns.
    onQueue(sessionQueue_, weak, [=](PelmarRecorder& self) {
        auto device = self.videoDeviceInput_ ? self.videoDeviceInput_->device() : nullptr;
        if (!device) {
            return;
        }
        // Every setting needs the lock; a failed lock leaves the device as it was.
        if (!device->lockForConfiguration()) {
            self.log("could not lock device for configuration");
            return;
        }
        // Focus and exposure are each set only when both the point of interest and the requested
        // mode are supported. Monitoring is set either way.
        if (device->isFocusPointOfInterestSupported() && device->isFocusModeSupported(focusMode)) {
            device->setFocusPointOfInterest(point);
            device->setFocusMode(focusMode);
        }
        if (device->isExposurePointOfInterestSupported()
            && device->isExposureModeSupported(exposureMode)) {
            device->setExposurePointOfInterest(point);
            device->setExposureMode(exposureMode);
        }
        device->setSubjectAreaChangeMonitoringEnabled(monitorSubjectAreaChange);
        device->unlockForConfiguration();
    });
}

void PelmarRecorder::setFlashMode(av::FlashMode mode,
                                  const std::shared_ptr<av::CaptureDevice>& device) {
    // Runs on the caller's thread; changeCamera calls it on the session queue with the new device.
    // It does nothing without a device, a flash, or support for the mode.
    if (!device || !device->hasFlash() || !device->isFlashModeSupported(mode)) {
        return;
    }
    if (!device->lockForConfiguration()) {
        log("could not lock device for configuration");
        return;
    }
    device->setFlashMode(mode);
    device->unlockForConfiguration();
}

void PelmarRecorder::toggleMovieRecording() {
    auto weak = std::weak_ptr<PelmarRecorder>(
            std::static_pointer_cast<PelmarRecorder>(shared_from_this()));
    // Button state is read and changed on the main thread, whichever thread the tap handler came
    // from.
    onMain(weak, [](PelmarRecorder& self) {
        auto record = self.recordButton.lock();
        if (!record || !record->isEnabled()) {
            return;
        }
        // What the user asked for is what the button showed: selected while recording. The
        // session queue may have ended the recording since (the duration limit).
        const bool start = !record->isSelected();
        // Disabled at once, so a second tap handled in the same turn is ignored.
        record->setEnabled(false);
        // Countdown path. With startDelay 3 the label shows 3, and the timer then ticks it to 2, 1
        // and 0. At 0, startDelayTick starts the recording. A stop, or a start with no delay, goes
        // straight to startStopRecording.
        if (start && self.startDelay > 0) {
            self.updateUIRecordingStartingStopping();
            self.currentStartDelay_ = self.startDelay;
            if (auto label = self.startDelayLabel.lock()) {
                label->setHidden(false);
                label->setText(std::to_string(self.startDelay));
            }
            auto weakSelf = std::weak_ptr<PelmarRecorder>(
                    std::static_pointer_cast<PelmarRecorder>(self.shared_from_this()));
            // A scheduled timer keeps firing after its handle is dropped: a countdown started
            // again (the button comes back when the session runs again) stops the old one.
            if (self.startDelayTimer_) {
                self.startDelayTimer_->invalidate();
            }
            // A repeating one-second timer that holds the recorder weakly.
            self.startDelayTimer_ = dispatch::Timer::scheduled(1.0, true, [weakSelf] {
                if (auto s = weakSelf.lock()) {
                    s->startDelayTick();
                }
            });
            return;
        }
        self.startStopRecording(start);
    });
}

void PelmarRecorder::startDelayTick() {
    // The countdown already reached 0 and started its recording.
    if (currentStartDelay_ < 1) {
        return;
    }
    // Each tick lowers the count by one, and the delegate hears every new value, 0 included.
    --currentStartDelay_;
    if (auto delegate = recorderDelegate()) {
        delegate->recorderCountdown(currentStartDelay_);
    }
    if (currentStartDelay_ < 1) {
        if (auto label = startDelayLabel.lock()) {
            label->setHidden(true);
        }
        if (startDelayTimer_) {
            startDelayTimer_->invalidate();
            startDelayTimer_.reset();
        }
        // The record button stays disabled from the tap until startStopRecording and the updateUI
        // methods enable it again.
        startStopRecording(true);
    } else if (auto label = startDelayLabel.lock()) {
        label->setText(std::to_string(currentStartDelay_));
    }
}

void PelmarRecorder::toggleMoviePaused() {
    auto record = recordButton.lock();
    // While the record button is disabled (a countdown, a start or stop, a camera switch) pause
    // taps are ignored.
    if (!record || !record->isEnabled()) {
        return;
    }
    auto enableAll = [this](bool pauseSelected) {
        for (auto& weakButton : {cameraButton, recordButton, pauseButton}) {
            if (auto b = weakButton.lock()) {
                b->setEnabled(true);
            }
        }
        if (auto b = pauseButton.lock()) {
            b->setSelected(pauseSelected);
        }
    };
    // Pauses a running recording or resumes a paused one; otherwise nothing changes. After either
    // step all three buttons are enabled, and pause shows selected exactly while paused.
    if (isRecording() && !isPaused()) {
        pipeline_->pause();
        enableAll(true);
    } else if (isPaused()) {
        pipeline_->resume();
        enableAll(false);
    }
}

void PelmarRecorder::changeCamera() {
    auto camera = cameraButton.lock();
    if (!camera || !camera->isEnabled()) {
        return;
    }
    // The buttons are disabled at once on the main thread; every way out of the queued block
    // brings them back through reenable.
    for (auto& weakButton : {cameraButton, recordButton, pauseButton}) {
        if (auto b = weakButton.lock()) {
            b->setEnabled(false);
        }
    }
    auto weak = std::weak_ptr<PelmarRecorder>(
            std::static_pointer_cast<PelmarRecorder>(shared_from_this()));
    onQueue(sessionQueue_, weak, [weak](PelmarRecorder& self) {
        self.log("camera change requested");
        auto session = self.session();
        auto current = self.videoDeviceInput_;
        auto reenable = [weak] {
            onMain(weak, [](PelmarRecorder& s) {
                for (auto& weakButton : {s.cameraButton, s.recordButton, s.pauseButton}) {
                    if (auto b = weakButton.lock()) {
                        b->setEnabled(true);
                    }
                }
            });
        };
        // Without a session or a current camera input nothing changes, but the buttons still come
        // back.
        if (!session || !current) {
            reenable();
            return;
        }
        // cameraSwitchFrom gives the other camera's position and whether its picture is mirrored.
        const auto target = recorder::internal::cameraSwitchFrom(current->device()->position());
        auto input =
                av::CaptureDeviceInput::create(createDevice(av::MediaType::Video, target.position));
        if (!input) {
            reenable();
            return;
        }
        // Between beginConfiguration and commitConfiguration the removal and the addition apply as
        // one change. canAddInput is asked only after the old input is gone.
        session->beginConfiguration();
        session->removeInput(current);
        const bool added = session->canAddInput(input);
        if (added) {
            session->addInput(input);
            self.videoDeviceInput_ = input;
            self.setFlashMode(av::FlashMode::Auto, input->device());
            // The subject-area observer is set up on the new device only while the session
            // observers are active; its token replaces the old one.
            if (self.sessionObservers_->isObserving()) {
                self.subjectAreaToken_ = input->device()->notificationCenter().addObserver(
                        std::string(av::CaptureDevice::kSubjectAreaDidChangeNotification), [weak] {
                            if (auto s = weak.lock()) {
                                s->subjectAreaDidChange();
                            }
                        });
            }
            // cameraDevice is a main-thread setting: it is updated there, before the buttons
            // come back.
            const auto chosen = target.position == av::CaptureDevicePosition::Front
                                        ? CameraDevice::front
                                        : CameraDevice::rear;
            onMain(weak, [chosen](PelmarRecorder& s) { s.cameraDevice = chosen; });
        } else {
            // The new camera was refused: the old one goes back, so the session keeps a camera.
            session->addInput(current);
        }
        // Stabilization and mirroring are set on the video data output's connection. The preview's
        // orientation is then copied from that output on the main thread.
        if (auto output = self.videoDataOutput_) {
            if (auto connection = output->connection(av::MediaType::Video)) {
                if (connection->isVideoStabilizationSupported()) {
                    connection->setPreferredVideoStabilizationMode(
                            av::VideoStabilizationMode::Auto);
                }
                // A refused camera leaves the old one, and its mirroring, in place.
                if (added) {
                    connection->setVideoMirrored(target.mirrored);
                }
            }
            onMain(weak, [output](PelmarRecorder& s) {
                recorder::internal::copyPreviewOrientation(s.previewView.lock(), output);
            });
        }
        session->commitConfiguration();
        // The reenable block is queued onto the main thread after the cameraDevice update, so the
        // setting changes before the buttons return.
        reenable();
    });
}

void PelmarRecorder::onCloseButtonTap() {
    // Timers stop before the dismissal, so a running countdown cannot start a recording on a
    // closing screen.
    stopTimers();
    auto weak = std::weak_ptr<PelmarRecorder>(
            std::static_pointer_cast<PelmarRecorder>(shared_from_this()));
    dismiss(true, [weak] {
        auto self = weak.lock();
        // The delegate is told only if the recorder still exists when the dismissal completes.
        auto delegate = self ? self->recorderDelegate() : nullptr;
        if (delegate) {
            delegate->recorderCancelledByUser();
        }
    });
}

void PelmarRecorder::onChangeBlurMode() {
    auto s = blurringSwitch.lock();
    // A switch that is gone counts as off; the plain and blurred previews are then shown one at a
    // time.
    const bool on = s && s->isOn();
    setBlurMode(on);
    if (auto v = blurringPreviewView.lock()) {
        v->setHidden(!on);
    }
    if (auto v = previewView.lock()) {
        v->setHidden(on);
    }
}

// Unlike invalidateTimers, this also hides the countdown label.
void PelmarRecorder::stopTimers() {
    invalidateTimers();
    if (auto label = startDelayLabel.lock()) {
        label->setHidden(true);
    }
}

// Null timers are skipped and both handles are dropped, so a second call does nothing.
void PelmarRecorder::invalidateTimers() {
    if (startDelayTimer_) {
        startDelayTimer_->invalidate();
        startDelayTimer_.reset();
    }
    if (durationUpdateTimer_) {
        durationUpdateTimer_->invalidate();
        durationUpdateTimer_.reset();
    }
}

// Disables all three buttons while a start or stop is pending; the updateUI started or complete
// step enables them again.
void PelmarRecorder::updateUIRecordingStartingStopping() {
    onMain(std::static_pointer_cast<PelmarRecorder>(shared_from_this()), [](PelmarRecorder& self) {
        for (auto& weakButton : {self.cameraButton, self.recordButton, self.pauseButton}) {
            if (auto b = weakButton.lock()) {
                b->setEnabled(false);
            }
        }
    });
}

// Record becomes enabled and selected (its stop mark), and pause becomes enabled and unselected.
// The one-second duration timer then replaces any earlier one.
void PelmarRecorder::updateUIRecordingStarted() {
    onMain(std::static_pointer_cast<PelmarRecorder>(shared_from_this()), [](PelmarRecorder& self) {
        self.log("capture output did start");
        if (auto b = self.recordButton.lock()) {
            b->setEnabled(true);
            b->setSelected(true);
        }
        if (auto b = self.pauseButton.lock()) {
            b->setEnabled(true);
            b->setSelected(false);
        }
        if (self.durationUpdateTimer_) {
            self.durationUpdateTimer_->invalidate();
        }
        std::weak_ptr<PelmarRecorder> weak =
                std::static_pointer_cast<PelmarRecorder>(self.shared_from_this());
        self.durationUpdateTimer_ = dispatch::Timer::scheduled(1.0, true, [weak] {
            if (auto s = weak.lock()) {
                s->updateDuration();
            }
        });
    });
}

void PelmarRecorder::updateUIRecordingComplete() {
    onMain(std::static_pointer_cast<PelmarRecorder>(shared_from_this()), [](PelmarRecorder& self) {
        if (auto b = self.cameraButton.lock()) {
            // The camera button comes back only when there is more than one camera to switch to.
            b->setEnabled(moreThanOneCamera());
        }
        if (auto b = self.recordButton.lock()) {
            b->setEnabled(true);
            b->setSelected(false);
        }
        if (auto b = self.pauseButton.lock()) {
            b->setEnabled(false);
            b->setSelected(false);
        }
    });
}

// The delegate gets the duration rounded to hundredths: 12.346 gives std::round(1234.6) = 1235, so
// 12.35.
void PelmarRecorder::updateDuration() {
    onMain(std::static_pointer_cast<PelmarRecorder>(shared_from_this()), [](PelmarRecorder& self) {
        const double d = self.duration();
        if (auto delegate = self.recorderDelegate()) {
            delegate->recorderCurrentRecordedDurationSeconds(std::round(d * 100) / 100);
        }
        const double max = self.maxRecordedDurationSeconds();
        // An infinite limit is no limit; a huge one is capped so that its whole seconds fit.
        constexpr double kMaxShownSeconds = 1e15;
        // With a positive finite limit the label counts down, and past the limit the remaining
        // time stays at 0. A limit of 0 or infinity shows the elapsed time instead.
        const double shown = std::min(kMaxShownSeconds,
                                      max > 0 && std::isfinite(max) ? std::max(0.0, max - d) : d);
        if (auto label = self.recordingDurationLabel.lock()) {
            // Adding 0.4 before flooring rounds up only from a fraction of .6. For a 60 s limit at
            // 12.3 s the remaining 47.7 shows as 48, while 47.5 shows as 47.
            label->setText(recorder::internal::minutesSeconds(
                    static_cast<long long>(std::floor(shown + 0.4))));
        }
    });
}

}  // namespace pelmar
