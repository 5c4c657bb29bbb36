/*
 * Wraps the platform image decoder, redraw and encoder. Empty data is answered with null before
 * the decoder runs, and `skipDecodeIfPossible` is mapped onto the decoder's applyOrientation
 * option. The redraw helpers and PelmarScaledImageForKey produce new bitmaps, or return the given
 * one when nothing changes. The EXIF mapping is a fixed lookup.
 */
#include "pelmar/imageloader/PelmarDecodedImage.h"

#include "pelmar/platform/image/BitmapRedraw.h"
#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/image/ImageEncoder.h"

namespace pelmar {

std::shared_ptr<image::Bitmap> PelmarDecodedImage::decodedImageWithData(std::string_view data) {
    // Uses the default pixel cap from the header's default argument.
    return decodedImageWithData(data, false);
}

std::shared_ptr<image::Bitmap> PelmarDecodedImage::decodedImageWithData(std::string_view data,
                                                                        bool skipDecodeIfPossible,
                                                                        int64_t maxPixels) {
    if (data.empty()) {
        return nullptr;
    }
    auto result = image::ImageDecoder::decode(
            data, {.maxPixels = maxPixels, .applyOrientation = !skipDecodeIfPossible});
    return std::move(result.bitmap);
}

std::shared_ptr<image::Bitmap> PelmarDecodedImage::decodedImageWithData(
        std::string_view data,
        bool skipDecodeIfPossible,
        image::DecodeBudget* budget,
        std::optional<Error>* error) {
    if (data.empty()) {
        return nullptr;
    }
    auto result = image::ImageDecoder::decode(
            data, {.applyOrientation = !skipDecodeIfPossible, .budget = budget});
    // Whenever the decoder runs, `*error` is overwritten, with none when decoding succeeded.
    if (error != nullptr) {
        *error = std::move(result.error);
    }
    return std::move(result.bitmap);
}

std::shared_ptr<image::Bitmap> PelmarDecodedImage::decodedImageWithBitmap(
        const image::Bitmap& image, image::Orientation orientation, double scale) {
    return image::BitmapRedraw::redraw(image, orientation, scale);
}

std::shared_ptr<image::Bitmap> PelmarDecodedImage::decodedImageRefWithBitmap(
        const std::shared_ptr<image::Bitmap>& image) {
    if (!image) {
        return nullptr;
    }
    // The redraw is asked for orientation Up at the image's own scale, so the pixels are copied
    // without rotation.
    auto redrawn = image::BitmapRedraw::redraw(*image, image::Orientation::Up, image->scale());
    if (!redrawn) {
        // When the redraw fails, the caller gets back the same shared pointer rather than a copy.
        return image;
    }
    // The original orientation is restored on the redrawn copy, so whatever displays it still
    // turns it upright.
    redrawn->setOrientation(image->orientation());
    return redrawn;
}

int PelmarDecodedImage::imageOrientationFromExif(int exifOrientation) {
    // For example, EXIF 6 maps to 3 (right in the header's table). EXIF 1 and any unknown value
    // fall to 0.
    switch (exifOrientation) {
        case 2:
            return 4;
        case 3:
            return 1;
        case 4:
            return 5;
        case 5:
            return 6;
        case 6:
            return 3;
        case 7:
            return 7;
        case 8:
            return 2;
        default:
            return 0;
    }
}

int PelmarDecodedImage::imageOrientationFromImageSource(std::string_view data) {
    const auto header = image::ImageDecoder::readHeader(data);
    // An unreadable header gives 0, the same as an upright image.
    return header ? imageOrientationFromExif(header->exifOrientation) : 0;
}

std::optional<std::string> PelmarDecodedImage::JPEGRepresentation(const image::Bitmap& image,
                                                                  double quality) {
    return image::ImageEncoder::encodeJPEG(image, quality);
}

std::optional<std::string> PelmarDecodedImage::PNGRepresentation(const image::Bitmap& image) {
    return image::ImageEncoder::encodePNG(image);
}

std::shared_ptr<image::Bitmap> PelmarScaledImageForKey(
        std::string_view key, const std::shared_ptr<image::Bitmap>& image) {
    if (!image) {
        return nullptr;
    }
    double scale = 1.0;
    if (key.size() >= 8) {
        const auto has = [&](std::string_view mark) { return key.find(mark) != key.npos; };
        if (has("_2x.") || has("@2x.")) {
            scale = 2.0;
        }
        // This test comes after the 2x test, so a key holding both marks ends at 3.
        if (has("_3x.") || has("@3x.")) {
            scale = 3.0;
        }
    }
    // An exact comparison works here because 1, 2 and 3 are exactly representable as doubles.
    if (image->scale() == scale) {
        return image;
    }
    auto layout = image->layout();
    layout.scale = scale;
    // No pixels are copied: the new bitmap reuses `image`'s data and stride, and `image` itself is
    // passed to wrap along with them.
    return image::Bitmap::wrap(image->width(), image->height(), image->stride(), layout,
                               image->data(), image);
}

}  // namespace pelmar
