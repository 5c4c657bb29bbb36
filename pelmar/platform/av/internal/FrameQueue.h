#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "pelmar/platform/image/Bitmap.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::av::internal {

// FrameQueue: the ring of pictures a decode thread has made for the playing time, in time order,
// under the serial of the seek they were made for. A flush empties it and starts a new serial;
// a picture of an older serial is refused when it arrives later. It answers the times of one
// player seek (a PlaybackClock serial, set by the flush that seek makes): a time of another seek
// finds no picture and drops none. It also carries how the decoding
// stands: decoding, stalled (waiting for bytes that have not arrived), at the end of the movie,
// or failed. Times are the movie's seconds as the
// decoder counts them (see PlaybackDecoder).
// Ownership: shared by a decode thread and the presenter reading it; it holds pictures (upright
//     BGRA bitmaps only).
// Threads: thread-safe; every change wakes the threads waiting in waitFor(), and a change of the
//     state, or the first picture after a flush, calls the listener (on the thread that made
//     it, with no lock held).
// Errors: none of its own; a failed decoder is recorded as a state.
// Limits: holds as many pictures as it is given; the decode thread bounds them (ahead()).
class FrameQueue {
public:
    struct Picture {
        // Upright BGRA, opaque, as the painter reads it in place.
        std::shared_ptr<const image::Bitmap> bitmap;
        // The movie seconds from which the frame is due.
        double start = 0;
        // From when it may show: its start, or the time of its serial's seek when no frame of
        // the serial lies before it (a seek to or before a movie's first picture).
        double from = 0;
        // When the next frame is due (infinite after the last frame).
        double end = 0;
        uint64_t serial = 0;
    };

    enum class State { Decoding, Stalled, EndOfFile, Failed };

    // Empties the ring and starts a new serial, which it returns; the state goes back to
    // Decoding.
    uint64_t flush();

    // The same for a player's seek: from now on it answers the times of `clockSerial`.
    uint64_t flush(uint64_t clockSerial);

    // The serial of the player's seek whose times it answers.
    uint64_t clockSerial() const;

    uint64_t serial() const;

    // Appends `picture` when it is of the current serial; false otherwise.
    bool push(std::shared_ptr<const Picture> picture);

    // For `seconds` of the seek `clockSerial`: drops the pictures a later one, due at `seconds`,
    // replaces; then the front when it shows at `seconds` (from <= seconds < end), else null.
    // A time of another seek than the one it answers drops nothing and finds nothing.
    std::shared_ptr<const Picture> due(double seconds, uint64_t clockSerial);

    // The same, but the front also when it is late (it ended before `seconds`); null only when
    // the ring is empty, its front is not due yet, or the time is of another seek.
    std::shared_ptr<const Picture> newest(double seconds, uint64_t clockSerial);

    // The front picture, due or not; null when the ring is empty or `clockSerial` is not the seek
    // it answers.
    std::shared_ptr<const Picture> front(uint64_t clockSerial) const;

    // The pictures not yet due at `seconds` (those that wait ahead of the one showing).
    int ahead(double seconds) const;

    // When the newest picture of the seek it answers stops being due (the time its successor is
    // due); minus infinity when it holds none.
    double reach() const;

    // Called whenever the state changes or the first picture after a flush arrives (see
    // Threads).
    void setListener(std::function<void()> listener);

    // The decoding of `serial` reached the end of the movie or failed (ignored for older serials;
    // Failed holds whatever the serial).
    void setState(uint64_t serial, State state);

    // The decoding waits for bytes (true), or has them again (false); only while it is neither at
    // the end nor failed.
    void setStalled(bool stalled);
    State state() const;

    // Wakes the threads waiting in waitFor().
    void wake();

    // A count of the changes so far, for waitFor().
    uint64_t changes() const;

    // Waits until something changed since the count `seen` was read, or until `timeout` has
    // passed; true when something changed.
    bool waitFor(uint64_t seen, std::chrono::steady_clock::duration timeout);

private:
    // Times closer than this are one time: the player's nanosecond clock against a stream's ticks.
    static constexpr double kSameTime = 1e-4;

    uint64_t flushLocked() PELMAR_REQUIRES(mutex_);
    // Sets the state; the listener to call once the lock is released when it changed, else null.
    std::function<void()> changeStateLocked(State state) PELMAR_REQUIRES(mutex_);
    void dropLateLocked(double seconds) PELMAR_REQUIRES(mutex_);

    mutable Mutex mutex_;
    CondVar changed_;
    uint64_t serial_ PELMAR_GUARDED_BY(mutex_) = 0;
    uint64_t clockSerial_ PELMAR_GUARDED_BY(mutex_) = 0;
    uint64_t wakes_ PELMAR_GUARDED_BY(mutex_) = 0;
    State state_ PELMAR_GUARDED_BY(mutex_) = State::Decoding;
    std::deque<std::shared_ptr<const Picture>> ring_ PELMAR_GUARDED_BY(mutex_);
    std::function<void()> listener_ PELMAR_GUARDED_BY(mutex_);
};

}  // namespace pelmar::av::internal
