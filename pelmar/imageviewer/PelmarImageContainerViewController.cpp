/*
 * Shows one image source as a zoomable page. loadSource picks a path by the alternative held in
 * imgSrc (URL, string, bitmap, photo-library still or live photo, cached animation, back-loaded
 * source), and each path ends in addImageToScrollView, which builds the asset view, fits it and
 * sets the zoom limits. Asynchronous answers capture generation_ and are dropped unless
 * isCurrentLoad still holds, so releaseImage can let go of everything mid-load and restoreImage
 * can reload from loadedSource_. Taps, a double tap, a long press and a vertical drag zoom, share
 * or post notifications asking for dismissal. A failed load queues an alert that waits until the
 * page has appeared.
 */
#include "pelmar/imageviewer/PelmarImageContainerViewController.h"

#include <algorithm>
#include <cmath>

#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/imageviewer/PelmarBackLoadedImageSource.h"
#include "pelmar/imageviewer/PelmarImageViewerConstants.h"
#include "pelmar/imageviewer/internal/AspectFit.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/photos/ui/LivePhotoView.h"
#include "pelmar/platform/ui/ActivityViewController.h"
#include "pelmar/platform/ui/AlertController.h"
#include "pelmar/platform/ui/BarButtonItem.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/Device.h"
#include "pelmar/platform/ui/LayoutReportingView.h"
#include "pelmar/platform/ui/LongPressGestureRecognizer.h"
#include "pelmar/platform/ui/PanGestureRecognizer.h"
#include "pelmar/platform/ui/Screen.h"
#include "pelmar/platform/ui/ScrollView.h"
#include "pelmar/platform/ui/TapGestureRecognizer.h"

namespace pelmar {

namespace {

// Runs the block inline when already on the main thread, so a main-thread answer takes effect
// before the call returns; otherwise it is queued on the main queue.
void onMain(std::function<void()> block) {
    if (dispatch::isMainThread()) {
        block();
    } else {
        dispatch::Queue::main()->async(std::move(block));
    }
}

// `image` fitted whole into `bounds`, centred; `bounds` itself when there is no image.
ui::Rect aspectFit(const PelmarImage& image, ui::Rect bounds) {
    // With no image the whole bounds are used, and when the fit helper yields nothing the bounds
    // are kept as well.
    if (!image) {
        return bounds;
    }
    return imageviewer::internal::aspectFitRect(image->pointWidth(), image->pointHeight(), bounds)
            .value_or(bounds);
}

// An absolute file path becomes a file URL (percent-encoded, so blanks, "%" and "#" stay part of
// the path); anything else is taken as a URL.
std::string urlOfString(const std::string& text) {
    // For example "/photos/a b.jpg" becomes a file URL with the blank encoded; text not starting
    // with a slash, empty text included, is returned unchanged.
    return !text.empty() && text.front() == '/' ? foundation::fileURLFromPath(text) : text;
}

}  // namespace

// A download still under way is cancelled; its callbacks hold only weak pointers, so they would
// find no page anyway.
PelmarImageContainerViewController::~PelmarImageContainerViewController() {
    if (downloadUUID_) {
        PelmarRemoteImageManager::sharedImageManager()->cancelTaskWithUUID(*downloadUUID_);
    }
}

// shared_from_this needs the page to be owned by a shared_ptr already; the cast turns the base's
// pointer into this class's so callbacks can reach its members.
std::weak_ptr<PelmarImageContainerViewController> PelmarImageContainerViewController::weakSelf() {
    return std::static_pointer_cast<PelmarImageContainerViewController>(shared_from_this());
}

void PelmarImageContainerViewController::loadView() {
    auto weak = weakSelf();
    // The layout callback holds the page weakly, so the view the page owns does not keep the page
    // alive.
    setView(std::make_shared<ui::LayoutReportingView>([weak] {
        if (auto self = weak.lock()) {
            self->viewWillLayoutSubviews();
        }
    }));
}

void PelmarImageContainerViewController::viewWillLayoutSubviews() {
    layoutForCurrentBounds();
}

void PelmarImageContainerViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->layer()->setBackgroundColor(ui::Color::clear());
    createScrollView();
    animator_ = std::make_shared<ui::DynamicAnimator>(scrollView_);
    auto weak = weakSelf();
    // The token in popped_ keeps the observer registered; on a pop the page drops the rounded
    // corners given to a 3D Touch peek.
    popped_ = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NOTE_VC_POPPED), [weak] {
                if (auto self = weak.lock()) {
                    self->handlePop();
                }
            });
    // Loading comes last because its paths use the scroll view and the double-tap recognizer, both
    // made just above.
    loadSource();
}

void PelmarImageContainerViewController::loadSource() {
    // A new generation makes every answer of an earlier load stale; loadedSource_ keeps the source
    // as given, since imgSrc is rewritten below for a string and later for an animated answer.
    ++generation_;
    loadedSource_ = imgSrc;
    // A null bitmap, asset, animation or back-loaded source falls through to the error branch, as
    // does any other alternative not matched here.
    if (const auto* url = std::get_if<PelmarImageURL>(&imgSrc)) {
        retrieveImageFromURL(url->url);
    } else if (const auto* image = std::get_if<PelmarImage>(&imgSrc); image && *image) {
        assetType_ = PelmarImageAssetType::Still;
        imgLoaded_ = *image;
        addImageToScrollView();
    } else if (const auto* asset = std::get_if<photos::AssetPtr>(&imgSrc); asset && *asset) {
        // A live photo gets its progress ring before the request, since network access is allowed
        // for it and its delivery reports progress.
        if (((*asset)->mediaSubtypes() & photos::kAssetMediaSubtypePhotoLive) != 0) {
            assetType_ = PelmarImageAssetType::LivePhoto;
            createProgressView();
            retrieveLivePhotoFromAsset(*asset);
        } else {
            assetType_ = PelmarImageAssetType::Still;
            retrieveImageFromAsset(*asset);
        }
    } else if (const auto* animated =
                       std::get_if<std::shared_ptr<PelmarCachedAnimatedImage>>(&imgSrc);
               animated && *animated) {
        assetType_ = PelmarImageAssetType::Animated;
        animatedImage_ = *animated;
        retrieveImageFromCachedAnimatedImage();
    } else if (const auto* text = std::get_if<std::string>(&imgSrc)) {
        const std::string fromText = urlOfString(*text);
        imgSrc = PelmarImageURL{fromText};
        retrieveImageFromURL(fromText);
    } else if (const auto* source =
                       std::get_if<std::shared_ptr<PelmarBackLoadedImageSource>>(&imgSrc);
               source && *source) {
        assetType_ = PelmarImageAssetType::Network;
        // The low-resolution picture shows at once; observeBackLoadedSource swaps in the
        // high-resolution one when it arrives, or at once if it already has.
        imgLoaded_ = (*source)->image();
        addImageToScrollView();
        observeBackLoadedSource(*source);
    } else {
        assetType_ = PelmarImageAssetType::Error;
        showError();
    }
}

void PelmarImageContainerViewController::releaseImage() {
    // A request under way counts: its answer would otherwise fill a page that let go.
    const bool holds =
            imgLoaded_ || animatedImage_ || liveImgLoaded_ || downloadUUID_ || liveRequest_;
    // Nothing is done before viewDidLoad has made the scroll view and animator used below, on a
    // second call, or when nothing is held or pending.
    if (!isViewLoaded() || released_ || !holds) {
        return;
    }
    released_ = true;
    // Results of the load under way are stale from here on: the cancellation below is
    // asynchronous, and an answer may already be on its way to the main queue.
    ++generation_;
    // Cancelled tasks and requests are forgotten, so the destructor does not cancel them again and
    // a later check of holds sees them gone.
    if (downloadUUID_) {
        PelmarRemoteImageManager::sharedImageManager()->cancelTaskWithUUID(*downloadUUID_);
        downloadUUID_.reset();
    }
    if (liveRequest_) {
        photos::ImageManager::defaultManager()->cancelImageRequest(*liveRequest_);
        liveRequest_.reset();
    }
    // Releasing hiRes_ gives up the hi-res observer; a restore registers a new one through
    // loadSource.
    hiRes_.reset();
    errorPending_ = false;
    removeProgressView();
    animator_->removeAllBehaviors();
    // The zoom returns to its minimum before the views go, so the next asset view is fitted at
    // minimum zoom, the only scale at which layoutAssetView refits it.
    scrollView_->setZoomScale(scrollView_->minimumZoomScale());
    if (assetView_) {
        assetView_->removeFromSuperview();
    }
    if (livePhotoToolbar_) {
        livePhotoToolbar_->removeFromSuperview();
    }
    assetView_.reset();
    imgView_.reset();
    livePhotoImgView_.reset();
    livePhotoToolbar_.reset();
    shareBarButtonItem_.reset();
    longPress_.reset();
    pan_.reset();
    imgAttatchment_.reset();
    imgLoaded_.reset();
    animatedImage_.reset();
    liveImgLoaded_.reset();
    // imgSrc goes back to the source as first loaded, undoing what an animated answer wrote, so
    // restoreImage loads the same thing again.
    imgSrc = loadedSource_;
}

// For example a download started at generation 3 is stale once releaseImage or loadSource has
// raised generation_ to 4; every answer is stale while the page is released.
bool PelmarImageContainerViewController::isCurrentLoad(unsigned generation) const {
    return generation == generation_ && !released_;
}

void PelmarImageContainerViewController::restoreImage() {
    // Only a released page reloads, and loadSource raises generation_ once more.
    if (!released_) {
        return;
    }
    released_ = false;
    loadSource();
}

void PelmarImageContainerViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // appeared_ lets an alert queued before now be shown, and the layout is refreshed for the
    // bounds the page has on screen.
    appeared_ = true;
    layoutForCurrentBounds();
    presentErrorIfVisible();
}

void PelmarImageContainerViewController::layoutForCurrentBounds() {
    if (!scrollView_) {
        return;
    }
    // The zoom is checked before layout: layoutAssetView refits the picture only at minimum zoom,
    // and the limits are reset only then, so a zoomed-in picture keeps its zoom when the bounds
    // change.
    const bool atMinimum = scrollView_->zoomScale() == scrollView_->minimumZoomScale();
    layoutAssetView();
    if (atMinimum) {
        setMaxMinZoomScalesForCurrentBounds();
    }
}

void PelmarImageContainerViewController::createScrollView() {
    scrollView_ = std::make_shared<ui::ScrollView>(view()->bounds());
    scrollView_->setDelegate(weakSelf());
    auto weak = weakSelf();
    scrollTap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer&) {
        if (auto self = weak.lock()) {
            self->dismissImageViewer();
        }
    });
    // Recognising the tap does not cancel the touches for the scroll view and its subviews.
    scrollTap_->setCancelsTouchesInView(false);
    // A double tap anywhere on the page zooms as one on the picture does (the zoom stops at the
    // picture's edges), and the page's taps wait for it: the first tap of a double tap beside
    // the picture closes nothing.
    doubleTap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer& tap) {
        if (auto self = weak.lock(); self && self->assetView_) {
            // The tapped point of the picture, which the zoom brings to the middle.
            self->recenterImageOriginOrZoomToPoint(tap.location(self->assetView_.get()));
        }
    });
    doubleTap_->setNumberOfTapsRequired(2);
    scrollTap_->requireToFail(doubleTap_);
    scrollView_->addGestureRecognizer(scrollTap_);
    scrollView_->addGestureRecognizer(doubleTap_);
    view()->addSubview(scrollView_);
}

void PelmarImageContainerViewController::createProgressView() {
    // Made at most once; a second call keeps the existing ring.
    if (progressView_) {
        return;
    }
    progressView_ = std::make_shared<PelmarImageViewerDownloadProgressView>();
    view()->addSubview(progressView_);
    centerProgressView();
}

void PelmarImageContainerViewController::centerProgressView() {
    // The page is often still unsized when the ring is made: it is centred again on layout.
    if (!progressView_) {
        return;
    }
    const ui::Rect bounds = view()->bounds();
    const ui::Size side = progressView_->progessSize();
    // For example bounds of 320 x 480 and a 40 x 40 ring give a frame at (140, 220).
    progressView_->setFrame({bounds.x + (bounds.width - side.width) / 2,
                             bounds.y + (bounds.height - side.height) / 2, side.width,
                             side.height});
}

void PelmarImageContainerViewController::removeProgressView() {
    if (progressView_) {
        progressView_->removeFromSuperview();
        progressView_.reset();
    }
}

void PelmarImageContainerViewController::retrieveImageFromURL(
        const std::optional<std::string>& url) {
    assetType_ = PelmarImageAssetType::Network;
    createProgressView();
    auto weak = weakSelf();
    // The generation at the start of this load; callbacks carrying it are ignored once it is
    // stale.
    const unsigned generation = generation_;
    auto progress = [weak, generation](int64_t received, int64_t expected) {
        onMain([weak, generation, received, expected] {
            auto self = weak.lock();
            if (self && self->isCurrentLoad(generation) && self->progressView_) {
                // For example 512 of 2048 bytes received gives 0.25.
                self->progressView_->setProgress(static_cast<float>(received)
                                                 / static_cast<float>(expected));
            }
        });
    };
    auto completion = [weak, generation](const PelmarImageResult& result) {
        onMain([weak, generation, result] {
            auto self = weak.lock();
            if (!self || !self->isCurrentLoad(generation)) {
                return;
            }
            // The task is over, so nothing is left for the destructor or releaseImage to cancel.
            self->downloadUUID_.reset();
            // An answer counts only with no error and with either a still or an alternative
            // representation.
            const bool usable = result && !result->error()
                                && (result->image() || result->alternativeRepresentation());
            self->removeProgressView();
            if (!usable) {
                foundation::Log::write("Error "
                                       + (result && result->error() ? result->error()->description()
                                                                    : std::string("(null)")));
                self->showError();
                return;
            }
            // An animated answer replaces imgSrc with the animation, while loadedSource_ keeps the
            // URL for a restore.
            if (auto animated = std::dynamic_pointer_cast<PelmarCachedAnimatedImage>(
                        result->alternativeRepresentation())) {
                self->assetType_ = PelmarImageAssetType::Animated;
                self->animatedImage_ = animated;
                self->imgSrc = animated;
                self->retrieveImageFromCachedAnimatedImage();
            } else {
                self->imgLoaded_ = result->image();
                self->addImageToScrollView();
            }
        });
    };
    // The returned UUID is what the destructor and releaseImage cancel.
    downloadUUID_ = PelmarRemoteImageManager::sharedImageManager()->downloadImageWithURL(
            url, kPelmarImageRequestOptionNone, kPelmarRemoteImageManagerPriorityDefault, nullptr,
            progress, completion);
}

void PelmarImageContainerViewController::retrieveImageFromAsset(const photos::AssetPtr& asset) {
    // Decoded whole on this thread: the handler runs before the request returns.
    photos::ImageRequestOptions options;
    options.synchronous = true;
    // The target size is the asset's own pixel size, fitted by aspect, so the picture comes at its
    // full resolution.
    options.deliveryMode = photos::ImageRequestOptions::DeliveryMode::HighQualityFormat;
    auto weak = weakSelf();
    const unsigned generation = generation_;
    photos::ImageManager::defaultManager()->requestImage(
            asset, {double(asset->pixelWidth()), double(asset->pixelHeight())},
            photos::ImageContentMode::AspectFit, options,
            [weak, generation](std::shared_ptr<image::Bitmap> image,
                               const photos::ImageResultInfo&) {
                auto self = weak.lock();
                if (self && self->isCurrentLoad(generation)) {
                    // A failed request shows an empty page.
                    self->imgLoaded_ = std::move(image);
                    self->addImageToScrollView();
                }
            });
}

void PelmarImageContainerViewController::retrieveLivePhotoFromAsset(const photos::AssetPtr& asset) {
    auto weak = weakSelf();
    const unsigned generation = generation_;
    photos::LivePhotoRequestOptions options;
    options.networkAccessAllowed = true;
    options.deliveryMode = photos::ImageDeliveryMode::HighQualityFormat;
    // Progress recreates the ring if it was removed, relying on createProgressView making it only
    // once.
    options.progressHandler = [weak, generation](double progress) {
        onMain([weak, generation, progress] {
            auto self = weak.lock();
            if (self && self->isCurrentLoad(generation)) {
                self->createProgressView();
                self->progressView_->setProgress(progress);
            }
        });
    };
    liveRequest_ = photos::ImageManager::defaultManager()->requestLivePhoto(
            asset, {double(asset->pixelWidth()), double(asset->pixelHeight())},
            photos::ImageContentMode::AspectFit, options,
            [weak, generation](std::optional<photos::LivePhoto> live) {
                auto self = weak.lock();
                if (!self || !self->isCurrentLoad(generation)) {
                    return;
                }
                // The request is done, so nothing is left to cancel; the ring goes before the
                // photo view and its toolbar are built.
                self->liveRequest_.reset();
                self->removeProgressView();
                self->liveImgLoaded_ = std::move(live);
                self->addImageToScrollView();
                self->createLivePhotoChrome();
            });
}

void PelmarImageContainerViewController::createLivePhotoChrome() {
    // A toolbar from an earlier delivery is taken off the page before the new one replaces it.
    if (livePhotoToolbar_) {
        livePhotoToolbar_->removeFromSuperview();
    }
    auto weak = weakSelf();
    shareBarButtonItem_ = std::make_shared<ui::BarButtonItem>(
            ui::Image::named(std::string(kShareItemImage)), [weak] {
                if (auto self = weak.lock()) {
                    self->presentActivityController();
                }
            });
    // A transparent bar along the bottom of the safe area: the live badge at the left, the
    // share item at the right.
    livePhotoToolbar_ = std::make_shared<ui::View>();
    livePhotoToolbar_->layer()->setBackgroundColor(ui::Color::clear());
    livePhotoToolbar_->setTintColor(ui::Color::white());
    // The badge sits 8 points in from the bar's top-left corner and is 28 points square.
    auto badge = std::make_shared<ui::ImageView>(ui::Rect{8, 8, 28, 28});
    badge->setImage(ui::Image::named(std::string(kLiveBadgeImage)));
    livePhotoToolbar_->addSubview(badge);
    livePhotoToolbar_->addSubview(shareBarButtonItem_->makeButton());
    view()->addSubview(livePhotoToolbar_);
    layoutLivePhotoChrome();
}

void PelmarImageContainerViewController::layoutLivePhotoChrome() {
    if (!livePhotoToolbar_) {
        return;
    }
    // Pinned to the safe area: its bottom on the safe area's bottom, as wide as the safe area
    // and centred on it, so that in landscape neither item sits in a side inset.
    const ui::Rect bounds = view()->bounds();
    const ui::EdgeInsets safe = view()->safeAreaInsets();
    const double width = std::max(0.0, bounds.width - safe.left - safe.right);
    const double bottom = bounds.height - safe.bottom;
    // For example bounds of 390 x 844 with side insets of 0 and a bottom inset of 34 give a bar
    // 390 wide whose bottom edge is at 810.
    livePhotoToolbar_->setFrame({safe.left, bottom - kToolbarHeight, width, kToolbarHeight});
    if (auto share = shareBarButtonItem_->view()) {
        // The share button is 44 wide and ends 8 points before the bar's right edge.
        share->setFrame({livePhotoToolbar_->bounds().width - 52, 0, 44, kToolbarHeight});
    }
}

void PelmarImageContainerViewController::retrieveImageFromCachedAnimatedImage() {
    if (!animatedImage_) {
        return;
    }
    // The cover image stands in as imgLoaded_, so fitting and sharing have a still; the asset view
    // shows the animation itself because assetType_ is Animated on every path that gets here.
    imgLoaded_ = animatedImage_->coverImage();
    addImageToScrollView();
}

void PelmarImageContainerViewController::observeBackLoadedSource(
        const std::shared_ptr<PelmarBackLoadedImageSource>& source) {
    auto weak = weakSelf();
    // The id is copied into the callback, so the filter does not need the source to stay alive.
    const std::string id = source->sourceId();
    hiRes_ = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NOTE_HI_RES_IMG_DOWNLOADED),
            [weak, id](const foundation::Notification& note) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Another source's image is not this page's; a note naming no source is taken.
                const auto key = std::string(kPelmarHiResSourceKey);
                if (note.userInfo.is_object() && note.userInfo.contains(key)
                    && note.userInfo[key] != id) {
                    return;
                }
                self->takeHiResImage(note);
            });
    // A download that ended before this page listened still counts.
    if (source->isHiResDone()) {
        // The replayed note carries the animation if the source kept one, else its still, else no
        // object, in which case takeHiResImage changes nothing.
        foundation::Notification note{std::string(NOTE_HI_RES_IMG_DOWNLOADED), Json::object(),
                                      nullptr, typeid(void), false};
        if (auto animated = source->hiResAnimatedImage()) {
            note.object = animated;
            note.objectType = typeid(PelmarCachedAnimatedImage);
        } else if (auto image = source->hiResImage()) {
            note.object = image;
            note.objectType = typeid(image::Bitmap);
        }
        takeHiResImage(note);
    }
}

void PelmarImageContainerViewController::takeHiResImage(const foundation::Notification& note) {
    // A still is swapped into the existing image view and refitted; an animation rebuilds the
    // asset view through retrieveImageFromCachedAnimatedImage.
    if (auto image = note.objectAs<image::Bitmap>()) {
        imgLoaded_ = image;
        if (imgView_) {
            imgView_->setImage(ui::Image::fromBitmap(image));
        }
        layoutAssetView();
    } else if (auto animated = note.objectAs<PelmarCachedAnimatedImage>()) {
        assetType_ = PelmarImageAssetType::Animated;
        animatedImage_ = animated;
        imgSrc = animated;
        retrieveImageFromCachedAnimatedImage();
    }
}

void PelmarImageContainerViewController::createActiveAssetView() {
    // The previous views leave the page before new ones are built, so an older asset view is not
    // left behind.
    if (imgView_) {
        imgView_->removeFromSuperview();
    }
    if (livePhotoImgView_) {
        livePhotoImgView_->removeFromSuperview();
    }
    std::shared_ptr<ui::View> assetView;
    // A live photo gets a live photo view; every other type gets an animated image view, given the
    // animation for Animated and the still otherwise.
    if (assetType_ == PelmarImageAssetType::LivePhoto) {
        livePhotoImgView_ = photos::LivePhotoView::create(view()->bounds());
        livePhotoImgView_->setLivePhoto(liveImgLoaded_);
        assetView = livePhotoImgView_;
    } else {
        imgView_ = std::make_shared<PelmarAnimatedImageView>(view()->bounds());
        if (assetType_ == PelmarImageAssetType::Animated) {
            imgView_->setAnimatedImage(animatedImage_);
        } else if (imgLoaded_) {
            imgView_->setImage(ui::Image::fromBitmap(imgLoaded_));
        }
        assetView = imgView_;
    }
    assetView->setContentMode(ui::ContentMode::ScaleAspectFit);
    assetView->layer()->setBackgroundColor(ui::Color::clear());
    // A radius of 14 rounds the corners when the page is shown as a 3D Touch peek; handlePop
    // removes it.
    assetView->layer()->setCornerRadius(usedFor3DTouch ? 14 : 0);
    // The rounded corners of a peek cut the picture too.
    assetView->setClipsToBounds(true);
    assetView->setUserInteractionEnabled(true);

    auto weak = weakSelf();
    // A single tap on the picture closes the viewer, but only after the long press (when there is
    // one) and the double tap have failed, so neither begins with a dismissal.
    auto single = std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer&) {
        if (auto self = weak.lock()) {
            self->dismissImageViewer();
        }
    });
    assetView->addGestureRecognizer(single);
    longPress_.reset();
    // Live photos share through their toolbar button instead of a long press.
    if (!disableSharingLongPress && assetType_ != PelmarImageAssetType::LivePhoto) {
        longPress_ = std::make_shared<ui::LongPressGestureRecognizer>();
        longPress_->addAction([weak](ui::GestureRecognizer& r) {
            auto self = weak.lock();
            if (self && r.state() == ui::GestureRecognizer::State::Began) {
                self->presentActivityController();
            }
        });
        assetView->addGestureRecognizer(longPress_);
        single->requireToFail(longPress_);
    }
    single->requireToFail(doubleTap_);
    pan_ = std::make_shared<ui::PanGestureRecognizer>();
    pan_->addAction([weak](ui::GestureRecognizer& r) {
        auto self = weak.lock();
        if (!self || !self->assetView_) {
            return;
        }
        switch (r.state()) {
            // A drag attaches the picture to the finger, moves the anchor as the finger moves, and
            // on release either throws the picture off the page or snaps it back.
            case ui::GestureRecognizer::State::Began:
                self->handleDragBegan(r.location(self->scrollView_.get()),
                                      r.location(self->assetView_.get()));
                break;
            case ui::GestureRecognizer::State::Changed:
                self->handleDragChanged(r.location(self->scrollView_.get()));
                break;
            case ui::GestureRecognizer::State::Ended:
                self->handleDragEnded(r.location(self->view().get()));
                break;
            default:
                break;
        }
    });
    // With horizontal drags disabled, gestureRecognizerShouldBegin lets the pan start only when it
    // moves more vertically than sideways.
    if (disableHorizontalDrag) {
        pan_->setDelegate(weak);
    }
    assetView->addGestureRecognizer(pan_);
    if (livePhotoImgView_ && assetView == livePhotoImgView_) {
        livePhotoImgView_->setContentMode(ui::ContentMode::ScaleAspectFit);
        if (!disableAutoplayForLivePhoto) {
            livePhotoImgView_->playbackGestureRecognizer()->setEnabled(false);
        }
    }
    assetView_ = std::move(assetView);
}

void PelmarImageContainerViewController::addImageToScrollView() {
    // The order matters: the view must exist and sit in the scroll view before it is fitted, and
    // the zoom limits read its fitted bounds.
    createActiveAssetView();
    scrollView_->addSubview(assetView_);
    layoutAssetView();
    setMaxMinZoomScalesForCurrentBounds();
}

void PelmarImageContainerViewController::setMaxMinZoomScalesForCurrentBounds() {
    if (!assetView_) {
        return;
    }
    const ui::Rect scroll = scrollView_->bounds();
    const ui::Rect asset = assetView_->bounds();
    // For example a 320 x 480 scroll view and a 320 x 240 picture give min(1, 2) = 1; a zero-sized
    // picture gives an infinite or undefined ratio, and then 1 is used.
    double minimum = std::min(scroll.width / asset.width, scroll.height / asset.height);
    if (!std::isfinite(minimum) || minimum <= 0) {
        minimum = 1;
    }
    // On a 2x screen the maximum is 4 / 2 = 2; were the minimum 3, the maximum would become 6; a
    // nonzero imageMaxScale replaces either.
    double maximum = 4.0 / ui::Screen::main().scale();
    if (maximum < minimum) {
        maximum = 2 * minimum;
    }
    if (imageMaxScale != 0) {
        maximum = imageMaxScale;
    }
    scrollView_->setZoomScaleLimits(minimum, maximum);
    // The picture starts at the minimum zoom, wholly visible.
    scrollView_->setZoomScale(minimum);
}

void PelmarImageContainerViewController::layoutAssetView() {
    const ui::Rect bounds = view()->bounds();
    scrollView_->setFrame(bounds);
    // The picture is refitted only at minimum zoom: when zoomed, its frame is the scaled size and
    // setting a fitted frame would undo the zoom.
    if (assetView_ && scrollView_->zoomScale() == scrollView_->minimumZoomScale()) {
        assetView_->setFrame(aspectFit(imgLoaded_, {0, 0, bounds.width, bounds.height}));
    }
    centerProgressView();
    layoutLivePhotoChrome();
}

void PelmarImageContainerViewController::centerScrollViewContents() {
    if (!assetView_) {
        return;
    }
    const ui::Rect bounds = scrollView_->bounds();
    const ui::Rect frame = assetView_->frame();
    // For example a scroll view 320 wide and a picture 200 wide give x = 60, so the centre lands
    // at 160; a picture wider than the view starts at 0.
    const double x = frame.width < bounds.width ? (bounds.width - frame.width) / 2 : 0;
    const double y = frame.height < bounds.height ? (bounds.height - frame.height) / 2 : 0;
    // Moved by its centre: the zoom's transform scales the view, so its frame is the zoomed
    // size, and setting that as a frame would make it the unzoomed size (growing it each time).
    assetView_->setCenter({x + frame.width / 2, y + frame.height / 2});
}

std::shared_ptr<ui::View> PelmarImageContainerViewController::viewForZooming(ui::ScrollView&) {
    // The zoomed view is the scroll view's first subview, the asset view addImageToScrollView put
    // there; with no subview nothing zooms.
    return scrollView_ && !scrollView_->subviews().empty() ? scrollView_->subviews().front()
                                                           : nullptr;
}

void PelmarImageContainerViewController::scrollViewDidZoom(ui::ScrollView&) {
    // A drag's physics is stopped so it does not move the picture while the zoom does.
    animator_->removeAllBehaviors();
    centerScrollViewContents();
}

void PelmarImageContainerViewController::recenterImageOriginOrZoomToPoint(ui::Point location) {
    // A double tap short of the maximum zoom zooms in on the point; at the maximum it zooms back
    // out to the minimum.
    if (scrollView_->zoomScale() != scrollView_->maximumZoomScale()) {
        // A 1 x 1 rectangle around the point: the zoom centres it, as far as the content allows.
        scrollView_->zoom({location.x - 0.5, location.y - 0.5, 1, 1}, true);
    } else {
        scrollView_->setZoomScale(scrollView_->minimumZoomScale(), true);
    }
}

bool PelmarImageContainerViewController::gestureRecognizerShouldBegin(
        ui::GestureRecognizer& recognizer) {
    // Only the pan is filtered, and it reaches here only when this page is its delegate.
    if (&recognizer != pan_.get()) {
        return true;
    }
    const ui::Point velocity = pan_->velocity(scrollView_.get());
    // For example a velocity of (30, -200) lets the drag start, while (200, 30) does not.
    return std::abs(velocity.y) > std::abs(velocity.x);
}

void PelmarImageContainerViewController::handleDragBegan(ui::Point inScrollView,
                                                         ui::Point inAssetView) {
    animator_->removeAllBehaviors();
    const ui::Rect bounds = assetView_->bounds();
    // The touch's offset from the picture's centre keeps the grabbed point under the finger: a
    // touch at (50, 40) in a 200 x 100 view gives (-50, -10).
    const ui::Point offset{inAssetView.x - (bounds.x + bounds.width / 2),
                           inAssetView.y - (bounds.y + bounds.height / 2)};
    imgAttatchment_ = ui::DynamicBehavior::attachment(assetView_, offset, inScrollView);
    animator_->addBehavior(imgAttatchment_);
}

void PelmarImageContainerViewController::handleDragChanged(ui::Point inScrollView) {
    if (imgAttatchment_) {
        imgAttatchment_->anchor = inScrollView;
    }
}

void PelmarImageContainerViewController::handleDragEnded(ui::Point inPage) {
    const ui::Rect bounds = view()->bounds();
    // The throw bands are kThrowBand of the page height at the top and bottom; a release between
    // them zooms out and snaps the picture back to the scroll view's centre.
    const double band = kThrowBand * bounds.height;
    const ui::Rect top{0, 0, bounds.width, band};
    const ui::Rect bottom{0, bounds.height - band, bounds.width, band};
    const bool upward = top.contains(inPage);
    if (!upward && !bottom.contains(inPage)) {
        scrollView_->setZoomScale(scrollView_->minimumZoomScale(), true);
        const ui::Rect scroll = scrollView_->bounds();
        animator_->addBehavior(ui::DynamicBehavior::snap(
                assetView_, {scroll.x + scroll.width / 2, scroll.y + scroll.height / 2}));
        return;
    }
    animator_->removeAllBehaviors();
    // Input is cut off while the picture leaves, so no further drag or tap acts on it.
    assetView_->setUserInteractionEnabled(false);
    scrollView_->setUserInteractionEnabled(false);
    auto gravity = ui::DynamicBehavior::gravity(assetView_);
    gravity->magnitude = 15;
    // Only the top band sets a direction; a throw from the bottom band keeps gravity's own
    // direction.
    if (upward) {
        gravity->gravityDirection = {0, -1};
    }
    animator_->addBehavior(gravity);
    auto weak = weakSelf();
    // The animation holds the view itself, so the fade completes even if the page is released;
    // dismissal is asked for only while the page still exists.
    auto assetView = assetView_;
    ui::View::animate(
            0.25, [assetView] { assetView->setAlpha(0.25); },
            [weak, assetView](bool) {
                assetView->setAlpha(0);
                if (weak.lock()) {
                    foundation::NotificationCenter::defaultCenter().post(
                            NOTE_VC_SHOULD_DISMISS_FROM_DRAGGING);
                }
            });
}

void PelmarImageContainerViewController::presentActivityController() {
    const bool live = assetType_ == PelmarImageAssetType::LivePhoto;
    // This platform's share sheet takes pictures: a live photo is shared as its still.
    const PelmarImage item = live ? (liveImgLoaded_ ? liveImgLoaded_->still : nullptr) : imgLoaded_;
    if (!item) {
        return;
    }
    auto sheet = std::make_shared<ui::ActivityViewController>(
            std::vector<std::shared_ptr<const ui::Image>>{ui::Image::fromBitmap(item)});
    if (ui::Device::current().userInterfaceIdiom() != ui::UserInterfaceIdiom::Phone) {
        // Larger screens show the sheet as a popover pointing at what was pressed.
        sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        sheet->setPreferredContentSize(kSharePopoverSize);
        sheet->setPopoverSourceView(assetView_);
        // A live photo's popover points at its share button; otherwise it points at the long-press
        // point, as a 1 x 1 rect inside the asset view.
        if (live) {
            if (auto button = shareBarButtonItem_ ? shareBarButtonItem_->view() : nullptr) {
                sheet->setPopoverSourceView(button);
            }
        } else if (longPress_ && assetView_) {
            const ui::Point at = longPress_->location(assetView_.get());
            sheet->setPopoverSourceRect(ui::Rect{at.x, at.y, 1, 1});
        }
    }
    present(sheet, true);
}

void PelmarImageContainerViewController::dismissImageViewer() {
    // Closing is left to whatever observes NOTE_VC_SHOULD_DISMISS.
    foundation::NotificationCenter::defaultCenter().post(NOTE_VC_SHOULD_DISMISS);
}

void PelmarImageContainerViewController::handlePop() {
    if (assetView_) {
        assetView_->layer()->setCornerRadius(0);
    }
}

void PelmarImageContainerViewController::showError() {
    // The error is queued, so a failure before the page appears still gets its alert later, from
    // viewDidAppear.
    errorPending_ = true;
    presentErrorIfVisible();
}

void PelmarImageContainerViewController::presentErrorIfVisible() {
    // An alert asked for before the page is on screen waits for it.
    if (!errorPending_ || !appeared_ || !view()->window()) {
        return;
    }
    // Cleared before presenting, so each queued error shows its alert once.
    errorPending_ = false;
    auto alert = std::make_shared<ui::AlertController>(std::string(ERROR_TITLE),
                                                       std::string(ERROR_MESSAGE));
    alert->addAction(
            {std::string(GENERAL_OK), ui::AlertAction::Style::Default, [](const ui::AlertAction&) {
                 // Pressing OK posts NOTE_IMG_FAILED for whatever observes it.
                 foundation::NotificationCenter::defaultCenter().post(NOTE_IMG_FAILED);
             }});
    present(alert, true);
}

}  // namespace pelmar
