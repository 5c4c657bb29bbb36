#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pelmar/platform/foundation/CharacterSet.h"

// URL helpers: percent-encoding with named character sets, conversion between local paths and
// "file://" URL strings, and the form of a URL that may be logged.
// Ownership: free functions on values.
// Threads: thread-safe.
// Errors: decoding returns std::nullopt for malformed input (a "%" not followed by two hex digits,
//         a file URL naming another host, a decoded path holding a NUL byte).

namespace pelmar::foundation {

// A-Z a-z 0-9 - . _ ~
inline constexpr CharacterSet kUnreservedChars{
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"};

// Unreserved plus ! $ & ' ( ) * + , ; = : @ / ?
inline constexpr CharacterSet kQueryAllowedChars = kUnreservedChars.with("!$&'()*+,;=:@/?");

// Unreserved plus ! $ & ' ( ) * + , : ; = [ ]
inline constexpr CharacterSet kHostAllowedChars = kUnreservedChars.with("!$&'()*+,:;=[]");

// Unreserved plus "/": what a file URL keeps of a path.
inline constexpr CharacterSet kPathAllowedChars = kUnreservedChars.with("/");

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case (as URL
// schemes are): startsWithNoCase("HTTPS://h", "https://") is true.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Every byte of `text` outside `allowed` becomes "%XX" (upper-case hex); UTF-8 text is encoded
// byte by byte.
std::string percentEncode(std::string_view text, const CharacterSet& allowed = kUnreservedChars);

// The value of a hex digit of either case, or -1 for any other character.
int hexDigitValue(char c);

// Decodes every "%XX"; "+" stays "+". std::nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// "file://" + the absolute form of `path` (relative paths resolve against the working directory),
// percent-encoded with kPathAllowedChars. "/tmp/a b.mp4" gives "file:///tmp/a%20b.mp4".
std::string fileURLFromPath(const std::filesystem::path& path);

// The percent-decoded local path of a file URL: only for strings that begin with "file://"
// (scheme case-insensitive) whose host is empty or "localhost"; a query or fragment is dropped.
// std::nullopt for anything else, for malformed escapes and for an empty or NUL-holding path.
std::optional<std::string> pathFromFileURL(std::string_view url);

// What replaces the application token in a URL that is shown.
inline constexpr std::string_view kMaskedSegment = "***";

// What of `url` may be shown in a log line or an error text: scheme, host (and port) and path,
// with control characters escaped (escapeControls). The query and fragment (which may carry
// session tokens or signatures) and any user name and password are left out:
// "https://u:p@host:8/a/b?key=secret#x" gives "https://host:8/a/b".
// The path segment after each "/applications/" (the application token) is masked:
// "https://host/v1/applications/TOKEN/videos" gives "https://host/v1/applications/***/videos".
// The user name and password end at the last "@" before the query, which begins at the first
// "?" after a "/": "https://us?er@h" gives "https://h". A password may hold "/" or "#":
// "https://u:p/w#x@host/a" gives "https://host/a", while the "@" of "https://host:8/a@2x.png"
// stays in the path (a user name alone holding "/" or "#" is not told from a path and is shown
// as a host would be). A password holding "/" and then "?" hides its "@": what precedes the "?"
// is then no host and port, and nothing after the scheme is shown ("https://u:p/w?x@host/a"
// gives "https://***"). A scheme-relative URL ("//host/p") is treated alike; only an absolute
// local path (starting with exactly one "/") is returned whole, escaped.
std::string redactedURL(std::string_view url);

}  // namespace pelmar::foundation
