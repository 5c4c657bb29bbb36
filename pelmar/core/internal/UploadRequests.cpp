/*
 * Supplies the per-media-kind path pieces, the upload error builders and the checks made before a
 * request goes out. requestRefusal() checks in order: a live client and facade, then the
 * application token, then each resource token. stepFailure() ranks a cancel above a transport
 * error, and a transport error above a non-2xx status.
 */
#include "pelmar/core/internal/UploadRequests.h"

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/internal/TokenCheck.h"

namespace pelmar::core::internal {

UploadFamily familyOf(Media_Type type) {
    switch (type) {
        case Media_Type::Video:
            return {"/videos", "/video.mp4", "video", "stream", "/video_submit"};
        case Media_Type::Audio:
            return {"/audios", "/audio.aac", "audio", "audio_stream", "/audio_submit"};
        case Media_Type::Image:
            return {"/images", "/image.jpg", "image", "image_stream", "/image_submit"};
    }
    // A value matching none of the cases above falls back to the video family.
    return familyOf(Media_Type::Video);
}

Error uploadError(UploadErrorCode code, std::string message) {
    return Error{std::string(kUploadErrorDomain), code, std::move(message)};
}

Error noServiceError() {
    return uploadError(kUploadErrorNoService, "the SDK facade has ended");
}

namespace {

// The token itself is never echoed: it may be a secret put in the wrong place.
Error invalidTokenError(std::string_view which) {
    return uploadError(kUploadErrorInvalidToken,
                       std::string(which) + " cannot be used in a URL (empty, \".\", \"..\", or "
                                       "holding characters other than A-Z a-z 0-9 . _ ~ -)");
}

}  // namespace

std::optional<Error> applicationTokenRefusal(std::string_view app) {
    if (!isSafeToken(app)) {
        return invalidTokenError("the application token");
    }
    return std::nullopt;
}

std::optional<Error> requestRefusal(const std::shared_ptr<PelmarConnect>& client,
                                    const FacadeLink& application,
                                    const std::vector<std::string_view>& tokens) {
    // Has no value when the facade behind the link is gone, which counts as no service, just like
    // a null client.
    const auto app = application.with([](Pelmar& facade) { return facade.getAppToken(); });
    if (!client || !app) {
        return noServiceError();
    }
    if (auto refusal = applicationTokenRefusal(*app)) {
        return refusal;
    }
    // Stops at the first unsafe token; the error does not say which one it was.
    for (std::string_view token : tokens) {
        if (!isSafeToken(token)) {
            return invalidTokenError("a resource token");
        }
    }
    return std::nullopt;
}

bool isSuccess(const std::shared_ptr<const net::HTTPURLResponse>& response) {
    // Only 200 through 299 count; a null response is never a success.
    return response && response->statusCode() >= 200 && response->statusCode() < 300;
}

Error httpStatusError(std::string_view what,
                      const std::shared_ptr<const net::HTTPURLResponse>& response) {
    // Without a response, the message reads, for example, "create answered HTTP 0".
    const long status = response ? response->statusCode() : 0;
    return uploadError(kUploadErrorHTTPStatus,
                       std::string(what) + " answered HTTP " + std::to_string(status));
}

std::optional<Error> stepFailure(bool cancelled,
                                 const std::optional<Error>& error,
                                 const std::shared_ptr<const net::HTTPURLResponse>& response,
                                 std::string_view what) {
    // A cancel is judged first, so a cancelled step that also carries a transport error reports
    // kUploadErrorCancelled. With no cancel, no error and a 404, the result is "<what> answered
    // HTTP 404".
    if (cancelled) {
        return uploadError(kUploadErrorCancelled, "upload cancelled");
    }
    if (error) {
        return error;
    }
    if (!isSuccess(response)) {
        return httpStatusError(what, response);
    }
    return std::nullopt;
}

}  // namespace pelmar::core::internal
