#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct SwsContext;

#include <memory>

#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/libav/LibavHandles.h"

// LibavFrames: the conversion of a decoded FFmpeg frame to an RGBA Bitmap, for the SDK's libraries
// that decode pictures with FFmpeg (codecs here, the movie frame grabber in av), and the colour
// description of movie pictures: which YUV matrix and range a movie's pictures use, written into
// the movies the SDK encodes and honoured wherever YUV and RGB pictures are converted. Including
// it needs FFmpeg's headers.
// Ownership: the bitmap owns its pixels; the frame stays the caller's; a scaler stays in the
//     caller's pointer.
// Threads: thread-compatible.
// Errors: toBitmap() gives null when the size is outside Bitmap's caps or the conversion cannot be
//     set up; scaleInto() gives false when swscale makes fewer rows than the target holds;
//     cachedScaler() gives null when swscale cannot convert between the two forms.

namespace pelmar::image {

// How a picture's YUV numbers stand for colours: the matrix between RGB and YUV, the primaries
// and transfer curve of the RGB, and the range of the YUV numbers (limited 16-235 or full 0-255).
struct ColourDescription {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;

    bool operator==(const ColourDescription&) const = default;
};

// The colours movies `height` rows tall are written in, as HD and SD video is everywhere:
// BT.709 from 720 rows up, BT.601 (SMPTE 170M) below, limited range.
ColourDescription colourForHeight(int height);

// What a movie's pictures are, from the description they carry: a matrix they do not name is
// taken as colourForHeight's, as players take it; primaries and transfer they do not name as
// their matrix's standard has them; a range they do not name as limited (full for the JPEG
// formats). RGB pictures take colourForHeight's matrix and range, the ones they get when made YUV.
// Still pictures (toBitmap) are RGB or JPEG's BT.601 full range, as swscale takes them unasked.
ColourDescription colourOf(const AVFrame& frame);
ColourDescription colourOf(const AVCodecParameters& stream);

// Writes `colour` into an encoder's context before it is opened, so the stream says which colours
// it holds (libx264 carries them into the sequence header's VUI).
void describe(AVCodecContext& encoder, const ColourDescription& colour);

// One side of a conversion: size, pixel format and, for a YUV format, its colours (an RGB side's
// colours are not looked at).
struct PictureForm {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    ColourDescription colour;
};

// A decoded movie frame as the source of a conversion: its size, format and colours (colourOf).
PictureForm formOf(const AVFrame& frame);

// Gives `scaler` the matrix and range of the YUV sides of a conversion from `source` to `target`
// (between two RGB formats, nothing). swscale keeps them until they change, so setting the same
// ones again for every picture costs nothing.
void setColours(SwsContext& scaler, const PictureForm& source, const PictureForm& target);

// `scaler` made for converting `source` into `target` with `flags` (kept when it already is, as
// sws_getCachedContext keeps it), its YUV sides converted by their colours.
SwsContext* cachedScaler(libav::ScalerPtr& scaler,
                         const PictureForm& source,
                         const PictureForm& target,
                         int flags);

// `frame` scaled to width x height as packed RGBA with straight (not premultiplied) alpha.
std::shared_ptr<Bitmap> toBitmap(const AVFrame& frame, int width, int height);

// Runs `scaler` (set up for the source's size and format and for the target's) over the source
// planes into `target`. swscale's vector code may write a little past the last row, so it writes
// into a padded buffer that is then copied into the bitmap's packed pixels.
bool scaleInto(SwsContext& scaler,
               const uint8_t* const planes[],
               const int strides[],
               int sourceHeight,
               Bitmap& target);

}  // namespace pelmar::image
