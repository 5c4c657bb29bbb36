/*
 * Creates the cover selector cell from its nib and keeps the weakly held cover view, while it is
 * alive, filling the cell on each layout.
 */
#include "pelmar/editor/CoverSelectorTableCell.h"

#include "pelmar/editor/internal/EditorNibs.h"
#include "pelmar/platform/ui/Nib.h"

namespace pelmar {

std::shared_ptr<CoverSelectorTableCell> CoverSelectorTableCell::create() {
    // Nibs are registered before instantiating, so that the named nib can be found.
    editor::internal::registerEditorNibs();
    auto cell = std::make_shared<CoverSelectorTableCell>(ui::Rect{0, 0, 390, 200});
    ui::Nib::instantiate("CoverSelectorTableCell", *cell);
    return cell;
}

void CoverSelectorTableCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    if (auto cover = coverView.lock()) {
        cover->setFrame(ui::Rect::of({}, bounds().size()));
    }
}

}  // namespace pelmar
