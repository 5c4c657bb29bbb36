/*
 * Keeps one task's state and routes its answer. resume and cancel move the state from Suspended
 * through Running or Canceling to Completed, handing the task to the transport or cancelling it
 * there. setResponse, receive, bodySent, challenge and collectMetrics report the transfer, each
 * updating fields under mutex_ or posting a block to the session's delegate queue. The answer goes
 * to one consumer: a download's file, the completion handler's buffer, or the delegate chunk by
 * chunk. complete acts once and calls the handler or delegate on the delegate queue.
 */
#include "pelmar/platform/net/URLSessionTask.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/net/URLSession.h"
#include "pelmar/platform/net/internal/Transport.h"

namespace pelmar::net {

URLSessionTask::URLSessionTask(Private,
                               uint64_t identifier,
                               Kind kind,
                               URLRequest request,
                               std::shared_ptr<URLSession> session,
                               std::shared_ptr<BodySource> body,
                               DataCompletionHandler dataCompletion,
                               DownloadCompletionHandler downloadCompletion)
    : identifier_(identifier),
      kind_(kind),
      request_(std::move(request)),
      session_(std::move(session)),
      body_(std::move(body)),
      dataCompletion_(std::move(dataCompletion)),
      downloadCompletion_(std::move(downloadCompletion)) {}

// Cleans up what complete did not: an open descriptor and a download file still on disk; then the
// session forgets the task.
URLSessionTask::~URLSessionTask() {
    if (downloadFd_ >= 0) {
        ::close(downloadFd_);
    }
    if (!downloadPath_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(downloadPath_, ignored);
    }
    session_->taskEnded(identifier_);
}

URLSessionTask::State URLSessionTask::state() const {
    MutexLock lock(mutex_);
    return state_;
}

URLSessionTask::Response URLSessionTask::response() const {
    MutexLock lock(mutex_);
    return response_;
}

std::optional<Error> URLSessionTask::error() const {
    MutexLock lock(mutex_);
    return error_;
}

int64_t URLSessionTask::countOfBytesSent() const {
    MutexLock lock(mutex_);
    return bytesSent_;
}

int64_t URLSessionTask::countOfBytesExpectedToSend() const {
    MutexLock lock(mutex_);
    return bytesExpectedToSend_;
}

int64_t URLSessionTask::countOfBytesReceived() const {
    MutexLock lock(mutex_);
    return bytesReceived_;
}

int64_t URLSessionTask::countOfBytesExpectedToReceive() const {
    MutexLock lock(mutex_);
    return bytesExpectedToReceive_;
}

URLRequest URLSessionTask::currentRequest() const {
    // request_ is copied before locking; the URL becomes the answer's URL once an answer has
    // arrived.
    URLRequest request = request_;
    MutexLock lock(mutex_);
    if (response_) {
        request.url = response_->url();
    }
    return request;
}

double URLSessionTask::priority() const {
    MutexLock lock(mutex_);
    return priority_;
}

void URLSessionTask::setPriority(double priority) {
    MutexLock lock(mutex_);
    // Clamps to [0, 1]: 1.5 becomes 1.0, while -0.2 and NaN become 0.0, since NaN fails priority
    // >= 0.
    priority_ = priority >= 0 ? (priority <= 1 ? priority : 1.0) : 0.0;
}

void URLSessionTask::resume() {
    {
        MutexLock lock(mutex_);
        // Only a suspended task starts; a second resume, or one after cancel, does nothing.
        if (state_ != State::Suspended) {
            return;
        }
        state_ = State::Running;
        // A body source's size wins over the request's httpBody; with neither, the expected count
        // stays as it was.
        if (body_) {
            bytesExpectedToSend_ = body_->size();
        } else if (request_.httpBody) {
            bytesExpectedToSend_ = static_cast<int64_t>(request_.httpBody->size());
        }
    }
    // Handed over outside the lock, so nothing the transport does with the task waits on mutex_
    // held here.
    internal::Transport::instance().start(shared_from_this());
}

void URLSessionTask::cancel() {
    bool wasSuspended = false;
    {
        MutexLock lock(mutex_);
        if (state_ == State::Completed || state_ == State::Canceling) {
            return;
        }
        wasSuspended = state_ == State::Suspended;
        // Also for a suspended task: a resume() racing with this call must not hand the task to
        // the transport, which would send it and touch its answer state while it completes here.
        state_ = State::Canceling;
    }
    if (wasSuspended) {
        // Never handed to the transport, so nothing else can complete it.
        complete(urlError(kURLErrorCancelled, "cancelled"));
    } else {
        // A running task's cancellation goes to the transport by identifier.
        internal::Transport::instance().cancel(identifier_);
    }
}

int64_t URLSessionTask::maximumResponseBytes() const {
    const int64_t configured = session_->configuration().maximumResponseBytes;
    // The lower cap applies: a request's 1 MiB against the configured 128 MiB gives 1 MiB.
    return request_.maximumResponseBytes ? std::min(*request_.maximumResponseBytes, configured)
                                         : configured;
}

int64_t URLSessionTask::maximumDownloadBytes() const {
    return session_->configuration().maximumDownloadBytes;
}

void URLSessionTask::setResponse(Response response, int64_t expectedToReceive) {
    bool toDelegate = false;
    {
        MutexLock lock(mutex_);
        response_ = response;
        bytesExpectedToReceive_ = expectedToReceive;
        // Only data and upload tasks without a completion handler report the response to the
        // delegate.
        toDelegate = kind_ != Kind::Download && !dataCompletion_;
    }
    if (toDelegate) {
        // The block keeps the task alive until it runs; the delegate is looked up then, so one
        // gone by that time hears nothing.
        session_->deliver([self = shared_from_this(), response = std::move(response)] {
            if (auto delegate = self->session_->delegate()) {
                delegate->didReceiveResponse(*self->session_, self, response);
            }
        });
    }
}

void URLSessionTask::collectMetrics(URLSessionTaskMetrics metrics) {
    session_->deliver([self = shared_from_this(), metrics = std::move(metrics)] {
        if (auto delegate = self->session_->delegate()) {
            delegate->didFinishCollectingMetrics(*self->session_, self, metrics);
        }
    });
}

void URLSessionTask::challenge(URLAuthenticationChallenge challenge,
                               URLSessionChallengeCompletion completion) {
    session_->deliver([self = shared_from_this(), challenge = std::move(challenge),
                       completion = std::move(completion)] {
        if (auto delegate = self->session_->delegate()) {
            delegate->didReceiveChallenge(*self->session_, self, challenge, completion);
        } else {
            // Without a delegate the challenge still gets an answer, default handling, so the
            // completion is called either way.
            completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
        }
    });
}

std::optional<Error> URLSessionTask::receive(const char* data, size_t size) {
    bool toDelegate = false;
    int64_t received = 0;
    {
        MutexLock lock(mutex_);
        // Counted for every kind of task before any cap is checked, so countOfBytesReceived
        // includes a chunk that is then refused.
        bytesReceived_ += static_cast<int64_t>(size);
        received = bytesReceived_;
        toDelegate = kind_ != Kind::Download && !dataCompletion_;
    }
    if (kind_ == Kind::Download) {
        // Checked against the running total before writing, so an oversized chunk never reaches
        // the file.
        if (received > maximumDownloadBytes()) {
            return urlError(kURLErrorDataLengthExceedsMaximum,
                            "the download is larger than " + std::to_string(maximumDownloadBytes())
                                    + " bytes");
        }
        // write may take only part of the chunk or be interrupted; the loop retries EINTR and
        // continues from where a partial write stopped.
        while (size > 0) {
            const ssize_t written = ::write(downloadFd_, data, size);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return urlError(kURLErrorCannotWriteToFile,
                                "cannot write " + downloadPath_.string() + ": "
                                        + std::generic_category().message(errno));
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
        return std::nullopt;
    }
    if (toDelegate) {
        // The delegate path checks the running total, since chunks are handed on and never kept
        // here.
        if (countOfBytesReceived() > maximumResponseBytes()) {
            return urlError(kURLErrorDataLengthExceedsMaximum,
                            "the answer is larger than " + std::to_string(maximumResponseBytes())
                                    + " bytes");
        }
        // The chunk is copied into the block, which runs later on the delegate queue.
        session_->deliver([self = shared_from_this(), chunk = std::string(data, size)] {
            if (auto delegate = self->session_->delegate()) {
                delegate->didReceiveData(*self->session_, self, chunk);
            }
        });
        return std::nullopt;
    }
    // The buffer plus the new chunk is checked before appending: with a 10-byte cap, 8 buffered
    // and 3 arriving gives 11, refused.
    if (static_cast<int64_t>(data_.size() + size) > maximumResponseBytes()) {
        return urlError(
                kURLErrorDataLengthExceedsMaximum,
                "the answer is larger than " + std::to_string(maximumResponseBytes()) + " bytes");
    }
    data_.append(data, size);
    return std::nullopt;
}

void URLSessionTask::bodySent(int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
    {
        MutexLock lock(mutex_);
        bytesSent_ = totalBytesSent;
        bytesExpectedToSend_ = totalBytesExpectedToSend;
        if (progressPending_) {
            return;  // the queued event will report the newest count
        }
        // At most one progress block waits on the queue at a time.
        progressPending_ = true;
    }
    session_->deliver([self = shared_from_this()] { self->deliverProgress(); });
}

void URLSessionTask::deliverProgress() {
    int64_t delta = 0;
    int64_t total = 0;
    int64_t expected = 0;
    {
        MutexLock lock(mutex_);
        progressPending_ = false;
        total = bytesSent_;
        expected = bytesExpectedToSend_;
        // Reports only what was sent since the last event: 100 and then 250 sent before the block
        // runs give one event with delta 250, total 250; a block finding nothing new sends none.
        delta = total - bytesSentReported_;
        bytesSentReported_ = total;
    }
    if (delta == 0) {
        return;
    }
    if (auto delegate = session_->delegate()) {
        delegate->didSendBodyData(*session_, shared_from_this(), delta, total, expected);
    }
}

void URLSessionTask::complete(std::optional<Error> error) {
    DataCompletionHandler dataCompletion;
    DownloadCompletionHandler downloadCompletion;
    Response response;
    {
        MutexLock lock(mutex_);
        // Only the first call acts; any later one returns here.
        if (state_ == State::Completed) {
            return;
        }
        state_ = State::Completed;
        error_ = error;
        response = response_;
        // The handlers leave the task here, so each is called at most once.
        dataCompletion = std::move(dataCompletion_);
        downloadCompletion = std::move(downloadCompletion_);
    }
    if (downloadFd_ >= 0) {
        // A failed close becomes the task's error only when the transfer itself succeeded.
        if (::close(downloadFd_) != 0 && !error) {
            error = urlError(kURLErrorCannotWriteToFile,
                             "cannot write " + downloadPath_.string() + ": "
                                     + std::generic_category().message(errno));
            MutexLock lock(mutex_);
            error_ = error;
        }
        downloadFd_ = -1;
    }
    if (error && !downloadPath_.empty()) {
        // A failed download leaves nothing behind (an oversized one may have written a lot).
        std::error_code ignored;
        std::filesystem::remove(downloadPath_, ignored);
        downloadPath_.clear();
    }
    std::optional<std::string> data;
    if (!error) {
        // The buffered answer is handed over only on success; a failed task gets no data.
        data = std::move(data_);
    }
    data_.clear();
    session_->deliver([self = shared_from_this(), error = std::move(error),
                       response = std::move(response), data = std::move(data),
                       dataCompletion = std::move(dataCompletion),
                       downloadCompletion = std::move(downloadCompletion)]() mutable {
        if (self->kind_ == Kind::Download) {
            std::optional<std::filesystem::path> location;
            // A location is given only for a successful download that produced a file.
            if (!error && !self->downloadPath_.empty()) {
                location = self->downloadPath_;
            }
            if (downloadCompletion) {
                downloadCompletion(location, response, error);
            } else if (auto delegate = self->session_->delegate()) {
                delegate->didCompleteWithError(*self->session_, self, error);
            }
            // The file is removed once the handler or delegate returns, so it has to be moved or
            // copied within that call.
            if (!self->downloadPath_.empty()) {
                std::error_code ignored;
                std::filesystem::remove(self->downloadPath_, ignored);
                self->downloadPath_.clear();
            }
        } else if (dataCompletion) {
            dataCompletion(std::move(data), response, error);
        } else if (auto delegate = self->session_->delegate()) {
            delegate->didCompleteWithError(*self->session_, self, error);
        }
        // Drop the handlers' captures now, not when the last reference to the task goes.
        dataCompletion = nullptr;
        downloadCompletion = nullptr;
    });
}

}  // namespace pelmar::net
