/*
 * Decodes one frame of a movie at a requested time into an RGBA picture, either synchronously or
 * for a batch of times on the global queue. A synchronous request opens the movie anew through
 * openMovie, while a batch opens it once and reuses the decoder for every time. The shared
 * decoding path seeks, decodes forward to the first frame the tolerance accepts, bounds the frame
 * size, reports the frame's actual time and converts the frame. Open and decode failures use the
 * image error domain; invalid or past-end times use the generator's own domain.
 */
#include "pelmar/platform/av/ImageGenerator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av {

using image::ImageErrorCode;
using image::kImageErrorDecode;
using image::kImageErrorDomain;
using image::kImageErrorNoVideo;
using image::kImageErrorOpen;

namespace {

// Seconds as a time at this scale: exact for common frame rates.
constexpr int32_t kSecondsTimescale = 600;

Error imageError(ImageErrorCode code, std::string message) {
    return Error{std::string(kImageErrorDomain), code, std::move(message)};
}

Error pastEndError(std::string message) {
    return Error{std::string(kImageGeneratorErrorDomain), kImageGeneratorErrorPastEnd,
                 std::move(message)};
}

// Opens `path` for one request or one batch of requests.
std::unique_ptr<internal::MovieDecoder> openMovie(const std::filesystem::path& path,
                                                  std::optional<Error>& error) {
    internal::MovieDecoder::Failure failure = internal::MovieDecoder::Failure::Open;
    std::optional<Error> why;
    auto decoder =
            internal::MovieDecoder::open(path.string(), failure, nullptr, nullptr, nullptr, &why);
    if (!decoder) {
        // The path is redacted before it appears in any message.
        const std::string named = foundation::redactedURL(path.string());
        switch (failure) {
            case internal::MovieDecoder::Failure::Open: {
                error = imageError(kImageErrorOpen, "cannot open " + named);
                // What the reader said after naming the movie: a server refused for its
                // certificate is named there.
                const std::string said = why ? why->message : std::string();
                // Example: "X: certificate rejected" from the reader turns the message into
                // "cannot open X: certificate rejected". When the name is not found, the message
                // stays plain.
                const auto at = said.find(named + ": ");
                if (at != std::string::npos) {
                    error->message += said.substr(at + named.size());
                }
                break;
            }
            case internal::MovieDecoder::Failure::NoVideo:
                error = imageError(kImageErrorNoVideo, "no video track in " + named);
                break;
            case internal::MovieDecoder::Failure::Decoder:
                error = imageError(kImageErrorDecode, "cannot decode " + named);
                break;
        }
    }
    return decoder;
}

}  // namespace

// A timescale of 600 keeps common frame times exact; no actual time is reported through this
// overload.
std::pair<ImageGenerator::Image, std::optional<Error>> ImageGenerator::copyImage(
        double seconds) const {
    return copyImage(media::Time::makeWithSeconds(seconds, kSecondsTimescale));
}

std::pair<ImageGenerator::Image, std::optional<Error>> ImageGenerator::copyImage(
        media::Time time, media::Time* actualTime) const {
    const double seconds = time.seconds();
    // Bad times are refused before the file is opened.
    if (!time.isNumeric() || seconds < 0) {
        return {nullptr, pastEndError("invalid time requested from "
                                      + foundation::redactedURL(path_.string()))};
    }
    std::optional<Error> error;
    auto movie = openMovie(path_, error);
    if (!movie) {
        return {nullptr, std::move(error)};
    }
    return copyImage(*movie, time, actualTime);
}

std::pair<ImageGenerator::Image, std::optional<Error>> ImageGenerator::copyImage(
        internal::MovieDecoder& movie, media::Time time, media::Time* actualTime) const {
    const double seconds = time.seconds();
    // Checked again here because the batch path calls this overload directly.
    if (!time.isNumeric() || seconds < 0) {
        return {nullptr, pastEndError("invalid time requested from "
                                      + foundation::redactedURL(path_.string()))};
    }
    // A still picture has no end; a movie has nothing to show from its duration on.
    if (!movie.isStill() && seconds > 0 && seconds >= movie.durationSeconds()) {
        return {nullptr, pastEndError("time " + std::to_string(seconds) + " s is past the end of "
                                      + foundation::redactedURL(path_.string()))};
    }
    const AVRational base = movie.timeBase();
    // Times count from the timestamp the movie's duration counts from, as a player's do.
    const double origin = movie.originSeconds();
    // Example: a time base of 1/90000, origin 0 and 2.0 s give 180000 ticks, rounded down. A
    // non-positive numerator maps every time to 0.
    const auto toStream = [&](double s) {
        return base.num > 0 ? static_cast<int64_t>(std::floor((s + origin) * base.den / base.num))
                            : 0;
    };
    // The earliest frame the tolerance before the time accepts.
    const double before = requestedTimeToleranceBefore.seconds();
    // A negative or non-finite tolerance removes the lower bound, so the first decoded frame is
    // taken. Example: 5 s with 0.5 s tolerance gives 4.5 s in ticks.
    const int64_t earliest = std::isfinite(before) && before >= 0
                                     ? toStream(std::max(0.0, seconds - before))
                                     : std::numeric_limits<int64_t>::min();
    movie.seek(seconds + origin);
    libav::FramePtr chosen;
    libav::FramePtr latest;  // the time may fall inside the last frame
    while (auto frame = movie.nextFrame()) {
        const int64_t pts = frame->best_effort_timestamp;
        // Time 0, a frame without a timestamp, or a frame at or after earliest is taken. Earlier
        // frames are kept as latest, so if decoding ends first, the last frame stands in.
        if (seconds <= 0 || pts == AV_NOPTS_VALUE || pts >= earliest) {
            chosen = std::move(frame);
            break;
        }
        latest = std::move(frame);
    }
    if (!chosen) {
        chosen = std::move(latest);
    }
    // The size product is formed in 64 bits so large dimensions cannot overflow before the
    // comparison with kMaxPixels.
    if (!chosen || chosen->width <= 0 || chosen->height <= 0
        || static_cast<int64_t>(chosen->width) * chosen->height > kMaxPixels) {
        return {nullptr,
                imageError(kImageErrorDecode,
                           "no frame decoded from " + foundation::redactedURL(path_.string()))};
    }
    // The frame's ticks minus the origin, in the stream time base. Example: base 1/90000, origin
    // 0.5 s and pts 135000 give 90000/90000, which is 1 s. When that cannot be expressed, the
    // requested time is returned.
    if (actualTime != nullptr) {
        const int64_t pts = chosen->best_effort_timestamp;
        const int64_t originTicks =
                base.num > 0 ? std::llround(origin * base.den / base.num) : int64_t{0};
        *actualTime = pts == AV_NOPTS_VALUE || base.num <= 0 || base.den > INT32_MAX
                              ? time
                              : media::Time::make((pts - originTicks) * base.num,
                                                  static_cast<int32_t>(base.den));
    }
    // The picture is scaled within maximumWidth and maximumHeight, with the track transform
    // applied if asked, into RGBA8.
    auto shown = movie.picture(*chosen, maximumWidth, maximumHeight, appliesPreferredTrackTransform,
                               image::PixelFormat::RGBA8);
    if (!shown) {
        return {nullptr, imageError(kImageErrorDecode, "cannot convert a frame")};
    }
    return {std::move(shown), std::nullopt};
}

void ImageGenerator::generateImageAsynchronously(double seconds, Completion completion) const {
    // The generator is copied into the task, so later changes to its settings do not affect a
    // request already queued. Even with a null completion, the image is still decoded.
    dispatch::Queue::global()->async(
            [generator = *this, seconds, completion = std::move(completion)] {
                auto [image, error] = generator.copyImage(seconds);
                if (completion) {
                    completion(std::move(image), std::move(error));
                }
            });
}

void ImageGenerator::generateImagesAsynchronously(std::vector<media::Time> times,
                                                  Handler handler) const {
    // The handler is called once per time, in order. Failures pass a null image and an invalid
    // actual time, and with a null handler each image is still decoded and then dropped.
    dispatch::Queue::global()->async([generator = *this, times = std::move(times),
                                      handler = std::move(handler)] {
        // One open movie serves the whole batch; a movie that does not open fails every time.
        std::optional<Error> openError;
        auto movie = openMovie(generator.path_, openError);
        for (const media::Time& time : times) {
            media::Time actual;
            auto [image, error] =
                    movie ? generator.copyImage(*movie, time, &actual)
                          : std::pair<Image, std::optional<Error>>{nullptr, openError};
            if (!handler) {
                continue;
            }
            if (error) {
                handler(time, nullptr, media::Time::invalid(), Result::Failed, std::move(error));
            } else {
                handler(time, std::move(image), actual, Result::Succeeded, std::nullopt);
            }
        }
    });
}

}  // namespace pelmar::av
