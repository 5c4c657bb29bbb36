/*
 * Keeps the emulator's logged requests in a bounded deque under one mutex. append() stamps each
 * entry from the counter nextSequence() also draws on, trims its body and form pairs to kBodyCap,
 * evicts the oldest past kMaxEntries and wakes waitUntil(). Readers get copies, whole or filtered
 * by method and path pattern, and LoggedRequest's lookups find fields by name, headers ignoring
 * case.
 */
#include "testing/RequestLog.h"

#include <algorithm>
#include <iterator>
#include <regex>

namespace pelmar::test {

namespace {

// The value is copied out, so the result does not point into the entry.
std::optional<std::string> lookup(const FieldList& fields, std::string_view name, bool ignoreCase) {
    if (const std::string* value = findField(fields, name, ignoreCase)) {
        return *value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    return lookup(headers, name, true);
}

std::optional<std::string> LoggedRequest::queryParam(std::string_view name) const {
    return lookup(queryParams, name, false);
}

std::optional<std::string> LoggedRequest::formParam(std::string_view name) const {
    return lookup(formParams, name, false);
}

// A name present in both gives the query's value.
std::optional<std::string> LoggedRequest::param(std::string_view name) const {
    if (auto value = queryParam(name)) {
        return value;
    }
    return formParam(name);
}

// Shares sequence_ with append(), so arrival and completion numbers fall in one order.
uint64_t RequestLog::nextSequence() {
    MutexLock lock(mutex_);
    return ++sequence_;
}

void RequestLog::append(LoggedRequest entry) {
    {
        MutexLock lock(mutex_);
        entry.completedSequence = ++sequence_;
        if (entry.body.size() > kBodyCap) {
            entry.body.resize(kBodyCap);
        }
        // The decoded form is held within the same cap: its pairs in order, the one that
        // crosses it cut short, the rest left out.
        size_t held = 0;
        for (auto it = entry.formParams.begin(); it != entry.formParams.end(); ++it) {
            auto& [name, value] = *it;
            // Example: with 16000 bytes held, a 300-byte name and 200-byte value keep the name and
            // cut the value to 84; a name longer than the 384 left is cut and its value emptied.
            if (held + name.size() + value.size() > kBodyCap) {
                name.resize(std::min(name.size(), kBodyCap - held));
                value.resize(kBodyCap - held - name.size());
                entry.formParams.erase(std::next(it), entry.formParams.end());
                break;
            }
            held += name.size() + value.size();
        }
        entries_.push_back(std::move(entry));
        // Only the oldest are dropped; dropped_ counts them until clear().
        while (entries_.size() > kMaxEntries) {
            entries_.pop_front();
            ++dropped_;
        }
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    changed_.notifyAll();
}

std::vector<LoggedRequest> RequestLog::snapshot() const {
    MutexLock lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::vector<LoggedRequest> RequestLog::matching(std::string_view method,
                                                const std::string& pathPattern) const {
    // Compiled before any entry is read, so an invalid pattern throws without taking the lock; an
    // empty method matches every entry.
    const std::regex pattern(pathPattern, std::regex::ECMAScript);
    std::vector<LoggedRequest> found;
    for (auto& entry : snapshot()) {
        if ((method.empty() || entry.method == method) && std::regex_match(entry.path, pattern)) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

void RequestLog::clear() {
    MutexLock lock(mutex_);
    entries_.clear();
    dropped_ = 0;
}

uint64_t RequestLog::dropped() const {
    MutexLock lock(mutex_);
    return dropped_;
}

bool RequestLog::waitUntil(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    // Each check gets a fresh copy taken while the mutex is held, so the predicate sees one
    // consistent list.
    while (!predicate(std::vector<LoggedRequest>(entries_.begin(), entries_.end()))) {
        if (!changed_.waitUntil(mutex_, deadline)) {
            // On time-out the predicate is checked once more, so a change that lands at the
            // deadline still counts.
            return predicate(std::vector<LoggedRequest>(entries_.begin(), entries_.end()));
        }
    }
    return true;
}

}  // namespace pelmar::test
