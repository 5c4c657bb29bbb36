/*
 * Implements the arithmetic of rational media times: building from seconds, converting between
 * timescales, adding, subtracting and ordering. Exact steps run in 128-bit integers through
 * rescale, which rounds half away from zero and reports whether the result fits an int64_t.
 * Addition and subtraction first convert both operands to the larger timescale with convertScale.
 * Non-numeric operands make arithmetic invalid, while ordering ranks them around the numeric
 * times.
 */
#include "pelmar/platform/media/Time.h"

#include <cmath>
#include <limits>

namespace pelmar::media {

namespace {

__extension__ typedef __int128 Int128;

// A symmetric bound, so INT64_MIN itself is refused as a result.
constexpr int64_t kMaxValue = std::numeric_limits<int64_t>::max();

// value * to / from rounded half away from zero, or none when it does not fit.
bool rescale(int64_t value, int64_t from, int64_t to, int64_t* out) {
    // Multiplying first keeps the division exact until the final rounding: 3 units at timescale 2
    // into timescale 1 gives scaled 3, half 1, q = (3 + 1) / 2 = 2, and -3 gives (-3 - 1) / 2 =
    // -2.
    const Int128 scaled = static_cast<Int128>(value) * to;
    const Int128 half = from / 2;
    const Int128 q = scaled >= 0 ? (scaled + half) / from : (scaled - half) / from;
    if (q > kMaxValue || q < -kMaxValue) {
        return false;
    }
    *out = static_cast<int64_t>(q);
    return true;
}

}  // namespace

Time Time::makeWithSeconds(double seconds, int32_t preferredTimescale) {
    if (!std::isfinite(seconds) || preferredTimescale <= 0) {
        return invalid();
    }
    const double scaled = std::round(seconds * preferredTimescale);
    // Refuses magnitudes the cast to int64_t could not hold; 9.2e18 lies below the int64_t maximum
    // of about 9.22e18.
    if (std::fabs(scaled) >= 9.2e18) {
        return invalid();
    }
    Time t = make(static_cast<int64_t>(scaled), preferredTimescale);
    if (scaled != seconds * preferredTimescale) {
        t.flags |= kHasBeenRounded;
    }
    return t;
}

Time Time::positiveInfinity() {
    Time t = make(0, 1);
    t.flags |= kPositiveInfinity;
    return t;
}

Time Time::indefinite() {
    Time t = make(0, 1);
    t.flags |= kIndefinite;
    return t;
}

double Time::seconds() const {
    if (!isValid()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (flags & kPositiveInfinity) {
        return std::numeric_limits<double>::infinity();
    }
    if (flags & kNegativeInfinity) {
        return -std::numeric_limits<double>::infinity();
    }
    if (flags & kIndefinite) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(value) / timescale;
}

Time Time::convertScale(int32_t newTimescale) const {
    if (!isNumeric() || newTimescale <= 0) {
        return invalid();
    }
    int64_t v = 0;
    if (!rescale(value, timescale, newTimescale, &v)) {
        return invalid();
    }
    Time t = make(v, newTimescale);
    t.epoch = epoch;
    // Cross-multiplying checks exactness without dividing: 1 at timescale 3 into 1000 gives v =
    // 333, and 333 * 3 = 999 differs from 1 * 1000, so the result is marked rounded.
    if (static_cast<Int128>(v) * timescale != static_cast<Int128>(value) * newTimescale) {
        t.flags |= kHasBeenRounded;
    }
    return t;
}

namespace {

Time combine(const Time& a, const Time& b, bool subtract) {
    if (!a.isNumeric() || !b.isNumeric()) {
        return Time::invalid();
    }
    const int32_t scale = a.timescale >= b.timescale ? a.timescale : b.timescale;
    const Time x = a.convertScale(scale);
    const Time y = b.convertScale(scale);
    if (!x.isValid() || !y.isValid()) {
        return Time::invalid();
    }
    int64_t v = 0;
    const bool overflow = subtract ? __builtin_sub_overflow(x.value, y.value, &v)
                                   : __builtin_add_overflow(x.value, y.value, &v);
    if (overflow) {
        return Time::invalid();
    }
    Time t = Time::make(v, scale);
    // Only the rounded flags set by the two conversions carry over; the epoch comes from the left
    // operand.
    t.flags |= (x.flags | y.flags) & Time::kHasBeenRounded;
    t.epoch = a.epoch;
    return t;
}

}  // namespace

Time operator+(const Time& a, const Time& b) {
    return combine(a, b, false);
}

Time operator-(const Time& a, const Time& b) {
    return combine(a, b, true);
}

std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (!a.isValid() || !b.isValid()) {
        // false orders before true, so an invalid time is less than a valid one and two invalid
        // times are equal.
        return a.isValid() <=> b.isValid();
    }
    auto rank = [](const Time& t) {
        if (t.flags & Time::kNegativeInfinity) {
            return 0;
        }
        if (t.flags & Time::kPositiveInfinity) {
            return 2;
        }
        if (t.flags & Time::kIndefinite) {
            return 3;
        }
        return 1;
    };
    if (rank(a) != 1 || rank(b) != 1) {
        return rank(a) <=> rank(b);
    }
    // Cross-multiplying compares the exact rationals across timescales: 1/2 and 500/1000 both give
    // 1000 and are equal.
    const Int128 left = static_cast<Int128>(a.value) * b.timescale;
    const Int128 right = static_cast<Int128>(b.value) * a.timescale;
    if (left < right) {
        return std::strong_ordering::less;
    }
    return left == right ? std::strong_ordering::equal : std::strong_ordering::greater;
}

}  // namespace pelmar::media
