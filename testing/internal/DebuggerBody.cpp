/*
 * Decodes a "/debugger" body by checking it in order: percent escapes, then a single "events"
 * field, then nesting depth, then JSON syntax. The first check that fails sets the error and
 * leaves events empty.
 */
#include "testing/internal/DebuggerBody.h"

#include <utility>

#include "pelmar/platform/foundation/Json.h"
#include "testing/FormEncoding.h"

namespace pelmar::test::internal {

DecodedDebuggerBody decodeDebuggerBody(std::string_view body) {
    DecodedDebuggerBody decoded;
    const auto form = parseForm(body);
    if (!form) {
        decoded.error = "body has a malformed percent escape";
    } else if (form->size() != 1 || form->front().first != "events") {
        decoded.error = "body is not a single events= field";
    } else if (const std::string& text = form->front().second; !pelmar::jsonNestsWithin(text)) {
        // A deeper value could not be copied out to the emulator's debugReports().
        decoded.error =
                "events nest deeper than " + std::to_string(pelmar::kMaxJsonNesting) + " levels";
    } else {
        // Parsing without a callback and without exceptions makes bad JSON come back as a
        // discarded value instead of throwing.
        Json events = Json::parse(text, nullptr, false);
        if (events.is_discarded()) {
            decoded.error = "events are not valid JSON";
        } else {
            decoded.events = std::move(events);
        }
    }
    return decoded;
}

}  // namespace pelmar::test::internal
