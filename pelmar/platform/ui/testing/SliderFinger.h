#pragma once

#include <optional>
#include <string>

#include "pelmar/platform/dispatch/RunLoop.h"
#include "pelmar/platform/ui/Slider.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/Window.h"

namespace pelmar::ui::test {

// A user's drag of `slider`'s thumb: one finger comes down on the thumb's centre in the slider's
// window, moves in `moves` steps `seconds` apart on the clock to where the thumb's centre stands
// for `value`, and lifts. Returns why the finger was refused, or nullopt.
// Threads: main thread only.
inline std::optional<std::string> dragThumb(Slider& slider,
                                            float value,
                                            int moves = 20,
                                            double seconds = 0.02) {
    auto window = slider.window();
    if (!window) {
        return "the slider is not in a window";
    }
    const Rect bounds = Rect::of({}, slider.bounds().size());
    const Rect track = slider.trackRect(bounds);
    const Rect from = slider.thumbRect(bounds, track, slider.value());
    const Rect to = slider.thumbRect(bounds, track, value);
    const Point start = slider.convertTo(from.center(), nullptr);
    const Point end = slider.convertTo(to.center(), nullptr);
    TouchSequence finger(window);
    if (auto refused = finger.begin({start})) {
        return refused;
    }
    for (int i = 1; i <= moves; ++i) {
        dispatch::RunLoop::advance(seconds);
        const double f = static_cast<double>(i) / moves;
        finger.move({{start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f}});
    }
    finger.end();
    return std::nullopt;
}

}  // namespace pelmar::ui::test
