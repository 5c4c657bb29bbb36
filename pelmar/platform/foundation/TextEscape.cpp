#include "pelmar/platform/foundation/TextEscape.h"

#include <cstdint>

namespace pelmar::foundation {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (overlong forms, surrogates
// and code points past U+10FFFF are not), or 0.
size_t sequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isUTF8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = sequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

// The length of the bidirectional-text control whose UTF-8 bytes begin `text` (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069), or 0. Looked for in any text, UTF-8 or not: a terminal
// that decodes UTF-8 acts on a well-formed sequence wherever it stands.
size_t bidiControlLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (text.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) {
        return 2;
    }
    if (text.size() < 3 || byte(0) != 0xE2) {
        return 0;
    }
    if (byte(1) == 0x80
        && (byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE))) {
        return 3;
    }
    if (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) {
        return 3;
    }
    return 0;
}

void appendEscaped(std::string& out, uint8_t byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

std::string escapeControls(std::string_view text) {
    const bool utf8 = isUTF8(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const bool c1 = utf8 ? byte == 0xC2 && i + 1 < text.size()
                                        && static_cast<uint8_t>(text[i + 1]) <= 0x9F
                             : byte >= 0x80 && byte <= 0x9F;
        if (const size_t bidi = bidiControlLength(text.substr(i)); bidi > 0) {
            for (size_t end = i + bidi; i < end; ++i) {
                appendEscaped(out, static_cast<uint8_t>(text[i]));
            }
            --i;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
        } else if (c1 && utf8) {
            appendEscaped(out, byte);
            appendEscaped(out, static_cast<uint8_t>(text[++i]));
        } else if (c1) {
            appendEscaped(out, byte);
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace pelmar::foundation
