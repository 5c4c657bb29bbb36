/*
 * Sets up and runs the custom camera screen. The constructor builds a recorder pipeline that times
 * frames by presentation time. viewDidLoad creates the capture session and requests permissions,
 * and configureSession, queued on the serial session queue, adds the camera, the microphone and
 * the data outputs. Writer figures and objects are read straight from the pipeline, while the
 * session and output path sit behind mutex_ and the setup result, running flag and background task
 * are atomics. Outlets are changed through onMain and session or output state through
 * onSessionQueue, and both hops hold the recorder weakly. viewWillAppear starts the session and
 * its observers only after a successful setup, and viewDidDisappear cancels any recording, stops
 * the session and removes the observers.
 */
#include "pelmar/recorder/custom/CustomVideoRecorder.h"

#include <utility>

#include "pelmar/core/Pelmar.h"
#include "pelmar/platform/av/CaptureDevice.h"
#include "pelmar/platform/av/CaptureMovieFileOutput.h"
#include "pelmar/platform/av/CaptureOrientation.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/ui/Application.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/recorder/custom/CustomNibs.h"
#include "pelmar/recorder/internal/CaptureSessionObservers.h"
#include "pelmar/recorder/internal/CaptureSetup.h"
#include "pelmar/recorder/internal/RecorderPipeline.h"
#include "pelmar/recorder/internal/RecorderQueues.h"
#include "pelmar/recorder/internal/RecordingCleanup.h"

namespace pelmar {

// Runs from create() rather than the constructor, because the preview needs a shared_ptr to the
// recorder as its delegate and none exists while the constructor runs. The preview gets its own
// reference to the facade.
void CustomVideoRecorder::attachPreview(const std::shared_ptr<CustomVideoRecorder>& recorder,
                                        std::shared_ptr<Pelmar> pelmar) {
    recorder->videoPreview = CustomVideoPlayer::create(std::move(pelmar));
    recorder->videoPreview->isRecordingPreview = true;
    recorder->videoPreview->setPreviewDelegate(recorder);
}

// The session queue is serial, so configuration, sample delivery and recording start and stop run
// one at a time in the order they were queued. The pipeline gets a logger that discards every
// message.
CustomVideoRecorder::CustomVideoRecorder(std::shared_ptr<Pelmar> pelmar)
    : ui::ViewController("CustomVideoRecorder"),
      pelmar_(std::move(pelmar)),
      sessionQueue_(dispatch::Queue::serial("session queue")),
      // The camera recorder's pipeline, timing frames by their presentation times; this screen
      // logs nothing.
      pipeline_(std::make_unique<recorder::internal::RecorderPipeline>(
              [](const std::string&) {},
              recorder::internal::RecorderPipeline::Options{.timeFramesByPresentation = true})),
      sessionObservers_(std::make_unique<recorder::internal::CaptureSessionObservers>()),
      cleanup_(std::make_unique<recorder::internal::RecordingCleanupSlot>()) {
    recorder::internal::registerCustomNibs();
}

CustomVideoRecorder::~CustomVideoRecorder() {
    // The last holder may let go on any queue: only the timer (safe from any thread), the writer
    // and the background task are touched here.
    if (durationUpdateTimer_) {
        durationUpdateTimer_->invalidate();
    }
    // When the pipeline still hands back a writer from take(), that writer's writing is cancelled
    // before the recorder goes away.
    if (auto writer = pipeline_->take()) {
        writer->cancelWriting();
    }
    endBackgroundTask();
}

std::shared_ptr<const ui::Image> CustomVideoRecorder::getImageFromResource(
        const std::string& name) {
    return ui::Image::named(name);
}

// These getters and the ones below forward to the pipeline, which owns the writer, its inputs and
// the sample bookkeeping, so the recorder keeps no copies of them.
double CustomVideoRecorder::duration() const {
    return pipeline_->duration();
}

int64_t CustomVideoRecorder::handledVideoSamples() const {
    return pipeline_->handledVideoSamples();
}

int64_t CustomVideoRecorder::handledAudioSamples() const {
    return pipeline_->handledAudioSamples();
}

std::optional<media::Time> CustomVideoRecorder::currentCMTime() const {
    return pipeline_->currentVideoTime();
}

// The lock is needed because viewDidLoad sets session_ on the main thread while the session queue,
// the observers and viewWillTransition read it.
std::shared_ptr<av::CaptureSession> CustomVideoRecorder::session() const {
    pelmar::MutexLock lock(mutex_);
    return session_;
}

std::shared_ptr<av::CaptureDevice> CustomVideoRecorder::createDevice(
        av::MediaType media, av::CaptureDevicePosition position) {
    return PelmarRecorder::createDevice(media, position);
}

// The returned closure captures the slot's current cleanup object, so a later recording that
// replaces the slot does not change what an already returned closure runs. With nothing current,
// an empty std::function is returned, and callers must check it before calling.
std::function<void()> CustomVideoRecorder::cleanup() const {
    auto current = cleanup_->current();
    if (!current) {
        return {};
    }
    return [current] { current->run(); };
}

std::optional<std::filesystem::path> CustomVideoRecorder::outputURL() const {
    pelmar::MutexLock lock(mutex_);
    return outputURL_;
}

std::shared_ptr<av::AssetWriter> CustomVideoRecorder::movieAssetWriter() const {
    return pipeline_->writer();
}

std::shared_ptr<av::AssetWriterInput> CustomVideoRecorder::movieAssetWriterAudioInput() const {
    return pipeline_->audioInput();
}

std::shared_ptr<av::AssetWriterInput> CustomVideoRecorder::movieAssetWriterVideoInput() const {
    return pipeline_->videoInput();
}

std::shared_ptr<av::AssetWriterInputPixelBufferAdaptor>
CustomVideoRecorder::movieAssetWriterVideoInputAdaptor() const {
    return pipeline_->videoAdaptor();
}

bool CustomVideoRecorder::firstSampleRendered() const {
    return pipeline_->firstSampleRendered();
}

double CustomVideoRecorder::firstSampleTimestamp() const {
    return pipeline_->firstSampleTimestamp();
}

bool CustomVideoRecorder::durationExceeded() const {
    return pipeline_->durationExceeded();
}

std::string CustomVideoRecorder::getRecordedFile() const {
    pelmar::MutexLock lock(mutex_);
    // Returns an empty string until outputURL_ has been set by a recording.
    return outputURL_ ? foundation::fileURLFromPath(*outputURL_) : std::string();
}

bool CustomVideoRecorder::shouldAutorotate() const {
    // Autorotation stops once the pipeline reports a started recording, so the frame orientation
    // chosen at start is not changed mid-movie.
    return !pipeline_->hasStarted();
}

int CustomVideoRecorder::videoWidth() {
    return recorder::internal::captureVideoWidth(previewView.lock());
}

int CustomVideoRecorder::videoHeight() {
    // The height is derived from the width just computed, so both follow the same preview
    // orientation at the moment of the call.
    return recorder::internal::captureVideoHeight(videoWidth());
}

void CustomVideoRecorder::viewDidLoad() {
    ViewController::viewDidLoad();
    // Camera and record buttons start disabled. Enabling them is left to showSessionRunning when
    // the session reports a change in its running state.
    for (const auto& weakButton : {cameraButton, recordButton}) {
        if (auto b = weakButton.lock()) {
            b->setEnabled(false);
        }
    }
    if (auto b = recordButton.lock()) {
        b->setImage(getImageFromResource("ic_play"), ui::ControlState::Normal);
        b->setImage(getImageFromResource("ic_stop"), ui::ControlState::Selected);
    }

    auto session = av::CaptureSession::create();
    session->setSessionPreset(av::SessionPreset::Medium);
    {
        // The session is published under the lock before the preview receives it, so session-queue
        // work that runs later finds it.
        pelmar::MutexLock lock(mutex_);
        session_ = session;
    }
    if (auto preview = previewView.lock()) {
        preview->setSession(session);
    }
    // Success is stored before the permission request, so a refusal from its callback overwrites
    // it. configureSession and viewWillAppear act on whichever value is stored when they run.
    setupResult_.store(AVCamSetupResult::success);

    std::weak_ptr<CustomVideoRecorder> weak =
            std::static_pointer_cast<CustomVideoRecorder>(shared_from_this());
    recorder::internal::askCapturePermissions(sessionQueue_, [weak](AVCamSetupResult refusal) {
        if (auto self = weak.lock()) {
            self->setupResult_.store(refusal);
        }
    });
    // Configuration is queued after the permission request on the same serial queue, and it
    // returns early when a refusal has already replaced success.
    onSessionQueue([](CustomVideoRecorder& self) { self.configureSession(); });
}

void CustomVideoRecorder::failConfiguration(bool configurationOpen) {
    setupResult_.store(AVCamSetupResult::sessionConfigurationFailed);
    // configurationOpen is true only after beginConfiguration, and then the failure still commits
    // so begin and commit stay paired.
    if (configurationOpen) {
        // A failed configuration is still closed, so the session is left consistent.
        session()->commitConfiguration();
    }
}

void CustomVideoRecorder::configureSession() {
    auto session = this->session();
    if (setupResult() != AVCamSetupResult::success || !session) {
        return;
    }
    // Each configuration starts with no background task recorded.
    backgroundRecordingID_.store(app::kInvalidBackgroundTask);

    const auto position = cameraDevice == CameraDevice::front ? av::CaptureDevicePosition::Front
                                                              : av::CaptureDevicePosition::Back;
    auto videoInput = av::CaptureDeviceInput::create(createDevice(av::MediaType::Video, position));
    // This failure comes before beginConfiguration, so nothing is left open to commit.
    if (!videoInput) {
        failConfiguration(false);
        return;
    }
    session->beginConfiguration();
    if (!session->canAddInput(videoInput)) {
        failConfiguration(true);
        return;
    }
    session->addInput(videoInput);
    videoDeviceInput_ = videoInput;
    // resetVideoOrientation hops to main and then back onto this serial queue. Its output step
    // therefore runs after this configuration finishes, when videoDataOutput_ has been set.
    resetVideoOrientation();

    auto audioInput =
            av::CaptureDeviceInput::create(av::CaptureDevice::defaultDevice(av::MediaType::Audio));
    if (!audioInput || !session->canAddInput(audioInput)) {
        failConfiguration(true);
        return;
    }
    session->addInput(audioInput);
    // A freshly made movie file output is used only to ask whether an output can be added. It is
    // never added, and recording goes through the data outputs set up next.
    if (!session->canAddOutput(av::CaptureMovieFileOutput::create())) {
        failConfiguration(true);
        return;
    }
    setupDataOutputs();
    session->commitConfiguration();
}

void CustomVideoRecorder::setupDataOutputs() {
    // The helper makes this recorder the sample delegate on sessionQueue_ and is told whether the
    // front camera is chosen. The returned outputs are kept for orientation changes and sample
    // routing.
    auto outputs = recorder::internal::addCaptureDataOutputs(
            *session(), std::static_pointer_cast<CustomVideoRecorder>(shared_from_this()),
            sessionQueue_, cameraDevice == CameraDevice::front);
    audioDataOutput_ = outputs.audio;
    videoDataOutput_ = outputs.video;
}

void CustomVideoRecorder::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The preview stays transparent until an interruption ends and fades it back in. The label is
    // reset for a new appearance, and the controls are hidden on every appearance while
    // isControllerEnable is false.
    onMain([](CustomVideoRecorder& self) {
        if (auto preview = self.previewView.lock()) {
            preview->layer()->setOpacity(0);
        }
        if (auto label = self.recordingDurationLabel.lock()) {
            label->setText("00:00");
        }
        if (!self.isControllerEnable) {
            if (auto controls = self.controlView.lock()) {
                controls->setHidden(true);
            }
        }
    });
    onSessionQueue([](CustomVideoRecorder& self) {
        const auto result = self.setupResult();
        // The session starts only after a successful setup, with observers added first so its
        // running-state change is seen. A result of none shows no alert, and any other result
        // does.
        if (result == AVCamSetupResult::success) {
            self.addObservers();
            if (auto session = self.session()) {
                session->startRunning();
                // The flag is set from isRunning() after startRunning returns, so it reports
                // whether the session actually started.
                self.sessionRunning_.store(session->isRunning());
            }
        } else if (result != AVCamSetupResult::none) {
            self.showSetupAlert(result);
        }
    });
}

void CustomVideoRecorder::showSetupAlert(AVCamSetupResult result) {
    onMain([result](CustomVideoRecorder& self) {
        if (auto alert = recorder::internal::setupAlert(result)) {
            self.present(alert, true);
        }
    });
}

void CustomVideoRecorder::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    resetVideoOrientation();
}

void CustomVideoRecorder::viewDidDisappear(bool animated) {
    // A screen that goes away takes its display timer and any recording under way with it.
    invalidateDurationTimer();
    onSessionQueue([](CustomVideoRecorder& self) {
        self.cancelRecording();
        if (self.setupResult() == AVCamSetupResult::success) {
            if (auto session = self.session()) {
                session->stopRunning();
            }
            self.removeObservers();
        }
    });
    ViewController::viewDidDisappear(animated);
}

void CustomVideoRecorder::viewWillTransition(ui::Size size) {
    ViewController::viewWillTransition(size);
    const int orientation = static_cast<int>(ui::Application::shared().deviceOrientation());
    auto session = this->session();
    // Device orientations outside 1 to 4 leave both connections unchanged, as does a missing
    // session.
    if (orientation < 1 || orientation > 4 || !session) {
        return;
    }
    session->beginConfiguration();
    auto preview = previewView.lock();
    auto previewConnection = preview ? preview->videoPreviewLayer()->connection() : nullptr;
    if (previewConnection) {
        previewConnection->setVideoOrientation(static_cast<av::VideoOrientation>(orientation));
    }
    // The data connection copies the orientation the preview connection ends up with, or the
    // device value when there is no preview connection.
    const auto videoOrientation = previewConnection
                                          ? previewConnection->videoOrientation()
                                          : static_cast<av::VideoOrientation>(orientation);
    // The data output belongs to the session queue.
    onSessionQueue([videoOrientation](CustomVideoRecorder& self) {
        auto output = self.videoDataOutput_;
        if (auto connection = output ? output->connection(av::MediaType::Video) : nullptr) {
            connection->setVideoOrientation(videoOrientation);
        }
    });
    session->commitConfiguration();
}

void CustomVideoRecorder::resetVideoOrientation() {
    // The interface orientation is read on the calling thread. It is applied to the preview on
    // main first and then to the data output on the session queue, which owns videoDataOutput_.
    const auto orientation = av::interfaceVideoOrientation();
    onMain([orientation](CustomVideoRecorder& self) {
        auto preview = self.previewView.lock();
        if (auto connection = preview ? preview->videoPreviewLayer()->connection() : nullptr) {
            connection->setVideoOrientation(orientation);
        }
        self.onSessionQueue([orientation](CustomVideoRecorder& recorder) {
            recorder::internal::orientVideoOutput(recorder.videoDataOutput_, orientation);
        });
    });
}

void CustomVideoRecorder::addObservers() {
    // Every observer closure holds the recorder weakly, so registration does not keep the screen
    // alive. The observers are removed again in viewDidDisappear through removeObservers.
    std::weak_ptr<CustomVideoRecorder> weak =
            std::static_pointer_cast<CustomVideoRecorder>(shared_from_this());
    sessionObservers_->add(session(), {.runningChanged =
                                               [weak](bool running) {
                                                   if (auto self = weak.lock()) {
                                                       self->sessionRunningChanged(running);
                                                   }
                                               },
                                       .runtimeError =
                                               [weak](const Json& info) {
                                                   if (auto self = weak.lock()) {
                                                       self->sessionRuntimeError(info);
                                                   }
                                               },
                                       .wasInterrupted =
                                               [weak](const Json& info) {
                                                   if (auto self = weak.lock()) {
                                                       self->sessionWasInterrupted(info);
                                                   }
                                               },
                                       .interruptionEnded =
                                               [weak] {
                                                   if (auto self = weak.lock()) {
                                                       self->sessionInterruptionEnded();
                                                   }
                                               }});
}

void CustomVideoRecorder::sessionWasInterrupted(const Json&) {
    // An interruption only makes the preview transparent. The session itself is left to resume on
    // its own.
    onMain([](CustomVideoRecorder& self) {
        if (auto preview = self.previewView.lock()) {
            preview->layer()->setOpacity(0);
        }
    });
}

void CustomVideoRecorder::sessionInterruptionEnded() {
    onMain([](CustomVideoRecorder& self) {
        if (auto preview = self.previewView.lock()) {
            auto layer = preview->layer();
            // The fade-in takes 0.25 seconds, and the layer is captured so the animation does not
            // depend on the view outlet.
            ui::View::animate(0.25, [layer] { layer->setOpacity(1); });
        }
    });
}

void CustomVideoRecorder::removeObservers() {
    sessionObservers_->remove();
}

void CustomVideoRecorder::sessionRunningChanged(bool running) {
    // Running-state notifications may arrive on any thread, so the button and preview updates are
    // moved to the main queue.
    onMain([running](CustomVideoRecorder& self) {
        recorder::internal::showSessionRunning(running, self.cameraButton.lock(),
                                               self.recordButton.lock(), self.previewView.lock());
    });
}

void CustomVideoRecorder::sessionRuntimeError(const Json& info) {
    // Only a media-services reset is handled, and every other runtime error is ignored here.
    if (!recorder::internal::isMediaServicesReset(info)) {
        return;
    }
    onSessionQueue([](CustomVideoRecorder& self) {
        auto session = self.session();
        // The session is restarted only when it was last known to be running, and the flag is then
        // refreshed from isRunning() so a failed restart reads as stopped.
        if (self.sessionRunning_.load() && session) {
            session->startRunning();
            self.sessionRunning_.store(session->isRunning());
        }
    });
}

}  // namespace pelmar
