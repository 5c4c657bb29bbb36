/*
 * Shows the camera and scans for QR codes. viewDidLoad sets up the capture session in a fixed
 * order: preset, camera choice, input and photo output, then the preview view. It starts the
 * session and only then adds the metadata output, which delivers on the main queue. Each delivery
 * is narrowed to a QR code with a string value. An accepted code is reported after
 * kReportDelaySeconds by dismissing the screen and then calling qrScannerDelegate, while onBack
 * dismisses the screen and reports a cancel. gone_ stops reports once the screen has been
 * dismissed, and accepted_ lets only one code through when the screen closes after a scan.
 */
#include "pelmar/qr/PelmarQRCodeReaderViewController.h"

#include <cmath>
#include <utility>

#include "pelmar/platform/av/CaptureDeviceDiscoverySession.h"
#include "pelmar/platform/av/CaptureDeviceInput.h"
#include "pelmar/platform/av/CaptureOrientation.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Console.h"
#include "pelmar/qr/internal/CameraPreviewView.h"
#include "pelmar/qr/internal/PelmarQRCodeReaderNib.h"

namespace pelmar {

PelmarQRCodeReaderViewController::PelmarQRCodeReaderViewController()
    : ui::ViewController(kNibName), captureSession_(av::CaptureSession::create()) {
    // Registers the nib that kNibName names, so it can be found when the view loads.
    qr::internal::registerPelmarQRCodeReaderNib();
}

PelmarQRCodeReaderViewController::~PelmarQRCodeReaderViewController() {
    captureSession_->stopRunning();
}

std::shared_ptr<av::CaptureVideoPreviewLayer> PelmarQRCodeReaderViewController::cameraPreviewLayer()
        const {
    // Null before setupPreviewLayer has run.
    auto view = std::dynamic_pointer_cast<qr::internal::CameraPreviewView>(cameraPreview_);
    return view ? view->previewLayer() : nullptr;
}

bool PelmarQRCodeReaderViewController::flashSupported() const {
    auto camera =
            av::CaptureDevice::defaultDevice(av::CaptureDeviceType::BuiltInWideAngleCamera,
                                             av::MediaType::Video, av::CaptureDevicePosition::Back);
    // Asks about the default back wide-angle camera, not currentDevice_.
    return camera && camera->hasFlash();
}

ui::Point PelmarQRCodeReaderViewController::calcCenter(ui::Rect frame) {
    // For example, frame {10, 20, 100, 40} has its center at {60, 40}.
    return {frame.x + frame.width / 2, frame.y + frame.height / 2};
}

double PelmarQRCodeReaderViewController::calcDistance(ui::Point p1, ui::Point p2) {
    // Euclidean distance; for example, {0, 0} to {3, 4} gives 5.
    return std::hypot(p2.x - p1.x, p2.y - p1.y);
}

void PelmarQRCodeReaderViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setupCaptureSession();
    setupDevice();
    setupInputOutput();
    setupPreviewLayer();
    captureSession_->startRunning();
    // The metadata output comes after the start, asking for every type it offers by then; the
    // QR filter is applied to each delivery.
    metadataOutput_ = av::CaptureMetadataOutput::create();
    captureSession_->addOutput(metadataOutput_);
    metadataOutput_->setMetadataObjectsDelegate(
            std::static_pointer_cast<PelmarQRCodeReaderViewController>(shared_from_this()),
            dispatch::Queue::main());
    metadataOutput_->setMetadataObjectTypes(metadataOutput_->availableMetadataObjectTypes());
}

void PelmarQRCodeReaderViewController::setupCaptureSession() {
    captureSession_->setSessionPreset(av::SessionPreset::Photo);
}

void PelmarQRCodeReaderViewController::setupDevice() {
    const auto discovery = av::CaptureDeviceDiscoverySession::discoverySession(
            {av::CaptureDeviceType::BuiltInWideAngleCamera}, av::MediaType::Video,
            av::CaptureDevicePosition::Unspecified);
    // If several cameras share a position, the last one listed wins. Without a back camera
    // currentDevice_ stays null, so setupInputOutput prints the input error and adds no photo
    // output.
    for (const auto& device : discovery.devices()) {
        if (device->position() == av::CaptureDevicePosition::Back) {
            mainCamera_ = device;
        } else if (device->position() == av::CaptureDevicePosition::Front) {
            innerCamera_ = device;
        }
    }
    currentDevice_ = mainCamera_;
}

void PelmarQRCodeReaderViewController::setupInputOutput() {
    Error error;
    auto input = av::CaptureDeviceInput::create(currentDevice_, &error);
    if (!input) {
        foundation::Console::print(error.description());
        return;
    }
    captureSession_->addInput(input);
    photoOutput_ = av::CapturePhotoOutput::create();
    // Prepares JPEG settings ahead of any capture.
    photoOutput_->setPreparedPhotoSettingsArray({{av::CapturePhotoOutput::kJPEG}});
    captureSession_->addOutput(photoOutput_);
}

void PelmarQRCodeReaderViewController::setupPreviewLayer() {
    auto root = view();
    // Sized to the root's bounds at load time. It is inserted at index 0, behind the nib's views,
    // with touches disabled so they reach the controls above it.
    auto camera = std::make_shared<qr::internal::CameraPreviewView>(root->bounds());
    camera->setUserInteractionEnabled(false);
    auto layer = camera->previewLayer();
    layer->setSession(captureSession_);
    root->insertSubview(camera, 0);
    cameraPreview_ = std::move(camera);
    resetVideoOrientation();
}

void PelmarQRCodeReaderViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // The interface orientation may have changed while the screen was hidden, so the preview's
    // orientation is set again here and on every size transition.
    resetVideoOrientation();
}

void PelmarQRCodeReaderViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // Only a dismissal stops the session and sets gone_; being covered by another screen does
    // neither.
    if (isBeingDismissed()) {
        gone_ = true;
        captureSession_->stopRunning();
    }
}

void PelmarQRCodeReaderViewController::viewWillTransition(ui::Size size) {
    ui::ViewController::viewWillTransition(size);
    resetVideoOrientation();
}

void PelmarQRCodeReaderViewController::resetVideoOrientation() {
    auto layer = cameraPreviewLayer();
    if (auto connection = layer ? layer->connection() : nullptr) {
        connection->setVideoOrientation(av::interfaceVideoOrientation());
    }
}

void PelmarQRCodeReaderViewController::metadataOutputObjects(
        const std::shared_ptr<av::CaptureMetadataOutput>& /*output*/,
        const std::vector<av::MetadataObject>& objects,
        const std::shared_ptr<av::CaptureConnection>& /*connection*/) {
    // Only the first object of a delivery is looked at.
    if (objects.empty() || gone_) {
        return;
    }
    const auto& first = objects.front();
    if (!first.isMachineReadableCode() || first.type != av::CaptureMetadataOutput::kQRCode
        || !first.stringValue) {
        return;
    }
    // With closeAfterSuccessfulScan, accepted_ lets through only the first QR code. Without it,
    // every delivery that holds a QR code goes on to qrScaned.
    if (closeAfterSuccessfulScan) {
        if (accepted_) {
            return;
        }
        accepted_ = true;
    }
    std::weak_ptr<PelmarQRCodeReaderViewController> weak =
            std::static_pointer_cast<PelmarQRCodeReaderViewController>(shared_from_this());
    // Captured weakly so a queued block does not keep the screen alive.
    dispatch::Queue::main()->async([weak, text = *first.stringValue] {
        auto self = weak.lock();
        if (!self || self->gone_) {
            return;
        }
        if (self->closeAfterSuccessfulScan) {
            // Stops the camera so no further frames arrive while the report waits.
            self->captureSession_->stopRunning();
        }
        self->qrScaned(text);
    });
}

void PelmarQRCodeReaderViewController::qrScaned(const std::string& text) {
    // The delay holds the screen weakly: a screen that has gone by then reports nothing. The
    // dismissal it starts keeps the screen alive until it has told the delegate.
    std::weak_ptr<PelmarQRCodeReaderViewController> weak =
            std::static_pointer_cast<PelmarQRCodeReaderViewController>(shared_from_this());
    dispatch::Queue::main()->asyncAfter(kReportDelaySeconds, [weak, text] {
        auto self = weak.lock();
        if (!self || self->gone_) {
            return;
        }
        self->dismiss(true, [self, text] {
            if (self->qrScannerDelegate) {
                self->qrScannerDelegate->qrCodeScaned(text);
            }
        });
    });
}

void PelmarQRCodeReaderViewController::onBack() {
    // Held strongly so the screen survives until the dismissal has told the delegate of the
    // cancel.
    auto self = std::static_pointer_cast<PelmarQRCodeReaderViewController>(shared_from_this());
    dismiss(true, [self] {
        if (self->qrScannerDelegate) {
            self->qrScannerDelegate->qrCodeScanCancelledByUser();
        }
    });
}

}  // namespace pelmar
