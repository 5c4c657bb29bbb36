#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/sync/Mutex.h"

// DecodeBudget: bounds the pixels that decodes under way hold at once. A decode reserves the
// pixels it is about to allocate before it allocates them and gives them back when it ends; a
// reservation that does not fit waits until enough come back, at most the budget's longest wait,
// and is refused after it. A reservation larger than the whole budget counts as the whole budget
// (it runs alone), so that every picture the decoder's own cap admits can still be decoded.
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

    // Waits until `pixels` (at least 1, at most the total) fit beside the decodes under way.
    std::optional<Reservation> reserve(int64_t pixels);

    // Pixels reserved now, the most ever reserved at once, and the reservations waiting now.
    int64_t inUse() const;
    int64_t peak() const;
    int waiting() const;

private:
    void release(int64_t pixels);

    const int64_t totalPixels_;
    const std::chrono::milliseconds longestWait_;
    mutable Mutex mutex_;
    CondVar released_;
    int64_t inUse_ PELMAR_GUARDED_BY(mutex_) = 0;
    int64_t peak_ PELMAR_GUARDED_BY(mutex_) = 0;
    int waiting_ PELMAR_GUARDED_BY(mutex_) = 0;
};

}  // namespace pelmar::image
