#include "pelmar/imageloader/PelmarRequestRetryStrategy.h"

#include <cmath>
#include <limits>

#include "pelmar/platform/net/URLError.h"

namespace pelmar {

bool PelmarRequestExponentialRetryStrategy::retriableError(const Error& error) {
    if (error.domain == kPelmarURLErrorDomain) {
        // A server error may pass later; a client error meets the same answer.
        return error.code > 499;
    }
    if (error.domain == net::kURLErrorDomain) {
        switch (error.code) {
            case net::kURLErrorBadURL:
            case net::kURLErrorUnsupportedURL:
            case net::kURLErrorBadRequest:
            case net::kURLErrorCannotFindHost:
            case net::kURLErrorCannotConnectToHost:
            case net::kURLErrorServerCertificateUntrusted:
            case net::kURLErrorRedirectToAnotherOrigin:
            case net::kURLErrorHTTPTooManyRedirects:
            case net::kURLErrorFileDoesNotExist:
            case net::kURLErrorNoPermissionsToReadFile:
            case net::kURLErrorDataLengthExceedsMaximum:
                return false;  // the same request meets the same answer
            default:
                return true;  // a time-out, a lost connection: the network may recover
        }
    }
    return error.domain != kPelmarRemoteImageManagerErrorDomain;
}

bool PelmarRequestExponentialRetryStrategy::shouldRetryWithError(
        const std::optional<Error>& error) {
    return error && retriableError(*error) && retryCount_ < retryMaxCount_;
}

int32_t PelmarRequestExponentialRetryStrategy::nextDelay() {
    const float delay = std::pow(static_cast<float>(delayBase_), static_cast<float>(retryCount_));
    // Truncation of a value past the 32-bit range is undefined; such a wait is "forever".
    if (!(delay < static_cast<float>(std::numeric_limits<int32_t>::max()))) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(delay);
}

}  // namespace pelmar
