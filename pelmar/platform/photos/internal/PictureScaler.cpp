/*
 * Decodes a still picture, or a movie's first frame, into a bitmap sized to fit or cover a target
 * box, never enlarged. fittedSize turns the upright size into the output size. decodePicture reads
 * the header, reserves the estimated peak memory from a shared DecodeBudget, reads the rest of the
 * file, decodes with a minimum-dimension hint and area-reduces to the fitted size.
 * decodeMovieFrame decodes the first video frame with libav, scales it into a BGRA bitmap in
 * stored orientation and then redraws it upright by the stream's display matrix. A failure returns
 * a null bitmap with an error that names the file.
 */
#include "pelmar/platform/photos/internal/PictureScaler.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "pelmar/platform/image/BitmapRedraw.h"
#include "pelmar/platform/image/DecodeBudget.h"
#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/image/LibavFrames.h"
#include "pelmar/platform/libav/DisplayMatrix.h"
#include "pelmar/platform/libav/LibavHandles.h"
#include "pelmar/platform/photos/PhotosTypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace pelmar::photos::internal {

namespace {

// Enough for the headers (and EXIF) of the pictures the library holds.
constexpr std::size_t kHeaderBytes = 512 * 1024;

Error unreadable(const std::filesystem::path& file, const std::string& why) {
    return Error{std::string(kPhotosErrorDomain), kPhotosErrorInvalidResource,
                 why + ": " + file.string()};
}

// `source` (4-byte pixels) reduced to width x height with an area filter, same layout.
std::shared_ptr<image::Bitmap> reduce(const image::Bitmap& source, int width, int height) {
    // Null means either that no resize is needed or that a step failed. Either way the caller
    // keeps the decoded bitmap, so a failed reduction still yields a picture at its decoded size.
    if (source.width() == width && source.height() == height) {
        return nullptr;
    }
    auto layout = source.layout();
    auto target = image::Bitmap::create(width, height, layout);
    if (!target) {
        return nullptr;
    }
    // Input and output share one pixel format, so the scaler only resizes and never reorders
    // channels. Any layout other than BGRA8 is passed as RGBA.
    const AVPixelFormat format =
            layout.format == image::PixelFormat::BGRA8 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
    libav::ScalerPtr scaler(sws_getContext(source.width(), source.height(), format, width, height,
                                           format, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return nullptr;
    }
    // The source is one packed plane: its stride goes in slot 0 and the other planes stay empty.
    const uint8_t* srcPlanes[4] = {source.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {static_cast<int>(source.stride()), 0, 0, 0};
    if (!image::scaleInto(*scaler, srcPlanes, srcStrides, source.height(), *target)) {
        return nullptr;
    }
    return target;
}

}  // namespace

std::pair<int, int> fittedSize(
        int width, int height, double targetWidth, double targetHeight, bool fill) {
    // A degenerate source gives 1 x 1 instead of dividing by zero.
    if (width <= 0 || height <= 0) {
        return {1, 1};
    }
    double scale = 1;
    // A target with a side of 0 or less sets no limit, so scale 1 keeps the full size.
    if (targetWidth > 0 && targetHeight > 0) {
        const double sx = targetWidth / width;
        const double sy = targetHeight / height;
        // Fit takes the smaller ratio so both sides fit; fill takes the larger so both sides
        // cover. The clamp at 1 never enlarges. Example: 4000 x 3000 into 200 x 200 gives 200 x
        // 150 with fit (scale 0.05) and 267 x 200 with fill (scale 0.0667).
        scale = std::min(1.0, fill ? std::max(sx, sy) : std::min(sx, sy));
    }
    // Rounding can reach 0 for a very thin picture, so each side is held to at least 1.
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

ScaledPicture decodePicture(const std::filesystem::path& file,
                            double targetWidth,
                            double targetHeight,
                            bool fill,
                            image::DecodeBudget& budget) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {nullptr, unreadable(file, "cannot open")};
    }
    // The header first: the whole file is read only once the budget lets the decode run.
    std::error_code ec;
    const auto fileBytes = std::filesystem::file_size(file, ec);
    // When the size is unknown, a full kHeaderBytes buffer is tried; gcount then trims it.
    std::string data(ec ? kHeaderBytes : std::min<std::size_t>(kHeaderBytes, fileBytes), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    const auto header = image::ImageDecoder::readHeader(data);
    if (!header) {
        return {nullptr, unreadable(file, "not a picture")};
    }
    const bool turned = header->exifOrientation >= 5 && header->exifOrientation <= 8;
    const int uprightWidth = turned ? header->height : header->width;
    const int uprightHeight = turned ? header->width : header->height;
    // The fit is computed on the upright size, and reduce() later scales the decoded bitmap to
    // exactly that size.
    const auto [width, height] =
            fittedSize(uprightWidth, uprightHeight, targetWidth, targetHeight, fill);
    image::ImageDecodeOptions options;
    // The longer fitted side is the smallest size the decoder must deliver. This lets decoders
    // that scale while decoding stop short of full resolution.
    options.minimumDimension = std::max(width, height);
    // What the decode holds at its peak: the decoded pixels (a JPEG or a plain PNG at most twice
    // the wanted size per side, anything else at full size), a converted copy and the reduced
    // picture.
    const double longer = std::max(header->width, header->height);
    const bool scaledByDecoder =
            header->format == image::ImageFormat::JPEG
            || (header->format == image::ImageFormat::PNG && !header->interlaced);
    // A decoder that scales is counted at twice the wanted longer side. Example: a 4000 x 3000
    // JPEG wanted at 200 x 150 is counted at 400 on its longer side, ratio 0.1, so 400 x 300
    // pixels.
    const double side = scaledByDecoder ? std::min(longer, 2.0 * std::max(width, height)) : longer;
    const double ratio = side / longer;
    // The cost in bytes is the decoded pixels at 4 bytes counted twice, plus the reduced picture,
    // plus the file. For the example with a 2,000,000-byte file: 960,000 + 120,000 + 2,000,000 =
    // 3,080,000.
    const auto cost =
            static_cast<std::size_t>(header->width * ratio * header->height * ratio * 4 * 2
                                     + double(width) * height * 4 + double(fileBytes));
    // The budget counts 4-byte pixels, so the bytes are divided by 4, rounding up: 3,080,000
    // becomes 770,000. The reservation object stays in scope until the function returns, which
    // covers the read and the decode below.
    const auto reservation = budget.reserve(static_cast<int64_t>((cost + 3) / 4));
    if (!reservation) {
        return {nullptr, unreadable(file, "no room to decode beside the decodes under way")};
    }
    // More is read only when the size is known and the first read did not already take the whole
    // file.
    if (!ec && fileBytes > data.size()) {
        // The rest in one piece of the file's size, so the decode's memory is taken once.
        const std::size_t head = data.size();
        data.resize(fileBytes);
        in.read(data.data() + head, static_cast<std::streamsize>(fileBytes - head));
        data.resize(head + static_cast<std::size_t>(in.gcount()));
    }
    auto decoded = image::ImageDecoder::decode(data, options);
    if (!decoded.bitmap) {
        // The decoder's own error is preferred; the generic one covers a decoder that failed
        // without saying why.
        return {nullptr, decoded.error ? decoded.error : unreadable(file, "cannot decode")};
    }
    auto reduced = reduce(*decoded.bitmap, width, height);
    auto result = reduced ? reduced : decoded.bitmap;
    // Drops this function's reference to the full-size decode, so only the reduced copy is
    // returned when one exists.
    decoded.bitmap.reset();
    return {result, std::nullopt};
}

ScaledPicture decodeMovieFrame(const std::filesystem::path& file,
                               double targetWidth,
                               double targetHeight,
                               bool fill) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
        return {nullptr, unreadable(file, "cannot open movie")};
    }
    libav::InputFormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return {nullptr, unreadable(file, "unreadable movie")};
    }
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        return {nullptr, unreadable(file, "no video stream")};
    }
    libav::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder
        || avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return {nullptr, unreadable(file, "cannot decode movie")};
    }
    libav::PacketPtr packet(av_packet_alloc());
    libav::FramePtr frame(av_frame_alloc());
    bool got = false;
    // Reads packets until the video stream yields a frame. Packets from other streams are skipped,
    // and a packet after which the decoder still wants more input just continues the loop. Each
    // packet is unreferenced so the next read can reuse it.
    while (!got && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index
            && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
        }
        av_packet_unref(packet.get());
    }
    // At end of file, a null packet flushes the decoder, so codecs that hold frames back still
    // give up their first one.
    if (!got) {
        avcodec_send_packet(decoder.get(), nullptr);
        got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    }
    if (!got) {
        return {nullptr, unreadable(file, "no picture in movie")};
    }
    // Fitted as the movie is shown, scaled as it is stored, then stood upright.
    const int turns = libav::uprightQuarterTurns(*input->streams[index]);
    // An odd number of quarter turns (90° or 270°) swaps the shown width and height.
    const bool sideways = turns % 2 == 1;
    const auto [width, height] =
            fittedSize(sideways ? frame->height : frame->width,
                       sideways ? frame->width : frame->height, targetWidth, targetHeight, fill);
    // Scaling happens before turning, so the stored bitmap has the fitted sides swapped back.
    // Example: a 1280 x 720 frame with one turn, fitted into 256 x 256, is shown at 144 x 256 and
    // scaled to 256 x 144.
    const int storedWidth = sideways ? height : width;
    const int storedHeight = sideways ? width : height;
    image::BitmapLayout layout;
    layout.format = image::PixelFormat::BGRA8;
    layout.opaque = true;
    auto bitmap = image::Bitmap::create(storedWidth, storedHeight, layout);
    libav::ScalerPtr scaler;
    if (!bitmap
        || !image::cachedScaler(scaler, image::formOf(*frame),
                                {storedWidth, storedHeight, AV_PIX_FMT_BGRA, {}}, SWS_AREA)) {
        return {nullptr, unreadable(file, "cannot convert movie picture")};
    }
    if (!image::scaleInto(*scaler, frame->data, frame->linesize, frame->height, *bitmap)) {
        return {nullptr, unreadable(file, "cannot convert movie picture")};
    }
    // With no turn, the stored bitmap is already upright.
    if (turns == 0) {
        return {bitmap, std::nullopt};
    }
    auto upright = image::Bitmap::create(width, height, layout);
    if (!upright) {
        return {nullptr, unreadable(file, "cannot turn movie picture")};
    }
    // turns indexes these four orientations, so it must lie between 0 and 3.
    constexpr image::Orientation kTurn[] = {image::Orientation::Up, image::Orientation::Right,
                                            image::Orientation::Down, image::Orientation::Left};
    image::BitmapRedraw::orient(*bitmap, *upright, kTurn[turns]);
    return {upright, std::nullopt};
}

}  // namespace pelmar::photos::internal
