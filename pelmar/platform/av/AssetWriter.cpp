/*
 * Collects video pictures and audio buffers from producers into one job queue, which a single
 * worker thread started by startWriting drains into a MovieEncoder. Callers add inputs, call
 * startWriting and then startSession, append samples, and end with finishWriting; finishWriting
 * queues a finish job, and its completion runs on the worker once the encoder has closed. One
 * mutex guards the status, the queue, the queue counters and the timing state. The changed_
 * condition wakes the worker when a job arrives and wakes isReady waiters when room frees. Each
 * queued job holds a WorkCount, so pendingWorkInAllWriters sees work that is queued or still
 * running in any writer.
 */
#include "pelmar/platform/av/AssetWriter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "pelmar/platform/av/internal/MovieEncoder.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/LateGate.h"
#include "pelmar/platform/dispatch/Queue.h"

namespace pelmar::av {

namespace {

// Number of jobs queued or being handled across all writers. It goes up in WorkCount::start and
// down when the WorkCount that counted is destroyed or overwritten.
std::atomic<std::size_t> gPendingWork{0};

}  // namespace

// The counted flag makes a second start on the same object a no-op, so one job is counted at most
// once.
void AssetWriter::WorkCount::start() {
    if (!counted) {
        ++gPendingWork;
        counted = true;
    }
}

// A job's count lasts until its Job object dies: after run() has handled it, or when cancelWriting
// clears the queue.
AssetWriter::WorkCount::~WorkCount() {
    if (counted) {
        --gPendingWork;
    }
}

// Moving hands the count over and clears the source, so exactly one object decrements it; popping
// a job into run()'s local keeps it counted while it is encoded.
AssetWriter::WorkCount::WorkCount(WorkCount&& other) noexcept : counted(other.counted) {
    other.counted = false;
}

// The target's own count is released first, because the target is about to take over another job's
// count.
AssetWriter::WorkCount& AssetWriter::WorkCount::operator=(WorkCount&& other) noexcept {
    if (this != &other) {
        if (counted) {
            --gPendingWork;
        }
        counted = other.counted;
        other.counted = false;
    }
    return *this;
}

// Only a snapshot: other threads may queue or finish work right after it is read.
std::size_t AssetWriter::pendingWorkInAllWriters() {
    return gPendingWork.load();
}

namespace {

// How long isReadyForMoreMediaData waits for room while the clock stands still (real seconds).
constexpr double kReadyWaitWhileClockStands = 20;

// Appends-until-failure countdown copied into each writer at construction; writers that already
// exist keep their own copy.
std::atomic<int> injectedFailureForNewWriters{0};

// Completions always go to the global queue, never run on the caller's stack, and an empty
// function is dropped.
void runLater(std::function<void()> completion) {
    if (completion) {
        dispatch::Queue::global()->async(std::move(completion));
    }
}

}  // namespace

// Rejects an empty file name, or a parent folder that does not exist or cannot be checked
// (is_directory reports false on error). A bare file name with no folder passes. On failure it
// returns null and fills error only when error is non-null.
std::shared_ptr<AssetWriter> AssetWriter::create(std::filesystem::path outputURL, Error* error) {
    std::error_code ec;
    const auto folder = outputURL.parent_path();
    if (outputURL.filename().empty()
        || (!folder.empty() && !std::filesystem::is_directory(folder, ec))) {
        if (error) {
            *error = Error{std::string(kAssetWriterErrorDomain), kAssetWriterErrorCannotOpen,
                           "cannot write a movie at " + outputURL.string() + ": no such folder"};
        }
        return nullptr;
    }
    return std::shared_ptr<AssetWriter>(new AssetWriter(std::move(outputURL)));
}

// Runs the same checks; the file type set here picks the "mov" or "mp4" container later in
// startWriting.
std::shared_ptr<AssetWriter> AssetWriter::create(std::filesystem::path outputURL,
                                                 FileType fileType,
                                                 Error* error) {
    auto writer = create(std::move(outputURL), error);
    if (writer) {
        writer->fileType_ = fileType;
    }
    return writer;
}

// Zero or a negative count turns injection off for new writers. With n, the nth append that passes
// the earlier checks fails the writer.
void AssetWriter::failWritersAfterAppends(int count) {
    injectedFailureForNewWriters.store(count > 0 ? count : 0);
}

AssetWriter::AssetWriter(std::filesystem::path output)
    : output_(std::move(output)), failCountdown_(injectedFailureForNewWriters.load()) {}

// While writing, destruction cancels and deletes the partial file. A failed writer whose thread
// still runs is only told to stop, and its file is kept.
AssetWriter::~AssetWriter() {
    bool discard = false;
    {
        MutexLock lock(mutex_);
        if (status_ == Status::Writing || (status_ == Status::Failed && worker_.joinable())) {
            discard = status_ == Status::Writing;
            cancelled_ = true;
            if (discard) {
                status_ = Status::Cancelled;
            }
        }
    }
    // The worker is woken so it can see cancelled_, and it is stopped before encoder_ is released
    // so it never touches a freed encoder.
    changed_.notifyAll();
    stopThread();
    encoder_.reset();
    if (discard) {
        std::error_code ec;
        std::filesystem::remove(output_, ec);
    }
}

// The last reference can be dropped on the worker itself, either from a completion or from the
// finish job's keepAlive. Joining from that thread would throw, so the thread is detached there
// instead.
void AssetWriter::stopThread() {
    if (!worker_.joinable()) {
        return;
    }
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();  // a completion dropped the last reference; the thread ends by itself
    } else {
        worker_.join();
    }
}

AssetWriter::Status AssetWriter::status() const {
    MutexLock lock(mutex_);
    return status_;
}

std::optional<Error> AssetWriter::error() const {
    MutexLock lock(mutex_);
    return error_;
}

// Refused for a null input, an input already attached to a writer, any call after startWriting has
// been called, or a second input of a media type already present.
bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const {
    if (!input || input->writer()) {
        return false;
    }
    MutexLock lock(mutex_);
    if (status_ != Status::Unknown) {
        return false;
    }
    for (const auto& existing : inputs_) {
        if (existing->mediaType() == input->mediaType()) {
            return false;
        }
    }
    return true;
}

void AssetWriter::addInput(const std::shared_ptr<AssetWriterInput>& input) {
    if (!canAddInput(input)) {
        return;
    }
    {
        MutexLock lock(mutex_);
        inputs_.push_back(input);
    }
    // attach runs outside the lock, with the writer's own shared_ptr, so this writer must already
    // be owned by a shared_ptr.
    input->attach(shared_from_this());
}

// A repeated call does not open again; it returns true only while writing. A failure records the
// error, and because status is then Failed, later calls return false.
bool AssetWriter::startWriting() {
    MutexLock lock(mutex_);
    if (status_ != Status::Unknown) {
        return status_ == Status::Writing;
    }
    std::optional<internal::MovieEncoder::VideoConfig> video;
    std::optional<internal::MovieEncoder::AudioConfig> audio;
    // When several inputs carry settings, the last one of each kind decides the encoder's
    // configuration.
    for (const auto& input : inputs_) {
        if (input->videoSettings()) {
            video = internal::MovieEncoder::VideoConfig{input->videoSettings()->width,
                                                        input->videoSettings()->height, 30,
                                                        std::nullopt};
        }
        if (input->audioSettings()) {
            const auto& s = *input->audioSettings();
            audio = internal::MovieEncoder::AudioConfig{s.channels, s.sampleRate, s.bitRate};
        }
    }
    if (!video && !audio) {
        failLocked(Error{std::string(kAssetWriterErrorDomain), kAssetWriterErrorCannotOpen,
                         "a movie needs at least one track"});
        return false;
    }
    auto encoder = std::make_unique<internal::MovieEncoder>();
    const char* container = fileType_ == FileType::QuickTimeMovie ? "mov" : "mp4";
    if (auto e = encoder->open(output_.string(), video, audio, container)) {
        // A partly created file is removed, but an existing file that made open fail with
        // kAssetWriterErrorFileExists is left untouched.
        const bool created = e->code != kAssetWriterErrorFileExists;
        encoder.reset();
        if (created) {
            std::error_code ec;
            std::filesystem::remove(output_, ec);
        }
        failLocked(*e);
        return false;
    }
    encoder_ = std::move(encoder);
    status_ = Status::Writing;
    // The worker starts under the lock, so it waits on mutex_ until startWriting returns and sees
    // status Writing.
    worker_ = std::thread([this] { run(); });
    return true;
}

// The first numeric time wins and later calls are ignored. Appends are refused until this has been
// called.
void AssetWriter::startSession(media::Time sourceTime) {
    MutexLock lock(mutex_);
    if (!sessionStart_ && sourceTime.isNumeric()) {
        sessionStart_ = sourceTime;
    }
}

void AssetWriter::failAfterAppends(int count) {
    MutexLock lock(mutex_);
    failCountdown_ = count > 0 ? count : 0;
}

// Only the first failure is recorded: a writer already Failed, Cancelled or Completed keeps its
// status and error. Waiters are woken in every case so isReady can return.
void AssetWriter::failLocked(Error error) {
    if (status_ == Status::Writing || status_ == Status::Unknown) {
        status_ = Status::Failed;
        error_ = std::move(error);
    }
    changed_.notifyAll();
}

// Example: a countdown of 3 reaches 0 on the third call, which fails the writer; a countdown of 0
// never fires.
bool AssetWriter::injectedFailureLocked() {
    if (failCountdown_ > 0 && --failCountdown_ == 0) {
        failLocked(Error{std::string(kAssetWriterErrorDomain), kAssetWriterErrorInjected,
                         "the writer was made to fail"});
        return true;
    }
    return false;
}

// Returns true only while writing, not finishing, and with room in the queue for that media type.
// A full queue is waited out for up to kReadyWaitWhileClockStands real seconds while the clock
// stands still.
bool AssetWriter::isReady(MediaType media, bool forcedNotReady) const {
    if (forcedNotReady) {
        return false;
    }
    MutexLock lock(mutex_);
    // Runs only with mutex_ held, inside waitWhileClockStands and below.
    auto hasRoom = [&]() PELMAR_NO_THREAD_SAFETY_ANALYSIS {
        return status_ != Status::Writing || finishing_
               || (media == MediaType::Video ? queuedPictures_ < kMaxQueuedVideoFrames
                                             : queuedSounds_ < kMaxQueuedAudioBuffers);
    };
    // Encoding takes no clock time: a full queue is waited for while the clock stands still,
    // and a real-time producer drops the sample once time has moved.
    dispatch::waitWhileClockStands(mutex_, changed_, hasRoom, kReadyWaitWhileClockStands);
    // Checked again after the wait, which can end without room.
    return status_ == Status::Writing && !finishing_ && hasRoom();
}

// Source times become ticks of kVideoTimescale counted from the session start. Pictures must
// arrive in strictly increasing time order.
bool AssetWriter::appendPicture(std::shared_ptr<media::PixelBuffer> picture,
                                media::Time pts,
                                media::Time duration) {
    if (!picture || !pts.isNumeric()) {
        return false;
    }
    MutexLock lock(mutex_);
    if (status_ != Status::Writing || finishing_ || !sessionStart_) {
        return false;
    }
    // A producer that does not ask isReadyForMoreMediaData() first must not grow the queue
    // without bound.
    if (queuedPictures_ >= kMaxQueuedVideoFrames) {
        return false;
    }
    if (injectedFailureLocked()) {
        return false;
    }
    // Equal or earlier source times are refused, including times before the session.
    if (lastPicture_.isValid() && pts <= lastPicture_) {
        return false;
    }
    // Example: session at 10 s and pts at 10.5 s give rel 0.5, which becomes 0.5 × kVideoTimescale
    // ticks.
    const double rel = (pts - *sessionStart_).seconds();
    if (rel < 0) {
        // Before the session: kept only in case it is still showing when the session starts.
        lastPicture_ = pts;
        pendingHead_ = std::move(picture);
        return true;
    }
    const auto p90 = std::llround(rel * internal::MovieEncoder::kVideoTimescale);
    // Two source times that round to the same tick are refused. Before any picture is queued,
    // lastPicturePts_ is negative.
    if (p90 <= lastPicturePts_) {
        return false;
    }
    // The first picture after the session start brings in the held earlier picture at tick 0,
    // lasting until this one, so the movie opens on what was showing. When the new picture lands
    // exactly on tick 0, it replaces the held picture.
    if (pendingHead_ && lastPicturePts_ < 0 && p90 > 0) {
        Job head;
        head.picture = std::move(pendingHead_);
        head.pts = 0;
        head.duration = p90;
        head.work.start();
        jobs_.push_back(std::move(head));
        ++queuedPictures_;
        lastPicturePts_ = 0;
    }
    pendingHead_.reset();
    Job job;
    job.picture = std::move(picture);
    job.pts = p90;
    // When no duration is given, the gap to the previous picture is used as the duration.
    if (lastPicturePts_ >= 0) {
        lastPictureInterval_ = p90 - lastPicturePts_;
    }
    // A given duration is rounded to ticks and kept at 1 or more.
    job.duration =
            duration.isNumeric() && duration.value > 0 ? std::max<int64_t>(
                    1, std::llround(duration.seconds() * internal::MovieEncoder::kVideoTimescale))
                                                       : lastPictureInterval_;
    lastPicture_ = pts;
    lastPicturePts_ = p90;
    job.work.start();
    jobs_.push_back(std::move(job));
    ++queuedPictures_;
    // Unlocking before notifying spares the woken worker from blocking on mutex_ at once.
    lock.unlock();
    changed_.notifyAll();
    return true;
}

bool AssetWriter::appendSound(const std::shared_ptr<const media::SampleBuffer>& sound) {
    if (!sound || !sound->presentationTimeStamp().isNumeric()) {
        return false;
    }
    const auto& format = sound->formatDescription();
    const auto& asbd = format->audioStreamBasicDescription();
    // The encoder reads numSamples tightly packed frames of channelsPerFrame samples: any other
    // frame size would read past the payload or mix up the channels.
    if (format->mediaType() != MediaType::Audio || asbd.formatID != media::CodecType::LinearPCM
        || asbd.bitsPerChannel != 16 || asbd.isNonInterleaved || asbd.channelsPerFrame < 1
        || asbd.channelsPerFrame > 8 || asbd.bytesPerFrame != 2 * asbd.channelsPerFrame
        || asbd.sampleRate < 1000 || asbd.sampleRate > 384000) {
        return false;
    }
    MutexLock lock(mutex_);
    // Unlike video, no pre-session buffer is held: an early buffer is trimmed instead.
    if (status_ != Status::Writing || finishing_ || !sessionStart_
        || queuedSounds_ >= kMaxQueuedAudioBuffers) {
        return false;
    }
    if (injectedFailureLocked()) {
        return false;
    }
    Job job;
    job.sound = sound;
    // Only the first accepted buffer is aligned to the session, and later buffers follow it back
    // to back. The output rate comes from the last input with audio settings, or 44100 when there
    // is none.
    if (!soundStarted_) {
        int outRate = 44100;
        for (const auto& input : inputs_) {
            if (input->audioSettings()) {
                outRate = input->audioSettings()->sampleRate;
            }
        }
        const double rel = (sound->presentationTimeStamp() - *sessionStart_).seconds();
        const double length = static_cast<double>(sound->numSamples()) / asbd.sampleRate;
        // Example at 44100 Hz with the session at 10 s: a 4410-frame buffer at 9.9 s gives rel
        // −0.1 and length 0.1, so it is dropped. The same buffer at 9.95 s gives skipFrames 2205.
        if (rel + length <= 0) {
            // Reported as accepted; soundStarted_ stays false, so the next buffer is aligned
            // again.
            return true;  // wholly before the session
        }
        job.skipFrames = rel < 0 ? static_cast<int>(std::llround(-rel * asbd.sampleRate)) : 0;
        // skipFrames counts input frames, while soundStart counts output-rate frames: 0.2 s late
        // at an output rate of 44100 gives 8820.
        job.soundStart = rel > 0 ? std::llround(rel * outRate) : 0;
        soundStarted_ = true;
    }
    job.work.start();
    jobs_.push_back(std::move(job));
    ++queuedSounds_;
    lock.unlock();
    changed_.notifyAll();
    return true;
}

// Before startWriting, this fails the writer with NotStarted. When cancelled, completed, already
// finishing, or without a worker, the completion still runs later on the global queue.
void AssetWriter::finishWriting(std::function<void()> completion) {
    MutexLock lock(mutex_);
    if (status_ == Status::Unknown) {
        failLocked(Error{std::string(kAssetWriterErrorDomain), kAssetWriterErrorNotStarted,
                         "finishWriting called before startWriting"});
        lock.unlock();
        runLater(std::move(completion));
        return;
    }
    // The status is checked first: once cancelled, cancelWriting() may be joining worker_
    // outside the lock, so worker_ must not be read then.
    if (status_ == Status::Cancelled || status_ == Status::Completed || finishing_
        || !worker_.joinable()) {
        lock.unlock();
        runLater(std::move(completion));
        return;
    }
    finishing_ = true;
    // A held pre-session picture that never got a successor is queued so the movie is not empty of
    // video.
    if (pendingHead_ && lastPicturePts_ < 0) {
        Job head;
        head.picture = std::move(pendingHead_);
        head.duration = lastPictureInterval_;
        head.work.start();
        jobs_.push_back(std::move(head));
        ++queuedPictures_;
    }
    Job job;
    job.finish = true;
    job.completion = std::move(completion);
    // Holds the writer alive until the worker has handled the finish job.
    job.keepAlive = shared_from_this();
    job.work.start();
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notifyAll();
}

// No-op once completed or cancelled. Queued finish completions are taken out and run on the global
// queue after the thread stops, so finishWriting callers still hear back.
void AssetWriter::cancelWriting() {
    std::vector<std::function<void()>> dropped;
    bool discard = false;
    {
        MutexLock lock(mutex_);
        if (status_ == Status::Completed || status_ == Status::Cancelled) {
            return;
        }
        // Only Writing or Failed may have left a file on disk.
        discard = status_ == Status::Writing || status_ == Status::Failed;
        status_ = Status::Cancelled;
        cancelled_ = true;
        for (auto& job : jobs_) {
            if (job.completion) {
                dropped.push_back(std::move(job.completion));
            }
        }
        jobs_.clear();
        // Counters are reset along with the cleared queue so isReady's room check agrees with the
        // queue; isReady still returns false once cancelled.
        queuedPictures_ = 0;
        queuedSounds_ = 0;
    }
    changed_.notifyAll();
    stopThread();
    if (!worker_.joinable()) {
        encoder_.reset();
    }
    // The file is deleted only after the thread stops, so the encoder is no longer writing to it.
    if (discard) {
        std::error_code ec;
        std::filesystem::remove(output_, ec);
    }
    for (auto& completion : dropped) {
        runLater(std::move(completion));
    }
}

// Cancellation ends the loop even with jobs still queued. Once the writer has failed, picture and
// sound jobs are dropped unencoded, but the finish job still runs its completion.
void AssetWriter::run() {
    for (;;) {
        Job job;
        bool failed = false;
        {
            MutexLock lock(mutex_);
            while (!cancelled_ && jobs_.empty()) {
                changed_.wait(mutex_);
            }
            if (cancelled_) {
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (job.picture) {
                --queuedPictures_;
            } else if (job.sound) {
                --queuedSounds_;
            }
            failed = status_ != Status::Writing;
        }
        // Popping freed a queue slot, so isReady waiters are woken.
        changed_.notifyAll();
        if (job.finish) {
            std::optional<Error> e;
            if (!failed) {
                // The encoder is finished only when the writer was still writing when the job was
                // taken.
                e = encoder_->finish();
            }
            encoder_.reset();
            {
                MutexLock lock(mutex_);
                if (e) {
                    failLocked(*e);
                } else if (status_ == Status::Writing) {
                    status_ = Status::Completed;
                }
            }
            changed_.notifyAll();
            // The completion may release the last reference: nothing of `this` is used after it.
            auto completion = std::move(job.completion);
            if (completion) {
                completion();
            }
            return;
        }
        if (failed) {
            continue;
        }
        std::optional<Error> e;
        if (job.picture) {
            e = encoder_->encodeVideo(*job.picture, job.pts, job.duration);
        } else if (job.sound) {
            const auto& asbd = job.sound->formatDescription()->audioStreamBasicDescription();
            const int channels = static_cast<int>(asbd.channelsPerFrame);
            const auto frames = static_cast<int>(job.sound->numSamples());
            // A buffer trimmed past its end encodes nothing. For interleaved samples, the pointer
            // skips skipFrames × channels int16 values.
            if (job.skipFrames < frames) {
                const auto* samples = reinterpret_cast<const int16_t*>(job.sound->data().data())
                                      + static_cast<std::ptrdiff_t>(job.skipFrames) * channels;
                e = encoder_->encodeAudio(samples, frames - job.skipFrames, channels,
                                          static_cast<int>(std::lround(asbd.sampleRate)),
                                          job.soundStart);
            }
        }
        // A failure marks the writer Failed, so the jobs after it are skipped.
        if (e) {
            MutexLock lock(mutex_);
            failLocked(*e);
        }
    }
    // Reached only through cancellation; the encoder is released on the worker.
    encoder_.reset();
}

}  // namespace pelmar::av
