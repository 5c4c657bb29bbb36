#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pelmar/platform/image/Bitmap.h"

namespace pelmar::av::test {

// Whether `picture` (BGRA) shows, at its centre, the frame due at `seconds` of a movie of `rate`
// frames a second whose frames are each one flat colour, `colours` (one RGB colour a frame, as
// MovieProbe::pixels() gives), within 4 levels a channel. Past the last frame, the last is due.
// Threads: thread-safe.
inline ::testing::AssertionResult showsFrameAt(const std::vector<std::array<int, 3>>& colours,
                                               int rate,
                                               const image::Bitmap* picture,
                                               double seconds) {
    if (picture == nullptr) {
        return ::testing::AssertionFailure() << "no picture at " << seconds << " s";
    }
    if (colours.empty()) {
        return ::testing::AssertionFailure() << "no frame colours";
    }
    const int index = std::min(static_cast<int>(colours.size()) - 1,
                               static_cast<int>(std::floor(seconds * rate + 1e-6)));
    const uint8_t* got = picture->pixel(picture->width() / 2, picture->height() / 2);
    const int rgb[3] = {got[2], got[1], got[0]};
    const auto& due = colours[static_cast<size_t>(index)];
    for (int c = 0; c < 3; ++c) {
        if (std::abs(rgb[c] - due[static_cast<size_t>(c)]) > 4) {
            return ::testing::AssertionFailure()
                   << "at " << seconds << " s channel " << c << " is " << rgb[c] << ", frame "
                   << index << " has " << due[static_cast<size_t>(c)];
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pelmar::av::test
