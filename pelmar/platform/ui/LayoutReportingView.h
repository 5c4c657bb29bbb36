#pragma once

#include <functional>
#include <utility>

#include "pelmar/platform/ui/View.h"

namespace pelmar::ui {

// LayoutReportingView: a root view for a screen that lays out its content by code; whenever it is
// laid out (its size changed: a presentation, a rotation) it tells its controller, which lays out
// its content again.
// Ownership: made with std::make_shared; `onLayout` should capture its controller weakly.
// Threads: main thread only.
// Errors: none.
class LayoutReportingView final : public View {
public:
    explicit LayoutReportingView(std::function<void()> onLayout) : onLayout_(std::move(onLayout)) {}

protected:
    void layoutSubviews() override {
        if (onLayout_) {
            onLayout_();
        }
    }

private:
    std::function<void()> onLayout_;
};

}  // namespace pelmar::ui
