/*
 * Runs the sessions' HTTP and HTTPS transfers on one background thread that drives a libcurl multi
 * handle, and answers data: URLs and the file: URLs of data tasks itself. Other threads only queue
 * starts, cancels and challenge answers under a mutex and wake that thread; run() takes the queues
 * in one swap and works on answers, then starts, then cancels, before letting libcurl advance.
 * Each network task becomes a Transfer whose static callbacks pass headers, body bytes, upload
 * data and progress to its task, and stop it by storing an error in abortError and returning a
 * refusing value. When a transfer ends, finish() either completes the task or parks the Transfer
 * while the task answers a 401 or server-trust challenge, and resolveChallenge() then relaunches
 * it with the credential or key the task chose. Live transfers are counted per session and origin,
 * so tasks over a session's per-host limit wait until one ends.
 */
#include "pelmar/platform/net/internal/Transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/TransferSecurity.h"
#include "pelmar/platform/net/URLError.h"
#include "pelmar/platform/net/URLOrigin.h"
#include "pelmar/platform/net/URLSession.h"
#include "pelmar/platform/net/URLSessionTask.h"
#include "pelmar/platform/net/internal/ConnectionPool.h"
#include "pelmar/platform/net/internal/CurlSupport.h"
#include "pelmar/platform/net/internal/DataURL.h"
#include "pelmar/platform/net/internal/HTTPChallenge.h"
#include "pelmar/platform/net/internal/ServerTrust.h"

namespace pelmar::net::internal {

namespace {

// Whether the transport still takes commands. It is never destroyed: a completion handler that a
// worker runs while the process exits, and that starts or cancels another task, finds the door
// shut instead of a transport whose members are gone.
struct Door {
    // start(), cancel() and answerChallenge() hold this for their whole call, and the destructor
    // takes it to shut the door, so once it is shut no caller is still inside one of them using
    // the transport.
    Mutex mutex;
    bool open PELMAR_GUARDED_BY(mutex) = true;
};

Door& door() {
    // Made with new and never deleted, so no destructor of statics at exit can remove the lock
    // that late callers still take.
    static Door* const made = new Door;
    return *made;
}

// "file:" URLs are read from disk by the transport itself (scheme case-insensitive).
bool isFileURL(std::string_view url) {
    return url.size() >= 5 && std::equal(url.begin(), url.begin() + 5, "file:", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Bytes libcurl asks the body source for at a time (larger buffers measured slower on loopback:
// they no longer stay in the CPU cache between the file read and the socket write), and the
// receive buffer size.
constexpr long kUploadBufferBytes = 64 * 1024;
// Also the chunk size in which answerFileURL() hands a file to its task.
constexpr long kReceiveBufferBytes = 256 * 1024;
// The most redirects libcurl follows for one transfer; past that it fails the transfer.
constexpr long kMaxRedirects = 10;
// The longest run() sleeps in curl_multi_poll() without activity or a wakeup, so orphaned and
// returned pools are handled at least about once a second.
constexpr int kIdlePollMilliseconds = 1000;
// Longest idle time-out libcurl accepts (it keeps time-outs as milliseconds in an int); longer
// ones, infinity included, are cut to it.
constexpr double kMaxTimeoutSeconds = 2'147'483;

// What a task's transfers count against for its session's connections per server: the
// session and the origin of the request.
std::string hostKeyOf(const URLSessionTask& task) {
    // The key is the session's address in decimal, a space, then the request's origin, or the
    // whole URL when urlOrigin() gives none. Two sessions on one server count apart, and two paths
    // on one origin of one session count together. Only the original URL is used, so redirects do
    // not move a transfer to another count.
    const std::string url = task.originalRequest().url;
    return std::to_string(reinterpret_cast<std::uintptr_t>(task.session().get())) + " "
           + urlOrigin(url).value_or(url);
}

}  // namespace

// Owns the multi handle that run() drives and every transfer is added to; the Returns object is
// built on that handle, so it is made after it and stopped before the handle is cleaned up.
struct Transport::Handles {
    Handles() : multi(curl_multi_init()) {
        // With no multi handle no transfer can run, so the process stops with a message.
        if (multi == nullptr) {
            std::fputs("pelmar: libcurl handles could not be made\n", stderr);
            std::abort();
        }
        returns = std::make_shared<ConnectionPool::Returns>(multi);
    }

    // Runs after ~Transport() has cleared the running and parked transfers, so no easy handle is
    // still added when the multi handle is cleaned up.
    ~Handles() {
        // Pools that go from now on clean up their handles themselves.
        returns->stop();
        curl_multi_cleanup(multi);
    }

    // Not copyable: a copy would clean up the same multi handle twice.
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    CURLM* multi;
    // Where the sessions' connection pools come back to be closed.
    std::shared_ptr<ConnectionPool::Returns> returns;
};

// One running transfer; touched only on the transport thread.
struct Transport::Transfer {
    // The task it runs; its callbacks report the answer head, body bytes and upload progress to
    // it.
    std::shared_ptr<URLSessionTask> task;
    // Its session's connections; declared before `easy`, which uses them until cleaned up.
    std::shared_ptr<ConnectionPool> pool;
    HeaderList headers;  // declared before `easy`, which uses it until cleaned up
    // Null until launch() makes it.
    EasyHandle easy;
    // Set only once the handle was added to the multi handle, and cleared by finish() after
    // removing it, so the destructor removes the handle only while it is still added.
    CURLM* multi = nullptr;
    // Whether the request sends a body, from a body source or from httpBody.
    bool hasBody = false;
    // The announced body length that libcurl sends and onRead() holds the source to.
    int64_t bodySize = 0;
    // How many bytes onRead() has taken from the source; onSeek() resets it to 0.
    int64_t bodyRead = 0;
    // The last upload count passed to bodySent(); onProgress() reports only changes, and finish()
    // sends the final count if it differs.
    curl_off_t lastUploaded = 0;
    // Set by a callback just before it returns a value that stops libcurl, or by a cancel;
    // finish() prefers it over libcurl's result code, which after such a stop only reports an
    // abort.
    std::optional<Error> abortError;
    // Fields of the latest answer head only: onHeader() clears them at each status line.
    HTTPHeaderFields responseHeaders;
    // Keeps the task to one response per Transfer.
    bool responseDelivered = false;
    // Set while parked: the challenge it waits on, so that only that challenge's completion
    // answers it (a late call of an earlier challenge's completion must not).
    uint64_t challengeId = 0;
    // What this attempt offers to the server's challenges, and what it met.
    Transport::Attempt attempt;
    // Makes holdsChallenge() decide only at its first call.
    bool challengeChecked = false;
    std::optional<HTTPChallenge> httpChallenge;  // the answer is a 401 the task may answer
    std::string heldBody;                        // that 401's body, until the answer comes
    // Filled by onSSLContext() during the handshake; when it reports a failed check and the
    // transfer fails, finish() asks the task about trust instead of failing at once.
    ServerTrustRecord serverTrust;
    std::optional<Error> untrustedError;  // the handshake's failure, while trust is asked
    double startTime = 0;                 // dispatch clock, when the transfer was handed to libcurl
    // libcurl writes its readable failure message here; errorFromCurl() reads it with the result
    // code.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The count of its session's transfers with its server, which it is one of while it lives.
    std::unordered_map<std::string, int>* hostLoad = nullptr;
    // Computed once by hostKeyOf() in begin(), so the destructor decrements the same entry that
    // was counted.
    std::string hostKey;

    // Removes the handle only while it is still added, then gives back its place in the per-host
    // count; an entry that reaches zero is erased, so the map holds only servers with live
    // transfers.
    ~Transfer() {
        if (easy && multi != nullptr) {
            curl_multi_remove_handle(multi, easy.get());
        }
        if (hostLoad != nullptr && --(*hostLoad)[hostKey] <= 0) {
            hostLoad->erase(hostKey);
        }
    }

    // A status of 0 means no answer head has arrived, as when connecting failed, and then nothing
    // is delivered. The URL is the effective one after redirects, falling back to the request's,
    // and an unknown length reaches the task as -1.
    void deliverResponse() {
        if (responseDelivered) {
            return;
        }
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 0) {
            return;
        }
        char* effectiveUrl = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effectiveUrl);
        curl_off_t expected = -1;
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        task->setResponse(std::make_shared<const HTTPURLResponse>(
                                  effectiveUrl != nullptr ? std::string(effectiveUrl)
                                                          : task->originalRequest().url,
                                  status, responseHeaders),
                          expected >= 0 ? static_cast<int64_t>(expected) : -1);
        responseDelivered = true;
    }

    // libcurl calls this once per head line, the status line and the blank line that ends the head
    // included; returning the full count lets the transfer go on.
    static size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
        auto* transfer = static_cast<Transfer*>(userdata);
        std::string_view line(buffer, size * count);
        // Strips the line ending: "Location: /b\r\n" becomes "Location: /b".
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            transfer->responseHeaders.clear();  // a new answer head (after 1xx or a redirect)
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
            // Spaces and tabs around the value go: "X-A: \t v \r\n" gives name "X-A" and value
            // "v". Lines without a colon, such as the blank line that ends a head, are skipped.
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            const std::string_view name = line.substr(0, colon);
            // Checked as each Location field arrives, before libcurl can act on it.
            if (headerNameEquals(name, "Location")) {
                if (auto error = transfer->refusedRedirect(std::string(value))) {
                    transfer->abortError = std::move(error);
                    return 0;  // any count but the line's stops the transfer before the redirect
                }
            }
            // Kept with the name as written; repeated fields stay as separate entries in arrival
            // order.
            transfer->responseHeaders.emplace_back(std::string(name), std::string(value));
        }
        return size * count;
    }

    // For a request that keeps its credentials on its origin: the error that stops a redirect
    // (an answer 3xx but 304 whose Location leaves the origin, or cannot be read), or none.
    // libcurl follows only once the answer has ended, so nothing has gone to the target yet.
    // The status is the one libcurl read from the head's status line (it has read it when the
    // head's fields arrive): libcurl's own lenient reading decides whether it follows, so the
    // check must not read the line in a way of its own.
    std::optional<Error> refusedRedirect(const std::string& location) const {
        const URLRequest& request = task->originalRequest();
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // Nothing to check unless the request keeps credentials on its origin and the status is a
        // redirect: a 200 with a Location, or a 304, passes.
        if (!request.redirectsWithinOriginOnly || status < 300 || status >= 400 || status == 304) {
            return std::nullopt;
        }
        char* current = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &current);
        // A relative Location resolves against the URL reached so far, so after one redirect it is
        // read against that hop.
        const auto target =
                resolveReference(current != nullptr ? std::string(current) : request.url, location);
        const auto from = urlOrigin(request.url);
        const auto to = target ? urlOrigin(*target) : std::nullopt;
        if (from && to && *from == *to) {
            return std::nullopt;
        }
        return urlError(kURLErrorRedirectToAnotherOrigin,
                        "refused a redirect from "
                                + foundation::redactedURL(from.value_or(request.url)) + " to "
                                + (to ? foundation::redactedURL(*to) : "an unusable location")
                                + ": the request carries credentials that stay on its origin");
    }

    // An answer that announces more bytes than its task may hold (in memory, or in a download's
    // file) is refused before any of it is kept.
    std::optional<Error> announcedTooLarge() {
        // An answer without a known length reads -1 here, which passes any cap that is not
        // negative.
        curl_off_t announced = -1;
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // A download is measured against its file limit, every other kind against the in-memory
        // limit.
        const int64_t cap = task->kind() == URLSessionTask::Kind::Download
                                    ? task->maximumDownloadBytes()
                                    : task->maximumResponseBytes();
        if (announced <= cap) {
            return std::nullopt;
        }
        return urlError(kURLErrorDataLengthExceedsMaximum,
                        "the answer announces " + std::to_string(announced) + " bytes, more than "
                                + std::to_string(cap));
    }

    // True once the final answer is a 401 naming Basic or Digest: its head and body are held
    // back until the task's challenge is answered.
    bool holdsChallenge() {
        // The first call comes from onWrite() at the first body byte or from finish() at the end,
        // so the final head has arrived by then. An answer already delivered is never held.
        if (!challengeChecked && !responseDelivered) {
            challengeChecked = true;
            long status = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
            if (status == 401) {
                httpChallenge = httpChallengeOf(responseHeaders);
            }
        }
        return httpChallenge.has_value();
    }

    // Body bytes of a held 401 go to heldBody; any other answer's go to the task after its
    // response is delivered.
    static size_t onWrite(char* data, size_t size, size_t count, void* userdata) {
        auto* transfer = static_cast<Transfer*>(userdata);
        const size_t bytes = size * count;
        if (transfer->holdsChallenge()) {
            // A held body is kept in memory until the answer comes, so it is bounded by the
            // in-memory limit even for a download.
            if (static_cast<int64_t>(transfer->heldBody.size() + bytes)
                > transfer->task->maximumResponseBytes()) {
                transfer->abortError =
                        urlError(kURLErrorDataLengthExceedsMaximum,
                                 "the answer is larger than "
                                         + std::to_string(transfer->task->maximumResponseBytes())
                                         + " bytes");
                // Returning a count other than `bytes` makes libcurl stop; for a zero-length call
                // 0 would equal `bytes`, so 1 is returned instead.
                return bytes == 0 ? 1 : 0;
            }
            transfer->heldBody.append(data, bytes);
            return bytes;
        }
        if (!transfer->responseDelivered) {
            // Only the first body call checks the announced length; the response is still
            // delivered so the task sees the head of what it refused.
            if (auto error = transfer->announcedTooLarge()) {
                transfer->deliverResponse();
                transfer->abortError = std::move(error);
                return bytes == 0 ? 1 : 0;
            }
        }
        transfer->deliverResponse();
        if (auto error = transfer->task->receive(data, bytes)) {
            transfer->abortError = std::move(error);
            return bytes == 0 ? 1 : 0;  // any count but `bytes` stops the transfer
        }
        return bytes;
    }

    // Never asks the source for more than the announced size minus what was read: with bodySize
    // 100 and bodyRead 90, a 65536-byte buffer gets at most 10 bytes.
    static size_t onRead(char* buffer, size_t size, size_t count, void* userdata) {
        auto* transfer = static_cast<Transfer*>(userdata);
        BodySource& body = *transfer->task->body();
        const int64_t remaining = transfer->bodySize - transfer->bodyRead;
        // Returning 0 tells libcurl the body is complete.
        if (remaining <= 0) {
            return 0;
        }
        const size_t wanted = std::min(size * count, static_cast<size_t>(remaining));
        auto result = body.read(std::span<char>(buffer, wanted));
        if (result.error) {
            transfer->abortError = std::move(result.error);
            return CURL_READFUNC_ABORT;
        }
        // A source that gives nothing before the announced size is reached, or reports more bytes
        // than it had room for, stops the transfer.
        if (result.bytes == 0 || result.bytes > wanted) {
            transfer->abortError =
                    urlError(kURLErrorRequestBodyStreamExhausted,
                             "the request body ended after " + std::to_string(transfer->bodyRead)
                                     + " of " + std::to_string(transfer->bodySize) + " bytes");
            return CURL_READFUNC_ABORT;
        }
        transfer->bodyRead += static_cast<int64_t>(result.bytes);
        if (transfer->bodyRead == transfer->bodySize) {
            // The announced length is reached; the source must end here as well.
            char probe = 0;
            // The probe must read nothing; one more byte or an error means source and announced
            // size disagree, and the transfer stops before libcurl gets this last piece.
            auto end = body.read(std::span<char>(&probe, 1));
            if (end.error || end.bytes != 0) {
                transfer->abortError =
                        end.error
                                ? std::move(*end.error)
                                : urlError(kURLErrorRequestBodyStreamExhausted,
                                           "the request body is longer than the "
                                           "announced "
                                                   + std::to_string(transfer->bodySize) + " bytes");
                return CURL_READFUNC_ABORT;
            }
        }
        return result.bytes;
    }

    // Only a rewind to the start is supported, done by reopening the source and resetting
    // bodyRead; any other position answers CURL_SEEKFUNC_CANTSEEK.
    static int onSeek(void* userdata, curl_off_t offset, int origin) {
        auto* transfer = static_cast<Transfer*>(userdata);
        if (origin != SEEK_SET || offset != 0) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        if (auto error = transfer->task->body()->open()) {
            transfer->abortError = std::move(error);
            return CURL_SEEKFUNC_FAIL;
        }
        transfer->bodyRead = 0;
        return CURL_SEEKFUNC_OK;
    }

    // Set only when no key is pinned; it records trust details for a possible server-trust
    // challenge and always lets the handshake go on.
    static CURLcode onSSLContext(CURL*, void* sslContext, void* userdata) {
        recordServerTrust(sslContext, &static_cast<Transfer*>(userdata)->serverTrust);
        return CURLE_OK;
    }

    // Reports upload progress only for transfers with a body and only when the sent count changed;
    // returning 0 lets the transfer go on.
    static int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
        auto* transfer = static_cast<Transfer*>(userdata);
        if (transfer->hasBody && sent != transfer->lastUploaded) {
            transfer->lastUploaded = sent;
            transfer->task->bodySent(sent, transfer->bodySize);
        }
        return 0;
    }
};

// Made on first use and destroyed with the other statics at exit; the Door turns away calls that
// come after that.
Transport& Transport::instance() {
    static Transport transport;
    return transport;
}

Transport::Transport() {
    // The dispatch layer must outlive this object at exit (its destructor runs first), because
    // the transport thread posts to delegate queues until it is joined.
    (void)dispatch::Queue::global();
    // libcurl's global setup has to be done before the first handle is made.
    initializeCurlOnce();
    handles_ = std::make_unique<Handles>();
    // The thread starts last, since run() uses handles_ from its first loop.
    thread_ = std::thread([this] { run(); });
}

Transport::~Transport() {
    {
        // Shutting the Door under its mutex waits for any start(), cancel() or answerChallenge()
        // in progress and turns away later ones, so nothing queues work or wakes the multi handle
        // once the thread is gone.
        Door& gate = door();
        MutexLock shut(gate.mutex);
        gate.open = false;
    }
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    // Wakes curl_multi_poll() so run() sees stopping_ at once instead of after up to a second.
    curl_multi_wakeup(handles_->multi);
    thread_.join();
    // Cleared only after the join, so no callback is running: running transfers leave the multi
    // handle through their destructors while it still exists, then parked transfers and delegate
    // pools go, and what the pools gave back is closed.
    transfers_.clear();
    parked_.clear();
    delegatePools_.clear();
    handles_->returns->closeGiven();
}

// Callable from any thread; the task is only queued, and begin() runs on the transport thread.
// Locks are always taken Door first, then mutex_.
void Transport::start(std::shared_ptr<URLSessionTask> task) {
    Door& gate = door();
    MutexLock shut(gate.mutex);
    if (!gate.open) {
        return;
    }
    {
        MutexLock lock(mutex_);
        toStart_.push_back(std::move(task));
    }
    curl_multi_wakeup(handles_->multi);
}

// Only queues the identifier. A task with no running or parked transfer when run() takes it is
// skipped there; begin() and beginWaitingTask() catch it by its Canceling state instead.
void Transport::cancel(uint64_t taskIdentifier) {
    Door& gate = door();
    MutexLock shut(gate.mutex);
    if (!gate.open) {
        return;
    }
    {
        MutexLock lock(mutex_);
        toCancel_.push_back(taskIdentifier);
    }
    curl_multi_wakeup(handles_->multi);
}

void Transport::run() {
    // Kept across loops so swapping with the queues reuses their storage; each is cleared after
    // use so the next swap hands back an empty vector.
    std::vector<std::shared_ptr<URLSessionTask>> starts;
    std::vector<uint64_t> cancels;
    std::vector<ChallengeAnswer> answers;
    for (;;) {
        {
            MutexLock lock(mutex_);
            if (stopping_) {
                return;
            }
            // All three queues are taken in one swap under mutex_ and worked on after it is
            // released, so callers never wait on libcurl.
            starts.swap(toStart_);
            cancels.swap(toCancel_);
            answers.swap(toAnswer_);
        }
        // Answers come first. One whose challengeId differs from the parked transfer's is from an
        // earlier challenge and is dropped, as is one for a transfer no longer parked.
        for (auto& answer : answers) {
            if (auto it = parked_.find(answer.taskIdentifier);
                it != parked_.end() && it->second->challengeId == answer.challengeId) {
                auto transfer = std::move(it->second);
                parked_.erase(it);
                resolveChallenge(std::move(transfer), answer.disposition,
                                 std::move(answer.credential));
            }
        }
        answers.clear();
        // New tasks start before cancels are applied, so a cancel queued in the same round as its
        // start finds the transfer.
        for (auto& task : starts) {
            begin(std::move(task));
        }
        starts.clear();
        for (const uint64_t identifier : cancels) {
            // A running transfer ends through finish() as if a callback had stopped it, with the
            // cancel error already stored so it wins over libcurl's code.
            if (auto it = transfers_.find(identifier); it != transfers_.end()) {
                it->second->abortError = urlError(kURLErrorCancelled, "cancelled");
                finish(identifier, CURLE_ABORTED_BY_CALLBACK);
            } else if (auto parked = parked_.find(identifier); parked != parked_.end()) {
                auto transfer = std::move(parked->second);
                parked_.erase(parked);
                // A parked transfer is no longer in the multi handle, so it just ends.
                end(*transfer, urlError(kURLErrorCancelled, "cancelled"));
            }
        }
        cancels.clear();
        // Cancelled while waiting for their server: they end now, without a transfer.
        while (beginWaitingTask()) {
        }

        int running = 0;
        // Advances every added transfer without blocking; the Transfer callbacks run inside this
        // call.
        curl_multi_perform(handles_->multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(handles_->multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Transfer* transfer = nullptr;
            // Gives back the Transfer pointer launch() stored; finish() then looks it up again by
            // task identifier.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode result = message->data.result;
            finish(transfer->task->taskIdentifier(), result);
        }
        // Pools whose users have all gone close their connections now.
        dropOrphanedPools();
        handles_->returns->closeGiven();
        // A transfer that ended lets the next task waiting for its server start at once.
        bool began = false;
        while (beginWaitingTask()) {
            began = true;
        }
        // When a task began just now, the poll is skipped so curl_multi_perform() starts it in the
        // next loop.
        if (began) {
            continue;
        }
        // Sleeps until socket activity, a curl_multi_wakeup() from another thread, or
        // kIdlePollMilliseconds.
        curl_multi_poll(handles_->multi, nullptr, 0, kIdlePollMilliseconds, nullptr);
    }
}

// A session without a delegate uses its own pool; sessions with the same delegate object share one
// pool, kept in delegatePools_ under the delegate's address.
std::shared_ptr<ConnectionPool> Transport::poolFor(const URLSessionTask& task) {
    const auto& session = task.session();
    const std::shared_ptr<const void> delegate = session->delegate();
    if (!delegate) {
        return session->connectionPool_;
    }
    DelegatePool& shared = delegatePools_[delegate.get()];
    // Another delegate at the address of one that is gone starts a pool of its own.
    if (!shared.pool || shared.delegate.owner_before(delegate)
        || delegate.owner_before(shared.delegate)) {
        shared.delegate = delegate;
        shared.pool = std::make_shared<ConnectionPool>();
    }
    return shared.pool;
}

// A pool whose delegate has gone leaves the map; transfers still holding it keep it alive until
// they end.
void Transport::dropOrphanedPools() {
    std::erase_if(delegatePools_,
                  [](const auto& entry) { return entry.second.delegate.expired(); });
}

// Checks go in order: cancelled, data: URL, file: URL of a data task, checkRequest(), room for the
// host, then body and download file, and only then launch(). beginWaitingTask() calls this again
// for tasks that had to wait.
void Transport::begin(std::shared_ptr<URLSessionTask> task) {
    // A cancel() made between resume() and this start was queued before there was a transfer to
    // find, so it was dropped: the task's state still tells.
    if (task->state() == URLSessionTask::State::Canceling) {
        task->complete(urlError(kURLErrorCancelled, "cancelled"));
        return;
    }
    const URLRequest& request = task->originalRequest();
    if (DataURL::isDataURL(request.url)) {
        answerDataURL(task);
        return;
    }
    // file: URLs are read here only for data tasks; other kinds go on through the checks below.
    if (task->kind() == URLSessionTask::Kind::Data && isFileURL(request.url)) {
        answerFileURL(task);
        return;
    }
    if (auto error = checkRequest(request)) {
        task->complete(std::move(error));
        return;
    }
    // Over the per-host limit the task waits with nothing opened yet.
    if (!hasRoomForHost(*task)) {
        waitingForHost_.push_back(std::move(task));
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->hostKey = hostKeyOf(*task);
    transfer->hostLoad = &hostLoad_;
    // Counted before the body opens, so dropping the Transfer on any early return below gives the
    // place back.
    ++hostLoad_[transfer->hostKey];
    const auto& body = task->body();
    if (body) {
        if (auto error = body->open()) {
            body->close();
            task->complete(std::move(error));
            return;
        }
        transfer->hasBody = true;
        transfer->bodySize = body->size();
    } else if (request.httpBody) {
        transfer->hasBody = true;
        transfer->bodySize = static_cast<int64_t>(request.httpBody->size());
    }
    if (task->kind() == URLSessionTask::Kind::Download) {
        std::string pattern =
                (foundation::Sandbox::temporaryDirectory() / "download-XXXXXX").string();
        // mkostemp() replaces XXXXXX in `pattern` with a unique name and creates the file, closed
        // on exec; the task gets both descriptor and path.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            task->complete(urlError(kURLErrorCannotCreateFile,
                                    "cannot create a download file in "
                                            + foundation::Sandbox::temporaryDirectory().string()
                                            + ": " + std::generic_category().message(errno)));
            return;
        }
        task->downloadFd_ = fd;
        task->downloadPath_ = pattern;
    }

    // A first attempt offers no credential and pins no key.
    launch(std::move(transfer), Attempt{});
}

// Builds and adds the easy handle for one attempt; begin() calls it first, and resolveChallenge()
// again with a fresh Transfer and the credential or key the task chose. On failure the task
// completes and the Transfer is dropped.
void Transport::launch(std::unique_ptr<Transfer> transfer, Attempt attempt) {
    const auto task = transfer->task;
    const URLRequest& request = task->originalRequest();
    const auto& body = task->body();
    transfer->attempt = std::move(attempt);
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    if (easy == nullptr) {
        if (body) {
            body->close();
        }
        task->complete(urlError(kURLErrorUnknown, "out of memory"));
        return;
    }
    double timeout = request.timeoutInterval;
    // A zero, negative or NaN request interval falls back to the session's.
    if (!(timeout > 0)) {
        timeout = task->session()->configuration().timeoutIntervalForRequest;
    }
    // Checked before the conversion: infinity, NaN or a huge value do not fit in a long.
    timeout = timeout >= 1.0 ? std::min(std::ceil(timeout), kMaxTimeoutSeconds) : 1.0;
    // Worked: 0.2 becomes 1, 30.2 becomes 31, infinity becomes 2,147,483, and NaN fails the >= 1.0
    // test and becomes 1.
    const auto timeoutSeconds = static_cast<long>(timeout);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Lets run() find the Transfer from a finished handle; the Transfer stays in transfers_ until
    // finish() removes the handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    // Keeps libcurl from using signals for time-outs, which a process with other threads needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A retry Transfer starts without a pool and looks it up again here.
    if (!transfer->pool) {
        transfer->pool = poolFor(*task);
    }
    if (CURLSH* share = transfer->pool->share(handles_->returns)) {
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
    }
    // libcurl refuses any other scheme, for the first request and for each redirect.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    const Attempt& offered = transfer->attempt;
    if (offered.trustedKeySHA256) {
        // The server's certificate was accepted: its key, and no other, is trusted.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        // With chain and host checks off, this pin is what still ties the connection to the key
        // the task accepted.
        const std::string pin = "sha256//" + *offered.trustedKeySHA256;
        curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    } else {
        // Normal verification; onSSLContext() records what the handshake saw in case it fails.
        verifyPeers(easy);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSSLContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
    }
    // A credential from a 401 challenge: Digest when the challenge named Digest, Basic otherwise.
    if (offered.login) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, offered.login->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, offered.login->password.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH,
                         offered.loginMethod == URLAuthenticationMethod::HTTPDigest
                                 ? CURLAUTH_DIGEST
                                 : CURLAUTH_BASIC);
    }
    // Idle time-out: fail only when fewer than 1 byte per second moved for the whole interval.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    // The progress callback runs only with this off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());

    const std::string& method = request.httpMethod;
    // A body source is streamed through onRead() with its announced size, and onSeek() lets
    // libcurl rewind it.
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer->bodySize));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, transfer.get());
    } else if (request.httpBody || method == "POST") {
        static const char kEmpty[] = "";
        const char* data = request.httpBody ? request.httpBody->data() : kEmpty;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer->bodySize));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    // Any other method keeps the body setup above and changes only the method word: a PUT with an
    // in-memory body is sent like a POST but named PUT.
    if (method != "GET" && method != "POST" && method != "HEAD") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* headers = nullptr;
    // A failed append keeps the list built so far and drops only that line.
    auto append = [&headers](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(headers, line.c_str())) {
            headers = grown;
        }
    };
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
        // The length always comes from the body itself.
        if (headerNameEquals(name, "Content-Length")) {
            continue;
        }
        // An empty value is written as "Name;", which libcurl sends as a field with no value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // The body goes out at once: no "Expect: 100-continue" round trip.
    append("Expect:");
    // From here the Transfer frees the list, on the failure return below as well.
    transfer->headers.reset(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    // If adding fails, returning drops the Transfer with its handle and header list; the body
    // source is closed here since end() is not called.
    if (curl_multi_add_handle(handles_->multi, easy) != CURLM_OK) {
        if (body) {
            body->close();
        }
        task->complete(urlError(kURLErrorUnknown, "the transfer could not be started"));
        return;
    }
    transfer->multi = handles_->multi;
    // metricsOf() adds libcurl's stage times to this start.
    transfer->startTime = dispatch::clock().now();
    // From here the Transfer lives in transfers_ until finish() takes it out.
    transfers_.emplace(task->taskIdentifier(), std::move(transfer));
}

// A limit of 0 or less means no limit. With a limit of 2 and two live transfers on the same
// session and origin, a third task waits.
bool Transport::hasRoomForHost(const URLSessionTask& task) {
    const int limit = task.session()->configuration().httpMaximumConnectionsPerHost;
    if (limit <= 0) {
        return true;
    }
    const auto found = hostLoad_.find(hostKeyOf(task));
    return found == hostLoad_.end() || found->second < limit;
}

bool Transport::beginWaitingTask() {
    // Begins at most one task per call, since erasing invalidates the iterator and begin() changes
    // hostLoad_; callers loop until it returns false, each call scanning from the front. A
    // cancelled task leaves the queue even without room, and begin() completes it at once.
    for (auto it = waitingForHost_.begin(); it != waitingForHost_.end(); ++it) {
        if ((*it)->state() == URLSessionTask::State::Canceling || hasRoomForHost(**it)) {
            auto task = std::move(*it);
            waitingForHost_.erase(it);
            begin(std::move(task));
            return true;
        }
    }
    return false;
}

URLSessionTaskMetrics Transport::metricsOf(const Transfer& transfer) {
    // libcurl times each stage in microseconds from the start of the transfer; a stage it never
    // reached reads 0.
    const auto at = [&](CURLINFO info) -> std::optional<double> {
        curl_off_t micros = 0;
        if (curl_easy_getinfo(transfer.easy.get(), info, &micros) != CURLE_OK || micros <= 0) {
            return std::nullopt;
        }
        return transfer.startTime + static_cast<double>(micros) / 1e6;
    };
    URLSessionTaskTransactionMetrics transaction;
    transaction.requestStartDate = at(CURLINFO_PRETRANSFER_TIME_T);
    // Response times are given only when an answer head arrived and was delivered.
    if (transfer.responseDelivered) {
        transaction.responseStartDate = at(CURLINFO_STARTTRANSFER_TIME_T);
        transaction.responseEndDate = at(CURLINFO_TOTAL_TIME_T);
    }
    return URLSessionTaskMetrics{{transaction}};
}

// The answer is a 200 response carrying the decoded media type and length, then the bytes in one
// call; all three metric times are the same moment.
void Transport::answerDataURL(const std::shared_ptr<URLSessionTask>& task) {
    const auto content = DataURL::decode(task->originalRequest().url);
    if (!content) {
        task->complete(urlError(kURLErrorBadURL, "malformed data URL"));
        return;
    }
    const double now = dispatch::clock().now();
    const auto size = static_cast<int64_t>(content->bytes.size());
    task->setResponse(std::make_shared<const HTTPURLResponse>(
                              task->originalRequest().url, 200,
                              HTTPHeaderFields{{"Content-Type", content->mediaType},
                                               {"Content-Length", std::to_string(size)}}),
                      size);
    // An empty payload skips receive(), so the task gets the response and then completes with no
    // data.
    if (!content->bytes.empty()) {
        if (auto error = task->receive(content->bytes.data(), content->bytes.size())) {
            task->complete(std::move(error));
            return;
        }
    }
    task->collectMetrics(URLSessionTaskMetrics{{{now, now, now}}});
    task->complete(std::nullopt);
}

// Existence, size and the in-memory limit are checked before anything is read; then a 200 response
// goes out and the file follows in kReceiveBufferBytes chunks.
void Transport::answerFileURL(const std::shared_ptr<URLSessionTask>& task) {
    const std::string& url = task->originalRequest().url;
    const auto path = foundation::pathFromFileURL(url);
    if (!path) {
        task->complete(urlError(kURLErrorBadURL,
                                "malformed file URL \"" + foundation::redactedURL(url) + "\""));
        return;
    }
    std::error_code ec;
    // A directory, a missing path, or one whose status cannot be read all count as no file.
    if (!std::filesystem::is_regular_file(*path, ec)) {
        task->complete(urlError(kURLErrorFileDoesNotExist, "no file at " + *path));
        return;
    }
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec) {
        task->complete(urlError(kURLErrorNoPermissionsToReadFile, "cannot read " + *path));
        return;
    }
    // Checked from the size on disk before any response, so an oversized file gives only an error.
    if (static_cast<int64_t>(size) > task->maximumResponseBytes()) {
        task->complete(urlError(kURLErrorDataLengthExceedsMaximum,
                                "the answer is larger than "
                                        + std::to_string(task->maximumResponseBytes()) + " bytes"));
        return;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        task->complete(urlError(kURLErrorNoPermissionsToReadFile, "cannot read " + *path));
        return;
    }
    const double now = dispatch::clock().now();
    task->setResponse(std::make_shared<const HTTPURLResponse>(
                              url, 200, HTTPHeaderFields{{"Content-Length", std::to_string(size)}}),
                      static_cast<int64_t>(size));
    std::vector<char> chunk(kReceiveBufferBytes);
    // A short final read sets the stream's fail state after its bytes are handed on, which ends
    // the loop.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        if (auto error = task->receive(chunk.data(), got)) {
            task->complete(std::move(error));
            return;
        }
    }
    // Only bad() means a read error; the state left by reaching end of file does not.
    if (in.bad()) {
        task->complete(urlError(kURLErrorNoPermissionsToReadFile, "cannot read " + *path));
        return;
    }
    task->collectMetrics(URLSessionTaskMetrics{{{now, now, dispatch::clock().now()}}});
    task->complete(std::nullopt);
}

// Identifiers no longer in transfers_ are ignored, so a transfer ends only once.
void Transport::finish(uint64_t taskIdentifier, int curlResult) {
    auto it = transfers_.find(taskIdentifier);
    if (it == transfers_.end()) {
        return;
    }
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfers_.erase(it);
    // The handle leaves the multi handle here and `multi` is cleared so the destructor does not
    // remove it again; a parked Transfer keeps its handle for the challenge's details.
    curl_multi_remove_handle(handles_->multi, transfer->easy.get());
    transfer->multi = nullptr;

    // An error a callback stored wins over libcurl's code, which after such a stop only reports an
    // abort.
    std::optional<Error> error = std::move(transfer->abortError);
    const auto result = static_cast<CURLcode>(curlResult);
    if (!error && result != CURLE_OK) {
        error = errorFromCurl(result, transfer->errorBuffer);
    }
    // A held 401 with no other error becomes an HTTP challenge.
    if (!error && transfer->holdsChallenge()) {
        askChallenge(std::move(transfer));
        return;
    }
    // A failure after a failed server-trust check becomes a trust challenge holding the error,
    // unless the task was cancelled; that error is what the task gets if it declines.
    if (error && transfer->serverTrust.failed && error->code != kURLErrorCancelled) {
        transfer->untrustedError = std::move(error);
        askChallenge(std::move(transfer));
        return;
    }
    // The last progress call may have missed the final upload count, so it is sent once more if it
    // differs.
    if (!error && transfer->hasBody) {
        curl_off_t sent = 0;
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
        if (sent != transfer->lastUploaded) {
            transfer->task->bodySent(sent, transfer->bodySize);
        }
    }
    end(*transfer, std::move(error));
}

// The response goes out first, if a head arrived and it was not given yet; then the body source is
// closed, metrics are collected, and the result is reported last.
void Transport::end(Transfer& transfer, std::optional<Error> error) {
    transfer.deliverResponse();
    if (const auto& body = transfer.task->body()) {
        body->close();
    }
    transfer.task->collectMetrics(metricsOf(transfer));
    transfer.task->complete(std::move(error));
}

// Parks the finished Transfer under its task's identifier and asks the task; the completion may
// run on any thread and only queues the answer through answerChallenge().
void Transport::askChallenge(std::unique_ptr<Transfer> transfer) {
    URLAuthenticationChallenge challenge;
    char* effectiveUrl = nullptr;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_EFFECTIVE_URL, &effectiveUrl);
    challenge.protectionSpace = protectionSpaceOf(
            effectiveUrl != nullptr ? effectiveUrl : transfer->task->originalRequest().url);
    // An HTTP challenge carries the 401's realm and method, how many credentials this task's
    // attempts already offered, and the 401 itself.
    if (transfer->httpChallenge) {
        challenge.protectionSpace.realm = transfer->httpChallenge->realm;
        challenge.protectionSpace.authenticationMethod = transfer->httpChallenge->method;
        challenge.previousFailureCount = transfer->attempt.credentialsOffered;
        long status = 0;
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        challenge.failureResponse = std::make_shared<const HTTPURLResponse>(
                effectiveUrl != nullptr ? std::string(effectiveUrl)
                                        : transfer->task->originalRequest().url,
                status, transfer->responseHeaders);
    } else {
        challenge.protectionSpace.authenticationMethod = URLAuthenticationMethod::ServerTrust;
        challenge.serverTrust = transfer->serverTrust.trust;
    }
    auto task = transfer->task;
    const uint64_t identifier = task->taskIdentifier();
    // Each challenge gets a new number, carried by the completion, so an answer to an earlier
    // challenge cannot release this one.
    const uint64_t challengeId = ++lastChallengeId_;
    transfer->challengeId = challengeId;
    parked_.emplace(identifier, std::move(transfer));
    task->challenge(std::move(challenge), [identifier, challengeId](
                                                  URLSessionAuthChallengeDisposition disposition,
                                                  std::optional<URLCredential> credential) {
        // Goes through instance() and the Door, so an answer that comes during exit is dropped.
        instance().answerChallenge(identifier, challengeId, disposition, std::move(credential));
    });
}

// Queues the answer for run(), which matches it by both the task identifier and the challenge
// number.
void Transport::answerChallenge(uint64_t taskIdentifier,
                                uint64_t challengeId,
                                URLSessionAuthChallengeDisposition disposition,
                                std::optional<URLCredential> credential) {
    Door& gate = door();
    MutexLock shut(gate.mutex);
    if (!gate.open) {
        return;
    }
    {
        MutexLock lock(mutex_);
        toAnswer_.push_back({taskIdentifier, challengeId, disposition, std::move(credential)});
    }
    curl_multi_wakeup(handles_->multi);
}

void Transport::resolveChallenge(std::unique_ptr<Transfer> transfer,
                                 URLSessionAuthChallengeDisposition disposition,
                                 std::optional<URLCredential> credential) {
    // Cancel ends the task with a cancelled error and no retry.
    if (disposition == URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge) {
        end(*transfer, urlError(kURLErrorCancelled, "cancelled"));
        return;
    }
    const bool trust = !transfer->httpChallenge;
    // A trust answer counts only with a credential carrying a key digest, an HTTP answer only with
    // a credential carrying no trust; every other case takes the path without a credential.
    const bool useCredential =
            disposition == URLSessionAuthChallengeDisposition::UseCredential && credential
            && (trust ? credential->trust && !credential->trust->publicKeySHA256.empty()
                      : !credential->trust);
    if (!useCredential) {
        // Declining trust fails the task with the handshake's error.
        if (trust) {
            end(*transfer, std::move(transfer->untrustedError));
        } else {
            // The 401 is the answer.
            transfer->deliverResponse();
            if (!transfer->heldBody.empty()) {
                if (auto error = transfer->task->receive(transfer->heldBody.data(),
                                                         transfer->heldBody.size())) {
                    end(*transfer, std::move(error));
                    return;
                }
            }
            end(*transfer, std::nullopt);
        }
        return;
    }
    // The retry keeps what earlier attempts set: a key accepted before stays pinned when a login
    // is added, and the reverse.
    Attempt next = transfer->attempt;
    if (trust) {
        next.trustedKeySHA256 = credential->trust->publicKeySHA256;
    } else {
        next.login = std::move(credential);
        next.loginMethod = transfer->httpChallenge->method;
        // The next challenge reports this count as the previous failures.
        ++next.credentialsOffered;
    }
    auto task = transfer->task;
    // A fresh Transfer, so no head, held body or challenge state of the refused attempt carries
    // over.
    auto retry = std::make_unique<Transfer>();
    retry->task = task;
    retry->hasBody = transfer->hasBody;
    retry->bodySize = transfer->bodySize;
    // The parked Transfer, with its handle, goes before the body is reopened.
    transfer.reset();
    // Reopened so the retry sends the body from the start.
    if (const auto& body = task->body()) {
        if (auto error = body->open()) {
            body->close();
            task->complete(std::move(error));
            return;
        }
    }
    launch(std::move(retry), std::move(next));
}

}  // namespace pelmar::net::internal
