/*
 * Builds two screens' view trees in code, one for a recorder and one for a player, and registers
 * each builder with the nib system under a name, so a screen loading that interface receives the
 * tree. Each builder creates its views, places them in a ScreenLayoutView with anchors, and stores
 * them in the owner's weak fields. It also wires the buttons to owner methods through callbacks
 * that hold the owner weakly. Registration runs once for the whole process, and every registered
 * outlet check reports whether the owner's weak field still points at a live view.
 */
#include "pelmar/recorder/custom/CustomNibs.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/ScreenLayoutView.h"
#include "pelmar/recorder/CapturePreviewView.h"
#include "pelmar/recorder/custom/CustomVideoPlayer.h"
#include "pelmar/recorder/custom/CustomVideoRecorder.h"

namespace pelmar::recorder::internal {

namespace {

// A corner radius of half the width makes a square frame a circle: the 70-by-70 record button gets
// a radius of 35.
std::shared_ptr<ui::Button> roundButton(ui::Rect frame, ui::Color colour) {
    auto button = std::make_shared<ui::Button>(frame);
    button->layer()->setBackgroundColor(colour);
    button->layer()->setCornerRadius(frame.width / 2);
    return button;
}

// A round mark on the recorder's light bar: a grey ring around its picture.
std::shared_ptr<ui::Button> markButton(ui::Rect frame, std::shared_ptr<const ui::Image> picture) {
    auto button = std::make_shared<ui::Button>(frame);
    button->layer()->setBorderColor(ui::Color{0.3, 0.3, 0.3, 1});
    button->layer()->setBorderWidth(2);
    // Half of the 44-point width gives a radius of 22, so the ring is round.
    button->layer()->setCornerRadius(frame.width / 2);
    button->setImage(std::move(picture), ui::ControlState::Normal);
    return button;
}

// A pill with a white title, for the preview's ways out.
std::shared_ptr<ui::Button> titledButton(ui::Rect frame, const char* title, ui::Color colour) {
    auto button = std::make_shared<ui::Button>(frame);
    button->layer()->setBackgroundColor(colour);
    // The radius is half the height, so a 40-point-high button has fully rounded ends: a radius of
    // 20.
    button->layer()->setCornerRadius(frame.height / 2);
    button->setTitle(title);
    button->setTitleColor(ui::Color::white(), ui::ControlState::Normal);
    button->setTitleFont(ui::Font::systemFont(15, ui::FontWeight::Semibold));
    return button;
}

// Wraps a no-argument member function in a callback that holds the owner weakly, so a button does
// not keep its screen alive. Once the owner is gone, a tap does nothing.
template <class Owner>
std::function<void()> action(const std::weak_ptr<Owner>& weak, void (Owner::*method)()) {
    return [weak, method] {
        if (auto self = weak.lock()) {
            ((*self).*method)();
        }
    };
}

// The recorder must already be owned by a shared_ptr, because shared_from_this is called on it.
// The returned root owns the tree, while the recorder's fields only observe it.
std::shared_ptr<ui::View> buildRecorder(CustomVideoRecorder& recorder) {
    std::weak_ptr<CustomVideoRecorder> weak =
            std::static_pointer_cast<CustomVideoRecorder>(recorder.shared_from_this());
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});
    auto preview = std::make_shared<CapturePreviewView>(ui::Rect{0, 0, 390, 844});
    preview->layer()->setBackgroundColor(ui::Color::black());

    // The bar starts at y 700 and is 144 high, so it ends at the 844-point bottom of the root
    // frame.
    auto controls = std::make_shared<ui::View>(ui::Rect{0, 700, 390, 144});
    controls->layer()->setBackgroundColor(ui::Color{1, 1, 1, 0.85});
    auto duration = std::make_shared<ui::Label>(ui::Rect{155, 4, 80, 24});
    duration->setText("00:00");
    duration->setFont(ui::Font::systemFont(17, ui::FontWeight::Medium));
    duration->setTextColor(ui::Color{0.15, 0.15, 0.15, 1});
    duration->setTextAlignment(ui::TextAlignment::Center);
    // The record button's pictures are the screen's to set as its view loads.
    auto record = roundButton({160, 40, 70, 70}, ui::Color{0.9, 0.1, 0.1, 1});
    auto camera = markButton({320, 52, 44, 44}, ui::Image::named("recorder-camera-switch"));
    auto close = markButton({26, 52, 44, 44}, ui::Image::named("recorder-close"));
    // The label and the three buttons go into the bar, so their frames are relative to the bar and
    // not to the screen.
    for (const auto& view : {std::shared_ptr<ui::View>(duration), std::shared_ptr<ui::View>(record),
                             std::shared_ptr<ui::View>(camera), std::shared_ptr<ui::View>(close)}) {
        controls->addSubview(view);
    }
    root->addSubview(preview);
    root->addSubview(controls);
    // The picture fills the view and the bar of controls stays along its bottom.
    using Anchor = ui::ScreenLayoutView::Anchor;
    // The preview and the bar both get Stretch on both anchors.
    root->place(preview, Anchor::Stretch, Anchor::Stretch);
    root->place(controls, Anchor::Stretch, Anchor::Stretch);
    for (const auto& view :
         std::initializer_list<std::shared_ptr<ui::View>>{duration, record, camera}) {
        // The duration label, record button and camera button get Centre and Trailing anchors, and
        // close gets Leading and Trailing.
        root->place(view, Anchor::Centre, Anchor::Trailing);
    }
    root->place(close, Anchor::Leading, Anchor::Trailing);

    // These fields are weak (the outlet checks call expired on them), so they hold no view
    // themselves and stay valid only while the tree keeps the views.
    recorder.controlView = controls;
    recorder.previewView = preview;
    recorder.recordingDurationLabel = duration;
    recorder.recordButton = record;
    recorder.cameraButton = camera;
    recorder.closeButton = close;
    // Every target goes through action, so none of the button callbacks holds the recorder
    // strongly.
    record->addTarget(ui::ControlEvent::TouchUpInside,
                      action(weak, &CustomVideoRecorder::toggleMovieRecording));
    camera->addTarget(ui::ControlEvent::TouchUpInside,
                      action(weak, &CustomVideoRecorder::changeCamera));
    close->addTarget(ui::ControlEvent::TouchUpInside,
                     action(weak, &CustomVideoRecorder::onCloseButtonTap));
    return root;
}

// Same pattern as the recorder: the player must already be shared-owned, and it receives weak
// references to the views plus weakly bound button callbacks.
std::shared_ptr<ui::View> buildPlayer(CustomVideoPlayer& player) {
    std::weak_ptr<CustomVideoPlayer> weak =
            std::static_pointer_cast<CustomVideoPlayer>(player.shared_from_this());
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});
    root->layer()->setBackgroundColor(ui::Color::black());
    auto placeholder = std::make_shared<ui::View>(ui::Rect{0, 0, 390, 844});
    // The bar starts at y 724 and is 120 high, so it also ends at the 844-point bottom.
    auto bar = std::make_shared<ui::View>(ui::Rect{0, 724, 390, 120});
    bar->layer()->setBackgroundColor(ui::Color{0, 0, 0, 0.4});
    auto remove = titledButton({15, 40, 96, 40}, "Retake", ui::Color{0.9, 0.3, 0.2, 1});
    auto play = roundButton({160, 30, 60, 60}, ui::Color{0.2, 0.2, 0.2, 0.8});
    auto upload = titledButton({279, 40, 96, 40}, "Upload", ui::Color{0.2, 0.6, 0.9, 1});
    auto close = titledButton({16, 50, 80, 36}, "Close", ui::Color{0.2, 0.2, 0.2, 0.8});
    play->setImage(CustomVideoPlayer::getImageFromResource("ic_play"), ui::ControlState::Normal);
    // Retake, play and upload live in the bar; close is added straight to the root, after the
    // placeholder and the bar.
    for (const auto& button : {remove, play, upload}) {
        bar->addSubview(button);
    }
    root->addSubview(placeholder);
    root->addSubview(bar);
    root->addSubview(close);
    // The video fills the view, the bar of buttons stays along its bottom, Close at the top.
    using Anchor = ui::ScreenLayoutView::Anchor;
    root->place(placeholder, Anchor::Stretch, Anchor::Stretch);
    root->place(bar, Anchor::Stretch, Anchor::Stretch);
    for (const auto& view :
         std::initializer_list<std::shared_ptr<ui::View>>{remove, play, upload}) {
        root->place(view, Anchor::Centre, Anchor::Trailing);
    }
    // Close gets Leading on both anchors, which keeps it at the top, unlike the bar's buttons.
    root->place(close, Anchor::Leading, Anchor::Leading);

    // Close is wired below but stored in no field.
    player.deleteButton = remove;
    player.uploadButton = upload;
    player.playPauseButton = play;
    player.videoPlaceholder = placeholder;
    remove->addTarget(ui::ControlEvent::TouchUpInside, action(weak, &CustomVideoPlayer::retake));
    play->addTarget(ui::ControlEvent::TouchUpInside, action(weak, &CustomVideoPlayer::play));
    upload->addTarget(ui::ControlEvent::TouchUpInside, action(weak, &CustomVideoPlayer::upload));
    close->addTarget(ui::ControlEvent::TouchUpInside, action(weak, &CustomVideoPlayer::close));
    return root;
}

}  // namespace

// std::call_once makes repeated or concurrent calls register the two builders only once.
void registerCustomNibs() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Screens load their interface files as view controllers.
        using Outlet = ui::Nib::Outlet<ui::ViewController>;
        ui::Nib::registerBuilder<ui::ViewController>(
                "CustomVideoRecorder",
                [](ui::ViewController& owner) {
                    // The reference dynamic_cast throws std::bad_cast if a screen of another type
                    // loads this interface.
                    return buildRecorder(dynamic_cast<CustomVideoRecorder&>(owner));
                },
                std::vector<Outlet>{{"controlView",
                                     [](const ui::ViewController& o) {
                                         return !dynamic_cast<const CustomVideoRecorder&>(o)
                                                         .controlView.expired();
                                     }},
                                    {"recordButton", [](const ui::ViewController& o) {
                                         return !dynamic_cast<const CustomVideoRecorder&>(o)
                                                         .recordButton.expired();
                                     }}});
        ui::Nib::registerBuilder<ui::ViewController>(
                "CustomVideoPlayer",
                [](ui::ViewController& owner) {
                    return buildPlayer(dynamic_cast<CustomVideoPlayer&>(owner));
                },
                std::vector<Outlet>{{"playPauseButton", [](const ui::ViewController& o) {
                                         return !dynamic_cast<const CustomVideoPlayer&>(o)
                                                         .playPauseButton.expired();
                                     }}});
    });
}

}  // namespace pelmar::recorder::internal
