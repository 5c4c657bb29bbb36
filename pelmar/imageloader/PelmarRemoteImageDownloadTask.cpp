/*
 * Drives one remote image download for every caller registered with the task. It starts a data
 * task through the download queue, feeds arriving bytes into a PelmarProgressiveImage, reports
 * byte progress and intermediate renders to callers, and on completion hands the bytes over,
 * retries after a delay, or restarts. A resumed download sends Range and If-Range built from
 * stored bytes. didReceiveResponse joins a matching partial answer to those bytes, or sets
 * restartWithoutRange_ and cancels, after which completed starts over without them. Session
 * callbacks from any data task other than the current one are dropped, and callers are called
 * outside lock_ on the callback queue.
 */
#include "pelmar/imageloader/PelmarRemoteImageDownloadTask.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/imageloader/internal/ImageRequest.h"
#include "pelmar/imageloader/internal/RemoteImageManagerPeer.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/net/URLOrigin.h"

namespace pelmar {
namespace {

// The first byte position of a "Content-Range: bytes <first>-<last>/<length>" field.
std::optional<int64_t> contentRangeStart(const net::HTTPURLResponse& response) {
    // Example: "bytes 3000-9999/10000" gives 3000. A missing or differently prefixed field gives
    // nullopt.
    const auto field = response.value("Content-Range");
    if (!field || field->rfind("bytes ", 0) != 0) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        // Text with no leading number, or a number out of range, throws and gives nullopt, as does
        // a field ending right after the digits, through at().
        const long long start = std::stoll(field->substr(6), &used);
        return start >= 0 && field->at(6 + used) == '-' ? std::optional<int64_t>(start)
                                                        : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<PelmarRemoteImageDownloadTask> PelmarRemoteImageDownloadTask::create(
        std::string key,
        Environment environment,
        std::unique_ptr<PelmarRequestRetryStrategy> retryStrategy) {
    // The Private tag keeps construction inside create, so every task is owned by a shared_ptr and
    // later shared_from_this calls have an owner.
    return std::make_shared<PelmarRemoteImageDownloadTask>(
            Private{}, std::move(key), std::move(environment), std::move(retryStrategy));
}

PelmarRemoteImageDownloadTask::PelmarRemoteImageDownloadTask(
        Private,
        std::string key,
        Environment environment,
        std::unique_ptr<PelmarRequestRetryStrategy> retryStrategy)
    : PelmarRemoteImageTask(std::move(key), environment.callbackQueue, environment.manager),
      environment_(std::move(environment)),
      retryStrategy_(retryStrategy
                             ? std::move(retryStrategy)
                             : std::make_unique<PelmarRequestExponentialRetryStrategy>(3, 4)) {}

void PelmarRemoteImageDownloadTask::scheduleDownloadWithRequest(
        net::URLRequest request,
        std::optional<PelmarResume> resume,
        bool skipRetry,
        PelmarRemoteImageManagerPriority priority,
        CompletionHandler completionHandler,
        bool isRetry) {
    PelmarRemoteLock::Hold lock(lock_);
    // Nothing starts if a download is already running or no callers remain. A first request is
    // also ignored once retries have been counted, because the delayed retry reschedules itself
    // with isRetry set.
    if (progressImage_ || callbackBlocks_.empty()
        || (!isRetry && retryStrategy_->numberOfRetries() > 0)) {
        return;
    }
    resume_ = std::move(resume);
    // A fresh attempt clears the cut flag, so its own answers are not dropped.
    restartWithoutRange_ = false;
    priority_ = priority;
    net::URLRequest sent = request;
    if (resume_) {
        sent.setValue(resume_->ifRange, "If-Range");
        // Example: 3000 stored bytes send "bytes=3000-"; the If-Range validator lets the server
        // send the whole resource instead if it changed.
        sent.setValue("bytes=" + std::to_string(resume_->resumeData.size()) + "-", "Range");
    }
    // The queued blocks hold only a weak reference, so a pending download or operation does not
    // keep the task alive; each step checks it again.
    auto weak = std::weak_ptr<PelmarRemoteImageDownloadTask>(
            std::static_pointer_cast<PelmarRemoteImageDownloadTask>(shared_from_this()));
    auto dataTask = environment_.downloadQueue->addDownloadWithSessionManager(
            *environment_.sessionManager, std::move(sent), priority,
            [weak, request, skipRetry, priority, completionHandler](
                    const std::shared_ptr<const net::HTTPURLResponse>& response,
                    const std::optional<Error>& error) {
                if (auto self = weak.lock()) {
                    // Completion is moved onto the operation queue, so completed never runs on the
                    // session's callback thread.
                    self->environment_.operationQueue->scheduleOperation(
                            [weak, response, error, request, skipRetry, priority,
                             completionHandler] {
                                if (auto task = weak.lock()) {
                                    task->completed(response, error, request, skipRetry, priority,
                                                    completionHandler);
                                }
                            },
                            kPelmarOperationQueuePriorityDefault);
                }
            });
    // Set under lock_; from here l_isStale compares every session callback with this data task.
    progressImage_ = std::make_shared<PelmarProgressiveImage>(std::move(dataTask),
                                                              environment_.speedRecorder);
}

void PelmarRemoteImageDownloadTask::completed(
        const std::shared_ptr<const net::HTTPURLResponse>& response,
        const std::optional<Error>& error,
        const net::URLRequest& request,
        bool skipRetry,
        PelmarRemoteImageManagerPriority priority,
        const CompletionHandler& completionHandler) {
    std::optional<Error> final = error;
    bool restart = false;
    bool retry = false;
    std::optional<std::string> data;
    {
        PelmarRemoteLock::Hold lock(lock_);
        // Only a URL-domain cancellation counts as cancelled; any other error goes to the retry
        // decision.
        const bool cancelled = error && error->domain == net::kURLErrorDomain
                               && error->code == net::kURLErrorCancelled;
        if (restartWithoutRange_) {
            // Whether the cut arrived before the answer ended or not, its bytes were dropped.
            restart = true;
            // The image is dropped so the guard in scheduleDownloadWithRequest lets the restart
            // through.
            progressImage_.reset();
        } else if (cancelled && callbackBlocks_.empty()) {
            return;  // the callers' cancellation already answered them
        } else {
            // The bytes are handed over rather than copied: the answer is held once.
            data = progressImage_ ? progressImage_->takeData() : std::string();
            // A download that ended without an error and without bytes is reported as empty.
            if (!final && data->empty()) {
                final = imageloader::internal::managerError(kPelmarImageErrorEmptyDownload);
            }
            // Cancelled with callers left (a refused challenge, a closed session): asking again
            // would meet the same end. Retries wait for the network to recover; a local file
            // answers the same at once, so a missing one fails without waiting.
            retry = !skipRetry && !cancelled
                    && !imageloader::internal::hasScheme(request.url, "file")
                    && retryStrategy_->shouldRetryWithError(final);
            if (retry) {
                // Dropped for the same reason as the restart: the delayed call must pass the guard
                // in scheduleDownloadWithRequest.
                progressImage_.reset();
                retryStrategy_->incrementRetryCount();
                // The count is incremented first, so the strategy gives the delay for this retry
                // number.
                const int32_t delay = retryStrategy_->nextDelay();
                // Registered before the lock goes, so whoever sees the retry counted also finds
                // its deadline set (asyncAfter never runs the block in the call).
                auto weak = std::weak_ptr<PelmarRemoteImageDownloadTask>(
                        std::static_pointer_cast<PelmarRemoteImageDownloadTask>(
                                shared_from_this()));
                // The retry passes isRetry true, which gets past the retry-count guard, and no
                // resume, so it starts from the first byte.
                dispatch::Queue::global()->asyncAfter(delay, [weak, request, skipRetry, priority,
                                                              completionHandler] {
                    if (auto task = weak.lock()) {
                        task->scheduleDownloadWithRequest(request, std::nullopt, skipRetry,
                                                          priority, completionHandler, true);
                    }
                });
            }
        }
    }
    // scheduleDownloadWithRequest takes lock_ itself, so it is called only after the block above
    // released it.
    if (restart) {
        scheduleDownloadWithRequest(request, std::nullopt, skipRetry, priority, completionHandler,
                                    true);
        return;
    }
    if (retry) {
        return;
    }
    if (completionHandler) {
        // The completion handler is called outside lock_ with bytes that were moved, not copied.
        completionHandler(std::move(data), response, final);
    }
}

void PelmarRemoteImageDownloadTask::didReceiveResponse(
        const std::shared_ptr<const net::HTTPURLResponse>& response, const PelmarDataTask& from) {
    if (!response) {
        return;
    }
    std::optional<PelmarResume> seed;
    PelmarDataTask toCancel;
    {
        PelmarRemoteLock::Hold lock(lock_);
        if (l_isStale(from)) {
            return;
        }
        // Example: with 3000 bytes stored, a Content-Range starting at 3000 is joined, while one
        // starting at 0 is cut. A 206 with no resume pending is also cut while a download runs.
        if (response->statusCode() == 206) {
            // Only a continuation of exactly the stored bytes can be joined to them.
            if (resume_
                && contentRangeStart(*response)
                           == static_cast<int64_t>(resume_->resumeData.size())) {
                seed = resume_;
            } else if (progressImage_) {
                restartWithoutRange_ = true;
                resume_.reset();
                toCancel = progressImage_->dataTask();
            }
        } else {
            // A full answer restarts from byte 0, so the stored bytes must not be prepended.
            resume_.reset();
        }
        // The validator is kept only when the server accepts byte ranges: a strong ETag is used, a
        // weak one gives none, and Last-Modified is used only when no ETag is sent.
        if (response->value("Accept-Ranges") == "bytes") {
            std::optional<std::string> validator;
            if (const auto etag = response->value("ETag")) {
                if (etag->rfind("W/", 0) != 0) {
                    validator = etag;
                }
            } else {
                validator = response->value("Last-Modified");
            }
            if (validator && !validator->empty()) {
                ifRange_ = validator;
            }
        }
    }
    // Cancelled outside lock_. The resulting completion sees restartWithoutRange_ and starts over.
    if (toCancel) {
        toCancel->cancel();
        return;
    }
    if (seed) {
        // The stored bytes go in first, with their total as the expected length, so the image
        // holds the resource from its first byte before any network chunk.
        updateData(seed->resumeData, true, seed->totalBytes);
    }
}

bool PelmarRemoteImageDownloadTask::l_isStale(const PelmarDataTask& from) {
    // With no download running, nothing counts as stale.
    return progressImage_ && from != progressImage_->dataTask();
}

void PelmarRemoteImageDownloadTask::didReceiveData(const std::string& data,
                                                   const PelmarDataTask& from) {
    {
        PelmarRemoteLock::Hold lock(lock_);
        if (l_isStale(from)) {
            return;
        }
    }
    // Progress is reported outside lock_ because callProgressDownload takes it itself.
    callProgressDownload();
    int64_t expected = -1;
    {
        PelmarRemoteLock::Hold lock(lock_);
        // After a cut, the bytes of the range answer are dropped, since they cannot follow the
        // stored ones.
        if (!progressImage_ || restartWithoutRange_) {
            return;
        }
        // Only the first chunk's figure is kept by the image; later ones are ignored there.
        expected = progressImage_->dataTask()->countOfBytesExpectedToReceive();
    }
    updateData(data, false, expected);
}

void PelmarRemoteImageDownloadTask::updateData(const std::string& data,
                                               bool isResume,
                                               int64_t expectedBytes) {
    std::shared_ptr<PelmarProgressiveImage> image;
    bool wantsImages = false;
    {
        PelmarRemoteLock::Hold lock(lock_);
        // The image and the callers' wishes are snapshotted under lock_; the append below uses the
        // image's own lock.
        image = progressImage_;
        wantsImages =
                std::any_of(callbackBlocks_.begin(), callbackBlocks_.end(), [](const auto& entry) {
                    return static_cast<bool>(entry.second.progressImageBlock);
                });
    }
    if (!image) {
        return;
    }
    image->updateProgressiveImageWithData(data, expectedBytes, isResume);
    if (!wantsImages) {
        return;
    }
    auto weak = std::weak_ptr<PelmarRemoteImageDownloadTask>(
            std::static_pointer_cast<PelmarRemoteImageDownloadTask>(shared_from_this()));
    // Renders run on the operation queue at low priority and only when some caller has a progress
    // image block.
    environment_.operationQueue->scheduleOperation(
            [weak, image] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                const auto manager = self->environment_.manager.lock();
                // Without a manager or settings, the render is unblurred and has no size limit.
                const auto settings =
                        manager ? imageloader::internal::RemoteImageManagerPeer(*manager).settings()
                                : nullptr;
                // Overwritten by currentImageBlurred only when it returns a render.
                double quality = 1.0;
                const PelmarImage render = image->currentImageBlurred(
                        settings && settings->shouldBlurProgressive,
                        settings ? settings->maxProgressiveRenderSize
                                 : PelmarSize{std::numeric_limits<double>::max(),
                                              std::numeric_limits<double>::max()},
                        &quality);
                if (render) {
                    self->callProgressImageWithImage(render, quality);
                }
            },
            kPelmarOperationQueuePriorityLow);
}

void PelmarRemoteImageDownloadTask::callProgressImageWithImage(const PelmarImage& image,
                                                               double renderedImageQuality) {
    // Callbacks are copied under lock_ and called outside it, so a caller that cancels from its
    // block does not meet a held lock.
    std::vector<std::pair<std::string, PelmarRemoteImageCallbacks>> wanting;
    {
        PelmarRemoteLock::Hold lock(lock_);
        for (const auto& [uuid, callbacks] : callbackBlocks_) {
            if (callbacks.progressImageBlock) {
                wanting.emplace_back(uuid, callbacks);
            }
        }
    }
    for (auto& [uuid, callbacks] : wanting) {
        environment_.callbackQueue->async([block = callbacks.progressImageBlock,
                                           requestTime = callbacks.requestTime, uuid = uuid, image,
                                           renderedImageQuality] {
            // The elapsed time is measured from each caller's own request time when its block
            // runs.
            block(PelmarRemoteImageManagerResult::imageResultWithImage(
                    image, nullptr, dispatch::clock().now() - requestTime,
                    PelmarImageResultType::Progressive, uuid, nullptr, std::nullopt,
                    renderedImageQuality));
        });
    }
}

void PelmarRemoteImageDownloadTask::callProgressDownload() {
    int64_t received = 0;
    int64_t expected = -1;
    std::vector<std::function<void(int64_t, int64_t)>> blocks;
    {
        PelmarRemoteLock::Hold lock(lock_);
        if (!progressImage_) {
            return;
        }
        // Both counts come from the data task, so they include only bytes fetched by this request.
        received = progressImage_->dataTask()->countOfBytesReceived();
        expected = progressImage_->dataTask()->countOfBytesExpectedToReceive();
        for (const auto& [uuid, callbacks] : callbackBlocks_) {
            if (callbacks.progressDownloadBlock) {
                blocks.push_back(callbacks.progressDownloadBlock);
            }
        }
    }
    for (auto& block : blocks) {
        environment_.callbackQueue->async(
                [block = std::move(block), received, expected] { block(received, expected); });
    }
}

bool PelmarRemoteImageDownloadTask::cancelWithUUID(const std::string& uuid,
                                                   std::optional<PelmarResume>* resume) {
    PelmarRemoteLock::Hold lock(lock_);
    if (resume != nullptr) {
        *resume = std::nullopt;
    }
    if (resume != nullptr && progressImage_) {
        // Nearly done: the rest arrives sooner than a new request would even be answered.
        const auto host =
                net::urlHost(progressImage_->dataTask()->currentRequest().url).value_or("");
        const double timeToFirstByte =
                environment_.speedRecorder->weightedTimeToFirstByteForHost(host);
        // Example: 0.2 seconds left against a 0.3-second time to first byte returns false and the
        // download keeps running.
        if (progressImage_->estimatedRemainingTime() <= timeToFirstByte) {
            return false;
        }
    }
    // The data task is cancelled only when l_cancelWithUUID returns true.
    const bool noneLeft = l_cancelWithUUID(uuid);
    if (noneLeft && progressImage_) {
        const auto& dataTask = progressImage_->dataTask();
        environment_.downloadQueue->removeDownloadTaskFromQueue(dataTask);
        dataTask->cancel();
        const int64_t total = progressImage_->expectedNumberOfBytes();
        // Resume data need a validator, a known total and at least one stored byte; the bytes are
        // copied, so the completion that follows can still take them.
        if (resume != nullptr && ifRange_ && total > 0) {
            auto bytes = progressImage_->data();
            if (!bytes.empty()) {
                *resume = PelmarResume{std::move(bytes), *ifRange_, total};
            }
        }
    }
    return noneLeft;
}

void PelmarRemoteImageDownloadTask::setPriority(PelmarRemoteImageManagerPriority priority) {
    PelmarRemoteLock::Hold lock(lock_);
    priority_ = priority;
    if (progressImage_) {
        // The priority is set on both the data task and its place in the download queue.
        progressImage_->dataTask()->setPriority(PelmarURLSessionTaskPriorityForPriority(priority));
        environment_.downloadQueue->setQueuePriority(priority, progressImage_->dataTask());
    }
}

std::optional<std::string> PelmarRemoteImageDownloadTask::URL() {
    PelmarRemoteLock::Hold lock(lock_);
    if (!progressImage_) {
        return std::nullopt;
    }
    return progressImage_->dataTask()->originalRequest().url;
}

std::string PelmarRemoteImageDownloadTask::data() {
    std::shared_ptr<PelmarProgressiveImage> image;
    {
        PelmarRemoteLock::Hold lock(lock_);
        image = progressImage_;
    }
    // With no download running, the bytes are an empty string.
    return image ? image->data() : std::string();
}

double PelmarRemoteImageDownloadTask::estimatedRemainingTime() {
    std::shared_ptr<PelmarProgressiveImage> image;
    {
        PelmarRemoteLock::Hold lock(lock_);
        image = progressImage_;
    }
    // With no download running, the estimate is 0.
    return image ? image->estimatedRemainingTime() : 0.0;
}

PelmarDataTask PelmarRemoteImageDownloadTask::dataTask() {
    PelmarRemoteLock::Hold lock(lock_);
    return progressImage_ ? progressImage_->dataTask() : nullptr;
}

int32_t PelmarRemoteImageDownloadTask::numberOfRetries() {
    PelmarRemoteLock::Hold lock(lock_);
    return retryStrategy_->numberOfRetries();
}

std::optional<std::string> PelmarRemoteImageDownloadTask::ifRange() {
    PelmarRemoteLock::Hold lock(lock_);
    return ifRange_;
}

}  // namespace pelmar
