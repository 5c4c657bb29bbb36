#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// Error: a failure reported by the SDK and its platform layer, passed as std::optional<Error>.
// Ownership: a plain value type.
// Threads: thread-compatible.
// Errors: none; `domain` names the layer that failed, `code` is domain-specific.

namespace pelmar {

// File-system failures; `code` is the errno value.
inline constexpr std::string_view kFileErrorDomain = "pelmar.file";

struct Error {
    std::string domain;
    long code = 0;
    std::string message;
    // What the failure concerned, beside a fixed message (a status, a redacted URL); empty when
    // the message says all. Printed by description() and operator<<, never part of `message`.
    std::string details{};

    // The message when there is one, otherwise "<domain> error <code>"; followed by
    // " (<details>)" when there are details.
    std::string description() const;

    bool operator==(const Error&) const = default;
};

// Prints "<domain> <code>: <message>", and " (<details>)" when there are details (for logs and
// test failure output).
std::ostream& operator<<(std::ostream& out, const Error& error);

// An Error in kFileErrorDomain with code `errnum` and the message "<what>: <strerror text>",
// for example "cannot move a to b: File exists".
Error fileError(int errnum, std::string_view what);

}  // namespace pelmar
