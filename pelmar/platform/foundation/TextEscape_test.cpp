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

// Bidirectional-text controls reorder what a terminal or a log viewer shows ("evil\u202Etxt.exe"
// reads as "evilexe.txt"): each is written as the "\xHH" of its UTF-8 bytes, as C1 controls are,
// whether or not the rest of the text is UTF-8.
TEST(TextEscapeTest, EscapesBidirectionalTextControlsWhereverTheyStand) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
            {"left-to-right mark U+200E",
             "a\xE2\x80\x8E"
             "b",
             "a\\xE2\\x80\\x8Eb"},
            {"right-to-left mark U+200F",
             "a\xE2\x80\x8F"
             "b",
             "a\\xE2\\x80\\x8Fb"},
            {"embedding U+202A", "\xE2\x80\xAA", "\\xE2\\x80\\xAA"},
            {"embedding U+202B", "\xE2\x80\xAB", "\\xE2\\x80\\xAB"},
            {"pop U+202C", "\xE2\x80\xAC", "\\xE2\\x80\\xAC"},
            {"override U+202D", "\xE2\x80\xAD", "\\xE2\\x80\\xAD"},
            {"override U+202E in the middle", "seg\xE2\x80\xAEst.ts", "seg\\xE2\\x80\\xAEst.ts"},
            {"isolate U+2066", "\xE2\x81\xA6", "\\xE2\\x81\\xA6"},
            {"isolate U+2067", "\xE2\x81\xA7", "\\xE2\\x81\\xA7"},
            {"isolate U+2068", "\xE2\x81\xA8", "\\xE2\\x81\\xA8"},
            {"pop isolate U+2069", "\xE2\x81\xA9", "\\xE2\\x81\\xA9"},
            {"Arabic letter mark U+061C", "x\xD8\x9Cy", "x\\xD8\\x9Cy"},
            {"next to other UTF-8",
             "\xC3\xA9\xE2\x80\xAE\xE2\x80\xAF\xE2\x80\xA9\xD8\xA9\xE2\x81\xA5",
             "\xC3\xA9\\xE2\\x80\\xAE\xE2\x80\xAF\xE2\x80\xA9\xD8\xA9\xE2\x81\xA5"},
            {"in text with a lone invalid byte",
             "\xFF"
             "a\xE2\x80\xAE"
             "b\xE2\x81\xA6",
             "\xFF"
             "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6"},
            {"cut short in text that is not UTF-8", "a\xE2\x80", "a\xE2\\x80"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeControls(c.text), c.expected);
        EXPECT_EQ(escapeControls(escapeControls(c.text)), c.expected) << "escaped twice";
    }
}

}  // namespace
}  // namespace pelmar::foundation
