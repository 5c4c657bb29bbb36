#include "pelmar/platform/foundation/Json.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace pelmar {

bool jsonNestsWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

namespace {

// What the parsed forms take on a 64-bit host, rounded up to whole allocations with their
// allocator overhead. Vectors grow by doubling, so their elements count twice.
constexpr size_t kArrayElementBytes = 2 * sizeof(Json);
constexpr size_t kMemberBytes = 2 * sizeof(std::pair<const std::string, Json>) + 4 * 16;  // + index
constexpr size_t kObjectBytes = sizeof(JsonObjectMap<std::string, Json>) + 16;
constexpr size_t kArrayBytes = sizeof(std::vector<Json>) + 24;
constexpr size_t kStringBytes = sizeof(std::string) + 16;

// The heap a string of `length` bytes takes beyond its object (short strings live inside it).
constexpr size_t heapOfString(size_t length) {
    return length < 16 ? 0 : length + 1 + 16;
}

}  // namespace

bool jsonParsedBytesWithin(std::string_view text, size_t limit) {
    // Per open container, whether it is an object; the kind of the next token.
    std::vector<bool> inObject;
    enum class Next { Value, Key, Other } next = Next::Value;
    size_t total = 0;
    size_t i = 0;
    const auto add = [&](size_t bytes) {
        total += bytes;
        return total <= limit;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++i;
            continue;
        }
        const bool elementOfArray = next == Next::Value && !inObject.empty() && !inObject.back();
        if (elementOfArray && c != ']' && !add(kArrayElementBytes)) {
            return false;
        }
        if (c == '"') {
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"') {
                end += text[end] == '\\' ? 2 : 1;
            }
            const size_t length = std::min(end, text.size()) - i - 1;
            // A key lives in its member; a string value has a heap object of its own.
            const size_t bytes = next == Next::Key ? kMemberBytes + heapOfString(length)
                                                   : kStringBytes + heapOfString(length);
            if (!add(bytes)) {
                return false;
            }
            i = end + 1;
            next = Next::Other;
            continue;
        }
        switch (c) {
            case '{':
                inObject.push_back(true);
                next = Next::Key;
                if (!add(kObjectBytes)) {
                    return false;
                }
                break;
            case '[':
                inObject.push_back(false);
                next = Next::Value;
                if (!add(kArrayBytes)) {
                    return false;
                }
                break;
            case ']':
            case '}':
                if (!inObject.empty()) {
                    inObject.pop_back();
                }
                next = Next::Other;
                break;
            case ',':
                next = !inObject.empty() && inObject.back() ? Next::Key : Next::Value;
                break;
            case ':':
                next = Next::Value;
                break;
            default:
                next = Next::Other;  // within a number or a literal
                break;
        }
        ++i;
    }
    return true;
}

}  // namespace pelmar
