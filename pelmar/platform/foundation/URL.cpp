#include "pelmar/platform/foundation/URL.h"

#include <algorithm>
#include <cctype>

#include "pelmar/platform/foundation/TextEscape.h"

namespace pelmar::foundation {

namespace {

// "user:password" rather than "host:port" or "[v6]:port": a ":" followed by more than digits.
bool isUserAndPassword(std::string_view text) {
    const size_t colon = text.find(':');
    if (text.starts_with('[') || colon == std::string_view::npos) {
        return false;
    }
    const std::string_view after = text.substr(colon + 1);
    return !std::all_of(after.begin(), after.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a))
                         == std::tolower(static_cast<unsigned char>(b));
              });
}

std::string percentEncode(std::string_view text, const CharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string fileURLFromPath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    return "file://" + percentEncode(absolute.string(), kPathAllowedChars);
}

std::optional<std::string> pathFromFileURL(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (!startsWithNoCase(url, kScheme)) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(kScheme.size());
    const size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) {
        rest = rest.substr(0, end);
    }
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) {
        return std::nullopt;
    }
    std::optional<std::string> path = percentDecode(rest.substr(slash));
    if (!path || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

namespace {

// `shown` with the path segment after each "/applications/" from `path` on (the application
// token, which the service's and the media's URLs carry) replaced by kMaskedSegment.
std::string withApplicationMasked(std::string shown, size_t path) {
    constexpr std::string_view kMarker = "/applications/";
    for (size_t at = path; at + kMarker.size() <= shown.size();) {
        if (!startsWithNoCase(std::string_view(shown).substr(at), kMarker)) {
            ++at;
            continue;
        }
        const size_t start = at + kMarker.size();
        const size_t end = std::min(shown.find('/', start), shown.size());
        if (end > start) {
            shown.replace(start, end - start, kMaskedSegment);
        }
        at = start;
    }
    return shown;
}

// redactedURL before its control characters are escaped.
std::string redactedText(std::string_view url) {
    // A local path may hold "?" or "#" in a file name; "//" begins a scheme-relative URL.
    if (url.starts_with('/') && !url.starts_with("//")) {
        return std::string(url);
    }
    size_t hostStart = std::string_view::npos;
    if (url.starts_with("//")) {
        hostStart = 2;
    } else if (const size_t colon = url.find_first_of(":/?#");
               colon != std::string_view::npos && colon > 0 && url[colon] == ':'
               && url.substr(colon + 1).starts_with("//")) {
        hostStart = colon + 3;
    }
    if (hostStart == std::string_view::npos) {
        return withApplicationMasked(std::string(url.substr(0, url.find_first_of("?#"))), 0);
    }
    // The user name and password end at the last "@" before the query. A "?" before the first
    // "/" is still part of them ("https://us?er@host"): the query begins at the first "?" after
    // a "/". A password may hold "/" or "#": an "@" behind one ends the user name and password
    // only when what precedes the "/" or "#" is a "user:password" (otherwise the "@" is in the
    // path, as in "a@2x.png").
    const size_t slash = url.find('/', hostStart);
    const size_t query = slash == std::string_view::npos
                                 ? url.size()
                                 : std::min(url.find('?', slash), url.size());
    size_t host = hostStart;
    if (const size_t at = url.substr(0, query).rfind('@');
        at != std::string_view::npos && at >= hostStart) {
        const std::string_view before = url.substr(hostStart, at - hostStart);
        const std::string_view authority = before.substr(0, before.find_first_of("/#"));
        if (authority.size() == before.size()) {
            host = at + 1;
        } else if (const size_t inner = authority.rfind('@'); inner != std::string_view::npos) {
            host = hostStart + inner + 1;
        } else if (isUserAndPassword(authority)) {
            host = at + 1;
        }
    }
    const std::string_view rest = url.substr(host);
    std::string shown(rest.substr(0, rest.find_first_of("?#")));
    // A password holding both "/" and "?" hides its "@" (the query starts there): what is left
    // is no host and port ("u:pa" of "https://u:pa/s?s@host/p"), and nothing of it is shown.
    const size_t authorityEnd = std::min(shown.find('/'), shown.size());
    const std::string_view authority = std::string_view(shown).substr(0, authorityEnd);
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos
        && (authority.find(']') == std::string_view::npos || colon > authority.rfind(']'))
        && authority.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) {
        return std::string(url.substr(0, hostStart)) + std::string(kMaskedSegment);
    }
    return withApplicationMasked(std::string(url.substr(0, hostStart)) + shown,
                                 hostStart + std::min(shown.find('/'), shown.size()));
}

}  // namespace

std::string redactedURL(std::string_view url) {
    return escapeControls(redactedText(url));
}

}  // namespace pelmar::foundation
