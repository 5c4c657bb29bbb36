#include "pelmar/platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmar {
namespace {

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
