/*
 * Checks the two screens run on raw JSON text: jsonParsedBytesWithin estimates what the text would
 * cost once parsed and compares it with a bound, and jsonNestsWithin counts bracket depth against
 * kMaxJsonNesting. Both case tables show that only tokens outside strings count, so brackets and
 * escaped quotes inside a string change nothing.
 */
#include "pelmar/platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmar {
namespace {

// The same number of items costs what its kind costs once parsed, whatever its text: an empty
// object about 100 bytes, a number in an array 32, and brackets inside a string nothing.
TEST(JsonTest, ParsedBytesAreEstimatedByWhatEachTokenBecomes) {
    // With a limit of 1,048,576 bytes, 20000 empty objects at about 100 bytes each come to some
    // 2,000,000 and are refused, while 20000 numbers at 32 bytes each come to 640,000 and pass.
    constexpr size_t kItems = 20000;
    constexpr size_t kLimit = 1 << 20;
    const auto array = [](const std::string& item, size_t count) {
        std::string out = "[";
        for (size_t i = 0; i < count; ++i) {
            out += item + ",";
        }
        out.back() = ']';
        return out;
    };
    // With its brackets stripped, this array's text becomes 20000 members that all use the key
    // "k"; the case below still expects the object to be refused.
    const std::string members = array("\"k\":0", kItems);

    struct Case {
        const char* name;
        std::string text;
        bool within;
    };

    const Case cases[] = {
            {"empty objects", array("{}", kItems), false},
            {"empty arrays", array("[]", kItems), false},
            {"numbers", array("0", kItems), true},
            {"members of one object", "{" + members.substr(1, members.size() - 2) + "}", false},
            {"brackets in one string", "[\"" + std::string(2 * kItems, '{') + "\"]", true},
            {"escaped quotes in one string", "[\"" + array("\\\"{}", kItems) + "\"]", true},
            {"an empty text", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonParsedBytesWithin(c.text, kLimit), c.within);
    }
    // A text well within the default bound passes it.
    EXPECT_TRUE(jsonParsedBytesWithin(array("{\"a\":\"b\"}", kItems)));
}

// Only the deepest open level counts: siblings at one depth add nothing, an unclosed text is
// judged by how deep it gets, and closers without openers leave no credit for later levels.
TEST(JsonTest, NestingIsCountedOutsideStringsUpToTheLimit) {
    const auto nested = [](size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };

    const struct {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
            {"atTheLimit", nested(kMaxJsonNesting), true},
            {"oneBeyond", nested(kMaxJsonNesting + 1), false},
            {"objectsCount", std::string(kMaxJsonNesting, '{') + "\"a\":" + "{", false},
            {"deepButUnclosedText", nested(200000), false},
            {"bracketsInAString", "[\"" + std::string(500, '[') + "\"]", true},
            {"escapedQuoteStaysInTheString", "[\"\\\"" + std::string(500, '{') + "\"]", true},
            {"siblingsDoNotAddUp", "[" + std::string(500, ' ') + "[],[],[]]", true},
            {"strayClosersDoNotLowerBelowZero", "]]]]" + nested(kMaxJsonNesting), true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonNestsWithin(c.text), c.within);
    }
}

}  // namespace
}  // namespace pelmar
