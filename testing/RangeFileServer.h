#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/platform/sync/Mutex.h"
#include "testing/ScriptedHttpServer.h"

// RangeFileServer: a few files served on loopback by a ScriptedHttpServer as a web server serves
// them: 200 with the whole file without a range, 206 with its Content-Range for a range (416
// past the end), a strong ETag honoured in If-Range, 404 for any other path. Every answer goes
// over one link of a given rate shared by all of them (bytes a second, written in small pieces in
// turn), as a slow line to the server would carry them. It can be made to misbehave from the
// start in two ways real servers do: ranges answered short (at most so many bytes an answer,
// its Content-Range saying so) and the size given as "*" (a 416 without a size past the end).
// A file may also be made at each request (a live playlist that grows), by a function the options
// give. It counts, per file, the requests, the body bytes written and which of the file's bytes
// were written at least once.
// Ownership: owns its server; stop() (or destruction) ends every answer, paced ones included.
// Threads: thread-safe; answers are written on the server's connection threads.
// Errors: the constructor throws std::runtime_error when it cannot listen.

namespace pelmar::test {

class RangeFileServer {
public:
    struct Options {
        // The link's rate; none: as fast as the connection takes them.
        std::optional<int64_t> bytesPerSecond;
        // A range answer brings at most this many bytes (and says so).
        std::optional<int64_t> capBytes;
        // Content-Range gives the size as "*".
        bool unknownSize = false;
        // The bytes a path made at each request has now; none for a path not made so (it is then
        // looked for among the files). Called on the connection threads.
        std::function<std::optional<std::string>(const std::string& path)> made;
    };

    // What was asked and sent of one file.
    struct Tally {
        int requests = 0;
        // Body bytes written, over every answer.
        int64_t bytes = 0;
        // The file's bytes written at least once.
        int64_t covered = 0;
    };

    // The bytes of an answer go out in pieces of this size, each waiting for its turn on the link.
    static constexpr std::size_t kWriteBytes = 4096;

    // `files`: the bytes served at each path ("/movie.mp4").
    RangeFileServer(std::map<std::string, std::string> files, Options options);
    ~RangeFileServer();

    RangeFileServer(const RangeFileServer&) = delete;
    RangeFileServer& operator=(const RangeFileServer&) = delete;

    uint16_t port() const { return server_.port(); }

    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const { return server_.url(path); }

    Tally tally(const std::string& path) const;

    // The size of the file at `path` (0 when there is none, or it is made at each request).
    int64_t size(const std::string& path) const;

    void stop();

private:
    ScriptedReply answer(const ScriptedRequest& request);
    // Waits until the link has carried what was written before `bytes` more; false once stopped.
    bool waitForLink(std::size_t bytes);
    // `bytes` more of `path` were written from `first` on.
    void written(const std::string& path, int64_t first, std::size_t bytes);

    const std::map<std::string, std::string> files_;
    const Options options_;
    mutable pelmar::Mutex mutex_;
    pelmar::CondVar stopped_;
    bool stopping_ PELMAR_GUARDED_BY(mutex_) = false;
    // When the link is free for the next piece.
    std::chrono::steady_clock::time_point linkFree_ PELMAR_GUARDED_BY(mutex_);
    std::map<std::string, Tally> tallies_ PELMAR_GUARDED_BY(mutex_);
    // Per file, the stretches [from, to) written, in order and apart.
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> written_
            PELMAR_GUARDED_BY(mutex_);
    ScriptedHttpServer server_;
};

}  // namespace pelmar::test
