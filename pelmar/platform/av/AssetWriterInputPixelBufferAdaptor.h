#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "pelmar/platform/av/AssetWriterInput.h"
#include "pelmar/platform/media/PixelBuffer.h"
#include "pelmar/platform/media/Time.h"

namespace pelmar::av {

// The pixel-buffer attributes a source of pictures gives the adaptor: their pixel format and,
// when given, their width and height as 32-bit floats.
struct PixelBufferAttributes {
    media::PixelFormat pixelFormat = media::PixelFormat::BGRA32;
    std::optional<float> width;
    std::optional<float> height;
};

// AssetWriterInputPixelBufferAdaptor: appends bare pictures with a presentation time to a video
// input. The source attributes are kept as given and are advisory: BGRA and ARGB pictures are
// both taken, at any size.
// Ownership: made with create(); holds its input.
// Threads: thread-safe.
// Errors: append() fails as AssetWriterInput::append does, and for a null picture.
class AssetWriterInputPixelBufferAdaptor {
public:
    static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> create(
            std::shared_ptr<AssetWriterInput> input, PixelBufferAttributes sourceAttributes);

    static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> create(
            std::shared_ptr<AssetWriterInput> input, media::PixelFormat sourceFormat) {
        PixelBufferAttributes attributes;
        attributes.pixelFormat = sourceFormat;
        return create(std::move(input), attributes);
    }

    const std::shared_ptr<AssetWriterInput>& assetWriterInput() const { return input_; }

    const PixelBufferAttributes& sourcePixelBufferAttributes() const { return attributes_; }

    media::PixelFormat sourcePixelFormat() const { return attributes_.pixelFormat; }

    bool append(const std::shared_ptr<media::PixelBuffer>& picture, media::Time presentationTime);

private:
    AssetWriterInputPixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input,
                                       PixelBufferAttributes attributes)
        : input_(std::move(input)), attributes_(attributes) {}

    const std::shared_ptr<AssetWriterInput> input_;
    const PixelBufferAttributes attributes_;
};

}  // namespace pelmar::av
