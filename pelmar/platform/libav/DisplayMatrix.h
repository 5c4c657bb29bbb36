#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>

// DisplayMatrix: how a video stream's pictures are turned to be seen upright, read from the
// stream's display matrix (the rotation tag of MP4 and QuickTime files).
// Threads: thread-safe (reads the stream only).
// Errors: none; a stream without a matrix, or with one that is no rotation, is not turned.

namespace pelmar::libav {

// The clockwise quarter turns (0 to 3) that stand the stream's pictures upright.
inline int uprightQuarterTurns(const AVStream& stream) {
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) {
        return 0;
    }
    // The library gives the counter-clockwise angle.
    const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(degrees)) {
        return 0;
    }
    return static_cast<int>(((std::lround(degrees / 90.0) % 4) + 4) % 4);
}

}  // namespace pelmar::libav
