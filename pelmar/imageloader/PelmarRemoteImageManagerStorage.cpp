/*
 * Turns cached or downloaded objects into images and stores them, and runs processor requests on
 * top of an inner download. process() starts an inner request for the source URL and records its
 * id on the processor task. processed() runs the caller's processor on that result, answers the
 * registry, and caches the output encoded as JPEG or PNG. Reads try memory first and then disk,
 * and every read or write passes through materializeAndCacheObject. That method decodes bytes or
 * asks the provider for an alternative representation, fills the shared memory container under its
 * own lock, writes the disk copy with any max-age, and removes entries that make no image.
 */
#include "pelmar/imageloader/PelmarDecodedImage.h"
#include "pelmar/imageloader/PelmarRemoteImageCacheKeys.h"
#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/imageloader/internal/ImageRequest.h"
#include "pelmar/imageloader/internal/ImageRequestRegistry.h"
#include "pelmar/platform/dispatch/Clock.h"

// Processing and storage: processor requests, cache keys and resume data, the cache reads and
// the step that turns a cached or downloaded object into an image and stores it.

namespace pelmar {

using imageloader::internal::managerError;

void PelmarRemoteImageManager::process(const std::shared_ptr<Request>& request) {
    const auto task = std::dynamic_pointer_cast<PelmarRemoteImageProcessorTask>(
            registry_->taskForKey(request->key));
    // Returns once the task already has an inner request id, so a repeated call for the same task
    // does not start a second download.
    if (!task || task->downloadTaskUUID()) {
        return;
    }
    // The inner request is made without the registry lock: it takes that lock itself.
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    // The inner request uses the same URL and options plus AlwaysAsynchronous, and its result
    // comes back to processed() together with the outer request.
    const auto inner = downloadImageWithURL(
            request->url, request->options | kPelmarImageRequestOptionAlwaysAsynchronous,
            [weak, request](const PelmarImageResult& result) {
                if (auto self = weak.lock()) {
                    self->processed(request, result);
                }
            });
    if (!inner) {
        return;  // answered at once: processed() already has the result on its way
    }
    // The id is stored before the registry is checked; the second test skips the cancel when
    // another path has already cleared the id.
    task->setDownloadTaskUUID(inner);
    if (!registry_->holds(request->key, task) && task->downloadTaskUUID()) {
        // Every caller left while the inner request was being made.
        task->setDownloadTaskUUID(std::nullopt);
        cancelTaskWithUUID(*inner);
    }
}

void PelmarRemoteImageManager::processed(const std::shared_ptr<Request>& request,
                                         const PelmarImageResult& inner) {
    // All callers may have left; with no task under the key, the result is dropped.
    if (!registry_->taskForKey(request->key)) {
        return;
    }
    // An inner error is passed on as it is; a success without an image becomes NoImageToProcess.
    if (inner->error() || !inner->image()) {
        registry_->callCompletions(
                request->key, nullptr, nullptr, false, inner->response(),
                inner->error() ? inner->error() : managerError(kPelmarImageErrorNoImageToProcess),
                true);
        return;
    }
    uint64_t cost = 0;
    // The processor may report an extra cost, which is added to the memory cost when the image is
    // stored.
    PelmarImage image = request->processor(inner, &cost);
    const std::optional<Error> error =
            image ? std::nullopt
                  : std::optional<Error>(managerError(kPelmarImageErrorProcessorReturnedNil));
    // The callers are answered before the processed image is stored.
    registry_->callCompletions(request->key, image, nullptr, false, inner->response(), error,
                               false);
    // Only a non-null image is stored, with an encoded copy for disk: JPEG at quality 1.0 when
    // StoreProcessedAsJPEG is set, PNG otherwise.
    if (image) {
        const auto copy = (request->options & kPelmarImageRequestOptionStoreProcessedAsJPEG) != 0
                                  ? PelmarDecodedImage::JPEGRepresentation(*image, 1.0)
                                  : PelmarDecodedImage::PNGRepresentation(*image);
        materializeAndCacheObject(PelmarCacheObject(image), copy, cost, std::nullopt, request->url,
                                  request->key, request->options, nullptr, nullptr);
    }
    registry_->callCompletions(request->key, image, nullptr, false, inner->response(), error, true);
}

// Cache.

std::optional<std::string> PelmarRemoteImageManager::cacheKeyForURL(
        const std::optional<std::string>& url, const std::string& processorKey) {
    return PelmarRemoteImageCacheKeys::cacheKeyForURL(url, processorKey);
}

std::optional<std::string> PelmarRemoteImageManager::resumeCacheKeyForURL(
        const std::optional<std::string>& url) {
    return PelmarRemoteImageCacheKeys::resumeCacheKeyForURL(url);
}

void PelmarRemoteImageManager::storeResumeData(const PelmarResume& resume, const std::string& url) {
    // Resume data is kept only on disk, under the URL's resume key; download() removes it the next
    // time it reads it.
    cache_->setObjectOnDisk(PelmarRemoteImageCacheKeys::encodeResume(resume),
                            *resumeCacheKeyForURL(url));
}

void PelmarRemoteImageManager::objectForKey(const std::string& key,
                                            PelmarImageRequestOptions options,
                                            PelmarCacheLookupCompletion completion) {
    objectForURL(std::nullopt, std::string(), key, options, std::move(completion));
}

void PelmarRemoteImageManager::objectForURL(const std::optional<std::string>& url,
                                            const std::string& processorKey,
                                            const std::optional<std::string>& key,
                                            PelmarImageRequestOptions options,
                                            PelmarCacheLookupCompletion completion) {
    // A bypassed cache, or neither URL nor key, reports not found but valid, so lookUp goes on to
    // fetch.
    if ((options & kPelmarImageRequestOptionBypassCache) != 0 || (!url && !key)) {
        completion(false, true, nullptr, nullptr);
        return;
    }
    // An explicit key wins; otherwise the key is derived from the URL and processor key.
    const std::string cacheKey = key ? *key : *cacheKeyForURL(url, processorKey);
    // A memory hit answers on the calling thread before returning; a miss answers later from the
    // disk read's callback.
    if (auto object = cache_->objectFromMemoryForKey(cacheKey)) {
        PelmarImage image;
        PelmarImageRepresentation representation;
        const bool valid = materializeAndCacheObject(PelmarCacheObject(std::move(object)),
                                                     std::nullopt, 0, std::nullopt, std::nullopt,
                                                     cacheKey, options, &image, &representation);
        completion(true, valid, image, representation);
        return;
    }
    std::weak_ptr<PelmarRemoteImageManager> weak = weak_from_this();
    cache_->objectFromDiskForKey(
            cacheKey, [weak, options, completion](const auto&, const std::string& diskKey,
                                                  const std::optional<std::string>& object) {
                auto self = weak.lock();
                // A manager that is gone, or nothing on disk, is reported as not found.
                if (!self || !object) {
                    completion(false, true, nullptr, nullptr);
                    return;
                }
                PelmarImage image;
                PelmarImageRepresentation representation;
                // Disk bytes are decoded under the key the disk read reports and enter the memory
                // tier as a new container.
                const bool valid = self->materializeAndCacheObject(
                        PelmarCacheObject(*object), std::nullopt, 0, std::nullopt, std::nullopt,
                        diskKey, options, &image, &representation);
                completion(true, valid, image, representation);
            });
}

bool PelmarRemoteImageManager::materializeAndCacheObject(
        std::optional<PelmarCacheObject> object,
        const std::optional<std::string>& persistentCopy,
        uint64_t additionalCost,
        std::optional<int64_t> maxAge,
        const std::optional<std::string>& /*url*/,
        const std::string& key,
        PelmarImageRequestOptions options,
        PelmarImage* outImage,
        PelmarImageRepresentation* outAltRep,
        bool persistEncodedBytes,
        std::optional<Error>* outDecodeError) {
    if (!object) {
        return false;
    }
    std::shared_ptr<PelmarRemoteImageMemoryContainer> container;
    std::shared_ptr<const std::string> data;
    PelmarImage image;
    bool writeMemory = false;
    // An existing container is reused: its bytes and any decoded image are read under its lock,
    // and memory is written again only if a new decode fills its image.
    if (const auto* entry =
                std::get_if<std::shared_ptr<PelmarRemoteImageMemoryContainer>>(&*object)) {
        container = *entry;
        if (container) {
            PelmarRemoteLock::Hold lock(container->lock);
            data = container->data;
            image = container->image;
        }
    } else {
        // A given image or raw bytes get a fresh container, which is always written to memory
        // unless the max-age is 0.
        container = std::make_shared<PelmarRemoteImageMemoryContainer>();
        writeMemory = true;
        if (const auto* given = std::get_if<PelmarImage>(&*object)) {
            // For a given image the bytes come only from persistentCopy, so the container may hold
            // an image and no data.
            if (persistentCopy) {
                data = std::make_shared<const std::string>(*persistentCopy);
            }
            image = *given;
            PelmarRemoteLock::Hold lock(container->lock);
            container->image = image;
        } else {
            // Raw bytes are moved into the shared string without a copy.
            data = std::make_shared<const std::string>(std::move(std::get<std::string>(*object)));
        }
        PelmarRemoteLock::Hold lock(container->lock);
        container->data = data;
    }
    if (!container) {
        return false;
    }

    PelmarImageRepresentation representation;
    std::optional<Error> decodeError;
    const bool keepEncoded = (options & kPelmarImageRequestOptionKeepEncoded) != 0;
    // The provider is asked first; when it returns a representation the image is cleared, so
    // callers never get both.
    if ((options & kPelmarImageRequestOptionNoAlternateRepresentation) == 0 && provider_ && data) {
        representation = provider_->alternateRepresentationWithData(*data, options);
    }
    if (representation) {
        image = nullptr;
    } else {
        if (!image && data) {
            // Scaled by the key whether or not a URL came along, so every read of an entry
            // shows it at the same size.
            image = PelmarScaledImageForKey(
                    key, PelmarDecodedImage::decodedImageWithData(
                                 *data, keepEncoded, decodeBudget_.get(), &decodeError));
            // KeepEncoded images are returned but never put into the container, so each read of
            // that entry decodes again.
            if (image && !keepEncoded) {
                PelmarRemoteLock::Hold lock(container->lock);
                // A concurrent read may have decoded it first: every reader keeps that one.
                if (container->image) {
                    image = container->image;
                } else {
                    container->image = image;
                    writeMemory = true;
                }
            }
        }
    }

    // A max-age of 0 stores nothing in either tier, while an absent one stores with no limit; the
    // decoded image is still returned to the caller.
    if (!maxAge || *maxAge != 0) {
        if (writeMemory) {
            PelmarRemoteLock::Hold lock(container->lock);
            // Cost is bytes plus decoded bitmap size plus the caller's extra; e.g. 40,000 bytes, a
            // 1,000,000-byte bitmap and 500 extra give 1,040,500.
            const uint64_t cost = (container->data ? container->data->size() : 0) + additionalCost
                                  + (container->image ? container->image->byteCount() : 0);
            // An age limit applies to a tier only when that tier's TTL is enabled.
            if (memoryCacheTTLIsEnabled_ && maxAge) {
                cache_->setObjectInMemoryWithAgeLimit(container, key, cost,
                                                      static_cast<double>(*maxAge));
            } else {
                cache_->setObjectInMemory(container, key, cost);
            }
        }
        std::optional<std::string> persistent = persistentCopy;
        // Without a given copy, bytes go to disk only when the caller asks, the container was
        // newly written to memory, and the bytes made an image or representation.
        if (!persistent && persistEncodedBytes && data && writeMemory
            && (image || representation)) {
            persistent = *data;
        }
        if (persistent) {
            if (diskCacheTTLIsEnabled_ && maxAge) {
                cache_->setObjectOnDiskWithAgeLimit(std::move(*persistent), key,
                                                    static_cast<double>(*maxAge));
            } else {
                cache_->setObjectOnDisk(std::move(*persistent), key);
            }
        }
    }
    // The out values are written even when the method fails, so callers see null results and any
    // decode error.
    if (outImage != nullptr) {
        *outImage = image;
    }
    if (outAltRep != nullptr) {
        *outAltRep = representation;
    }
    if (outDecodeError != nullptr) {
        *outDecodeError = decodeError;
    }
    if (!representation && !image) {
        // Bytes that found no room to decode are kept: they may well make an image later.
        if (!imageloader::internal::isBusyDecode(decodeError)) {
            // Removes the key from the cache so an unusable entry is not read again.
            cache_->removeObjectForKey(key, nullptr);
        }
        return false;
    }
    return true;
}

void PelmarRemoteImageManager::imageFromCacheWithCacheKey(const std::string& key,
                                                          PelmarImageRequestOptions options,
                                                          PelmarImageCompletion completion) {
    imageFromCacheWithURL(std::nullopt, std::string(), key, options, std::move(completion));
}

void PelmarRemoteImageManager::imageFromCacheWithURL(const std::optional<std::string>& url,
                                                     const std::string& processorKey,
                                                     const std::optional<std::string>& cacheKey,
                                                     PelmarImageRequestOptions options,
                                                     PelmarImageCompletion completion) {
    const double start = dispatch::clock().now();
    // Off the main thread, or with AlwaysAsynchronous, the synchronous memory read is skipped; on
    // the main thread, only a memory hit with an image and no error answers at once, and anything
    // else falls through.
    if ((options & kPelmarImageRequestOptionAlwaysAsynchronous) == 0 && dispatch::isMainThread()) {
        auto result = synchronousImageFromCacheWithURL(url, processorKey, cacheKey, options);
        if (result && result->image() && !result->error()) {
            completion(result);
            return;
        }
    }
    auto queue = callbackQueue_;
    // The completion always runs on the callback queue; a miss gives a CacheHit result with no
    // image and no error, and only an unusable entry sets an error.
    objectForURL(url, processorKey, cacheKey, options,
                 [queue, start, completion](bool /*found*/, bool valid, const PelmarImage& image,
                                            const PelmarImageRepresentation& representation) {
                     auto result = PelmarRemoteImageManagerResult::imageResultWithImage(
                             image, representation, dispatch::clock().now() - start,
                             PelmarImageResultType::CacheHit, std::nullopt, nullptr,
                             valid ? std::nullopt
                                   : std::optional<Error>(
                                           managerError(kPelmarImageErrorUnusableCacheEntry)));
                     queue->async([completion, result] { completion(result); });
                 });
}

PelmarImageResult PelmarRemoteImageManager::synchronousImageFromCacheWithCacheKey(
        const std::string& key, PelmarImageRequestOptions options) {
    return synchronousImageFromCacheWithURL(std::nullopt, std::string(), key, options);
}

PelmarImageResult PelmarRemoteImageManager::synchronousImageFromCacheWithURL(
        const std::optional<std::string>& url,
        const std::string& processorKey,
        const std::optional<std::string>& cacheKey,
        PelmarImageRequestOptions options) {
    // With no URL and no key, a null result is returned rather than a result object.
    if (!url && !cacheKey) {
        return nullptr;
    }
    const double start = dispatch::clock().now();
    const std::string key = cacheKey ? *cacheKey : *cacheKeyForURL(url, processorKey);
    PelmarImage image;
    PelmarImageRepresentation representation;
    bool usable = true;
    // Only memory is read, so an entry held only on disk gives an empty MemoryHit result with no
    // error.
    if (auto object = cache_->objectFromMemoryForKey(key)) {
        usable =
                materializeAndCacheObject(PelmarCacheObject(std::move(object)), std::nullopt, 0,
                                          std::nullopt, url, key, options, &image, &representation);
    }
    return PelmarRemoteImageManagerResult::imageResultWithImage(
            image, representation, dispatch::clock().now() - start,
            PelmarImageResultType::MemoryHit, std::nullopt, nullptr,
            usable ? std::nullopt
                   : std::optional<Error>(managerError(kPelmarImageErrorUnusableCacheEntry)));
}

bool PelmarRemoteImageManager::insertImageDataIntoCache(const std::optional<std::string>& data,
                                                        const std::string& url,
                                                        const std::string& processorKey,
                                                        uint64_t additionalCost) {
    if (!data) {
        return false;
    }
    // The bytes enter as an existing container, so materializeAndCacheObject treats them as
    // already in memory; with KeepEncoded it never sets the image, so no memory entry is written
    // here.
    auto container = std::make_shared<PelmarRemoteImageMemoryContainer>();
    {
        PelmarRemoteLock::Hold lock(container->lock);
        container->data = std::make_shared<const std::string>(*data);
    }
    // The same bytes are passed as persistentCopy, so they go to disk when the max-age allows; the
    // result is true only if they decode or give a representation, otherwise the key is removed.
    return materializeAndCacheObject(
            PelmarCacheObject(std::move(container)), data, additionalCost, std::nullopt, url,
            *cacheKeyForURL(url, processorKey),
            kPelmarImageRequestOptionKeepEncoded | kPelmarImageRequestOptionAlwaysAsynchronous,
            nullptr, nullptr);
}

}  // namespace pelmar
