#include "pelmar/platform/av/internal/RangeFetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/FetchPlan.h"
#include "pelmar/platform/net/TransferSecurity.h"

namespace pelmar::av::internal {

namespace {

using Clock = std::chrono::steady_clock;

struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// The attempts at one first byte that have not brought it.
struct Attempts {
    int failed = 0;
    Clock::time_point notBefore{};
    // Since when the server has sent nothing for it.
    Clock::time_point quietSince{};
};

// One fetch: its transfers, what the first answer established, and the attempts per first byte.
class Fetch {
public:
    Fetch(const std::string& url,
          ByteCache& cache,
          const RetryLimits& limits,
          const RangeFetch::Controls& controls)
        : url_(url), cache_(cache), limits_(limits), controls_(controls) {}

    void run() {
        // A reader that starts waiting (or a nudge) cuts short the wait on the transfers: a
        // demuxer walking from header to header waits for each jump's bytes in turn.
        if (multi_) {
            cache_.onDemand([multi = multi_.get()] { curl_multi_wakeup(multi); });
        }
        loop();
        cache_.onDemand(nullptr);
        // Requests given up with the fetch were answered too.
        for (const Slot& slot : slots_) {
            if (slot && !slot->location().empty() && controls_.answeredFrom) {
                controls_.answeredFrom(slot->location());
            }
        }
        tellWaiting(false);
    }

private:
    void loop();
    using Slot = std::unique_ptr<RangeTransfer>;

    void tell() {
        if (controls_.progressed) {
            controls_.progressed();
        }
    }

    void tellWaiting(bool waiting) {
        if (waiting != toldWaiting_ && controls_.waiting) {
            controls_.waiting(waiting);
        }
        toldWaiting_ = waiting;
    }

    void end(int averror, std::string why) {
        cache_.fail(averror, std::move(why));
        tell();
    }

    // The byte an attempt was for has come, or lies at or past the movie's end: the attempt
    // has nothing left to try.
    bool reached(int64_t need) const {
        const int64_t end = cache_.endBound();
        return cache_.firstMissingAt(need) != need || (end >= 0 && need >= end);
    }

    bool idle() const {
        return std::none_of(std::begin(slots_), std::end(slots_),
                            [](const Slot& slot) { return slot != nullptr; });
    }

    // Whether slot `i` may take a request now: the first always, the second once the server has
    // answered a range, the third for readers while the second brings the whole movie.
    bool mayTake(int i, bool second) const;

    // The one place attempts are forgotten: those at bytes reached(), and those no attempt has
    // failed at that no transfer is making.
    void dropAnswered();
    // Cancels the readers' request when readers no longer use it (none waits in it, and none
    // has read from it for the stall time), a reader waits for bytes nothing brings, and no
    // slot is free for them.
    void dropUnwanted(FetchPlan::Holding holding);
    // Starts what the plan asks for on the free slots; the earliest a backed-off one may start.
    std::optional<Clock::time_point> start(FetchPlan::Holding& holding);
    // Handles a transfer that has ended; false when the fetch is over.
    bool settle(Slot& slot, std::optional<CURLcode> result);

    const std::string& url_;
    ByteCache& cache_;
    const RetryLimits limits_;
    const RangeFetch::Controls& controls_;
    const std::function<void()> progressed_ = [this] {
        tellWaiting(false);
        tell();
    };
    bool toldWaiting_ = false;
    Multi multi_{curl_multi_init()};
    MovieIdentity identity_;
    // Readers' requests go first in slot 0, then slot 1; the whole movie's in slot 1 alone; and
    // slot 2 takes readers' requests while slot 1 brings the whole movie.
    Slot slots_[3];
    // Whether the request in slot 1, while there is one, is the whole movie's.
    bool wholeInSecond_ = false;
    std::map<int64_t, Attempts> attempts_;
    // The reads of the cache the transfers have been told of.
    uint64_t readsSeen_ = 0;
};

void Fetch::dropAnswered() {
    for (auto it = attempts_.begin(); it != attempts_.end();) {
        const int64_t need = it->first;
        const bool making = std::any_of(std::begin(slots_), std::end(slots_),
                                        [need](const Slot& s) { return s && s->need() == need; });
        const bool idle = it->second.failed == 0 && !making;
        it = idle || reached(need) ? attempts_.erase(it) : std::next(it);
    }
}

bool Fetch::mayTake(int i, bool second) const {
    if (slots_[i]) {
        return false;
    }
    switch (i) {
        case 0:
            return true;
        case 1:
            return second;
        default:
            return second && slots_[1] && wholeInSecond_;
    }
}

void Fetch::dropUnwanted(FetchPlan::Holding holding) {
    Slot& reader = slots_[0];
    const bool second = identity_.rangesAnswered && !identity_.rangesIgnored;
    if (!reader || holding.waits.empty() || mayTake(1, second) || mayTake(2, second)) {
        return;
    }
    if (reader->inUse(holding.waits, Clock::now(), limits_.stall())) {
        return;
    }
    for (int i = 1; i < 3; ++i) {
        if (slots_[i]) {
            holding.coming.push_back(slots_[i]->coming());
        }
    }
    if (FetchPlan::forReaders(holding)) {
        reader.reset();
    }
}

std::optional<Clock::time_point> Fetch::start(FetchPlan::Holding& holding) {
    std::optional<Clock::time_point> wake;
    const bool second = identity_.rangesAnswered && !identity_.rangesIgnored;
    const bool wasIdle = idle();
    const auto now = Clock::now();
    for (int i = 0; i < 3; ++i) {
        if (slots_[i] || (!wasIdle && !second) || (i == 2 && !mayTake(i, second))) {
            continue;
        }
        auto request = FetchPlan::forReaders(holding);
        const bool whole = !request && i == 1;
        if (whole) {
            request = FetchPlan::forWhole(holding);
        }
        if (!request) {
            continue;
        }
        const int64_t wantedEnd = controls_.wantedEnd;
        if (wantedEnd >= 0 && request->start < wantedEnd
            && (request->end < 0 || request->end > wantedEnd)) {
            request->end = wantedEnd;
        }
        const int64_t need = RangeTransfer::needOf(cache_, *request);
        auto [entry, fresh] = attempts_.try_emplace(need);
        if (fresh || entry->second.failed == 0) {
            entry->second.quietSince = now;
        } else if (now < entry->second.notBefore) {
            wake = std::min(wake.value_or(entry->second.notBefore), entry->second.notBefore);
            continue;
        }
        // The other request ends where this one begins.
        for (Slot& other : slots_) {
            if (other && other->limitTo(request->start)) {
                other.reset();
            }
        }
        const long connectSeconds =
                std::max(1L, static_cast<long>(std::ceil(limits_.timeoutSeconds)));
        slots_[i] =
                RangeTransfer::make(url_, connectSeconds, cache_, identity_, progressed_, *request);
        if (i == 1) {
            wholeInSecond_ = whole;
        }
        if (!slots_[i]) {
            end(AVERROR(ENOMEM), "out of memory");
            return std::nullopt;
        }
        slots_[i]->begin(multi_.get());
        holding.coming.push_back(slots_[i]->coming());
        if (!second) {
            break;
        }
    }
    return wake;
}

bool Fetch::settle(Slot& slot, std::optional<CURLcode> result) {
    const Slot transfer = std::move(slot);
    const RangeTransfer::Ended ended = transfer->finish(result);
    if (!transfer->location().empty() && controls_.answeredFrom) {
        controls_.answeredFrom(transfer->location());
    }
    std::string why;
    // What the failure is named when the attempts are spent: a connection refused or a host
    // name not found as such, else a time-out or an input/output error.
    int averror = AVERROR(EIO);
    switch (ended) {
        case RangeTransfer::Ended::Failed:
            end(transfer->failure()->averror, transfer->failure()->why);
            return false;
        case RangeTransfer::Ended::Status: {
            const HttpFailure failure = httpFailure(transfer->status());
            end(failure.averror, failure.why);
            return false;
        }
        case RangeTransfer::Ended::Broken: {
            const std::string text = transfer->curlText();
            const CurlEnding ending = curlEnding(transfer->curlResult(), text.c_str());
            if (!ending.passes) {
                const std::string redirect = transfer->redirect();
                if (transfer->curlResult() == CURLE_UNSUPPORTED_PROTOCOL && !redirect.empty()
                    && controls_.redirectRefused) {
                    controls_.redirectRefused(redirect);
                }
                end(ending.averror, ending.why);
                return false;
            }
            // What its bytes were tells more than how it ended.
            why = transfer->lastHeard() ? transfer->why() : ending.why;
            averror = ending.averror;
            break;
        }
        case RangeTransfer::Ended::Silent:
            why = "the server sent nothing for a while";
            averror = AVERROR(ETIMEDOUT);
            break;
        case RangeTransfer::Ended::Done:
            if (transfer->wholeArrived()) {
                cache_.finish();
                tell();
                return false;
            }
            why = transfer->why();
            break;
    }
    const int64_t need = transfer->need();
    if (reached(need)) {
        // Forgotten with the others in dropAnswered(). An answer that brought what it was for and
        // then went quiet or broke leaves the byte where it stopped as a failed attempt, quiet
        // since its last bytes: a server that stops part-way through an answer fails timeout()
        // after the last byte it sent, not timeout() after the next request began.
        const int64_t stopped = transfer->coming().start;
        if (ended != RangeTransfer::Ended::Done && transfer->lastHeard() && !reached(stopped)) {
            auto [entry, fresh] = attempts_.try_emplace(stopped);
            if (fresh) {
                entry->second.failed = 1;
                entry->second.quietSince = *transfer->lastHeard();
                entry->second.notBefore = Clock::now();
            }
        }
        return true;
    }
    // The byte it was for did not come: one more failed attempt at it.
    const auto now = Clock::now();
    auto [entry, fresh] = attempts_.try_emplace(need);
    Attempts& attempts = entry->second;
    if (fresh) {
        attempts.quietSince = now;
    }
    if (transfer->lastHeard()) {
        attempts.quietSince = std::max(attempts.quietSince, *transfer->lastHeard());
    }
    ++attempts.failed;
    if (now - attempts.quietSince >= limits_.timeout()) {
        const auto seconds = std::lround(limits_.timeoutSeconds);
        std::string text = "the server sent nothing for " + std::to_string(seconds) + " second"
                           + (seconds == 1 ? "" : "s");
        if (ended == RangeTransfer::Ended::Broken) {
            text += " (" + why + ")";
        }
        const bool named = averror == AVERROR(ECONNREFUSED) || averror == AVERROR(EHOSTUNREACH);
        end(named ? averror : AVERROR(ETIMEDOUT), text);
        return false;
    }
    if (attempts.failed > limits_.maxRetries) {
        end(averror, "gave up on byte " + std::to_string(need) + " after "
                             + std::to_string(attempts.failed) + " attempts: " + why);
        return false;
    }
    attempts.notBefore = now + limits_.backOff(attempts.failed);
    tellWaiting(true);
    return true;
}

void Fetch::loop() {
    const auto stopped = [this] { return controls_.stopped && controls_.stopped(); };
    if (!multi_) {
        end(AVERROR(ENOMEM), "out of memory");
        return;
    }
    while (true) {
        if (cache_.failure() != 0 || cache_.finished()) {
            return;
        }
        const uint64_t demand = cache_.demand();
        const bool whole = controls_.wholeWanted && controls_.wholeWanted();
        auto holding = FetchPlan::Holding::of(cache_, whole, identity_.rangesIgnored);
        // A movie that has all arrived is finished, even when the fetch was stopped meanwhile.
        if (FetchPlan::complete(holding)) {
            cache_.finish();
            tell();
            return;
        }
        if (stopped()) {
            end(AVERROR_EXIT, "stopped");
            return;
        }
        dropAnswered();
        const auto readAt = Clock::now();
        for (const int64_t end : cache_.readsSince(readsSeen_)) {
            for (const Slot& slot : slots_) {
                if (slot) {
                    slot->readTo(end, readAt);
                }
            }
        }
        dropUnwanted(holding);
        for (const Slot& slot : slots_) {
            if (slot) {
                holding.coming.push_back(slot->coming());
            }
        }
        const auto wake = start(holding);
        if (cache_.failure() != 0) {
            return;
        }
        if (idle()) {
            if (wake) {
                const auto wait =
                        std::chrono::duration_cast<std::chrono::milliseconds>(*wake - Clock::now());
                const int ms = static_cast<int>(
                        std::clamp<int64_t>(wait.count() + 1, 1, RangeFetch::kPollMs));
                curl_multi_poll(multi_.get(), nullptr, 0, ms, nullptr);
            } else {
                cache_.waitForDemand(demand);
            }
            continue;
        }
        int running = 0;
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
            end(AVERROR(EIO), "the transfer could not go on");
            return;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message lives in the handle, which settling the transfer frees.
            CURL* const easy = message->easy_handle;
            const CURLcode result = message->data.result;
            for (Slot& slot : slots_) {
                if (slot && slot->easy() == easy) {
                    if (!settle(slot, result)) {
                        return;
                    }
                    break;
                }
            }
        }
        const auto now = Clock::now();
        for (Slot& slot : slots_) {
            if (slot && slot->stalled(now, limits_.stall()) && !settle(slot, std::nullopt)) {
                return;
            }
        }
        curl_multi_poll(multi_.get(), nullptr, 0, RangeFetch::kPollMs, nullptr);
    }
}

}  // namespace

void RangeFetch::run(const std::string& url,
                     ByteCache& cache,
                     double timeoutSeconds,
                     const Controls& controls) {
    RetryLimits limits;
    limits.timeoutSeconds = timeoutSeconds;
    run(url, cache, limits, controls);
}

void RangeFetch::run(const std::string& url,
                     ByteCache& cache,
                     const RetryLimits& limits,
                     const Controls& controls) {
    net::initializeCurl();
    Fetch(url, cache, limits, controls).run();
}

}  // namespace pelmar::av::internal
