/*
 * Lays out the placed views of a screen's root view. Each view's design rectangle on the
 * first-seen canvas is mapped into the current bounds and safe area, one axis at a time, by fit().
 * place() records a weak reference to the view, its design rectangle in this view's coordinates
 * and two anchors, and it captures the canvas on the first call. layoutSubviews replays the
 * placements in the order they were made. layOutIfChanged compares the bounds and safe area with
 * those of the last layout and forces a new layout when either differs; it runs when the view
 * enters a window and before each hit test.
 */
#include "pelmar/platform/ui/ScreenLayoutView.h"

#include <algorithm>

namespace pelmar::ui {

namespace {

// One axis of a rectangle: where it starts and how long it is.
struct Span {
    double start = 0;
    double length = 0;

    double end() const { return start + length; }
};

// Where a view's span `design` on the canvas span `canvas` (safe part `designSafe`) goes in
// the bounds span `bounds` (safe part `safe`).
Span fit(Span design,
         Span canvas,
         Span designSafe,
         Span bounds,
         Span safe,
         ScreenLayoutView::Anchor anchor) {
    using Anchor = ScreenLayoutView::Anchor;
    // A span touches the canvas start if it begins at or before it, and touches the end if it
    // reaches or passes it. A span touching both ends takes the whole bounds span.
    const bool atStart = design.start <= canvas.start;
    const bool atEnd = design.end() >= canvas.end();
    if (atStart && atEnd) {
        return bounds;
    }
    if (atStart || atEnd) {
        // The free side keeps its distance from the nearer side of the safe area.
        const double free = atStart ? design.end() : design.start;
        // For example, with a design safe area starting at 47 and ending at 810, a view from 0 to
        // 100 has its free side at 100. That is 53 from the safe start and 710 from the safe end,
        // so it is nearer the start. With a present safe start of 59, the free side goes to 112
        // and the span is {0, 112}.
        const bool nearStart = free - designSafe.start <= designSafe.end() - free;
        const double side = nearStart ? safe.start + (free - designSafe.start)
                                      : safe.end() - (designSafe.end() - free);
        // Clamping to the bounds keeps the free side from passing the bounds' edge; the span can
        // shrink to zero length.
        const double clamped = std::clamp(side, bounds.start, bounds.end());
        return atStart ? Span{bounds.start, clamped - bounds.start}
                       : Span{clamped, bounds.end() - clamped};
    }
    // The length starts as the design length, and Proportional keeps it.
    Span out{0, design.length};
    switch (anchor) {
        case Anchor::Leading:
            out.start = safe.start + (design.start - designSafe.start);
            break;
        case Anchor::Trailing:
            // The view's end keeps its distance from the safe end, and its start follows from the
            // design length.
            out.start = safe.end() - (designSafe.end() - design.end()) - design.length;
            break;
        case Anchor::Centre: {
            // This is how far the view's middle lies from the design safe area's middle; that
            // offset is reapplied around the present safe area's middle.
            const double offset =
                    design.start + design.length / 2 - (designSafe.start + designSafe.length / 2);
            out.start = safe.start + safe.length / 2 + offset - design.length / 2;
            break;
        }
        case Anchor::Stretch:
            out.start = safe.start + (design.start - designSafe.start);
            // The max with 0 keeps the length non-negative when the present safe area is narrower
            // than the two design distances together.
            out.length = std::max(0.0, safe.end() - (designSafe.end() - design.end()) - out.start);
            break;
        case Anchor::Proportional:
        case Anchor::Scale: {
            // A zero-length design safe area gives a ratio of 1. For example, a design safe length
            // of 390 and a present one of 780 give a ratio of 2, so a middle 100 from the safe
            // start moves to 200. Scale caps its factor at 1, so views shrink but never grow.
            const double ratio = designSafe.length > 0 ? safe.length / designSafe.length : 1;
            const double middle = design.start + design.length / 2 - designSafe.start;
            if (anchor == Anchor::Scale) {
                out.length = design.length * std::min(1.0, ratio);
            }
            out.start = safe.start + middle * ratio - out.length / 2;
            break;
        }
    }
    // Whatever the anchor, the view stays inside the safe area.
    out.length = std::min(out.length, std::max(0.0, safe.length));
    // The upper bound uses max(safe.start, …) so that clamp never gets a lower bound above its
    // upper bound.
    out.start = std::clamp(out.start, safe.start, std::max(safe.start, safe.end() - out.length));
    return out;
}

}  // namespace

void ScreenLayoutView::place(const std::shared_ptr<View>& view,
                             Anchor horizontal,
                             Anchor vertical) {
    // A null view, or one that is neither this view nor below it, is ignored without being
    // recorded.
    if (!view || (view.get() != this && !view->isDescendant(*this))) {
        return;
    }
    if (!canvas_) {
        // The canvas is fixed by the first placement; later placements and layouts reuse it even
        // after the bounds change.
        canvas_ = bounds();
    }
    const Rect design =
            view.get() == this ? bounds() : convertFrom(view->frame(), view->superview().get());
    placements_.push_back({view, design, horizontal, vertical});
    setNeedsLayout();
}

std::shared_ptr<View> ScreenLayoutView::hitTest(Point point) {
    // Frames are brought up to date first, so the hit test sees controls where they will be drawn.
    layOutIfChanged();
    return View::hitTest(point);
}

void ScreenLayoutView::didMoveToWindow() {
    if (window()) {
        layOutIfChanged();
    }
}

void ScreenLayoutView::layOutIfChanged() {
    const EdgeInsets safe = safeAreaInsets();
    // A layout is requested only when the bounds or safe area differ from the last recorded ones.
    // layoutIfNeeded still runs any layout that is already pending, such as one requested by
    // place().
    if (bounds() != laidOutBounds_ || safe != laidOutSafeArea_) {
        laidOutBounds_ = bounds();
        laidOutSafeArea_ = safe;
        setNeedsLayout();
    }
    layoutIfNeeded();
}

void ScreenLayoutView::layoutSubviews() {
    // Before the first placement there is no canvas, so there is nothing to lay out.
    if (!canvas_) {
        return;
    }
    const Rect canvas = *canvas_;
    // The design safe area is kDesignSafeArea inset into the captured canvas.
    const Rect designSafe = kDesignSafeArea.inset(canvas);
    const Rect b = bounds();
    const Rect safe = safeAreaInsets().inset(b);
    for (const auto& p : placements_) {
        auto view = p.view.lock();
        // Views that have gone away are skipped. This view's own placement is skipped too; it
        // served only to capture the canvas.
        if (!view || view.get() == this) {
            continue;
        }
        const Span x = fit({p.design.x, p.design.width}, {canvas.x, canvas.width},
                           {designSafe.x, designSafe.width}, {b.x, b.width}, {safe.x, safe.width},
                           p.horizontal);
        const Span y = fit({p.design.y, p.design.height}, {canvas.y, canvas.height},
                           {designSafe.y, designSafe.height}, {b.y, b.height},
                           {safe.y, safe.height}, p.vertical);
        const Rect here{x.start, y.start, x.length, y.length};
        auto parent = view->superview();
        // `here` is in this view's coordinates, so it is converted into the parent's when the
        // parent is some other view.
        view->setFrame(parent.get() == this ? here : parent->convertFrom(here, this));
    }
}

}  // namespace pelmar::ui
