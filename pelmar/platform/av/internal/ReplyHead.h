#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::av::internal {

// "bytes first-last/total", "bytes first-last/*" or "bytes */total"; -1 for what it leaves out.
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;

    bool operator==(const ContentRange&) const = default;
};

// A Content-Range value as a server sends it; none when it is not a byte range that holds
// together (last before first, last at or past the total, a number of more than 18 digits).
std::optional<ContentRange> parseContentRange(std::string_view value);

// The first `cap` bytes of `text` with control characters escaped (foundation::escapeControls),
// for error texts that show what a server sent (long values are cut short).
std::string printableOf(std::string_view text, std::size_t cap = 64);

// ReplyHead: the header fields of one answer that the byte cache's fetch believes, read line by
// line as libcurl hands them over. A status line starts afresh, so the fields of a redirect or an
// interim answer are forgotten.
// Ownership: value type.
// Threads: thread-compatible.
// Errors: none; an unreadable Content-Range is remembered as such.
// Limits: validators longer than kMaxValidatorBytes are cut there.
struct ReplyHead {
    static constexpr std::size_t kMaxValidatorBytes = 1024;

    std::optional<ContentRange> range;
    bool rangeUnreadable = false;
    std::string etag;
    std::string lastModified;
    // A redirect's Location, as sent (cut at kMaxValidatorBytes too).
    std::string location;

    // One header line, with or without its CRLF.
    void take(std::string_view line);
};

}  // namespace pelmar::av::internal
