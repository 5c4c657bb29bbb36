/*
 * Keeps a float value clamped between a minimum and a maximum, lays out a track and a thumb along
 * it, turns finger touches and dragTo() into value changes and ValueChanged reports, and paints
 * the two track parts and the thumb. Every setter keeps minimumValue_ <= maximumValue_, which
 * std::clamp in setValue() needs. thumbRect() serves hit testing, dragging and drawing alike, so
 * the thumb is taken where it is drawn. beginTrackingTouch() sets grabOffset_ and movedByFinger_,
 * which the later touch hooks of the same drag read, and tracking is switched on and off around
 * each drag.
 */
#include "pelmar/platform/ui/Slider.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmar/platform/ui/GraphicsContext.h"
#include "pelmar/platform/ui/internal/Diagnostics.h"

namespace pelmar::ui {

namespace {

// Used for either side of the thumb when there is no image, or when the image's side is not
// positive.
constexpr double kDefaultThumbSide = 28;

// The platform's own colours: a blue played part and a light grey rest.
constexpr Color kMinimumTrackColor{0.0, 0.48, 1.0, 1.0};
constexpr Color kMaximumTrackColor{0.9, 0.9, 0.92, 1.0};
// Thirty percent black, cast 2 points down with a blur of 4 under the default thumb.
constexpr Color kThumbShadowColor{0, 0, 0, 0.3};

}  // namespace

void Slider::setValue(float value) {
    internal::assertMainThread("Slider::setValue");
    // NaN would fall through std::clamp unchanged, so it is replaced by the minimum first.
    if (std::isnan(value)) {
        value = minimumValue_;
    }
    value_ = std::clamp(value, minimumValue_, maximumValue_);
}

void Slider::setMinimumValue(float value) {
    internal::assertMainThread("Slider::setMinimumValue");
    // A NaN bound is ignored, leaving both bounds and the value as they were.
    if (std::isnan(value)) {
        return;
    }
    minimumValue_ = value;
    // Raising the maximum keeps the bounds ordered for the clamp below: on 0...5 with value 5, a
    // minimum of 7 makes the range 7...7 and the value 7.
    maximumValue_ = std::max(maximumValue_, value);
    value_ = std::clamp(value_, minimumValue_, maximumValue_);
}

void Slider::setMaximumValue(float value) {
    internal::assertMainThread("Slider::setMaximumValue");
    if (std::isnan(value)) {
        return;
    }
    maximumValue_ = value;
    // Lowering the minimum keeps the bounds ordered: on 0...10 with value 8, a maximum of 5 clamps
    // the value to 5.
    minimumValue_ = std::min(minimumValue_, value);
    value_ = std::clamp(value_, minimumValue_, maximumValue_);
}

std::shared_ptr<const Image> Slider::thumbImage(ControlState state) const {
    const auto it = thumbImages_.find(state);
    // No image set for the state gives nullptr, which currentThumbImage() and thumbRect() treat as
    // "use the default".
    return it == thumbImages_.end() ? nullptr : it->second;
}

void Slider::setThumbImage(std::shared_ptr<const Image> image, ControlState state) {
    thumbImages_[state] = std::move(image);
}

Rect Slider::trackRect(Rect bounds) const {
    // For a 40-point high bounds the track's top is (40 - 2) / 2 = 19.
    return {bounds.x, bounds.y + (bounds.height - kTrackHeight) / 2, bounds.width, kTrackHeight};
}

std::shared_ptr<const Image> Slider::currentThumbImage() const {
    const auto image = thumbImage(isTracking() ? ControlState::Highlighted : ControlState::Normal);
    return image ? image : thumbImage(ControlState::Normal);
}

Rect Slider::thumbRect(Rect bounds, Rect track, float value) const {
    const auto shown = currentThumbImage();
    const double width = shown && shown->width() > 0 ? shown->width() : kDefaultThumbSide;
    const double height = shown && shown->height() > 0 ? shown->height() : kDefaultThumbSide;
    const double span = maximumValue_ - minimumValue_;
    // An empty range (minimum equal to maximum) puts the thumb at the track's left end instead of
    // dividing by zero.
    const double fraction = span > 0 ? (value - minimumValue_) / span : 0;
    // The thumb's centre runs from the track's left end to its right end, inset by half a thumb.
    const double x = track.x + fraction * std::max(0.0, track.width - width);
    // Example: a 228-wide track, a 28-point thumb and value 1 of 0...2 give x = 0.5 * 200 = 100,
    // and y = (40 - 28) / 2 = 6 in 40-high bounds.
    return {x, bounds.y + (bounds.height - height) / 2, width, height};
}

void Slider::dragTo(float value) {
    if (!isEnabled()) {
        return;
    }
    // Tracking is on while the value changes, so a continuous slider's report sees isTracking()
    // true and a non-continuous one's, sent after tracking ends, sees it false; the report goes
    // out even when the value did not change.
    tracking.set(true);
    setValue(value);
    if (continuous_) {
        sendActions(ControlEvent::ValueChanged);
    }
    tracking.set(false);
    if (!continuous_) {
        sendActions(ControlEvent::ValueChanged);
    }
}

bool Slider::beginTrackingTouch(const Touch& touch) {
    const Point at = touch.locationIn(this);
    const Rect b = Rect::of({}, bounds().size());
    const Rect thumb = thumbRect(b, trackRect(b), value_);
    // The thumb grown by kThumbTouchMargin on every side: a thumb at x 100 to 128 takes fingers
    // from x 92 to 136.
    const Rect reach{thumb.x - kThumbTouchMargin, thumb.y - kThumbTouchMargin,
                     thumb.width + 2 * kThumbTouchMargin, thumb.height + 2 * kThumbTouchMargin};
    if (!reach.contains(at)) {
        return false;
    }
    // A finger 6 points right of the thumb's centre keeps the centre 6 points left of it for the
    // whole drag.
    grabOffset_ = at.x - (thumb.x + thumb.width / 2);
    movedByFinger_ = false;
    tracking.set(true);
    return true;
}

bool Slider::continueTrackingTouch(const Touch& touch) {
    const Point at = touch.locationIn(this);
    const Rect b = Rect::of({}, bounds().size());
    const Rect track = trackRect(b);
    // The thumb's centre runs over the track inset by half a thumb, as thumbRect() places it.
    const Rect thumb = thumbRect(b, track, minimumValue_);
    const double travel = track.width - thumb.width;
    const double span = static_cast<double>(maximumValue_) - minimumValue_;
    // With no room to travel or an empty range nothing moves, yet the drag goes on.
    if (travel <= 0 || span <= 0) {
        return true;
    }
    const double centre = at.x - grabOffset_;
    // Example: a grip of 6, the finger at x 170, a 28-point thumb and 200 points of travel give
    // (164 - 14 - 0) / 200 = 0.75, so 3 on 0...4.
    const double fraction = std::clamp((centre - thumb.width / 2 - track.x) / travel, 0.0, 1.0);
    const float before = value_;
    setValue(static_cast<float>(minimumValue_ + fraction * span));
    // Moves that leave the value unchanged, such as those held at an end, send no report.
    if (value_ != before) {
        movedByFinger_ = true;
        if (continuous_) {
            sendActions(ControlEvent::ValueChanged);
        }
    }
    return true;
}

void Slider::endTrackingTouch(const Touch& /*touch*/) {
    tracking.set(false);
    // std::exchange clears the flag as it reads it, so a non-continuous slider sends one report
    // per drag, and none when the finger never changed the value.
    if (!continuous_ && std::exchange(movedByFinger_, false)) {
        sendActions(ControlEvent::ValueChanged);
    }
}

void Slider::cancelTrackingTouch() {
    // A cancelled drag sends nothing; the value stays where the finger left it.
    movedByFinger_ = false;
    tracking.set(false);
}

void Slider::draw(GraphicsContext& context) {
    const Rect b = Rect::of({}, bounds().size());
    const Rect track = trackRect(b);
    const Rect thumb = thumbRect(b, track, value_);
    // The two track parts meet under the thumb's centre; std::max keeps either part from a
    // negative width.
    const double split = thumb.x + thumb.width / 2;
    const Rect played{track.x, track.y, std::max(0.0, split - track.x), track.height};
    const Rect rest{split, track.y, std::max(0.0, track.x + track.width - split), track.height};
    const auto paintPart = [&](Rect part, const std::shared_ptr<const Image>& image, Color tint) {
        if (image && image->bitmap()) {
            context.drawBitmap(*image->bitmap(), part);
            return;
        }
        // An image set without a bitmap still counts: its part is filled in the tint with square
        // ends.
        context.setFillColor(tint);
        // The platform's own track has round ends.
        context.fillRect(part, image ? 0 : part.height / 2);
    };
    paintPart(played, minimumTrackImage_, minimumTrackTintColor_.value_or(kMinimumTrackColor));
    paintPart(rest, maximumTrackImage_, maximumTrackTintColor_.value_or(kMaximumTrackColor));
    const auto image = currentThumbImage();
    if (image && image->bitmap()) {
        context.drawBitmap(*image->bitmap(), thumb);
        return;
    }
    // The platform's own thumb: a white disc lifted off the track by a soft shadow.
    context.saveState();
    // Saving and restoring the state limits the shadow to the disc, so the outline stroked after
    // it casts none.
    context.setShadow(kThumbShadowColor, {0, 2}, 4);
    context.setFillColor(Color::white());
    // A corner radius of half the width makes the default 28 x 28 thumb round.
    context.fillRect(thumb, thumb.width / 2);
    context.restoreState();
    context.setStrokeColor(Color{0, 0, 0, 0.2});
    context.setLineWidth(0.5);
    context.strokeRect(thumb, thumb.width / 2);
}

}  // namespace pelmar::ui
