/*
 * Computes the item's current seconds from a stored time, its clock instant and rate.
 */
#include "pelmar/platform/av/internal/PlaybackClock.h"

#include "pelmar/platform/dispatch/Clock.h"

namespace pelmar::av::internal {

double PlaybackClock::now() const {
    return rate == 0 ? seconds : seconds + (dispatch::clock().now() - at) * rate;
}

}  // namespace pelmar::av::internal
