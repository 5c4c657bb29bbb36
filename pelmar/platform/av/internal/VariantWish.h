#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/av/internal/VariantChoice.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

// VariantWish: what the variant of an HLS master an item plays is chosen for, as the item learns
// it: the size its pictures are shown at, and the throughput of its recent segment fetches (the
// bytes of the last kSamples over the time they took together, each counted however short, that
// time taken as no less than kShortestTotal so that fetches quicker than the clock can tell still
// measure a fast link as fast, not as infinite), and the variants found undecodable, never
// wanted again. An open narrows the master with wanted(); the read stage compares the variant
// wanted now with the one it opened to move between them. While a Pin lives, wanted() answers
// what it answered as the pin was made, so that an open begun meanwhile narrows the master for
// the pick its opener made (what is learnt meanwhile counts once the pin goes).
// Ownership: a value held by the item's SegmentStore.
// Threads: thread-safe.
class VariantWish {
public:
    // Segment fetches the throughput is measured over.
    static constexpr std::size_t kSamples = 3;

    // The least time the last kSamples fetches are taken to have lasted, in seconds.
    static constexpr double kShortestTotal = 0.02;

    // The share of the measured throughput a variant's BANDWIDTH may take.
    static constexpr double kHeadroom = 0.8;

    void setViewSize(int width, int height);

    // A segment of `bytes` came in `seconds`.
    void noteFetch(int64_t bytes, double seconds);

    // The throughput measured, in bits per second; 0 before any fetch.
    int64_t measuredBitsPerSecond() const;

    // Fetches measured so far.
    uint64_t fetches() const;

    // The variant listed as `uri` has video no decoder can be opened for.
    void noteUndecodable(const std::string& uri);

    // The view's size and kHeadroom of the measured throughput (0s while unknown), and the
    // variants found undecodable.
    VariantChoice::Wanted wanted() const;

    // Holds what wanted() answers for as long as it lives (see above). Pins made one within
    // another go in the reverse order.
    class Pin {
    public:
        explicit Pin(VariantWish& wish);
        ~Pin();

        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

        // What wanted() answers while it lives.
        const VariantChoice::Wanted& wanted() const { return wanted_; }

    private:
        VariantWish& wish_;
        VariantChoice::Wanted wanted_;
        std::optional<VariantChoice::Wanted> before_;
    };

private:
    VariantChoice::Wanted learntLocked() const PELMAR_REQUIRES(mutex_);
    int64_t measuredLocked() const PELMAR_REQUIRES(mutex_);

    mutable Mutex mutex_;
    int width_ PELMAR_GUARDED_BY(mutex_) = 0;
    int height_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::deque<std::pair<int64_t, double>> samples_ PELMAR_GUARDED_BY(mutex_);
    uint64_t fetches_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::vector<std::string> undecodable_ PELMAR_GUARDED_BY(mutex_);
    std::optional<VariantChoice::Wanted> pinned_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av::internal
