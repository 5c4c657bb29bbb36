/*
 * Runs the SDK's playback screen: it picks a nib by the facade's configured look, embeds an
 * av::PlayerViewController over the player, and wires the play/pause, mute, progress bar and close
 * controls to the player. Every callback captures the controller weakly and acts only while it
 * lives. A one-second periodic time observer keeps the duration labels and the bar in sync; it is
 * removed on close and in the destructor. The look read from style_ decides which labels are
 * filled, and whether the play icon and the mute button are wired. viewDidLoad is the entry point
 * and returns before any wiring when there is no player.
 */
#include "pelmar/player/PelmarPlayerController.h"

#include <cmath>
#include <limits>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/VideoPlayerConfig.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/av/PlayerViewController.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/TapGestureRecognizer.h"
#include "pelmar/player/internal/PlayerControllerNibs.h"
#include "pelmar/player/internal/PlayerScreenView.h"

namespace pelmar {

namespace {

// Whole seconds of a float, 0 for what has none (NaN, infinities, out of range, negative).
int64_t wholeSeconds(float seconds) {
    // The upper bound keeps the cast defined. For example, 59.9 gives 59, and NaN or -3 gives 0.
    if (!std::isfinite(seconds) || seconds <= 0
        || seconds >= static_cast<float>(std::numeric_limits<int64_t>::max())) {
        return 0;
    }
    return static_cast<int64_t>(seconds);
}

// The look of the facade's player options; the default style's when they have no style.
std::optional<int64_t> configuredLook(const Pelmar& application) {
    const auto config = application.getVideoPlayerConfig();
    const auto style = config ? config->playerStyle : nullptr;
    // Yields the style's raw controllerStyle, which may itself be empty; nibNameForStyle then
    // falls back to the default nib.
    return (style ? style : PlayerStyle::defaultStyle())->controllerStyle;
}

float finiteOrZero(double seconds) {
    // Non-finite times, such as an unknown duration, show as 0 rather than NaN.
    return std::isfinite(seconds) ? static_cast<float>(seconds) : 0.0f;
}

template <typename Method, typename Arg>
auto weakAction(const std::weak_ptr<PelmarPlayerController>& weak, Method method) {
    // Binds a member function to a weak controller: the gesture does nothing once the controller
    // is gone, and the recognizer never keeps it alive.
    return [weak, method](Arg& arg) {
        if (auto self = weak.lock()) {
            ((*self).*method)(arg);
        }
    };
}

}  // namespace

// The nib comes from the facade's config at construction, while look() reads style_, which starts
// as the default style until setPlayerStyle replaces it; the two can differ.
PelmarPlayerController::PelmarPlayerController(const Pelmar& application,
                                               std::shared_ptr<av::Player> player)
    : ui::ViewController(nibNameForStyle(configuredLook(application))),
      player_(std::move(player)),
      style_(PlayerStyle::defaultStyle()),
      styleParams_(std::make_shared<PlayerStyleParams>()) {
    // Runs before any nib is loaded from this controller.
    player::internal::registerPlayerControllerNibs();
}

PelmarPlayerController::~PelmarPlayerController() {
    // Also runs when dismissButtonTapped already removed the observer; removeTimeObserver then
    // does nothing.
    removeTimeObserver();
}

std::shared_ptr<const ui::Image> PelmarPlayerController::getImageFromResource(
        const std::string& name) {
    return ui::Image::named(name);
}

std::string PelmarPlayerController::nibNameForStyle(std::optional<int64_t> controllerStyle) {
    const auto look =
            controllerStyle ? PlayerStyle::controllerStyleFromRaw(*controllerStyle) : std::nullopt;
    // No style, or a raw value that controllerStyleFromRaw does not know, falls to DEFAULT and the
    // base nib name.
    switch (look.value_or(Look::DEFAULT)) {
        case Look::MODERN:
            return "ModernPlayerController";
        case Look::CUBE:
            return "CubePlayerController";
        case Look::SPACE:
            return "SpacePlayerController";
        case Look::MINIMALIST:
            return "MinimalistPlayerController";
        case Look::ELEVATE:
            return "ElevatePlayerController";
        case Look::THEATRE:
            return "TheaterPlayerController";
        case Look::DEFAULT:
            break;
    }
    return "PelmarPlayerController";
}

std::string PelmarPlayerController::timeLabelString(float seconds) {
    const int64_t s = wholeSeconds(seconds);
    const int64_t minutes = s / 60;
    const int64_t rest = s - 60 * minutes;
    // For example, 125.7 s truncates to 125, which is 2 minutes with a rest of 5, shown as "2:05".
    // The rest is padded, the minutes are not.
    return std::to_string(minutes) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

ui::Color PelmarPlayerController::UIColorFromRGB(int64_t rgbValue) {
    const auto bits = static_cast<uint64_t>(rgbValue);
    // Reads 0xRRGGBB. For example, 0x336699 gives red 51/255 = 0.2, green 102/255 = 0.4, blue
    // 153/255 = 0.6 and alpha 1. Higher bits are ignored.
    return {static_cast<double>((bits >> 16) & 0xFF) / 255.0,
            static_cast<double>((bits >> 8) & 0xFF) / 255.0,
            static_cast<double>(bits & 0xFF) / 255.0, 1.0};
}

void PelmarPlayerController::setPlayerStyle(std::shared_ptr<PlayerStyle> style) {
    // Null restores the default style, so style_ is never null for the later dereferences. The
    // icon params are rebuilt from the new style.
    style_ = style ? std::move(style) : PlayerStyle::defaultStyle();
    styleParams_ = std::make_shared<PlayerStyleParams>(style_->controllerStyle);
}

void PelmarPlayerController::setShowsPlaybackControls(bool showsPlaybackControls) {
    // Takes effect only if set before the view loads, since viewDidLoad alone decides whether the
    // player view is embedded.
    showsPlaybackControls_ = showsPlaybackControls;
}

PelmarPlayerController::Look PelmarPlayerController::look() const {
    const auto raw = style_->controllerStyle;
    return raw ? PlayerStyle::controllerStyleFromRaw(*raw).value_or(Look::DEFAULT) : Look::DEFAULT;
}

void PelmarPlayerController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // Without a player nothing is wired: no controls, no time observer, no close button.
    if (!player_) {
        return;
    }
    const ui::Rect frame = view()->frame();
    playerViewController_ = std::make_shared<av::PlayerViewController>();
    playerViewController_->setPlayer(player_);
    playerViewController_->view()->setFrame({0, 0, frame.width, frame.height});
    playerViewController_->showsPlaybackControls = false;
    playerViewController_->entersFullScreenWhenPlaybackBegins = true;
    playerViewController_->exitsFullScreenWhenPlaybackEnds = true;
    playerViewController_->allowsPictureInPicturePlayback = true;
    playerViewController_->restoresFocusAfterTransition = true;
    playerViewController_->updatesNowPlayingInfoCenter = true;
    // The player's view goes at the back of the screen, under the nib's controls. When this is
    // off, the controller is made and configured but never shown.
    if (showsPlaybackControls_) {
        addChild(playerViewController_);
        view()->insertSubview(playerViewController_->view(), 0);
        if (auto screen = std::dynamic_pointer_cast<player::internal::PlayerScreenView>(view())) {
            screen->addFilling(playerViewController_->view());
        }
    }
    playerViewController_->didMove(this);

    const auto weak = std::weak_ptr<PelmarPlayerController>(
            std::static_pointer_cast<PelmarPlayerController>(shared_from_this()));
    if (auto playPause = playPauseButton.lock()) {
        if (style_->tintColor) {
            playPause->setTintColor(UIColorFromRGB(*style_->tintColor));
        }
        playPause->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
                weakAction<decltype(&PelmarPlayerController::playPauseTapped),
                           ui::TapGestureRecognizer>(weak,
                                                     &PelmarPlayerController::playPauseTapped)));
        playPause->setUserInteractionEnabled(true);
    }
    // Must follow the player check above, since it and observePlayback use player_ unchecked.
    setProgressBarView();
    observePlayback();
    // The minimalist look gets no mute wiring and, through observePlayback, no icon updates from
    // the player.
    if (look() != Look::MINIMALIST) {
        if (auto mute = muteButton.lock()) {
            if (style_->tintColor) {
                mute->setTintColor(UIColorFromRGB(*style_->tintColor));
            }
            mute->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
                    weakAction<decltype(&PelmarPlayerController::imageTapped),
                               ui::TapGestureRecognizer>(weak,
                                                         &PelmarPlayerController::imageTapped)));
            mute->setUserInteractionEnabled(true);
        }
    }
    setCloseButtonView();
}

void PelmarPlayerController::setProgressBarView() {
    // A nib without the bar gets no bar wiring and no periodic updates at all.
    auto bar = progressBarSlider.lock();
    if (!bar) {
        return;
    }
    if (style_->playedColor) {
        bar->minimumTintColor = UIColorFromRGB(*style_->playedColor);
    }
    if (style_->unplayedColor) {
        bar->maximumTintColor = UIColorFromRGB(*style_->unplayedColor);
    }
    const auto weak = std::weak_ptr<PelmarPlayerController>(
            std::static_pointer_cast<PelmarPlayerController>(shared_from_this()));
    const std::weak_ptr<PlayerProgressBar> weakBar = bar;
    bar->addTarget(ui::ControlEvent::ValueChanged, [weak, weakBar] {
        auto self = weak.lock();
        auto slider = weakBar.lock();
        if (self && slider) {
            self->sliderValueDidChange(*slider);
        }
    });
    // Fires for any tracking change that carries a new value, and puts the thumb back at the
    // player's time.
    progressBarHighlightedObserver_ = bar->tracking.observe(
            [weak, weakBar](const foundation::Observable<bool>::Change& change) {
                auto self = weak.lock();
                auto slider = weakBar.lock();
                if (self && slider && change.newValue) {
                    slider->setValue(self->currentSeconds());
                }
            });
    // Ticks once a second of playback on the main queue. The token is kept so it can be removed on
    // close and in the destructor.
    timeObserver_ = player_->addPeriodicTimeObserver(media::Time::makeWithSeconds(1.0, 1000000000),
                                                     dispatch::Queue::main(), [weak](media::Time) {
                                                         if (auto self = weak.lock()) {
                                                             self->setDurationView();
                                                         }
                                                     });
    bar->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
            weakAction<decltype(&PelmarPlayerController::sliderTapped), ui::TapGestureRecognizer>(
                    weak, &PelmarPlayerController::sliderTapped)));
}

void PelmarPlayerController::observePlayback() {
    // The minimalist look never refreshes the play/pause icon from player changes; taps on it are
    // still handled.
    if (look() == Look::MINIMALIST) {
        return;
    }
    // Shows the icon for the current state once, since the observation below reports only later
    // changes.
    updateUI();
    const auto weak = std::weak_ptr<PelmarPlayerController>(
            std::static_pointer_cast<PelmarPlayerController>(shared_from_this()));
    // The status changes on the thread that changed it: the screen's own taps on the main
    // thread (shown at once), loading and the clock elsewhere (shown on a later main turn).
    playbackObserver_ = player_->timeControlStatus.observe(
            [weak](const foundation::Observable<av::Player::TimeControlStatus>::Change& change) {
                // Prior notices come before the value changes, so only the after-change notice
                // redraws.
                if (change.isPrior) {
                    return;
                }
                if (dispatch::isMainThread()) {
                    if (auto self = weak.lock()) {
                        self->updateUI();
                    }
                    return;
                }
                dispatch::Queue::main()->async([weak] {
                    if (auto self = weak.lock()) {
                        self->updateUI();
                    }
                });
            });
}

void PelmarPlayerController::setDurationView() {
    if (!player_) {
        return;
    }
    auto bar = progressBarSlider.lock();
    // The bar's maximum is set only once the item is ready; until then the total shows as "0:00"
    // and the maximum keeps its old value.
    float total = 0;
    if (auto item = player_->currentItem();
        item && item->status.get() == av::PlayerItem::Status::ReadyToPlay) {
        total = finiteOrZero(item->duration().seconds());
        if (bar) {
            bar->setMaximumValue(total);
        }
    }
    const float elapsed = currentSeconds();
    auto duration = durationTextView.lock();
    auto endDuration = endDurationTextView.lock();
    // Space, elevate and theatre fill separate elapsed and total labels, cube shows only the
    // elapsed time, and every other look shows both in one label, such as "1:05/3:20".
    switch (look()) {
        case Look::SPACE:
        case Look::ELEVATE:
        case Look::THEATRE:
            if (duration) {
                duration->setText(timeLabelString(elapsed));
            }
            if (endDuration) {
                endDuration->setText(timeLabelString(total));
            }
            break;
        case Look::CUBE:
            if (duration) {
                duration->setText(timeLabelString(elapsed));
            }
            break;
        default:
            if (duration) {
                duration->setText(timeLabelString(elapsed) + "/" + timeLabelString(total));
            }
            break;
    }
    // The text color is applied only to the duration label, never to the end label.
    if (style_->textColor && duration) {
        duration->setTextColor(UIColorFromRGB(*style_->textColor));
    }
    if (bar) {
        bar->setValue(elapsed);
    }
}

float PelmarPlayerController::currentSeconds() const {
    return player_ ? finiteOrZero(player_->currentTime().seconds()) : 0.0f;
}

void PelmarPlayerController::seekToWholeSeconds(float seconds) {
    if (!player_) {
        return;
    }
    const auto weak = std::weak_ptr<const PelmarPlayerController>(
            std::static_pointer_cast<const PelmarPlayerController>(shared_from_this()));
    // Truncates to whole seconds and seeks with zero tolerance on both sides, so a request for
    // 42.8 lands exactly on 42.
    player_->seek(media::Time::make(wholeSeconds(seconds), 1), media::Time::zero(),
                  media::Time::zero(), [weak](bool) {});
}

void PelmarPlayerController::playPauseTapped(ui::GestureRecognizer& recognizer) {
    // Acts once per tap, when the gesture ends.
    if (recognizer.state() != ui::GestureRecognizer::State::Ended) {
        return;
    }
    updateStatus();
    // The minimalist look is skipped here as well, so its icon does not change.
    if (look() != Look::MINIMALIST) {
        updateUI();
    }
}

bool PelmarPlayerController::isPlaying() const {
    if (!player_ || player_->error()) {
        return false;
    }
    const auto item = player_->currentItem();
    if (!item || item->status.get() == av::PlayerItem::Status::Failed) {
        return false;
    }
    // Any state but Paused counts as playing, including waiting to play, so a tap while buffering
    // pauses.
    return player_->timeControlStatus.get() != av::Player::TimeControlStatus::Paused;
}

void PelmarPlayerController::updateStatus() {
    if (!player_) {
        return;
    }
    if (isPlaying()) {
        player_->pause();
    } else {
        player_->play();
    }
}

void PelmarPlayerController::updateUI() {
    if (auto playPause = playPauseButton.lock()) {
        playPause->setImage(getImageFromResource(isPlaying() ? styleParams_->pauseButtonIcon
                                                             : styleParams_->playButtonIcon));
    }
}

// Keeps the last non-zero volume in currentVolume_ so that unmuting restores it.
void PelmarPlayerController::imageTapped(ui::GestureRecognizer& sender) {
    if (sender.state() != ui::GestureRecognizer::State::Ended || !player_) {
        return;
    }
    auto mute = muteButton.lock();
    const float volume = player_->volume();
    if (volume == 0) {
        // Unmuting a player that was silent when muted would leave it silent: full volume then.
        player_->setVolume(currentVolume_ > 0 ? currentVolume_ : 1.0f);
        if (mute) {
            mute->setImage(getImageFromResource(styleParams_->soundOnButtonIcon));
        }
    } else {
        currentVolume_ = volume;
        player_->setVolume(0);
        if (mute) {
            mute->setImage(getImageFromResource(styleParams_->soundOffButtonIcon));
        }
    }
}

void PelmarPlayerController::sliderTapped(ui::GestureRecognizer& recognizer) {
    auto bar = progressBarSlider.lock();
    // A zero width would divide by zero below.
    if (!bar || bar->bounds().width <= 0) {
        return;
    }
    // In the bar's own coordinates, wherever the bar sits in the screen.
    const double x = recognizer.location(bar.get()).x;
    // For example, a tap at x = 75 on a 300-wide bar is 0.25; with a maximum of 200 that seeks to
    // 50 s.
    const double fraction = std::clamp(x / bar->bounds().width, 0.0, 1.0);
    seekToWholeSeconds(static_cast<float>(fraction * bar->maximumValue()));
}

void PelmarPlayerController::sliderValueDidChange(ui::Slider& slider) {
    // The thumb is then set to the player's reported time, not the dragged value.
    seekToWholeSeconds(slider.value());
    slider.setValue(currentSeconds());
}

void PelmarPlayerController::setCloseButtonView() {
    auto button = std::make_shared<ui::Button>(ui::Rect{16, 50, 25, 25});
    const auto weak = std::weak_ptr<PelmarPlayerController>(
            std::static_pointer_cast<PelmarPlayerController>(shared_from_this()));
    // Any of these events on the button closes the screen.
    for (const auto event : {ui::ControlEvent::TouchUpInside, ui::ControlEvent::ValueChanged,
                             ui::ControlEvent::TouchDown, ui::ControlEvent::TouchUpOutside,
                             ui::ControlEvent::TouchCancel}) {
        button->addTarget(event, [weak] {
            if (auto self = weak.lock()) {
                self->dismissButtonTapped();
            }
        });
    }
    button->setImage(getImageFromResource("close"), ui::ControlState::Normal);
    if (style_->tintColor) {
        button->setTintColor(UIColorFromRGB(*style_->tintColor));
    }
    view()->addSubview(button);
    // The screen view is also told of the button, when the loaded view is a PlayerScreenView.
    if (auto screen = std::dynamic_pointer_cast<player::internal::PlayerScreenView>(view())) {
        screen->setCloseButton(button);
    }
    closeButton = button;
}

void PelmarPlayerController::removeTimeObserver() {
    // The token is cleared even without a player, so later calls do nothing.
    if (timeObserver_ && player_) {
        player_->removeTimeObserver(timeObserver_);
    }
    timeObserver_.reset();
}

void PelmarPlayerController::dismissButtonTapped() {
    // Leaving stops the sound and the updates; the screen goes whether or not the player view
    // was put on screen.
    if (player_) {
        player_->pause();
    }
    removeTimeObserver();
    // A screen that was never presented is not dismissed, but its sound and updates still stop.
    if (presentingViewController()) {
        dismiss(false);
    }
}

}  // namespace pelmar
