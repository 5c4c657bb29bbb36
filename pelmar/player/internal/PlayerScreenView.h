#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pelmar/platform/ui/ScreenLayoutView.h"

// PlayerScreenView: the root view of the styled player screen. It lays out its pictures over its
// whole bounds, the row of controls along its bottom and the close button at its top left, the
// controls inside its safe area, at whatever size and place it is shown: full screen, as a
// sheet, or in part of a host's view as a child; as any screen's root view, it lays itself out
// when it enters a window and before a touch is hit-tested in it.
// Ownership: made by the screen's interface file; owns its subviews as any view does and refers
//     to the views it places weakly.
// Threads: main thread only.
// Errors: none.

namespace pelmar::player::internal {

class PlayerScreenView : public ui::ScreenLayoutView {
public:
    // The controls of a look, placed in `panel`'s coordinates when it is set (a panel along the
    // bottom), else straight in this view's.
    struct Controls {
        std::weak_ptr<ui::View> panel;
        std::weak_ptr<ui::View> playPause;
        std::weak_ptr<ui::View> bar;
        std::weak_ptr<ui::View> mute;
        std::weak_ptr<ui::View> duration;
        std::weak_ptr<ui::View> endDuration;
        // Elapsed and total in two labels, or in one.
        bool twoLabels = false;
    };

    // The height of the strip the controls stand in, and how much of it lies below them.
    static constexpr double kControlsHeight = 140;
    static constexpr double kBelowControls = 36;

    using ui::ScreenLayoutView::ScreenLayoutView;

    // `view` covers the whole bounds (the background, the video).
    void addFilling(const std::shared_ptr<ui::View>& view);

    void setControls(Controls controls);

    void setCloseButton(const std::shared_ptr<ui::View>& button);

protected:
    void layoutSubviews() override;

    std::string className() const override { return "PlayerScreenView"; }

private:
    std::vector<std::weak_ptr<ui::View>> filling_;
    Controls controls_;
    std::weak_ptr<ui::View> closeButton_;
};

}  // namespace pelmar::player::internal
