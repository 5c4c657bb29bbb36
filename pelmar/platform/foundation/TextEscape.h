#pragma once

#include <string>
#include <string_view>

// Text escaping for what a server chooses (status descriptions, reasons, URIs) before it reaches a
// log line, a printed line or an error text, where a terminal would act on its control bytes.
// Ownership: free functions on values.
// Threads: thread-safe.
// Errors: none; any byte sequence is accepted.

namespace pelmar::foundation {

// `text` with every control character written as "\xHH" (upper-case hex): bytes below 0x20,
// 0x7F, and the C1 controls U+0080-U+009F, whose two UTF-8 bytes become "\xC2\x80" to
// "\xC2\x9F". In text that is not valid UTF-8 every byte 0x80-0x9F is escaped (an 8-bit terminal
// reads them as C1 controls). The bidirectional-text controls U+061C, U+200E, U+200F,
// U+202A-U+202E and U+2066-U+2069, which reorder what a reader sees, have each of their UTF-8
// bytes escaped alike ("\xE2\x80\xAE" for U+202E), in any text. Everything else, the backslash
// included, stays as it is, so the function may run twice: escapeControls("a\x1B[31mb\n") gives
// "a\\x1B[31mb\\x0A".
std::string escapeControls(std::string_view text);

}  // namespace pelmar::foundation
