#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pelmar/platform/av/internal/FrameQueue.h"
#include "pelmar/platform/av/internal/PlaybackClock.h"
#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

class ByteCache;
class ReadAhead;

// PlaybackDecoder: the decode thread of one movie as a player shows it, paced by the player's
// clock. It takes the movie's video packets from a read stage (ReadAhead: the item's, or one of
// its own over the movie) and keeps a FrameQueue of upright pictures filled a few frames ahead of
// the playing time, whether or not anyone asks for them: a frame whose successor is already due
// when it is decoded is not converted (but for one each quarter second of the movie while
// decoding trails the clock), late pictures are dropped to make room, and while the time stands
// still nothing is decoded beyond the ring. It is the only one that seeks its stage while it
// reads it: a seek asked for (seek()), or a playing time behind what is queued or far ahead with
// a key frame in between, flushes the ring under a new serial, seeks to the key frame at or before
// the time and decodes forward from there; a seek asked for while the decoding waits for packets
// gives that wait up at once. The movie's first picture, reached after a seek to or before it,
// shows from the seek's time; any other frame from its own. Its pictures answer the times of the
// player's latest seek (the PlaybackClock serial it was made or sought with) and no other: a
// picture queued for an earlier seek never ends the wait for a later seek's first picture. Times
// are the movie's seconds less its origin (MovieDecoder::originSeconds()); the player's time maps
// to them by the offset of the last seek. The last frame stays for every time after it.
// Ownership: made with std::make_shared by the presenter for its current source; the destructor
//     stops the thread and joins it, and lets go of the stage on a background queue (its last
//     holder joins the stage's thread). Queued pictures hold their bitmaps only; no decoded
//     frame is kept.
// Threads: thread-safe; the decoding runs on the decoder's own thread, never on the caller's,
//     except copy(), which opens the movie again and decodes its one frame on the caller's.
// Errors: a movie that cannot be opened or decoded gives no more pictures (failed() turns true);
//     the end of the movie (ended()) and a wait for packets that have not been read (stalled(),
//     which ends when they come) are states of their own; each change of them, and the first
//     picture of each seek, calls the `changed` given at construction, on the decoder's thread.
// Limits: at most kFramesAhead pictures wait beyond the one due.
class PlaybackDecoder {
public:
    static constexpr int kFramesAhead = 3;

    using Picture = FrameQueue::Picture;

    // With `cache`, the movie's bytes are read from it rather than fetched again; with `stage`,
    // its packets come from there (else from a stage of its own). It starts at
    // `clock`'s time, the movie's seconds being the clock's plus `offset` until seek() says
    // otherwise. Pictures fit within maxWidth x maxHeight (0: full size) until setMaximumSize().
    // `changed` (optional) hears each change of the decoding's state (see Errors).
    PlaybackDecoder(std::string location,
                    PlaybackClock clock,
                    double offset,
                    std::shared_ptr<ByteCache> cache = nullptr,
                    int maxWidth = 0,
                    int maxHeight = 0,
                    std::function<void()> changed = nullptr,
                    std::shared_ptr<ReadAhead> stage = nullptr);
    ~PlaybackDecoder();

    PlaybackDecoder(const PlaybackDecoder&) = delete;
    PlaybackDecoder& operator=(const PlaybackDecoder&) = delete;

    const std::string& location() const { return location_; }

    // The ring of pictures it keeps filled (see VideoPresenter for how they are picked).
    FrameQueue& pictures() { return queue_; }

    // Moves to `seconds` of the movie, which `clock` (the player's time once it has sought)
    // shows, under a new serial: nothing queued before shows again.
    void seek(double seconds, PlaybackClock clock);

    // The player's time from now on (its rate or time changed without a seek).
    void setClock(PlaybackClock clock);

    // Pictures made from now on fit within maxWidth x maxHeight (0: full size).
    void setMaximumSize(int maxWidth, int maxHeight);

    // Frames the decoder has decoded, including those passed on the way to a time.
    int64_t framesDecoded() const { return framesDecoded_.load(); }

    // The serial of the player's seek whose times its pictures answer.
    uint64_t seekSerial() const { return queue_.clockSerial(); }

    bool failed() const { return queue_.state() == FrameQueue::State::Failed; }

    // The decoding waits for packets of the movie that have not been read.
    bool stalled() const { return queue_.state() == FrameQueue::State::Stalled; }

    // The decoding of the latest seek has reached the end of the movie.
    bool ended() const { return queue_.state() == FrameQueue::State::EndOfFile; }

    // The player's time up to which a picture can show: minus infinity while the decoding waits
    // for packets with nothing queued, and from the player's seek until its first picture when
    // `seekPictures` (a player on a manual clock waits for its pictures as it paints them, not
    // here); when the newest picture queued stops being due while it waits for packets; else
    // infinite (the decoding goes on, has ended or failed).
    double pictureLimit(bool seekPictures) const;

    // `picture`'s frame decoded again from the movie on the calling thread, upright, fitted to
    // maxWidth x maxHeight (0: unbounded), as straight RGBA; null when it cannot be decoded.
    std::shared_ptr<image::Bitmap> copy(const Picture& picture, int maxWidth, int maxHeight) const;

private:
    struct SeekRequest {
        double seconds = 0;
    };

    // What the thread reads of the player's wishes at each turn.
    struct Wishes {
        std::optional<SeekRequest> request;
        PlaybackClock clock;
        double offset = 0;
        int maxWidth = 0;
        int maxHeight = 0;
    };

    // The decoding of the open movie, kept by the thread (defined with run()).
    class Decoding;

    void run();
    // Takes the seek asked for, if any, with the clock, offset and size as they stand.
    Wishes takeWishes();
    // A picture of ring serial `serial` was queued: the player's latest seek has its first one
    // when it is of that seek's serial or a later one.
    void seekPictureQueued(uint64_t serial);

    const std::string location_;
    const std::shared_ptr<ByteCache> cache_;
    // Hears the decoding's changes of state (the ring's and the end of a wait for a seek's
    // picture).
    const std::function<void()> changed_;
    // Reads the movie's packets ahead of the decoding: the item's, or one of its own.
    std::shared_ptr<ReadAhead> stage_;
    std::atomic<bool> stop_{false};
    // A seek waits to be taken by the thread.
    std::atomic<bool> seekPending_{false};
    std::atomic<int64_t> framesDecoded_{0};
    FrameQueue queue_;
    // Taken before the ring's lock, never after it.
    mutable Mutex mutex_;
    PlaybackClock clock_ PELMAR_GUARDED_BY(mutex_);
    // The movie's seconds less the player's.
    double offset_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::optional<SeekRequest> seekRequest_ PELMAR_GUARDED_BY(mutex_);
    // The player's latest seek has no picture queued yet.
    bool awaitingSeekPicture_ PELMAR_GUARDED_BY(mutex_) = false;
    // The ring serial the latest seek's flush started.
    uint64_t seekSerialStart_ PELMAR_GUARDED_BY(mutex_) = 0;
    int maxWidth_ PELMAR_GUARDED_BY(mutex_) = 0;
    int maxHeight_ PELMAR_GUARDED_BY(mutex_) = 0;
    std::thread thread_;
};

}  // namespace pelmar::av::internal
