#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pelmar/platform/app/AppLifecycle.h"
#include "pelmar/platform/av/AssetExportSession.h"
#include "pelmar/platform/av/AssetWriter.h"
#include "pelmar/platform/av/AssetWriterInput.h"
#include "pelmar/platform/av/AssetWriterInputPixelBufferAdaptor.h"
#include "pelmar/platform/av/CaptureAudioDataOutput.h"
#include "pelmar/platform/av/CaptureDeviceInput.h"
#include "pelmar/platform/av/CaptureSession.h"
#include "pelmar/platform/av/CaptureVideoDataOutput.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/Timer.h"
#include "pelmar/platform/foundation/Json.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/media/SampleBuffer.h"
#include "pelmar/platform/media/Time.h"
#include "pelmar/platform/sync/Mutex.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/ViewController.h"
#include "pelmar/recorder/CapturePreviewView.h"
#include "pelmar/recorder/PelmarRecorder.h"
#include "pelmar/recorder/VideoPreviewDelegate.h"
#include "pelmar/recorder/custom/CustomVideoPlayer.h"

namespace pelmar {

class Pelmar;

namespace recorder::internal {
class CaptureSessionObservers;
class RecorderPipeline;
class RecordingCleanup;
class RecordingCleanupSlot;
}  // namespace recorder::internal

// CustomVideoRecorder: the camera screen a host app embeds and drives itself (interface file
// "CustomVideoRecorder"). It asks for camera and microphone access, runs a capture session on its
// serial "session queue" and records camera and microphone into a temporary MPEG-4 file (H.264
// 1080 x 1920, or 1920 x 1080 when the preview is landscape as the recording starts; AAC 44.1 kHz
// stereo) through the camera recorder's pipeline, set to start the movie at its first frame's
// presentation time, with no pause, blur or meters. The host starts and stops recordings with
// startRecording() / stopRecording() (or lets the screen's own controls do it) and finds the file
// with getRecordedFile(). A finished recording is exported into Documents and then shown in
// videoPreview (when isControllerEnable and recordedVideoPreviewEnabled), left to the host (when
// isControllerEnable is false), or uploaded through the facade at once (no preview).
// Ownership: made with create(); the presenter holds it while shown. Holds the facade, its
// session, writer and preview screen; outlets are weak; every callback it registers (outputs,
// timers, notifications, writer and export completions) holds it weakly.
// Threads: main thread for the settings, outlets, actions and the host calls (start and stop
// hop to the session queue). Session work and every sample run on sessionQueue(). duration(),
// setupResult(), isSessionRunning(), isRecording() and getRecordedFile() may be read anywhere.
// Errors: set-up failures end in setupResult() values and alerts ("recorder" / the permission
// messages / "Unable to capture media"). A writer that cannot be made, or a recording stopped
// before its first frame, leaves no recording and brings the controls back; a movie that could
// not be finished is not exported (getRecordedFile() still names it). Host calls that make no
// sense in the current state (stop with no recording, start while recording, a camera switch
// before the camera is set up) do nothing.
class CustomVideoRecorder : public ui::ViewController,
                            public av::CaptureDataOutputSampleBufferDelegate,
                            public VideoPreviewDelegate {
public:
    // The recorder (or a subclass `Recorder`, constructed from the facade), its interface file
    // loaded and its preview screen made.
    template <class Recorder = CustomVideoRecorder>
    static std::shared_ptr<Recorder> create(std::shared_ptr<Pelmar> pelmar) {
        auto recorder = std::make_shared<Recorder>(pelmar);
        attachPreview(recorder, std::move(pelmar));
        return recorder;
    }

    // The SDK's picture resource `name` (a named image without pixels when it does not ship).
    static std::shared_ptr<const ui::Image> getImageFromResource(const std::string& name);

    ~CustomVideoRecorder() override;

    // Settings, set on the main thread before presenting.
    bool recordedVideoPreviewEnabled = true;
    CameraDevice cameraDevice = CameraDevice::rear;
    // The preview screen (made by create(), with isRecordingPreview on and this recorder as its
    // delegate). With none, a finished recording is uploaded at once.
    std::shared_ptr<CustomVideoPlayer> videoPreview;
    // Kept for the host app; the recorder never reads it.
    std::optional<Json> extraArgsForCreateVideo;
    // The screen's own controls are used; false hides them (on every appearance) and leaves a
    // finished recording to the host.
    bool isControllerEnable = true;

    // Duration limit in seconds; 0 or less means none. Any thread.
    double maxRecordedDurationSeconds() const { return maxRecordedDurationSeconds_.load(); }

    void setMaxRecordedDurationSeconds(double seconds) {
        maxRecordedDurationSeconds_.store(seconds);
    }

    // Outlets, bound by the interface file.
    std::weak_ptr<ui::View> controlView;
    std::weak_ptr<CapturePreviewView> previewView;
    std::weak_ptr<ui::Label> recordingDurationLabel;
    std::weak_ptr<ui::Button> recordButton;
    std::weak_ptr<ui::Button> cameraButton;
    std::weak_ptr<ui::Button> closeButton;

    const std::shared_ptr<Pelmar>& pelmar() const { return pelmar_; }

    // State (any thread).
    AVCamSetupResult setupResult() const { return setupResult_.load(); }

    bool isSessionRunning() const { return sessionRunning_.load(); }

    // A writer exists: a recording is under way (started or waiting for its first frame).
    bool isRecording() const { return recording_.load(); }

    // Seconds from the first frame of the last recording to the last camera frame.
    double duration() const;

    // Presentation time of the last camera frame handled; none before the first. Session queue.
    std::optional<media::Time> currentCMTime() const;

    // Video and audio samples handled (dropped ones included), for diagnostics.
    int64_t handledVideoSamples() const;

    int64_t handledAudioSamples() const;

    const std::shared_ptr<dispatch::Queue>& sessionQueue() const { return sessionQueue_; }

    std::shared_ptr<av::CaptureSession> session() const;

    // Width and height of a recording started now: 1920 x 1080 when the preview is landscape,
    // else 1080 x 1920 (also without a preview connection). Main thread.
    int videoWidth();

    int videoHeight();

    // The operations below are open to subclasses: each is virtual, and the recorder's own code
    // calls it through the class, so an override takes its place (calling the base keeps what it
    // does).

    // Actions (main thread), as the controls send them.
    virtual void onCloseButtonTap();

    virtual void changeCamera();

    // With the record button enabled: startRecording() when it shows none (not selected), else
    // stopRecording(); a stop that finds the recording already ended (the duration limit) starts
    // nothing.
    virtual void toggleMovieRecording();

    // Host calls (main thread; the work runs on the session queue), also made by the record
    // button and, for stopRecording(), by the duration limit. A start while recording, or a stop
    // with none, does nothing.
    virtual void startRecording();

    virtual void stopRecording();

    // The "file://" URL of the last recording's file, or "" before any.
    virtual std::string getRecordedFile() const;

    // The preview's and the data connection's orientation from the status bar's.
    virtual void resetVideoOrientation();

    // Session queue: adds the audio and video data outputs (this recorder their delegate).
    virtual void setupDataOutputs();

    // Session queue: makes the writer of a new recording in the temporary folder; false when it
    // cannot be made (the recording does not start).
    virtual bool setupAssetWriter();

    // Session queue: observes the session's running state, runtime errors and interruptions.
    virtual void addObservers();

    virtual void removeObservers();

    // Control updates, each queued on the main queue: disabled while a recording starts or
    // stops, stop shown while recording (with the duration timer), record shown after.
    virtual void updateUIRecordingStartingStopping();

    virtual void updateUIRecordingStarted();

    virtual void updateUIRecordingComplete();

    // The duration label: elapsed time, or time left with a limit ("MM:SS").
    virtual void updateDuration();

    // A recording finished at `path` (with the writer's `error`, if any); from the writer's
    // completion. A finished movie is exported into Documents ("<seconds since 2001>.mp4", with
    // "-1" and so on when that exists), then previewed, left to the host or uploaded.
    virtual void processRecordedVideo(const std::filesystem::path& path,
                                      const std::optional<Error>& error);

    // Session notifications (the notification's thread): a media-services reset restarts a
    // session that was running; an interruption hides the preview until it ends.
    virtual void sessionRuntimeError(const Json& info);

    virtual void sessionWasInterrupted(const Json& info);

    virtual void sessionInterruptionEnded();

    // The preview's answers. retake() (main thread) removes `url` (when given) and the temporary
    // recording and readies the screen for the next one. uploadVideo() (any thread; the export's
    // queue for an upload without a preview) copies `url` and hands the copy to the facade's
    // upload on the calling thread, then dismisses the screen on the main thread.
    void retake(const std::optional<std::filesystem::path>& url) override;

    void uploadVideo(const std::filesystem::path& url) override;

    void captureOutput(const std::shared_ptr<av::CaptureDataOutput>& output,
                       const std::shared_ptr<const media::SampleBuffer>& sample,
                       const std::shared_ptr<av::CaptureConnection>& connection) override;

    // Stored state, readable by the host and subclasses. Session queue: the camera input, the
    // data outputs and the writer with its inputs (present exactly while a recording runs) and
    // the first-frame bookkeeping. Any thread: the background task, the last recording's file.
    // Main thread: the duration timer.
    std::shared_ptr<av::CaptureDeviceInput> videoDeviceInput() const { return videoDeviceInput_; }

    std::shared_ptr<av::CaptureAudioDataOutput> audioDataOutput() const { return audioDataOutput_; }

    std::shared_ptr<av::CaptureVideoDataOutput> videoDataOutput() const { return videoDataOutput_; }

    std::shared_ptr<av::AssetWriter> movieAssetWriter() const;

    std::shared_ptr<av::AssetWriterInput> movieAssetWriterAudioInput() const;

    std::shared_ptr<av::AssetWriterInput> movieAssetWriterVideoInput() const;

    std::shared_ptr<av::AssetWriterInputPixelBufferAdaptor> movieAssetWriterVideoInputAdaptor()
            const;

    bool firstSampleRendered() const;

    double firstSampleTimestamp() const;

    bool durationExceeded() const;

    app::BackgroundTaskIdentifier backgroundRecordingID() const {
        return backgroundRecordingID_.load();
    }

    std::optional<std::filesystem::path> outputURL() const;

    const std::shared_ptr<dispatch::Timer>& durationUpdateTimer() const {
        return durationUpdateTimer_;
    }

    // What the last processed recording leaves to tidy: removes its temporary movie and ends its
    // background task (each at most once). Empty before any. Any thread.
    std::function<void()> cleanup() const;

    // The camera chosen for `position`, as the camera recorder chooses it; asked on the session
    // queue when the session is set up and at each camera switch.
    virtual std::shared_ptr<av::CaptureDevice> createDevice(av::MediaType media,
                                                            av::CaptureDevicePosition position);

    // View lifecycle.
    void viewDidLoad() override;

    void viewWillAppear(bool animated) override;

    void viewDidAppear(bool animated) override;

    void viewDidDisappear(bool animated) override;

    void viewWillTransition(ui::Size size) override;

    bool shouldAutorotate() const override;

    int supportedInterfaceOrientations() const override { return 30; }

    explicit CustomVideoRecorder(std::shared_ptr<Pelmar> pelmar);

private:
    static void attachPreview(const std::shared_ptr<CustomVideoRecorder>& recorder,
                              std::shared_ptr<Pelmar> pelmar);

    template <class F>
    void onMain(F fn);
    template <class F>
    void onSessionQueue(F fn);

    // Session queue.
    void configureSession();
    void failConfiguration(bool configurationOpen);
    void startRecordingOnQueue();
    void stopRecordingOnQueue();
    void cancelRecording();
    void handleSample(const std::shared_ptr<av::CaptureDataOutput>& output,
                      std::shared_ptr<const media::SampleBuffer> sample);
    // Main queue.
    void invalidateDurationTimer();
    void showSetupAlert(AVCamSetupResult result);
    void sessionRunningChanged(bool running);
    void endBackgroundTask();

    // After a recording (writer and export queues).
    bool exportRecording(const std::filesystem::path& path);
    void exportFinished(const std::shared_ptr<av::AssetExportSession>& session);

    std::shared_ptr<Pelmar> pelmar_;
    const std::shared_ptr<dispatch::Queue> sessionQueue_;
    std::atomic<double> maxRecordedDurationSeconds_{0};
    std::atomic<AVCamSetupResult> setupResult_{AVCamSetupResult::none};
    std::atomic<bool> sessionRunning_{false};
    std::atomic<bool> recording_{false};
    std::atomic<app::BackgroundTaskIdentifier> backgroundRecordingID_{app::kInvalidBackgroundTask};

    mutable pelmar::Mutex mutex_;
    std::shared_ptr<av::CaptureSession> session_ PELMAR_GUARDED_BY(mutex_);  // set once on main
    std::optional<std::filesystem::path> outputURL_ PELMAR_GUARDED_BY(mutex_);

    // Session-queue state.
    std::shared_ptr<av::CaptureDeviceInput> videoDeviceInput_;
    std::shared_ptr<av::CaptureAudioDataOutput> audioDataOutput_;
    std::shared_ptr<av::CaptureVideoDataOutput> videoDataOutput_;
    const std::unique_ptr<recorder::internal::RecorderPipeline> pipeline_;
    const std::unique_ptr<recorder::internal::CaptureSessionObservers> sessionObservers_;
    const std::unique_ptr<recorder::internal::RecordingCleanupSlot> cleanup_;

    // Main-thread state.
    std::shared_ptr<dispatch::Timer> durationUpdateTimer_;
};

// Queue hops: each holds the recorder weakly and does nothing once it has gone.
template <class F>
void CustomVideoRecorder::onMain(F fn) {
    std::weak_ptr<CustomVideoRecorder> weak =
            std::static_pointer_cast<CustomVideoRecorder>(shared_from_this());
    dispatch::Queue::main()->async([weak, fn = std::move(fn)]() mutable {
        if (auto self = weak.lock()) {
            fn(*self);
        }
    });
}

template <class F>
void CustomVideoRecorder::onSessionQueue(F fn) {
    std::weak_ptr<CustomVideoRecorder> weak =
            std::static_pointer_cast<CustomVideoRecorder>(shared_from_this());
    sessionQueue_->async([weak, fn = std::move(fn)]() mutable {
        if (auto self = weak.lock()) {
            fn(*self);
        }
    });
}

}  // namespace pelmar
