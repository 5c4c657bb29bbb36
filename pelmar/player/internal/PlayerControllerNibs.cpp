#include "pelmar/player/internal/PlayerControllerNibs.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "pelmar/platform/ui/ImageView.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/TextView.h"
#include "pelmar/player/PelmarPlayerController.h"
#include "pelmar/player/PlayerStyleParams.h"
#include "pelmar/player/internal/PlayerScreenView.h"

namespace pelmar::player::internal {

namespace {

constexpr double kWidth = 390;
constexpr double kHeight = 844;

struct Look {
    const char* nib;
    int64_t style;
    // The controls sit on a panel along the bottom (true) or straight in the screen's view.
    bool panel;
    // Elapsed and total in two labels, or elapsed (and total) in one.
    bool twoLabels;
    ui::Color panelColor;
};

constexpr std::array<Look, 7> kLooks{{
        {"PelmarPlayerController", 0, false, false, {0, 0, 0, 0}},
        {"ModernPlayerController", 1, false, false, {0, 0, 0, 0}},
        {"CubePlayerController", 2, true, false, {0, 0, 0, 0.5}},
        {"SpacePlayerController", 3, true, true, {0.05, 0.05, 0.2, 0.6}},
        {"MinimalistPlayerController", 4, false, false, {0, 0, 0, 0}},
        {"ElevatePlayerController", 5, true, true, {1, 1, 1, 0.8}},
        {"TheaterPlayerController", 6, true, true, {0.95, 0.9, 0.8, 0.8}},
}};

std::shared_ptr<ui::View> build(const Look& look, ui::ViewController& owner) {
    auto& screen = dynamic_cast<PelmarPlayerController&>(owner);
    const PlayerStyleParams icons(look.style);
    auto root = std::make_shared<PlayerScreenView>(ui::Rect{0, 0, kWidth, kHeight});
    auto background = std::make_shared<ui::View>();
    root->addSubview(background);
    root->addFilling(background);

    // The controls stand on a panel or straight in the screen's view; the root view places them
    // at the size and place the screen is shown.
    std::shared_ptr<ui::View> holder = root;
    std::shared_ptr<ui::View> panel;
    if (look.panel) {
        panel = std::make_shared<ui::View>();
        panel->layer()->setBackgroundColor(look.panelColor);
        root->addSubview(panel);
        holder = panel;
    }
    auto playPause = std::make_shared<ui::ImageView>();
    // The play picture: a screen starts out not playing until its first tap.
    playPause->setImage(ui::Image::named(icons.playButtonIcon));
    holder->addSubview(playPause);
    auto bar = std::make_shared<PlayerProgressBar>();
    holder->addSubview(bar);
    auto mute = std::make_shared<ui::ImageView>();
    mute->setImage(ui::Image::named(icons.soundOnButtonIcon));
    holder->addSubview(mute);
    auto duration = std::make_shared<ui::TextView>();
    holder->addSubview(duration);
    auto endDuration = std::make_shared<ui::TextView>();
    // Connected in every look; those with one label leave it empty and out of sight.
    endDuration->setHidden(!look.twoLabels);
    holder->addSubview(endDuration);
    // Light text over the dark looks, dark text over the light ones.
    const ui::Color text =
            icons.playButtonIcon == "play-white" ? ui::Color::white() : ui::Color::black();
    duration->setTextColor(text);
    endDuration->setTextColor(text);
    duration->setText(look.twoLabels || look.style == 2 ? "0:00" : "0:00/0:00");
    endDuration->setText("0:00");
    root->setControls({panel, playPause, bar, mute, duration, endDuration, look.twoLabels});
    root->layoutIfNeeded();

    screen.playerBackground = background;
    screen.playPauseButton = playPause;
    screen.progressBarSlider = bar;
    screen.muteButton = mute;
    screen.durationTextView = duration;
    screen.endDurationTextView = endDuration;
    return root;
}

template <typename T>
ui::Nib::Outlet<ui::ViewController> outlet(std::string name,
                                           std::weak_ptr<T> PelmarPlayerController::*member) {
    return {std::move(name), [member](const ui::ViewController& owner) {
                const auto* screen = dynamic_cast<const PelmarPlayerController*>(&owner);
                return screen && !(screen->*member).expired();
            }};
}

}  // namespace

void registerPlayerControllerNibs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Look& look : kLooks) {
            ui::Nib::registerBuilder<ui::ViewController>(
                    look.nib, [&look](ui::ViewController& owner) { return build(look, owner); },
                    {outlet("playerBackground", &PelmarPlayerController::playerBackground),
                     outlet("muteButton", &PelmarPlayerController::muteButton),
                     outlet("durationTextView", &PelmarPlayerController::durationTextView),
                     outlet("playPauseButton", &PelmarPlayerController::playPauseButton),
                     outlet("progressBarSlider", &PelmarPlayerController::progressBarSlider),
                     outlet("endDurationTextView", &PelmarPlayerController::endDurationTextView)});
        }
    });
}

}  // namespace pelmar::player::internal
