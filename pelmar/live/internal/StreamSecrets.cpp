#include "pelmar/live/internal/StreamSecrets.h"

#include <algorithm>
#include <utility>

#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::live::internal {

namespace {

// The byte "%XX" at `text[at]` stands for, or -1.
int EscapedByteAt(std::string_view text, size_t at) {
    if (at + 2 >= text.size() || text[at] != '%') {
        return -1;
    }
    const int high = foundation::hexDigitValue(text[at + 1]);
    const int low = foundation::hexDigitValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The end of the longest match of `secret` at `text[at]`, each of its bytes written as it is or
// as "%XX", or 0. The ends reachable after each byte are followed together: a "%" in the secret
// may match a literal "%" or "%25".
size_t MatchEnd(std::string_view text, size_t at, std::string_view secret) {
    if (at >= text.size() || (text[at] != secret.front() && text[at] != '%')) {
        return 0;
    }
    std::vector<size_t> ends{at};
    std::vector<size_t> next;
    for (const char byte : secret) {
        next.clear();
        for (const size_t end : ends) {
            if (end < text.size() && text[end] == byte) {
                next.push_back(end + 1);
            }
            if (EscapedByteAt(text, end) == static_cast<unsigned char>(byte)) {
                next.push_back(end + 3);
            }
        }
        if (next.empty()) {
            return 0;
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        std::swap(ends, next);
    }
    return ends.back();
}

// Adds `secret` and the forms a shown text may hold it in: decoded, when it holds escapes, and
// escaped as escapeControls writes it, for text that was escaped before it came here.
void AddSecret(std::vector<std::string>& secrets, std::string_view secret) {
    const auto add = [&](std::string form) {
        if (!form.empty() && std::find(secrets.begin(), secrets.end(), form) == secrets.end()) {
            secrets.push_back(std::move(form));
        }
    };
    add(std::string(secret));
    add(foundation::escapeControls(secret));
    if (const auto decoded = foundation::percentDecode(secret)) {
        add(*decoded);
        add(foundation::escapeControls(*decoded));
    }
}

}  // namespace

StreamSecrets::StreamSecrets(std::string_view streamKey, std::string_view query) {
    AddSecret(secrets_, streamKey);
    if (query.starts_with('?')) {
        query.remove_prefix(1);
    }
    for (size_t start = 0; start < query.size();) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string_view parameter = query.substr(start, end - start);
        const size_t equals = parameter.find('=');
        AddSecret(secrets_,
                  equals == std::string_view::npos ? parameter : parameter.substr(equals + 1));
        start = end + 1;
    }
}

size_t StreamSecrets::SecretLengthAt(std::string_view text, size_t at) const {
    size_t longest = 0;
    for (const std::string& secret : secrets_) {
        if (const size_t end = MatchEnd(text, at, secret); end > at) {
            longest = std::max(longest, end - at);
        }
    }
    return longest;
}

std::string StreamSecrets::Shown(std::string_view text) const {
    std::string masked;
    masked.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (const size_t length = SecretLengthAt(text, at); length > 0) {
            masked += foundation::kMaskedSegment;
            at += length;
        } else {
            masked += text[at++];
        }
    }
    return foundation::escapeControls(masked);
}

}  // namespace pelmar::live::internal
