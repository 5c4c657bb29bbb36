/*
 * Hands out decoded pictures for the player's current item and routes clock changes and seeks to
 * the one decoder it holds. One mutex guards that decoder, the item it belongs to, the clock
 * carrying the latest seek serial, the last bitmap shown and the size limits. use() makes or
 * replaces the decoder, and seek() advances the serial and forwards the clock. present() gets its
 * picture from pictureAt(), which may wait on the FrameQueue without the lock, then records under
 * the lock what it showed. A decoder that is replaced or released is returned to the caller rather
 * than destroyed here.
 */
#include "pelmar/platform/av/internal/VideoPresenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "pelmar/platform/av/internal/PlaybackDecoder.h"

namespace pelmar::av::internal {

bool VideoPresenter::prepare() {
    MutexLock lock(mutex_);
    // exchange returns the old flag, so only the first call answers true.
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
                                            std::shared_ptr<ReadAhead> stage,
                                            Decoder& retired,
                                            std::function<void()> changed) {
    MutexLock lock(mutex_);
    // A decoder of another item, or of the same item at another location, moves into `retired`.
    // The caller then stops that decoder's thread outside this lock.
    if (!decoder_ || item_ != item || decoder_->location() != location) {
        retired = std::move(decoder_);
        // clock_ already carries the latest seek serial, so the new decoder starts under it.
        decoder_ = std::make_shared<PlaybackDecoder>(location, clock_, offset, std::move(cache),
                                                     maxWidth_, maxHeight_, std::move(changed),
                                                     std::move(stage));
        item_ = item;
        prepared_ = true;
    }
    return decoder_;
}

VideoPresenter::Decoder VideoPresenter::release(const void* item) {
    MutexLock lock(mutex_);
    // The kept bitmap is dropped with its item even when the decoder held belongs to another item.
    if (shownItem_ == item) {
        shown_.reset();
        shownItem_ = nullptr;
    }
    if (!decoder_ || item_ != item) {
        return nullptr;
    }
    item_ = nullptr;
    return std::move(decoder_);
}

void VideoPresenter::setClock(PlaybackClock clock) {
    MutexLock lock(mutex_);
    // The serial is kept from clock_, so a clock passed here can neither start nor undo a seek;
    // only seek() advances it.
    clock.serial = clock_.serial;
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
    // For example, serial 4 becomes 5, and a time read with serial 4 no longer matches any
    // picture.
    clock.serial = clock_.serial + 1;
    clock_ = clock;
    if (decoder_ && item_ == item && decoder_->location() == location) {
        decoder_->seek(seconds, clock);
    } else if (decoder_) {
        // A decoder of another item or movie is not moved, but it still takes the new clock and
        // its serial.
        decoder_->setClock(clock);
    }
}

uint64_t VideoPresenter::serial() const {
    MutexLock lock(mutex_);
    return clock_.serial;
}

std::shared_ptr<const FrameQueue::Picture> VideoPresenter::pictureAt(const Decoder& decoder,
                                                                     double seconds,
                                                                     uint64_t serial,
                                                                     double waitSeconds) {
    // A NaN or infinite time is asked for as 0.
    if (!std::isfinite(seconds)) {
        seconds = 0;
    }
    FrameQueue& pictures = decoder->pictures();
    auto picture = pictures.due(seconds, serial);
    if (picture) {
        return picture;
    }
    // There is no wait when none is asked for, or when the queue's clock is already on another
    // serial than the one asked for.
    if (waitSeconds <= 0 || pictures.clockSerial() != serial) {
        // The newest picture made; or, when the decode thread, reading the clock a moment later,
        // has dropped the one due at this instant for the next one, that one. Never one of an
        // older seek: the ring holds only the latest serial.
        picture = pictures.newest(seconds, serial);
        return picture ? picture : pictures.front(serial);
    }
    // Capping the wait at 3600 s keeps the conversion to steady_clock's integer duration finite
    // for a huge or infinite waitSeconds.
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::min(waitSeconds, 3600.0)));
    while (std::chrono::steady_clock::now() < deadline) {
        // The change count is read before due(), so the wait is on the queue as it was when it was
        // checked. The 20 ms bound rechecks the deadline.
        const uint64_t seen = pictures.changes();
        picture = pictures.due(seconds, serial);
        const auto state = pictures.state();
        // At end of file or on failure no further picture will come, so the wait stops.
        if (picture || state == FrameQueue::State::EndOfFile
            || state == FrameQueue::State::Failed) {
            break;
        }
        pictures.waitFor(seen, std::chrono::milliseconds(20));
    }
    // On timeout the newest picture of the serial is given, or null.
    return picture ? picture : pictures.newest(seconds, serial);
}

std::shared_ptr<const image::Bitmap> VideoPresenter::present(const Decoder& decoder,
                                                             double seconds,
                                                             uint64_t serial,
                                                             int maxWidth,
                                                             int maxHeight,
                                                             double waitSeconds) {
    {
        MutexLock lock(mutex_);
        maxWidth_ = maxWidth;
        maxHeight_ = maxHeight;
    }
    // The limit is applied and the picture found without mutex_, which is taken again only to
    // record what was shown.
    decoder->setMaximumSize(maxWidth, maxHeight);
    const auto picture = pictureAt(decoder, seconds, serial, waitSeconds);
    MutexLock lock(mutex_);
    // A decoder given up meanwhile shows nothing more of its item.
    const void* item = decoder == decoder_ ? item_ : nullptr;
    if (picture && item != nullptr) {
        shown_ = picture->bitmap;
        shownItem_ = item;
    }
    if (picture) {
        return picture->bitmap;
    }
    // None of the seek yet (its decoding has only just started, or waits for bytes): the picture
    // shown before it stays, as a screen keeps it rather than going black.
    return item != nullptr && item == shownItem_ ? shown_ : nullptr;
}

std::shared_ptr<image::Bitmap> VideoPresenter::copy(const Decoder& decoder,
                                                    double seconds,
                                                    uint64_t serial,
                                                    int maxWidth,
                                                    int maxHeight,
                                                    double waitSeconds) {
    const auto picture = pictureAt(decoder, seconds, serial, waitSeconds);
    // A fresh RGBA copy is made from the picture found; without one, null is returned.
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

double VideoPresenter::pictureLimit(bool seekPictures) const {
    MutexLock lock(mutex_);
    // Without a decoder nothing limits the picture, so the limit is infinite.
    return decoder_ ? decoder_->pictureLimit(seekPictures)
                    : std::numeric_limits<double>::infinity();
}

}  // namespace pelmar::av::internal
