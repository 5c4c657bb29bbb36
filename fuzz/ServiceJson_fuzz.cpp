// Service answers as the SDK reads them: text that passes the nesting check is parsed, and its
// value copied, compared and printed (all recursive) without exhausting the stack; a parsed value
// is never deeper than the check allowed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pelmar/platform/foundation/Json.h"

namespace {

size_t depthOf(const pelmar::Json& value) {
    size_t deepest = 0;
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value) {
            deepest = std::max(deepest, depthOf(element));
        }
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!pelmar::jsonNestsWithin(text)) {
        return 0;
    }
    const pelmar::Json parsed = pelmar::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return 0;
    }
    const pelmar::Json copy = parsed;
    if (copy != parsed || depthOf(copy) > pelmar::kMaxJsonNesting) {
        std::abort();
    }
    (void)copy.dump();
    return 0;
}
