/*
 * Holds the outcome of one image request: image or alternative representation, duration, error,
 * result type, id, response, rendered quality and bytes saved by resuming. It also renders that
 * outcome as text. The factory wraps the constructor in a shared pointer to a const result, so a
 * result cannot change once made. description() prints object addresses rather than contents, and
 * passes the response URL through foundation::redactedURL.
 */
#include "pelmar/imageloader/PelmarRemoteImageManagerResult.h"

#include <cstdio>
#include <sstream>

#include "pelmar/platform/foundation/URL.h"

namespace pelmar {
namespace {

// Prints an object as its class name and address, or "(null)" for a null pointer; the object's
// contents are never read.
std::string objectText(const void* object, const char* className) {
    if (object == nullptr) {
        return "(null)";
    }
    std::ostringstream text;
    text << "<" << className << ": " << object << ">";
    return text.str();
}

// %f gives six decimals, e.g. 0.25 becomes "0.250000"; output longer than the 64-byte buffer is
// cut off by snprintf.
std::string fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

PelmarRemoteImageManagerResult::PelmarRemoteImageManagerResult(
        PelmarImage image,
        PelmarImageRepresentation alternativeRepresentation,
        double requestLength,
        std::optional<Error> error,
        PelmarImageResultType resultType,
        std::optional<std::string> UUID,
        std::shared_ptr<const net::HTTPURLResponse> response,
        double renderedImageQuality,
        uint64_t bytesSavedByResuming)
    : image_(std::move(image)),
      alternativeRepresentation_(std::move(alternativeRepresentation)),
      requestDuration_(requestLength),
      error_(std::move(error)),
      resultType_(resultType),
      UUID_(std::move(UUID)),
      response_(std::move(response)),
      renderedImageQuality_(renderedImageQuality),
      bytesSavedByResuming_(bytesSavedByResuming) {}

PelmarImageResult PelmarRemoteImageManagerResult::imageResultWithImage(
        PelmarImage image,
        PelmarImageRepresentation alternativeRepresentation,
        double requestLength,
        PelmarImageResultType resultType,
        std::optional<std::string> UUID,
        std::shared_ptr<const net::HTTPURLResponse> response,
        std::optional<Error> error,
        double renderedImageQuality,
        uint64_t bytesSavedByResuming) {
    // The factory takes the error after the response, while the constructor takes it before the
    // result type; the arguments are reordered here.
    return std::make_shared<const PelmarRemoteImageManagerResult>(
            std::move(image), std::move(alternativeRepresentation), requestLength, std::move(error),
            resultType, std::move(UUID), std::move(response), renderedImageQuality,
            bytesSavedByResuming);
}

std::string PelmarRemoteImageManagerResult::description() const {
    std::ostringstream text;
    // No newline follows the header, so the image field prints on the same line as the address.
    text << objectText(this, "PelmarRemoteImageManagerResult");
    text << "image: " << objectText(image_.get(), "Bitmap") << "\n";
    text << "alternativeRepresentation: "
         << objectText(alternativeRepresentation_.get(), "PelmarAlternativeRepresentation") << "\n";
    text << "requestDuration: " << fixed(requestDuration_) << "\n";
    text << "error: "
         << (error_ ? error_->domain + " " + std::to_string(error_->code) + ": " + error_->message
                    : std::string("(null)"))
         << "\n";
    // The result type prints as its number, not as a name.
    text << "resultType: " << static_cast<uint64_t>(resultType_) << "\n";
    text << "UUID: " << UUID_.value_or("(null)") << "\n";
    text << "response: "
         << (response_ ? std::to_string(response_->statusCode()) + " "
                                 + foundation::redactedURL(response_->url())
                       : std::string("(null)"))
         << "\n";
    text << "renderedImageQuality: " << fixed(renderedImageQuality_) << "\n";
    text << "bytesSavedByResuming: " << bytesSavedByResuming_;
    return text.str();
}

}  // namespace pelmar
