#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pelmar/platform/foundation/JsonObjectMap.h"

// Json: the SDK's dynamic value type for string-keyed dictionaries, option maps and service
// answers. It keeps keys in insertion order, which multipart fields and reports rely on, and finds
// keys by hash in large objects (JsonObjectMap), so parsing takes time linear in the text.
// Ownership: a plain value type.
// Threads: thread-compatible.
// Errors: nlohmann::json exceptions on type mismatches (callers check types before reading).
// Limits: copying, comparing and printing a value recurse once per level of nesting, and a parsed
//     value takes many times its text (an empty object about 32 times), so text from another
//     process is checked with jsonNestsWithin and jsonParsedBytesWithin before it is parsed.

namespace pelmar {

using Json = nlohmann::basic_json<JsonObjectMap>;

// How deep arrays and objects from another process may nest.
inline constexpr size_t kMaxJsonNesting = 128;

// False when some array or object in `text` opens more than `limit` levels deep (brackets inside
// strings do not count). It reads the text once and keeps no stack, whatever the text holds; it
// does not check that the text is JSON.
bool jsonNestsWithin(std::string_view text, size_t limit = kMaxJsonNesting);

// The most memory the parsed value of text from another process may take, as estimated below.
inline constexpr size_t kMaxJsonParsedBytes = size_t{160} << 20;

// False when parsing `text` could take more than `limit` bytes of memory: an upper estimate from
// its tokens of what each value, member, string and index slot takes, vectors' spare capacity
// included. It reads the text once and stops as soon as the estimate passes `limit`; it does not
// check that the text is JSON.
bool jsonParsedBytesWithin(std::string_view text, size_t limit = kMaxJsonParsedBytes);

}  // namespace pelmar
