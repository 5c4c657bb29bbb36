/*
 * Shows sections of items through cells made only for items whose frames meet the bounds, and
 * keeps cells that leave the bounds in pools by reuse identifier for dequeueReusableCell.
 * reloadData reads the item counts again from the data source and drops every cell and selection.
 * layoutSubviews and content-offset changes refresh the visible cells through updateVisibleCells.
 * Edits gather in a pending Batch (alone or inside performBatchUpdates), and applyBatch checks
 * them against the data source's new counts before moving the kept cells and selections to their
 * new index paths. Taps reach onTap through a recognizer made on first use, and onTap applies the
 * selection rules and the delegate hooks.
 */
#include "pelmar/platform/ui/ItemsView.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "pelmar/platform/ui/TapGestureRecognizer.h"
#include "pelmar/platform/ui/internal/Diagnostics.h"

namespace pelmar::ui {

namespace {

// Formats a path for error messages, e.g. section 1, item 3 gives "[1, 3]".
std::string text(IndexPath p) {
    return "[" + std::to_string(p.section) + ", " + std::to_string(p.item) + "]";
}

}  // namespace

ItemsView::~ItemsView() = default;

// A second registration under the same identifier replaces the earlier factory; cells already
// pooled or visible keep their identifier.
void ItemsView::registerCell(const std::string& identifier, CellFactory factory) {
    factories_[identifier] = std::move(factory);
    ensureTapRecognizer();
}

// Pools are last-in first-out, so the most recently recycled cell comes back first; operator[]
// leaves an empty pool for an identifier seen for the first time.
std::shared_ptr<ItemCell> ItemsView::dequeueReusableCell(const std::string& identifier) {
    internal::assertMainThread("ItemsView::dequeueReusableCell");
    auto& pool = reusable_[identifier];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    // A registered but empty factory is refused the same way as a missing one.
    if (it == factories_.end() || !it->second) {
        throw std::logic_error("dequeueReusableCell: no cell registered for identifier \""
                               + identifier + "\"");
    }
    auto cell = it->second();
    if (!cell) {
        throw std::logic_error("dequeueReusableCell: the factory of \"" + identifier
                               + "\" made no cell");
    }
    // recycle files the cell under this identifier, so a new cell must carry it before it is first
    // shown.
    cell->reuseIdentifier_ = identifier;
    return cell;
}

// Any section out of range, negatives included, counts as empty rather than throwing; selectItem
// and scrollToItem rely on this for their bounds checks.
int ItemsView::numberOfItems(int section) const {
    return section >= 0 && section < numberOfSections() ? counts_[static_cast<std::size_t>(section)]
                                                        : 0;
}

// Runs at most once per view. The callback holds the view weakly, so the recognizer the view owns
// does not keep the view alive; weak_from_this is empty if no shared_ptr owns the view yet, and
// then taps reach nothing.
void ItemsView::ensureTapRecognizer() {
    if (tap_) {
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    tap_ = std::make_shared<TapGestureRecognizer>([weak](TapGestureRecognizer& r) {
        if (auto self = std::static_pointer_cast<ItemsView>(weak.lock())) {
            self->onTap(r);
        }
    });
    // Touches still reach the cells while the recognizer watches.
    tap_->setCancelsTouchesInView(false);
    addGestureRecognizer(tap_);
    // The pan and pinch come too, so the items scroll.
    panGestureRecognizer();
}

// A tap on a selected item deselects it only under multiple selection; under single selection it
// does nothing and no delegate hook runs.
void ItemsView::onTap(TapGestureRecognizer& tap) {
    if (!allowsSelection_) {
        return;
    }
    auto path = indexPathForItem(tap.location(this));
    if (!path) {
        return;
    }
    // Keeps the view alive while delegate hooks run, in case a hook drops the last outside owner.
    auto keep = shared_from_this();
    if (selected_.count(*path) != 0) {
        if (allowsMultipleSelection_) {
            deselectItem(*path);
            didDeselect(*path);
        }
        return;
    }
    // Asked before any deselection, so a refused tap leaves the current selection as it was.
    if (!shouldSelect(*path)) {
        return;
    }
    if (!allowsMultipleSelection_) {
        // A copy, because deselectItem erases from selected_ while the loop walks it.
        const auto previous = selected_;
        for (const auto& p : previous) {
            deselectItem(p);
            didDeselect(p);
        }
    }
    selectItem(*path);
    didSelect(*path);
}

// Clears the selection without didDeselect, but each visible cell still gets didEndDisplaying
// through recycle.
void ItemsView::reloadData() {
    internal::assertMainThread("ItemsView::reloadData");
    ensureTapRecognizer();
    // Moving the map out and clearing it puts visible_ in a known empty state before recycle runs
    // the hooks.
    auto visible = std::move(visible_);
    visible_.clear();
    for (const auto& [path, cell] : visible) {
        recycle(cell, path);
    }
    selected_.clear();
    counts_.clear();
    // Negative counts from the data source are treated as zero.
    const int sections = std::max(0, dataSourceSections());
    for (int s = 0; s < sections; ++s) {
        counts_.push_back(std::max(0, dataSourceItems(s)));
    }
    // Set before updateVisibleCells so that later offset changes and layouts refresh the cells
    // instead of reloading again.
    loaded_ = true;
    setContentSize(contentSizeForItems());
    updateVisibleCells();
}

void ItemsView::layoutSubviews() {
    // The first layout performs the initial load.
    if (!loaded_) {
        reloadData();
        return;
    }
    updateVisibleCells();
}

void ItemsView::contentOffsetDidChange() {
    if (loaded_) {
        updateVisibleCells();
    }
}

void ItemsView::recycle(const std::shared_ptr<ItemCell>& cell, IndexPath path) {
    cell->removeFromSuperview();
    didEndDisplaying(*cell, path);
    reusable_[cell->reuseIdentifier()].push_back(cell);
}

// The first pass recycles cells whose frames left the bounds; the second walks every item in every
// section, so its cost grows with the total item count.
void ItemsView::updateVisibleCells() {
    const Rect shown = bounds();
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!itemFrame(it->first).intersects(shown)) {
            auto [path, cell] = *it;
            // Erasing before recycle keeps the iterator valid while the hooks run.
            it = visible_.erase(it);
            recycle(cell, path);
        } else {
            ++it;
        }
    }
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int i = 0; i < numberOfItems(s); ++i) {
            const IndexPath path{s, i};
            const Rect frame = itemFrame(path);
            if (!frame.intersects(shown)) {
                continue;
            }
            // operator[] adds an empty slot that the new cell fills; an existing cell keeps its
            // slot.
            auto& cell = visible_[path];
            if (!cell) {
                cell = dataSourceCell(path);
                if (!cell) {
                    throw std::logic_error("the data source gave no cell for " + text(path));
                }
                // A cell is about to show at its item's size, its subviews laid out for it,
                // whether it was just made or reused from an item of another size.
                cell->setFrame(frame);
                addSubview(cell);
                cell->layoutIfNeeded();
                cell->setSelected(selected_.count(path) != 0);
                willDisplay(*cell, path);
            }
            cell->setFrame(frame);
            // A cell resized later (its item's size changed) is laid out for its new size.
            cell->layoutIfNeeded();
        }
    }
}

// alone is read before change runs, because batch() creates batch_. E.g. insertItems with no batch
// open: alone is true, the change goes into a new batch, and that batch is applied at once,
// unanimated and with no completion.
void ItemsView::record(const std::function<void(Batch&)>& change) {
    // Outside performBatchUpdates a change is a batch of its own.
    const bool alone = !batch_;
    change(batch());
    if (alone) {
        performBatchUpdates(nullptr, nullptr, false);
    }
}

// Creates the pending batch on first use; later calls add to the same batch.
ItemsView::Batch& ItemsView::batch() {
    if (!batch_) {
        batch_.emplace();
    }
    return *batch_;
}

void ItemsView::insertItems(const std::vector<IndexPath>& paths) {
    // The sets drop paths named twice; moves are kept in call order in a vector.
    record([&](Batch& b) { b.inserted.insert(paths.begin(), paths.end()); });
}

void ItemsView::deleteItems(const std::vector<IndexPath>& paths) {
    record([&](Batch& b) { b.deleted.insert(paths.begin(), paths.end()); });
}

void ItemsView::reloadItems(const std::vector<IndexPath>& paths) {
    record([&](Batch& b) { b.reloaded.insert(paths.begin(), paths.end()); });
}

void ItemsView::moveItem(IndexPath from, IndexPath to) {
    record([&](Batch& b) { b.moved.emplace_back(from, to); });
}

void ItemsView::insertSections(const std::set<int>& sections) {
    record([&](Batch& b) { b.insertedSections.insert(sections.begin(), sections.end()); });
}

void ItemsView::deleteSections(const std::set<int>& sections) {
    record([&](Batch& b) { b.deletedSections.insert(sections.begin(), sections.end()); });
}

void ItemsView::performBatchUpdates(const std::function<void()>& updates,
                                    std::function<void(bool finished)> completion,
                                    bool animated) {
    internal::assertMainThread("ItemsView::performBatchUpdates");
    // Opens the batch first, so every edit made inside updates joins this one batch.
    batch();
    if (updates) {
        try {
            updates();
        } catch (...) {
            // A failing updates block leaves no half-recorded batch for the next call.
            batch_.reset();
            throw;
        }
    }
    // The batch is taken out before it is applied, so an edit made from a hook during applyBatch
    // starts a batch of its own.
    Batch b = std::move(*batch_);
    batch_.reset();
    if (!loaded_) {
        // Before the first load, the batch is not checked; a full reload takes its place.
        reloadData();
    } else {
        applyBatch(b);
    }
    // Nothing is animated here; animate only schedules the completion, with a zero duration when
    // not animated. If applyBatch throws, no completion is scheduled.
    View::animate(animated ? kAnimationDuration : 0.0, nullptr, std::move(completion));
}

// Every check runs before counts_, visible_ or selected_ change, so a refused batch leaves the
// view as it was.
void ItemsView::applyBatch(const Batch& b) {
    const std::vector<int> oldCounts = counts_;
    const int oldSections = static_cast<int>(oldCounts.size());
    auto fail = [](const std::string& why) {
        throw std::logic_error("invalid batch update: " + why);
    };

    // Sections: the old ones that stay, then the inserted ones at their new places.
    std::vector<int> sectionOrigin;  // new section -> old section, or -1
    for (int s = 0; s < oldSections; ++s) {
        if (b.deletedSections.count(s) == 0) {
            sectionOrigin.push_back(s);
        }
    }
    // Sections are inserted in ascending order, each index counted in the list after the earlier
    // insertions. E.g. 3 old sections, delete {1}: [0, 2]; insert {0}: [-1, 0, 2], so the data
    // source must report 3.
    for (int s : b.insertedSections) {
        if (s < 0 || s > static_cast<int>(sectionOrigin.size())) {
            fail("inserted section " + std::to_string(s) + " is out of range");
        }
        sectionOrigin.insert(sectionOrigin.begin() + s, -1);
    }
    const int newSections = std::max(0, dataSourceSections());
    if (newSections != static_cast<int>(sectionOrigin.size())) {
        fail("the data source has " + std::to_string(newSections) + " sections, expected "
             + std::to_string(sectionOrigin.size()));
    }
    auto oldValid = [&](IndexPath p) {
        return p.section >= 0 && p.section < oldSections && p.item >= 0
               && p.item < oldCounts[static_cast<std::size_t>(p.section)];
    };
    for (const auto& p : b.deleted) {
        if (!oldValid(p)) {
            fail("deleted item " + text(p) + " does not exist");
        }
    }
    for (const auto& p : b.reloaded) {
        if (!oldValid(p)) {
            fail("reloaded item " + text(p) + " does not exist");
        }
    }
    std::set<IndexPath> movedFrom;
    for (const auto& [from, to] : b.moved) {
        // A move out of a deleted item is refused like a move out of a missing one.
        if (!oldValid(from) || b.deleted.count(from) != 0) {
            fail("moved item " + text(from) + " does not exist");
        }
        movedFrom.insert(from);
    }

    // Items: for every new section, the old index path each new item comes from (or none).
    std::vector<std::vector<std::optional<IndexPath>>> origin(sectionOrigin.size());
    for (std::size_t ns = 0; ns < sectionOrigin.size(); ++ns) {
        auto& list = origin[ns];
        const int os = sectionOrigin[ns];
        if (os >= 0) {
            for (int i = 0; i < oldCounts[static_cast<std::size_t>(os)]; ++i) {
                const IndexPath p{os, i};
                if (b.deleted.count(p) == 0 && movedFrom.count(p) == 0) {
                    list.emplace_back(p);
                }
            }
        }
        // Insertions and move destinations, in ascending order of their new places.
        std::map<int, std::optional<IndexPath>> arriving;
        // Inserts into a new section are skipped here; that section is filled from the data
        // source's count below.
        for (const auto& p : b.inserted) {
            if (p.section == static_cast<int>(ns) && os >= 0) {
                arriving[p.item] = std::nullopt;
            }
        }
        for (const auto& [from, to] : b.moved) {
            if (to.section == static_cast<int>(ns)) {
                // Moves are read after inserts, so a move landing on the same new index replaces
                // the insert, and a later move replaces an earlier one.
                arriving[to.item] = from;
            }
        }
        for (const auto& [at, from] : arriving) {
            if (at < 0 || at > static_cast<int>(list.size())) {
                fail("item " + text({static_cast<int>(ns), at}) + " lands out of range");
            }
            // E.g. 4 old items with [0, 1] deleted keep old items 0, 2 and 3; inserting [0, 0]
            // puts a new item at the front, so 4 are expected.
            list.insert(list.begin() + at, from);
        }
        const int actual = std::max(0, dataSourceItems(static_cast<int>(ns)));
        const int expected = static_cast<int>(list.size());
        if (os < 0) {
            // A new section becomes all new items, so a move landing there brings no cell.
            list.assign(static_cast<std::size_t>(actual), std::nullopt);  // all new
        } else if (actual != expected) {
            fail("section " + std::to_string(ns) + " has " + std::to_string(actual)
                 + " items after the update; the changes made it " + std::to_string(expected));
        }
    }

    // Applied: kept cells and selections follow their items.
    std::map<IndexPath, IndexPath> moves;
    counts_.clear();
    for (std::size_t ns = 0; ns < origin.size(); ++ns) {
        counts_.push_back(static_cast<int>(origin[ns].size()));
        for (std::size_t i = 0; i < origin[ns].size(); ++i) {
            // Reloaded items get no entry, so their cells are recycled and their selection is
            // dropped, as happens for deleted items.
            if (origin[ns][i] && b.reloaded.count(*origin[ns][i]) == 0) {
                moves[*origin[ns][i]] = IndexPath{static_cast<int>(ns), static_cast<int>(i)};
            }
        }
    }
    auto visible = std::move(visible_);
    visible_.clear();
    for (const auto& [path, cell] : visible) {
        auto to = moves.find(path);
        if (to == moves.end()) {
            recycle(cell, path);
        } else {
            visible_[to->second] = cell;
        }
    }
    std::set<IndexPath> selected;
    for (const auto& path : selected_) {
        if (auto to = moves.find(path); to != moves.end()) {
            selected.insert(to->second);
        }
    }
    selected_ = std::move(selected);
    setContentSize(contentSizeForItems());
    // Needed when the content shrank, so the offset does not stay past the new end.
    applyOffsetWithinContent();
    updateVisibleCells();
}

void ItemsView::applyOffsetWithinContent() {
    const Point o = contentOffset();
    const Point high = maximumContentOffset();
    // Only an offset beyond the maximum is pulled back; a smaller offset stays as it is.
    if (o.x > high.x || o.y > high.y) {
        setContentOffset({std::min(o.x, high.x), std::min(o.y, high.y)});
    }
}

// Cells come in the key order of visible_, which matches indexPathsForVisibleItems.
std::vector<std::shared_ptr<ItemCell>> ItemsView::visibleCells() const {
    std::vector<std::shared_ptr<ItemCell>> cells;
    for (const auto& [path, cell] : visible_) {
        cells.push_back(cell);
    }
    return cells;
}

std::vector<IndexPath> ItemsView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> paths;
    for (const auto& [path, cell] : visible_) {
        paths.push_back(path);
    }
    return paths;
}

std::shared_ptr<ItemCell> ItemsView::cellForItem(IndexPath path) const {
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

// A linear scan that compares cells by identity, not by value.
std::optional<IndexPath> ItemsView::indexPathForCell(const ItemCell& cell) const {
    for (const auto& [path, c] : visible_) {
        if (c.get() == &cell) {
            return path;
        }
    }
    return std::nullopt;
}

// When frames overlap, the first match in section-then-item order wins.
std::optional<IndexPath> ItemsView::indexPathForItem(Point point) const {
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int i = 0; i < numberOfItems(s); ++i) {
            if (itemFrame({s, i}).contains(point)) {
                return IndexPath{s, i};
            }
        }
    }
    return std::nullopt;
}

// A path out of range is ignored without error. An item selected while off screen shows as
// selected once its cell appears (updateVisibleCells calls setSelected).
void ItemsView::selectItem(IndexPath path) {
    if (path.item < 0 || path.item >= numberOfItems(path.section)) {
        return;
    }
    if (!allowsMultipleSelection_) {
        for (const auto& p : selected_) {
            if (auto cell = cellForItem(p)) {
                cell->setSelected(false);
            }
        }
        selected_.clear();
    }
    selected_.insert(path);
    if (auto cell = cellForItem(path)) {
        cell->setSelected(true);
    }
}

// Deselecting an item that is not selected only sets its visible cell, if any, to unselected.
void ItemsView::deselectItem(IndexPath path) {
    selected_.erase(path);
    if (auto cell = cellForItem(path)) {
        cell->setSelected(false);
    }
}

std::vector<IndexPath> ItemsView::indexPathsForSelectedItems() const {
    return {selected_.begin(), selected_.end()};
}

void ItemsView::scrollToItem(IndexPath path, bool animated) {
    if (path.item < 0 || path.item >= numberOfItems(path.section)) {
        return;
    }
    const Rect frame = itemFrame(path);
    // Puts the item's top at the top of the bounds and keeps the horizontal offset.
    setContentOffset({contentOffset().x, frame.y}, animated);
}

}  // namespace pelmar::ui
