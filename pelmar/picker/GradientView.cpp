/*
 * Backs the view with a gradient layer and exposes its colours and locations as optionals.
 * makeLayer creates the gradient layer, which is what lets gradientLayer cast without a check. An
 * empty list reads as none, and none is written as an empty list, after which the view is marked
 * for redisplay.
 */
#include "pelmar/picker/GradientView.h"

#include <utility>

namespace pelmar {

std::shared_ptr<ui::Layer> GradientView::makeLayer() {
    return std::make_shared<ui::GradientLayer>();
}

std::shared_ptr<ui::GradientLayer> GradientView::gradientLayer() {
    return std::static_pointer_cast<ui::GradientLayer>(layer());
}

std::optional<std::vector<ui::Color>> GradientView::colors() {
    const auto& colors = gradientLayer()->colors();
    if (colors.empty()) {
        return std::nullopt;
    }
    return colors;
}

void GradientView::setColors(std::optional<std::vector<ui::Color>> colors) {
    gradientLayer()->setColors(colors ? std::move(*colors) : std::vector<ui::Color>{});
    setNeedsDisplay();
}

std::optional<std::vector<double>> GradientView::locations() {
    const auto& locations = gradientLayer()->locations();
    if (locations.empty()) {
        return std::nullopt;
    }
    return locations;
}

void GradientView::setLocations(std::optional<std::vector<double>> locations) {
    gradientLayer()->setLocations(locations ? std::move(*locations) : std::vector<double>{});
    setNeedsDisplay();
}

}  // namespace pelmar
