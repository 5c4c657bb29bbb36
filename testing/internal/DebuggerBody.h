#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "testing/ServiceTypes.h"

// decodeDebuggerBody: reads a "/debugger" body (a single form field "events" holding JSON) into
// its events, or says why it cannot. The emulator decodes a body when it is posted (to answer it)
// and again when the reports are read, so that what it keeps is the text and not the parsed value
// (which takes many times the text's bytes).
// Threads: a pure function.
// Errors: none thrown; a body that cannot be read gives no events and an error text.

namespace pelmar::test::internal {

struct DecodedDebuggerBody {
    std::optional<Json> events;  // set when error is empty
    std::string error;
};

DecodedDebuggerBody decodeDebuggerBody(std::string_view body);

}  // namespace pelmar::test::internal
