/*
 * Tests MovieIdentity::check(), which takes an answer's head, the origin and the kind of body it
 * brings, and returns no refusal when the answer is believed or else a message. The first check
 * records the validators. Each later check compares the answer's validators with the ones held.
 */
#include "pelmar/platform/av/internal/RangeTransfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmar::av::internal {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:80";

// Builds a head that carries only the two validators; an empty string stands for a header the
// answer lacks.
ReplyHead headWith(const std::string& etag, const std::string& lastModified = {}) {
    ReplyHead head;
    head.etag = etag;
    head.lastModified = lastModified;
    return head;
}

TEST(MovieIdentityTest, AnAnswerThatBringsBytesMustCarryTheValidatorHeld) {
    using Body = MovieIdentity::Body;

    struct Case {
        const char* name;
        // The first answer's validators.
        std::string etag;
        std::string lastModified;
        // The later answer.
        ReplyHead later;
        Body body;
        // Empty: believed; else the refusal names this.
        std::string refusal;
    };

    const std::string wed = "Wed, 01 Jan 2025 00:00:00 GMT";
    const std::string thu = "Thu, 02 Jan 2025 00:00:00 GMT";
    // A held ETag must come back whenever the answer brings bytes, and a matching date does not
    // excuse a 206 without it. A 416 without an ETag passes, but one with a different ETag is
    // refused. With nothing held, only a whole file answering a range is refused.
    const std::vector<Case> cases = {
            {"206 with the same ETag", "\"v1\"", "", headWith("\"v1\""), Body::Range, ""},
            {"206 with another ETag", "\"v1\"", "", headWith("\"v2\""), Body::Range,
             "ETag \"v1\", then \"v2\""},
            {"206 without an ETag", "\"v1\"", "", headWith(""), Body::Range,
             "ETag \"v1\", then none"},
            {"206 without an ETag but with the date", "\"v1\"", wed, headWith("", wed), Body::Range,
             "ETag \"v1\", then none"},
            {"200 whole with the same ETag", "\"v1\"", "", headWith("\"v1\""), Body::Whole, ""},
            {"200 whole with another ETag", "\"v1\"", "", headWith("\"v2\""), Body::Whole,
             "ETag \"v1\", then \"v2\""},
            {"200 whole without an ETag", "\"v1\"", "", headWith(""), Body::Whole,
             "ETag \"v1\", then none"},
            {"416 without an ETag", "\"v1\"", "", headWith(""), Body::None, ""},
            {"416 with another ETag", "\"v1\"", "", headWith("\"v2\""), Body::None,
             "ETag \"v1\", then \"v2\""},
            {"206 with the same date", "", wed, headWith("", wed), Body::Range, ""},
            {"206 with another date", "", wed, headWith("", thu), Body::Range,
             "modified Wed.*, then Thu"},
            {"206 without a date", "", wed, headWith(""), Body::Range, "modified Wed.*, then none"},
            {"nothing held: a 206 without validators", "", "", headWith(""), Body::Range, ""},
            {"nothing held: the whole file for a range", "", "", headWith(""), Body::Whole,
             "a range request was answered with the whole file"},
    };
    // Each case starts from a fresh identity, so no validator carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovieIdentity identity;
        // The first answer is always believed, since nothing is held to compare it with.
        ASSERT_EQ(identity.check(headWith(c.etag, c.lastModified), kOrigin, Body::Range),
                  std::nullopt);
        // With this flag set and no validator held, a Body::Whole answer is refused, as the last
        // case expects.
        identity.rangesAnswered = true;
        const auto refusal = identity.check(c.later, kOrigin, c.body);
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_TRUE(refusal.has_value());
            // Every refusal shares this phrase. The case's own text is matched as a regex, so
            // "Wed.*" covers the rest of the date.
            EXPECT_THAT(*refusal, ::testing::ContainsRegex("changed on the server"));
            EXPECT_THAT(*refusal, ::testing::ContainsRegex(c.refusal));
        }
    }
}

TEST(MovieIdentityTest, AValidatorFirstHeldAfterAnswersWithoutOneIsHeldFromThenOn) {
    using Body = MovieIdentity::Body;
    MovieIdentity identity;
    ASSERT_EQ(identity.check(headWith(""), kOrigin, Body::Range), std::nullopt);
    ASSERT_EQ(identity.check(headWith("\"v1\""), kOrigin, Body::Range), std::nullopt);
    EXPECT_EQ(identity.ifRange(), "\"v1\"");
    // Once an ETag is held, a range answer without it is refused, even though the first answer had
    // none. An answer with no body still passes.
    EXPECT_NE(identity.check(headWith(""), kOrigin, Body::Range), std::nullopt);
    EXPECT_EQ(identity.check(headWith(""), kOrigin, Body::None), std::nullopt);
}

}  // namespace
}  // namespace pelmar::av::internal
