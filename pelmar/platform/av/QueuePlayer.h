#pragma once

#include <memory>
#include <vector>

#include "pelmar/platform/av/Player.h"

// QueuePlayer: a Player over a list of items: at the end of an item it goes on with the next, and
// after the last its queue is empty, its current item null and its rate 0. Only the current item
// and the next load; each later item starts loading when it becomes the next.
// Failed items: while asked to play, the queue passes an item that failed before it played
// (also one that failed before its turn): its failure is posted as for a current item and the
// next item plays. An item that fails while playing stops playback at its time (see Player);
// play() then goes on with the next item. A failed item is told its failure only, never an end:
// whatever waits for the end of the queue listens for the last item's failure as well.
// An item that becomes ready (or fails) while the queue is still being built counts as it does
// afterwards.
// Ownership: create with std::make_shared; holds its items.
// Threads: thread-safe (see Player).
// Errors: see Player.

namespace pelmar::av {

class QueuePlayer : public Player {
public:
    QueuePlayer() : QueuePlayer(std::vector<std::shared_ptr<PlayerItem>>{}) {}

    // Null items are skipped, and an item listed twice is queued once.
    explicit QueuePlayer(const std::vector<std::shared_ptr<PlayerItem>>& items);

    // The queue, current item first.
    std::vector<std::shared_ptr<PlayerItem>> items() const { return queuedItems(); }

    void advanceToNextItem() { advanceToNext(); }

    // False for a null item or one already queued.
    bool canInsert(const std::shared_ptr<PlayerItem>& item,
                   const std::shared_ptr<PlayerItem>& after) const;

    // After `after` (at the end when null); does nothing when canInsert() is false.
    void insert(std::shared_ptr<PlayerItem> item, const std::shared_ptr<PlayerItem>& after);

    void remove(const std::shared_ptr<PlayerItem>& item) { removeItem(item); }

    void removeAllItems() { Player::removeAllItems(); }
};

}  // namespace pelmar::av
