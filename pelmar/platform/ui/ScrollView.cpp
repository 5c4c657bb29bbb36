/*
 * Scrolls by moving the bounds origin. Every offset change ends in applyOffset, which sets the
 * bounds, calls contentOffsetDidChange and then notifies the delegate. Drags come from a pan
 * recogniser and pinches from a pinch recogniser; both are made on demand and hold the view
 * weakly. They recognise together, and pinching_ and dragStart_ hand the content between them.
 * animation_ is a generation counter: setContentOffset, setZoomScale, the start of a drag and
 * settle each bump it. An animation's completion notifies the delegate only if the counter still
 * holds the value that animation started with. Zooming applies a scale transform to the delegate's
 * zooming view and derives contentSize from that view's unzoomed bounds.
 */
#include "pelmar/platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "pelmar/platform/ui/PanGestureRecognizer.h"
#include "pelmar/platform/ui/PinchGestureRecognizer.h"
#include "pelmar/platform/ui/internal/Diagnostics.h"

namespace pelmar::ui {

ScrollView::ScrollView(Rect frame) : View(frame) {}

ScrollView::~ScrollView() = default;

void ScrollView::ensureRecognizers() {
    // The pinch is ensured even when the pan already exists; ensurePinch does nothing after its
    // first call.
    ensurePinch();
    if (pan_) {
        return;
    }
    // weak_from_this needs the view to be owned by a shared_ptr already; otherwise the pointer is
    // empty and the callback never reaches onPan.
    std::weak_ptr<View> weak = weak_from_this();
    pan_ = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& r) {
        // The cast relies on the recogniser being attached to this ScrollView.
        if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) {
            self->onPan(static_cast<PanGestureRecognizer&>(r));
        }
    });
    // The content's controls keep their touches; a drag does not cancel them.
    pan_->setCancelsTouchesInView(false);

    // Pan and pinch share the fingers: a pinch also moves the content.
    class Together : public GestureRecognizerDelegate {
    public:
        bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
            return true;
        }
    };

    // A single stateless delegate object is shared by every scroll view and lives as long as the
    // program.
    static const auto together = std::make_shared<Together>();
    pan_->setDelegate(together);
    addGestureRecognizer(pan_);
    // The new recogniser takes the current scroll setting, since setScrollEnabled can only reach a
    // pan that already exists.
    pan_->setEnabled(scrollEnabled_);
}

void ScrollView::ensurePinch() {
    if (pinch_) {
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    pinch_ = std::make_shared<PinchGestureRecognizer>([weak](GestureRecognizer& r) {
        if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) {
            self->onPinch(static_cast<PinchGestureRecognizer&>(r));
        }
    });
    addGestureRecognizer(pinch_);
}

std::shared_ptr<PanGestureRecognizer> ScrollView::panGestureRecognizer() {
    ensureRecognizers();
    return pan_;
}

std::shared_ptr<PinchGestureRecognizer> ScrollView::pinchGestureRecognizer() {
    ensurePinch();
    return pinch_;
}

void ScrollView::setContentSize(Size size) {
    internal::assertMainThread("ScrollView::setContentSize");
    // Setting the content is what installs the drag and pinch recognisers here; the offset is not
    // re-clamped.
    ensureRecognizers();
    contentSize_ = size;
}

void ScrollView::setContentInset(EdgeInsets insets) {
    internal::assertMainThread("ScrollView::setContentInset");
    contentInset_ = insets;
    // The current offset is re-clamped, because new insets move the minimum and maximum offsets.
    applyOffset(clamped(contentOffset()));
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    // Before the recogniser exists, the flag is only stored and is applied when the recogniser is
    // made.
    if (pan_) {
        pan_->setEnabled(enabled);
    }
}

Point ScrollView::minimumContentOffset() const {
    // A top inset of 20 allows an offset of y = -20, showing 20 points above the content.
    return {-contentInset_.left, -contentInset_.top};
}

Point ScrollView::maximumContentOffset() const {
    const Point low = minimumContentOffset();
    const Rect b = bounds();
    // For example, a content height of 1000, a bottom inset of 0 and a bounds height of 400 give a
    // maximum y of 600. Content shorter than the bounds gives the minimum, so it does not scroll.
    return {std::max(low.x, contentSize_.width + contentInset_.right - b.width),
            std::max(low.y, contentSize_.height + contentInset_.bottom - b.height)};
}

Point ScrollView::clamped(Point offset) const {
    const Point low = minimumContentOffset();
    const Point high = maximumContentOffset();
    return {std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)};
}

void ScrollView::applyOffset(Point offset) {
    Rect b = bounds();
    // An unchanged origin leaves out the subclass hook and the delegate call.
    if (b.origin() == offset) {
        return;
    }
    b.x = offset.x;
    b.y = offset.y;
    setBounds(b);
    contentOffsetDidChange();
    if (auto d = delegate()) {
        d->scrollViewDidScroll(*this);
    }
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    internal::assertMainThread("ScrollView::setContentOffset");
    // A NaN returns before the counter is bumped, so an animation already running still reports
    // its end.
    if (std::isnan(offset.x) || std::isnan(offset.y)) {
        return;
    }
    // The counter is bumped even for an immediate change, so an earlier animated change no longer
    // reports its end.
    ++animation_;
    const Point target = clamped(offset);
    if (!animated) {
        applyOffset(target);
        return;
    }
    const unsigned mine = animation_;
    std::weak_ptr<View> weak = weak_from_this();
    View::animate(
            kAnimationDuration, [&] { applyOffset(target); },
            [weak, mine](bool) {
                auto self = std::static_pointer_cast<ScrollView>(weak.lock());
                // Only the most recent offset animation reports its end to the delegate.
                if (self && self->animation_ == mine) {
                    if (auto d = self->delegate()) {
                        d->scrollViewDidEndScrollingAnimation(*self);
                    }
                }
            });
}

void ScrollView::onPan(PanGestureRecognizer& pan) {
    using State = GestureRecognizer::State;
    switch (pan.state()) {
        case State::Began:
            // Bumping the counter stops a pending paging settle from reporting once the finger is
            // down again.
            ++animation_;
            dragging_ = true;
            dragStart_ = contentOffset();
            draggingWillBegin();
            if (auto d = delegate()) {
                d->scrollViewWillBeginDragging(*this);
            }
            // Falling through applies the first movement in the same call as Began.
            [[fallthrough]];
        case State::Changed: {
            // The content follows the finger, in window points turned into ours. While the same
            // fingers pinch, the pinch places the content; the drag goes on from there.
            const Point moved = pan.translation(this);
            if (pinching_) {
                // The start is re-based so that dragStart_ minus moved equals the offset the pinch
                // produced, and the drag continues without a jump.
                dragStart_ = {contentOffset().x + moved.x, contentOffset().y + moved.y};
                break;
            }
            // The offset is the start minus the finger's travel: moving 30 points right lowers the
            // offset by 30, so the content follows the finger.
            applyOffset(clamped({dragStart_.x - moved.x, dragStart_.y - moved.y}));
            break;
        }
        case State::Ended:
        case State::Cancelled: {
            dragging_ = false;
            Point target = contentOffset();
            if (paging_) {
                const Point velocity = pan.velocity(this);
                const Rect b = bounds();
                auto page = [](double offset, double size, double v) {
                    if (size <= 0) {
                        return offset;
                    }
                    // For example, with a width of 320 and an offset of 400, 400 / 320 = 1.25
                    // rounds to page 1 (320). A velocity below -300 takes ceil, giving page 2
                    // (640), and one above 300 takes floor, giving page 1. A size of 0 or less
                    // leaves the offset as it is.
                    double index = std::round(offset / size);
                    if (v < -kPagingFlickVelocity) {
                        index = std::ceil(offset / size);
                    } else if (v > kPagingFlickVelocity) {
                        index = std::floor(offset / size);
                    }
                    return index * size;
                };
                target = clamped({page(target.x, b.width, velocity.x),
                                  page(target.y, b.height, velocity.y)});
            }
            // Deceleration is reported only when paging has somewhere else to go.
            const bool decelerates = paging_ && !(target == contentOffset());
            if (auto d = delegate()) {
                // The delegate hears paging_ as willDecelerate, even when the target equals the
                // current offset.
                d->scrollViewDidEndDragging(*this, paging_);
            }
            if (paging_) {
                // A non-paging drag stops where the finger left the content, with no settle.
                settle(target, decelerates);
            }
            break;
        }
        default:
            break;
    }
}

void ScrollView::settle(Point target, bool moves) {
    // Settling in place uses a duration of 0 but still completes, so pagingDidSettle and the
    // delegate hear every paging release.
    const unsigned mine = ++animation_;
    std::weak_ptr<View> weak = weak_from_this();
    View::animate(
            moves ? kAnimationDuration : 0.0, [&] { applyOffset(target); },
            [weak, mine](bool) {
                auto self = std::static_pointer_cast<ScrollView>(weak.lock());
                if (self && self->animation_ == mine) {
                    self->pagingDidSettle();
                    if (auto d = self->delegate()) {
                        d->scrollViewDidEndDecelerating(*self);
                    }
                }
            });
}

void ScrollView::setZoomScaleLimits(double minimum, double maximum) {
    // NaN limits, a minimum of 0 or less, or a maximum below the minimum leave the limits
    // unchanged.
    if (std::isnan(minimum) || std::isnan(maximum) || minimum <= 0 || maximum < minimum) {
        return;
    }
    minimumZoomScale_ = minimum;
    maximumZoomScale_ = maximum;
    // Fingers can zoom from now on, whether or not the content was ever set.
    if (maximum > minimum) {
        ensurePinch();
    }
    // Reapplying the current scale clamps it into the new limits.
    applyZoom(zoomScale_);
}

void ScrollView::applyZoom(double scale) {
    auto d = delegate();
    auto zooming = d ? d->viewForZooming(*this) : nullptr;
    // Without a zooming view, or for a NaN scale, nothing changes, not even zoomScale_.
    if (!zooming || std::isnan(scale)) {
        return;
    }
    scale = std::clamp(scale, minimumZoomScale_, maximumZoomScale_);
    // The zooming view's bounds are its unzoomed size (its transform scales it), so the content
    // follows it when the owner resizes it at some scale.
    const Size unzoomed = zooming->bounds().size();
    zoomScale_ = scale;
    zooming->setTransform(AffineTransform::scale(scale, scale));
    // For example, an unzoomed size of 300×200 at scale 2 gives a content size of 600×400 and a
    // centre of (300, 200).
    contentSize_ = Size{unzoomed.width * scale, unzoomed.height * scale};
    // The zoomed view keeps its top left corner at the content's origin.
    zooming->setCenter({contentSize_.width / 2, contentSize_.height / 2});
    // The new content size can lower the maximum offset, so the offset is re-clamped.
    applyOffset(clamped(contentOffset()));
    d->scrollViewDidZoom(*this);
}

void ScrollView::setZoomScale(double scale, bool animated) {
    internal::assertMainThread("ScrollView::setZoomScale");
    ++animation_;
    const unsigned mine = animation_;
    std::weak_ptr<View> weak = weak_from_this();
    View::animate(
            animated ? kAnimationDuration : 0.0, [&] { applyZoom(scale); },
            [weak, mine, animated](bool) {
                auto self = std::static_pointer_cast<ScrollView>(weak.lock());
                if (!self || self->animation_ != mine) {
                    return;
                }
                if (auto d = self->delegate()) {
                    // The end of the scrolling animation is reported only for animated changes;
                    // the end of zooming is reported either way.
                    if (animated) {
                        d->scrollViewDidEndScrollingAnimation(*self);
                    }
                    d->scrollViewDidEndZooming(*self, self->zoomScale_);
                }
            });
}

void ScrollView::zoom(Rect rect, bool animated) {
    // The negated comparisons also reject NaN widths and heights.
    if (!(rect.width > 0) || !(rect.height > 0)) {
        return;
    }
    // For example, bounds of 320×480 and a 100×100 rectangle give min(3.2, 4.8) = 3.2, which is
    // then clamped to the limits.
    const double scale =
            std::clamp(std::min(bounds().width / rect.width, bounds().height / rect.height),
                       minimumZoomScale_, maximumZoomScale_);
    setZoomScale(scale, animated);
    // Where the rectangle's centre lies in the content now (the delegate may have moved the
    // zoomed view while it zoomed); the offset puts it in the middle of the bounds.
    const Point centre{rect.x + rect.width / 2, rect.y + rect.height / 2};
    auto d = delegate();
    auto zooming = d ? d->viewForZooming(*this) : nullptr;
    // Without a zooming view, the content is taken to be scaled about its origin by zoomScale_.
    const Point at = zooming ? zooming->convertTo(centre, this)
                             : Point{centre.x * zoomScale_, centre.y * zoomScale_};
    const Rect b = bounds();
    setContentOffset({at.x - b.width / 2, at.y - b.height / 2}, animated);
}

void ScrollView::onPinch(PinchGestureRecognizer& pinch) {
    using State = GestureRecognizer::State;
    auto d = delegate();
    auto zooming = d ? d->viewForZooming(*this) : nullptr;
    if (pinch.state() == State::Began) {
        pinchStartScale_ = zoomScale_;
        // A pinch with no zooming view still scales nothing, and it does not hold the drag.
        pinching_ = zooming != nullptr;
        if (zooming) {
            // The fingers' centre is converted into the zooming view's unzoomed coordinates; that
            // point stays fixed for the whole pinch.
            pinchAnchor_ = zooming->convertFrom(pinch.location(nullptr), nullptr);
        }
    }
    if (pinch.state() == State::Began || pinch.state() == State::Changed) {
        // The scale is relative to where the pinch began: a start of 1.5 and a pinch of 2 ask for
        // 3, which applyZoom then clamps.
        applyZoom(pinchStartScale_ * pinch.scale());
        if (pinching_ && zooming) {
            // The anchor comes back under the fingers' centre (which may itself have moved).
            const Point anchor = zooming->convertTo(pinchAnchor_, this);
            const Point fingers = pinch.location(this);
            const Point offset = contentOffset();
            // The offset moves by the distance between where the anchor now lies and where the
            // fingers are.
            applyOffset(
                    clamped({offset.x + anchor.x - fingers.x, offset.y + anchor.y - fingers.y}));
            // A drag of the same fingers goes on from here once the pinch ends.
            if (dragging_ && pan_) {
                const Point moved = pan_->translation(this);
                dragStart_ = {contentOffset().x + moved.x, contentOffset().y + moved.y};
            }
        }
    }
    if (pinch.state() == State::Ended || pinch.state() == State::Cancelled) {
        pinching_ = false;
    }
    if (pinch.state() == State::Ended) {
        // Only an ended pinch reports the end of zooming; a cancelled pinch only clears pinching_.
        if (d) {
            d->scrollViewDidEndZooming(*this, zoomScale_);
        }
    }
}

}  // namespace pelmar::ui
