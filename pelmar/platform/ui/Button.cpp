/*
 * A button that pairs an optional title with an image chosen per control state, placed side by
 * side and centred as one block. Images and title colours are looked up by state and fall back to
 * the Normal entry. The image view is created only on first access, and placeImageView repositions
 * it whenever the image, title, direction, size or layout changes. When shrinking is allowed,
 * title measurement shrinks the font until the title fits a given width. The image, title and
 * colour setters assert that they run on the main thread.
 */
#include "pelmar/platform/ui/Button.h"

#include <algorithm>
#include <utility>

#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/ui/CairoContext.h"
#include "pelmar/platform/ui/Screen.h"
#include "pelmar/platform/ui/internal/Diagnostics.h"

namespace pelmar::ui {

namespace {

// A shrinking title stops here: text this small is unreadable anyway.
constexpr double kSmallestTitleScale = 0.05;
// Limits the shrink loop to the first guess plus at most seven 3% reductions.
constexpr int kShrinkTries = 8;

}  // namespace

std::shared_ptr<const Image> Button::image(ControlState state) const {
    auto it = images_.find(state);
    return it == images_.end() ? nullptr : it->second;
}

void Button::setImage(std::shared_ptr<const Image> image, ControlState state) {
    internal::assertMainThread("Button::setImage");
    images_[state] = std::move(image);
    placeImageView();
}

void Button::setTitle(std::string title) {
    internal::assertMainThread("Button::setTitle");
    title_ = std::move(title);
    placeImageView();
}

void Button::setSemanticContentAttribute(SemanticContentAttribute attribute) {
    semantic_ = attribute;
    placeImageView();
}

const std::shared_ptr<ImageView>& Button::imageView() {
    // Until this first access, placeImageView returns at once. The view ignores touches so they
    // reach the button.
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        imageView_->setUserInteractionEnabled(false);
    }
    // The state may have changed the current image since the last layout.
    placeImageView();
    return imageView_;
}

Button::TitleLayout Button::layOutTitle(GraphicsContext& context, double width) const {
    TitleLayout layout;
    layout.style.font = titleFont_;
    layout.style.color = currentTitleColor();
    layout.style.alignment = TextAlignment::Center;
    layout.style.numberOfLines = 1;
    layout.style.lineBreak = LineBreakMode::ByTruncatingMiddle;
    if (title_.empty()) {
        return layout;
    }
    const double whole = context.measureText(title_, layout.style, 0).width;
    if (titleShrinks_ && width > 0 && whole > width) {
        // Widths do not scale exactly with the size (hinting), so a few more tries follow.
        double factor = std::max(kSmallestTitleScale, width / whole);
        TextStyle shrunk = layout.style;
        for (int i = 0; i < kShrinkTries; ++i) {
            shrunk.font.size = titleFont_.size * factor;
            // At the smallest scale, the title is used even if it still overflows.
            if (factor <= kSmallestTitleScale
                || context.measureText(title_, shrunk, 0).width <= width) {
                break;
            }
            // Example: a title 300 wide in 150 starts at factor 0.5. If hinting still measures it
            // at 152, the next try is 0.485, and so on, up to 8 sizes or the 0.05 floor.
            factor = std::max(kSmallestTitleScale, factor * 0.97);
        }
        // If no try fit, the last and smallest size is kept.
        layout.style = shrunk;
    }
    layout.size = context.measureText(title_, layout.style, width);
    if (width > 0) {
        // The final measurement is constrained to width, and this clamp keeps the reported width
        // from going past it.
        layout.size.width = std::min(layout.size.width, width);
    }
    return layout;
}

Size Button::titleSize() const {
    if (title_.empty()) {
        return {};
    }
    // Measured as the title is painted on the main screen, where its pixels round its glyphs'
    // advances.
    const auto context =
            CairoContext::create(image::Bitmap::create(1, 1,
                                                       {.format = image::PixelFormat::BGRA8,
                                                        .premultiplied = true,
                                                        .scale = Screen::main().scale()}));
    // Width 0 turns shrinking off, so this is the title's natural size. A failed context gives an
    // empty size.
    return context ? layOutTitle(*context, 0).size : Size{};
}

Size Button::sizeThatFits() const {
    const Size title = titleSize();
    const auto image = currentImage();
    const Size picture = image ? Size{image->width(), image->height()} : Size{};
    // The title and image sit side by side, so widths add and the height is the taller of the two.
    // A 60 x 20 title with a 24 x 24 image gives 84 x 24.
    return {title.width + picture.width, std::max(title.height, picture.height)};
}

void Button::sizeToFit() {
    const Rect f = frame();
    const Size size = sizeThatFits();
    setFrame({f.x, f.y, size.width, size.height});
    // Re-places the image for the new bounds without waiting for the next layout pass.
    placeImageView();
}

void Button::layoutSubviews() {
    Control::layoutSubviews();
    placeImageView();
}

void Button::placeImageView() {
    if (!imageView_) {
        return;
    }
    const auto image = currentImage();
    // The image is set only when it differs, which avoids a redundant setImage.
    if (imageView_->image() != image) {
        imageView_->setImage(image);
    }
    const Rect b = bounds();
    Size picture = image ? Size{image->width(), image->height()} : Size{};
    if (picture.width > b.width || picture.height > b.height) {
        // A picture larger than the button is shrunk, with its aspect, to fit.
        picture = placeContent(ContentMode::ScaleAspectFit, b, picture).size();
    }
    // The title gets whatever width the picture leaves, never below 0, and the pair is centred
    // together. Example: bounds 100 wide, picture 24, title 60 gives start = (100 − 24 − 60) / 2 =
    // 8.
    const double titleWidth = std::min(titleSize().width, std::max(0.0, b.width - picture.width));
    const double start = b.x + (b.width - picture.width - titleWidth) / 2;
    // Only a forced right-to-left attribute puts the image after the title; any other attribute
    // keeps it first.
    const bool imageLast = semantic_ == SemanticContentAttribute::ForceRightToLeft;
    const double x = imageLast ? start + titleWidth : start;
    // The frame is set through the bounds and centre so the transform stays.
    imageView_->setBounds({0, 0, picture.width, picture.height});
    imageView_->setCenter(
            {x + picture.width / 2, b.y + (b.height - picture.height) / 2 + picture.height / 2});
}

Color Button::titleColor(ControlState state) const {
    if (auto it = titleColors_.find(state); it != titleColors_.end()) {
        return it->second;
    }
    if (auto it = titleColors_.find(ControlState::Normal); it != titleColors_.end()) {
        return it->second;
    }
    // When neither the state's colour nor Normal's is set, the title is white.
    return Color::white();
}

void Button::setTitleColor(Color color, ControlState state) {
    internal::assertMainThread("Button::setTitleColor");
    titleColors_[state] = color;
}

Color Button::currentTitleColor() const {
    // Disabled takes precedence over highlighted, then selected, then normal. currentImage uses
    // the same order.
    if (!isEnabled()) {
        return titleColor(ControlState::Disabled);
    }
    if (isHighlighted()) {
        return titleColor(ControlState::Highlighted);
    }
    return titleColor(isSelected() ? ControlState::Selected : ControlState::Normal);
}

std::shared_ptr<const Image> Button::currentImage() const {
    const auto first = [this](std::initializer_list<ControlState> states) {
        for (auto state : states) {
            if (auto found = image(state)) {
                return found;
            }
        }
        return std::shared_ptr<const Image>();
    };
    if (!isEnabled()) {
        return first({ControlState::Disabled, ControlState::Normal});
    }
    if (isHighlighted()) {
        return first({ControlState::Highlighted, ControlState::Normal});
    }
    if (isSelected()) {
        return first({ControlState::Selected, ControlState::Normal});
    }
    return first({ControlState::Normal});
}

bool Button::tap() {
    return !ui::tap(*this).has_value();
}

}  // namespace pelmar::ui
