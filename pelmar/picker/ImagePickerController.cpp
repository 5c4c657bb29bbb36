/*
 * Builds and runs the photo picker. create wires the buttons and the album drop-down through weak
 * references once the shared pointer exists. viewDidLoad shares the settings with the grid and
 * album list, styles the album button, puts the grid on the stack and shows the first non-empty
 * album. Grid events come back here to enforce the limit, refresh the Done title and reach the
 * delegate. Done, Cancel and a swipe all go through resultDelivered_, so a picker that leaves by
 * itself reports only once.
 */
#include "pelmar/picker/ImagePickerController.h"

#include <algorithm>
#include <numbers>

#include "pelmar/picker/AssetCollectionViewCell.h"
#include "pelmar/picker/PreviewViewController.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/photos/PhotoLibrary.h"
#include "pelmar/platform/ui/Layer.h"
#include "pelmar/platform/ui/NavigationBar.h"
#include "pelmar/platform/ui/NavigationItem.h"

namespace pelmar {

namespace {

// Length of each half-turn of the album button's arrow.
constexpr double kArrowSeconds = 0.3;

}  // namespace

ImagePickerController::ImagePickerController(std::vector<photos::AssetPtr> selectedAssets)
    : settings_(std::make_shared<Settings>()),
      albumButton_(std::make_shared<ui::Button>()),
      assetStore_(std::make_shared<AssetStore>(std::move(selectedAssets))),
      grid_(std::make_shared<AssetsViewController>(assetStore_)),
      albumList_(std::make_shared<AlbumsViewController>()),
      dropdown_(std::make_shared<DropdownTransitionDelegate>()),
      zoom_(std::make_shared<ZoomTransitionDelegate>()) {}

std::shared_ptr<ImagePickerController> ImagePickerController::create(
        std::vector<photos::AssetPtr> selectedAssets) {
    auto picker = std::shared_ptr<ImagePickerController>(
            new ImagePickerController(std::move(selectedAssets)));
    // The closures hold the picker weakly: the picker owns these buttons, so a strong capture
    // would keep it alive through them.
    std::weak_ptr<ImagePickerController> weak = picker;
    picker->doneButton_ = std::make_shared<ui::BarButtonItem>("", [weak] {
        if (auto self = weak.lock()) {
            self->doneButtonPressed();
        }
    });
    picker->doneButton_->setStyle(ui::BarButtonItem::Style::Done);
    picker->cancelButton_ =
            std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Cancel, [weak] {
                if (auto self = weak.lock()) {
                    self->cancelButtonPressed();
                }
            });
    // The album list drops from this picker's bar, whoever carries out its presentation.
    picker->dropdown_->setSource(weak);
    picker->albumButton_->addTarget(ui::ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock()) {
            self->albumsButtonPressed();
        }
    });
    return picker;
}

void ImagePickerController::viewDidLoad() {
    NavigationController::viewDidLoad();
    // Made from shared_from_this, so viewDidLoad needs a picker built through create().
    auto self = std::static_pointer_cast<ImagePickerController>(shared_from_this());
    albumList_->setSettings(settings_);
    grid_->setSettings(settings_);
    albumList_->setDelegate(self);
    grid_->setDelegate(self);
    view()->layer()->setBackgroundColor(settings_->theme()->backgroundColor());
    setDelegate(zoom_);
    // The title and the arrow in the button's tint, the title in the system font of 16 points
    // shrinking to fit, the arrow after it.
    const ui::Color tint = albumButton_->tintColor().value_or(PickerColors::defaultTintColor());
    albumButton_->setTitleColor(tint, ui::ControlState::Normal);
    albumButton_->setTitleFont(ui::Font::systemFont(16));
    albumButton_->setTitleAdjustsFontSizeToFitWidth(true);
    auto arrow = std::make_shared<ArrowView>(ui::Rect{0, 0, 8, 8});
    arrow->layer()->setBackgroundColor(ui::Color::clear());
    arrow->setStrokeColor(tint);
    albumButton_->setImage(arrow->asImage(), ui::ControlState::Normal);
    // Forced right-to-left puts the arrow image after the title whatever the language.
    albumButton_->setSemanticContentAttribute(ui::SemanticContentAttribute::ForceRightToLeft);
    auto item = grid_->navigationItem();
    item->setTitleView(albumButton_);
    item->setRightBarButtonItems({doneButton_});
    item->setLeftBarButtonItems({cancelButton_});
    // The bar takes the grid's items when the grid goes on the stack.
    setViewControllers({grid_}, false);
    navigationBar()->setTranslucent(false);
    // A bar tint set by the host is kept.
    if (!navigationBar()->barTintColor()) {
        navigationBar()->setBarTintColor(PickerColors::systemBackgroundColor());
    }
    // Both buttons show the starting state: a preselection passed to create already counts on
    // Done.
    updatedDoneButton();
    updateAlbumButton();
    const auto& list = albums();
    if (!list.empty()) {
        // The grid opens on the first album found.
        select(*list.front());
    }
}

const std::vector<photos::AssetCollectionPtr>& ImagePickerController::albums() {
    if (!albums_) {
        // A copy of the asset options with a limit of one, since each album's fetch only needs to
        // learn whether it has any asset.
        photos::FetchOptions options = *settings_->fetch()->assets()->options();
        options.fetchLimit = 1;
        std::vector<photos::AssetCollectionPtr> found;
        for (const auto& result : settings_->fetch()->album()->fetchResults()) {
            for (const auto& album : result) {
                if (photos::Asset::fetchAssets(*album, &options).count() > 0) {
                    found.push_back(album);
                }
            }
        }
        // Stored even when empty, so the fetch runs once; setAlbums replaces it.
        albums_ = std::move(found);
    }
    return *albums_;
}

void ImagePickerController::deselect(const photos::Asset& asset) {
    assetStore_->remove(asset);
    grid_->unselect(asset);
    updatedDoneButton();
}

void ImagePickerController::updatedDoneButton() {
    // With doneButtonTitle_ "Done" and 3 selected the title reads "Done (3)"; with none selected
    // it is plain "Done". Done is enabled only from the selection minimum up, so it is disabled at
    // 0 when the minimum is 1.
    const int64_t n = assetStore_->count();
    doneButton_->setTitle(n == 0 ? doneButtonTitle_
                                 : doneButtonTitle_ + " (" + std::to_string(n) + ")");
    doneButton_->setEnabled(n >= settings_->selection()->min());
}

void ImagePickerController::updateAlbumButton() {
    // Hidden with fewer than two albums, as there is nothing to choose.
    albumButton_->setHidden(albums().size() < 2);
}

void ImagePickerController::select(const photos::AssetCollection& album) {
    grid_->showAssets(album);
    // The trailing space keeps the title off the arrow; an album without a title shows just the
    // space.
    albumButton_->setTitle(album.localizedTitle().value_or("") + " ");
    albumButton_->sizeToFit();
    // A bar that shows the button fits it between Cancel and Done again.
    if (auto bar = albumButton_->superview()) {
        bar->setNeedsLayout();
        bar->layoutIfNeeded();
    }
}

void ImagePickerController::albumsButtonPressed() {
    albumList_->setAlbums(albums());
    albumList_->setTransitioningDelegate(dropdown_);
    albumList_->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    // The arrow turns as the list opens and again in didDismissAlbumsViewController, so it points
    // back afterwards.
    rotateButtonArrow();
    present(albumList_, true);
}

void ImagePickerController::rotateButtonArrow() {
    std::weak_ptr<ImagePickerController> weak =
            std::static_pointer_cast<ImagePickerController>(shared_from_this());
    ui::View::animate(kArrowSeconds, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto& arrow = self->albumButton_->imageView();
        // Each call adds half a turn (pi) to the current transform, so two calls bring the arrow
        // back to where it was.
        arrow->setTransform(
                arrow->transform().concatenating(ui::AffineTransform::rotation(std::numbers::pi)));
    });
}

void ImagePickerController::doneButtonPressed() {
    if (resultDelivered_) {
        return;
    }
    const bool dismisses = settings_->dismiss()->enabled();
    // The flag is set before the delegate runs, so a press the delegate causes is already ignored.
    // It stays false when the host must take the picker away, which lets later presses through.
    resultDelivered_ = dismisses && leavesWhenDismissed();
    if (auto d = delegate_.lock()) {
        d->imagePickerDidFinishWithAssets(*this, assetStore_->assets());
    }
    if (dismisses) {
        // The delegate hears the result before the dismissal starts.
        dismiss(true);
    }
}

void ImagePickerController::cancelButtonPressed() {
    if (resultDelivered_) {
        return;
    }
    const bool dismisses = settings_->dismiss()->enabled();
    // Cancel follows the same once-only rule as Done.
    resultDelivered_ = dismisses && leavesWhenDismissed();
    if (auto d = delegate_.lock()) {
        d->imagePickerDidCancelWithAssets(*this, assetStore_->assets());
    }
    if (dismisses) {
        dismiss(true);
    }
}

bool ImagePickerController::leavesWhenDismissed() {
    // Only a picker that leaves by itself acts once; otherwise (dismissal off, or a picker held
    // by the window's root screen or by a screen that presents another) the host takes it away
    // and every press until then reaches the delegate. A dismissal goes to the top of the
    // parents, which leaves only when it was presented and presents nothing above it.
    std::shared_ptr<ui::ViewController> top = shared_from_this();
    // Climbs to the outermost parent, since that is what a dismissal takes away.
    while (auto parent = top->parent()) {
        top = std::move(parent);
    }
    // A root screen has no presenter, and a screen presenting another would only drop what sits
    // above it.
    return top->presentingViewController() && !top->presentedViewController();
}

bool ImagePickerController::presentationControllerShouldDismiss() {
    // Both switches must be on: with dismissal off, the swipe is refused too.
    return settings_->dismiss()->enabled() && settings_->dismiss()->allowSwipe();
}

void ImagePickerController::presentationControllerDidDismiss() {
    if (auto d = delegate_.lock()) {
        d->imagePickerDidCancelWithAssets(*this, assetStore_->assets());
    }
}

bool ImagePickerController::swipeToDismiss() {
    // A swipe after Done or Cancel has delivered, or with swipes refused, leaves the picker in
    // place.
    if (resultDelivered_ || !presentationControllerShouldDismiss()) {
        return false;
    }
    // Set before dismissing, so Done or Cancel pressed during the animation is ignored.
    resultDelivered_ = true;
    std::weak_ptr<ImagePickerController> weak =
            std::static_pointer_cast<ImagePickerController>(shared_from_this());
    // The cancel is reported in the completion, after the picker has gone, and only if the picker
    // still exists.
    dismiss(true, [weak] {
        if (auto self = weak.lock()) {
            self->presentationControllerDidDismiss();
        }
    });
    return true;
}

void ImagePickerController::imagePickerDidSelectAsset(ImagePickerController&,
                                                      const photos::AssetPtr& asset) {
    // An unset callback makes the event a no-op.
    if (onSelection) {
        onSelection(asset);
    }
}

void ImagePickerController::imagePickerDidDeselectAsset(ImagePickerController&,
                                                        const photos::AssetPtr& asset) {
    if (onDeselection) {
        onDeselection(asset);
    }
}

void ImagePickerController::imagePickerDidFinishWithAssets(
        ImagePickerController&, const std::vector<photos::AssetPtr>& assets) {
    if (onFinish) {
        onFinish(assets);
    }
}

void ImagePickerController::imagePickerDidCancelWithAssets(
        ImagePickerController&, const std::vector<photos::AssetPtr>& assets) {
    if (onCancel) {
        onCancel(assets);
    }
}

void ImagePickerController::assetsViewControllerDidSelectAsset(AssetsViewController&,
                                                               const photos::AssetPtr& asset) {
    auto selection = settings_->selection();
    // With unselect-on-max and max 3, a store holding 4 drops its oldest asset, unmarks it in the
    // grid and reports that deselection before the selection is reported.
    if (selection->unselectOnReachingMax() && assetStore_->count() > selection->max()) {
        if (auto dropped = assetStore_->removeFirst()) {
            grid_->unselect(*dropped);
            if (auto d = delegate_.lock()) {
                d->imagePickerDidDeselectAsset(*this, dropped);
            }
        }
    }
    updatedDoneButton();
    if (auto d = delegate_.lock()) {
        d->imagePickerDidSelectAsset(*this, asset);
    }
    // The limit is reported whenever the count reaches or passes max, so with 3 of 3 chosen every
    // further selection reports it again.
    if (assetStore_->count() >= selection->max()) {
        if (auto d = delegate_.lock()) {
            d->imagePickerDidReachSelectionLimit(*this, assetStore_->count());
        }
    }
}

void ImagePickerController::assetsViewControllerDidDeselectAsset(AssetsViewController&,
                                                                 const photos::AssetPtr& asset) {
    // Only the Done button and the delegate are updated; the store is not touched here.
    updatedDoneButton();
    if (auto d = delegate_.lock()) {
        d->imagePickerDidDeselectAsset(*this, asset);
    }
}

void ImagePickerController::assetsViewControllerDidLongPressCell(AssetsViewController&,
                                                                 AssetCollectionViewCell& cell,
                                                                 const photos::AssetPtr& asset) {
    auto preview = PreviewBuilder::createPreviewController(asset, settings_);
    // The zoom delegate, made the stack's delegate in viewDidLoad, animates between the cell's
    // image and the preview's image.
    zoom_->setZoomedOutView(cell.imageView());
    zoom_->setZoomedInView(preview->imageView());
    push(preview, true);
}

void ImagePickerController::albumsViewControllerDidSelectAlbum(
        AlbumsViewController& list, const photos::AssetCollectionPtr& album) {
    select(*album);
    // The grid already shows the chosen album when the list starts closing.
    list.dismiss(true);
}

void ImagePickerController::didDismissAlbumsViewController(AlbumsViewController&) {
    rotateButtonArrow();
}

std::set<Settings::Fetch::Assets::MediaTypes> mediaTypesFor(const std::vector<std::string>& types) {
    using M = Settings::Fetch::Assets::MediaTypes;
    // Matching is exact, so "Video" or "images" is ignored, and a list with neither word gives
    // images only.
    const bool video = std::find(types.begin(), types.end(), "video") != types.end();
    const bool picture = std::find(types.begin(), types.end(), "image") != types.end();
    if (video && picture) {
        return {M::Image, M::Video};
    }
    if (video) {
        return {M::Video};
    }
    return {M::Image};
}

void presentImagePicker(const std::shared_ptr<ui::ViewController>& presenter,
                        int64_t max,
                        const std::vector<std::string>& mediaTypes,
                        float maxDuration,
                        bool animated,
                        std::function<void(const photos::AssetPtr&)> select,
                        std::function<void(const photos::AssetPtr&)> deselect,
                        std::function<void(const std::vector<photos::AssetPtr>&)> cancel,
                        std::function<void(const std::vector<photos::AssetPtr>&)> finish,
                        std::function<void()> completion) {
    // Held weakly, so a presenter gone before access is answered is not kept alive; open then does
    // nothing.
    std::weak_ptr<ui::ViewController> weakPresenter = presenter;
    auto open = [weakPresenter, max, mediaTypes, maxDuration, animated, select, deselect, cancel,
                 finish, completion] {
        auto presenting = weakPresenter.lock();
        if (!presenting) {
            return;
        }
        // Each opening builds a picker with no preselected assets.
        auto picker = ImagePickerController::create({});
        auto settings = picker->settings();
        // A limit below one would drop every selection the moment it is made.
        settings->selection()->setMax(std::max<int64_t>(1, max));
        settings->theme()->setSelectionStyle(Settings::SelectionStyle::Numbered);
        settings->fetch()->assets()->setSupportedMediaTypes(mediaTypesFor(mediaTypes));
        settings->fetch()->assets()->setMaxDuration(maxDuration);
        settings->selection()->setUnselectOnReachingMax(true);
        picker->onSelection = select;
        picker->onDeselection = deselect;
        picker->onCancel = cancel;
        picker->onFinish = finish;
        // The callbacks are reached through the picker's own delegate calls.
        picker->setImagePickerDelegate(picker);
        picker->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        presenting->present(picker, animated, completion);
    };
    photos::PhotoLibrary::requestAuthorization([open](photos::AuthorizationStatus status) {
        if (status == photos::AuthorizationStatus::Authorized) {
            // The answer may come off the main thread, so the picker is built and presented on the
            // main queue.
            dispatch::Queue::main()->async(open);
            return;
        }
        // Any other status only logs its numeric value; no callback runs.
        foundation::Log::write("Photo library access not granted (status "
                               + std::to_string(static_cast<int>(status)) + "); picker not shown");
    });
}

}  // namespace pelmar
