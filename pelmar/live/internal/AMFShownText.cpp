#include "pelmar/live/internal/AMFShownText.h"

#include <stdexcept>

#include "pelmar/live/AMF0.h"
#include "pelmar/live/internal/AMFProtocolWord.h"
#include "pelmar/platform/foundation/TextEscape.h"

namespace pelmar::live::internal {

namespace {

// Whether the member `name` of a command's own value (depth 0) from a server is a status's
// protocol word, shown whole with its string value.
bool IsStatusWord(std::string_view name, AMFOrigin origin, int depth) {
    return origin == AMFOrigin::Received && depth == 0 && (name == "code" || name == "level");
}

// A copy of `value` whose strings and member names are as shown; other values are shared.
// `whole`: a protocol word, only escaped.
std::shared_ptr<AMFValue> ShownCopy(const std::shared_ptr<AMFValue>& value,
                                    const StringMask& mask,
                                    AMFOrigin origin,
                                    int depth,
                                    bool whole) {
    const auto shown = [&](std::string_view text, bool own) {
        return own || !mask ? foundation::escapeControls(text) : mask(text);
    };
    if (const auto* text = dynamic_cast<const AMFString*>(value.get())) {
        const bool own = whole || dynamic_cast<const AMFProtocolWord*>(text) != nullptr;
        return AMFValue::String(shown(text->Value(), own));
    }
    const auto* object = dynamic_cast<const AMFObject*>(value.get());
    if (object == nullptr) {
        return value;
    }
    if (depth >= AMFValue::kMaxNestingDepth) {
        throw std::runtime_error("AMF nesting too deep");
    }
    auto copy = dynamic_cast<const AMFArray*>(object) != nullptr ? AMFValue::Array()
                                                                 : AMFValue::Object();
    auto& members = static_cast<AMFObject&>(*copy);
    for (const auto& [name, member] : object->Values()) {
        const bool statusWord = IsStatusWord(name, origin, depth);
        members.AddValue(shown(name, statusWord || origin == AMFOrigin::Sent),
                         member ? ShownCopy(member, mask, origin, depth + 1, statusWord) : nullptr);
    }
    return copy;
}

}  // namespace

std::string AMFShownText(const std::shared_ptr<AMFValue>& value,
                         const StringMask& mask,
                         AMFOrigin origin) {
    return value ? ShownCopy(value, mask, origin, 0, false)->ToStringImpl()
                 : AMFNull().ToStringImpl();
}

}  // namespace pelmar::live::internal
