#include "pelmar/imageloader/PelmarURLSessionManager.h"

#include "pelmar/imageloader/PelmarRequestRetryStrategy.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar {

namespace {

// The delegate of one session of the manager: forwards its events to the manager while that
// lives. The transport keeps a connection pool per delegate, so the session's connections close
// once this object and the session's transfers are gone.
class SessionEvents final : public net::URLSessionDelegate {
public:
    explicit SessionEvents(std::weak_ptr<PelmarURLSessionManager> manager)
        : manager_(std::move(manager)) {}

    void didReceiveResponse(net::URLSession& session,
                            const std::shared_ptr<net::URLSessionTask>& task,
                            const std::shared_ptr<const net::HTTPURLResponse>& response) override {
        if (auto manager = manager_.lock()) {
            manager->didReceiveResponse(session, task, response);
        }
    }

    void didReceiveData(net::URLSession& session,
                        const std::shared_ptr<net::URLSessionTask>& task,
                        const std::string& data) override {
        if (auto manager = manager_.lock()) {
            manager->didReceiveData(session, task, data);
        }
    }

    void didFinishCollectingMetrics(net::URLSession& session,
                                    const std::shared_ptr<net::URLSessionTask>& task,
                                    const net::URLSessionTaskMetrics& metrics) override {
        if (auto manager = manager_.lock()) {
            manager->didFinishCollectingMetrics(session, task, metrics);
        }
    }

    void didReceiveChallenge(net::URLSession& session,
                             const std::shared_ptr<net::URLSessionTask>& task,
                             const net::URLAuthenticationChallenge& challenge,
                             net::URLSessionChallengeCompletion completion) override {
        if (auto manager = manager_.lock()) {
            manager->didReceiveChallenge(session, task, challenge, std::move(completion));
        } else {
            completion(net::URLSessionAuthChallengeDisposition::PerformDefaultHandling,
                       std::nullopt);
        }
    }

    void didCompleteWithError(net::URLSession& session,
                              const std::shared_ptr<net::URLSessionTask>& task,
                              const std::optional<Error>& error) override {
        if (auto manager = manager_.lock()) {
            manager->didCompleteWithError(session, task, error);
        }
    }

private:
    const std::weak_ptr<PelmarURLSessionManager> manager_;
};

}  // namespace

std::shared_ptr<PelmarURLSessionManager> PelmarURLSessionManager::create(
        net::URLSessionConfiguration configuration,
        std::shared_ptr<PelmarSpeedRecorder> speedRecorder) {
    return std::make_shared<PelmarURLSessionManager>(Private{}, std::move(configuration),
                                                     std::move(speedRecorder));
}

PelmarURLSessionManager::PelmarURLSessionManager(Private,
                                                 net::URLSessionConfiguration configuration,
                                                 std::shared_ptr<PelmarSpeedRecorder> speedRecorder)
    : speedRecorder_(speedRecorder ? std::move(speedRecorder)
                                   : PelmarSpeedRecorder::sharedRecorder()),
      configuration_(std::move(configuration)),
      operationQueue_(dispatch::Queue::serial("PelmarURLSessionManager Operation Queue")) {}

std::shared_ptr<net::URLSession> PelmarURLSessionManager::session() const {
    MutexLock lock(mutex_);
    return session_;
}

std::shared_ptr<net::URLSession> PelmarURLSessionManager::l_session() {
    if (!session_) {
        events_ = std::make_shared<SessionEvents>(weak_from_this());
        session_ = net::URLSession::create(configuration_, events_, operationQueue_);
    }
    return session_;
}

void PelmarURLSessionManager::l_taskEnded(uint64_t taskIdentifier) {
    delegateQueues_.erase(taskIdentifier);
    if (!delegateQueues_.empty() || !session_ || session_->isInvalidated()) {
        return;
    }
    // Idle: the session goes, and its connections with it, unless a task comes first. The wait
    // lets the next picture of a screen reuse a connection.
    const uint64_t idle = ++idleGeneration_;
    dispatch::Queue::global()->asyncAfter(kIdleSessionSeconds, [weak = weak_from_this(), idle] {
        if (auto self = weak.lock()) {
            self->dropIdleSession(idle);
        }
    });
}

void PelmarURLSessionManager::dropIdleSession(uint64_t idle) {
    std::shared_ptr<net::URLSession> session;
    std::shared_ptr<net::URLSessionDelegate> events;
    {
        MutexLock lock(mutex_);
        if (idle != idleGeneration_ || !delegateQueues_.empty() || !session_
            || session_->isInvalidated()) {
            return;
        }
        session = std::move(session_);
        events = std::move(events_);
    }
    session->finishTasksAndInvalidate();
}

void PelmarURLSessionManager::setDelegate(std::weak_ptr<PelmarURLSessionManagerDelegate> delegate) {
    MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<PelmarURLSessionManagerDelegate> PelmarURLSessionManager::delegate() const {
    MutexLock lock(mutex_);
    return delegate_.lock();
}

PelmarDataTask PelmarURLSessionManager::dataTaskWithRequest(
        net::URLRequest request, PelmarRemoteImageManagerPriority priority, Completion completion) {
    MutexLock lock(mutex_);
    ++idleGeneration_;  // a wait for the session to go idle is over
    auto task = l_session()->dataTask(std::move(request));
    task->setPriority(PelmarURLSessionTaskPriorityForPriority(priority));
    const uint64_t identifier = task->taskIdentifier();
    if (completion) {
        completions_[identifier] = std::move(completion);
    }
    delegateQueues_[identifier] = dispatch::Queue::serial(
            "PelmarURLSessionManager delegate queue - " + std::to_string(identifier));
    return task;
}

void PelmarURLSessionManager::invalidateSessionAndCancelTasks() {
    MutexLock lock(mutex_);
    // Kept once invalidated: a later task is refused as the session refuses it.
    l_session()->invalidateAndCancel();
}

bool PelmarURLSessionManager::responseRecoverableFrom404(const net::HTTPURLResponse& response) {
    if (response.statusCode() != 404) {
        return false;
    }
    const auto type = response.value("content-type");
    return type && type->find("image") != std::string::npos;
}

std::optional<Error> PelmarURLSessionManager::finalError(
        const std::optional<Error>& transportError,
        const std::shared_ptr<const net::HTTPURLResponse>& response) {
    if (transportError) {
        return transportError;
    }
    if (response && response->statusCode() >= 400 && !responseRecoverableFrom404(*response)) {
        // The fixed text is the message; what answered goes beside it, so that a log tells a
        // 403 from a 404 and which of its pictures failed.
        Error error{std::string(kPelmarURLErrorDomain), response->statusCode(),
                    "HTTP Error Response."};
        error.details = "status " + std::to_string(response->statusCode()) + ", "
                        + foundation::redactedURL(response->url());
        return error;
    }
    return std::nullopt;
}

std::shared_ptr<dispatch::Queue> PelmarURLSessionManager::queueFor(uint64_t taskIdentifier) {
    MutexLock lock(mutex_);
    const auto it = delegateQueues_.find(taskIdentifier);
    return it == delegateQueues_.end() ? nullptr : it->second;
}

void PelmarURLSessionManager::didReceiveResponse(
        net::URLSession& /*session*/,
        const std::shared_ptr<net::URLSessionTask>& task,
        const std::shared_ptr<const net::HTTPURLResponse>& response) {
    if (auto queue = queueFor(task->taskIdentifier())) {
        queue->async([weak = weak_from_this(), task, response] {
            if (auto self = weak.lock()) {
                if (auto delegate = self->delegate()) {
                    delegate->didReceiveResponse(response, task);
                }
            }
        });
    }
}

void PelmarURLSessionManager::didReceiveData(net::URLSession& /*session*/,
                                             const std::shared_ptr<net::URLSessionTask>& task,
                                             const std::string& data) {
    if (auto queue = queueFor(task->taskIdentifier())) {
        queue->async([weak = weak_from_this(), task, data] {
            if (auto self = weak.lock()) {
                if (auto delegate = self->delegate()) {
                    delegate->didReceiveData(data, task);
                }
            }
        });
    }
}

void PelmarURLSessionManager::didFinishCollectingMetrics(
        net::URLSession& /*session*/,
        const std::shared_ptr<net::URLSessionTask>& task,
        const net::URLSessionTaskMetrics& metrics) {
    speedRecorder_->processMetrics(metrics, *task);
    if (auto queue = queueFor(task->taskIdentifier())) {
        queue->async([weak = weak_from_this(), task, metrics] {
            if (auto self = weak.lock()) {
                if (auto delegate = self->delegate()) {
                    delegate->didCollectMetrics(metrics, task->originalRequest().url);
                }
            }
        });
    }
}

void PelmarURLSessionManager::didReceiveChallenge(net::URLSession&,
                                                  const std::shared_ptr<net::URLSessionTask>& task,
                                                  const net::URLAuthenticationChallenge& challenge,
                                                  net::URLSessionChallengeCompletion completion) {
    const auto answerDefault = [](const net::URLSessionChallengeCompletion& done) {
        done(net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    };
    if (challenge.protectionSpace.authenticationMethod
        == net::URLAuthenticationMethod::ServerTrust) {
        if (auto target = delegate()) {
            target->didReceiveAuthenticationChallenge(challenge, nullptr, std::move(completion));
        } else {
            answerDefault(completion);
        }
        return;
    }
    // A task without a queue is not ignored here as its other events are: unanswered, it would
    // wait for ever.
    const auto queue = task ? queueFor(task->taskIdentifier()) : nullptr;
    if (!queue) {
        answerDefault(completion);
        return;
    }
    std::weak_ptr<PelmarURLSessionManager> weak = weak_from_this();
    queue->async([weak, task, challenge, completion = std::move(completion), answerDefault] {
        const auto self = weak.lock();
        const auto target = self ? self->delegate() : nullptr;
        if (target) {
            target->didReceiveAuthenticationChallenge(challenge, task, completion);
        } else {
            answerDefault(completion);
        }
    });
}

void PelmarURLSessionManager::didCompleteWithError(net::URLSession& /*session*/,
                                                   const std::shared_ptr<net::URLSessionTask>& task,
                                                   const std::optional<Error>& error) {
    auto queue = queueFor(task->taskIdentifier());
    if (!queue) {
        return;
    }
    auto final = finalError(error, task->response());
    queue->async([weak = weak_from_this(), task, final = std::move(final)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        Completion completion;
        {
            MutexLock lock(self->mutex_);
            const auto it = self->completions_.find(task->taskIdentifier());
            if (it != self->completions_.end()) {
                completion = std::move(it->second);
                self->completions_.erase(it);
            }
            self->l_taskEnded(task->taskIdentifier());
        }
        if (completion) {
            completion(task, final);
        }
        if (auto delegate = self->delegate()) {
            delegate->didCompleteTask(task, final);
        }
    });
}

}  // namespace pelmar
