#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pelmar/platform/av/internal/FrameQueue.h"
#include "pelmar/platform/av/internal/PlaybackClock.h"
#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

class ByteCache;
class ReadAhead;
class PlaybackDecoder;

// VideoPresenter: hands a player's layer the picture of the current item for a time: the newest
// one due, late ones dropped, none decoded for the time before a seek. Each seek starts a new
// serial, which the clocks it passes on carry; a time is asked for with the serial read with it,
// so a time from before a seek finds nothing and drops none of the seek's pictures. Until a
// seek's first picture is ready, the picture it last handed out for the item stays. It holds the
// decode thread (PlaybackDecoder) of the movie that shows now, made once something shows
// pictures and replaced when the item or its movie changes, passes the player's clock and seeks
// on to it, and keeps the last picture of a queue played to its end.
// Ownership: owned by its player. A decoder it gives up is handed to the caller, which drops it
//     (stopping and joining its thread) with no lock held.
// Threads: thread-safe; its lock may be taken inside the player's, never the other way round, and
//     no wait for a picture holds it.
// Errors: none of its own: a movie that cannot be decoded shows no picture.
// Limits: one decoder at a time.
class VideoPresenter {
public:
    using Decoder = std::shared_ptr<PlaybackDecoder>;

    // From now on decoders are made; false when that was so already.
    bool prepare();

    bool prepared() const;

    // Whether it holds the decoder of `item` (any identity the player gives its items).
    bool presents(const void* item) const;

    // The decoder of `location` for `item`, made at the size last asked for and at the clock's
    // time when it holds none (or one of another item or movie, which goes to `retired`); the
    // movie's seconds are the clock's plus `offset`. A decoder made here calls `changed` (on its
    // thread) whenever its decoding changes state (it waits for bytes, has them again, ends or
    // fails) or a seek's first picture is ready. It reads through `stage` when given (the item's
    // read stage), else through a stage of its own.
    Decoder use(const void* item,
                const std::string& location,
                double offset,
                std::shared_ptr<ByteCache> cache,
                std::shared_ptr<ReadAhead> stage,
                Decoder& retired,
                std::function<void()> changed = nullptr);

    // The player's time from now on, for the decoder it holds and those it makes later (under
    // the serial of the latest seek, whatever `clock` says).
    void setClock(PlaybackClock clock);

    // The serial of the latest seek: read it with the time it goes with.
    uint64_t serial() const;

    // Gives up the decoder of `item`; null when it holds none.
    Decoder release(const void* item);

    // A seek moved `item` to `seconds` of `location`, the player's time being `clock` from now
    // on, under a new serial: pictures decoded before it are dropped.
    void seek(const void* item, const std::string& location, double seconds, PlaybackClock clock);

    // The picture `decoder` has for `seconds` of its movie at the seek `serial`: the newest one
    // due, the late ones before it dropped. When none of that seek is due yet, waits up to
    // `waitSeconds` of real time for one (0: never waits) and otherwise gives the first it has
    // of that seek, or null: a picture decoded for the time before a seek never shows after it.
    // A time of another seek than the decoder's latest gets null at once and drops nothing.
    static std::shared_ptr<const FrameQueue::Picture> pictureAt(const Decoder& decoder,
                                                                double seconds,
                                                                uint64_t serial,
                                                                double waitSeconds);

    // The bitmap of pictureAt(), or, when there is none, the one last handed out for the same
    // item (the picture before a seek stays until the seek's first is ready); pictures made from
    // now on fit within maxWidth x maxHeight (0: full size), for later decoders too.
    std::shared_ptr<const image::Bitmap> present(const Decoder& decoder,
                                                 double seconds,
                                                 uint64_t serial,
                                                 int maxWidth,
                                                 int maxHeight,
                                                 double waitSeconds);

    // The picture at `seconds` made again as straight RGBA (see PlaybackDecoder::copy()).
    static std::shared_ptr<image::Bitmap> copy(const Decoder& decoder,
                                               double seconds,
                                               uint64_t serial,
                                               int maxWidth,
                                               int maxHeight,
                                               double waitSeconds);

    // The picture left on screen once a queue has played its last item to the end.
    void keepLast(std::shared_ptr<const image::Bitmap> picture);
    std::shared_ptr<const image::Bitmap> lastPicture() const;
    void forgetLast();

    // Frames decoded by the decoder it holds; 0 without one.
    int64_t framesDecoded() const;

    // The player's time up to which the picture due can show (PlaybackDecoder::pictureLimit());
    // infinite without a decoder.
    double pictureLimit(bool seekPictures) const;

private:
    mutable Mutex mutex_;
    bool prepared_ PELMAR_GUARDED_BY(mutex_) = false;
    Decoder decoder_ PELMAR_GUARDED_BY(mutex_);
    const void* item_ PELMAR_GUARDED_BY(mutex_) = nullptr;
    // Carries the serial of the latest seek.
    PlaybackClock clock_ PELMAR_GUARDED_BY(mutex_);
    // The bitmap last handed out and the item it showed (kept until the item is released).
    std::shared_ptr<const image::Bitmap> shown_ PELMAR_GUARDED_BY(mutex_);
    const void* shownItem_ PELMAR_GUARDED_BY(mutex_) = nullptr;
    // The size last asked for, kept for the decoders of the items that come next.
    int maxWidth_ PELMAR_GUARDED_BY(mutex_) = 0;
    int maxHeight_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<const image::Bitmap> last_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av::internal
