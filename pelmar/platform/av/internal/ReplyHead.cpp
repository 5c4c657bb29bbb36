/*
 * Reads the header lines of one HTTP reply into a ReplyHead, one line per take() call. A status
 * line clears every field, so only the fields after the last status line remain. Content-Range
 * values are parsed into first, last and total, with -1 for any part the value leaves out, and
 * validator-like fields are cut to kMaxValidatorBytes.
 */
#include "pelmar/platform/av/internal/ReplyHead.h"

#include <algorithm>

#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::av::internal {

namespace {

using foundation::startsWithNoCase;

// Only spaces and tabs are stripped at the front, but CR and LF are also stripped at the back, so
// a line still ending in its CRLF yields a clean value.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty()
           && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'
               || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The 18-digit cap keeps value * 10 + digit within int64_t, since 19 digits could overflow; signs,
// spaces and empty text give none, and "007" gives 7.
std::optional<int64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string validator(std::string_view value) {
    return std::string(value.substr(0, ReplyHead::kMaxValidatorBytes));
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trimmed(value);
    if (!startsWithNoCase(value, "bytes ")) {
        return std::nullopt;
    }
    // Six characters is the length of "bytes ".
    value = trimmed(value.substr(6));
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string_view span = value.substr(0, slash);
    const std::string_view total = value.substr(slash + 1);
    // A "*" total leaves total at -1, which turns off the last-before-total check below.
    if (total != "*") {
        const auto parsed = number(total);
        if (!parsed) {
            return std::nullopt;
        }
        range.total = *parsed;
    }
    if (span == "*") {
        return range;
    }
    const auto dash = span.find('-');
    const auto first = dash == std::string_view::npos ? std::nullopt : number(span.substr(0, dash));
    const auto last = dash == std::string_view::npos ? std::nullopt : number(span.substr(dash + 1));
    // "bytes 0-99/100" passes with first 0 and last 99, while "bytes 0-100/100" fails because last
    // equals total.
    if (!first || !last || *last < *first || (range.total >= 0 && *last >= range.total)) {
        return std::nullopt;
    }
    range.first = *first;
    range.last = *last;
    return range;
}

std::string printableOf(std::string_view text, std::size_t cap) {
    return foundation::escapeControls(text.substr(0, cap));
}

void ReplyHead::take(std::string_view line) {
    const auto colon = line.find(':');
    // A line without a colon, such as a status line, gets an empty value.
    const auto value =
            colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(colon + 1));
    if (startsWithNoCase(line, "http/")) {
        *this = {};
    } else if (startsWithNoCase(line, "content-range:")) {
        range = parseContentRange(value);
        rangeUnreadable = !range;
    } else if (startsWithNoCase(line, "etag:")) {
        etag = validator(value);
    } else if (startsWithNoCase(line, "last-modified:")) {
        lastModified = validator(value);
    } else if (startsWithNoCase(line, "location:")) {
        location = validator(value);
    }
}

}  // namespace pelmar::av::internal
