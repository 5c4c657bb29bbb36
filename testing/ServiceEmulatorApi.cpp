// The API's own routes: the session check, the debugger and the dispatch of resource requests.
#include <string>
#include <utility>

#include "testing/ServiceEmulator.h"
#include "testing/internal/DebuggerBody.h"
#include "testing/internal/ServiceEmulatorImpl.h"

namespace pelmar::test {

using internal::Answer;
using internal::Op;
using internal::Route;

// Returns an answer only to refuse the request. It returns nothing when the route needs no session
// or the settings do not require one, and 401 when the key is absent or names no issued session.
// The key is looked up in the query first and then, except on raw routes whose bodies are not
// forms, in the form body, so a key in the query wins over one in the form.
std::optional<Answer> ServiceEmulator::Impl::checkSession(const Route& route,
                                                          const LoggedRequest& entry) const {
    if (!route.needsSession || !settings.requireSession()) {
        return std::nullopt;
    }
    const std::string key = sessionKeyFor(route.app);
    std::optional<std::string> value = entry.queryParam(key);
    if (!value && !route.raw) {
        value = entry.formParam(key);
    }
    if (!value) {
        return Answer::failure(401, "session required");
    }
    if (!data->state().isSession(*value)) {
        return Answer::failure(401, "unknown session");
    }
    return std::nullopt;
}

// A body flagged tooLarge by the caller, or longer than the cap, is refused with 413, and the
// report keeps at most the first kMaxDebugReportBytes of it along with the error.
Answer ServiceEmulator::Impl::debugger(const Route& route, const std::string& body, bool tooLarge) {
    if (tooLarge || body.size() > kMaxDebugReportBytes) {
        const std::string error =
                "report larger than " + std::to_string(kMaxDebugReportBytes) + " bytes";
        data->state().addDebugReport(route.app, body.substr(0, kMaxDebugReportBytes), error);
        return Answer::failure(413, error);
    }
    // The parsed events go with this answer; the report keeps only the body.
    internal::DecodedDebuggerBody decoded = internal::decodeDebuggerBody(body);
    // A decode failure is still recorded, with the whole body and the decoder's message, so every
    // post leaves exactly one report.
    if (!decoded.error.empty()) {
        data->state().addDebugReport(route.app, body, decoded.error);
        return Answer::failure(400, decoded.error);
    }
    // An array counts its elements and any other JSON value counts as one event: a body decoding
    // to [1,2,3] answers received 3, and one decoding to an object answers 1.
    const size_t count = decoded.events->is_array() ? decoded.events->size() : 1;
    // The count is taken first, and the parsed value is released before the report is stored.
    decoded.events.reset();
    data->state().addDebugReport(route.app, body, "");
    return Answer::json(200, Json{{"received", count}});
}

// Route errors found while matching are answered before the session check, so an unknown path gets
// 404 even without a session. body is taken by value so that a cover can be moved on to
// attachCover.
Answer ServiceEmulator::Impl::dispatch(const Route& route,
                                       const LoggedRequest& entry,
                                       std::string body,
                                       bool tooLarge) {
    switch (route.op) {
        case Op::NotFound:
            return Answer::failure(404, "no route for " + entry.method + " " + entry.path);
        case Op::MethodNotAllowed:
            return Answer::failure(405, "method " + entry.method + " not allowed on " + entry.path);
        case Op::BadToken:
            return Answer::failure(400, "malformed token in " + entry.path);
        default:
            break;
    }
    if (auto refused = checkSession(route, entry)) {
        return std::move(*refused);
    }
    // Form fields come first and query fields after them, so a name sent in both appears twice,
    // with the form's value first.
    FieldList params = entry.formParams;
    params.insert(params.end(), entry.queryParams.begin(), entry.queryParams.end());
    switch (route.op) {
        case Op::Session:
            return Answer::json(200, Json{{"token", data->state().issueSession()}});
        case Op::Debugger:
            return debugger(route, body, tooLarge);
        case Op::Index:
            return data->state().index(route.kind, route.app);
        case Op::Create:
            return data->state().create(route.kind, route.app, params);
        case Op::Get:
            return data->state().get(route.kind, route.app, route.token);
        case Op::Update:
            return data->state().update(route.kind, route.app, route.token, route.stream, params);
        case Op::Delete:
            return data->state().remove(route.kind, route.app, route.token, route.stream);
        case Op::Confirm:
            return data->state().confirm(route.kind, route.app, route.token, route.stream);
        case Op::CreateStream:
            return data->state().createStream(route.app, route.token);
        case Op::RecorderSubmit:
            return data->state().recorderSubmit(route.app, route.token, route.stream);
        case Op::ImageAttach:
            return data->state().attachCover(route.app, route.token, route.stream, std::move(body));
        case Op::Thumbnail:
            return data->state().thumbnail(route.app, route.token);
        case Op::Download:
            return data->state().download(route.kind, route.app, route.token);
        // Any route kind without a case here ends in 500.
        default:
            return Answer::failure(500, "request reached no handler");
    }
}

}  // namespace pelmar::test
