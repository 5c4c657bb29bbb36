/*
 * Creates sessions and their tasks and keeps the bookkeeping that ties them together. Each task
 * holds its session strongly while the session's tasks_ map holds only weak references, so the map
 * never keeps a task alive, and a task's destructor removes its entry through taskEnded.
 * Invalidation only stops makeTask and, in invalidateAndCancel, cancels the tasks still alive.
 * Delegate events leave through deliver, which posts them to the session's queue.
 */
#include "pelmar/platform/net/URLSession.h"

#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pelmar/platform/net/FileBodySource.h"
#include "pelmar/platform/net/internal/ConnectionPool.h"

namespace pelmar::net {

namespace {

uint64_t nextTaskIdentifier() {
    // Process-wide and atomic, so identifiers are unique across every session and thread, starting
    // at 1.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

}  // namespace

const std::shared_ptr<URLSession>& URLSession::shared() {
    // A function-local static, built once and thread-safely on first use.
    static const std::shared_ptr<URLSession> session =
            create(URLSessionConfiguration::defaultConfiguration(), {},
                   dispatch::Queue::serial("com.pelmar.net.shared-session"));
    return session;
}

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<dispatch::Queue> delegateQueue) {
    if (!delegateQueue) {
        // A background identifier names the queue; otherwise the suffix is "default".
        delegateQueue = dispatch::Queue::serial("com.pelmar.net.session."
                                                + configuration.identifier.value_or("default"));
    }
    // The Private tag lets make_shared reach the public constructor while other code cannot, so
    // every session is owned by a shared_ptr and shared_from_this works in makeTask.
    return std::make_shared<URLSession>(Private{}, std::move(configuration), std::move(delegate),
                                        std::move(delegateQueue));
}

URLSession::URLSession(Private,
                       URLSessionConfiguration configuration,
                       std::weak_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<dispatch::Queue> delegateQueue)
    : configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      connectionPool_(std::make_shared<internal::ConnectionPool>()) {}

URLSession::Task URLSession::dataTask(URLRequest request, DataCompletionHandler completion) {
    return makeTask(URLSessionTask::Kind::Data, std::move(request), nullptr, std::move(completion),
                    {});
}

URLSession::Task URLSession::uploadTask(URLRequest request,
                                        const std::filesystem::path& fromFile,
                                        DataCompletionHandler completion) {
    return uploadTask(std::move(request), std::make_shared<FileBodySource>(fromFile),
                      std::move(completion));
}

URLSession::Task URLSession::uploadTask(URLRequest request,
                                        std::shared_ptr<BodySource> body,
                                        DataCompletionHandler completion) {
    if (!body) {
        throw std::invalid_argument("uploadTask needs a body source");
    }
    // The body source is the only body sent; a leftover httpBody is dropped.
    request.httpBody.reset();
    return makeTask(URLSessionTask::Kind::Upload, std::move(request), std::move(body),
                    std::move(completion), {});
}

URLSession::Task URLSession::downloadTask(URLRequest request,
                                          DownloadCompletionHandler completion) {
    return makeTask(URLSessionTask::Kind::Download, std::move(request), nullptr, {},
                    std::move(completion));
}

URLSession::Task URLSession::makeTask(URLSessionTask::Kind kind,
                                      URLRequest request,
                                      std::shared_ptr<BodySource> body,
                                      DataCompletionHandler dataCompletion,
                                      DownloadCompletionHandler downloadCompletion) {
    const uint64_t identifier = nextTaskIdentifier();
    // Built before the lock is taken; if the session is invalidated, the lock is released before
    // task is destroyed during unwinding, so the destructor's taskEnded call can lock mutex_
    // again.
    auto task = std::make_shared<URLSessionTask>(
            URLSessionTask::Private{}, identifier, kind, std::move(request), shared_from_this(),
            std::move(body), std::move(dataCompletion), std::move(downloadCompletion));
    MutexLock lock(mutex_);
    if (invalidated_) {
        throw std::logic_error("a task was made on an invalidated URL session");
    }
    tasks_.emplace(identifier, task);
    return task;
}

void URLSession::finishTasksAndInvalidate() {
    MutexLock lock(mutex_);
    invalidated_ = true;
}

void URLSession::invalidateAndCancel() {
    std::vector<Task> unfinished;
    {
        MutexLock lock(mutex_);
        invalidated_ = true;
        // Strong references are collected under the lock and cancel runs after it is released, so
        // neither cancelling nor a task destroyed meanwhile (whose destructor calls taskEnded)
        // waits on mutex_ held here.
        for (const auto& [identifier, weak] : tasks_) {
            if (auto task = weak.lock()) {
                unfinished.push_back(std::move(task));
            }
        }
    }
    for (const auto& task : unfinished) {
        task->cancel();
    }
}

bool URLSession::isInvalidated() const {
    MutexLock lock(mutex_);
    return invalidated_;
}

void URLSession::deliver(dispatch::Queue::Block block) const {
    // The queue is serial, so a session's events run one at a time in the order posted.
    delegateQueue_->async(std::move(block));
}

void URLSession::taskEnded(uint64_t taskIdentifier) {
    // Called from a task's destructor; erasing an identifier that is absent does nothing.
    MutexLock lock(mutex_);
    tasks_.erase(taskIdentifier);
}

}  // namespace pelmar::net
