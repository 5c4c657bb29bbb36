/*
 * Runs a media upload as three chained asynchronous steps: a create request that returns tokens
 * and a storage URL, a file transfer to that URL, and a confirm request. Each step's completion
 * closure holds the UploadJob strongly and the handler only weakly. While the handler lives, the
 * closure passes the answer to the matching UploadSteps member, which tells the delegate and the
 * caller. Once the handler is gone, endWithoutHandler reports to the caller alone. Jobs sit in
 * uploads_ under mutex_ from upload until failUpload or confirmed forgets them, and the path
 * lookups, tick stops and cancels all scan that list.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarCacheManager.h"
#include "pelmar/core/PelmarConnect.h"
#include "pelmar/core/PelmarUploadingDelegate.h"
#include "pelmar/core/PelmarUploadingHandler.h"
#include "pelmar/core/Utils.h"
#include "pelmar/core/internal/FacadeLink.h"
#include "pelmar/core/internal/TokenCheck.h"
#include "pelmar/core/internal/UploadJob.h"
#include "pelmar/core/internal/UploadRequests.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/FileManager.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/URLError.h"

// The three-step upload (create, transfer, confirm) with its job, its failure and completion,
// the processing tick while it runs, and cancelling it.

namespace pelmar {

using core::internal::familyOf;
using core::internal::httpStatusError;
using core::internal::isSuccess;
using core::internal::noServiceError;
using core::internal::requestRefusal;
using core::internal::stepFailure;
using core::internal::uploadError;
using core::internal::UploadJob;

namespace {

// A string member of an object member, or none.
std::optional<std::string> stringAt(const Json& json,
                                    std::string_view outer,
                                    std::string_view inner) {
    // Any mismatch gives none: a non-object root, a missing or non-object outer member, or a
    // missing or non-string inner member. For example, {"video":{"token":5}} with "video"/"token"
    // gives none.
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto object = json.find(std::string(outer));
    if (object == json.end() || !object->is_object()) {
        return std::nullopt;
    }
    const auto value = object->find(std::string(inner));
    if (value == object->end() || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Opens the file read-only and closes it at once, so success means this process's current rights
// allow reading it. O_CLOEXEC keeps the descriptor out of any program exec'd before the close.
bool isReadable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

// The steps of an upload after preparingToUpload, each called with the handler that runs it.
struct PelmarUploadingHandler::UploadSteps {
    // Handles the create answer: tells the caller, checks tokens and URL, then starts the
    // transfer, the tick and uploadStarted.
    static void created(PelmarUploadingHandler& handler,
                        const std::shared_ptr<UploadJob>& job,
                        std::optional<Json> json,
                        Response response,
                        std::optional<Error> error);

    // Ends the transfer step: a failure goes to failUpload, and success sends the confirm request.
    static void transferEnded(PelmarUploadingHandler& handler,
                              const std::shared_ptr<UploadJob>& job,
                              Response response,
                              std::optional<Error> error);

    // Ends an upload that failed (or was cancelled) with `error`.
    static void failUpload(PelmarUploadingHandler& handler,
                           const std::shared_ptr<UploadJob>& job,
                           Response response,
                           Error error);

    // Ends an upload whose confirm request answered, successfully or not, through confirmCallback
    // and the delegate's uploadVerified and uploadProcessed.
    static void confirmed(PelmarUploadingHandler& handler,
                          const std::shared_ptr<UploadJob>& job,
                          std::optional<Json> json,
                          Response response,
                          std::optional<Error> error);

    // Ends an upload whose handler has gone: it cannot go on, and only its caller hears of its
    // end, with `failure` (the step's own) or kUploadErrorNoService.
    static void endWithoutHandler(const std::shared_ptr<UploadJob>& job,
                                  Response response,
                                  std::optional<Error> failure);

    // The error an upload ends with after a step failed with `failure` (none: the step could not
    // go on). Once the facade has ended (`facadeEnded`: the handler gone or detached), a step
    // cancelled by the transport was cancelled by that end, and reports kUploadErrorNoService
    // like a step that could not go on; any other failure is the step's own.
    static Error endError(bool facadeEnded, std::optional<Error> failure);
};

void PelmarUploadingHandler::upload(Media_Type type,
                                    std::string path,
                                    std::optional<Json> data,
                                    AnswerCallback callback,
                                    ProgressCallback progress,
                                    AnswerCallback confirmCallback) {
    // localPath may give none, for example for a file URL that does not parse. filePath then falls
    // back to the given string, but the checks below refuse it.
    const auto local = Utils::localPath(path);
    auto job = std::make_shared<UploadJob>(nextUploadId_++, type, path, local.value_or(path),
                                           std::move(callback), std::move(progress),
                                           std::move(confirmCallback));
    {
        // The job is listed before any check, so even a refused upload goes through failUpload,
        // which forgets it, and isReading sees it meanwhile.
        MutexLock lock(mutex_);
        uploads_.push_back(job);
    }
    if (auto delegate = this->delegate()) {
        delegate->preparingToUpload(job->filePath);
    }

    auto client = connect();
    // A refusal from the client or application wins; the file checks below run only when there is
    // none.
    std::optional<Error> refusal = requestRefusal(client, *application_, {});
    // The error_code overloads never throw. If is_regular_file fails, it returns false and the
    // path is refused as unusable. If file_size fails, it sets ec, so only a real zero size counts
    // as empty.
    if (std::error_code ec;
        !refusal && (!local || local->empty() || !std::filesystem::is_regular_file(*local, ec))) {
        refusal = uploadError(kUploadErrorUnusablePath,
                              "no file to upload at \"" + foundation::redactedURL(path) + "\"");
    } else if (!refusal && !isReadable(*local)) {
        // Refused before the service makes a resource that would then never get its file.
        refusal = uploadError(kUploadErrorUnusablePath,
                              "cannot read the file at \"" + foundation::redactedURL(path) + "\"");
    } else if (!refusal && std::filesystem::file_size(*local, ec) == 0 && !ec) {
        // The service would confirm an empty resource as a finished upload.
        refusal = uploadError(kUploadErrorEmptyFile,
                              "the file at \"" + foundation::redactedURL(path) + "\" is empty");
    }
    if (refusal) {
        // Nothing was sent: the caller hears of it as of a failed create request.
        deliverLater([weak = weak_from_this(), job, error = *refusal] {
            if (job->callback) {
                job->callback(std::nullopt, nullptr, error);
            }
            if (auto self = weak.lock()) {
                UploadSteps::failUpload(*self, job, nullptr, error);
            } else {
                UploadSteps::endWithoutHandler(job, nullptr, error);
            }
        });
        return;
    }

    // Only video asks the create request for a stream; the other types post to their base API URL.
    const std::string createUrl = type == Media_Type::Video
                                          ? getApiUrl(type, "/videos-upload-url?create_stream=true")
                                          : getApiUrl(type, "");
    client->postJsonWithPath(
            createUrl, std::move(data),
            [weak = weak_from_this(), job](std::optional<Json> json, Response response,
                                           std::optional<Error> error) {
                if (auto self = weak.lock()) {
                    UploadSteps::created(*self, job, std::move(json), std::move(response),
                                         std::move(error));
                    return;
                }
                // Without the handler, the caller still hears the create answer, and
                // endWithoutHandler turns the step's failure, or its lack, into the end error.
                if (job->callback) {
                    job->callback(json, response, error);
                }
                UploadSteps::endWithoutHandler(
                        job, response,
                        stepFailure(job->isCancelled(), error, response, "create request"));
            });
}

void PelmarUploadingHandler::UploadSteps::created(PelmarUploadingHandler& handler,
                                                  const std::shared_ptr<UploadJob>& job,
                                                  std::optional<Json> json,
                                                  Response response,
                                                  std::optional<Error> error) {
    // The caller hears the raw create answer before it is checked, so it sees even an answer that
    // then fails below.
    if (job->callback) {
        job->callback(json, response, error);
    }
    // The cancel flag goes in so that an upload cancelled while the create request was out ends
    // here.
    if (auto failure = stepFailure(job->isCancelled(), error, response, "create request")) {
        failUpload(handler, job, response, std::move(*failure));
        return;
    }
    const core::internal::UploadFamily family = familyOf(job->type);
    // Example for keys "video" and "stream":
    // {"video":{"token":"v1"},"stream":{"token":"s1"},"url_data":{"url":"…"}} gives v1, s1 and the
    // URL.
    const auto token = json ? stringAt(*json, family.resourceKey, "token") : std::nullopt;
    const auto streamToken = json ? stringAt(*json, family.streamKey, "token") : std::nullopt;
    const auto url = json ? stringAt(*json, "url_data", "url") : std::nullopt;
    // The tokens are checked with isSafeToken because they are joined into the identifier path
    // below.
    if (!token || !streamToken || !url || !core::internal::isSafeToken(*token)
        || !core::internal::isSafeToken(*streamToken) || url->empty()) {
        failUpload(handler, job, response,
                   uploadError(kUploadErrorBadCreateAnswer,
                               "create answer lacks usable tokens or an upload URL"));
        return;
    }
    std::optional<Json> fields;
    // Here json holds a value, since url was found in it. Without "fields", the transfer gets
    // none.
    if (const auto& urlData = (*json)["url_data"]; urlData.contains("fields")) {
        fields = urlData["fields"];
    }
    // Stored before the transfer starts, because the tick, the progress closure and the delegate
    // calls read them from the job.
    job->token = *token;
    job->streamToken = *streamToken;

    auto client = handler.connect();
    // connect() can yield no client, for example once the service link is cut, and that ends the
    // upload as kUploadErrorNoService.
    if (!client) {
        failUpload(handler, job, response, noServiceError());
        return;
    }
    // For example, collection "videos", tokens v1 and s1, and an empty suffix give
    // "videos/v1/streams/s1".
    const std::string identifier = std::string(family.collection) + "/" + job->token + "/streams/"
                                   + job->streamToken + std::string(family.submitSuffix);
    std::weak_ptr<PelmarUploadingHandler> weak = handler.weak_from_this();
    // The form field, content type and extension are fixed literals for every media type.
    Task task = client->uploadFileWithPath(
            *url, fields, identifier, job->filePath, "file", "video/mp4", "mp4",
            [weak, job](std::optional<std::string>, Response transferResponse,
                        std::optional<Error> transferError) {
                // Paired with markStartTold at the end of created, after uploadStarted has been
                // told, so an end or progress waits for that point.
                job->waitUntilStartTold();
                if (auto self = weak.lock()) {
                    transferEnded(*self, job, std::move(transferResponse),
                                  std::move(transferError));
                    return;
                }
                // transferEnded() is still called without the handler, because its result says
                // whether the transfer was cancelled.
                const bool cancelled = job->transferEnded();
                endWithoutHandler(
                        job, transferResponse,
                        stepFailure(cancelled, transferError, transferResponse, "storage"));
            },
            [weak, job](int64_t sent, int64_t expected) {
                job->waitUntilStartTold();
                // The caller hears the progress of its transfer to the end; the delegate only
                // while the handler is there.
                if (job->progress) {
                    job->progress(sent, expected);
                }
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (auto delegate = self->delegate()) {
                    delegate->uploadProgress(job->givenPath, job->token, job->streamToken, sent,
                                             expected);
                }
            });
    // A true answer from holdTask makes the transfer cancel at once. This is how a cancelUpload
    // that ran while the create request was out, when it found no task to cancel, still reaches
    // the transfer.
    if (job->holdTask(task) && task) {
        task->cancel();
    }
    // The tick is asked for before the host hears of the start, so a host that has heard it can
    // count on the first tick a second after its main queue next turns.
    job->startTick([weak](UploadJob& ticking) {
        if (auto self = weak.lock()) {
            if (auto delegate = self->delegate()) {
                delegate->uploadProcessing(ticking.filePath, ticking.token, ticking.streamToken);
            }
        }
    });
    // The host receives the transfer's Task along with the tokens.
    if (auto delegate = handler.delegate()) {
        delegate->uploadStarted(job->filePath, job->token, job->streamToken, task);
    }
    // Releases the transfer closures held in waitUntilStartTold.
    job->markStartTold();
}

void PelmarUploadingHandler::UploadSteps::transferEnded(PelmarUploadingHandler& handler,
                                                        const std::shared_ptr<UploadJob>& job,
                                                        Response response,
                                                        std::optional<Error> error) {
    // The result of transferEnded() is read before stepFailure, so a transfer cut by cancelUpload
    // is judged as cancelled.
    const bool cancelled = job->transferEnded();
    if (auto failure = stepFailure(cancelled, error, response, "storage")) {
        failUpload(handler, job, response, std::move(*failure));
        return;
    }
    if (auto delegate = handler.delegate()) {
        delegate->uploadFinished(job->givenPath, job->token, job->streamToken);
    }
    // The upload's extra data went with the create request; the confirm sends none.
    handler.confirm(job->type, job->token, job->streamToken, std::nullopt,
                    [weak = handler.weak_from_this(), job](std::optional<Json> json,
                                                           Response confirmResponse,
                                                           std::optional<Error> confirmError) {
                        if (auto self = weak.lock()) {
                            confirmed(*self, job, std::move(json), std::move(confirmResponse),
                                      std::move(confirmError));
                        } else if (job->end() && job->confirmCallback) {
                            // The confirmation went out: its answer is the upload's end (a
                            // confirmation the facade's end cancelled, that end).
                            if (confirmError) {
                                // A confirm the transport cancelled after the facade ended becomes
                                // kUploadErrorNoService; any other error passes unchanged.
                                confirmError =
                                        endError(/*facadeEnded=*/true, std::move(confirmError));
                            }
                            job->confirmCallback(std::move(json), std::move(confirmResponse),
                                                 std::move(confirmError));
                        }
                    });
}

void PelmarUploadingHandler::UploadSteps::failUpload(PelmarUploadingHandler& handler,
                                                     const std::shared_ptr<UploadJob>& job,
                                                     Response response,
                                                     Error error) {
    // Only the first end of a job reports. A later failure of the same job still runs forget,
    // which is then a no-op, and tells nobody.
    const bool report = job->end();
    handler.forget(job);
    if (!report) {
        return;
    }
    // Asked once the job has ended: the facade's end cuts the handler's link before it cancels
    // the transfers, so a transfer it cancelled always finds the link cut here, whether or not
    // the handler itself is still held (by the facade's members, or by a step under way).
    error = endError(!handler.attached(), std::move(error));
    // A job cancelled through cancelUpload ends without failedToUpload. Its caller still gets
    // confirmCallback with the error.
    if (!job->isCancelled()) {
        if (auto delegate = handler.delegate()) {
            delegate->failedToUpload(job->filePath);
        }
    }
    if (job->confirmCallback) {
        job->confirmCallback(std::nullopt, std::move(response), std::move(error));
    }
}

// A failed confirm is not sent to failedToUpload; both its status and its error reach
// uploadVerified through tellCompleted.
void PelmarUploadingHandler::UploadSteps::confirmed(PelmarUploadingHandler& handler,
                                                    const std::shared_ptr<UploadJob>& job,
                                                    std::optional<Json> json,
                                                    Response response,
                                                    std::optional<Error> error) {
    // The result of end() is not checked here, so confirmCallback and the delegate are told
    // whatever it returns.
    job->end();
    handler.forget(job);
    if (error) {
        // A confirmation that the facade's end cancelled ends the upload as that end.
        error = endError(!handler.attached(), std::move(error));
    }
    if (job->confirmCallback) {
        job->confirmCallback(json, response, error);
    }
    handler.tellCompleted(job->givenPath, job->token, job->streamToken, response, error, json);
}

void PelmarUploadingHandler::UploadSteps::endWithoutHandler(const std::shared_ptr<UploadJob>& job,
                                                            Response response,
                                                            std::optional<Error> failure) {
    // Gated on end() like failUpload, so an upload already ended tells its caller nothing more. No
    // delegate is told because there is no handler to ask for one.
    if (!job->end()) {
        return;
    }
    if (job->confirmCallback) {
        job->confirmCallback(std::nullopt, std::move(response),
                             endError(/*facadeEnded=*/true, std::move(failure)));
    }
}

// Examples: none gives kUploadErrorNoService. {kURLErrorDomain, kURLErrorCancelled} with
// facadeEnded gives kUploadErrorNoService, and without facadeEnded it is returned unchanged.
// kURLErrorNetworkConnectionLost is always returned unchanged.
Error PelmarUploadingHandler::UploadSteps::endError(bool facadeEnded,
                                                    std::optional<Error> failure) {
    if (!failure) {
        return noServiceError();
    }
    if (facadeEnded && failure->domain == net::kURLErrorDomain
        && failure->code == net::kURLErrorCancelled) {
        return noServiceError();
    }
    return std::move(*failure);
}

// Stops the tick of every listed job started from path, of which there may be several, but neither
// ends nor forgets them. Each job stays listed until its own steps finish. The type is ignored.
void PelmarUploadingHandler::uploadCompleted(Media_Type /*type*/,
                                             const std::string& path,
                                             const std::string& token,
                                             const std::string& streamToken,
                                             const std::optional<Json>& confirmJsonObject,
                                             const Response& confirmResponse,
                                             const std::optional<Error>& confirmError) {
    for (const auto& job : uploadsFrom(path)) {
        job->stopTick();
    }
    tellCompleted(path, token, streamToken, confirmResponse, confirmError, confirmJsonObject);
}

// uploadVerified always comes before uploadProcessed, each sent to whichever delegate is there at
// that moment.
void PelmarUploadingHandler::tellCompleted(const std::string& path,
                                           const std::string& token,
                                           const std::string& streamToken,
                                           const Response& response,
                                           const std::optional<Error>& error,
                                           const std::optional<Json>& json) {
    if (auto delegate = this->delegate()) {
        delegate->uploadVerified(path, token, streamToken, response, error, json);
    }
    // Asked again: a facade that ended while its delegate heard uploadVerified tells it no more.
    if (auto delegate = this->delegate()) {
        delegate->uploadProcessed(path, token, streamToken);
    }
}

// An empty path matches nothing, and the lock is never taken for it. The path is resolved once,
// outside the lock, and startedFrom is given both the given form and the local form.
std::vector<std::shared_ptr<UploadJob>> PelmarUploadingHandler::uploadsFrom(
        const std::string& path) const {
    std::vector<std::shared_ptr<UploadJob>> found;
    if (path.empty()) {
        return found;
    }
    const std::string localPath = Utils::localPath(path).value_or(path);
    MutexLock lock(mutex_);
    for (const auto& job : uploads_) {
        if (job->startedFrom(path, localPath)) {
            found.push_back(job);
        }
    }
    return found;
}

// Removes every entry equal to job. For a job already forgotten, this does nothing.
void PelmarUploadingHandler::forget(const std::shared_ptr<UploadJob>& job) {
    MutexLock lock(mutex_);
    std::erase(uploads_, job);
}

// Counts every listed job, including a cancelled one whose step has not yet ended.
size_t PelmarUploadingHandler::activeUploads() const {
    MutexLock lock(mutex_);
    return uploads_.size();
}

// True while any listed job was started from path, given either as a plain path or as its local
// form.
bool PelmarUploadingHandler::isReading(const std::string& path) const {
    return !uploadsFrom(path).empty();
}

// The list is copied under the lock, and the ticks are stopped after it is released, so stopTick
// never runs while mutex_ is held.
void PelmarUploadingHandler::stopTimer() {
    std::vector<std::shared_ptr<UploadJob>> jobs;
    {
        MutexLock lock(mutex_);
        jobs = uploads_;
    }
    for (const auto& job : jobs) {
        job->stopTick();
    }
}

// A named path picks the first uncancelled job started from it. With no path, the first running
// job is picked, or failing that the first uncancelled one. Deleting the file depends only on
// deleteFile and a path, even when no job matched.
void PelmarUploadingHandler::cancelUpload(const std::optional<std::string>& path, bool deleteFile) {
    // An empty string counts as no path, so it never deletes a file.
    const bool named = path && !path->empty();
    const std::string localPath = named ? Utils::localPath(*path).value_or(*path) : std::string();
    std::shared_ptr<UploadJob> target;
    Task task;
    {
        MutexLock lock(mutex_);
        for (const auto& job : uploads_) {
            // Skipping jobs already cancelled lets repeated cancels without a path move on to the
            // next upload.
            if (job->isCancelled()) {
                continue;
            }
            if (named) {
                if (job->startedFrom(*path, localPath)) {
                    target = job;
                    break;
                }
            } else if (job->isRunning()) {
                target = job;
                break;
            }
        }
        if (!target && !named) {
            for (const auto& job : uploads_) {
                if (!job->isCancelled()) {
                    target = job;
                    break;
                }
            }
        }
        if (target) {
            // Marked under the same lock as the search, so two concurrent cancels cannot both pick
            // this job. The returned task is empty while the create request is still out.
            task = target->markCancelled();
        }
    }
    // The tick stop and the transport cancel run outside the lock, like in stopTimer.
    if (target) {
        target->stopTick();
        if (task) {
            task->cancel();
        }
    }
    if (deleteFile && named) {
        // Prefers the facade's cache manager while the facade exists. Without it, the file is
        // removed directly and the result is ignored.
        const auto cache = application_->with([](Pelmar& facade) { return facade.cacheManager(); })
                                   .value_or(nullptr);
        if (cache) {
            cache->removeFile(localPath);
        } else {
            (void)foundation::FileManager::removeItem(localPath);
        }
    }
}

}  // namespace pelmar
