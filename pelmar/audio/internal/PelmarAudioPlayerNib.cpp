/*
 * Builds the audio player's screen in code and registers it as a nib under the name
 * "PelmarAudioPlayer". The builder runs with the owning controller and lays out a fixed 390 by 844
 * design. It wires each control's event to a player method through a weak pointer and tells the
 * layout view how each subview follows a different screen size. Last, it stores weak references to
 * the views in the player's fields, which the registered outlet checks then test for a live view.
 * Registration runs once, however often it is called.
 */
#include "pelmar/audio/internal/PelmarAudioPlayerNib.h"

#include <initializer_list>
#include <memory>
#include <mutex>

#include "pelmar/audio/PelmarAudioPlayer.h"
#include "pelmar/audio/internal/AudioScreenParts.h"
#include "pelmar/platform/ui/ActivityIndicatorView.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/ScreenLayoutView.h"
#include "pelmar/platform/ui/Slider.h"

namespace pelmar::audio::internal {

namespace {

// Top to bottom: the close button, the status, the position as hours, minutes and seconds, the
// slider between the position and the duration, and the row of controls: previous, rewind,
// play/pause (where the loading mark also shows), forward, next.
std::shared_ptr<ui::View> build(ui::ViewController& owner) {
    // The reference dynamic_cast throws std::bad_cast if this nib is built for any other
    // controller, so the builder serves only a PelmarAudioPlayer.
    auto& player = dynamic_cast<PelmarAudioPlayer&>(owner);
    // shared_from_this needs the player to be owned by a shared_ptr already. The actions are given
    // this weak pointer rather than a shared one, so the controls do not own their controller.
    std::weak_ptr<PelmarAudioPlayer> weak =
            std::static_pointer_cast<PelmarAudioPlayer>(player.shared_from_this());
    // Every frame below is in this 390 by 844 design; the place() calls further down decide how
    // each view follows another size.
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
                     weakAction(weak, &PelmarAudioPlayer::onClose));

    // The status and the position stand centred over the centred play button.
    auto status = std::make_shared<ui::Label>(ui::Rect{145, 220, 100, 30});
    status->setTextAlignment(ui::TextAlignment::Center);
    // Centred like the status: 145 + 100 / 2 = 195, half of 390 and the play area's centre x.
    auto duration = std::make_shared<ui::Label>(ui::Rect{145, 300, 100, 40});
    duration->setTextAlignment(ui::TextAlignment::Center);
    auto current = std::make_shared<ui::Label>(ui::Rect{20, 520, 60, 30});
    auto slider = std::make_shared<ui::Slider>(ui::Rect{80, 520, 230, 30});
    slider->addTarget(ui::ControlEvent::ValueChanged,
                      weakAction(weak, &PelmarAudioPlayer::onChangeCurrentTime));
    auto total = std::make_shared<ui::Label>(ui::Rect{320, 520, 60, 30});

    // The row of controls is centred on the screen, as the texts are: 12 pt between areas.
    const ui::Color grey{0.88, 0.88, 0.88, 1};
    // Worked row: areas of 56, 56, 80, 56 and 56 with 12 pt gaps span 19 to 371, leaving 19 pt on
    // each side. The play area starts 12 pt higher, so its centre y of 668 + 40 = 708 matches the
    // others' 680 + 28.
    auto before = makeControlArea({19, 680, 56, 56}, grey,
                                  weakAction(weak, &PelmarAudioPlayer::onPlayBeforeItem));
    auto rewind = makeControlArea({87, 680, 56, 56}, grey,
                                  weakAction(weak, &PelmarAudioPlayer::onPlayRewind));
    auto play = makeControlArea({155, 668, 80, 80}, ui::Color{0.2, 0.5, 0.9, 1},
                                weakAction(weak, &PelmarAudioPlayer::onPlayOrPause));
    auto forward = makeControlArea({247, 680, 56, 56}, grey,
                                   weakAction(weak, &PelmarAudioPlayer::onPlayForward));
    auto next = makeControlArea({315, 680, 56, 56}, grey,
                                weakAction(weak, &PelmarAudioPlayer::onPlayNextItem));
    // Only the four side areas get a picture here; the play area's image view is handed to the
    // player as playImageView.
    before.image->setImage(PelmarAudioPlayer::getImageFromResource("audio-previous-black"));
    rewind.image->setImage(PelmarAudioPlayer::getImageFromResource("audio-rewind-black"));
    forward.image->setImage(PelmarAudioPlayer::getImageFromResource("audio-forward-black"));
    next.image->setImage(PelmarAudioPlayer::getImageFromResource("audio-next-black"));
    // Centred on the play area, since 175 + 20 = 195 and 688 + 20 = 708, so the spinner shows over
    // the play button.
    auto loading = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{175, 688, 40, 40});

    // The loading indicator is added after the play area it overlaps.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
                 close, status, duration, current, slider, total, before.container,
                 rewind.container, play.container, forward.container, next.container, loading}) {
        root->addSubview(view);
    }
    // In a shorter or narrower view the rows keep their order: the close button at the top
    // left, the texts and the row of controls centred, the slider between the two times.
    using Anchor = ui::ScreenLayoutView::Anchor;
    root->place(close, Anchor::Leading, Anchor::Leading);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
                 status, duration, before.container, rewind.container, play.container,
                 forward.container, next.container, loading}) {
        root->place(view, Anchor::Centre, Anchor::Proportional);
    }
    root->place(current, Anchor::Leading, Anchor::Proportional);
    // current (20 to 80), slider (80 to 310) and total (320 to 380) share the row at y 520. Only
    // the slider is given Stretch; the two time labels keep to the leading and trailing sides.
    root->place(slider, Anchor::Stretch, Anchor::Proportional);
    root->place(total, Anchor::Trailing, Anchor::Proportional);

    // The player's fields are weak pointers, so these assignments give it no ownership: each view
    // lives only while another owner holds it. They are set before root is returned, so the player
    // can reach its controls as soon as the view exists.
    player.statusLabel = status;
    player.currentTimeLabel = current;
    player.totalTimeLabel = total;
    player.durationLabel = duration;
    player.playImageView = play.image;
    player.timeSlider = slider;
    player.beforeButtonView = before.container;
    player.rewindButtonView = rewind.container;
    player.playButtonView = play.container;
    player.forwardButtonView = forward.container;
    player.nextButtonView = next.container;
    player.loadingIndicator = loading;
    return root;
}

// Makes one outlet entry for a weak view field of the player. The entry holds the name and a check
// that reads the field through the pointer-to-member and answers true only while the referenced
// view is alive. The dynamic_cast in the check throws if the owner is not a PelmarAudioPlayer.
template <typename V>
ui::Nib::Outlet<ui::ViewController> outlet(const char* name,
                                           std::weak_ptr<V> PelmarAudioPlayer::*member) {
    return {name, [member](const ui::ViewController& owner) {
                return !(dynamic_cast<const PelmarAudioPlayer&>(owner).*member).expired();
            }};
}

}  // namespace

// Registers the builder and its twelve outlet checks under "PelmarAudioPlayer". The static
// once_flag makes repeated or concurrent calls register only once, and a concurrent call waits
// until the running registration ends.
void registerPelmarAudioPlayerNib() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::Nib::registerBuilder<ui::ViewController>(
                "PelmarAudioPlayer", build,
                {outlet("statusLabel", &PelmarAudioPlayer::statusLabel),
                 outlet("currentTimeLabel", &PelmarAudioPlayer::currentTimeLabel),
                 outlet("totalTimeLabel", &PelmarAudioPlayer::totalTimeLabel),
                 outlet("durationLabel", &PelmarAudioPlayer::durationLabel),
                 outlet("playImageView", &PelmarAudioPlayer::playImageView),
                 outlet("timeSlider", &PelmarAudioPlayer::timeSlider),
                 outlet("beforeButtonView", &PelmarAudioPlayer::beforeButtonView),
                 outlet("rewindButtonView", &PelmarAudioPlayer::rewindButtonView),
                 outlet("playButtonView", &PelmarAudioPlayer::playButtonView),
                 outlet("forwardButtonView", &PelmarAudioPlayer::forwardButtonView),
                 outlet("nextButtonView", &PelmarAudioPlayer::nextButtonView),
                 outlet("loadingIndicator", &PelmarAudioPlayer::loadingIndicator)});
    });
}

}  // namespace pelmar::audio::internal
