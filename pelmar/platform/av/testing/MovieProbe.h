#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::av::test {

// MovieProbe: what ffprobe says about a movie file (test support; needs the ffprobe and ffmpeg
// command-line tools).
// Ownership: value type.
// Threads: thread-compatible.
// Errors: probe() returns none when ffprobe cannot read the file.
struct MovieProbe {
    std::string videoCodec;
    int width = 0;
    int height = 0;
    int64_t videoFrames = 0;
    double videoStart = 0;
    double videoDuration = 0;
    // The video's colour description as ffprobe names it ("bt709", "tv", ...; "" when unknown).
    std::string colourSpace;
    std::string colourPrimaries;
    std::string colourTransfer;
    std::string colourRange;

    // "<space>/<primaries>/<transfer>/<range>", for example "bt709/bt709/bt709/tv".
    std::string colours() const {
        return colourSpace + "/" + colourPrimaries + "/" + colourTransfer + "/" + colourRange;
    }

    std::string audioCodec;
    int sampleRate = 0;
    int channels = 0;
    double audioStart = 0;
    double audioDuration = 0;
    double duration = 0;

    static std::optional<MovieProbe> probe(const std::filesystem::path& file);

    // The RGB colour of pixel (x, y) of video frame `index`, decoded with ffmpeg; none on failure.
    static std::optional<std::array<int, 3>> pixel(const std::filesystem::path& file,
                                                   int index,
                                                   int x,
                                                   int y);

    // The RGB colour of pixel (x, y) of every video frame in decoding order, in one ffmpeg run;
    // empty on failure.
    static std::vector<std::array<int, 3>> pixels(const std::filesystem::path& file, int x, int y);

    // The frame among `colours` (one RGB colour a frame, as pixels() gives) nearest to the BGRA
    // pixel `bgra`, counting the sum of the three channels' differences; -1 when even the
    // nearest is more than `within` off (or there is none).
    static int nearestFrame(const std::vector<std::array<int, 3>>& colours,
                            const uint8_t* bgra,
                            int within = 3 * 255);
};

}  // namespace pelmar::av::test
