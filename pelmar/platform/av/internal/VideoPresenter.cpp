#include "pelmar/platform/av/internal/VideoPresenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "pelmar/platform/av/internal/PlaybackDecoder.h"

namespace pelmar::av::internal {

bool VideoPresenter::prepare() {
    MutexLock lock(mutex_);
    return !std::exchange(prepared_, true);
}

bool VideoPresenter::prepared() const {
    MutexLock lock(mutex_);
    return prepared_;
}

bool VideoPresenter::presents(const void* item) const {
    MutexLock lock(mutex_);
    return decoder_ && item_ == item;
}

VideoPresenter::Decoder VideoPresenter::use(const void* item,
                                            const std::string& location,
                                            double offset,
                                            std::shared_ptr<ByteCache> cache,
                                            Decoder& retired) {
    MutexLock lock(mutex_);
    if (!decoder_ || item_ != item || decoder_->location() != location) {
        retired = std::move(decoder_);
        decoder_ = std::make_shared<PlaybackDecoder>(location, clock_, offset, std::move(cache),
                                                     maxWidth_, maxHeight_);
        item_ = item;
        prepared_ = true;
    }
    return decoder_;
}

VideoPresenter::Decoder VideoPresenter::release(const void* item) {
    MutexLock lock(mutex_);
    if (!decoder_ || item_ != item) {
        return nullptr;
    }
    item_ = nullptr;
    return std::move(decoder_);
}

void VideoPresenter::setClock(PlaybackClock clock) {
    MutexLock lock(mutex_);
    clock_ = clock;
    if (decoder_) {
        decoder_->setClock(clock);
    }
}

void VideoPresenter::seek(const void* item,
                          const std::string& location,
                          double seconds,
                          PlaybackClock clock) {
    MutexLock lock(mutex_);
    clock_ = clock;
    if (decoder_ && item_ == item && decoder_->location() == location) {
        decoder_->seek(seconds, clock);
    } else if (decoder_) {
        decoder_->setClock(clock);
    }
}

std::shared_ptr<const FrameQueue::Picture> VideoPresenter::pictureAt(const Decoder& decoder,
                                                                     double seconds,
                                                                     double waitSeconds) {
    if (!std::isfinite(seconds)) {
        seconds = 0;
    }
    FrameQueue& pictures = decoder->pictures();
    auto picture = pictures.due(seconds);
    if (picture) {
        return picture;
    }
    if (waitSeconds <= 0) {
        // The newest picture made; or, when the decode thread, reading the clock a moment later,
        // has dropped the one due at this instant for the next one, that one. Never one of an
        // older seek: the ring holds only the latest serial.
        picture = pictures.newest(seconds);
        return picture ? picture : pictures.front();
    }
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::min(waitSeconds, 3600.0)));
    while (std::chrono::steady_clock::now() < deadline) {
        const uint64_t seen = pictures.changes();
        picture = pictures.due(seconds);
        const auto state = pictures.state();
        if (picture || state == FrameQueue::State::EndOfFile
            || state == FrameQueue::State::Failed) {
            break;
        }
        pictures.waitFor(seen, std::chrono::milliseconds(20));
    }
    return picture ? picture : pictures.newest(seconds);
}

std::shared_ptr<const image::Bitmap> VideoPresenter::present(
        const Decoder& decoder, double seconds, int maxWidth, int maxHeight, double waitSeconds) {
    {
        MutexLock lock(mutex_);
        maxWidth_ = maxWidth;
        maxHeight_ = maxHeight;
    }
    decoder->setMaximumSize(maxWidth, maxHeight);
    const auto picture = pictureAt(decoder, seconds, waitSeconds);
    return picture ? picture->bitmap : nullptr;
}

std::shared_ptr<image::Bitmap> VideoPresenter::copy(
        const Decoder& decoder, double seconds, int maxWidth, int maxHeight, double waitSeconds) {
    const auto picture = pictureAt(decoder, seconds, waitSeconds);
    return picture ? decoder->copy(*picture, maxWidth, maxHeight) : nullptr;
}

void VideoPresenter::keepLast(std::shared_ptr<const image::Bitmap> picture) {
    MutexLock lock(mutex_);
    last_ = std::move(picture);
}

std::shared_ptr<const image::Bitmap> VideoPresenter::lastPicture() const {
    MutexLock lock(mutex_);
    return last_;
}

void VideoPresenter::forgetLast() {
    MutexLock lock(mutex_);
    last_.reset();
}

int64_t VideoPresenter::framesDecoded() const {
    MutexLock lock(mutex_);
    return decoder_ ? decoder_->framesDecoded() : 0;
}

}  // namespace pelmar::av::internal
