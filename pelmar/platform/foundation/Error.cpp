/*
 * Turns Error values into text for people and for logs, and builds file-system Errors from errno
 * values.
 */
#include "pelmar/platform/foundation/Error.h"

#include <ostream>
#include <system_error>

namespace pelmar {

std::string Error::description() const {
    // With domain "pelmar.file", code 2, no message and details "x", this gives "pelmar.file error
    // 2 (x)".
    std::string text = message.empty() ? domain + " error " + std::to_string(code) : message;
    if (!details.empty()) {
        text += " (" + details + ")";
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    // Unlike description(), this always prints the domain and code, even when the message is
    // empty.
    out << error.domain << ' ' << error.code << ": " << error.message;
    if (!error.details.empty()) {
        out << " (" << error.details << ')';
    }
    return out;
}

Error fileError(int errnum, std::string_view what) {
    // std::generic_category().message() is thread-safe, unlike strerror().
    std::string message(what);
    message += ": ";
    message += std::generic_category().message(errnum);
    return Error{std::string(kFileErrorDomain), errnum, std::move(message)};
}

}  // namespace pelmar
