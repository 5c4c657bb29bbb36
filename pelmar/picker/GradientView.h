#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelmar/platform/ui/Color.h"
#include "pelmar/platform/ui/GradientLayer.h"
#include "pelmar/platform/ui/View.h"

namespace pelmar {

// GradientView: a plain view whose layer is a gradient layer. colors() and locations() read and
// write the layer's colours and locations; a layer without colours (or locations) reads as none,
// and writing none clears them.
// Ownership: reference object made with std::make_shared; owns its layer.
// Threads: main thread only.
// Errors: none.
class GradientView : public ui::View {
public:
    using ui::View::View;

    std::shared_ptr<ui::GradientLayer> gradientLayer();

    std::optional<std::vector<ui::Color>> colors();
    void setColors(std::optional<std::vector<ui::Color>> colors);

    std::optional<std::vector<double>> locations();
    void setLocations(std::optional<std::vector<double>> locations);

protected:
    std::shared_ptr<ui::Layer> makeLayer() override;

    std::string className() const override { return "PelmarImagePickerGradientView"; }
};

}  // namespace pelmar
