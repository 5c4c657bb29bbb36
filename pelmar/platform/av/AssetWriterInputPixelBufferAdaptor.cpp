/*
 * Wraps a video AssetWriterInput so callers can append bare pictures with a time; each append goes
 * to the input's writer with no duration.
 */
#include "pelmar/platform/av/AssetWriterInputPixelBufferAdaptor.h"

#include "pelmar/platform/av/AssetWriter.h"

namespace pelmar::av {

// Null or non-video inputs are refused. The attributes are stored without being checked.
std::shared_ptr<AssetWriterInputPixelBufferAdaptor> AssetWriterInputPixelBufferAdaptor::create(
        std::shared_ptr<AssetWriterInput> input, PixelBufferAttributes sourceAttributes) {
    if (!input || input->mediaType() != MediaType::Video) {
        return nullptr;
    }
    return std::shared_ptr<AssetWriterInputPixelBufferAdaptor>(
            new AssetWriterInputPixelBufferAdaptor(std::move(input), sourceAttributes));
}

// Returns false when the input has no writer. The invalid duration makes appendPicture use the gap
// from the previous picture.
bool AssetWriterInputPixelBufferAdaptor::append(const std::shared_ptr<media::PixelBuffer>& picture,
                                                media::Time presentationTime) {
    auto writer = input_->writer();
    return writer && writer->appendPicture(picture, presentationTime, media::Time::invalid());
}

}  // namespace pelmar::av
