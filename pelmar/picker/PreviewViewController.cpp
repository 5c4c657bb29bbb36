/*
 * Builds the preview screens for one library asset: a still preview that loads the full-size
 * picture into a zoomable scroll view, a video preview that puts a player view under the still and
 * plays the movie file once it arrives, and a live-photo preview with a badge. Each create() makes
 * the controller inside a shared_ptr and then runs setUp(), whose first view() call loads the root
 * view and runs the subclass's viewDidLoad before the scroll view, image view and tap recognisers
 * are built. Every asynchronous answer (picture, title, movie file, live photo) holds the
 * controller weakly and is dropped once it is gone. PreviewBuilder picks the class by media type
 * and must set settings before the asset, because setAsset reads settings_.
 */
#include "pelmar/picker/PreviewViewController.h"

#include <cmath>

#include "pelmar/picker/ImageViewLayout.h"
#include "pelmar/platform/av/AudioSession.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/Layer.h"
#include "pelmar/platform/ui/NavigationController.h"
#include "pelmar/platform/ui/NavigationItem.h"
#include "pelmar/platform/ui/Screen.h"

namespace pelmar {

namespace {

// Duration of the full-screen change and of every badge fade.
constexpr double kFullscreenSeconds = 0.3;

ui::Color black() {
    return ui::Color::black();
}

// The mark that tells a live photo, drawn to lie over the picture.
constexpr const char* kLiveBadgeImage = "live-photo-badge";

// The root view of a preview: whenever it is laid out (its size changed), its controller lays out
// the content to fill it.
class PreviewRootView : public ui::View {
public:
    // Holds its controller weakly, so the root view does not keep the controller alive.
    explicit PreviewRootView(std::weak_ptr<PreviewViewController> owner)
        : owner_(std::move(owner)) {}

    void layoutSubviews() override {
        if (auto owner = owner_.lock()) {
            owner->viewDidLayoutSubviews();
        }
    }

private:
    std::weak_ptr<PreviewViewController> owner_;
};

// Keeps only the size and drops the origin: {10, 20, 300, 400} becomes {0, 0, 300, 400}.
ui::Rect sized(ui::Rect frame) {
    return {0, 0, frame.width, frame.height};
}

}  // namespace

PreviewViewController::PreviewViewController()
    : imageManager_(photos::ImageManager::defaultManager()),
      imageView_(std::make_shared<ui::ImageView>()),
      scrollView_(std::make_shared<ui::ScrollView>()),
      titleLabel_(std::make_shared<ui::Label>()) {}

std::shared_ptr<PreviewViewController> PreviewViewController::create() {
    // Uses new because the constructor is protected. The controller must already be in a
    // shared_ptr before setUp, because setUp and loadView call shared_from_this.
    auto preview = std::shared_ptr<PreviewViewController>(new PreviewViewController());
    preview->setUp();
    return preview;
}

void PreviewViewController::setUp() {
    auto root = view();  // runs viewDidLoad first, as the screen's own set-up expects
    scrollView_->setFrame(root->bounds());
    // The controller is the scroll view's delegate, which supplies the zooming view and the zoom
    // insets.
    scrollView_->setDelegate(std::dynamic_pointer_cast<PreviewViewController>(shared_from_this()));
    scrollView_->setZoomScaleLimits(1.0, 3.0);
    root->addSubview(scrollView_);
    imageView_->setFrame(scrollView_->bounds());
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    scrollView_->addSubview(imageView_);
    // The recognisers are owned by the controller, so their handlers capture it weakly to avoid a
    // cycle.
    std::weak_ptr<PreviewViewController> weak =
            std::dynamic_pointer_cast<PreviewViewController>(shared_from_this());
    doubleTap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer& r) {
        if (auto self = weak.lock()) {
            // Reports the tap location in root-view coordinates, which is what didDoubleTap
            // expects.
            self->didDoubleTap(r.location(self->view().get()));
        }
    });
    doubleTap_->setNumberOfTapsRequired(2);
    singleTap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer&) {
        if (auto self = weak.lock()) {
            self->didSingleTap();
        }
    });
    // A single tap waits until the double tap fails, so a double tap never also toggles full
    // screen.
    singleTap_->requireToFail(doubleTap_);
    root->addGestureRecognizer(singleTap_);
    root->addGestureRecognizer(doubleTap_);
}

// PreviewRootView forwards layoutSubviews to viewDidLayoutSubviews. It is first reached from
// setUp's view() call, after create has put the controller in a shared_ptr.
void PreviewViewController::loadView() {
    setView(std::make_shared<PreviewRootView>(
            std::dynamic_pointer_cast<PreviewViewController>(shared_from_this())));
}

void PreviewViewController::viewDidLayoutSubviews() {
    const ui::Rect area = sized(view()->bounds());
    // An unchanged size changes nothing, so repeated layout passes leave a zoom alone.
    if (scrollView_->frame() == area) {
        return;
    }
    scrollView_->setFrame(area);
    // Only an unzoomed view resets the image view and content size; while zoomed, the zoom's own
    // geometry is kept.
    if (scrollView_->zoomScale() <= 1.0) {
        imageView_->setFrame(area);
        scrollView_->setContentSize({area.width, area.height});
    }
}

void PreviewViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Lays out now, so the scroll view already fills the root when the screen comes in.
    view()->layoutIfNeeded();
}

void PreviewViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    updateBackgroundColor();
    // Zero lines lets the title use as many lines as it needs.
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setLineBreakMode(ui::LineBreakMode::ByClipping);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    navigationItem()->setTitleView(titleLabel_);
}

void PreviewViewController::setAsset(photos::AssetPtr asset) {
    asset_ = std::move(asset);
    updateNavigationTitle();
    // A null asset clears the picture; the title keeps its last text, because
    // updateNavigationTitle returns on null.
    if (!asset_) {
        imageView_->setImage(nullptr);
        return;
    }
    // Dereferences settings_, so setSettings must come first.
    const photos::ImageRequestOptions options = settings_->fetch()->preview()->photoOptions();
    std::weak_ptr<PreviewViewController> weak =
            std::dynamic_pointer_cast<PreviewViewController>(shared_from_this());
    // Asks for the asset at its full pixel size, aspect-fit.
    imageManager_->requestImage(
            asset_, {double(asset_->pixelWidth()), double(asset_->pixelHeight())},
            photos::ImageContentMode::AspectFit, options,
            [weak](std::shared_ptr<image::Bitmap> bitmap, const photos::ImageResultInfo&) {
                auto self = weak.lock();
                // An answer without a bitmap leaves whatever picture was shown.
                if (self && bitmap) {
                    self->imageView_->setImage(ui::Image::fromBitmap(std::move(bitmap)));
                }
            });
}

void PreviewViewController::updateNavigationTitle() {
    if (!asset_) {
        return;
    }
    std::weak_ptr<PreviewViewController> weak =
            std::dynamic_pointer_cast<PreviewViewController>(shared_from_this());
    // The title arrives asynchronously. Each attributed run becomes a label run that keeps only
    // its font and foreground colour.
    PreviewTitleBuilder::titleFor(*asset_, settings_->theme(), [weak](AttributedText text) {
        if (auto self = weak.lock()) {
            self->title_ = text;
            std::vector<ui::TextRun> runs;
            for (const auto& [piece, attributes] : text.runs) {
                runs.push_back({piece, attributes.font, attributes.foregroundColor});
            }
            self->titleLabel_->setAttributedText(std::move(runs));
            // Resizes the label to its new text before the bar re-centres it.
            self->titleLabel_->sizeToFit();
            // A bar that shows the title already centres it again.
            if (auto bar = self->titleLabel_->superview()) {
                bar->setNeedsLayout();
                bar->layoutIfNeeded();
            }
        }
    });
}

void PreviewViewController::setFullscreen(bool fullscreen) {
    // Returns when nothing changes, so scrollViewDidZoom can call this on every zoom step without
    // restarting the animation.
    if (fullscreen == fullscreen_) {
        return;
    }
    // Set before animating, because the animation block reads fullscreen_ to hide the bar and pick
    // the colour.
    fullscreen_ = fullscreen;
    std::weak_ptr<PreviewViewController> weak =
            std::dynamic_pointer_cast<PreviewViewController>(shared_from_this());
    ui::View::animate(kFullscreenSeconds, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (auto navigation = self->navigationController()) {
            navigation->setNavigationBarHidden(self->fullscreen_);
        }
        self->updateBackgroundColor();
    });
}

void PreviewViewController::updateBackgroundColor() {
    // Black only in full screen on a screen presented with the full-screen modal style; otherwise
    // the system background.
    const bool black =
            fullscreen_ && modalPresentationStyle() == ui::ModalPresentationStyle::FullScreen;
    view()->layer()->setBackgroundColor(black ? pelmar::black()
                                              : PickerColors::systemBackgroundColor());
}

void PreviewViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Leaving the screen always brings the bars and background back.
    setFullscreen(false);
}

void PreviewViewController::didSingleTap() {
    toggleFullscreen();
}

void PreviewViewController::didDoubleTap(ui::Point point) {
    // A zoomed view returns to 1x; an unzoomed one zooms to 2x about the tapped point.
    if (scrollView_->zoomScale() > 1.0) {
        scrollView_->setZoomScale(1.0, true);
        return;
    }
    scrollView_->zoom(zoomRect(2.0, point), true);
}

// Builds a rectangle the size of the zooming view's frame divided by scale, centred on the
// converted point. A 300x600 frame at scale 2 with centre (100, 200) gives {25, 50, 150, 300}.
// Without a zooming view it returns an empty rectangle.
ui::Rect PreviewViewController::zoomRect(double scale, ui::Point center) {
    auto zooming = viewForZooming(*scrollView_);
    if (!zooming) {
        return {};
    }
    const ui::Point c = zooming->convertTo(center, scrollView_.get());
    const double width = zooming->frame().width / scale;
    const double height = zooming->frame().height / scale;
    return {c.x - width / 2, c.y - height / 2, width, height};
}

std::shared_ptr<ui::View> PreviewViewController::viewForZooming(ui::ScrollView&) {
    return imageView_;
}

void PreviewViewController::scrollViewDidZoom(ui::ScrollView& scrollView) {
    // At or below 1x the insets are cleared, so the picture sits as laid out.
    if (scrollView.zoomScale() <= 1.0) {
        scrollView.setContentInset({});
        return;
    }
    // Zooming in enters full screen.
    setFullscreen(true);
    auto zooming = viewForZooming(scrollView);
    const auto image = imageView_->image();
    // Leaves the insets as they are when there is no view or picture size, which also keeps the
    // divisions below off zero.
    if (!zooming || !image || image->width() <= 0 || image->height() <= 0) {
        return;
    }
    const ui::Rect z = zooming->frame();
    // The aspect-fit size of the picture inside the zooming frame. A 1000x500 picture in a
    // 600x1200 frame gives ratio min(0.6, 2.4) = 0.6, so it is fitted to 600x300.
    const double ratio = std::min(z.width / image->width(), z.height / image->height());
    const double fittedWidth = image->width() * ratio;
    const double fittedHeight = image->height() * ratio;
    const double scale = scrollView.zoomScale();
    // When the scaled fitted size is wider than the frame, the inset is the fitted width minus the
    // frame width. Otherwise it is the scroll view's width minus the content width. The same rule
    // applies to height.
    const double horizontal = fittedWidth * scale > z.width
                                      ? fittedWidth - z.width
                                      : scrollView.frame().width - scrollView.contentSize().width;
    const double vertical = fittedHeight * scale > z.height
                                    ? fittedHeight - z.height
                                    : scrollView.frame().height - scrollView.contentSize().height;
    // Each amount is halved and rounded, then applied equally to both sides.
    scrollView.setContentInset({std::round(vertical / 2), std::round(horizontal / 2),
                                std::round(vertical / 2), std::round(horizontal / 2)});
}

VideoPreviewViewController::VideoPreviewViewController()
    : playerView_(std::make_shared<av::PlayerView>()) {}

std::shared_ptr<VideoPreviewViewController> VideoPreviewViewController::create() {
    auto preview = std::shared_ptr<VideoPreviewViewController>(new VideoPreviewViewController());
    preview->setUp();
    // The movie is not zoomed: the double tap is off for good.
    preview->doubleTap_->setEnabled(false);
    return preview;
}

void VideoPreviewViewController::viewDidLoad() {
    PreviewViewController::viewDidLoad();
    // setCategory may throw; the failure is swallowed.
    try {
        av::AudioSession::shared().setCategory(av::AudioSessionCategory::playback);
    } catch (const std::exception&) {
        // Playback goes on with whatever category the session has.
    }
    std::weak_ptr<VideoPreviewViewController> weak =
            std::dynamic_pointer_cast<VideoPreviewViewController>(shared_from_this());
    // The buttons are owned by the controller, so their actions capture it weakly.
    pauseBarButton_ =
            std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Pause, [weak] {
                if (auto self = weak.lock()) {
                    self->pausePressed();
                }
            });
    playBarButton_ =
            std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Play, [weak] {
                if (auto self = weak.lock()) {
                    self->playPressed();
                }
            });
    // The root view is already loaded here, since viewDidLoad runs from inside setUp's first
    // view() call.
    auto root = view();
    playerView_->setFrame(root->bounds());
    // Beside the fitted movie the screen's background shows, as beside the still.
    playerView_->layer()->setBackgroundColor(ui::Color::clear());
    // The still shows until the screen has appeared (it is also where the zoom lands).
    playerView_->setHidden(true);
    // Added before the scroll view, so it lies below it until the screen has appeared.
    root->addSubview(playerView_);
    // With no touches reaching the scroll view, pinch zoom is off; the tap recognisers on the root
    // view remain.
    scrollView_->setUserInteractionEnabled(false);
}

void VideoPreviewViewController::viewDidLayoutSubviews() {
    PreviewViewController::viewDidLayoutSubviews();
    // The player view follows the root's size on every layout.
    playerView_->setFrame(sized(view()->bounds()));
}

void VideoPreviewViewController::setAsset(photos::AssetPtr asset) {
    // The base class still loads the still picture for a movie.
    PreviewViewController::setAsset(asset);
    // Non-movie or null assets drop the movie and the player.
    if (!asset || asset->mediaType() != photos::AssetMediaType::Video) {
        movie_.reset();
        player_.reset();
        return;
    }
    std::weak_ptr<VideoPreviewViewController> weak =
            std::dynamic_pointer_cast<VideoPreviewViewController>(shared_from_this());
    const auto options = settings_->fetch()->preview()->videoOptions();
    imageManager_->requestAVAsset(
            asset, options, [weak](std::optional<std::filesystem::path> file) {
                // Without a file the still stays and no buttons appear.
                if (!file) {
                    return;
                }
                // Moves to the main queue before touching views or state, since the class is
                // main-thread only.
                dispatch::Queue::main()->async([weak, file] {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    self->movie_ = file;
                    self->setPlayer(std::make_shared<av::Player>(file->string()));
                    // The pause button on the right is what state() reads as Playing.
                    self->navigationItem()->setRightBarButtonItems({self->pauseBarButton_});
                    self->player_->play();
                });
            });
}

void VideoPreviewViewController::setPlayer(std::shared_ptr<av::Player> player) {
    player_ = std::move(player);
    // A null player returns here, so the player view and the end observer are left unchanged.
    if (!player_) {
        return;
    }
    playerView_->setPlayer(player_);
    std::weak_ptr<VideoPreviewViewController> weak =
            std::dynamic_pointer_cast<VideoPreviewViewController>(shared_from_this());
    // Observes the end of the current item only. The token is kept in endObserver_ and reset when
    // the screen disappears.
    endObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(av::kPlayerItemDidPlayToEndTimeNotification), player_->currentItem(),
            [weak] {
                if (auto self = weak.lock()) {
                    self->reachedEnd();
                }
            });
}

std::optional<VideoPreviewViewController::State> VideoPreviewViewController::state() const {
    // navigationItem() is not const, hence the cast.
    auto item = const_cast<VideoPreviewViewController*>(this)->navigationItem();
    const auto& right = item->rightBarButtonItems();
    if (right.empty()) {
        return std::nullopt;
    }
    // Playing only when the first right item is the pause button; any other first item counts as
    // Paused.
    return right.front() == pauseBarButton_ ? State::Playing : State::Paused;
}

void VideoPreviewViewController::playPressed() {
    if (player_) {
        auto item = player_->currentItem();
        // A movie standing exactly at its duration is rewound before playing again.
        if (item && player_->currentTime() == item->duration()) {
            player_->seek(media::Time::zero());
        }
    }
    // The button is switched even without a player, so state() reads Playing.
    navigationItem()->setRightBarButtonItems({pauseBarButton_});
    if (player_) {
        player_->play();
    }
}

void VideoPreviewViewController::pausePressed() {
    navigationItem()->setRightBarButtonItems({playBarButton_});
    if (player_) {
        player_->pause();
    }
}

void VideoPreviewViewController::reachedEnd() {
    if (player_) {
        // Rewinds first, so a later play starts from the beginning.
        player_->seek(media::Time::zero());
    }
    navigationItem()->setRightBarButtonItems({playBarButton_});
    if (player_) {
        player_->pause();
    }
}

void VideoPreviewViewController::viewWillAppear(bool animated) {
    PreviewViewController::viewWillAppear(animated);
    // Hidden again during the transition in, so the still shows until viewDidAppear.
    playerView_->setHidden(true);
}

void VideoPreviewViewController::viewDidAppear(bool animated) {
    PreviewViewController::viewDidAppear(animated);
    playerView_->setHidden(false);
    // The movie covers the still from now on.
    view()->insertSubview(scrollView_, 0);
}

void VideoPreviewViewController::viewWillDisappear(bool animated) {
    PreviewViewController::viewWillDisappear(animated);
    // Leaving pauses the movie and shows the play button, so state() reads Paused.
    navigationItem()->setRightBarButtonItems({playBarButton_});
    if (player_) {
        player_->pause();
    }
    playerView_->setHidden(true);
    // Drops the end observation; it is only made again by setPlayer.
    endObserver_.reset();
}

std::shared_ptr<LivePreviewViewController> LivePreviewViewController::create() {
    auto preview = std::shared_ptr<LivePreviewViewController>(new LivePreviewViewController());
    preview->setUp();
    return preview;
}

void LivePreviewViewController::viewDidLoad() {
    PreviewViewController::viewDidLoad();
    // Runs inside setUp's first view() call, before setUp adds the image view, so the live photo
    // view lies under the still until viewDidAppear hides it.
    livePhotoView_ = photos::LivePhotoView::create();
    livePhotoView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    livePhotoView_->setDelegate(
            std::dynamic_pointer_cast<LivePreviewViewController>(shared_from_this()));
    scrollView_->addSubview(livePhotoView_);
    badgeView_ = std::make_shared<ui::ImageView>();
    // Sized to fit its picture.
    const auto badge = ui::Image::named(kLiveBadgeImage);
    badgeView_->setImage(badge);
    // A missing badge picture gives a zero-sized badge.
    badgeView_->setFrame({0, 0, badge ? badge->width() : 0, badge ? badge->height() : 0});
    // A subview of the live photo view, so the badge moves and zooms with it.
    livePhotoView_->addSubview(badgeView_);
}

void LivePreviewViewController::viewDidLayoutSubviews() {
    PreviewViewController::viewDidLayoutSubviews();
    // Unzoomed only, as with the image view in the base layout.
    if (scrollView_->zoomScale() <= 1.0) {
        livePhotoView_->setFrame(sized(scrollView_->bounds()));
    }
    positionBadgeView();
}

LivePreviewViewController::~LivePreviewViewController() {
    // Cancels a request still under way; the ID is reset to invalid once an answer arrives.
    if (liveRequest_ != photos::kInvalidImageRequestID) {
        imageManager_->cancelImageRequest(liveRequest_);
    }
}

void LivePreviewViewController::setAsset(photos::AssetPtr asset) {
    PreviewViewController::setAsset(asset);
    // An answer for the asset shown before would fill this page with another photo.
    ++liveGeneration_;
    if (liveRequest_ != photos::kInvalidImageRequestID) {
        imageManager_->cancelImageRequest(
                std::exchange(liveRequest_, photos::kInvalidImageRequestID));
    }
    if (!asset) {
        return;
    }
    // The request size comes from the view's current size and the screen scale, so the frame is
    // set first.
    livePhotoView_->setFrame(scrollView_->bounds());
    const auto size = resize({livePhotoView_->frame().width, livePhotoView_->frame().height},
                             ui::Screen::main().scale());
    std::weak_ptr<LivePreviewViewController> weak =
            std::dynamic_pointer_cast<LivePreviewViewController>(shared_from_this());
    const photos::LivePhotoRequestOptions options =
            settings_->fetch()->preview()->livePhotoOptions();
    liveRequest_ = imageManager_->requestLivePhoto(
            asset, {size.width, size.height}, photos::ImageContentMode::AspectFit, options,
            [weak, generation = liveGeneration_](std::optional<photos::LivePhoto> live) {
                auto self = weak.lock();
                if (!self || generation != self->liveGeneration_) {
                    return;
                }
                // Cleared on any current answer, so later cancels skip a finished request.
                self->liveRequest_ = photos::kInvalidImageRequestID;
                // A missing live photo keeps whatever was shown before.
                if (!live) {
                    return;
                }
                self->livePhoto_ = live;
                self->livePhotoView_->setLivePhoto(live);
                self->positionBadgeView();
            });
}

void LivePreviewViewController::positionBadgeView() {
    const ui::Rect badge = badgeView_->frame();
    // Without a live photo the badge sits at the view's origin, keeping its size.
    if (!livePhoto_) {
        badgeView_->setFrame({0, 0, badge.width, badge.height});
        return;
    }
    const ui::Rect frame = livePhotoView_->frame();
    // Places the badge at the top-left corner of the rectangle that ImageViewLayout gives for the
    // live photo aspect-fitted in the view.
    const ui::Rect fitted = ImageViewLayout::frameForImage(
            {livePhoto_->size.width, livePhoto_->size.height}, {}, {frame.width, frame.height},
            ui::ContentMode::ScaleAspectFit);
    badgeView_->setFrame({fitted.x, fitted.y, badge.width, badge.height});
}

void LivePreviewViewController::setFullscreen(bool fullscreen) {
    PreviewViewController::setFullscreen(fullscreen);
    std::weak_ptr<ui::View> badge = badgeView_;
    // Fades the badge even when the base call changed nothing; the result is the same.
    ui::View::animate(kFullscreenSeconds, [badge, fullscreen] {
        if (auto b = badge.lock()) {
            b->setAlpha(fullscreen ? 0 : 1);
        }
    });
}

void LivePreviewViewController::livePhotoViewWillBeginPlayback(photos::LivePhotoView&) {
    // In full screen the badge is already hidden, so playback neither hides nor reshows it.
    if (!fullscreen_) {
        ui::View::animate(kFullscreenSeconds, [badge = badgeView_] { badge->setAlpha(0); });
    }
}

void LivePreviewViewController::livePhotoViewDidEndPlayback(photos::LivePhotoView&) {
    if (!fullscreen_) {
        ui::View::animate(kFullscreenSeconds, [badge = badgeView_] { badge->setAlpha(1); });
    }
}

void LivePreviewViewController::viewDidAppear(bool animated) {
    PreviewViewController::viewDidAppear(animated);
    // Once shown, the live photo view replaces the still that lay above it.
    imageView_->setHidden(true);
}

std::shared_ptr<ui::View> LivePreviewViewController::viewForZooming(ui::ScrollView&) {
    // Zooming and the zoom rectangle and insets use the live photo view instead of the image view.
    return livePhotoView_;
}

std::shared_ptr<PreviewViewController> PreviewBuilder::createPreviewController(
        const photos::AssetPtr& asset, const std::shared_ptr<Settings>& settings) {
    std::shared_ptr<PreviewViewController> preview;
    // Only the live subtype alone qualifies; a live photo with other subtype bits set gets the
    // still preview.
    if (asset && asset->mediaType() == photos::AssetMediaType::Image
        && asset->mediaSubtypes() == photos::kAssetMediaSubtypePhotoLive) {
        preview = LivePreviewViewController::create();
    } else if (asset && asset->mediaType() == photos::AssetMediaType::Video) {
        preview = VideoPreviewViewController::create();
    } else {
        preview = PreviewViewController::create();
    }
    // Settings go in before the asset, because setAsset reads them.
    preview->setSettings(settings);
    preview->setAsset(asset);
    return preview;
}

}  // namespace pelmar
