#pragma once

#include <string>
#include <string_view>
#include <vector>

// StreamSecrets: the one place that masks what an RTMP client's printed lines and error texts show
// of the strings it sends and hears. The stream key and each value of the address's query are
// secrets; every occurrence of one is masked, next to any other characters, written as it is or
// with any of its bytes percent-encoded (hex digits in either case), and, when it holds percent
// escapes itself, also decoded. The protocol's own words never come here (AMFShownText keeps them
// apart), so they stay whole whatever the key.
// Ownership: a value; the client shares one, read-only, with its command caller.
// Threads: thread-compatible; const after construction, so it may be read from any thread.
// Errors: none.

namespace pelmar::live::internal {

class StreamSecrets {
public:
    // `query` is the address's query with its "?" ("?a=1&b" has the values "1" and "b"), or empty.
    StreamSecrets(std::string_view streamKey, std::string_view query);

    // `text` with every secret masked as foundation::kMaskedSegment, then control characters
    // escaped (foundation::escapeControls).
    std::string Shown(std::string_view text) const;

private:
    // The length of the longest secret written at `text[at]`, or 0.
    size_t SecretLengthAt(std::string_view text, size_t at) const;

    // Each secret as written and in the other forms a text may hold it in, none empty.
    std::vector<std::string> secrets_;
};

}  // namespace pelmar::live::internal
