/*
 * A screen that plays a list of audio paths through the shared engine. On load it resets its
 * labels and asks the engine for the entry at currentItemIndex_. Each answer brings the controls
 * back, starts a one-second repeating timer that moves the slider and time labels, and reports the
 * state to the application's player delegate. Load-progress and end notifications are observed
 * only while the view is visible, and they are handled on the main thread. At the end it moves to
 * the next entry, or closes when there are fewer than two. Closing pauses, sets closed_, which
 * later answers check, and dismisses.
 */
#include "pelmar/audio/PelmarAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "pelmar/audio/PelmarAudioEngine.h"
#include "pelmar/audio/SpringboardData.h"
#include "pelmar/audio/internal/PelmarAudioPlayerNib.h"
#include "pelmar/core/Pelmar.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/dispatch/Timer.h"
#include "pelmar/platform/ui/ActivityIndicatorView.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/ImageView.h"
#include "pelmar/platform/ui/Label.h"
#include "pelmar/platform/ui/Resources.h"
#include "pelmar/platform/ui/Slider.h"

namespace pelmar {

namespace {

// The position timer's interval: the slider and labels refresh once a second.
constexpr double kSliderTimerSeconds = 1.0;

// The outlets are weak; a view that is already gone is skipped without error.
void setText(const std::weak_ptr<ui::Label>& label, std::string text) {
    if (auto l = label.lock()) {
        l->setText(std::move(text));
    }
}

template <typename V>
void setHidden(const std::weak_ptr<V>& view, bool hidden) {
    if (auto v = view.lock()) {
        v->setHidden(hidden);
    }
}

// Runs `work` now on the main thread, or on the main queue from another thread.
void onMain(std::function<void()> work) {
    // On the main thread the work runs inline, keeping the caller's order; from any other thread
    // it is queued.
    if (dispatch::isMainThread()) {
        work();
    } else {
        dispatch::Queue::main()->async(std::move(work));
    }
}

}  // namespace

std::shared_ptr<PelmarAudioPlayer> PelmarAudioPlayer::create(std::shared_ptr<Pelmar> application,
                                                             std::vector<std::string> paths) {
    // Built with make_shared, so the controller is always owned by a shared_ptr, which the weak
    // references taken through shared_from_this() need.
    return std::make_shared<PelmarAudioPlayer>(Key{}, std::move(application), std::move(paths));
}

PelmarAudioPlayer::PelmarAudioPlayer(Key,
                                     std::shared_ptr<Pelmar> application,
                                     std::vector<std::string> paths)
    : ui::ViewController("PelmarAudioPlayer"),
      pelmar_(std::move(application)),
      paths_(std::move(paths)) {
    audio::internal::registerPelmarAudioPlayerNib();
}

PelmarAudioPlayer::~PelmarAudioPlayer() {
    // The timer is invalidated so no tick is scheduled after destruction.
    if (sliderTimer_) {
        sliderTimer_->invalidate();
    }
}

template <typename Call>
void PelmarAudioPlayer::tellDelegate(Call call) {
    // With no application or no delegate, the call is dropped.
    if (!pelmar_) {
        return;
    }
    if (auto delegate = pelmar_->playerDelegate()) {
        call(*delegate);
    }
}

bool PelmarAudioPlayer::hasSliderTimer() const {
    return sliderTimer_ && sliderTimer_->isValid();
}

std::string PelmarAudioPlayer::timeLabelString(int64_t seconds) {
    // Gives m:ss with unbounded minutes. For example, 125 gives "2:05", 600 gives "10:00" and 3725
    // gives "62:05".
    const int64_t minutes = seconds / 60;
    const int64_t rest = seconds - 60 * minutes;
    return std::to_string(minutes) + (rest > 9 ? ":" : ":0") + std::to_string(rest);
}

std::string PelmarAudioPlayer::longTimeString(int64_t seconds) {
    char text[64];
    // Gives hh:mm:ss; 3725 gives "01:02:05".
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds % 3600) / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::shared_ptr<const ui::Image> PelmarAudioPlayer::getImageFromResource(const std::string& name) {
    return ui::Image::named(name);
}

void PelmarAudioPlayer::setPlayImage(const std::string& name) {
    if (auto view = playImageView.lock()) {
        view->setImage(getImageFromResource(name));
    }
}

void PelmarAudioPlayer::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // loadAudio zeroes the labels, hideLoadingIndicator shows the controls, and onPlayOrPause asks
    // for the first entry, which shows the spinner again until the engine answers.
    loadAudio();
    hideLoadingIndicator();
    onPlayOrPause();
}

void PelmarAudioPlayer::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Cleared first, so showing the view again does not add a second set of observers.
    tokens_.clear();
    std::weak_ptr<PelmarAudioPlayer> weak =
            std::static_pointer_cast<PelmarAudioPlayer>(shared_from_this());
    auto handler = [weak](void (PelmarAudioPlayer::*method)(const foundation::Notification&)) {
        return [weak, method](const foundation::Notification& n) {
            // The engine posts on whatever thread the player's event came on, so each handler is
            // moved to the main thread. The weak reference skips a controller that no longer
            // exists.
            onMain([weak, method, n] {
                if (auto self = weak.lock()) {
                    ((*self).*method)(n);
                }
            });
        };
    };
    auto& center = foundation::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(std::string(kMediaLoadProgress),
                                         handler(&PelmarAudioPlayer::episodeLoadedNotification)));
    tokens_.push_back(
            center.addObserver(std::string(kPlayerDidReachEnd),
                               handler(&PelmarAudioPlayer::playerDidReachEndNotification)));
}

void PelmarAudioPlayer::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // Nothing to play: the screen has nothing to offer.
    if (paths_.empty() && !closed_) {
        close(false);
    }
}

void PelmarAudioPlayer::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    setPlayImage("play-black");
    // While another screen covers this one, load progress and end notifications are not handled.
    tokens_.clear();
    // The position timer keeps running: a screen shown over this one and taken away again leaves
    // the label and the slider following the playback.
}

void PelmarAudioPlayer::loadAudio() {
    // Called before the index moves, so onPlayOrPause asks for the entry that is current and
    // toggles it to paused.
    if (PelmarAudioEngine::sharedInstance()->isPlaying()) {
        onPlayOrPause();
    }
    setText(statusLabel, "Loading");
    setText(durationLabel, "00:00:00");
    setText(currentTimeLabel, "00:00");
    setText(totalTimeLabel, "00:00");
    if (auto slider = timeSlider.lock()) {
        slider->setValue(0);
    }
    setPlayImage("play-black");
    // The timer is stopped so its ticks do not overwrite the zeroed labels while loading.
    stopTimer();
    showLoadingIndicator();
}

void PelmarAudioPlayer::onPlayOrPause() {
    if (paths_.empty()) {
        return;
    }
    showLoadingIndicator();
    const auto icon = ui::Resources::installed().imagePath("icon");
    // The engine accepts this information and does not apply it.
    const Json info = SpringboardData::springboardDictionary("Pelmar", "", 300, "Pelmar Title",
                                                             icon ? icon->string() : "");
    // The index stays within 0..size-1 through the modulo in before and next, and paths_ was
    // checked to be non-empty above.
    const std::string url = paths_[static_cast<size_t>(currentItemIndex_)];
    std::weak_ptr<PelmarAudioPlayer> weak =
            std::static_pointer_cast<PelmarAudioPlayer>(shared_from_this());
    PelmarAudioEngine::sharedInstance()->playPauseMediaFile(
            url, info, 0, [weak](std::optional<std::string>, double) {
                auto self = weak.lock();
                if (!self || self->closed_) {
                    // The screen went while the entry was being prepared: nothing should play
                    // for it now.
                    auto engine = PelmarAudioEngine::sharedInstance();
                    if (engine->isPlaying()) {
                        engine->setIsPlaying(false);
                    }
                    return;
                }
                auto play = self->playButtonView.lock();
                // An entry that failed to load (or was refused) is never ready.
                if (play && play->isHidden()
                    && PelmarAudioEngine::sharedInstance()->isCurrentItemReady()) {
                    self->tellDelegate([](PelmarPlayerDelegate& d) { d.playerReadyToPlay(); });
                }
                self->hideLoadingIndicator();
                // The timer restarts on every answer, whether it followed a toggle or a new entry.
                self->setupSlider();
                self->updatePlayButton();
            });
}

void PelmarAudioPlayer::showLoadingIndicator() {
    setHidden(beforeButtonView, true);
    setHidden(rewindButtonView, true);
    setHidden(playButtonView, true);
    setHidden(forwardButtonView, true);
    setHidden(nextButtonView, true);
    setHidden(durationLabel, true);
    if (auto indicator = loadingIndicator.lock()) {
        indicator->setHidden(false);
        indicator->startAnimating();
    }
}

void PelmarAudioPlayer::hideLoadingIndicator() {
    setHidden(playButtonView, false);
    setHidden(rewindButtonView, false);
    setHidden(forwardButtonView, false);
    // Before and next are shown only for two or more entries.
    const bool several = paths_.size() >= 2;
    setHidden(beforeButtonView, !several);
    setHidden(nextButtonView, !several);
    setHidden(durationLabel, false);
    if (auto indicator = loadingIndicator.lock()) {
        indicator->setHidden(true);
        indicator->stopAnimating();
    }
}

void PelmarAudioPlayer::setupSlider() {
    showDuration(static_cast<float>(PelmarAudioEngine::sharedInstance()->currentTimeInSeconds()));
    stopTimer();
    std::weak_ptr<PelmarAudioPlayer> weak =
            std::static_pointer_cast<PelmarAudioPlayer>(shared_from_this());
    sliderTimer_ = dispatch::Timer::scheduled(kSliderTimerSeconds, true, [weak] {
        if (auto self = weak.lock()) {
            self->sliderTimerTriggered();
        }
    });
}

void PelmarAudioPlayer::showDuration(float time) {
    const double duration = PelmarAudioEngine::sharedInstance()->durationInSeconds();
    // A live list's duration is indefinite: there is no end to show and no span for the slider
    // to cover, so the slider stands at the time, near its live edge, and cannot be moved.
    const bool live = !std::isfinite(duration);
    if (auto slider = timeSlider.lock()) {
        slider->setEnabled(!live);
        slider->setMinimumValue(0);
        // A duration of 180.5 sets the maximum to 180.5 and the label to "3:00". When live, the
        // maximum is the time itself, with a negative time raised to 0.
        slider->setMaximumValue(live ? std::max(time, 0.0f) : static_cast<float>(duration));
    }
    setText(totalTimeLabel, live ? "Live" : timeLabelString(static_cast<int64_t>(duration)));
}

void PelmarAudioPlayer::sliderTimerTriggered() {
    const auto t = static_cast<float>(PelmarAudioEngine::sharedInstance()->currentTimeInSeconds());
    // A live list's duration becomes known once its end tag has come.
    showDuration(t);
    if (auto slider = timeSlider.lock()) {
        slider->setValue(t);
    }
    updateCurrentTimeLabel(t);
}

void PelmarAudioPlayer::updateCurrentTimeLabel(float seconds) {
    // A non-finite time leaves the labels and the delegate untouched.
    if (!std::isfinite(seconds)) {
        return;
    }
    // Rounded to hundredths, so 12.344 becomes 12.34. The delegate hears playerSeek only when the
    // value changes: once a tick while playing, and not while paused.
    const float rounded = std::round(seconds * 100) / 100;
    if (rounded != beforeSeekTime_) {
        tellDelegate(
                [rounded](PelmarPlayerDelegate& d) { d.playerSeek(static_cast<double>(rounded)); });
        beforeSeekTime_ = rounded;
    }
    // Truncated to whole seconds, so 59.9 shows as "00:00:59" and "0:59".
    const auto whole = static_cast<int64_t>(seconds);
    setText(durationLabel, longTimeString(whole));
    setText(currentTimeLabel, timeLabelString(whole));
}

void PelmarAudioPlayer::updatePlayButton() {
    if (PelmarAudioEngine::sharedInstance()->isPlaying()) {
        setText(statusLabel, "Playing");
        setPlayImage("pause-black");
        tellDelegate([](PelmarPlayerDelegate& d) { d.playerPlaying(); });
    } else {
        setText(statusLabel, "Paused");
        setPlayImage("play-black");
        tellDelegate([](PelmarPlayerDelegate& d) { d.playerPaused(); });
    }
}

void PelmarAudioPlayer::onChangeCurrentTime() {
    auto engine = PelmarAudioEngine::sharedInstance();
    auto slider = timeSlider.lock();
    // A slider change while paused or without a slider does not seek.
    if (!slider || !engine->isPlaying()) {
        return;
    }
    std::weak_ptr<PelmarAudioPlayer> weak =
            std::static_pointer_cast<PelmarAudioPlayer>(shared_from_this());
    engine->seekPlayerToTime(static_cast<double>(slider->value()), [weak] {
        // A closed screen no longer updates its button or the delegate.
        if (auto self = weak.lock(); self && !self->closed_) {
            self->updatePlayButton();
        }
    });
}

void PelmarAudioPlayer::onPlayRewind() {
    auto engine = PelmarAudioEngine::sharedInstance();
    // Skips seekTimeInterval_ seconds back from the engine's current time.
    engine->skipDirection(SkipDirection::backward, seekTimeInterval_,
                          engine->currentTimeInSeconds());
}

void PelmarAudioPlayer::onPlayForward() {
    auto engine = PelmarAudioEngine::sharedInstance();
    engine->skipDirection(SkipDirection::forward, seekTimeInterval_,
                          engine->currentTimeInSeconds());
}

void PelmarAudioPlayer::onPlayBeforeItem() {
    if (paths_.empty()) {
        return;
    }
    // loadAudio runs while the index still names the playing entry.
    loadAudio();
    const auto count = static_cast<int64_t>(paths_.size());
    // Adding count before subtracting keeps the value non-negative: index 0 of 3 gives (0+3-1)%3 =
    // 2.
    currentItemIndex_ = (currentItemIndex_ + count - 1) % count;
    onPlayOrPause();
}

void PelmarAudioPlayer::onPlayNextItem() {
    if (paths_.empty()) {
        return;
    }
    loadAudio();
    // Wraps from the last entry to the first: index 2 of 3 gives 0.
    currentItemIndex_ = (currentItemIndex_ + 1) % static_cast<int64_t>(paths_.size());
    onPlayOrPause();
}

void PelmarAudioPlayer::close(bool notify) {
    stopTimer();
    if (PelmarAudioEngine::sharedInstance()->isPlaying()) {
        // The toggle's answer comes at once, before closed_ is set. It still shows Paused and
        // tells the delegate playerPaused, but it also restarts the timer.
        onPlayOrPause();
    }
    closed_ = true;
    if (notify) {
        tellDelegate([](PelmarPlayerDelegate& d) { d.playerCancelledByUser(); });
    }
    // The pause's answer set up the position timer again; a closed screen keeps none.
    stopTimer();
    dismiss(true);
}

void PelmarAudioPlayer::onClose() {
    close(true);
}

void PelmarAudioPlayer::stopTimer() {
    if (sliderTimer_) {
        sliderTimer_->invalidate();
        sliderTimer_.reset();
    }
}

bool PelmarAudioPlayer::isFullyLoaded(double percent) {
    // Truncation counts only a whole 100 as full: 99.6 is false and 100.0 is true.
    return std::isfinite(percent) && std::trunc(percent) == 100.0;
}

void PelmarAudioPlayer::episodeLoadedNotification(const foundation::Notification& notification) {
    auto percent = notification.objectAs<double>();
    if (percent && isFullyLoaded(*percent)) {
        // This can come alongside the readiness onPlayOrPause reports, so the delegate may hear
        // playerReadyToPlay more than once.
        tellDelegate([](PelmarPlayerDelegate& d) { d.playerReadyToPlay(); });
    }
}

void PelmarAudioPlayer::playerDidReachEndNotification(const foundation::Notification&) {
    // A closed screen neither advances nor closes again.
    if (closed_) {
        return;
    }
    updatePlayButton();
    tellDelegate([](PelmarPlayerDelegate& d) { d.playerEnded(); });
    // A single entry closes without playerCancelledByUser. With several, the last entry wraps to
    // the first.
    if (paths_.size() < 2) {
        close(false);
    } else {
        onPlayNextItem();
    }
}

}  // namespace pelmar
