#include "pelmar/platform/foundation/TextEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmar::foundation {
namespace {

TEST(TextEscapeTest, EscapesControlCharactersAndLeavesTheRestOfTheTextAlone) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
            {"plain", "NetStream.Publish.BadName \\x41 ~", "NetStream.Publish.BadName \\x41 ~"},
            {"terminal title and colour", "\x1B]0;TITLE\x07\x1B[31m",
             "\\x1B]0;TITLE\\x07\\x1B[31m"},
            {"forged line", "bad\r\nrtmp: publishing successfully started",
             "bad\\x0D\\x0Artmp: publishing successfully started"},
            {"tab, NUL and DEL", std::string("a\tb\0c\x7F", 6), "a\\x09b\\x00c\\x7F"},
            {"C1 in UTF-8",
             "a\xC2\x9B"
             "31m\xC2\x85",
             "a\\xC2\\x9B31m\\xC2\\x85"},
            {"UTF-8 letters whose bytes pass 0x80-0x9F",
             "\xC3\xA9 \xE2\x82\xAC \xC2\xA0 \xF0\x9F\x8E\x89",
             "\xC3\xA9 \xE2\x82\xAC \xC2\xA0 \xF0\x9F\x8E\x89"},
            {"raw C1 bytes in text that is not UTF-8",
             "caf\xE9 \x9B"
             "31m \x85",
             "caf\xE9 \\x9B31m \\x85"},
            {"UTF-8 cut short counts as not UTF-8", "\xE2\x82 \x9B", "\xE2\\x82 \\x9B"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeControls(c.text), c.expected);
        EXPECT_EQ(escapeControls(escapeControls(c.text)), c.expected) << "escaped twice";
    }
}

}  // namespace
}  // namespace pelmar::foundation
