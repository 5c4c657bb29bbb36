/*
 * Builds the grid's cells. The base cell stacks the thumbnail, a translucent overlay and the
 * numbered badge. It adds them once through ensureSubviews, called from layout or setSettings, and
 * frames them on each layout pass. The video subclass hangs a gradient carrying the duration label
 * inside the image view. setSelected updates the accessibility label and fades the badge and
 * overlay, either at once or with a shrink-and-restore bounce. prepareForReuse returns a recycled
 * cell to the unselected, imageless state before its data source fills it again.
 */
#include "pelmar/picker/AssetCollectionViewCell.h"

#include <algorithm>

#include "pelmar/picker/SelectionView.h"
#include "pelmar/picker/internal/Animations.h"
#include "pelmar/platform/ui/AffineTransform.h"
#include "pelmar/platform/ui/Layer.h"

namespace pelmar {

namespace {

// Sizes and offsets are in points; the bounce time is per half, so a full bounce lasts 0.2 s.
constexpr double kBadgeSide = 25;
constexpr double kBadgeMargin = 4;
constexpr double kOverlayAlpha = 0.3;
constexpr double kBounceSeconds = 0.1;
constexpr double kBounceScale = 0.95;
constexpr double kGradientHeight = 30;
constexpr double kLabelLead = 8;
constexpr double kLabelInset = 4;

}  // namespace

AssetCollectionViewCell::AssetCollectionViewCell()
    : imageView_(std::make_shared<ui::ImageView>()),
      overlay_(std::make_shared<ui::View>()),
      selectionView_(std::make_shared<SelectionView>()) {
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    imageView_->setClipsToBounds(true);
    // The overlay and badge start fully transparent; they only become subviews later, in
    // ensureSubviews.
    applySelectionAlphas(false);
    setAccessibilityLabel("select image");
}

void AssetCollectionViewCell::layoutSubviews() {
    ItemCell::layoutSubviews();
    ensureSubviews();
    const ui::Rect b = bounds();
    imageView_->setFrame({0, 0, b.width, b.height});
    overlay_->setFrame({0, 0, b.width, b.height});
    // For a 100 by 100 cell the badge frame is (71, 71, 25, 25), which leaves it 4 points clear of
    // the right and bottom edges.
    selectionView_->setFrame({b.width - kBadgeMargin - kBadgeSide,
                              b.height - kBadgeMargin - kBadgeSide, kBadgeSide, kBadgeSide});
}

void AssetCollectionViewCell::ensureSubviews() {
    // The flag makes repeated calls from layoutSubviews and setSettings add each view only once,
    // in this bottom-to-top order.
    if (!subviewsAdded_) {
        // Later ones lie on top.
        addSubview(imageView_);
        addSubview(overlay_);
        addSubview(selectionView_);
        overlay_->layer()->setBackgroundColor(PickerColors::systemOverlayColor());
        selectionView_->layer()->setBackgroundColor(ui::Color::clear());
        subviewsAdded_ = true;
    }
}

void AssetCollectionViewCell::setSettings(std::shared_ptr<Settings> settings) {
    ensureSubviews();
    setNeedsLayout();
    // Adds and lays out the subviews before the settings reach the badge.
    layoutIfNeeded();
    settings_ = settings;
    selectionView_->setSettings(std::move(settings));
}

void AssetCollectionViewCell::setSelectionIndex(std::optional<int64_t> index) {
    selectionIndex_ = index;
    selectionView_->setSelectionIndex(index);
}

void AssetCollectionViewCell::applySelectionAlphas(bool selected) {
    selectionView_->setAlpha(selected ? 1 : 0);
    overlay_->setAlpha(selected ? kOverlayAlpha : 0);
}

void AssetCollectionViewCell::setSelected(bool selected) {
    // Measured before the base call, which changes isSelected(); setting the same state again
    // leaves the label and alphas untouched.
    const bool changed = selected != isSelected();
    ItemCell::setSelected(selected);
    if (!changed) {
        return;
    }
    setAccessibilityLabel(selected ? "deselect image" : "select image");
    if (!picker::internal::animationsEnabled()) {
        applySelectionAlphas(selected);
        return;
    }
    // The completion holds the cell only weakly and skips the restore if the cell is gone; the
    // restore animation then holds it strongly for its 0.1 s.
    std::weak_ptr<ui::View> weak = shared_from_this();
    ui::View::animate(
            kBounceSeconds,
            [this, selected] {
                applySelectionAlphas(selected);
                // The first half fades to the new alphas while shrinking to 95%; the completion's
                // animation scales back to 1.
                setTransform(ui::AffineTransform::scale(kBounceScale, kBounceScale));
            },
            [weak](bool) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                ui::View::animate(kBounceSeconds,
                                  [self] { self->setTransform(ui::AffineTransform::scale(1, 1)); });
            });
}

void AssetCollectionViewCell::prepareForReuse() {
    ItemCell::prepareForReuse();
    imageView_->setImage(nullptr);
    setSelectionIndex(std::nullopt);
    // Applied directly, so a reused cell never animates from its previous selection.
    applySelectionAlphas(false);
    setAccessibilityLabel("select image");
}

VideoCollectionViewCell::VideoCollectionViewCell()
    : gradientView_(std::make_shared<GradientView>()),
      durationLabel_(std::make_shared<ui::Label>()) {
    // A placeholder; cellForItem sets the real duration on each dequeue.
    durationLabel_->setText("0:03");
    durationLabel_->setTextAlignment(ui::TextAlignment::Right);
    durationLabel_->setTextColor(ui::Color::white());
    durationLabel_->setFont(ui::Font::boldSystemFont(12));
    gradientView_->setColors(std::vector<ui::Color>{ui::Color::clear(), ui::Color::black()});
    // Clear at the top, black from 70% down: on the 30-point strip, solid black below 21 points.
    gradientView_->setLocations(std::vector<double>{0.0, 0.7});
}

void VideoCollectionViewCell::ensureSubviews() {
    AssetCollectionViewCell::ensureSubviews();
    // Runs the base first, so the image view is already in the cell before the gradient goes into
    // it.
    if (!gradientView_->superview()) {
        imageView()->addSubview(gradientView_);
        gradientView_->addSubview(durationLabel_);
    }
}

void VideoCollectionViewCell::layoutSubviews() {
    AssetCollectionViewCell::layoutSubviews();
    const ui::Rect b = imageView()->bounds();
    gradientView_->setFrame({0, b.height - kGradientHeight, b.width, kGradientHeight});
    // From 8 points left of the gradient to 8 points short of its right edge, one line high and
    // 4 points above its bottom: the right-aligned text ends 8 points from the cell's right edge.
    // While the badge shows in that corner the text ends the badge's margin before it instead, so
    // the badge never hides the duration.
    const double height = std::min(durationLabel_->sizeThatFits().height, kGradientHeight);
    // Selected: shift = 25 + 8 - 8 = 25, so x = -33 and the text ends 33 points from the right
    // edge, 4 points left of the badge's edge at 29 points; unselected: x = -8.
    const double shift = isSelected() ? kBadgeSide + 2 * kBadgeMargin - kLabelLead : 0;
    durationLabel_->setFrame(
            {-kLabelLead - shift, kGradientHeight - kLabelInset - height, b.width, height});
}

void VideoCollectionViewCell::setSelected(bool selected) {
    // The base call updates isSelected() first, so the layout below reads the new state.
    AssetCollectionViewCell::setSelected(selected);
    // Nothing else lays a cell out after a tap: the duration moves clear of the badge now.
    setNeedsLayout();
    layoutIfNeeded();
}

}  // namespace pelmar
