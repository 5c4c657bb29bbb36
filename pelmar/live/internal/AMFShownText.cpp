#include "pelmar/live/internal/AMFShownText.h"

#include <stdexcept>

#include "pelmar/live/AMF0.h"
#include "pelmar/platform/foundation/TextEscape.h"

namespace pelmar::live::internal {

namespace {

// A copy of `value` whose strings and member names are as shown; other values are shared.
std::shared_ptr<AMFValue> ShownCopy(const std::shared_ptr<AMFValue>& value,
                                    const StringMask& mask,
                                    int depth) {
    if (const auto* text = dynamic_cast<const AMFString*>(value.get())) {
        return AMFValue::String(
                foundation::escapeControls(mask ? mask(text->Value()) : text->Value()));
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
        members.AddValue(foundation::escapeControls(name),
                         member ? ShownCopy(member, mask, depth + 1) : nullptr);
    }
    return copy;
}

}  // namespace

std::string AMFShownText(const std::shared_ptr<AMFValue>& value, const StringMask& mask) {
    return value ? ShownCopy(value, mask, 0)->ToStringImpl() : AMFNull().ToStringImpl();
}

}  // namespace pelmar::live::internal
