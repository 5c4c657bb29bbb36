/*
 * Shows the photo albums as a drop-down list: each row has a square thumbnail of the album's first
 * asset, the album's title, and a drawn check mark when the row is selected. AlbumsViewController
 * builds its data source in viewDidLoad from the albums and settings it holds. It tells its
 * delegate about a chosen album or about its own dismissal. DropdownTransitionDelegate hands out a
 * DropdownPresentationController, which places the list under the anchor's navigation bar and lays
 * a clear tap-catching view beneath it. It also hands out a DropdownAnimator, which grows the
 * list's height from zero when presenting and shrinks it back when dismissing.
 */
#include "pelmar/picker/AlbumsViewController.h"

#include <algorithm>

#include "pelmar/platform/photos/Asset.h"
#include "pelmar/platform/ui/GraphicsContext.h"
#include "pelmar/platform/ui/Image.h"
#include "pelmar/platform/ui/Layer.h"
#include "pelmar/platform/ui/NavigationBar.h"
#include "pelmar/platform/ui/NavigationController.h"
#include "pelmar/platform/ui/Screen.h"
#include "pelmar/platform/ui/TapGestureRecognizer.h"
#include "pelmar/platform/ui/TransitionContext.h"

namespace pelmar {

namespace {

// Sizes are in points. A row is kThumbnail + 2 * kMargin = 100 tall, which leaves 8 above and
// below the thumbnail.
constexpr double kThumbnail = 84;
constexpr double kMargin = 8;
// The check mark's room at the row's right edge, and the mark itself.
constexpr double kAccessoryWidth = 40;
constexpr ui::Size kCheckmark{14, 11};
constexpr double kCheckmarkLine = 2;

// The list's root view: the table fills it, the hairline runs along its bottom edge.
class AlbumsRootView : public ui::View {
public:
    AlbumsRootView(std::shared_ptr<ui::TableView> table, std::shared_ptr<ui::View> line)
        : table_(std::move(table)), line_(std::move(line)) {}

    // The hairline is 0.5 tall along the bottom edge and covers the table there, because
    // viewDidLoad adds it after the table.
    void layoutSubviews() override {
        const ui::Rect b = bounds();
        table_->setFrame({0, 0, b.width, b.height});
        line_->setFrame({0, b.height - 0.5, b.width, 0.5});
    }

private:
    std::shared_ptr<ui::TableView> table_;
    std::shared_ptr<ui::View> line_;
};

}  // namespace

// The root view only keeps the table and the line for layout; viewDidLoad is what adds them as
// subviews.
void AlbumsViewController::loadView() {
    setView(std::make_shared<AlbumsRootView>(tableView_, lineView_));
}

// Created and added to the cell on first use, and the same view is returned afterwards, so
// prepareForReuse, layoutSubviews and the image callback can call this freely.
const std::shared_ptr<ui::ImageView>& AlbumCell::albumImageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ui::ImageView>();
        imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
        imageView_->setClipsToBounds(true);
        addSubview(imageView_);
    }
    return imageView_;
}

const std::shared_ptr<ui::Label>& AlbumCell::albumTitleLabel() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<ui::Label>();
        // A long title wraps onto as many lines as the row has room for.
        titleLabel_->setNumberOfLines(0);
        titleLabel_->setLineBreakMode(ui::LineBreakMode::ByWordWrapping);
        addSubview(titleLabel_);
    }
    return titleLabel_;
}

void AlbumCell::setTitle(const std::string& title, const TextAttributes& attributes) {
    albumTitleLabel()->setText(title);
    albumTitleLabel()->setFont(attributes.font);
    albumTitleLabel()->setTextColor(attributes.foregroundColor);
    titleAttributes_ = attributes;
}

// A reused cell must show nothing of its last row until cellForRow fills it in; its thumbnail may
// arrive late or not at all.
void AlbumCell::prepareForReuse() {
    ItemCell::prepareForReuse();
    albumImageView()->setImage(nullptr);
    albumTitleLabel()->setText("");
}

// Selection changes the title's width, so layout is redone at once, and the cell is redrawn so
// draw adds or removes the check mark.
void AlbumCell::setSelected(bool selected) {
    ItemCell::setSelected(selected);
    // The title makes room for the check mark, or takes it back.
    setNeedsLayout();
    layoutIfNeeded();
    setNeedsDisplay();
}

// Example, a selected row 320 wide: the image sits at (8, 8, 84, 84), and the title starts at 100
// and is 320 - 24 - 84 - 40 = 172 wide (212 when unselected). max keeps the title's width at 0 on
// a row narrower than the fixed parts.
void AlbumCell::layoutSubviews() {
    ItemCell::layoutSubviews();
    const ui::Rect b = bounds();
    const double accessory = isSelected() ? kAccessoryWidth : 0;
    albumImageView()->setFrame({kMargin, kMargin, kThumbnail, kThumbnail});
    albumTitleLabel()->setFrame({kMargin * 2 + kThumbnail, 0,
                                 std::max(0.0, b.width - kMargin * 3 - kThumbnail - accessory),
                                 b.height});
}

// Centres the mark in the accessory strip: x = right edge - (40 + 14) / 2 = right - 27, so the
// 14-wide mark is centred on right - 20. It is also centred vertically.
ui::Rect AlbumCell::checkmarkRect() const {
    const ui::Rect b = bounds();
    return {b.x + b.width - (kAccessoryWidth + kCheckmark.width) / 2,
            b.y + (b.height - kCheckmark.height) / 2, kCheckmark.width, kCheckmark.height};
}

// Strokes a tick in the tint colour: from 55% down the left side to the bottom edge at 35% across,
// then up to the top-right corner.
void AlbumCell::draw(ui::GraphicsContext& context) {
    if (!isSelected()) {
        return;
    }
    const ui::Rect r = checkmarkRect();
    context.setStrokeColor(effectiveTintColor());
    context.setLineWidth(kCheckmarkLine);
    context.moveTo({r.x, r.y + r.height * 0.55});
    context.lineTo({r.x + r.width * 0.35, r.y + r.height});
    context.lineTo({r.x + r.width, r.y});
    context.strokePath();
}

// scale turns the 84-point thumbnail into pixels for the image request; for example, at scale 3
// the request is 252 x 252.
AlbumsTableViewDataSource::AlbumsTableViewDataSource(std::vector<photos::AssetCollectionPtr> albums,
                                                     double scale)
    : albums_(std::move(albums)),
      scale_(scale),
      imageManager_(photos::ImageManager::defaultManager()) {}

std::shared_ptr<ui::ItemCell> AlbumsTableViewDataSource::cellForRow(ui::TableView& table,
                                                                    ui::IndexPath path) {
    // The cast relies on viewDidLoad having registered AlbumCell under this identifier.
    auto cell =
            std::static_pointer_cast<AlbumCell>(table.dequeueReusableCell(AlbumCell::kIdentifier));
    // at() throws for a row past the end of the album list.
    const auto& album = albums_.at(static_cast<std::size_t>(path.item));
    cell->setTitle(album->localizedTitle().value_or(""),
                   settings_->theme()->albumTitleAttributes());
    // The cell now belongs to this row, picture or not: a late thumbnail for the row it showed
    // before must not land on it.
    cell->setTag(static_cast<int>(path.item) + 1);
    // row is the tag just set. The image callback compares the cell's tag on arrival with it, so a
    // picture that arrives after the cell has moved to another row is dropped.
    const int row = cell->tag();
    // A copy of the settings' asset fetch options, limited to one result: only the album's first
    // asset, in those options' order, is fetched for the thumbnail.
    photos::FetchOptions options = *settings_->fetch()->assets()->options();
    options.fetchLimit = 1;
    const auto first = photos::Asset::fetchAssets(*album, &options).firstObject();
    // An empty album keeps the image that prepareForReuse cleared.
    if (!first) {
        return cell;
    }
    const photos::ImageRequestOptions request = settings_->fetch()->preview()->photoOptions();
    // A weak pointer, so a pending request does not keep a cell alive after the table lets it go.
    std::weak_ptr<AlbumCell> weak = cell;
    imageManager_->requestImage(
            first, {kThumbnail * scale_, kThumbnail * scale_}, photos::ImageContentMode::AspectFill,
            request, [weak, row](std::shared_ptr<image::Bitmap> bitmap, const auto&) {
                auto c = weak.lock();
                // A reused row shows only its own album's picture.
                if (bitmap && c && c->tag() == row) {
                    c->albumImageView()->setImage(ui::Image::fromBitmap(std::move(bitmap)));
                }
            });
    return cell;
}

AlbumsViewController::AlbumsViewController()
    : tableView_(std::make_shared<ui::TableView>()), lineView_(std::make_shared<ui::View>()) {}

// Works before or after the view loads: before, viewDidLoad passes settings_ on; after, the
// existing data source is updated here.
void AlbumsViewController::setSettings(std::shared_ptr<Settings> settings) {
    settings_ = settings;
    if (dataSource_) {
        dataSource_->setSettings(std::move(settings));
    }
}

// settings_ is dereferenced here, so setSettings must be called before the view loads.
// shared_from_this also requires the controller to be owned by a shared_ptr.
void AlbumsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The data source receives its own copy of albums_ as it stands now, while didSelectRow keeps
    // indexing the controller's list.
    dataSource_ = std::make_shared<AlbumsTableViewDataSource>(albums_, ui::Screen::main().scale());
    dataSource_->setSettings(settings_);
    auto root = view();
    tableView_->setRowHeight(kThumbnail + 2 * kMargin);
    tableView_->registerCell(AlbumCell::kIdentifier, [] { return std::make_shared<AlbumCell>(); });
    tableView_->setDataSource(dataSource_);
    tableView_->setDelegate(std::dynamic_pointer_cast<AlbumsViewController>(shared_from_this()));
    tableView_->layer()->setBackgroundColor(settings_->theme()->dropDownBackgroundColor());
    root->addSubview(tableView_);
    lineView_->layer()->setBackgroundColor(ui::Color{0.5, 0.5, 0.5, 1});
    // Added after the table, so the hairline draws on top of it.
    root->addSubview(lineView_);
    tableView_->reloadData();
}

void AlbumsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Only a dismissal of this controller is reported, and only to a delegate that still exists.
    if (isBeingDismissed()) {
        if (auto d = delegate_.lock()) {
            d->didDismissAlbumsViewController(*this);
        }
    }
}

// Rows outside the album list are ignored here, whereas cellForRow's at() would throw for them.
void AlbumsViewController::didSelectRow(ui::TableView&, ui::IndexPath path) {
    if (path.item < 0 || static_cast<std::size_t>(path.item) >= albums_.size()) {
        return;
    }
    if (auto d = delegate_.lock()) {
        d->albumsViewControllerDidSelectAlbum(*this, albums_[static_cast<std::size_t>(path.item)]);
    }
}

DropdownPresentationController::DropdownPresentationController(
        const std::shared_ptr<ui::ViewController>& presented,
        const std::shared_ptr<ui::ViewController>& presenting,
        std::weak_ptr<ui::ViewController> source)
    : PresentationController(presented, presenting),
      backgroundView_(std::make_shared<ui::View>()),
      source_(std::move(source)) {
    backgroundView_->layer()->setBackgroundColor(ui::Color::clear());
    // A tap anywhere on the clear background dismisses the list through the presenting controller.
    backgroundView_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
            [this](ui::TapGestureRecognizer&) { backgroundTapped(); }));
}

void DropdownPresentationController::backgroundTapped() {
    if (auto presenting = presentingViewController()) {
        presenting->dismiss(true);
    }
}

DropdownPresentationController::~DropdownPresentationController() {
    // The tap on the background refers to this controller.
    backgroundView_->removeFromSuperview();
}

// A cancelled dismissal leaves the background in place, because the list is still showing.
void DropdownPresentationController::dismissalTransitionDidEnd(bool completed) {
    if (completed) {
        backgroundView_->removeFromSuperview();
    }
}

void DropdownPresentationController::presentationTransitionWillBegin() {
    if (auto container = containerView()) {
        // Over the screens below (a tap anywhere outside the list closes it) and under the list,
        // which the transition adds after this.
        backgroundView_->setFrame(container->bounds());
        container->addSubview(backgroundView_);
    }
    // Dropped from under a navigation bar, the list wears the bar's tint (set here, as the list
    // opens, rather than each time its frame is asked for).
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(anchor());
    auto presented = presentedViewController();
    if (navigation && presented && !navigation->isNavigationBarHidden()) {
        presented->view()->layer()->setBackgroundColor(navigation->navigationBar()->barTintColor());
    }
}

// The list hangs from the source controller while it lives, and otherwise from the presenting
// controller.
std::shared_ptr<ui::ViewController> DropdownPresentationController::anchor() const {
    if (auto source = source_.lock()) {
        return source;
    }
    return presentingViewController();
}

// Example: with the bar at y 20 and 44 tall in the window, the list's top is 64, and its x is the
// anchor view's left edge in the container. Without a visible bar the list sits at the container's
// safe-area top-left. An empty rect is returned until the container and the anchor's view both
// exist.
ui::Rect DropdownPresentationController::frameOfPresentedViewInContainerView() const {
    auto container = containerView();
    // A child that asks for the list has it presented by an ancestor: the list still drops from
    // the child's own bar, within the child's width.
    auto from = anchor();
    if (!container || !from || !from->isViewLoaded()) {
        return {};
    }
    auto fromView = from->view();
    const double width = fromView->bounds().width;
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(from);
    if (navigation && !navigation->isNavigationBarHidden()) {
        auto bar = navigation->navigationBar();
        const ui::Rect barInWindow = bar->convertTo(bar->bounds(), nullptr);
        const ui::Point origin = fromView->convertTo(ui::Point{0, 0}, container.get());
        return {origin.x, barInWindow.y + barInWindow.height, width, kDropDownHeight};
    }
    const auto insets = container->safeAreaInsets();
    return {insets.left, insets.top, width, kDropDownHeight};
}

// Presenting adds the To view to the container and opens it from zero height at its final frame;
// dismissing shrinks the From view from its current frame to zero height. x, y and width stay
// fixed in both directions.
void DropdownAnimator::animateTransition(ui::TransitionContext& context) {
    const bool presenting = context_ == Context::Present;
    const auto key = presenting ? ui::TransitionContext::Key::To : ui::TransitionContext::Key::From;
    auto view = context.view(key);
    auto container = context.containerView();
    if (!view) {
        // With no view to animate, the transition completes at once, reporting success unless it
        // was cancelled.
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    if (presenting && container) {
        container->addSubview(view);
    }
    const ui::Rect final = presenting ? context.finalFrame(key) : view->frame();
    view->setFrame(presenting ? ui::Rect{final.x, final.y, final.width, 0} : final);
    // Holds the context alive until the completion block runs.
    auto shared = context.shared_from_this();
    ui::View::animate(
            transitionDuration(context),
            [view, final, presenting] {
                view->setFrame(presenting ? final : ui::Rect{final.x, final.y, final.width, 0});
                view->layoutIfNeeded();
            },
            [shared](bool finished) {
                // The transition counts as complete only if the animation finished and the
                // transition was not cancelled.
                shared->completeTransition(finished && !shared->transitionWasCancelled());
            });
}

std::shared_ptr<ui::AnimatedTransitioning>
DropdownTransitionDelegate::animationControllerForPresented(
        const std::shared_ptr<ui::ViewController>&, const std::shared_ptr<ui::ViewController>&) {
    return std::make_shared<DropdownAnimator>(DropdownAnimator::Context::Present);
}

std::shared_ptr<ui::AnimatedTransitioning>
DropdownTransitionDelegate::animationControllerForDismissed(
        const std::shared_ptr<ui::ViewController>&) {
    return std::make_shared<DropdownAnimator>(DropdownAnimator::Context::Dismiss);
}

// Each presentation gets a new controller that carries the same source to anchor the list to.
std::shared_ptr<ui::PresentationController> DropdownTransitionDelegate::presentationController(
        const std::shared_ptr<ui::ViewController>& presented,
        const std::shared_ptr<ui::ViewController>& presenting) {
    return std::make_shared<DropdownPresentationController>(presented, presenting, source_);
}

}  // namespace pelmar
