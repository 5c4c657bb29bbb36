/*
 * Implements the queue's methods under one mutex. Every change bumps wakes_ and notifies changed_,
 * which is what waitFor() watches. Any listener is copied while the lock is held and called only
 * after it is released. Both flush overloads end in flushLocked(), and push() accepts only
 * pictures of the serial it returns. due(), newest() and front() compare the clock serial before
 * touching the ring, so a query from a stale seek neither drops nor returns pictures.
 */
#include "pelmar/platform/av/internal/FrameQueue.h"

#include <limits>
#include <utility>

namespace pelmar::av::internal {

uint64_t FrameQueue::flush() {
    MutexLock lock(mutex_);
    return flushLocked();
}

uint64_t FrameQueue::flush(uint64_t clockSerial) {
    MutexLock lock(mutex_);
    clockSerial_ = clockSerial;
    return flushLocked();
}

// Failed survives a flush; any other state returns to Decoding. The serial is pre-incremented, so
// the first flush returns 1 and a picture stamped 0 is refused from then on.
uint64_t FrameQueue::flushLocked() {
    ring_.clear();
    if (state_ != State::Failed) {
        state_ = State::Decoding;
    }
    ++wakes_;
    changed_.notifyAll();
    return ++serial_;
}

uint64_t FrameQueue::clockSerial() const {
    MutexLock lock(mutex_);
    return clockSerial_;
}

uint64_t FrameQueue::serial() const {
    MutexLock lock(mutex_);
    return serial_;
}

bool FrameQueue::push(std::shared_ptr<const Picture> picture) {
    std::function<void()> listener;
    {
        MutexLock lock(mutex_);
        if (!picture || picture->serial != serial_) {
            return false;
        }
        // dropLateLocked never empties the ring, so an empty ring here means nothing has arrived
        // since construction or the last flush. That is why this is the first-picture case.
        if (ring_.empty()) {
            listener = listener_;
        }
        ring_.push_back(std::move(picture));
        ++wakes_;
        changed_.notifyAll();
    }
    // Called after the lock is released, so the listener may call back into the queue.
    if (listener) {
        listener();
    }
    return true;
}

// Pops the front while its successor may already show at `seconds`, and always keeps one picture.
// Example: froms 1.0, 1.1, 1.2 at seconds 1.15. It drops 1.0 because 1.1 <= 1.1501, then stops
// because 1.2 > 1.1501, leaving 1.1 at the front.
void FrameQueue::dropLateLocked(double seconds) {
    while (ring_.size() > 1 && ring_[1]->from <= seconds + kSameTime) {
        ring_.pop_front();
    }
}

std::shared_ptr<const FrameQueue::Picture> FrameQueue::due(double seconds, uint64_t clockSerial) {
    MutexLock lock(mutex_);
    if (clockSerial != clockSerial_) {
        return nullptr;
    }
    dropLateLocked(seconds);
    // After dropping, the front may still have ended while its successor is not yet showable.
    // due() gives null for that gap, and newest() returns it anyway.
    if (ring_.empty() || ring_.front()->from > seconds + kSameTime
        || ring_.front()->end <= seconds + kSameTime) {
        return nullptr;
    }
    return ring_.front();
}

std::shared_ptr<const FrameQueue::Picture> FrameQueue::newest(double seconds,
                                                              uint64_t clockSerial) {
    MutexLock lock(mutex_);
    if (clockSerial != clockSerial_) {
        return nullptr;
    }
    dropLateLocked(seconds);
    if (ring_.empty() || ring_.front()->from > seconds + kSameTime) {
        return nullptr;
    }
    return ring_.front();
}

std::shared_ptr<const FrameQueue::Picture> FrameQueue::front(uint64_t clockSerial) const {
    MutexLock lock(mutex_);
    return ring_.empty() || clockSerial != clockSerial_ ? nullptr : ring_.front();
}

int FrameQueue::ahead(double seconds) const {
    MutexLock lock(mutex_);
    int count = 0;
    for (const auto& picture : ring_) {
        // Counts across the whole ring, not only the front, ignoring the clock serial.
        count += picture->from > seconds + kSameTime ? 1 : 0;
    }
    return count;
}

double FrameQueue::reach() const {
    MutexLock lock(mutex_);
    return ring_.empty() ? -std::numeric_limits<double>::infinity() : ring_.back()->end;
}

void FrameQueue::setListener(std::function<void()> listener) {
    MutexLock lock(mutex_);
    listener_ = std::move(listener);
}

std::function<void()> FrameQueue::changeStateLocked(State state) {
    // Waiters are woken even when the state is unchanged; the listener is returned only on a real
    // change.
    const bool changed = state_ != state;
    state_ = state;
    ++wakes_;
    changed_.notifyAll();
    return changed ? listener_ : nullptr;
}

void FrameQueue::setState(uint64_t serial, State state) {
    std::function<void()> listener;
    {
        MutexLock lock(mutex_);
        // Failed is taken from any serial; other states are taken only from the current serial.
        if (state == State::Failed || serial == serial_) {
            listener = changeStateLocked(state);
        }
    }
    if (listener) {
        listener();
    }
}

void FrameQueue::setStalled(bool stalled) {
    std::function<void()> listener;
    {
        MutexLock lock(mutex_);
        // Only toggles between Decoding and Stalled. EndOfFile and Failed are left untouched, and
        // repeating the same call changes nothing.
        const State from = stalled ? State::Decoding : State::Stalled;
        if (state_ == from) {
            listener = changeStateLocked(stalled ? State::Stalled : State::Decoding);
        }
    }
    if (listener) {
        listener();
    }
}

FrameQueue::State FrameQueue::state() const {
    MutexLock lock(mutex_);
    return state_;
}

void FrameQueue::wake() {
    MutexLock lock(mutex_);
    ++wakes_;
    changed_.notifyAll();
}

uint64_t FrameQueue::changes() const {
    MutexLock lock(mutex_);
    return wakes_;
}

bool FrameQueue::waitFor(uint64_t seen, std::chrono::steady_clock::duration timeout) {
    MutexLock lock(mutex_);
    // The deadline is fixed once, so spurious wake-ups do not lengthen the wait. On time-out it
    // still reports a change that slipped in.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (wakes_ == seen) {
        if (!changed_.waitUntil(mutex_, deadline)) {
            return wakes_ != seen;
        }
    }
    return true;
}

}  // namespace pelmar::av::internal
