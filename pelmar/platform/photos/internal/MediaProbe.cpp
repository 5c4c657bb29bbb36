/*
 * Works out whether a file is a still picture or a movie, and reports the size it is shown at and,
 * for a movie, its duration. probeMedia first checks that the path is a regular file. It then
 * tries probePicture, which parses only the first kHeaderBytes, and then probeMovie, which opens
 * the file with libavformat and reads the best video stream. Both swap width and height when the
 * content is shown turned a quarter. Any failure becomes a kPhotosErrorInvalidResource error that
 * names the path.
 */
#include "pelmar/platform/photos/internal/MediaProbe.h"

#include <fstream>
#include <string>

#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/libav/DisplayMatrix.h"
#include "pelmar/platform/libav/LibavHandles.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace pelmar::photos::internal {

namespace {

// Enough for the headers (and EXIF) of every picture the library holds.
constexpr std::size_t kHeaderBytes = 512 * 1024;

Error invalid(const std::filesystem::path& file, const std::string& why) {
    return Error{std::string(kPhotosErrorDomain), kPhotosErrorInvalidResource,
                 why + ": " + file.string()};
}

// The buffer is cut down to what was actually read, so a short file is parsed as it is. A file
// that cannot be opened reads 0 bytes, and the header parse then fails.
std::optional<MediaFacts> probePicture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(kHeaderBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto header = image::ImageDecoder::readHeader(head);
    if (!header || header->width <= 0 || header->height <= 0) {
        return std::nullopt;
    }
    MediaFacts facts;
    facts.mediaType = AssetMediaType::Image;
    // EXIF orientations 5 to 8 involve a quarter turn, so the stored sides swap: a 4000 x 3000
    // header with orientation 6 is reported as 3000 x 4000.
    const bool turned = header->exifOrientation >= 5 && header->exifOrientation <= 8;
    facts.pixelWidth = turned ? header->height : header->width;
    facts.pixelHeight = turned ? header->width : header->height;
    return facts;
}

std::optional<MediaFacts> probeMovie(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
        return std::nullopt;
    }
    libav::InputFormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return std::nullopt;
    }
    // A file with no video stream, such as one with audio only, yields no facts.
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return std::nullopt;
    }
    const AVStream* stream = input->streams[index];
    MediaFacts facts;
    facts.mediaType = AssetMediaType::Video;
    // The size as the movie is shown: its display matrix may turn the stored pictures.
    const bool turned = libav::uprightQuarterTurns(*stream) % 2 == 1;
    facts.pixelWidth = turned ? stream->codecpar->height : stream->codecpar->width;
    facts.pixelHeight = turned ? stream->codecpar->width : stream->codecpar->height;
    // The container duration is in AV_TIME_BASE units. If it is unknown, the stream's own duration
    // is converted with its time base: 90000 ticks at 1/30000 give 3 s. With neither, the duration
    // stays 0.
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
        facts.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        facts.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    return facts;
}

}  // namespace

MediaProbeResult probeMedia(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path count as no file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return {{}, invalid(file, "no such file")};
    }
    // The picture probe runs first, so a file that both readers accept is reported as an image.
    if (auto picture = probePicture(file)) {
        return {*picture, std::nullopt};
    }
    if (auto movie = probeMovie(file)) {
        return {*movie, std::nullopt};
    }
    return {{}, invalid(file, "not a picture or movie")};
}

}  // namespace pelmar::photos::internal
