#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pelmar/platform/foundation/Error.h"

namespace pelmar {

// Errors of HTTP statuses of 400 and above (code = status), made by the URL session manager.
inline constexpr std::string_view kPelmarURLErrorDomain = "PelmarURLErrorDomain";
// Errors of the image manager itself.
inline constexpr std::string_view kPelmarRemoteImageManagerErrorDomain =
        "PelmarRemoteImageManagerErrorDomain";

// PelmarRequestRetryStrategy: decides whether a failed download is tried again and after how
// long.
// Ownership: each download task owns its own strategy.
// Threads: thread-compatible; used under its download task's lock.
// Errors: none.
class PelmarRequestRetryStrategy {
public:
    virtual ~PelmarRequestRetryStrategy() = default;

    virtual bool shouldRetryWithError(const std::optional<Error>& error) = 0;

    // Seconds to wait before the next try.
    virtual int32_t nextDelay() = 0;

    virtual void incrementRetryCount() = 0;

    virtual int32_t numberOfRetries() = 0;
};

// PelmarRequestExponentialRetryStrategy: retries a retriable error up to retryMaxCount times,
// waiting delayBase ^ retries seconds (4, 16, 64 with base 4).
// Ownership: as PelmarRequestRetryStrategy.
// Threads: thread-compatible.
// Errors: none.
class PelmarRequestExponentialRetryStrategy final : public PelmarRequestRetryStrategy {
public:
    PelmarRequestExponentialRetryStrategy(int32_t retryMaxCount, int32_t delayBase)
        : retryMaxCount_(retryMaxCount), delayBase_(delayBase) {}

    // The one rule of what may pass when asked again. Retriable: server errors
    // (PelmarURLErrorDomain codes above 499) and transport failures the network may recover
    // from (a time-out, a lost connection). Not retriable, as the same request meets the same
    // answer: every other HTTP status (408 and 429 too); a host name that does not resolve; a
    // connection the host
    // refuses; a server certificate that is not trusted; a URL that cannot be parsed, is
    // unsupported or redirects too often or off its origin; a request the session refuses; a
    // missing or unreadable local file; an answer over its cap; the image manager's own errors.
    static bool retriableError(const Error& error);

    bool shouldRetryWithError(const std::optional<Error>& error) override;

    // delayBase ^ retryCount in single precision, truncated.
    int32_t nextDelay() override;

    void incrementRetryCount() override { ++retryCount_; }

    int32_t numberOfRetries() override { return retryCount_; }

private:
    int32_t retryMaxCount_;
    int32_t retryCount_ = 0;
    int32_t delayBase_;
};

}  // namespace pelmar
