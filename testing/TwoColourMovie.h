#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelmar/platform/image/Bitmap.h"
#include "testing/RunProgram.h"

// TwoColourMovie: an H.264 MP4 made with ffmpeg whose every frame is red (sRGB 200,40,40) on its
// left half and green (40,200,40) on its right half, converted to YUV with a chosen matrix and
// range and, when asked, saying so in the stream; and checks that a picture shows those colours
// within 3 levels.
// Ownership: nothing is kept; the file belongs to the caller.
// Threads: thread-safe.
// Errors: write() returns the ffmpeg result; status 0 means the file was written.

namespace pelmar::test {

using Rgb = std::array<int, 3>;

inline constexpr Rgb kMovieRed{200, 40, 40};
inline constexpr Rgb kMovieGreen{40, 200, 40};

struct TwoColourMovie {
    int width = 320;
    int height = 240;
    std::string matrix = "bt709";  // as ffmpeg names it: "bt709", "smpte170m"
    std::string range = "tv";      // "tv" (limited) or "pc" (full)
    bool tagged = true;            // the stream names its matrix (with primaries and transfer)
    double seconds = 1;            // at 10 frames per second, a key frame each second
    bool rgb = false;              // stored as RGB pictures (no matrix) in place of YUV

    ProgramResult write(const std::filesystem::path& file) const {
        const std::string half = std::to_string(width / 2) + "x" + std::to_string(height);
        // The colour sources give RGB themselves: converted from YUV first, they would be a
        // level or two off before the movie is made.
        auto flat = [&](const char* colour) {
            return " -f lavfi -i \"color=c=" + std::string(colour) + ":s=" + half
                   + ":r=10:d=" + std::to_string(seconds) + ",format=rgb24\"";
        };
        const std::string tags = " -colorspace " + matrix + " -color_primaries " + matrix
                                 + " -color_trc " + matrix + " -color_range " + range;
        if (rgb) {
            return RunProgram("ffmpeg", "-nostdin -v error -y" + flat("0xC82828")
                                                + flat("0x28C828")
                                                + " -filter_complex \"[0][1]hstack\" -c:v "
                                                  "libx264rgb -preset ultrafast -g 10 '"
                                                + file.string() + "'");
        }
        return RunProgram("ffmpeg", "-nostdin -v error -y" + flat("0xC82828") + flat("0x28C828")
                                            + " -filter_complex \"[0][1]hstack,scale="
                                              "out_color_matrix="
                                            + matrix + ":out_range=" + range
                                            + ",format=yuv420p\" -c:v libx264 -preset ultrafast "
                                              "-g 10"
                                            + (tagged ? tags : std::string()) + " '"
                                            + file.string() + "'");
    }
};

// Whether `got` is within 3 levels of `expected` in each channel.
inline ::testing::AssertionResult NearColour(const Rgb& got, const Rgb& expected) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(got[c] - expected[c]) > 3) {
            return ::testing::AssertionFailure()
                   << "got " << got[0] << "," << got[1] << "," << got[2] << ", expected "
                   << expected[0] << "," << expected[1] << "," << expected[2];
        }
    }
    return ::testing::AssertionSuccess();
}

// Whether `picture` (RGBA, or BGRA when `bgra`) shows red in the middle of its left half and
// green in the middle of its right half.
inline ::testing::AssertionResult ShowsRedAndGreen(const image::Bitmap* picture, bool bgra) {
    if (picture == nullptr) {
        return ::testing::AssertionFailure() << "no picture";
    }
    auto at = [&](int x) {
        const uint8_t* p = picture->pixel(x, picture->height() / 2);
        return bgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
    };
    if (auto red = NearColour(at(picture->width() / 4), kMovieRed); !red) {
        return red << " on the left";
    }
    if (auto green = NearColour(at(picture->width() * 3 / 4), kMovieGreen); !green) {
        return green << " on the right";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pelmar::test
