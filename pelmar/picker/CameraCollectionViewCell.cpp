/*
 * Sets up the camera tile of the picker grid, a view whose own layer is a capture preview, and a
 * camera screen. The cell decides once, in its constructor, whether it has a session and a preview
 * layer. Its layout keeps the background, the icon and the layer at the cell's bounds. The
 * screen's view calls it back on every layout pass. In viewDidLoad the screen attaches its preview
 * to its session, suspends its serial queue while camera access is undecided, and queues the
 * set-up behind that suspension.
 */
#include "pelmar/picker/CameraCollectionViewCell.h"

#include "pelmar/platform/av/CaptureDevice.h"
#include "pelmar/platform/av/CaptureDeviceInput.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/ui/LayoutReportingView.h"

namespace pelmar {

CameraCollectionViewCell::CameraCollectionViewCell()
    : imageView_(std::make_shared<ui::ImageView>()),
      cameraBackground_(std::make_shared<ui::View>()),
      sessionQueue_(dispatch::Queue::serial("AVCaptureVideoPreviewLayer")) {
    imageView_->setContentMode(ui::ContentMode::Center);
    // Only access that is already granted counts; the cell never asks, so undecided or refused
    // access leaves session_ and layer_ null.
    if (av::CaptureDevice::authorizationStatus(av::MediaType::Video)
        != av::AuthorizationStatus::Authorized) {
        return;
    }
    session_ = av::CaptureSession::create();
    session_->setSessionPreset(av::SessionPreset::Medium);
    auto input =
            av::CaptureDeviceInput::create(av::CaptureDevice::defaultDevice(av::MediaType::Video));
    // Without a camera input the session is dropped, so session() and captureLayer() are null
    // together.
    if (!input) {
        session_.reset();
        return;
    }
    session_->addInput(input);
    layer_ = std::make_shared<av::CaptureVideoPreviewLayer>();
    layer_->setSession(session_);
    layer_->setVideoGravity(av::LayerVideoGravity::ResizeAspectFill);
    // The bounds may still be empty here; layoutSubviews sets the frame again.
    layer_->setFrame(bounds());
    cameraBackground_->layer()->addSublayer(layer_);
}

void CameraCollectionViewCell::layoutSubviews() {
    ItemCell::layoutSubviews();
    // Subviews go in only once, background first, so the icon is drawn over the preview.
    if (!subviewsAdded_) {
        addSubview(cameraBackground_);
        addSubview(imageView_);
        subviewsAdded_ = true;
    }
    cameraBackground_->setFrame(bounds());
    imageView_->setFrame(bounds());
    if (layer_) {
        layer_->setFrame(bounds());
    }
}

std::shared_ptr<ui::Layer> CameraPreviewView::makeLayer() {
    return std::make_shared<av::CaptureVideoPreviewLayer>();
}

std::shared_ptr<av::CaptureVideoPreviewLayer> CameraPreviewView::videoPreviewLayer() {
    // Null when the layer is not a preview layer; makeLayer makes it one.
    return std::dynamic_pointer_cast<av::CaptureVideoPreviewLayer>(layer());
}

void CameraPreviewView::setSession(std::shared_ptr<av::CaptureSession> session) {
    session_ = session;
    if (auto preview = videoPreviewLayer()) {
        preview->setSession(std::move(session));
    }
}

CameraViewController::CameraViewController()
    : session_(av::CaptureSession::create()),
      previewView_(std::make_shared<CameraPreviewView>()),
      queue_(dispatch::Queue::serial("session queue")) {}

void CameraViewController::loadView() {
    // The view's layout callback holds the screen weakly, so the view does not keep its controller
    // alive.
    std::weak_ptr<CameraViewController> weak =
            std::static_pointer_cast<CameraViewController>(shared_from_this());
    setView(std::make_shared<ui::LayoutReportingView>([weak] {
        if (auto self = weak.lock()) {
            self->viewDidLayoutSubviews();
        }
    }));
}

void CameraViewController::viewDidLayoutSubviews() {
    const ui::Rect bounds = view()->bounds();
    previewView_->setFrame({0, 0, bounds.width, bounds.height});
}

void CameraViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    previewView_->setSession(session_);
    previewView_->setFrame(view()->bounds());
    view()->addSubview(previewView_);
    // Authorisation is asked before the set-up is queued: a queue suspended first holds that work
    // until the answer.
    requestAuthorization();
    setupSession();
}

void CameraViewController::requestAuthorization() {
    if (av::CaptureDevice::authorizationStatus(av::MediaType::Video)
        != av::AuthorizationStatus::NotDetermined) {
        return;
    }
    queue_->suspend();
    // The queue goes on whatever the answer: a queue left suspended would never run or end.
    av::CaptureDevice::requestAccess(av::MediaType::Video,
                                     [queue = queue_](bool) { queue->resume(); });
}

void CameraViewController::setupSession() {
    // The work holds no reference to the screen: it runs off the main thread.
    queue_->async([runs = setUpRuns_] {
        // Access is read when the block runs, after the queue resumes, so a refusal counts
        // nothing.
        if (av::CaptureDevice::authorizationStatus(av::MediaType::Video)
            == av::AuthorizationStatus::Authorized) {
            ++*runs;
        }
    });
}

}  // namespace pelmar
