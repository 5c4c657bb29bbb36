#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/ui/EdgeInsets.h"
#include "pelmar/platform/ui/View.h"

// ScreenLayoutView: the root view of a screen, laid out in its own bounds and safe area at
// whatever size and place it is shown: full screen, as a sheet, in part of a host's view as a
// child, in either orientation. A screen is drawn on the phone's portrait canvas (the view's size
// when the first view is placed, with kDesignSafeArea); each placed view keeps its design place
// by the anchors it is given. A side of a placed view that touches the canvas's edge stays on
// the bounds' edge (backgrounds and bars reach the edges) and its other side keeps its distance
// from the nearer side of the safe area; a view that touches no edge follows its anchors and is
// kept inside the safe area. The view lays itself out when it enters a window, and before a
// touch is hit-tested in it when its bounds or safe area changed since, so a finger finds each
// control where it is drawn. A subclass that places its views itself overrides layoutSubviews.
// Ownership: owns its subviews as any view does; refers to the views it places weakly.
// Threads: main thread only.
// Errors: none; a view placed while not below this view is ignored.
namespace pelmar::ui {

class ScreenLayoutView : public View {
public:
    // How a view that touches neither edge follows the safe area, along one axis.
    enum class Anchor {
        Leading,       // keeps its distance from the safe area's left (top) side
        Trailing,      // keeps its distance from the safe area's right (bottom) side
        Centre,        // keeps its offset from the safe area's middle
        Stretch,       // keeps both distances; its size follows
        Proportional,  // its middle keeps its place in proportion; its size stays
        Scale,         // its middle and its size follow in proportion
    };

    // The phone's portrait safe area the screens are drawn for.
    static constexpr EdgeInsets kDesignSafeArea{47, 0, 34, 0};

    using View::View;

    // Places `view` (this view or one below it, added already) from its present frame, which is
    // its design place. Views are placed in the order given: a parent before its children.
    void place(const std::shared_ptr<View>& view, Anchor horizontal, Anchor vertical);

    std::shared_ptr<View> hitTest(Point point) override;

protected:
    void layoutSubviews() override;

    void didMoveToWindow() override;

    std::string className() const override { return "ScreenLayoutView"; }

private:
    void layOutIfChanged();

    struct Placement {
        std::weak_ptr<View> view;
        Rect design;  // in this view's coordinates on the canvas
        Anchor horizontal;
        Anchor vertical;
    };

    std::vector<Placement> placements_;
    std::optional<Rect> canvas_;
    // What the last layout was made for.
    Rect laidOutBounds_;
    EdgeInsets laidOutSafeArea_;
};

}  // namespace pelmar::ui
