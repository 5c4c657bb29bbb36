#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/ScriptedHttpServer.h"

// MisbehavingRangeServer: one file served on loopback by a ScriptedHttpServer as HTTP range
// answers (206 with Content-Range and an ETag, 416 past the end, If-Range honoured), each of
// which a test's script may spoil the way real servers do: a range that starts elsewhere, a file
// that changes between requests (of the same size or another), If-Range ignored, a validator
// that is only Last-Modified or none at all, a cut connection, a stall, a size given as "*", the
// whole file for a range, answers capped at a few bytes, a redirect to another server, a restart
// that refuses connections for a while. It counts the body bytes it wrote, so a test can tell
// whether any byte went twice. Ownership: owns the server; release() (or destruction) lets every
// stalled answer end cut. Threads: thread-safe; the script runs on connection threads. Errors: the
// constructor throws std::runtime_error when it cannot listen.

namespace pelmar::test {

class MisbehavingRangeServer {
public:
    // How one request is answered.
    struct Answer {
        // 200 with the whole file, whatever the range.
        bool wholeFile = false;
        // The answer starts this many bytes before the offset asked for (and says so).
        int64_t startEarlier = 0;
        // The connection is closed after this many body bytes.
        std::optional<std::size_t> cutAfter;
        // This many body bytes go out, then nothing until release().
        std::optional<std::size_t> stallAfter;
        // Content-Range gives the size as "*", and past the end comes a 416 without a size.
        bool unknownSize = false;
        // With unknownSize: past the end comes an empty 206 instead of the 416.
        bool emptyAtEnd = false;
        // A range answer brings at most this many bytes (and says so), whatever was asked.
        std::optional<int64_t> capBytes;
        // Served instead of the file (another version of it, with ETag "v1", or modified a day
        // later).
        bool changed = false;
        // The body bytes from this offset on are the other version's, with the file's own
        // validator (so a test can tell which answer's bytes were kept).
        std::optional<int64_t> otherBytesFrom;
        // If-Range is not looked at: a range is answered whatever the client holds.
        bool ignoreIfRange = false;
        // The validator is a Last-Modified date, not an ETag.
        bool lastModifiedOnly = false;
        // No validator at all.
        bool noValidator = false;
        // The answer is as long as the range asked for but starts at this offset (and says so).
        std::optional<int64_t> answerFrom;
        // A 302 to this URL instead of an answer.
        std::optional<std::string> redirectTo;
        // The server restarts: every connection closes (this one before its answer) and new
        // ones are refused for this long.
        std::optional<std::chrono::milliseconds> downFor;
        // A slow server: each write of the body waits this long first (until release()).
        std::chrono::milliseconds writeEvery{0};
        // Called before each body write with the body bytes written so far; may block.
        std::function<void(std::size_t sent)> beforeWrite;
        // Called once the answer has gone, or its connection failed.
        std::function<void()> ended;
    };

    // The n-th request (from 0) and how to answer it.
    using Script = std::function<Answer(int index, const ScriptedRequest& request)>;

    MisbehavingRangeServer(std::string body, Script script, std::string changedBody = {})
        : body_(std::move(body)),
          changedBody_(changedBody.empty() ? body_ : std::move(changedBody)),
          script_(std::move(script)),
          server_([this](const ScriptedRequest& request) { return answer(request); }) {}

    ~MisbehavingRangeServer() {
        release();
        server_.stop();
    }

    MisbehavingRangeServer(const MisbehavingRangeServer&) = delete;
    MisbehavingRangeServer& operator=(const MisbehavingRangeServer&) = delete;

    std::string url(const std::string& path = "/movie.mp4") const { return server_.url(path); }

    // Body bytes written so far, over every request (those of an answer counted as it ends).
    int64_t bytesSent() const { return sent_.load(); }

    std::vector<ScriptedRequest> requests() const { return server_.requests(); }

    // Stalled answers end (cut) now, and later ones do not stall.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    static constexpr std::size_t kWriteBytes = 16 * 1024;

    ScriptedReply answer(const ScriptedRequest& request) {
        const Answer how = script_ ? script_(count_++, request) : Answer{};
        ScriptedReply reply;
        if (how.downFor) {
            server_.refuseConnectionsFor(*how.downFor);
            return reply;
        }
        if (how.redirectTo) {
            return ScriptedReply::make(302, "", how.redirectTo);
        }
        const std::string& body = how.changed ? changedBody_ : body_;
        const std::string validator = how.lastModifiedOnly
                                              ? (how.changed ? "Thu, 02 Jan 2025 00:00:00 GMT"
                                                             : "Wed, 01 Jan 2025 00:00:00 GMT")
                                              : (how.changed ? "\"v1\"" : "\"v0\"");
        const auto size = static_cast<int64_t>(body.size());
        reply.writeSize = kWriteBytes;
        if (!how.noValidator) {
            reply.headers.emplace_back(how.lastModifiedOnly ? "Last-Modified" : "ETag", validator);
        }
        reply.headers.emplace_back("Accept-Ranges", "bytes");
        const auto range = request.header("Range");
        const auto ifRange = request.header("If-Range");
        int64_t first = 0;
        int64_t last = size - 1;
        bool ranged = range && range->starts_with("bytes=") && !how.wholeFile
                      && (how.ignoreIfRange || !ifRange || *ifRange == validator);
        if (ranged) {
            const std::string spec = range->substr(6);
            const auto dash = spec.find('-');
            first = std::stoll(spec.substr(0, dash));
            if (dash + 1 < spec.size()) {
                last = std::min(last, static_cast<int64_t>(std::stoll(spec.substr(dash + 1))));
            }
            if (first >= size) {
                if (how.unknownSize && how.emptyAtEnd) {
                    reply.status = 206;
                    return reply;
                }
                reply.status = 416;
                if (!how.unknownSize) {
                    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                }
                return reply;
            }
            if (how.answerFrom) {
                last = std::min(size - 1, *how.answerFrom + (last - first));
                first = *how.answerFrom;
            }
            first = std::max<int64_t>(0, first - how.startEarlier);
            if (how.capBytes) {
                last = std::min(last, first + *how.capBytes - 1);
            }
            reply.status = 206;
            reply.headers.emplace_back("Content-Range",
                                       "bytes " + std::to_string(first) + "-" + std::to_string(last)
                                               + "/"
                                               + (how.unknownSize ? "*" : std::to_string(size)));
        }
        reply.body = body.substr(static_cast<std::size_t>(first),
                                 static_cast<std::size_t>(last - first + 1));
        if (how.otherBytesFrom && *how.otherBytesFrom < last + 1) {
            const int64_t from = std::max(first, *how.otherBytesFrom);
            reply.body.replace(static_cast<std::size_t>(from - first), std::string::npos,
                               changedBody_.substr(static_cast<std::size_t>(from),
                                                   static_cast<std::size_t>(last + 1 - from)));
        }
        reply.beforeWrite = how.beforeWrite;
        if (how.writeEvery.count() > 0) {
            reply.beforeWrite = [this, every = how.writeEvery,
                                 hook = how.beforeWrite](std::size_t sent) {
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait_for(lock, every, [this] { return released_; });
                }
                if (hook) {
                    hook(sent);
                }
            };
        }
        reply.ended = [this, hook = how.ended](std::size_t written) {
            sent_ += static_cast<int64_t>(written);
            if (hook) {
                hook();
            }
        };
        std::size_t sending = reply.body.size();
        if (how.cutAfter) {
            reply.cutAfter = how.cutAfter;
            sending = std::min(sending, *how.cutAfter);
        }
        if (how.stallAfter && *how.stallAfter < sending) {
            const std::size_t stall = *how.stallAfter;
            // Whatever comes after the stall is cut: the client has left by then.
            reply.cutAfter = stall + kWriteBytes;
            sending = stall;
            reply.beforeWrite = [this, stall, hook = reply.beforeWrite](std::size_t sent) {
                if (hook) {
                    hook(sent);
                }
                if (sent >= stall) {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return released_; });
                }
            };
        }
        return reply;
    }

    const std::string body_;
    const std::string changedBody_;
    const Script script_;
    std::atomic<int> count_{0};
    std::atomic<int64_t> sent_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    ScriptedHttpServer server_;
};

}  // namespace pelmar::test
