/*
 * Test helpers that run ffprobe and ffmpeg through a shell pipe and parse their output. probe()
 * reads ffprobe's JSON into the facts of a movie's video and audio streams. pixel() and pixels()
 * crop each frame to one pixel and read back raw RGB24 bytes. nearestFrame() matches a BGRA pixel
 * to the closest of those frame colours. Paths are single-quoted for the shell, and a command that
 * exits non-zero gives no result.
 */
#include "pelmar/platform/av/testing/MovieProbe.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelmar/platform/foundation/Json.h"

namespace pelmar::av::test {

namespace {

// Reads standard output to its end. A non-zero pclose status gives none even when output was read.
std::optional<std::string> run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    if (::pclose(pipe) != 0) {
        return std::nullopt;
    }
    return out;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it, so a'b becomes
// 'a'\''b'.
std::string quoted(const std::filesystem::path& file) {
    std::string q = "'";
    for (char c : file.string()) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// ffprobe writes many numbers as JSON strings, so both forms are read. A missing key, an
// unparsable string or any other type gives 0.
double number(const Json& object, const char* key) {
    if (!object.contains(key)) {
        return 0;
    }
    const auto& v = object[key];
    if (v.is_string()) {
        try {
            return std::stod(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return v.is_number() ? v.get<double>() : 0;
}

}  // namespace

std::optional<MovieProbe> MovieProbe::probe(const std::filesystem::path& file) {
    // -count_packets is what makes nb_read_packets appear; it is used as the video frame count.
    const auto out =
            run("ffprobe -v error -count_packets -show_entries "
                "stream=codec_type,codec_name,width,height,sample_rate,channels,"
                "start_time,duration,nb_read_packets,color_space,color_primaries,"
                "color_transfer,color_range:format=duration -of json "
                + quoted(file));
    if (!out) {
        return std::nullopt;
    }
    // Parsing without exceptions yields a discarded value on bad output, which is checked next.
    const Json json = Json::parse(*out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams")) {
        return std::nullopt;
    }
    MovieProbe probe;
    // Each stream overwrites the fields of its kind, so with several video or audio streams the
    // last one wins. Fields of a kind that is absent keep their defaults.
    for (const auto& stream : json["streams"]) {
        const auto type = stream.value("codec_type", std::string());
        if (type == "video") {
            probe.videoCodec = stream.value("codec_name", std::string());
            probe.width = stream.value("width", 0);
            probe.height = stream.value("height", 0);
            probe.videoFrames = static_cast<int64_t>(number(stream, "nb_read_packets"));
            probe.videoStart = number(stream, "start_time");
            probe.videoDuration = number(stream, "duration");
            probe.colourSpace = stream.value("color_space", std::string());
            probe.colourPrimaries = stream.value("color_primaries", std::string());
            probe.colourTransfer = stream.value("color_transfer", std::string());
            probe.colourRange = stream.value("color_range", std::string());
        } else if (type == "audio") {
            probe.audioCodec = stream.value("codec_name", std::string());
            probe.sampleRate = static_cast<int>(number(stream, "sample_rate"));
            probe.channels = stream.value("channels", 0);
            probe.audioStart = number(stream, "start_time");
            probe.audioDuration = number(stream, "duration");
        }
    }
    if (json.contains("format")) {
        probe.duration = number(json["format"], "duration");
    }
    return probe;
}

std::optional<std::array<int, 3>> MovieProbe::pixel(const std::filesystem::path& file,
                                                    int index,
                                                    int x,
                                                    int y) {
    // The filter converts to rgb24, crops to the 1x1 pixel at (x, y) and selects frame number
    // `index`; its comma is escaped for the filter parser. -vsync 0 stops frames from being
    // duplicated or dropped, so one frame yields 3 bytes.
    const auto out =
            run("ffmpeg -v error -i " + quoted(file) + " -vf \"format=rgb24,crop=1:1:"
                + std::to_string(x) + ":" + std::to_string(y) + ",select=eq(n\\,"
                + std::to_string(index) + ")\" -vsync 0 -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    // Fewer than 3 bytes means no such frame was output, for example when the index is past the
    // last frame.
    if (!out || out->size() < 3) {
        return std::nullopt;
    }
    return std::array<int, 3>{static_cast<unsigned char>((*out)[0]),
                              static_cast<unsigned char>((*out)[1]),
                              static_cast<unsigned char>((*out)[2])};
}

std::vector<std::array<int, 3>> MovieProbe::pixels(const std::filesystem::path& file,
                                                   int x,
                                                   int y) {
    // Every frame yields one 3-byte triple, so entry i is the colour of frame i.
    const auto out = run("ffmpeg -v error -i " + quoted(file)
                         + " -vf \"format=rgb24,crop=1:1:" + std::to_string(x) + ":"
                         + std::to_string(y) + "\" -vsync 0 -f rawvideo -pix_fmt rgb24 -");
    std::vector<std::array<int, 3>> all;
    if (!out) {
        return all;
    }
    // A trailing partial triple is ignored.
    for (size_t at = 0; at + 3 <= out->size(); at += 3) {
        all.push_back({static_cast<unsigned char>((*out)[at]),
                       static_cast<unsigned char>((*out)[at + 1]),
                       static_cast<unsigned char>((*out)[at + 2])});
    }
    return all;
}

int MovieProbe::nearestFrame(const std::vector<std::array<int, 3>>& colours,
                             const uint8_t* bgra,
                             int within) {
    // The distance is the sum of the per-channel differences, with BGRA read in reverse against
    // the RGB colours. Ties go to the earlier frame. Empty colours give -1. With `within` 6, a
    // best distance of 9 also gives -1.
    int best = -1;
    int bestDistance = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        const int distance = std::abs(bgra[2] - colours[i][0]) + std::abs(bgra[1] - colours[i][1])
                             + std::abs(bgra[0] - colours[i][2]);
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best >= 0 && bestDistance <= within ? best : -1;
}

}  // namespace pelmar::av::test
