// The header lines of a byte cache's range answers (Content-Range, ETag, Last-Modified) as any
// server may send them: nothing may crash, a byte range that is read holds together, validators
// stay within their cap, and what an error text shows of them is printable and short.
#include "pelmar/platform/av/internal/ReplyHead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace internal = pelmar::av::internal;

namespace {

void checkRange(const std::optional<internal::ContentRange>& range) {
    if (!range) {
        return;
    }
    if (range->first >= 0 && (range->last < range->first || range->first < 0)) {
        std::abort();
    }
    if ((range->first < 0) != (range->last < 0)) {
        std::abort();
    }
    if (range->total >= 0 && range->last >= range->total) {
        std::abort();
    }
}

void checkShown(std::string_view text) {
    const std::string shown = internal::printableOf(text);
    if (shown.size() > 64) {
        std::abort();
    }
    for (const char c : shown) {
        if (c < 0x20 || c >= 0x7f) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkRange(internal::parseContentRange(text));

    internal::ReplyHead head;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        head.take(text.substr(at, next - at));
        at = next;
        checkRange(head.range);
        if (head.range && head.rangeUnreadable) {
            std::abort();
        }
        if (head.etag.size() > internal::ReplyHead::kMaxValidatorBytes
            || head.lastModified.size() > internal::ReplyHead::kMaxValidatorBytes) {
            std::abort();
        }
    }
    checkShown(head.etag);
    checkShown(head.lastModified);
    return 0;
}
