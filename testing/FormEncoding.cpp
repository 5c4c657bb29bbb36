/*
 * Decodes percent-escapes and splits form-encoded text into ordered name/value pairs. parseForm
 * cuts at each '&', then at the first '=', and decodes both halves with '+' read as a space; one
 * bad escape fails the whole parse.
 */
#include "testing/FormEncoding.h"

#include "pelmar/platform/foundation/URL.h"

namespace pelmar::test {

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A '%' needs two more characters: for "%4", i + 2 is 2, equal to the size, so the
            // text is rejected.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = foundation::hexDigitValue(text[i + 1]);
            const int low = foundation::hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // Two hex digits make one byte: "%2F" gives 2 * 16 + 15 = 47, a '/'.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<FieldList> parseForm(std::string_view text) {
    FieldList fields;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2" or after a trailing '&', are skipped.
        if (piece.empty()) {
            continue;
        }
        // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c"; with no '=' the
        // value is empty.
        const size_t eq = piece.find('=');
        auto name = percentDecode(piece.substr(0, eq), true);
        auto value = percentDecode(
                eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1), true);
        if (!name || !value) {
            return std::nullopt;
        }
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

}  // namespace pelmar::test
