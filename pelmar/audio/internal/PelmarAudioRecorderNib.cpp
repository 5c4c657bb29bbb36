/*
 * Builds the audio recorder's screen in code and registers it as a nib under the name
 * "PelmarAudioRecorder". Like the player's builder, it lays out a 390 by 844 design and wires each
 * control to a recorder method through a weak pointer. It also states how each view follows a
 * different screen size and stores weak references to the views in the recorder's fields. The
 * registered outlets then check that each field still reaches a live view, and registration
 * happens once.
 */
#include "pelmar/audio/internal/PelmarAudioRecorderNib.h"

#include <initializer_list>
#include <memory>
#include <mutex>

#include "pelmar/audio/AudioVisualizationView.h"
#include "pelmar/audio/PelmarAudioRecorder.h"
#include "pelmar/audio/internal/AudioScreenParts.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/ScreenLayoutView.h"
#include "pelmar/platform/ui/Slider.h"

namespace pelmar::audio::internal {

namespace {

// Top to bottom: the close button, the status, the elapsed time, the waveform, the slider with
// the duration, and the row of controls: record again, the main button, pause/resume, send.
std::shared_ptr<ui::View> build(ui::ViewController& owner) {
    // Throws std::bad_cast for any controller but a PelmarAudioRecorder. shared_from_this needs
    // the recorder to be owned by a shared_ptr already, and the actions get only the weak pointer
    // made from it.
    auto& recorder = dynamic_cast<PelmarAudioRecorder&>(owner);
    std::weak_ptr<PelmarAudioRecorder> weak =
            std::static_pointer_cast<PelmarAudioRecorder>(recorder.shared_from_this());
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});
    root->layer()->setBackgroundColor(ui::Color::white());

    auto close = std::make_shared<ui::Button>(ui::Rect{16, 56, 44, 44});
    close->setTitle("Close");
    close->setTitleColor(ui::Color{0.3, 0.3, 0.3, 1}, ui::ControlState::Normal);
    close->setTitleFont(ui::Font::systemFont(12, ui::FontWeight::Medium));
    close->layer()->setBorderColor(ui::Color{0.3, 0.3, 0.3, 1});
    close->layer()->setBorderWidth(2);
    close->layer()->setCornerRadius(22);
    close->addTarget(ui::ControlEvent::TouchUpInside,
                     weakAction(weak, &PelmarAudioRecorder::onClose));

    // The status and the time stand centred over the centred main button.
    auto status = std::make_shared<ui::Label>(ui::Rect{95, 180, 200, 30});
    // Worked centring: status 95 + 200 / 2 = 195 and time 115 + 160 / 2 = 195, the same x as the
    // main button's 155 + 80 / 2.
    status->setTextAlignment(ui::TextAlignment::Center);
    auto time = std::make_shared<ui::Label>(ui::Rect{115, 220, 160, 50});
    time->setTextAlignment(ui::TextAlignment::Center);
    // The waveform spans 20 to 370, a 20 pt margin on each side. It is the only view placed with
    // Scale below.
    auto waveform = std::make_shared<AudioVisualizationView>(ui::Rect{20, 320, 350, 160});
    // Slider (20 to 280) and duration (290 to 370) share the row at y 520; each slider change goes
    // to timeChanged.
    auto slider = std::make_shared<ui::Slider>(ui::Rect{20, 520, 260, 30});
    slider->addTarget(ui::ControlEvent::ValueChanged,
                      weakAction(weak, &PelmarAudioRecorder::timeChanged));
    auto duration = std::make_shared<ui::Label>(ui::Rect{290, 520, 80, 30});

    const ui::Color grey{0.88, 0.88, 0.88, 1};
    auto reload = makeControlArea({30, 690, 60, 60}, grey,
                                  weakAction(weak, &PelmarAudioRecorder::onRerecord));
    // The main area is 80 pt square and the other three 60 pt; its centre x is 155 + 40 = 195,
    // matching the texts above.
    auto record = makeControlArea({155, 675, 80, 80}, ui::Color{0.9, 0.15, 0.15, 1},
                                  weakAction(weak, &PelmarAudioRecorder::onRecord));
    auto resume = makeControlArea({250, 690, 60, 60}, grey,
                                  weakAction(weak, &PelmarAudioRecorder::onPauseOrResume));
    auto upload = makeControlArea({315, 690, 60, 60}, ui::Color{0.2, 0.5, 0.9, 1},
                                  weakAction(weak, &PelmarAudioRecorder::onUpload));
    // Only the rerecord and upload areas get a picture here; the record and resume image views are
    // passed to the recorder through recordImageView and resumeImageview.
    reload.image->setImage(PelmarAudioRecorder::getImageFromResource("audio-rerecord-black"));
    upload.image->setImage(PelmarAudioRecorder::getImageFromResource("audio-upload-black"));

    // All ten views join root before any of them is given an anchor.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
                 close, status, time, waveform, slider, duration, reload.container,
                 record.container, resume.container, upload.container}) {
        root->addSubview(view);
    }
    // In a shorter or narrower view the rows keep their order: the close button at the top
    // left, the texts, the waveform and the row of controls centred, the slider and the
    // duration across.
    using Anchor = ui::ScreenLayoutView::Anchor;
    root->place(close, Anchor::Leading, Anchor::Leading);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
                 status, time, reload.container, record.container, resume.container,
                 upload.container}) {
        root->place(view, Anchor::Centre, Anchor::Proportional);
    }
    root->place(waveform, Anchor::Stretch, Anchor::Scale);
    root->place(slider, Anchor::Stretch, Anchor::Proportional);
    root->place(duration, Anchor::Trailing, Anchor::Proportional);

    // These fields are weak pointers, so the recorder gains no ownership, and each view stays
    // alive only while another owner holds it. Unlike the player, the recorder keeps each area's
    // image view beside its container.
    recorder.statusLabel = status;
    recorder.timeLabel = time;
    recorder.audioVisualizationView = waveform;
    recorder.timeSlider = slider;
    recorder.durationLabel = duration;
    recorder.reloadContainerView = reload.container;
    recorder.reloadImageView = reload.image;
    recorder.resumeContainerView = resume.container;
    recorder.resumeImageview = resume.image;
    recorder.recordContainerView = record.container;
    recorder.recordImageView = record.image;
    recorder.uploadContainerView = upload.container;
    recorder.uploadImageView = upload.image;
    return root;
}

// Same as the player's helper, for the recorder's weak view fields: a name plus a check that is
// true only while the referenced view is alive. The check throws std::bad_cast for any other
// controller.
template <typename V>
ui::Nib::Outlet<ui::ViewController> outlet(const char* name,
                                           std::weak_ptr<V> PelmarAudioRecorder::*member) {
    return {name, [member](const ui::ViewController& owner) {
                return !(dynamic_cast<const PelmarAudioRecorder&>(owner).*member).expired();
            }};
}

}  // namespace

// Registers the builder with thirteen outlet checks under "PelmarAudioRecorder". The once_flag
// makes later and concurrent calls register nothing more.
void registerPelmarAudioRecorderNib() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::Nib::registerBuilder<ui::ViewController>(
                "PelmarAudioRecorder", build,
                {outlet("statusLabel", &PelmarAudioRecorder::statusLabel),
                 outlet("timeLabel", &PelmarAudioRecorder::timeLabel),
                 outlet("audioVisualizationView", &PelmarAudioRecorder::audioVisualizationView),
                 outlet("timeSlider", &PelmarAudioRecorder::timeSlider),
                 outlet("durationLabel", &PelmarAudioRecorder::durationLabel),
                 outlet("reloadContainerView", &PelmarAudioRecorder::reloadContainerView),
                 outlet("reloadImageView", &PelmarAudioRecorder::reloadImageView),
                 outlet("resumeContainerView", &PelmarAudioRecorder::resumeContainerView),
                 outlet("resumeImageview", &PelmarAudioRecorder::resumeImageview),
                 outlet("recordContainerView", &PelmarAudioRecorder::recordContainerView),
                 outlet("recordImageView", &PelmarAudioRecorder::recordImageView),
                 outlet("uploadContainerView", &PelmarAudioRecorder::uploadContainerView),
                 outlet("uploadImageView", &PelmarAudioRecorder::uploadImageView)});
    });
}

}  // namespace pelmar::audio::internal
