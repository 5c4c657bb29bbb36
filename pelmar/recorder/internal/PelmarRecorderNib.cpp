/*
 * Builds the recorder screen's view tree in code and registers that builder under the name
 * "PelmarRecorder". build() requires its owner to be a PelmarRecorder. It lays out a 390 by 844
 * root holding the camera picture, its blurred twin, face outlines, two labels, two meters and a
 * bottom bar of controls. It then stores each view in the recorder's fields and hooks the buttons,
 * the switch and a tap on the preview to recorder methods. Every handler holds the recorder only
 * weakly, so the views never keep their controller alive.
 */
#include "pelmar/recorder/internal/PelmarRecorderNib.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/ImageView.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/ScreenLayoutView.h"
#include "pelmar/platform/ui/Switch.h"
#include "pelmar/platform/ui/TapGestureRecognizer.h"
#include "pelmar/recorder/CapturePreviewView.h"
#include "pelmar/recorder/PelmarRecorder.h"

namespace pelmar::recorder::internal {

namespace {

// Precondition: owner must be a PelmarRecorder already owned by a shared_ptr. The reference
// dynamic_cast throws std::bad_cast for any other controller, and shared_from_this needs an
// existing owner.
std::shared_ptr<ui::View> build(ui::ViewController& owner) {
    auto& recorder = dynamic_cast<PelmarRecorder&>(owner);
    // Every handler below captures this weak pointer rather than the recorder itself, so a tap
    // after the recorder is gone does nothing.
    std::weak_ptr<PelmarRecorder> weak =
            std::static_pointer_cast<PelmarRecorder>(recorder.shared_from_this());
    // The frames are the design size; the place() calls further down anchor each view to the root
    // as it resizes.
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});

    auto preview = std::make_shared<CapturePreviewView>(ui::Rect{0, 0, 390, 844});
    auto blurring = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 390, 844});
    auto faces = std::make_shared<FaceOutlineView>(ui::Rect{0, 0, 390, 844});
    // The outlines lie above the preview, so they must not take the touches that tap-to-focus
    // needs.
    faces->setUserInteractionEnabled(false);
    auto unavailable = std::make_shared<ui::Label>(ui::Rect{95, 400, 200, 44});
    unavailable->setText("Camera Unavailable");
    // Starts hidden; the recorder reaches it later through cameraUnavailableLabel.
    unavailable->setHidden(true);
    unavailable->setTextColor(ui::Color::white());
    unavailable->setTextAlignment(ui::TextAlignment::Center);
    auto startDelay = std::make_shared<ui::Label>(ui::Rect{145, 372, 100, 100});
    // The countdown label: toggleMovieRecording shows it with the start delay's seconds, and
    // startDelayTick hides it at zero.
    startDelay->setHidden(true);
    startDelay->setFont(ui::Font::boldSystemFont(72));
    startDelay->setTextColor(ui::Color::white());
    startDelay->setTextAlignment(ui::TextAlignment::Center);
    auto lux = LuxMeterView::create(ui::Rect{16, 60, 32, 32});
    auto level = AudioLevelView::create(ui::Rect{56, 72, 120, 8});

    // A 144-point bar from y 700 to the root's bottom at 844; the child frames below are relative
    // to this bar.
    auto controls = std::make_shared<ui::View>(ui::Rect{0, 700, 390, 144});
    auto duration = std::make_shared<ui::Label>(ui::Rect{155, 0, 80, 24});
    duration->setText("00:00");
    duration->setFont(ui::Font::systemFont(17, ui::FontWeight::Medium));
    duration->setTextColor(ui::Color{0.15, 0.15, 0.15, 1});
    duration->setTextAlignment(ui::TextAlignment::Center);
    auto record = std::make_shared<ui::Button>(ui::Rect{160, 40, 70, 70});
    auto pause = std::make_shared<ui::Button>(ui::Rect{260, 52, 44, 44});
    auto camera = std::make_shared<ui::Button>(ui::Rect{320, 52, 44, 44});
    auto close = std::make_shared<ui::Button>(ui::Rect{26, 52, 44, 44});
    auto blurSwitch = std::make_shared<ui::Switch>(ui::Rect{80, 58, 51, 31});
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
                 duration, record, pause, camera, close, blurSwitch}) {
        controls->addSubview(view);
    }
    // The controls bar is added last, so it lies above the pictures and meters.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
                 preview, blurring, faces, unavailable, startDelay, lux, level, controls}) {
        root->addSubview(view);
    }
    // The camera's picture sits on black; the controls are round marks on a light bar.
    preview->layer()->setBackgroundColor(ui::Color::black());
    controls->layer()->setBackgroundColor(ui::Color{1, 1, 1, 0.85});
    record->layer()->setBackgroundColor(ui::Color{0.9, 0.1, 0.1, 1});
    record->layer()->setCornerRadius(35);
    for (const auto& button : {pause, camera, close}) {
        button->layer()->setBorderColor(ui::Color{0.3, 0.3, 0.3, 1});
        button->layer()->setBorderWidth(2);
        button->layer()->setCornerRadius(22);
    }
    // Each state of a control shows its own mark: record and stop, pause and resume.
    record->setImage(ui::Image::named("recorder-record"), ui::ControlState::Normal);
    record->setImage(ui::Image::named("recorder-stop"), ui::ControlState::Selected);
    pause->setImage(ui::Image::named("recorder-pause"), ui::ControlState::Normal);
    pause->setImage(ui::Image::named("recorder-resume"), ui::ControlState::Selected);
    camera->setImage(ui::Image::named("recorder-camera-switch"), ui::ControlState::Normal);
    close->setImage(ui::Image::named("recorder-close"), ui::ControlState::Normal);
    blurSwitch->layer()->setBackgroundColor(ui::Color{0.6, 0.6, 0.6, 1});
    blurSwitch->layer()->setCornerRadius(15.5);

    // The pictures fill the view, the labels stay in its middle, the meters at its top left and
    // the bar of controls along its bottom, its round marks centred.
    using Anchor = ui::ScreenLayoutView::Anchor;
    for (const auto& view :
         std::initializer_list<std::shared_ptr<ui::View>>{preview, blurring, faces, controls}) {
        // Stretched on both axes, the pictures and overlays keep covering the whole root, and the
        // bar keeps its full width.
        root->place(view, Anchor::Stretch, Anchor::Stretch);
    }
    root->place(unavailable, Anchor::Centre, Anchor::Centre);
    root->place(startDelay, Anchor::Centre, Anchor::Centre);
    root->place(lux, Anchor::Leading, Anchor::Leading);
    root->place(level, Anchor::Leading, Anchor::Leading);
    for (const auto& view :
         std::initializer_list<std::shared_ptr<ui::View>>{duration, record, pause, camera}) {
        // These are subviews of controls but are anchored through the root.
        root->place(view, Anchor::Centre, Anchor::Trailing);
    }
    root->place(close, Anchor::Leading, Anchor::Trailing);
    root->place(blurSwitch, Anchor::Leading, Anchor::Trailing);

    // The recorder's fields are read through lock(), so the returned root, not the recorder, keeps
    // these views alive.
    recorder.previewView = preview;
    recorder.blurringPreviewView = blurring;
    recorder.faceOutlineView = faces;
    recorder.cameraUnavailableLabel = unavailable;
    recorder.startDelayLabel = startDelay;
    recorder.luxMeterView = lux;
    recorder.audioLevelView = level;
    recorder.controlsView = controls;
    recorder.recordingDurationLabel = duration;
    recorder.recordButton = record;
    recorder.pauseButton = pause;
    recorder.cameraButton = camera;
    recorder.closeButton = close;
    recorder.blurringSwitch = blurSwitch;

    // Turns a recorder method into a handler that calls it only while the recorder still exists.
    auto action = [weak](void (PelmarRecorder::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock()) {
                ((*self).*method)();
            }
        };
    };
    record->addTarget(ui::ControlEvent::TouchUpInside,
                      action(&PelmarRecorder::toggleMovieRecording));
    pause->addTarget(ui::ControlEvent::TouchUpInside, action(&PelmarRecorder::toggleMoviePaused));
    camera->addTarget(ui::ControlEvent::TouchUpInside, action(&PelmarRecorder::changeCamera));
    close->addTarget(ui::ControlEvent::TouchUpInside, action(&PelmarRecorder::onCloseButtonTap));
    preview->addGestureRecognizer(
            std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer& tap) {
                auto self = weak.lock();
                auto view = tap.view();
                if (self && view) {
                    // The tap location is taken in the preview's own coordinates;
                    // focusAndExposeTap turns it into a device point.
                    self->focusAndExposeTap(tap.location(view.get()));
                }
            }));
    // ValueChanged delivers both on and off; onChangeBlurMode reads isOn() itself.
    blurSwitch->addTarget(ui::ControlEvent::ValueChanged,
                          action(&PelmarRecorder::onChangeBlurMode));
    return root;
}

}  // namespace

void registerPelmarRecorderNib() {
    static std::once_flag once;
    // May be called any number of times and from several threads at once; call_once runs the
    // registration only the first time.
    std::call_once(once, [] { ui::Nib::registerBuilder("PelmarRecorder", build); });
}

}  // namespace pelmar::recorder::internal
