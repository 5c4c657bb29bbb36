#include "pelmar/live/internal/StreamSecrets.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::live::internal {

namespace {

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Adds `word` to `words` unless it is empty or there already.
void AddWord(std::vector<std::string>& words, std::string word) {
    if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) {
        words.push_back(std::move(word));
    }
}

// `text` without every occurrence of `part`.
std::string Without(std::string text, std::string_view part) {
    if (part.empty()) {
        return text;
    }
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

}  // namespace

StreamSecrets::StreamSecrets(std::string tcUrlBase,
                             std::string app,
                             std::string query,
                             std::string streamKey)
    : query_(query.size() > 1 ? std::move(query) : std::string()) {
    AddWord(words_, streamKey);
    AddWord(words_, foundation::percentEncode(streamKey));
    if (!query_.empty()) {
        const std::string_view body = std::string_view(query_).substr(1);
        AddWord(words_, std::string(body));
        for (size_t start = 0; start <= body.size();) {
            const size_t end = std::min(body.find('&', start), body.size());
            const std::string_view parameter = body.substr(start, end - start);
            AddWord(words_, std::string(parameter));
            if (const size_t equals = parameter.find('='); equals != std::string_view::npos) {
                AddWord(words_, std::string(parameter.substr(equals + 1)));
            }
            start = end + 1;
        }
    }
    std::stable_sort(words_.begin(), words_.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });

    sentApp_ = app + query_;
    sentTcUrl_ = tcUrlBase + sentApp_;
    const size_t application = std::min(app.find('/'), app.size());
    shownApp_ = foundation::escapeControls(MaskWords(app, application));
    // The tcUrl is a URL like any other the SDK shows: redacted, then the key masked after the
    // application.
    shownTcUrl_ = MaskWords(foundation::redactedURL(sentTcUrl_), tcUrlBase.size() + application);
}

std::string StreamSecrets::Shown(std::string_view text) const {
    if (text == sentApp_) {
        return shownApp_;
    }
    if (text == sentTcUrl_) {
        return shownTcUrl_;
    }
    return MaskWords(Without(std::string(text), query_), 0);
}

std::string StreamSecrets::MaskWords(std::string text, size_t from) const {
    const std::string_view mask = foundation::kMaskedSegment;
    for (const std::string& word : words_) {
        for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at)) {
            const size_t end = at + word.size();
            if ((at > 0 && IsWordChar(text[at - 1]))
                || (end < text.size() && IsWordChar(text[end]))) {
                ++at;
                continue;
            }
            text.replace(at, word.size(), mask);
            at += mask.size();
        }
    }
    return text;
}

}  // namespace pelmar::live::internal
