#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pelmar/live/AMFValue.h"

// The text of an AMF0 value as a printed line or an error text shows it: its ToStringImpl form,
// with every string value and member name passed through a mask (the RTMP client's is
// StreamSecrets::Shown), except the protocol's own words, which are shown whole with control
// characters escaped (foundation::escapeControls): in what the client sends, the member names
// (all the client's) and AMFProtocolWord strings; in what it hears, a status's "code" and "level"
// (the member names and their string values in an object that is a command's value itself).
// Threads: thread-safe for values no other thread changes.
// Errors: std::runtime_error "AMF nesting too deep" past AMFValue::kMaxNestingDepth containers.

namespace pelmar::live::internal {

// What a string becomes before it is shown; it escapes control characters itself. When empty,
// strings are only escaped.
using StringMask = std::function<std::string(std::string_view)>;

// Whose value it is: the client's own command (Sent) or a server's (Received).
enum class AMFOrigin { Sent, Received };

// An empty pointer is shown as the null's text.
std::string AMFShownText(const std::shared_ptr<AMFValue>& value,
                         const StringMask& mask,
                         AMFOrigin origin);

}  // namespace pelmar::live::internal
