#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pelmar/live/AMFValue.h"

// The text of an AMF0 value as a printed line or an error text shows it: its ToStringImpl form,
// with every string value passed through a mask first, and control characters in strings and
// member names escaped (foundation::escapeControls), as a server chooses them.
// Threads: thread-safe for values no other thread changes.
// Errors: std::runtime_error "AMF nesting too deep" past AMFValue::kMaxNestingDepth containers.

namespace pelmar::live::internal {

// What a string value becomes before it is escaped; identity when empty.
using StringMask = std::function<std::string(std::string_view)>;

// An empty pointer is shown as the null's text.
std::string AMFShownText(const std::shared_ptr<AMFValue>& value, const StringMask& mask);

}  // namespace pelmar::live::internal
