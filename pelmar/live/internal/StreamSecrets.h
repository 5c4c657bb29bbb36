#pragma once

#include <string>
#include <string_view>
#include <vector>

// StreamSecrets: what an RTMP client's printed lines and error texts show of the strings it sends
// and hears. The address's query (which may carry an access token) and the stream key are
// secrets, masked where they stand as values and nowhere else: the application name is shown
// without the query, the tcUrl as foundation::redactedURL shows it; in any other string the query
// is left out, and the key, the query's text and each of its values are masked where one is the
// whole string or a word in it (bounded by anything but letters, digits, "_" and "-"), the key also
// percent-encoded. A word that only holds a secret's letters ("createStream" for the key "e") stays
// whole. Ownership: a value; the client shares one, read-only, with its command caller. Threads:
// thread-compatible; const after construction, so it may be read from any thread. Errors: none.

namespace pelmar::live::internal {

class StreamSecrets {
public:
    // `tcUrlBase` is the tcUrl before the application ("rtmp://host:1935/"); `app` is the
    // application name without the query, which the wire sends after both.
    StreamSecrets(std::string tcUrlBase, std::string app, std::string query, std::string streamKey);

    // `text` as it may be shown; the application name and tcUrl as sent are shown as App() and
    // TcUrl().
    std::string Shown(std::string_view text) const;

    // The application name without the query, with the key masked where it is a word after the
    // first path segment (the application itself is never a secret).
    const std::string& App() const { return shownApp_; }

    // The tcUrl as redacted, with the key masked where it is a word after the application.
    const std::string& TcUrl() const { return shownTcUrl_; }

private:
    // `text` with each of words_ masked where it is a word from `from` on.
    std::string MaskWords(std::string text, size_t from) const;

    std::string query_;
    std::string sentApp_;
    std::string sentTcUrl_;
    std::string shownApp_;
    std::string shownTcUrl_;
    // The secrets masked as words, the longest first.
    std::vector<std::string> words_;
};

}  // namespace pelmar::live::internal
