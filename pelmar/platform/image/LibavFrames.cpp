#include "pelmar/platform/image/LibavFrames.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

namespace pelmar::image {

namespace {

// Rows from which movies are HD, and so BT.709.
constexpr int kHighDefinitionRows = 720;

bool isRGB(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr
           && (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
}

// The deprecated full-range ("JPEG") YUV formats, which say their range by their name.
bool isFullRangeFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

ColourDescription completed(ColourDescription colour, int height, int format) {
    if (isRGB(static_cast<AVPixelFormat>(format)) || colour.matrix == AVCOL_SPC_RGB) {
        // RGB pictures have no matrix or YUV range: made YUV, they take the usual ones.
        const ColourDescription standard = colourForHeight(height);
        colour.matrix = standard.matrix;
        colour.range = standard.range;
    }
    if (colour.matrix == AVCOL_SPC_UNSPECIFIED || colour.matrix == AVCOL_SPC_RESERVED) {
        colour.matrix = colourForHeight(height).matrix;
    }
    if (colour.matrix == AVCOL_SPC_BT709 || colour.matrix == AVCOL_SPC_SMPTE170M) {
        const ColourDescription standard =
                colourForHeight(colour.matrix == AVCOL_SPC_BT709 ? kHighDefinitionRows : 0);
        if (colour.primaries == AVCOL_PRI_UNSPECIFIED) {
            colour.primaries = standard.primaries;
        }
        if (colour.transfer == AVCOL_TRC_UNSPECIFIED) {
            colour.transfer = standard.transfer;
        }
    }
    if (isFullRangeFormat(format)) {
        colour.range = AVCOL_RANGE_JPEG;
    } else if (colour.range == AVCOL_RANGE_UNSPECIFIED) {
        colour.range = AVCOL_RANGE_MPEG;
    }
    return colour;
}

}  // namespace

ColourDescription colourForHeight(int height) {
    if (height >= kHighDefinitionRows) {
        return {AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_RANGE_MPEG};
    }
    return {AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_RANGE_MPEG};
}

ColourDescription colourOf(const AVFrame& frame) {
    return completed({frame.colorspace, frame.color_primaries, frame.color_trc, frame.color_range},
                     frame.height, frame.format);
}

ColourDescription colourOf(const AVCodecParameters& stream) {
    return completed(
            {stream.color_space, stream.color_primaries, stream.color_trc, stream.color_range},
            stream.height, stream.format);
}

PictureForm formOf(const AVFrame& frame) {
    return {frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), colourOf(frame)};
}

void describe(AVCodecContext& encoder, const ColourDescription& colour) {
    encoder.colorspace = colour.matrix;
    encoder.color_primaries = colour.primaries;
    encoder.color_trc = colour.transfer;
    encoder.color_range = colour.range;
}

void setColours(SwsContext& scaler, const PictureForm& source, const PictureForm& target) {
    if (isRGB(source.format) && isRGB(target.format)) {
        return;  // no matrix between them
    }
    // An RGB side borrows the other side's colours, so that only the YUV side's matrix and range
    // take part whichever of the two swscale reads.
    const ColourDescription& from = isRGB(source.format) ? target.colour : source.colour;
    const ColourDescription& to = isRGB(target.format) ? source.colour : target.colour;
    sws_setColorspaceDetails(&scaler, sws_getCoefficients(from.matrix),
                             from.range == AVCOL_RANGE_JPEG ? 1 : 0, sws_getCoefficients(to.matrix),
                             to.range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16);
}

SwsContext* cachedScaler(libav::ScalerPtr& scaler,
                         const PictureForm& source,
                         const PictureForm& target,
                         int flags) {
    // sws_getCachedContext frees the old scaler itself when it has to make a new one.
    scaler.reset(sws_getCachedContext(scaler.release(), source.width, source.height, source.format,
                                      target.width, target.height, target.format, flags, nullptr,
                                      nullptr, nullptr));
    if (!scaler) {
        return nullptr;
    }
    setColours(*scaler, source, target);
    return scaler.get();
}

std::shared_ptr<Bitmap> toBitmap(const AVFrame& frame, int width, int height) {
    auto bitmap =
            Bitmap::create(width, height, {.format = PixelFormat::RGBA8, .premultiplied = false});
    if (!bitmap) {
        return nullptr;
    }
    const libav::ScalerPtr scaler(sws_getContext(
            frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
            AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) {
        return nullptr;
    }
    if (!scaleInto(*scaler, frame.data, frame.linesize, frame.height, *bitmap)) {
        return nullptr;
    }
    return bitmap;
}

bool scaleInto(SwsContext& scaler,
               const uint8_t* const planes[],
               const int strides[],
               int sourceHeight,
               Bitmap& target) {
    const std::size_t size = target.byteCount();
    std::vector<uint8_t> padded(size + 256);
    uint8_t* dstPlanes[4] = {padded.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {static_cast<int>(target.stride()), 0, 0, 0};
    const int rows = sws_scale(&scaler, planes, strides, 0, sourceHeight, dstPlanes, dstStrides);
    if (rows != target.height()) {
        return false;
    }
    std::copy_n(padded.data(), size, target.data());
    return true;
}

}  // namespace pelmar::image
