/*
 * Takes a request from registration to its answer. registerRequest joins the request to the
 * registry under its key, builds a task only when the registry asks for one, and schedules lookUp
 * when the entry is new. lookUp reads the cache: a usable hit answers every joined request, and
 * otherwise the key's task picks process() or download(). download() restores any stored resume
 * data, has the task fetch the bytes, and queues finishDownload, which decodes and caches them and
 * answers the registry. downloadImageWithURLs picks one of several quality URLs from cache state
 * and recorded speed, and the prefetch methods are downloads with no callbacks. The registry is
 * the shared state: it maps keys to tasks and holds every joined completion.
 */
#include "pelmar/imageloader/PelmarRemoteImageCacheKeys.h"
#include "pelmar/imageloader/PelmarRemoteImageDownloadTask.h"
#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/imageloader/internal/ImageManagerSettings.h"
#include "pelmar/imageloader/internal/ImageRequest.h"
#include "pelmar/imageloader/internal/ImageRequestRegistry.h"
#include "pelmar/platform/dispatch/Clock.h"

// The download path: registration and coalescing, the cache lookup, the download and its end,
// completion delivery, the network request, alternative URLs and prefetches.

namespace pelmar {

using imageloader::internal::managerError;
using imageloader::internal::newUUID;

void PelmarRemoteImageManager::registerRequest(const std::shared_ptr<Request>& request) {
    // The registry says when the key needs a task; the task, and with it the host's
    // retry-strategy factory (from a settings snapshot), is made outside every lock (the factory
    // may call back into the manager), and the request joins again with it. A task made for a
    // key that another registration filled meanwhile is dropped here, after the lock is gone.
    const auto makeTask = [&]() -> std::shared_ptr<PelmarRemoteImageTask> {
        // A processor request gets a processor task holding only the key, the callback queue and a
        // weak manager reference; its bytes come from a separate inner request that process()
        // makes.
        if (request->isProcessor) {
            return std::make_shared<PelmarRemoteImageProcessorTask>(request->key, callbackQueue_,
                                                                    weak_from_this());
        }
        // Stays null when the settings snapshot has no creation block, and is passed on to the
        // task that way.
        std::unique_ptr<PelmarRequestRetryStrategy> retryStrategy;
        if (const auto settings = settings_->current(); settings->retryStrategyCreationBlock) {
            retryStrategy = settings->retryStrategyCreationBlock();
        }
        PelmarRemoteImageDownloadTask::Environment environment;
        environment.sessionManager = sessionManager_;
        environment.downloadQueue = urlSessionTaskQueue_;
        environment.operationQueue = concurrentOperationQueue_;
        environment.callbackQueue = callbackQueue_;
        environment.speedRecorder = speedRecorder_;
        // A weak reference, so a task that outlives the manager does not keep the manager alive.
        environment.manager = weak_from_this();
        return PelmarRemoteImageDownloadTask::create(request->key, std::move(environment),
                                                     std::move(retryStrategy));
    };
    std::shared_ptr<PelmarRemoteImageTask> made;
    // The first join passes no task, so a key already in flight is joined without building one;
    // needsTask asks for a second join that carries the fresh task.
    auto joined = registry_->join(request->uuid, request->key, nullptr, request->completion,
                                  request->progressImage, request->progressDownload);
    if (joined.needsTask) {
        made = makeTask();
        joined = registry_->join(request->uuid, request->key, made, request->completion,
                                 request->progressImage, request->progressDownload);
    }
    const bool isNew = joined.isNew;
    // Only a new registry entry schedules the lookup; requests joining an existing entry wait on
    // that entry's completions.
    if (isNew) {
        std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
        // The lookup runs on the operation queue at the request's priority; the weak capture drops
        // the work if the manager is gone by then.
        concurrentOperationQueue_->scheduleOperation(
                [weak, request] {
                    if (auto self = weak.lock()) {
                        self->lookUp(request);
                    }
                },
                operationPriorityWithImageManagerPriority(request->priority));
    }
}

void PelmarRemoteImageManager::lookUp(const std::shared_ptr<Request>& request) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    // Because the request's key is passed, objectForURL looks up by that key instead of deriving
    // one from the URL and processor key.
    objectForURL(request->url, request->isProcessor ? request->processorKey : std::string(),
                 request->key, request->options,
                 [weak, request](bool found, bool valid, const PelmarImage& image,
                                 const PelmarImageRepresentation& representation) {
                     auto self = weak.lock();
                     if (!self) {
                         return;
                     }
                     if (found && valid) {
                         // A usable hit answers every request joined under the key with the cached
                         // image or representation.
                         self->registry_->callCompletions(request->key, image, representation, true,
                                                          nullptr, std::nullopt, true);
                         return;
                     }
                     // Not found, or found unusable (and already removed): the same task goes
                     // on to fetch the image, so requests joined to it are answered too.
                     const auto task = self->registry_->taskForKey(request->key);
                     // The kind of task picks the path: a processor task goes through process(),
                     // any other task through download(); with no task left for the key, nothing
                     // is fetched.
                     if (std::dynamic_pointer_cast<PelmarRemoteImageProcessorTask>(task)) {
                         self->process(request);
                     } else if (task) {
                         self->download(request);
                     }
                 });
}

void PelmarRemoteImageManager::download(const std::shared_ptr<Request>& request) {
    std::optional<PelmarResume> resume;
    // Resume data is used only when the cache is not bypassed, and it is removed from disk as soon
    // as it is read, so each stored resume is tried once.
    if ((request->options & kPelmarImageRequestOptionBypassCache) == 0) {
        const auto resumeKey = *resumeCacheKeyForURL(request->url);
        if (const auto stored = cache_->objectFromDiskForKey(resumeKey)) {
            cache_->removeObjectForKey(resumeKey, nullptr);
            resume = PelmarRemoteImageCacheKeys::decodeResume(*stored);
        }
    }
    const auto task = std::dynamic_pointer_cast<PelmarRemoteImageDownloadTask>(
            registry_->taskForKey(request->key));
    // If the key no longer has a download task, nothing is scheduled and the resume data just read
    // is dropped.
    if (!task) {
        return;
    }
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    // The URL request built here carries the task in its properties; NoRetry reaches the task as a
    // plain flag.
    task->scheduleDownloadWithRequest(
            requestWithURL(request->url, task), std::move(resume),
            (request->options & kPelmarImageRequestOptionNoRetry) != 0, request->priority,
            [weak, request](std::optional<std::string> data,
                            const std::shared_ptr<const net::HTTPURLResponse>& response,
                            const std::optional<Error>& error) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // The finishing step (decoding, caching, answering) waits its turn at the
                // request's own priority.
                self->concurrentOperationQueue_->scheduleOperation(
                        [weak, request, data = std::move(data), response, error]() mutable {
                            if (auto manager = weak.lock()) {
                                manager->finishDownload(request, std::move(data), response, error);
                            }
                        },
                        operationPriorityWithImageManagerPriority(request->priority));
            });
}

void PelmarRemoteImageManager::finishDownload(
        const std::shared_ptr<Request>& request,
        std::optional<std::string> data,
        const std::shared_ptr<const net::HTTPURLResponse>& response,
        std::optional<Error> error) {
    PelmarImage image;
    PelmarImageRepresentation representation;
    std::optional<Error> decodeError;
    // Only an answer with no error and a body is decoded; a network error passes through unchanged
    // to callCompletions.
    if (!error && data) {
        std::optional<int64_t> maxAge;
        // maxAge comes from the response only when a TTL tier is on and the caller did not ask to
        // ignore cache headers; without it the object is stored with no age limit, and a value of
        // 0 keeps it out of both tiers.
        if ((diskCacheTTLIsEnabled_ || memoryCacheTTLIsEnabled_)
            && (request->options & kPelmarImageRequestOptionIgnoreCacheHeaders) == 0 && response) {
            maxAge = PelmarRemoteImageCacheKeys::findMaxAge(*response, dispatch::clock().wallNow());
        }
        // The answer's bytes are held once; the persistent tier gets a copy only of bytes that
        // made an image.
        materializeAndCacheObject(PelmarCacheObject(std::move(*data)), std::nullopt, 0, maxAge,
                                  request->url, request->key, request->options, &image,
                                  &representation, /*persistEncodedBytes=*/true, &decodeError);
    }
    if (!error && !image && !representation) {
        // Bytes that found no room to decode may well be an image: say so, not that they are
        // none.
        error = imageloader::internal::isBusyDecode(decodeError)
                        ? decodeError
                        : managerError(kPelmarImageErrorUndecodableData);
    }
    // Every request joined under the key gets the same image, representation, response and error.
    registry_->callCompletions(request->key, image, representation, false, response, error, true);
}

net::URLRequest PelmarRemoteImageManager::requestWithURL(
        const std::string& url, const std::shared_ptr<PelmarRemoteImageTask>& task) {
    // The session's per-request timeout is the starting value; the host's hook below may replace
    // the whole request.
    net::URLRequest request(url, sessionConfiguration_.timeoutIntervalForRequest);
    const auto settings = settings_->current();
    // A non-empty header set from settings replaces the request's headers wholesale rather than
    // merging with them.
    if (!settings->httpHeaderFields.empty()) {
        request.allHTTPHeaderFields = settings->httpHeaderFields;
    }
    // The host's hook runs without any lock.
    if (settings->requestConfigurationHandler) {
        request = settings->requestConfigurationHandler(request);
    }
    // The image road's own cap, after the host's hook: no network answer may take more memory
    // than it or the host's session limit; a local file is bounded by the pixel limit alone.
    request.maximumResponseBytes = imageloader::internal::answerCapFor(
            request.url,
            std::min(settings->maxImageResponseBytes, sessionConfiguration_.maximumResponseBytes));
    // The task, wrapped in a PelmarRemoteImageWeakTask, is stored under
    // kPelmarRemoteImageWeakTaskKey so code that handles the request can find its task.
    request.properties[std::string(kPelmarRemoteImageWeakTaskKey)] =
            std::make_shared<const PelmarRemoteImageWeakTask>(PelmarRemoteImageWeakTask{task});
    return request;
}

std::string PelmarRemoteImageManager::downloadImageWithURLs(
        const std::vector<std::string>& urls,
        PelmarImageRequestOptions options,
        PelmarImageCompletion progressImage,
        PelmarImageProgressDownload progressDownload,
        PelmarImageCompletion completion) {
    const std::string uuid = newUUID();
    // Zero or one URL skips selection: an empty list passes no URL, and the single request uses
    // the same uuid that is returned.
    if (urls.size() <= 1) {
        downloadImageWithURL(urls.empty() ? std::nullopt : std::optional<std::string>(urls[0]),
                             options, kPelmarRemoteImageManagerPriorityDefault, std::string(),
                             nullptr, std::move(progressImage), std::move(progressDownload),
                             std::move(completion), uuid);
        return uuid;
    }
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    // With several URLs the choice runs on the operation queue, so the uuid is returned before any
    // request exists; the URLs are treated as ordered from lowest to highest quality.
    concurrentOperationQueue_->scheduleOperation(
            [weak, urls, options, progressImage = std::move(progressImage),
             progressDownload = std::move(progressDownload), completion = std::move(completion),
             uuid] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                std::optional<std::size_t> cachedIndex;
                // Scans from the last URL down, so cachedIndex is the highest index that has a
                // cache entry.
                for (std::size_t i = urls.size(); i-- > 0;) {
                    if (self->cache_->objectExistsForKey(*cacheKeyForURL(urls[i]))) {
                        cachedIndex = i;
                        break;
                    }
                }
                const auto settings = self->settings_->current();
                const float high = settings->highQualityBPSThreshold;
                const float low = settings->lowQualityBPSThreshold;
                const bool upgrade = settings->shouldUpgradeLowQualityImages;
                const std::size_t speedIndex =
                        self->speedRecorder_
                                ->appropriateImageIdxForURLsGivenHistoricalNetworkConditions(
                                        urls, low, high);
                // A cached URL wins when it is at least as good as the speed pick or upgrades are
                // off; otherwise the speed pick, clamped to the last index, is fetched. Example: 3
                // URLs, index 0 cached, speed pick 2, upgrade on: 0 < 2, so index 2 is downloaded;
                // with upgrade off, index 0 is used.
                const std::size_t chosen = cachedIndex && (*cachedIndex >= speedIndex || !upgrade)
                                                   ? *cachedIndex
                                                   : std::min(speedIndex, urls.size() - 1);
                self->downloadImageWithURL(
                        urls[chosen], options, kPelmarRemoteImageManagerPriorityDefault,
                        std::string(), nullptr, progressImage, progressDownload,
                        [weak, urls, chosen, completion](const PelmarImageResult& result) {
                            auto manager = weak.lock();
                            // Lower qualities make room only once the better image is here.
                            if (manager && !result->error()
                                && (result->image() || result->alternativeRepresentation())) {
                                // Counts down from chosen−1 to 0, removing the entry of every
                                // lower-quality URL.
                                for (std::size_t i = chosen; i-- > 0;) {
                                    manager->cache_->removeObjectForKey(*cacheKeyForURL(urls[i]),
                                                                        nullptr);
                                }
                            }
                            // The caller may pass no completion; the cache cleanup above still
                            // runs.
                            if (completion) {
                                completion(result);
                            }
                        },
                        uuid);
            },
            kPelmarOperationQueuePriorityDefault);
    return uuid;
}

std::optional<std::string> PelmarRemoteImageManager::prefetchImageWithURL(
        const std::optional<std::string>& url,
        PelmarImageRequestOptions options,
        PelmarRemoteImageManagerPriority priority) {
    // A prefetch is a download with no progress or completion callbacks and no caller-chosen uuid;
    // it returns whatever id downloadImageWithURL gives.
    return downloadImageWithURL(url, options, priority, std::string(), nullptr, nullptr, nullptr,
                                nullptr, std::nullopt);
}

std::vector<std::string> PelmarRemoteImageManager::prefetchImagesWithURLs(
        const std::vector<std::string>& urls,
        PelmarImageRequestOptions options,
        PelmarRemoteImageManagerPriority priority) {
    // URLs whose prefetch gives no id are left out, so the list can be shorter than urls and its
    // positions need not match.
    std::vector<std::string> uuids;
    for (const auto& url : urls) {
        if (auto uuid = prefetchImageWithURL(url, options, priority)) {
            uuids.push_back(std::move(*uuid));
        }
    }
    return uuids;
}

}  // namespace pelmar
