#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pelmar/platform/foundation/URL.h"

// PrintedSecrets: what of a streaming address must not reach a printed line or an error text.
// The address's query (which may carry an access token; the wire keeps it in the application
// name and tcUrl) is left out, and the stream key is masked with foundation::kMaskedSegment,
// wherever they occur in the line (a server may echo them); the rest of the line stays.
// Ownership: a value.
// Threads: thread-compatible; Apply is const.
// Errors: none.

namespace pelmar::live::internal {

class PrintedSecrets {
public:
    PrintedSecrets() = default;

    // `query` as the address has it ("?token=..."; empty or "?" alone hides nothing), and the
    // stream key (empty hides nothing).
    PrintedSecrets(std::string query, std::string streamKey)
        : query_(std::move(query)), streamKey_(std::move(streamKey)) {}

    std::string Apply(std::string line) const {
        if (query_.size() > 1) {
            Replace(line, query_, "");
            // Without its "?" (a server may quote only the arguments).
            Replace(line, std::string_view(query_).substr(1), foundation::kMaskedSegment);
        }
        if (!streamKey_.empty()) {
            Replace(line, streamKey_, foundation::kMaskedSegment);
        }
        return line;
    }

private:
    static void Replace(std::string& line, std::string_view secret, std::string_view shown) {
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + shown.size())) {
            line.replace(at, secret.size(), shown);
        }
    }

    std::string query_;
    std::string streamKey_;
};

}  // namespace pelmar::live::internal
