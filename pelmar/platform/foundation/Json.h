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
// Limits: copying, comparing and printing a value recurse once per level of nesting, so text from
//     another process is checked with jsonNestsWithin before it is parsed.

namespace pelmar {

using Json = nlohmann::basic_json<JsonObjectMap>;

// How deep arrays and objects from another process may nest.
inline constexpr size_t kMaxJsonNesting = 128;

// False when some array or object in `text` opens more than `limit` levels deep (brackets inside
// strings do not count). It reads the text once and keeps no stack, whatever the text holds; it
// does not check that the text is JSON.
bool jsonNestsWithin(std::string_view text, size_t limit = kMaxJsonNesting);

}  // namespace pelmar
