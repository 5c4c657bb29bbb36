/*
 * Lays out the player screen's subviews on each layout pass. Every filling view gets the whole
 * bounds, the controls get fixed offsets inside a strip along the bottom (or inside the panel,
 * when one is still alive), and the close button goes near the top left. The setters only store
 * weak references and mark the view for layout, so nothing moves until layoutSubviews runs. Views
 * that have since been released are skipped.
 */
#include "pelmar/player/internal/PlayerScreenView.h"

#include <algorithm>
#include <utility>

namespace pelmar::player::internal {

namespace {

// Does nothing once the view has been released, so callers can pass weak references that may have
// gone stale.
void setPlace(const std::weak_ptr<ui::View>& view, ui::Rect frame) {
    if (auto v = view.lock()) {
        v->setFrame(frame);
    }
}

}  // namespace

void PlayerScreenView::addFilling(const std::shared_ptr<ui::View>& view) {
    filling_.push_back(view);
    setNeedsLayout();
}

void PlayerScreenView::setControls(Controls controls) {
    controls_ = std::move(controls);
    setNeedsLayout();
}

void PlayerScreenView::setCloseButton(const std::shared_ptr<ui::View>& button) {
    closeButton_ = button;
    setNeedsLayout();
}

void PlayerScreenView::layoutSubviews() {
    const ui::Rect b = bounds();
    for (const auto& view : filling_) {
        setPlace(view, b);
    }
    const ui::EdgeInsets safe = safeAreaInsets();
    // The strip keeps its controls inside the safe area; the part below them may reach into it.
    const double lift = std::max(0.0, safe.bottom - kBelowControls);
    const ui::Rect strip{b.x + safe.left + 10,
                         std::max(b.y + safe.top, b.y + b.height - kControlsHeight - lift),
                         std::max(0.0, b.width - safe.left - safe.right - 20), kControlsHeight};
    // Without a live panel, the controls are offset by the strip's origin in this view's
    // coordinates. With a panel, the panel takes the strip's frame and the controls use its
    // coordinates from zero.
    ui::Point origin{strip.x, strip.y};
    if (auto panel = controls_.panel.lock()) {
        panel->setFrame(strip);
        origin = {};
    }
    const double width = strip.width;
    const auto at = [&](const std::weak_ptr<ui::View>& view, ui::Rect frame) {
        setPlace(view, {origin.x + frame.x, origin.y + frame.y, frame.width, frame.height});
    };
    at(controls_.playPause, {16, 60, 44, 44});
    // The bar fills the space between play/pause and mute. With width 355 it is 221 wide and ends
    // at 291, 10 points before mute at 301.
    at(controls_.bar, {70, 62, std::max(0.0, width - 134), 40});
    at(controls_.mute, {width - 54, 60, 44, 44});
    if (controls_.twoLabels) {
        at(controls_.duration, {70, 24, 80, 28});
        at(controls_.endDuration, {width - 110, 24, 60, 28});
    } else {
        at(controls_.duration, {70, 24, 160, 28});
        at(controls_.endDuration, {width - 130, 24, 80, 28});
    }
    // Where the close button has always been, unless the safe area starts below it.
    setPlace(closeButton_, {b.x + safe.left + 16, b.y + std::max(50.0, safe.top + 3), 25, 25});
}

}  // namespace pelmar::player::internal
