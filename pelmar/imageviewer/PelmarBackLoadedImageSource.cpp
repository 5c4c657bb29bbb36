/*
 * Loads a high-resolution image behind a placeholder. create builds the source around the initial
 * image and at once starts a download of the hi-res URL through the shared image manager. The
 * answer reaches finished on the main thread, which records it under mutex_, calls the completion
 * and then posts NOTE_HI_RES_IMG_DOWNLOADED tagged with the source's id, so observers can tell one
 * source from another. The accessors let a page that starts listening late read what has already
 * arrived.
 */
#include "pelmar/imageviewer/PelmarBackLoadedImageSource.h"

#include <atomic>

#include "pelmar/imageloader/PelmarRemoteImageManager.h"
#include "pelmar/imageviewer/PelmarImageViewerConstants.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/NotificationCenter.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar {

namespace {

// Ids are unique within the process: the atomic pre-increment gives the first source
// "backloaded-1" and the next "backloaded-2", even when sources are made on different threads.
std::string nextSourceId() {
    static std::atomic<uint64_t> counter{0};
    return "backloaded-" + std::to_string(++counter);
}

}  // namespace

std::shared_ptr<PelmarBackLoadedImageSource> PelmarBackLoadedImageSource::create(
        PelmarImage initialImage, std::string hiResURL, Completion onCompletion) {
    auto source = std::make_shared<PelmarBackLoadedImageSource>(
            Private{}, std::move(initialImage), std::move(hiResURL), std::move(onCompletion));
    // The download starts only after make_shared, because loadHighFidelityImage needs
    // weak_from_this, which is empty until a shared_ptr owns the object.
    source->loadHighFidelityImage();
    return source;
}

PelmarBackLoadedImageSource::PelmarBackLoadedImageSource(Private,
                                                         PelmarImage image,
                                                         std::string url,
                                                         Completion completion)
    : image_(std::move(image)),
      url_(std::move(url)),
      sourceId_(nextSourceId()),
      onCompletion_(std::move(completion)) {}

void PelmarBackLoadedImageSource::loadHighFidelityImage() {
    // The callback holds only a weak pointer, so a source dropped before the answer comes is not
    // kept alive and its result is discarded.
    std::weak_ptr<PelmarBackLoadedImageSource> weak = weak_from_this();
    PelmarRemoteImageManager::sharedImageManager()->downloadImageWithURL(
            url_, kPelmarImageRequestOptionNone, kPelmarRemoteImageManagerPriorityDefault, nullptr,
            nullptr, [weak](const PelmarImageResult& result) {
                auto deliver = [weak, result] {
                    if (auto self = weak.lock()) {
                        self->finished(result);
                    }
                };
                if (dispatch::isMainThread()) {
                    deliver();
                } else {
                    dispatch::Queue::main()->async(deliver);
                }
            });
}

void PelmarBackLoadedImageSource::finished(const PelmarImageResult& result) {
    // A missing result gives neither a still nor an animation; the animated form is taken only
    // when the alternative representation is a PelmarCachedAnimatedImage.
    const PelmarImage image = result ? result->image() : nullptr;
    const auto animated = result ? std::dynamic_pointer_cast<PelmarCachedAnimatedImage>(
                                  result->alternativeRepresentation())
                                 : nullptr;
    // The completion is copied under the lock and called after it is released, so a completion
    // that calls back into the accessors or setOnCompletion does not block on mutex_.
    Completion completion;
    {
        MutexLock lock(mutex_);
        done_ = true;
        hiResImage_ = image;
        hiResAnimated_ = animated;
        completion = onCompletion_;
    }
    if (completion) {
        if (image) {
            completion(image, std::nullopt);
        } else {
            foundation::Log::write(
                    "PelmarImageViewer: Unable to load high resolution photo via backloading.");
            completion(nullptr, Error{std::string(HI_RES_IMG_ERROR_DOMAIN), HI_RES_IMG_ERROR_CODE,
                                      "Failed to download an image for high resolution url "
                                              + foundation::redactedURL(url_)});
        }
    }
    // The note carries the animation if there is one, else the still, else no object; the source
    // id in userInfo lets each page ignore notes meant for other sources.
    Json info = {{std::string(kPelmarHiResSourceKey), sourceId_}};
    auto& center = foundation::NotificationCenter::defaultCenter();
    if (animated) {
        center.post(NOTE_HI_RES_IMG_DOWNLOADED, animated, info);
    } else if (image) {
        center.post(NOTE_HI_RES_IMG_DOWNLOADED, image, info);
    } else {
        center.post(NOTE_HI_RES_IMG_DOWNLOADED, info);
    }
}

PelmarBackLoadedImageSource::Completion PelmarBackLoadedImageSource::onCompletion() {
    MutexLock lock(mutex_);
    return onCompletion_;
}

void PelmarBackLoadedImageSource::setOnCompletion(Completion completion) {
    MutexLock lock(mutex_);
    onCompletion_ = std::move(completion);
}

bool PelmarBackLoadedImageSource::isHiResDone() {
    MutexLock lock(mutex_);
    return done_;
}

PelmarImage PelmarBackLoadedImageSource::hiResImage() {
    MutexLock lock(mutex_);
    return hiResImage_;
}

std::shared_ptr<PelmarCachedAnimatedImage> PelmarBackLoadedImageSource::hiResAnimatedImage() {
    MutexLock lock(mutex_);
    return hiResAnimated_;
}

}  // namespace pelmar
