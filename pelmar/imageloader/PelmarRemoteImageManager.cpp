/*
 * Builds and runs the image manager. Creation wires a URL session manager whose delegate is the
 * manager itself, and a process-wide shared instance lives behind a mutex. Control calls (cancel,
 * priority, progress image, retry block) run as high-priority operations on the manager's
 * operation queue against its request registry; other settings pass through applySetting on a
 * global queue and replace the settings snapshot. Session events find their download task through
 * a weak holder kept in the request's properties, while metrics and authentication read a settings
 * snapshot. Every queued closure holds the manager weakly, so work that runs after the manager is
 * gone does nothing.
 */
#include "pelmar/imageloader/PelmarRemoteImageManager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "pelmar/imageloader/PelmarAlternateRepresentationProvider.h"
#include "pelmar/imageloader/PelmarRemoteImageBasicCache.h"
#include "pelmar/imageloader/PelmarRemoteImageDownloadTask.h"
#include "pelmar/imageloader/internal/ImageManagerSettings.h"
#include "pelmar/imageloader/internal/ImageRequest.h"
#include "pelmar/imageloader/internal/ImageRequestRegistry.h"
#include "pelmar/platform/net/URLError.h"

namespace pelmar {

using imageloader::internal::ImageManagerSettings;

namespace {

// Used only when the caller passes no session configuration.
constexpr double kDefaultRequestTimeout = 30.0;
// Equal to the upper clamp of the download queue size, so the per-host limit never binds before
// the queue does.
constexpr int kDefaultMaxConnectionsPerHost = 65535;

// A function-local static, created on first use with thread-safe initialisation. It guards the
// shared manager slot.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the shared manager serves the whole process, and queued work may still reach
// it while the process exits.
std::shared_ptr<PelmarRemoteImageManager>& sharedManagerSlot() {
    static auto* manager = new std::shared_ptr<PelmarRemoteImageManager>();
    return *manager;
}

// The settings a configuration starts a manager with.
ImageManagerSettings initialSettings(const PelmarRemoteImageManagerConfiguration& configuration) {
    ImageManagerSettings settings;
    settings.estimatedRemainingTimeThreshold = configuration.estimatedRemainingTimeThreshold;
    settings.highQualityBPSThreshold = configuration.highQualityBPSThreshold;
    settings.lowQualityBPSThreshold = configuration.lowQualityBPSThreshold;
    settings.shouldUpgradeLowQualityImages = configuration.shouldUpgradeLowQualityImages;
    settings.shouldBlurProgressive = configuration.shouldBlurProgressive;
    settings.maxProgressiveRenderSize = configuration.maxProgressiveRenderSize;
    // At least 1, so a zero or negative configured cap becomes 1 byte.
    settings.maxImageResponseBytes = std::max<int64_t>(1, configuration.maxImageResponseBytes);
    // Tasks get the default retry strategy until setRetryStrategyCreationBlock replaces the block.
    settings.retryStrategyCreationBlock = &PelmarRemoteImageManager::defaultRetryStrategy;
    return settings;
}

}  // namespace

Error PelmarUnsupportedURLError() {
    return net::urlError(net::kURLErrorUnsupportedURL, "unsupported URL");
}

// Any value other than High or Default, including values outside the enum, maps to Low.
PelmarOperationQueuePriority operationPriorityWithImageManagerPriority(
        PelmarRemoteImageManagerPriority priority) {
    switch (priority) {
        case kPelmarRemoteImageManagerPriorityHigh:
            return kPelmarOperationQueuePriorityHigh;
        case kPelmarRemoteImageManagerPriorityDefault:
            return kPelmarOperationQueuePriorityDefault;
        default:
            return kPelmarOperationQueuePriorityLow;
    }
}

// The same mapping onto a 0-to-1 scale: High 1.0, Default 0.5, anything else 0.0.
double dataTaskPriorityWithImageManagerPriority(PelmarRemoteImageManagerPriority priority) {
    switch (priority) {
        case kPelmarRemoteImageManagerPriorityHigh:
            return 1.0;
        case kPelmarRemoteImageManagerPriorityDefault:
            return 0.5;
        default:
            return 0.0;
    }
}

std::shared_ptr<PelmarRemoteImageManager> PelmarRemoteImageManager::create(
        std::optional<net::URLSessionConfiguration> sessionConfiguration,
        std::shared_ptr<PelmarRemoteImageManagerAlternateRepresentationProvider> provider,
        std::shared_ptr<PelmarRemoteImageCaching> imageCache,
        std::optional<PelmarRemoteImageManagerConfiguration> configuration,
        std::shared_ptr<PelmarSpeedRecorder> speedRecorder) {
    // The Private tag limits construction to create(). The delegate is set afterwards because it
    // needs a shared_ptr to the manager, which does not yet exist inside the constructor.
    auto manager = std::make_shared<PelmarRemoteImageManager>(
            Private{}, sessionConfiguration, std::move(provider), std::move(imageCache),
            configuration.value_or(PelmarRemoteImageManagerConfiguration{}),
            std::move(speedRecorder));
    manager->sessionManager_->setDelegate(manager);
    return manager;
}

// Created lazily with every default, under the lock, so concurrent first callers all get the same
// manager.
std::shared_ptr<PelmarRemoteImageManager> PelmarRemoteImageManager::sharedImageManager() {
    std::lock_guard lock(sharedMutex());
    auto& shared = sharedManagerSlot();
    if (!shared) {
        shared = create();
    }
    return shared;
}

// Takes effect only while no shared manager exists. Against an existing one, the arguments are
// dropped and it keeps its configuration.
void PelmarRemoteImageManager::setSharedImageManagerWithConfiguration(
        std::optional<net::URLSessionConfiguration> configuration,
        std::shared_ptr<PelmarRemoteImageCaching> imageCache) {
    std::lock_guard lock(sharedMutex());
    auto& shared = sharedManagerSlot();
    if (!shared) {
        shared = create(std::move(configuration), nullptr, std::move(imageCache));
    }
}

void PelmarRemoteImageManager::forgetSharedImageManager() {
    std::shared_ptr<PelmarRemoteImageManager> dropped;
    {
        std::lock_guard lock(sharedMutex());
        // The manager is moved out under the lock, but `dropped` releases it only after the lock
        // is let go. Its destructor therefore runs without the mutex held, if this was the last
        // reference; other holders keep it alive.
        dropped = std::exchange(sharedManagerSlot(), nullptr);
    }
}

std::shared_ptr<PelmarRemoteImageCaching> PelmarRemoteImageManager::defaultImageCache() {
    return defaultImageCacheEnablingTtl(false);
}

std::shared_ptr<PelmarRemoteImageCaching> PelmarRemoteImageManager::defaultImageTtlCache() {
    return defaultImageCacheEnablingTtl(true);
}

std::shared_ptr<PelmarRemoteImageCaching> PelmarRemoteImageManager::defaultImageCacheEnablingTtl(
        bool /*enableTtl*/) {
    // The basic cache keeps no ages of its own, whatever the flag.
    return PelmarRemoteImageBasicCache::create();
}

// Each call returns a new strategy object, so no two tasks share one strategy's state.
std::unique_ptr<PelmarRequestRetryStrategy> PelmarRemoteImageManager::defaultRetryStrategy() {
    return std::make_unique<PelmarRequestExponentialRetryStrategy>(3, 4);
}

PelmarRemoteImageManager::PelmarRemoteImageManager(
        Private,
        const std::optional<net::URLSessionConfiguration>& sessionConfiguration,
        std::shared_ptr<PelmarRemoteImageManagerAlternateRepresentationProvider> provider,
        std::shared_ptr<PelmarRemoteImageCaching> imageCache,
        const PelmarRemoteImageManagerConfiguration& configuration,
        std::shared_ptr<PelmarSpeedRecorder> speedRecorder)
    : callbackQueue_(dispatch::Queue::concurrent("PelmarRemoteImageManagerCallbackQueue")),
      mainQueue_(dispatch::Queue::main()),
      speedRecorder_(speedRecorder ? std::move(speedRecorder)
                                   : PelmarSpeedRecorder::sharedRecorder()),
      cache_(imageCache ? std::move(imageCache) : defaultImageCache()),
      decodeBudget_(configuration.decodeBudget),
      // Without a provider of its own, the manager turns animated GIFs into animations.
      hasBuiltInProvider_(!provider),
      provider_(provider ? std::move(provider)
                         : std::make_shared<PelmarAlternateRepresentationProvider>()),
      settings_(std::make_unique<imageloader::internal::ImageManagerSettingsStore>(
              initialSettings(configuration))),
      registry_(std::make_unique<imageloader::internal::ImageRequestRegistry>()) {
    // The TTL flags are read only from a cache that supports age limits; otherwise they keep their
    // initial values.
    if (cache_->supportsAgeLimits()) {
        diskCacheTTLIsEnabled_ = cache_->diskCacheIsTTLCache();
        memoryCacheTTLIsEnabled_ = cache_->memoryCacheIsTTLCache();
    }
    // A configuration that is passed in is taken whole; the defaults below apply only when none is
    // given.
    if (sessionConfiguration) {
        sessionConfiguration_ = *sessionConfiguration;
    } else {
        // Images always come from their server (the manager keeps its own cache), on as many
        // connections per server as the download queue lets run.
        sessionConfiguration_.timeoutIntervalForRequest = kDefaultRequestTimeout;
        sessionConfiguration_.requestCachePolicy =
                net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData;
        sessionConfiguration_.usesURLCache = false;
        sessionConfiguration_.httpMaximumConnectionsPerHost = kDefaultMaxConnectionsPerHost;
    }
    // Clamped to between 1 and 1024: a configured 0 gives 1 operation, 2000 gives 1024.
    concurrentOperationQueue_ = PelmarOperationQueue::create(static_cast<unsigned>(
            std::clamp<uint64_t>(configuration.maxConcurrentOperations, 1, 1024)));
    // Clamped to between 1 and 65535, the same upper bound as kDefaultMaxConnectionsPerHost.
    urlSessionTaskQueue_ =
            PelmarRemoteImageDownloadQueue::queueWithMaxConcurrentDownloads(static_cast<unsigned>(
                    std::clamp<uint64_t>(configuration.maxConcurrentDownloads, 1, 65535)));
    // Every request carries its own cap (requestWithURL), the session's limit among them for
    // network answers; the session itself admits a local file as large as a picture may be.
    auto sessionManagerConfiguration = sessionConfiguration_;
    // Only the session's copy of the configuration is raised to at least kMaxLocalImageBytes;
    // sessionConfiguration_ keeps the value it was given.
    sessionManagerConfiguration.maximumResponseBytes =
            std::max(sessionManagerConfiguration.maximumResponseBytes, kMaxLocalImageBytes);
    // Created last, with the final configuration and the recorder chosen above; its delegate is
    // set in create().
    sessionManager_ =
            PelmarURLSessionManager::create(std::move(sessionManagerConfiguration), speedRecorder_);
}

PelmarRemoteImageManager::~PelmarRemoteImageManager() {
    // Runs when the last reference goes; the session is invalidated and its in-flight tasks
    // cancelled.
    sessionManager_->invalidateSessionAndCancelTasks();
}

// Control.

void PelmarRemoteImageManager::cancelTaskWithUUID(const std::string& uuid, bool storeResumeData) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    concurrentOperationQueue_->scheduleOperation(
            [weak, uuid, storeResumeData] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                std::optional<PelmarResume> resume;
                // A resume slot is passed only when storing was asked for, so the registry fills
                // one only then.
                const auto task =
                        self->registry_->cancel(uuid, storeResumeData ? &resume : nullptr);
                // The record is stored under the task's URL. A task that is not a download task,
                // or that has no URL, stores nothing.
                if (resume) {
                    if (auto download =
                                std::dynamic_pointer_cast<PelmarRemoteImageDownloadTask>(task)) {
                        if (const auto url = download->URL()) {
                            self->storeResumeData(*resume, *url);
                        }
                    }
                }
            },
            kPelmarOperationQueuePriorityHigh);
}

void PelmarRemoteImageManager::cancelAllTasks(bool storeResumeData) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    concurrentOperationQueue_->scheduleOperation(
            [weak, storeResumeData] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Each uuid gets its own cancel operation, queued from inside this one, instead of
                // being cancelled inline.
                for (const auto& uuid : self->registry_->uuids()) {
                    self->cancelTaskWithUUID(uuid, storeResumeData);
                }
            },
            kPelmarOperationQueuePriorityHigh);
}

void PelmarRemoteImageManager::setPriority(PelmarRemoteImageManagerPriority priority,
                                           const std::string& uuid) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    concurrentOperationQueue_->scheduleOperation(
            [weak, uuid, priority] {
                if (auto self = weak.lock()) {
                    // An unknown uuid is ignored.
                    if (auto task = self->registry_->taskForUUID(uuid)) {
                        task->setPriority(priority);
                    }
                }
            },
            kPelmarOperationQueuePriorityHigh);
}

void PelmarRemoteImageManager::setProgressImageCallback(PelmarImageCompletion progressImage,
                                                        const std::string& uuid) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    concurrentOperationQueue_->scheduleOperation(
            [weak, uuid, progressImage = std::move(progressImage)] {
                if (auto self = weak.lock()) {
                    // Only download tasks take a progress image block; unknown uuids and other
                    // kinds of task are ignored.
                    if (auto task = std::dynamic_pointer_cast<PelmarRemoteImageDownloadTask>(
                                self->registry_->taskForUUID(uuid))) {
                        task->setProgressImageBlock(uuid, progressImage);
                    }
                }
            },
            kPelmarOperationQueuePriorityHigh);
}

// Configuration.

void PelmarRemoteImageManager::applySetting(std::function<void(PelmarRemoteImageManager&)> change,
                                            SetterCompletion completion) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    // The change runs later, off the caller's thread. The completion runs even when the manager is
    // already gone, so a caller waiting on it is still released.
    dispatch::Queue::global()->async(
            [weak, change = std::move(change), completion = std::move(completion)] {
                if (auto self = weak.lock()) {
                    change(*self);
                }
                if (completion) {
                    completion();
                }
            });
}

void PelmarRemoteImageManager::setValueForHTTPHeaderField(std::optional<std::string> value,
                                                          std::string field) {
    applySetting(
            [value = std::move(value), field = std::move(field)](PelmarRemoteImageManager& self) {
                self.settings_->update([&](ImageManagerSettings& settings) {
                    auto& fields = settings.httpHeaderFields;
                    // Names are compared with headerNameEquals. nullopt removes a match; a match
                    // gets the new value in place, keeping its original spelling; otherwise the
                    // field is appended. Example: setting "accept" while "Accept" is present
                    // replaces the value under "Accept".
                    const auto found = std::find_if(
                            fields.begin(), fields.end(),
                            [&](const auto& f) { return net::headerNameEquals(f.first, field); });
                    if (!value) {
                        if (found != fields.end()) {
                            fields.erase(found);
                        }
                    } else if (found != fields.end()) {
                        found->second = *value;
                    } else {
                        fields.emplace_back(field, *value);
                    }
                });
            },
            {});
}

void PelmarRemoteImageManager::setMaxNumberOfConcurrentOperations(unsigned maximum,
                                                                  SetterCompletion completion) {
    applySetting(
            [maximum](PelmarRemoteImageManager& self) {
                // std::max turns 0 into 1, so the queue always runs at least one operation.
                self.concurrentOperationQueue_->setMaxConcurrentOperations(std::max(1u, maximum));
            },
            std::move(completion));
}

void PelmarRemoteImageManager::setMaxNumberOfConcurrentDownloads(unsigned maximum,
                                                                 SetterCompletion completion) {
    applySetting(
            [maximum](PelmarRemoteImageManager& self) {
                // Likewise, at least one download.
                self.urlSessionTaskQueue_->setMaxNumberOfConcurrentDownloads(std::max(1u, maximum));
            },
            std::move(completion));
}

// A setter that puts its value into the settings; the value it replaces goes with the snapshot
// that held it.
#define PELMAR_MANAGER_SETTER(Method, Type, member)                                            \
    void PelmarRemoteImageManager::Method(Type value, SetterCompletion completion) {           \
        applySetting(                                                                          \
                [value = std::move(value)](PelmarRemoteImageManager& self) {                   \
                    self.settings_->update(                                                    \
                            [&](ImageManagerSettings& settings) { settings.member = value; }); \
                },                                                                             \
                std::move(completion));                                                        \
    }

// Each line below defines Method(value, completion), which stores the value in that settings
// member through applySetting.
PELMAR_MANAGER_SETTER(setEstimatedRemainingTimeThresholdForProgressiveDownloads,
                      double,
                      estimatedRemainingTimeThreshold)
PELMAR_MANAGER_SETTER(setProgressThresholds, std::vector<float>, progressThresholds)
PELMAR_MANAGER_SETTER(setProgressiveRendersShouldBlur, bool, shouldBlurProgressive)
PELMAR_MANAGER_SETTER(setProgressiveRendersMaxProgressiveRenderSize,
                      PelmarSize,
                      maxProgressiveRenderSize)
PELMAR_MANAGER_SETTER(setHighQualityBPSThreshold, float, highQualityBPSThreshold)
PELMAR_MANAGER_SETTER(setLowQualityBPSThreshold, float, lowQualityBPSThreshold)
PELMAR_MANAGER_SETTER(setShouldUpgradeLowQualityImages, bool, shouldUpgradeLowQualityImages)
PELMAR_MANAGER_SETTER(setMetricsCallback, MetricsCallback, metricsCallback)
PELMAR_MANAGER_SETTER(setAuthenticationChallenge,
                      AuthenticationChallengeHandler,
                      authenticationChallengeHandler)

#undef PELMAR_MANAGER_SETTER

void PelmarRemoteImageManager::setRequestConfiguration(RequestConfigurationHandler handler) {
    // No completion is passed, so applySetting skips that step.
    applySetting(
            [handler = std::move(handler)](PelmarRemoteImageManager& self) {
                self.settings_->update([&](ImageManagerSettings& settings) {
                    settings.requestConfigurationHandler = handler;
                });
            },
            {});
}

void PelmarRemoteImageManager::setRetryStrategyCreationBlock(RetryStrategyCreationBlock block) {
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    // Goes through the operation queue at high priority rather than applySetting, and has no
    // completion.
    concurrentOperationQueue_->scheduleOperation(
            [weak, block = std::move(block)] {
                if (auto self = weak.lock()) {
                    self->settings_->update([&](ImageManagerSettings& settings) {
                        settings.retryStrategyCreationBlock = block;
                    });
                }
            },
            kPelmarOperationQueuePriorityHigh);
}

// Session events.

std::shared_ptr<PelmarRemoteImageDownloadTask> PelmarRemoteImageManager::downloadTaskFor(
        const PelmarDataTask& task) {
    // A null data task has no download task.
    if (!task) {
        return nullptr;
    }
    // The request's properties hold a weak holder under kPelmarRemoteImageWeakTaskKey. The static
    // cast relies on the value under that key always being a PelmarRemoteImageWeakTask.
    const auto& properties = task->originalRequest().properties;
    const auto found = properties.find(kPelmarRemoteImageWeakTaskKey);
    if (found == properties.end()) {
        return nullptr;
    }
    const auto holder = std::static_pointer_cast<const PelmarRemoteImageWeakTask>(found->second);
    // Null once the task is gone, or when the holder points at another kind of task.
    return std::dynamic_pointer_cast<PelmarRemoteImageDownloadTask>(holder->task.lock());
}

void PelmarRemoteImageManager::didReceiveData(const std::string& data, const PelmarDataTask& task) {
    // Data for requests without a holder, or whose task is gone, is dropped.
    if (auto imageTask = downloadTaskFor(task)) {
        imageTask->didReceiveData(data, task);
    }
}

void PelmarRemoteImageManager::didReceiveResponse(
        const std::shared_ptr<const net::HTTPURLResponse>& response, const PelmarDataTask& task) {
    // The same lookup as for data; a response with no living download task is dropped.
    if (auto imageTask = downloadTaskFor(task)) {
        imageTask->didReceiveResponse(response, task);
    }
}

void PelmarRemoteImageManager::didCollectMetrics(const net::URLSessionTaskMetrics& metrics,
                                                 const std::string& url) {
    // From a snapshot, called without any lock: a slow host handler stalls nothing here.
    const auto settings = settings_->current();
    if (settings->metricsCallback) {
        settings->metricsCallback(url, metrics);
    }
}

void PelmarRemoteImageManager::didReceiveAuthenticationChallenge(
        const net::URLAuthenticationChallenge& challenge,
        const PelmarDataTask& task,
        net::URLSessionChallengeCompletion completion) {
    // From a snapshot, called without any lock: a handler that asks its user, or calls back
    // into the manager, stalls nothing here.
    const auto settings = settings_->current();
    if (settings->authenticationChallengeHandler) {
        settings->authenticationChallengeHandler(task, challenge, std::move(completion));
    } else {
        // With no handler, the session handles the challenge itself and no credential is given.
        completion(net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
}

}  // namespace pelmar
