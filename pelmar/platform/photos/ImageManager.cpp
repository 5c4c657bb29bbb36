/*
 * Turns requests for an asset's picture into handler calls. requestImage registers an id in
 * pending_ and builds one job that may decode a small degraded version, brings a cloud file onto
 * the device, decodes the final size, and posts each result through deliver, which drops it once
 * the id has left pending_. Asynchronous jobs go through schedule and runScheduled, which keep at
 * most maxDecoders() of them on the global queue and queue the rest. produce looks in an LRU cache
 * (cache_ plus recency_, bounded by kCacheBytes) before decoding under the shared DecodeBudget,
 * and startCachingImages fills that cache until cachingGeneration_ changes.
 */
#include "pelmar/platform/photos/ImageManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/image/DecodeBudget.h"
#include "pelmar/platform/photos/internal/PictureScaler.h"

namespace pelmar::photos {

namespace {

// The degraded version: small and quick (a JPEG then decodes at 1/8).
constexpr double kDegradedSide = 128;

// A bitmap's byte count is its cost both when stored and when evicted, so cacheBytes_ always
// equals the sum over cache_.
std::size_t costOf(const image::Bitmap& bitmap) {
    return bitmap.byteCount();
}

// Decodes of one manager running at once: more would only wait on each other and on memory.
int maxDecoders() {
    // Computed once per process; hardware_concurrency() may report 0, which the clamp turns into
    // 2, and a 12-core machine gets 8.
    static const int count =
            std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
    return count;
}

}  // namespace

// The budget counts 4-byte pixels.
ImageManager::ImageManager()
    : budget_(std::make_unique<image::DecodeBudget>(kDecodeBytes / 4,
                                                    image::DecodeBudget::kProcessLongestWait)) {}

// Defined here, where DecodeBudget is a complete type, so the unique_ptr in budget_ can destroy
// it.
ImageManager::~ImageManager() = default;

// Made on first call and kept until exit; it is a shared_ptr because the jobs call
// shared_from_this().
const std::shared_ptr<ImageManager>& ImageManager::defaultManager() {
    static const std::shared_ptr<ImageManager> manager = std::make_shared<ImageManager>();
    return manager;
}

// Sizes are rounded to whole pixels, so 127.6 and 128.4 both give width 128 and share an entry;
// the revision makes an edited asset miss its old pictures, and the degraded flag keeps quick
// versions apart from final ones of the same size.
ImageManager::Key ImageManager::keyFor(const Asset& asset,
                                       PixelSize size,
                                       ImageContentMode mode,
                                       bool degraded) const {
    return Key{asset.localIdentifier(),
               asset.revision(),
               static_cast<int>(std::lround(size.width)),
               static_cast<int>(std::lround(size.height)),
               mode,
               degraded};
}

// On a hit the key moves to the front of recency_; splice keeps the iterator stored in cache_
// valid. A miss gives nullptr.
std::shared_ptr<image::Bitmap> ImageManager::cached(const Key& key) {
    MutexLock lock(mutex_);
    auto found = cache_.find(key);
    if (found == cache_.end()) {
        return nullptr;
    }
    recency_.splice(recency_.begin(), recency_, found->second.second);
    return found->second.first;
}

// Inserts at the front of recency_ and evicts from the back until the total fits: with 30 MiB
// cached, a 4 MiB picture gives 34 MiB and the oldest entries go until at most 32 MiB remain.
void ImageManager::store(const Key& key, const std::shared_ptr<image::Bitmap>& bitmap) {
    const std::size_t cost = costOf(*bitmap);
    // Checked before locking; a bitmap above kLargestCachedBytes is still returned to its caller,
    // just not kept.
    if (cost > kLargestCachedBytes) {
        return;  // one huge picture would push everything else out
    }
    MutexLock lock(mutex_);
    // Two jobs may decode the same key at once; the first stored wins, so each key is counted once
    // in cacheBytes_.
    if (cache_.contains(key)) {
        return;
    }
    recency_.push_front(key);
    cache_.emplace(key, std::make_pair(bitmap, recency_.begin()));
    cacheBytes_ += cost;
    // The new entry is never evicted itself: it sits at the front and is at most 16 MiB against a
    // 32 MiB limit.
    while (cacheBytes_ > kCacheBytes && !recency_.empty()) {
        auto victim = cache_.find(recency_.back());
        cacheBytes_ -= costOf(*victim->second.first);
        cache_.erase(victim);
        recency_.pop_back();
    }
}

// The cache is checked without holding the lock through the decode, so two requests for the same
// key may both decode; only successful bitmaps are stored, so an error is retried next time.
std::pair<std::shared_ptr<image::Bitmap>, std::optional<Error>> ImageManager::produce(
        const Asset& asset, const Key& key) {
    if (auto hit = cached(key)) {
        return {hit, std::nullopt};
    }
    {
        MutexLock lock(mutex_);
        ++counters_.decodes;
    }
    const bool fill = key.mode == ImageContentMode::AspectFill;
    const auto result =
            asset.mediaType() == AssetMediaType::Video
                    ? internal::decodeMovieFrame(asset.file(), key.width, key.height, fill)
                    : internal::decodePicture(asset.file(), key.width, key.height, fill, *budget_);
    if (result.bitmap) {
        store(key, result.bitmap);
    }
    return {result.bitmap, result.error};
}

// Joins the identifier and the file path with a newline.
std::string ImageManager::downloadKey(const Asset& asset) {
    return asset.localIdentifier() + '\n' + asset.file().string();
}

// True until the request is cancelled or its last result is delivered.
bool ImageManager::live(ImageRequestID request) {
    MutexLock lock(mutex_);
    return pending_.contains(request);
}

// The pending check and the erase happen under one lock, so after a last delivery or a cancel no
// later post reaches the handler; the handler itself runs with the mutex released.
void ImageManager::deliver(ImageRequestID request,
                           const ResultHandler& handler,
                           std::shared_ptr<image::Bitmap> bitmap,
                           ImageResultInfo info,
                           bool last) {
    // Checked on the delivering thread, so that a cancel made before never sees a call.
    {
        MutexLock lock(mutex_);
        if (!pending_.contains(request)) {
            return;
        }
        if (last) {
            pending_.erase(request);
        }
    }
    if (handler) {
        handler(std::move(bitmap), info);
    }
}

ImageRequestID ImageManager::requestImage(const AssetPtr& asset,
                                          PixelSize targetSize,
                                          ImageContentMode contentMode,
                                          const ImageRequestOptions& options,
                                          ResultHandler handler) {
    ImageRequestID request;
    {
        MutexLock lock(mutex_);
        request = nextRequest_++;
        // Ids stay above 0, the value of kInvalidImageRequestID.
        if (nextRequest_ <= 0) {
            nextRequest_ = 1;
        }
        pending_.insert(request);
        ++counters_.requests;
    }
    // Opportunistic 1024x768 has longer side 1024 > 512, so a degraded picture comes first;
    // FastFormat above 128 pixels gets only the degraded one, while FastFormat 100x100 decodes its
    // full size directly.
    const bool degradedFirst =
            options.deliveryMode == ImageRequestOptions::DeliveryMode::Opportunistic
            && std::max(targetSize.width, targetSize.height) > kDegradedThreshold;
    const bool fastOnly = options.deliveryMode == ImageRequestOptions::DeliveryMode::FastFormat
                          && std::max(targetSize.width, targetSize.height) > kDegradedSide;
    // The job holds a shared_ptr to the manager, so the manager outlives every queued job.
    auto work = [self = shared_from_this(), asset, targetSize, contentMode, degradedFirst, fastOnly,
                 request, handler, synchronous = options.synchronous,
                 network = options.networkAccessAllowed, progress = options.progressHandler] {
        // Synchronous requests deliver on the running thread; others post each result to the main
        // queue, where deliver checks the id again.
        auto post = [&](std::shared_ptr<image::Bitmap> bitmap, ImageResultInfo info, bool last) {
            if (synchronous) {
                self->deliver(request, handler, std::move(bitmap), std::move(info), last);
                return;
            }
            dispatch::Queue::main()->async([self, request, handler, bitmap, info, last] {
                self->deliver(request, handler, bitmap, info, last);
            });
        };
        // A synchronous job runs before its id is returned, so it cannot have been cancelled yet.
        if (!synchronous && !self->live(request)) {
            return;  // cancelled while it waited for a decoder
        }
        if (!asset) {
            post(nullptr,
                 {false,
                  Error{std::string(kPhotosErrorDomain), kPhotosErrorInvalidResource, "no asset"}},
                 true);
            return;
        }
        if (degradedFirst || fastOnly) {
            // A 1024x768 target gives scale 0.125 and a 128x96 degraded picture.
            const double scale = kDegradedSide / std::max(targetSize.width, targetSize.height);
            const PixelSize small{targetSize.width * scale, targetSize.height * scale};
            auto [bitmap, error] =
                    self->produce(*asset, self->keyFor(*asset, small, contentMode, true));
            // An error in the degraded decode ends the request, as does FastFormat after its only
            // delivery.
            if (fastOnly || error) {
                post(bitmap, {false, error}, true);
                return;
            }
            // Not last, so the id stays pending for the final picture.
            post(bitmap, {true, std::nullopt}, false);
            // Stops before the download and full decode when the request was cancelled meanwhile.
            if (!self->live(request)) {
                return;
            }
        }
        if (auto refused = self->download(*asset, request, network, progress)) {
            post(nullptr, {false, refused}, true);
            return;
        }
        auto [bitmap, error] =
                self->produce(*asset, self->keyFor(*asset, targetSize, contentMode, false));
        post(bitmap, {false, error}, true);
    };
    // A synchronous request runs on the caller's thread and does not count against maxDecoders().
    if (options.synchronous) {
        work();
    } else {
        schedule(std::move(work));
    }
    return request;
}

// Reads the file in kCloudChunkBytes pieces, checking for a cancel before each: a 40 KiB file
// reports 0.4, 0.8 and 1.0. An empty file reads nothing and is marked downloaded at once.
std::optional<Error> ImageManager::download(const Asset& asset,
                                            ImageRequestID request,
                                            bool networkAccessAllowed,
                                            const ImageProgressHandler& progress) {
    if (!asset.isInCloud()) {
        return std::nullopt;
    }
    {
        MutexLock lock(mutex_);
        if (downloaded_.contains(downloadKey(asset))) {
            return std::nullopt;
        }
    }
    if (!networkAccessAllowed) {
        return Error{
                std::string(kPhotosErrorDomain), kPhotosErrorNetworkAccessRequired,
                asset.localIdentifier() + " is in the cloud and network access is not allowed"};
    }
    // The cloud copy is the library's file: it arrives piece by piece.
    std::ifstream in(asset.file(), std::ios::binary);
    std::error_code ec;
    const auto total = std::filesystem::file_size(asset.file(), ec);
    // Either the open or the size query failed.
    if (!in || ec) {
        return Error{std::string(kPhotosErrorDomain), kPhotosErrorInvalidResource,
                     "cannot download " + asset.file().string()};
    }
    std::vector<char> chunk(kCloudChunkBytes);
    std::uintmax_t received = 0;
    while (received < total) {
        if (!live(request)) {
            return Error{std::string(kPhotosErrorDomain), kPhotosErrorInvalidResource,
                         "the request was cancelled"};
        }
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = in.gcount();
        // A file shorter than its reported size ends here instead of looping forever.
        if (got <= 0) {
            return Error{std::string(kPhotosErrorDomain), kPhotosErrorInvalidResource,
                         "cannot download " + asset.file().string()};
        }
        received += static_cast<std::uintmax_t>(got);
        if (progress) {
            progress(static_cast<double>(received) / static_cast<double>(total));
        }
    }
    // Inserting into a set twice is harmless if two requests download the same asset together.
    MutexLock lock(mutex_);
    downloaded_.insert(downloadKey(asset));
    return std::nullopt;
}

// With maxDecoders() at 4, a fifth job goes to waiting_ and takes no thread until a running one
// finishes.
void ImageManager::schedule(std::function<void()> work) {
    {
        MutexLock lock(mutex_);
        if (running_ >= maxDecoders()) {
            waiting_.push_back(std::move(work));
            return;
        }
        ++running_;
    }
    dispatch::Queue::global()->async([self = shared_from_this(), work = std::move(work)]() mutable {
        self->runScheduled(std::move(work));
    });
}

// After each job the same thread takes the next waiting one, so running_ only drops when waiting_
// is empty; the lock lasts to the end of each pass and is released before work runs.
void ImageManager::runScheduled(std::function<void()> work) {
    for (;;) {
        if (work) {
            work();
        }
        MutexLock lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        work = std::move(waiting_.front());
        waiting_.pop_front();
    }
}

// Erasing the id makes live() false and deliver drop later results; a job already running
// continues to its next live() check. An unknown id only counts.
void ImageManager::cancelImageRequest(ImageRequestID request) {
    MutexLock lock(mutex_);
    ++counters_.cancels;
    pending_.erase(request);
}

// The generation taken here is compared before each asset, so a later stop ends the loop before
// the next decode; a decode already running still finishes.
void ImageManager::startCachingImages(const std::vector<AssetPtr>& assets,
                                      PixelSize targetSize,
                                      ImageContentMode contentMode) {
    int64_t generation;
    {
        MutexLock lock(mutex_);
        ++counters_.cachingStarts;
        generation = cachingGeneration_;
    }
    dispatch::Queue::global()->async(
            [self = shared_from_this(), assets, targetSize, contentMode, generation] {
                for (const auto& asset : assets) {
                    {
                        MutexLock lock(self->mutex_);
                        if (self->cachingGeneration_ != generation) {
                            return;
                        }
                    }
                    // A null asset stays off the device and is skipped.
                    bool onDevice = asset && !asset->isInCloud();
                    if (asset && !onDevice) {
                        MutexLock lock(self->mutex_);
                        onDevice = self->downloaded_.contains(downloadKey(*asset));
                    }
                    // Caching never downloads: a cloud asset waits for a request.
                    if (onDevice) {
                        self->produce(*asset, self->keyFor(*asset, targetSize, contentMode, false));
                    }
                }
            });
}

void ImageManager::stopCachingImagesForAllAssets() {
    MutexLock lock(mutex_);
    ++counters_.cachingStops;
    // A later start takes the new value and is not stopped by this call.
    ++cachingGeneration_;
}

void ImageManager::requestAVAsset(
        const AssetPtr& asset, std::function<void(std::optional<std::filesystem::path>)> handler) {
    VideoRequestOptions options;
    options.networkAccessAllowed = true;
    requestAVAsset(asset, options, std::move(handler));
}

void ImageManager::requestAVAsset(
        const AssetPtr& asset,
        const VideoRequestOptions& options,
        std::function<void(std::optional<std::filesystem::path>)> handler) {
    // Every answer, including the immediate ones, reaches the handler on the main queue.
    auto answer = [handler = std::move(handler)](std::optional<std::filesystem::path> file) {
        dispatch::Queue::main()->async([handler, file = std::move(file)] {
            if (handler) {
                handler(file);
            }
        });
    };
    if (!asset || asset->mediaType() != AssetMediaType::Video) {
        answer(std::nullopt);
        return;
    }
    // Registers an id only so that download's live() checks pass; it is never returned to the
    // caller, and it is erased once the download ends.
    ImageRequestID request;
    {
        MutexLock lock(mutex_);
        request = nextRequest_++;
        pending_.insert(request);
    }
    // A cloud video comes down off the main thread, as a picture does.
    dispatch::Queue::global()->async(
            [self = shared_from_this(), asset, options, request, answer = std::move(answer)] {
                const auto refused = self->download(*asset, request, options.networkAccessAllowed,
                                                    options.progressHandler);
                {
                    MutexLock lock(self->mutex_);
                    self->pending_.erase(request);
                }
                // A refused or failed download gives no file.
                answer(refused ? std::nullopt : std::optional(asset->file()));
            });
}

// Hands out the file path of a picture asset without decoding or downloading anything; other kinds
// and null give no file.
void ImageManager::requestContentEditingInput(
        const AssetPtr& asset, std::function<void(std::optional<std::filesystem::path>)> handler) {
    std::optional<std::filesystem::path> file;
    if (asset && asset->mediaType() == AssetMediaType::Image) {
        file = asset->file();
    }
    dispatch::Queue::main()->async([handler = std::move(handler), file] {
        if (handler) {
            handler(file);
        }
    });
}

// Reuses requestImage with the live options; the movie and the still's size are the asset's, taken
// at request time, not the target size.
ImageRequestID ImageManager::requestLivePhoto(
        const AssetPtr& asset,
        PixelSize targetSize,
        ImageContentMode contentMode,
        const LivePhotoRequestOptions& liveOptions,
        std::function<void(std::optional<LivePhoto>)> handler) {
    ImageRequestOptions options;
    options.deliveryMode = liveOptions.deliveryMode;
    options.networkAccessAllowed = liveOptions.networkAccessAllowed;
    options.progressHandler = liveOptions.progressHandler;
    const auto movie = asset ? asset->pairedVideo() : std::nullopt;
    const PixelSize size =
            asset ? PixelSize{double(asset->pixelWidth()), double(asset->pixelHeight())}
                  : PixelSize{};
    return requestImage(asset, targetSize, contentMode, options,
                        [handler = std::move(handler), movie, size](
                                std::shared_ptr<image::Bitmap> still, const ImageResultInfo&) {
                            if (!handler) {
                                return;
                            }
                            // The result info is ignored, so an opportunistic large request calls
                            // the handler for the degraded still too; a failed still or a missing
                            // movie gives none.
                            if (!still || !movie) {
                                handler(std::nullopt);
                                return;
                            }
                            handler(LivePhoto{std::move(still), *movie, size});
                        });
}

// Returns a copy taken under the lock.
ImageManager::Counters ImageManager::counters() const {
    MutexLock lock(mutex_);
    return counters_;
}

}  // namespace pelmar::photos
