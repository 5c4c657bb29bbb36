#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/sync/Mutex.h"

// DecodeBudget: bounds the pixels that decodes under way hold at once. A decode reserves the
// pixels it is about to allocate before it allocates them and gives them back when it ends; a
// reservation that does not fit waits until enough come back, at most the budget's longest wait,
// and is refused after it. Waiting reservations are served in the order they asked (first come,
// first served): one that would fit still waits behind an earlier one that does not, so a decode
// of the largest picture is never overtaken by a stream of small ones. A reservation larger
// than the whole budget counts as the whole budget (it runs alone), so that every picture the
// decoder's own cap admits can still be decoded.
// Ownership: process() is a process-wide instance that lives until exit; tests make their own.
//     A Reservation refers to its budget, which must outlive it.
// Threads: thread-safe; reserve() blocks the calling thread (never call it on the main thread
//     while that thread holds a reservation another decode waits for).
// Errors: reserve() answers nothing when the wait ran out.

namespace pelmar::image {

class DecodeBudget {
public:
    // Two decodes of the largest picture a Bitmap may hold, 512 MiB of BGRA pixels.
    static constexpr int64_t kProcessPixels = 2 * Bitmap::kMaxPixels;
    static constexpr std::chrono::milliseconds kProcessLongestWait{30'000};

    // Pixels held by one decode until it ends; moving it hands them over.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), pixels_(other.pixels_) {
            other.budget_ = nullptr;
        }

        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        ~Reservation();

        int64_t pixels() const { return pixels_; }

    private:
        friend class DecodeBudget;

        Reservation(DecodeBudget* budget, int64_t pixels) : budget_(budget), pixels_(pixels) {}

        DecodeBudget* budget_;
        int64_t pixels_;
    };

    static DecodeBudget& process();

    DecodeBudget(int64_t totalPixels, std::chrono::milliseconds longestWait)
        : totalPixels_(totalPixels), longestWait_(longestWait) {}

    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    int64_t totalPixels() const { return totalPixels_; }

    // Waits until `pixels` (at least 1, at most the total) fit beside the decodes under way and
    // every reservation that asked earlier has been served or has given up.
    std::optional<Reservation> reserve(int64_t pixels);

    // Pixels reserved now, the most ever reserved at once, and the reservations waiting now.
    int64_t inUse() const;
    int64_t peak() const;
    int waiting() const;

private:
    // Whether the reservation holding `ticket` is first in line and fits.
    bool l_servable(uint64_t ticket, int64_t wanted) const PELMAR_REQUIRES(mutex_);
    void release(int64_t pixels);

    const int64_t totalPixels_;
    const std::chrono::milliseconds longestWait_;
    mutable Mutex mutex_;
    CondVar released_;
    int64_t inUse_ PELMAR_GUARDED_BY(mutex_) = 0;
    int64_t peak_ PELMAR_GUARDED_BY(mutex_) = 0;
    // Tickets of the reservations waiting, in the order they asked; the first is served next.
    std::deque<uint64_t> line_ PELMAR_GUARDED_BY(mutex_);
    uint64_t nextTicket_ PELMAR_GUARDED_BY(mutex_) = 0;
};

}  // namespace pelmar::image
