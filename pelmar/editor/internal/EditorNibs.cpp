/*
 * Builds the editor's screens in code and registers them with ui::Nib under the names
 * "CoverSelectorController", "PelmarVideoEditor" and "CoverSelectorTableCell". Each builder
 * creates a view tree for its owner at a 390x844 design size and tells the ScreenLayoutView how
 * each child follows a resize. It wires button taps back to the owner through weak pointers and
 * stores the views in the owner's weak outlet fields. Each registration also lists per-outlet
 * checks that report whether that outlet is still set after building. registerEditorNibs must run
 * before any of these names is loaded.
 */
#include "pelmar/editor/internal/EditorNibs.h"

#include <cstddef>
#include <memory>
#include <mutex>

#include "pelmar/editor/CoverSelector.h"
#include "pelmar/editor/CoverSelectorTableCell.h"
#include "pelmar/editor/PelmarVideoEditor.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/ImageView.h"
#include "pelmar/platform/ui/Nib.h"
#include "pelmar/platform/ui/ScreenLayoutView.h"
#include "pelmar/platform/ui/TableView.h"

namespace pelmar::editor::internal {

namespace {

// A strip of a fixed number of equal slots, left to right (the editor's frames): subview i takes
// slot i modulo the slot count, so a later set of frames lies over the earlier one.
class RowView : public ui::View {
public:
    // `slots` must be nonzero, because layoutSubviews divides by it and takes a modulo of it.
    RowView(ui::Rect frame, std::size_t slots) : ui::View(frame), slots_(slots) {}

protected:
    void layoutSubviews() override {
        const auto views = subviews();
        const ui::Rect b = bounds();
        // With 10 slots and a bounds width of 360, each slot is 36 wide and subview 12 lands in
        // slot 2 at x 72.
        const double width = b.width / static_cast<double>(slots_);
        for (std::size_t i = 0; i < views.size(); ++i) {
            views[i]->setFrame({static_cast<double>(i % slots_) * width, 0, width, b.height});
        }
    }

    std::string className() const override { return "RowView"; }

private:
    std::size_t slots_;
};

// A view whose subviews cover it (the range slider over the frames).
class CoveredView : public ui::View {
public:
    using ui::View::View;

protected:
    void layoutSubviews() override {
        for (const auto& view : subviews()) {
            // Runs on every layout, so the covering subviews follow any resize of this view.
            view->setFrame(ui::Rect::of({}, bounds().size()));
        }
    }

    std::string className() const override { return "CoveredView"; }
};

// The video's view: the picture's layer covers it at whatever size the screen gives it.
class VideoView : public ui::View {
public:
    using ui::View::View;

protected:
    void layoutSubviews() override {
        // The picture is a layer, not a subview, so ordinary subview layout would not size it.
        // Each sublayer is stretched here instead.
        for (const auto& layer : layer()->sublayers()) {
            layer->setFrame(ui::Rect::of({}, bounds().size()));
        }
    }

    std::string className() const override { return "VideoView"; }
};

// The frames fill the screen above a bar with the default-cover button.
std::shared_ptr<ui::View> buildCoverSelector(ui::ViewController& owner) {
    // A reference dynamic_cast throws std::bad_cast when `owner` is not a CoverSelector.
    auto& selector = dynamic_cast<CoverSelector&>(owner);
    // The button closure holds only a weak pointer, so it does not keep the selector alive.
    // shared_from_this requires that the selector is already owned by a shared_ptr.
    std::weak_ptr<CoverSelector> weak =
            std::static_pointer_cast<CoverSelector>(selector.shared_from_this());
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});
    root->layer()->setBackgroundColor(ui::Color::black());
    // The table is 764 tall, which leaves the bottom 80 points for the button bar at y 768.
    auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 390, 764});
    auto useDefault = std::make_shared<ui::Button>(ui::Rect{20, 768, 350, 40});
    useDefault->setTitle("Use default cover");
    useDefault->setTitleColor(ui::Color::black(), ui::ControlState::Normal);
    useDefault->setTitleFont(ui::Font::systemFont(17, ui::FontWeight::Medium));
    useDefault->layer()->setBackgroundColor(ui::Color{1, 1, 1, 0.9});
    useDefault->layer()->setCornerRadius(8);
    useDefault->addTarget(ui::ControlEvent::TouchUpInside, [weak] {
        // Once the selector is gone, the lock fails and the tap does nothing.
        if (auto self = weak.lock()) {
            self->useDefaultCover();
        }
    });
    root->addSubview(table);
    root->addSubview(useDefault);
    using Anchor = ui::ScreenLayoutView::Anchor;
    root->place(table, Anchor::Stretch, Anchor::Stretch);
    root->place(useDefault, Anchor::Stretch, Anchor::Trailing);
    // `tableView` is weak, so the table is kept alive only by `root`. The "tableView" check
    // registered below tests exactly this.
    selector.tableView = table;
    return root;
}

std::shared_ptr<ui::View> buildCoverCell(CoverSelectorTableCell& cell) {
    // ScaleAspectFit keeps the cover's aspect ratio inside the 390x200 cell area.
    auto cover = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 390, 200});
    cover->setContentMode(ui::ContentMode::ScaleAspectFit);
    cell.addSubview(cover);
    cell.coverView = cover;
    return cover;
}

// The video on top, the frame strip with the slider over it, the crop button below and a close
// button in the corner.
std::shared_ptr<ui::View> buildVideoEditor(ui::ViewController& owner) {
    auto& editor = dynamic_cast<PelmarVideoEditor&>(owner);
    std::weak_ptr<PelmarVideoEditor> weak =
            std::static_pointer_cast<PelmarVideoEditor>(editor.shared_from_this());
    auto root = std::make_shared<ui::ScreenLayoutView>(ui::Rect{0, 0, 390, 844});
    root->layer()->setBackgroundColor(ui::Color::black());
    // The strip and the container share the same frame (15, 610, 360, 60), so the container, added
    // later, lies exactly over the strip.
    auto video = std::make_shared<VideoView>(ui::Rect{0, 100, 390, 480});
    auto strip = std::make_shared<RowView>(ui::Rect{15, 610, 360, 60},
                                           std::size_t{PelmarVideoEditor::kThumbnailCount});
    auto container = std::make_shared<CoveredView>(ui::Rect{15, 610, 360, 60});
    auto crop = std::make_shared<ui::Button>(ui::Rect{120, 710, 150, 44});
    crop->setTitle("Crop");
    crop->setTitleFont(ui::Font::systemFont(17, ui::FontWeight::Semibold));
    crop->layer()->setBackgroundColor(ui::Color{0.2, 0.5, 1, 1});
    auto close = std::make_shared<ui::Button>(ui::Rect{16, 50, 44, 44});
    close->setTitle("Close");
    close->setTitleFont(ui::Font::systemFont(12, ui::FontWeight::Medium));
    close->layer()->setBorderColor(ui::Color::white());
    close->layer()->setBorderWidth(2);
    close->layer()->setCornerRadius(22);
    // Subviews are added in this order, so the container ends up above the strip and the close
    // button above the video.
    for (const auto& view :
         std::initializer_list<std::shared_ptr<ui::View>>{video, strip, container, crop, close}) {
        root->addSubview(view);
    }
    // In a shorter view the video shrinks and the rows keep their order; the close button stays
    // at the top left.
    using Anchor = ui::ScreenLayoutView::Anchor;
    root->place(video, Anchor::Stretch, Anchor::Scale);
    root->place(strip, Anchor::Stretch, Anchor::Proportional);
    root->place(container, Anchor::Stretch, Anchor::Proportional);
    root->place(crop, Anchor::Centre, Anchor::Proportional);
    root->place(close, Anchor::Leading, Anchor::Leading);
    // Both buttons capture `weak` rather than `editor`, so taps after the editor is destroyed are
    // ignored.
    crop->addTarget(ui::ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock()) {
            self->cropVideo();
        }
    });
    close->addTarget(ui::ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock()) {
            self->onClose();
        }
    });
    // These outlets are weak references. The views live only as long as `root` holds them.
    editor.videoLayer = video;
    editor.imageFrameView = strip;
    editor.frameContainerView = container;
    editor.cropButton = crop;
    return root;
}

}  // namespace

void registerEditorNibs() {
    // The static once_flag makes repeated or concurrent calls register the builders a single time.
    // Concurrent callers wait until the first call finishes.
    static std::once_flag once;
    std::call_once(once, [] {
        // Each registration takes a name, a builder and a list of outlet names paired with a
        // check. The check reports whether that outlet's weak reference is still live.
        ui::Nib::registerBuilder<ui::ViewController>(
                "CoverSelectorController", buildCoverSelector,
                {{"tableView", [](const ui::ViewController& c) {
                      // The cast in each check assumes the controller is the type its builder
                      // produced.
                      return !dynamic_cast<const CoverSelector&>(c).tableView.expired();
                  }}});
        ui::Nib::registerBuilder<ui::ViewController>(
                "PelmarVideoEditor", buildVideoEditor,
                {{"videoLayer",
                  [](const ui::ViewController& c) {
                      return !dynamic_cast<const PelmarVideoEditor&>(c).videoLayer.expired();
                  }},
                 {"cropButton",
                  [](const ui::ViewController& c) {
                      return !dynamic_cast<const PelmarVideoEditor&>(c).cropButton.expired();
                  }},
                 {"frameContainerView",
                  [](const ui::ViewController& c) {
                      return !dynamic_cast<const PelmarVideoEditor&>(c)
                                      .frameContainerView.expired();
                  }},
                 {"imageFrameView", [](const ui::ViewController& c) {
                      return !dynamic_cast<const PelmarVideoEditor&>(c).imageFrameView.expired();
                  }}});
        // This builder is registered for CoverSelectorTableCell itself, so its check reads
        // `coverView` without a cast.
        ui::Nib::registerBuilder<CoverSelectorTableCell>(
                "CoverSelectorTableCell", buildCoverCell,
                {{"coverView",
                  [](const CoverSelectorTableCell& c) { return !c.coverView.expired(); }}});
    });
}

}  // namespace pelmar::editor::internal
