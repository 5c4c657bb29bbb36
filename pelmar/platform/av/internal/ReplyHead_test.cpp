/*
 * Tests the reply-head helpers: parseContentRange accepts only byte ranges that are consistent
 * with themselves, ReplyHead::take drops the fields of an earlier answer at each status line and
 * caps validators, and printableOf escapes and shortens server text for error messages.
 */
#include "pelmar/platform/av/internal/ReplyHead.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmar::av::internal {
namespace {

TEST(ReplyHeadTest, AContentRangeIsReadOnlyWhenItHoldsTogether) {
    struct Case {
        const char* value;
        std::optional<ContentRange> range;
    };

    const std::vector<Case> cases = {
            {"bytes 0-99/100", ContentRange{0, 99, 100}},
            {"  BYTES 5-9/*\r\n", ContentRange{5, 9, -1}},
            {"bytes */321376", ContentRange{-1, -1, 321376}},
            {"bytes 9-5/100", std::nullopt},
            {"bytes 0-100/100", std::nullopt},
            {"bytes 0-99", std::nullopt},
            {"items 0-99/100", std::nullopt},
            {"bytes -1-99/100", std::nullopt},
            {"bytes 0-9999999999999999999/*", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parseContentRange(c.value), c.range);
    }
}

TEST(ReplyHeadTest, AStatusLineForgetsTheFieldsOfTheAnswerBeforeIt) {
    ReplyHead head;
    head.take("HTTP/1.1 302 Found\r\n");
    head.take("ETag: \"redirect\"\r\n");
    head.take("Content-Range: bytes 0-1/2\r\n");
    // The second status line clears the ETag and Content-Range taken from the 302, so only fields
    // after it count.
    head.take("HTTP/1.1 206 Partial Content\r\n");
    // The header name matches in any case, and the whitespace around the value is trimmed.
    head.take("etag:   \"v0\"  \r\n");
    head.take("Last-Modified: Wed, 01 Jan 2025 00:00:00 GMT\r\n");
    // A malformed Content-Range leaves no range but sets rangeUnreadable, which is unlike a reply
    // that carries none.
    head.take("Content-Range: nonsense\r\n");
    EXPECT_EQ(head.etag, "\"v0\"");
    EXPECT_EQ(head.lastModified, "Wed, 01 Jan 2025 00:00:00 GMT");
    EXPECT_FALSE(head.range);
    EXPECT_TRUE(head.rangeUnreadable);

    // An overlong validator is kept, cut to kMaxValidatorBytes, rather than dropped.
    head.take("ETag: " + std::string(5000, 'x') + "\r\n");
    EXPECT_EQ(head.etag.size(), ReplyHead::kMaxValidatorBytes);
}

TEST(ReplyHeadTest, WhatAnErrorTextShowsOfAServersTextIsPrintableAndCapped) {
    // Control bytes, DEL and bytes from 0x80 up appear as \x with two uppercase hex digits, and
    // printable ASCII stays as it is.
    EXPECT_EQ(printableOf("\"v\x01\x1b[0m\x7f\xc2\x9b"
                          "1\""),
              "\"v\\x01\\x1B[0m\\x7F\\xC2\\x9B1\"");
    // The default cap is 64 bytes, and an explicit cap replaces it.
    EXPECT_EQ(printableOf(std::string(100, 'x')), std::string(64, 'x'));
    EXPECT_EQ(printableOf("abcdef", 3), "abc");
}

}  // namespace
}  // namespace pelmar::av::internal
