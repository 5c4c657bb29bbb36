/*
 * Implements the handler's media API calls, its URL builders and its cache downloads on top of a
 * FacadeLink, whose `with` reaches the facade only until `detachApplication` cuts it. Each API
 * call gets the HTTP client from `connect()` and asks `requestRefusal` about every token that will
 * enter the URL path. A refusal is handed to the caller through `failLater`, so the callback still
 * runs later on the client's completion queue and never inside the call. Otherwise the URL comes
 * from `getApiUrl`, and the client's answer is reshaped inside its completion closure before the
 * caller's callback. `download` instead resolves a cache path, streams into a temporary file and
 * renames that file over the cached copy.
 */
#include "pelmar/core/PelmarUploadingHandler.h"

#include <filesystem>
#include <random>
#include <utility>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarCacheManager.h"
#include "pelmar/core/PelmarConnect.h"
#include "pelmar/core/PelmarUploadingDelegate.h"
#include "pelmar/core/internal/FacadeLink.h"
#include "pelmar/core/internal/UploadRequests.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/FileManager.h"
#include "pelmar/platform/net/URLSession.h"

// The handler's links to the facade, its URLs, the media API calls (list, get, update, confirm,
// delete) and downloads into the local cache. The three-step upload is in
// PelmarUploadingHandlerUpload.cpp.

namespace pelmar {

using core::internal::familyOf;
using core::internal::httpStatusError;
using core::internal::isSuccess;
using core::internal::requestRefusal;
using core::internal::uploadError;

namespace {

// The resource token, then the stream token when one is given.
std::vector<std::string_view> resourceTokens(std::string_view token, std::string_view streamToken) {
    // An empty stream token is left out, so a call on the resource itself is not refused for it.
    // For example, ("abc", "") gives {"abc"} and ("abc", "s1") gives {"abc", "s1"}.
    if (streamToken.empty()) {
        return {token};
    }
    return {token, streamToken};
}

std::string randomSuffix() {
    // The generator is seeded once per thread and is thread_local, so completion threads share no
    // generator state and need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    // The suffix is the decimal form of a 64-bit value, so two downloads of the same token running
    // at once get different partial names.
    return std::to_string(generator());
}

}  // namespace

std::shared_ptr<PelmarUploadingHandler> PelmarUploadingHandler::create(Pelmar& application) {
    // The Private tag is reachable only by members, so handlers exist only as shared_ptr.
    // `weak_from_this` in `deleteResource` relies on that and would give an empty pointer
    // otherwise.
    return std::make_shared<PelmarUploadingHandler>(Private{}, application);
}

PelmarUploadingHandler::PelmarUploadingHandler(Private, Pelmar& application)
    : application_(std::make_unique<core::internal::FacadeLink>(application)) {}

PelmarUploadingHandler::~PelmarUploadingHandler() {
    // Uploads still running outlive the handler only as their own callbacks; their ticks must
    // not stay scheduled on the main loop.
    stopTimer();
}

void PelmarUploadingHandler::detachApplication() {
    // After the cut, `with` yields no value, so `delegate()` and `connect()` give nullptr and
    // `attached()` gives false.
    application_->cut();
}

std::shared_ptr<PelmarUploadingDelegate> PelmarUploadingHandler::delegate() const {
    return application_->with([](Pelmar& facade) { return facade.uploadingDelegate(); })
            .value_or(nullptr);
}

std::shared_ptr<PelmarConnect> PelmarUploadingHandler::connect() const {
    return application_->with([](Pelmar& facade) { return facade.connect(); }).value_or(nullptr);
}

bool PelmarUploadingHandler::attached() const {
    // The empty lambda only probes the link: the result is true while the facade can still be
    // reached.
    return application_->with([](Pelmar&) {});
}

void PelmarUploadingHandler::deliverLater(std::function<void()> block) {
    // Early errors go through the same queue as real answers, so callers see one threading rule
    // for both.
    net::URLSession::shared()->delegateQueue()->async(std::move(block));
}

std::string PelmarUploadingHandler::getApiUrl(Media_Type type, std::string_view path) const {
    // With no tokens, this still refuses a missing client or an application token unsafe in a URL,
    // and the URL is then "".
    if (requestRefusal(connect(), *application_, {})) {
        return {};
    }
    const auto base = application_->with([type](Pelmar& facade) {
        const PelmarConfig& config = facade.config();
        const std::string api =
                type == Media_Type::Video ? config.serverAPIUrl() : config.devServerApiUrl();
        return api + "/v1/applications/" + facade.getAppToken();
    });
    if (!base) {
        return {};
    }
    // For example, video with path "/abc" gives "<api>/v1/applications/<app>/videos/abc".
    return *base + std::string(familyOf(type).collection) + std::string(path);
}

std::string PelmarUploadingHandler::getPath(Media_Type type, std::string_view token) const {
    // The token is checked because it becomes a path segment; ".." or a slash would point the URL
    // at another resource.
    if (requestRefusal(connect(), *application_, {token})) {
        return {};
    }
    const auto base = application_->with([type](Pelmar& facade) {
        const PelmarConfig& config = facade.config();
        const std::string files =
                type == Media_Type::Video ? config.cdnAPIUrl() : config.fileServerUrl();
        return files + "/v1/applications/" + facade.getAppToken();
    });
    if (!base) {
        return {};
    }
    const core::internal::UploadFamily family = familyOf(type);
    // For example, audio with token "abc" gives
    // "<files>/v1/applications/<app>/audios/abc/audio.aac".
    return *base + std::string(family.collection) + "/" + std::string(token)
           + std::string(family.fileName);
}

void PelmarUploadingHandler::index(Media_Type type,
                                   std::optional<Json> /*data*/,
                                   ListCallback callback) {
    auto client = connect();
    if (auto refusal = requestRefusal(client, *application_, {})) {
        failLater(std::move(callback), std::vector<ContentModel>{}, *refusal);
        return;
    }
    // `data` is never sent: the GET goes out with no parameters.
    client->getJsonArrayWithPath(
            getApiUrl(type, ""), std::nullopt,
            [callback = std::move(callback)](std::optional<Json> json, Response response,
                                             std::optional<Error> error) {
                // A refused request or an answer that is not a list must not pass for an empty
                // list.
                if (!error && !isSuccess(response)) {
                    // A transport error wins over the status check, so only answers that actually
                    // arrived are judged by their status.
                    error = httpStatusError("list", response);
                } else if (!error && (!json || !json->is_array())) {
                    error = uploadError(kUploadErrorBadAnswer,
                                        "the list answer is not a JSON array");
                }
                std::vector<ContentModel> items;
                // Items are built only when no error was set, so a failed list always arrives
                // empty.
                if (!error && json && json->is_array()) {
                    for (const Json& element : *json) {
                        // A non-object element still takes a slot as a cleared model, so item
                        // positions match the answer's positions.
                        items.emplace_back(element.is_object() ? std::optional<Json>(element)
                                                               : std::nullopt);
                    }
                }
                if (callback) {
                    callback(std::move(items), std::move(error));
                }
            });
}

void PelmarUploadingHandler::get(Media_Type type,
                                 std::string token,
                                 std::optional<Json> data,
                                 ModelCallback callback) {
    auto client = connect();
    if (auto refusal = requestRefusal(client, *application_, {token})) {
        failLater(std::move(callback), ContentModel(), Response(), *refusal);
        return;
    }
    client->getJsonWithPath(
            getApiUrl(type, "/" + token), std::move(data),
            [type, callback = std::move(callback)](std::optional<Json> json, Response response,
                                                   std::optional<Error> error) {
                std::optional<Json> dict;
                if (json && json->is_object()) {
                    // A video answer is the resource itself, while audio and image answers wrap it
                    // under the kind's resource key.
                    if (type == Media_Type::Video) {
                        dict = std::move(json);
                    } else {
                        // A missing or non-object member leaves `dict` empty and the model
                        // cleared. No error is added, since callers judge the answer themselves.
                        const auto member = json->find(std::string(familyOf(type).resourceKey));
                        if (member != json->end() && member->is_object()) {
                            dict = *member;
                        }
                    }
                }
                if (callback) {
                    callback(ContentModel(dict), std::move(response), std::move(error));
                }
            });
}

void PelmarUploadingHandler::update(Media_Type type,
                                    std::string token,
                                    std::string streamToken,
                                    std::optional<Json> data,
                                    UpdateCallback callback) {
    auto client = connect();
    if (auto refusal = requestRefusal(client, *application_, resourceTokens(token, streamToken))) {
        failLater(std::move(callback), std::optional<ContentModel>(), Response(), *refusal);
        return;
    }
    const std::string path =
            streamToken.empty() ? "/" + token : "/" + token + "/streams/" + streamToken;
    client->postJsonWithPath(
            getApiUrl(type, path), std::move(data),
            [callback = std::move(callback)](std::optional<Json> json, Response response,
                                             std::optional<Error> error) {
                std::optional<Json> dict;
                if (json && json->is_object()) {
                    dict = std::move(json);
                }
                if (callback) {
                    callback(ContentModel(dict), std::move(response), std::move(error));
                }
            });
}

void PelmarUploadingHandler::confirm(Media_Type type,
                                     std::string token,
                                     std::string streamToken,
                                     std::optional<Json> data,
                                     AnswerCallback callback) {
    auto client = connect();
    const bool video = type == Media_Type::Video;
    // A video is confirmed on its stream, so its stream token must be usable even when empty.
    const std::vector<std::string_view> tokens =
            video ? std::vector<std::string_view>{token, streamToken}
                  : std::vector<std::string_view>{token};
    if (auto refusal = requestRefusal(client, *application_, tokens)) {
        failLater(std::move(callback), std::optional<Json>(), Response(), *refusal);
        return;
    }
    // For example, video "abc"/"s1" gives "/abc/streams/s1/confirm-video", and image "abc" gives
    // "/abc/confirm".
    const std::string path = video ? "/" + token + "/streams/" + streamToken + "/confirm-video"
                                   : "/" + token + "/confirm";
    client->postJsonWithPath(
            getApiUrl(type, path), std::move(data),
            [callback = std::move(callback)](std::optional<Json> json, Response response,
                                             std::optional<Error> error) {
                if (callback) {
                    callback(std::move(json), std::move(response), std::move(error));
                }
            });
}

void PelmarUploadingHandler::deleteResource(Media_Type type,
                                            std::string token,
                                            std::string streamToken,
                                            AnswerCallback callback) {
    auto client = connect();
    if (auto refusal = requestRefusal(client, *application_, resourceTokens(token, streamToken))) {
        failLater(std::move(callback), std::optional<Json>(), Response(), *refusal);
        return;
    }
    const std::string path =
            streamToken.empty() ? "/" + token : "/" + token + "/streams/" + streamToken;
    client->deleteJsonWithPath(
            getApiUrl(type, path), std::nullopt,
            [weak = weak_from_this(), token, streamToken, callback = std::move(callback)](
                    std::optional<Json> json, Response response, std::optional<Error> error) {
                if (callback) {
                    // Arguments are passed as copies because the delegate below needs the same
                    // values.
                    callback(json, response, error);
                }
                // `deleted` is told only while the handler lives and the facade still supplies a
                // delegate, and always after the caller's callback.
                if (auto self = weak.lock()) {
                    if (auto delegate = self->delegate()) {
                        delegate->deleted(token, streamToken, response, error, json);
                    }
                }
            });
}

void PelmarUploadingHandler::download(Media_Type type,
                                      std::string token,
                                      DownloadCallback callback) {
    const auto cache = application_->with([](Pelmar& facade) { return facade.cacheManager(); })
                               .value_or(nullptr);
    const std::string remote = getPath(type, token);
    const auto cachePath =
            cache ? cache->getCacheFilePath(type, token) : std::optional<std::string>();
    auto client = connect();
    // An unsafe token (which empties `remote`), a missing cache or an ended facade all give "" on
    // the main queue, with no request made.
    if (remote.empty() || !cachePath || !client) {
        dispatch::Queue::main()->async([callback = std::move(callback)] {
            if (callback) {
                callback(std::string());
            }
        });
        return;
    }
    // Through the HTTP client, so that the facade's end cancels it with the rest.
    client->downloadWithURL(
            remote, [type, cache, remote, target = *cachePath, callback = std::move(callback)](
                            std::optional<std::filesystem::path> file, Response response,
                            std::optional<Error> error) {
                // The result starts as the remote URL, so every failure below hands the caller
                // that URL and leaves the cached copy untouched.
                std::string result = remote;
                if (!error && file && isSuccess(response)) {
                    // The answer is moved next to the cache file under a name the trim never
                    // matches, then renamed over it in one step.
                    const std::string partial = target + ".download-" + randomSuffix();
                    if (!foundation::FileManager::moveItem(*file, partial)) {
                        std::error_code ec;
                        // `rename` replaces an existing target in one step, so readers see either
                        // the old file or the whole new one.
                        std::filesystem::rename(partial, target, ec);
                        if (!ec) {
                            // `target` is passed so the trim keeps the file just written.
                            cache->trimCache(type, target);
                            result = target;
                        } else {
                            (void)foundation::FileManager::removeItem(partial);
                        }
                    }
                }
                // The callback is captured by copy here because the outer closure keeps its own
                // copy.
                dispatch::Queue::main()->async([callback, result] {
                    if (callback) {
                        callback(result);
                    }
                });
            });
}

}  // namespace pelmar
