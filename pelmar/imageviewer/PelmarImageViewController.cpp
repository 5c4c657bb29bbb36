/*
 * Runs a full-screen, horizontally paged image viewer. reinitializeUI builds one container page
 * per source and sets up a pager whose scroll view reports back to this controller. Unless the
 * viewer is a peek, it also adds a close button. Layout reports from the view and the appearance
 * callbacks all go through layoutPager, which sizes the pager, the page on screen, the parallax
 * strip and the close button. The data source methods and the end of scrolling keep pictures only
 * for the current page and its neighbours, while observers registered in viewDidLoad route
 * notifications to the dismiss paths through a weak reference.
 */
#include "pelmar/imageviewer/PelmarImageViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pelmar/imageviewer/PelmarImageViewerConstants.h"
#include "pelmar/imageviewer/internal/ViewerLocalizations.h"
#include "pelmar/platform/app/AppLifecycle.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/LayoutReportingView.h"
#include "pelmar/platform/ui/ModalPresentationStyle.h"

namespace pelmar {

// The parallax strip is created here rather than in reinitializeUI, so layoutPager and
// updateChromeFrames can use it even before any pager exists.
PelmarImageViewController::PelmarImageViewController(std::vector<PelmarImageSource> images)
    : images_(std::move(images)), parallaxView_(std::make_shared<ui::View>()) {
    setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
}

std::shared_ptr<PelmarImageViewController> PelmarImageViewController::initForPeekWithImageSource(
        std::vector<PelmarImageSource> images) {
    auto viewer = std::make_shared<PelmarImageViewController>(std::move(images));
    // This is set before the view loads, so reinitializeUI skips the close button and copies the
    // flag into every page.
    viewer->usedFor3DTouch = true;
    return viewer;
}

std::weak_ptr<PelmarImageViewController> PelmarImageViewController::weakSelf() {
    // shared_from_this returns the base type, hence the cast. It needs the controller to be owned
    // by a shared_ptr, as the factory and make_shared callers provide.
    return std::static_pointer_cast<PelmarImageViewController>(shared_from_this());
}

void PelmarImageViewController::loadView() {
    auto weak = weakSelf();
    // The view's layout callback holds the controller only weakly, so the view does not keep its
    // controller alive.
    setView(std::make_shared<ui::LayoutReportingView>([weak] {
        if (auto self = weak.lock()) {
            self->viewDidLayoutSubviews();
        }
    }));
}

void PelmarImageViewController::viewDidLayoutSubviews() {
    layoutPager();
}

void PelmarImageViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // The colour must be set before reinitializeUI, which copies it onto the parallax strip.
    view()->layer()->setBackgroundColor(useTransparentBackground ? ui::Color::clear()
                                                                 : ui::Color::black());
    reinitializeUI();
    registerNotifications();
}

void PelmarImageViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The flag is raised before the update, so prefersStatusBarHidden reads true inside the
    // animation.
    hideStatusBar_ = true;
    auto weak = weakSelf();
    ui::View::animate(0.1, [weak] {
        if (auto self = weak.lock()) {
            self->setNeedsStatusBarAppearanceUpdate();
        }
    });
    layoutPager();
    // This reloads the pictures around the shown page, which viewDidDisappear may have released
    // when the viewer was closed earlier.
    if (pagerVC_ && !pagerVC_->viewControllers().empty()) {
        keepPicturesNear(pagerVC_->viewControllers().front());
    }
}

void PelmarImageViewController::setNeedsStatusBarAppearanceUpdate() {
    statusBarHidden_ = prefersStatusBarHidden();
}

void PelmarImageViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    layoutPager();
}

void PelmarImageViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // Closed: no page is in sight. A viewer shown again loads its pictures as it appears.
    if (isBeingDismissed() || !presentingViewController()) {
        for (const auto& page : imageViewControllers_) {
            page->releaseImage();
        }
    }
}

void PelmarImageViewController::keepPicturesNear(const std::shared_ptr<ui::ViewController>& page) {
    // A page that is not one of this viewer's pages changes nothing.
    const auto at = std::find(imageViewControllers_.begin(), imageViewControllers_.end(), page);
    if (at == imageViewControllers_.end()) {
        return;
    }
    // Pages whose distance from the centre is at most one keep their pictures. For example, with
    // five pages and centre 0, pages 0 and 1 restore and pages 2, 3 and 4 release.
    const auto centre = at - imageViewControllers_.begin();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(imageViewControllers_.size()); ++i) {
        const auto& each = imageViewControllers_[static_cast<std::size_t>(i)];
        if (std::abs(i - centre) <= 1) {
            each->restoreImage();
        } else {
            each->releaseImage();
        }
    }
}

void PelmarImageViewController::layoutPager() {
    // The presentation sizes the view after it loaded: the pager and its page follow.
    if (pagerVC_) {
        // The pager is sized first and lays out its pages before the current page adapts to the
        // new bounds.
        pagerVC_->view()->setFrame(view()->bounds());
        pagerVC_->layoutPages();
        ui::Rect strip = parallaxView_->frame();
        // Only the height follows the view. The width stays kParallaxWidth, and x is left to the
        // scroll updates.
        strip.height = view()->bounds().height;
        parallaxView_->setFrame(strip);
        if (!pagerVC_->viewControllers().empty()) {
            if (auto page = std::dynamic_pointer_cast<PelmarImageContainerViewController>(
                        pagerVC_->viewControllers().front())) {
                page->layoutForCurrentBounds();
            }
        }
    }
    updateChromeFrames();
}

std::optional<std::string> PelmarImageViewController::closeButtonLabel(
        const std::filesystem::path& appResources, const std::vector<std::string>& languages) {
    auto strings = imageviewer::internal::ViewerLocalizations::find(appResources, languages);
    if (!strings) {
        return std::nullopt;
    }
    return strings->localizedString(kCloseButtonTextKey, "");
}

bool PelmarImageViewController::prefersStatusBarHidden() const {
    auto presenter = presentingViewController();
    // Either the presenter's preference or the viewer's own flag hides the bar.
    return (presenter && presenter->prefersStatusBarHidden()) || hideStatusBar_;
}

void PelmarImageViewController::setImageSource(std::vector<PelmarImageSource> images) {
    images_ = std::move(images);
    // Before the view loads there is nothing to rebuild, because viewDidLoad builds the UI then.
    if (isViewLoaded()) {
        reinitializeUI();
    }
}

void PelmarImageViewController::reinitializeUI() {
    // An out-of-range index is reset, so a startingIndex of 7 with 3 sources becomes 0. With no
    // sources it is also 0, and the emptiness check below prevents indexing.
    if (startingIndex < 0 || startingIndex >= static_cast<std::ptrdiff_t>(images_.size())) {
        startingIndex = 0;
    }
    // The pager, the strip and the chrome are installed once. Later calls only rebuild the pages.
    if (!uiBuilt_) {
        uiBuilt_ = true;
        if (!pagerVC_) {
            pagerVC_ = std::make_shared<ui::PageViewController>(
                    ui::PageViewController::TransitionStyle::Scroll,
                    ui::PageViewController::NavigationOrientation::Horizontal);
        }
        // This is the child containment order: addChild, then adding the child's view, then
        // didMove.
        addChild(pagerVC_);
        pagerVC_->view()->setFrame(view()->bounds());
        view()->addSubview(pagerVC_->view());
        pagerVC_->didMove(this);
        auto scroll = pagerVC_->scrollView();
        scroll->setDelegate(weakSelf());
        parallaxView_->layer()->setBackgroundColor(view()->layer()->backgroundColor());
        parallaxView_->setHidden(true);
        // The strip lives inside the scroll content so it moves with the pages. It stays hidden
        // until a drag starts.
        scroll->addSubview(parallaxView_);
        parallaxView_->setFrame({0, 0, kParallaxWidth, view()->bounds().height});
        if (!usedFor3DTouch) {
            addChromeToUI();
        }
    }
    imageViewControllers_.clear();
    for (const auto& source : images_) {
        auto page = std::make_shared<PelmarImageContainerViewController>();
        page->imgSrc = source;
        // Every page starts with startingIndex rather than its own position. The first page shown
        // is the one at startingIndex, so its value is right, and the data source methods write a
        // neighbour's true index when they hand it out.
        page->pageIndex = static_cast<std::size_t>(startingIndex);
        page->usedFor3DTouch = usedFor3DTouch;
        page->useTransparentBackground = useTransparentBackground;
        page->disableSharingLongPress = disableSharingLongPress;
        page->disableAutoplayForLivePhoto = disableAutoplayForLivePhoto;
        // With several pages the pager owns horizontal swipes, so the page's own horizontal drag
        // is turned off.
        page->disableHorizontalDrag = images_.size() > 1;
        page->imageMaxScale = maxScale;
        imageViewControllers_.push_back(page);
    }
    // Without a data source, a lone page cannot be swiped.
    if (imageViewControllers_.size() > 1) {
        pagerVC_->setDataSource(weakSelf());
    } else {
        pagerVC_->setDataSource({});
    }
    if (!imageViewControllers_.empty()) {
        pagerVC_->setViewControllers(
                {imageViewControllers_[static_cast<std::size_t>(startingIndex)]},
                ui::PageViewController::NavigationDirection::Forward, false);
    }
}

void PelmarImageViewController::addChromeToUI() {
    if (!enableDoneButton) {
        return;
    }
    // One close button, brought back to the front when asked for again.
    if (!doneButton_) {
        doneButton_ = std::make_shared<ui::Button>();
        doneButton_->setImage(ui::Image::named("xmark"), ui::ControlState::Normal);
        doneButton_->setTintColor(ui::Color::white());
        // The label comes from the running program's folder and the preferred languages, and is
        // nullopt when no localizations are found.
        doneButton_->setAccessibilityLabel(
                closeButtonLabel(imageviewer::internal::ViewerLocalizations::mainBundleFolder(),
                                 imageviewer::internal::ViewerLocalizations::preferredLanguages()));
        std::weak_ptr<PelmarImageViewController> weak = weakSelf();
        doneButton_->addTarget(ui::ControlEvent::TouchUpInside, [weak] {
            if (auto self = weak.lock()) {
                self->handleDoneAction();
            }
        });
    }
    view()->addSubview(doneButton_);
    view()->bringSubviewToFront(doneButton_);
    updateChromeFrames();
}

void PelmarImageViewController::updateChromeFrames() {
    if (enableDoneButton && doneButton_) {
        // In the view's own coordinates, inside the sides of its safe area (a turned phone's
        // notch), wherever the view is shown.
        const ui::Rect bounds = view()->bounds();
        const ui::EdgeInsets safe = view()->safeAreaInsets();
        // The left position is 20 points inside the left safe inset. On the right, with a bounds
        // width of 375 and no insets, x is 338, so the 17-point button ends 20 points from the
        // edge.
        const double x =
                showDoneButtonOnLeft ? safe.left + 20 : bounds.x + bounds.width - safe.right - 37;
        // Below a top safe inset, or 20 points down when there is none.
        doneButton_->setFrame({x, safe.top > 0 ? safe.top : 20, 17, 17});
    }
    // The strip is hidden after each layout and shown again only when a drag begins.
    parallaxView_->setHidden(true);
}

void PelmarImageViewController::registerNotifications() {
    auto weak = weakSelf();
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Each observer captures only the weak reference and calls its handler if the controller still
    // exists. The tokens are kept in observers_.
    const auto on = [&](std::string_view name, std::function<void(PelmarImageViewController&)> f) {
        observers_.push_back(center.addObserver(std::string(name), [weak, f] {
            if (auto self = weak.lock()) {
                f(*self);
            }
        }));
    };
    on(NOTE_VC_SHOULD_DISMISS, [](PelmarImageViewController& v) { v.dismiss(); });
    on(NOTE_IMG_FAILED, [](PelmarImageViewController& v) { v.dismiss(); });
    on(NOTE_VC_POPPED, [](PelmarImageViewController& v) { v.handlePop(); });
    on(NOTE_VC_SHOULD_DISMISS_FROM_DRAGGING,
       [](PelmarImageViewController& v) { v.dismissWithoutCustomAnimation(); });
    on(app::AppLifecycle::kDidReceiveMemoryWarningNotification, [](PelmarImageViewController& v) {
        foundation::Log::write("PelmarImageViewer: Dismissing due to memory warning.");
        // This calls the base dismiss directly, skipping the index check and the transition-cancel
        // notification.
        v.ui::ViewController::dismiss(true);
    });
}

std::ptrdiff_t PelmarImageViewController::currentIndex() const {
    if (!pagerVC_ || pagerVC_->viewControllers().empty()) {
        return 0;
    }
    auto page = std::dynamic_pointer_cast<PelmarImageContainerViewController>(
            pagerVC_->viewControllers().front());
    // A page of another type counts as index 0.
    return page ? static_cast<std::ptrdiff_t>(page->pageIndex) : 0;
}

void PelmarImageViewController::dismiss(std::function<void()> completion) {
    // Back on the starting page, the viewer dismisses directly. After paging elsewhere, it first
    // posts the cancel notification.
    if (startingIndex == currentIndex()) {
        modalTransitionStyle_ = PelmarModalTransitionStyle::CrossDissolve;
        ui::ViewController::dismiss(true, std::move(completion));
    } else {
        dismissWithoutCustomAnimation(std::move(completion));
    }
}

void PelmarImageViewController::dismissWithoutCustomAnimation(std::function<void()> completion) {
    foundation::NotificationCenter::defaultCenter().post(NOTE_VC_SHOULD_CANCEL_CUSTOM_TRANSITION,
                                                         std::make_shared<const int64_t>(1));
    modalTransitionStyle_ = PelmarModalTransitionStyle::CrossDissolve;
    ui::ViewController::dismiss(true, std::move(completion));
}

void PelmarImageViewController::handleDoneAction() {
    dismiss();
}

void PelmarImageViewController::handlePop() {
    view()->layer()->setBackgroundColor(ui::Color::black());
    addChromeToUI();
}

void PelmarImageViewController::updateParallaxViewFrame(ui::ScrollView& scrollView) {
    const ui::Rect bounds = scrollView.bounds();
    const double width = bounds.width;
    // A zero width would divide by zero, so the strip is left where it is.
    if (width <= 0) {
        return;
    }
    // Worked example: with a width of 375 and bounds.x of 562.5, page is 1 and fraction is 0.5, so
    // frame.x = 750 − 0.5 × 40 = 730. At fraction 0 the strip's left edge sits exactly on the
    // seam.
    const float page = std::floor(static_cast<float>(bounds.x) / static_cast<float>(width));
    const double fraction = (bounds.x - page * width) / width;
    ui::Rect frame = parallaxView_->frame();
    frame.x = width * (page + 1) - fraction * frame.width;
    parallaxView_->setFrame(frame);
}

std::shared_ptr<ui::ViewController> PelmarImageViewController::viewControllerBefore(
        ui::PageViewController&, const std::shared_ptr<ui::ViewController>& viewController) {
    auto page = std::dynamic_pointer_cast<PelmarImageContainerViewController>(viewController);
    // Returning null at index 0 stops paging backwards. The upper check keeps a stale index from
    // reading past the list.
    if (!page || page->pageIndex == 0 || page->pageIndex > imageViewControllers_.size()) {
        return nullptr;
    }
    auto before = imageViewControllers_[page->pageIndex - 1];
    before->pageIndex = page->pageIndex - 1;
    // Pictures are kept around the page being left, not around the neighbour being returned.
    keepPicturesNear(page);
    return before;
}

std::shared_ptr<ui::ViewController> PelmarImageViewController::viewControllerAfter(
        ui::PageViewController&, const std::shared_ptr<ui::ViewController>& viewController) {
    auto page = std::dynamic_pointer_cast<PelmarImageContainerViewController>(viewController);
    // Returning null at the last page stops paging forwards.
    if (!page || page->pageIndex + 1 >= imageViewControllers_.size()) {
        return nullptr;
    }
    auto after = imageViewControllers_[page->pageIndex + 1];
    after->pageIndex = page->pageIndex + 1;
    keepPicturesNear(page);
    return after;
}

void PelmarImageViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
    // The strip is visible only while the user scrolls between pages.
    parallaxView_->setHidden(false);
}

void PelmarImageViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    updateParallaxViewFrame(scrollView);
}

void PelmarImageViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
    // Once scrolling settles, pictures are kept around the page now on screen.
    if (!pagerVC_->viewControllers().empty()) {
        keepPicturesNear(pagerVC_->viewControllers().front());
    }
}

}  // namespace pelmar
