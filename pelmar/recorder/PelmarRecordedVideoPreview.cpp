/*
 * Shows a finished recording above a bar of Retake, play and Upload buttons, and passes the user's
 * choice to the preview delegate. The interface is built in code and registered once under the
 * controller's name. Its buttons reach the controller only through weak pointers. Playback lives
 * in a PreviewPlayback object: viewDidAppear loads the video URL into the placeholder view, and
 * play toggles it while the play/pause picture follows on the main queue. The end of the item is
 * sent to the main queue to rewind. Retake and Upload both stop playback, dismiss without
 * animation, and only then tell the delegate.
 */
#include "pelmar/recorder/PelmarRecordedVideoPreview.h"

#include <mutex>
#include <utility>

#include "pelmar/platform/av/PlayerItem.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/ScreenLayoutView.h"
#include "pelmar/recorder/internal/PreviewPlayback.h"

namespace pelmar {

namespace {

constexpr const char* kPlayImage = "play-white";
// The pause picture's resource is named so.
constexpr const char* kPauseImage = "pause-whte";

// The controller handed in must be a PelmarRecordedVideoPreview, since a failed dynamic_cast to a
// reference throws std::bad_cast. Besides returning the root view, the builder fills the
// controller's playPauseButton and videoPlaceholder outlets.
std::shared_ptr<ui::View> build(ui::ViewController& owner) {
    auto& preview = dynamic_cast<PelmarRecordedVideoPreview&>(owner);
    std::weak_ptr<PelmarRecordedVideoPreview> weak =
            std::static_pointer_cast<PelmarRecordedVideoPreview>(preview.shared_from_this());
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});
    root->layer()->setBackgroundColor(ui::Color::black());
    // In the 390 x 844 design frame the video takes the top 700 points and the bar the remaining
    // 144 (700 + 144 = 844).
    auto placeholder = std::make_shared<ui::View>(ui::Rect{0, 0, 390, 700});
    auto bar = std::make_shared<ui::View>(ui::Rect{0, 700, 390, 144});
    bar->layer()->setBackgroundColor(ui::Color{1, 1, 1, 0.85});
    auto retake = std::make_shared<ui::Button>(ui::Rect{26, 50, 90, 44});
    retake->setTitle("Retake");
    auto play = std::make_shared<ui::Button>(ui::Rect{165, 42, 60, 60});
    play->setImage(ui::Image::named(kPlayImage), ui::ControlState::Normal);
    play->layer()->setBackgroundColor(ui::Color{0.2, 0.2, 0.2, 1});
    play->layer()->setCornerRadius(30);
    auto upload = std::make_shared<ui::Button>(ui::Rect{274, 50, 90, 44});
    upload->setTitle("Upload");
    // Retake and Upload share one look, and a disabled button's title turns a lighter grey.
    for (const auto& b : {retake, upload}) {
        b->setTitleColor(ui::Color{0.15, 0.15, 0.15, 1}, ui::ControlState::Normal);
        b->setTitleColor(ui::Color{0.6, 0.6, 0.6, 1}, ui::ControlState::Disabled);
        b->setTitleFont(ui::Font::systemFont(17, ui::FontWeight::Medium));
        b->layer()->setBorderColor(ui::Color{0.3, 0.3, 0.3, 1});
        b->layer()->setBorderWidth(2);
        b->layer()->setCornerRadius(22);
    }
    bar->addSubview(retake);
    bar->addSubview(play);
    bar->addSubview(upload);
    root->addSubview(placeholder);
    root->addSubview(bar);
    // The video above a bar of buttons along the bottom: Retake, play and Upload.
    using Anchor = ui::ScreenLayoutView::Anchor;
    root->place(placeholder, Anchor::Stretch, Anchor::Stretch);
    root->place(bar, Anchor::Stretch, Anchor::Stretch);
    root->place(retake, Anchor::Leading, Anchor::Trailing);
    root->place(play, Anchor::Centre, Anchor::Trailing);
    root->place(upload, Anchor::Trailing, Anchor::Trailing);
    preview.playPauseButton = play;
    preview.videoPlaceholder = placeholder;

    // Turns a member function into a button handler that locks the weak pointer on every tap. The
    // buttons never keep the controller alive, and a tap after it is destroyed does nothing.
    auto action = [weak](void (PelmarRecordedVideoPreview::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock()) {
                ((*self).*method)();
            }
        };
    };
    play->addTarget(ui::ControlEvent::TouchUpInside, action(&PelmarRecordedVideoPreview::play));
    retake->addTarget(ui::ControlEvent::TouchUpInside, action(&PelmarRecordedVideoPreview::retake));
    upload->addTarget(ui::ControlEvent::TouchUpInside, action(&PelmarRecordedVideoPreview::upload));
    return root;
}

}  // namespace

std::shared_ptr<PelmarRecordedVideoPreview> PelmarRecordedVideoPreview::create() {
    return std::make_shared<PelmarRecordedVideoPreview>();
}

PelmarRecordedVideoPreview::PelmarRecordedVideoPreview()
    : ui::ViewController("PelmarRecordedVideoPreview"),
      playback_(std::make_unique<recorder::internal::PreviewPlayback>()) {
    // The builder is registered on the first construction only; std::call_once keeps two
    // controllers made at once from registering twice.
    static std::once_flag once;
    std::call_once(once, [] { ui::Nib::registerBuilder("PelmarRecordedVideoPreview", build); });
}

PelmarRecordedVideoPreview::~PelmarRecordedVideoPreview() = default;

std::shared_ptr<const ui::Image> PelmarRecordedVideoPreview::getImageFromResource(
        const std::string& name) {
    return ui::Image::named(name);
}

const std::shared_ptr<av::Player>& PelmarRecordedVideoPreview::player() const {
    return playback_->player();
}

bool PelmarRecordedVideoPreview::isPlaying() const {
    return playback_->isPlaying();
}

void PelmarRecordedVideoPreview::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Without a URL nothing is loaded. With one, every appearance discards any earlier player and
    // loads the URL afresh.
    if (videoURL_) {
        initPlayer(*videoURL_);
    }
}

void PelmarRecordedVideoPreview::initPlayer(const std::filesystem::path& url) {
    auto placeholder = videoPlaceholder.lock();
    // The player draws into the placeholder. Before the view is loaded, or once the placeholder
    // has been released, nothing is loaded.
    if (!isViewLoaded() || !placeholder) {
        return;
    }
    // Unloading first keeps a single item loaded and resets the button to the play picture.
    killPlayer();
    std::weak_ptr<PelmarRecordedVideoPreview> weak =
            std::static_pointer_cast<PelmarRecordedVideoPreview>(shared_from_this());
    // The end-of-item callback is posted to the main queue and holds the screen weakly, so an item
    // finishing after the screen is destroyed is dropped.
    playback_->load(url, placeholder, false, [weak] {
        dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->itemDidFinishPlaying();
            }
        });
    });
}

void PelmarRecordedVideoPreview::killPlayer() {
    // The button is reset only when unload reports true, so calling this with nothing loaded
    // leaves the picture alone.
    if (playback_->unload()) {
        showButtonImage(kPlayImage);
    }
}

void PelmarRecordedVideoPreview::play() {
    // When toggle returns false the picture is left as it is.
    if (!playback_->toggle()) {
        return;
    }
    std::weak_ptr<PelmarRecordedVideoPreview> weak =
            std::static_pointer_cast<PelmarRecordedVideoPreview>(shared_from_this());
    // The picture is chosen from isPlaying after the toggle, so it shows the state the playback
    // reports.
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) {
            self->showButtonImage(self->isPlaying() ? kPauseImage : kPlayImage);
        }
    });
}

void PelmarRecordedVideoPreview::itemDidFinishPlaying() {
    showButtonImage(kPlayImage);
    // The play button's state stays as it was: the first tap after the end pauses.
    playback_->rewind(false);
}

// The delegate hears of it once the screen has gone, so that what it does next (closing the
// recorder, presenting again) acts on the recorder's screen.
void PelmarRecordedVideoPreview::retake() {
    killPlayer();
    std::weak_ptr<VideoPreviewDelegate> delegate = previewDelegate_;
    // The URL is captured as it is now and passed on even when empty.
    dismiss(false, [delegate, url = videoURL_] {
        if (auto d = delegate.lock()) {
            d->retake(url);
        }
    });
}

void PelmarRecordedVideoPreview::upload() {
    killPlayer();
    std::weak_ptr<VideoPreviewDelegate> delegate = previewDelegate_;
    dismiss(false, [delegate, url = videoURL_] {
        auto d = delegate.lock();
        // An upload needs both a live delegate and a URL; without a URL the screen still closes
        // but nothing is uploaded.
        if (d && url) {
            d->uploadVideo(*url);
        }
    });
}

void PelmarRecordedVideoPreview::showButtonImage(const char* name) {
    // The outlet is weak: once the view tree has released the button, the picture change is
    // skipped.
    if (auto button = playPauseButton.lock()) {
        button->setImage(getImageFromResource(name), ui::ControlState::Normal);
    }
}

}  // namespace pelmar
