/*
 * Answers each request through answer(), which the ScriptedHttpServer built in the constructor
 * calls on its connection threads. answer() picks the file, made by the options' function or taken
 * from the fixed map, counts the request, and works out a byte range from Range and If-Range. Its
 * reply carries beforeWrite and ended hooks, which report each piece to written() for the per-path
 * coverage and book the next piece on the shared link through waitForLink(). stop() sets stopping_
 * and wakes paced writers before stopping the server, so none sleeps out its slot while the server
 * joins its threads.
 */
#include "testing/RangeFileServer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pelmar::test {

namespace {

// Chosen by the path's ending alone; any other ending, or none, gets the generic binary type.
std::string typeOf(const std::string& path) {
    if (path.ends_with(".m3u8")) {
        return "application/vnd.apple.mpegurl";
    }
    if (path.ends_with(".ts")) {
        return "video/mp2t";
    }
    if (path.ends_with(".mp4")) {
        return "video/mp4";
    }
    return "application/octet-stream";
}

}  // namespace

// The handler captures this; server_ is the last member, so everything answer() touches is built
// before the server can call it.
RangeFileServer::RangeFileServer(std::map<std::string, std::string> files, Options options)
    : files_(std::move(files)),
      options_(options),
      server_([this](const ScriptedRequest& request) { return answer(request); }) {}

RangeFileServer::~RangeFileServer() {
    stop();
}

// The flag is set and waiters woken before server_.stop() joins the connection threads, so a
// writer paused in waitForLink() returns at once instead of holding up that join.
void RangeFileServer::stop() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    stopped_.notifyAll();
    server_.stop();
}

// Returns a copy; a path never asked for gives an all-zero Tally without adding an entry.
RangeFileServer::Tally RangeFileServer::tally(const std::string& path) const {
    MutexLock lock(mutex_);
    const auto found = tallies_.find(path);
    return found == tallies_.end() ? Tally{} : found->second;
}

int64_t RangeFileServer::size(const std::string& path) const {
    const auto found = files_.find(path);
    return found == files_.end() ? 0 : static_cast<int64_t>(found->second.size());
}

// Each call's slot starts at the later of now and linkFree_, which then moves on by bytes /
// bytesPerSecond under the same lock, so concurrent answers share one rate. Example: at 4096 bytes
// a second, two 4096-byte pieces booked together get slots now and now + 1 s.
bool RangeFileServer::waitForLink(std::size_t bytes) {
    if (!options_.bytesPerSecond) {
        return true;
    }
    MutexLock lock(mutex_);
    const auto slot = std::max(linkFree_, std::chrono::steady_clock::now());
    linkFree_ =
            slot
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(bytes)
                                                  / static_cast<double>(*options_.bytesPerSecond)));
    while (!stopping_ && std::chrono::steady_clock::now() < slot) {
        stopped_.waitUntil(mutex_, slot);
    }
    return !stopping_;
}

// The total grows even for zero bytes; the new stretch is sorted in and stretches that overlap or
// touch are merged. Example: [0,4096) and [4096,8192) become [0,8192); a later [2000,3000) adds
// nothing, so covered stays 8192.
void RangeFileServer::written(const std::string& path, int64_t first, std::size_t bytes) {
    MutexLock lock(mutex_);
    Tally& tally = tallies_[path];
    tally.bytes += static_cast<int64_t>(bytes);
    if (bytes == 0) {
        return;
    }
    auto& stretches = written_[path];
    stretches.emplace_back(first, first + static_cast<int64_t>(bytes));
    std::sort(stretches.begin(), stretches.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& stretch : stretches) {
        if (!merged.empty() && stretch.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, stretch.second);
        } else {
            merged.push_back(stretch);
        }
    }
    stretches = std::move(merged);
    // Recounted from the merged list, since one new stretch may swallow several old ones.
    tally.covered = 0;
    for (const auto& [from, to] : stretches) {
        tally.covered += to - from;
    }
}

ScriptedReply RangeFileServer::answer(const ScriptedRequest& request) {
    // The query is dropped first, so "/live.m3u8?x=1" is served and counted as "/live.m3u8".
    const std::string path = request.target.substr(0, request.target.find('?'));
    // A made file wins over a fixed one at the same path, and is made again at each request.
    std::optional<std::string> made = options_.made ? options_.made(path) : std::nullopt;
    const auto found = files_.find(path);
    if (!made && found == files_.end()) {
        return ScriptedReply::make(404, "");
    }
    {
        MutexLock lock(mutex_);
        ++tallies_[path].requests;
    }
    const std::string& file = made ? *made : found->second;
    const auto size = static_cast<int64_t>(file.size());
    // The validator depends only on the size: 1000 bytes give "\"1000-v0\"". A made file that
    // grows gets a new one, so a stale If-Range brings the whole file.
    const std::string validator = "\"" + std::to_string(size) + "-v0\"";
    ScriptedReply reply;
    reply.headers.emplace_back("Content-Type", typeOf(path));
    reply.headers.emplace_back("ETag", validator);
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    const auto range = request.header("Range");
    const auto ifRange = request.header("If-Range");
    // Without a usable range these bounds send the whole file and no Content-Range is added.
    int64_t first = 0;
    int64_t last = size - 1;
    // A Range not in bytes, or an If-Range that differs from the current ETag, is ignored and the
    // whole file is sent.
    if (range && range->starts_with("bytes=") && (!ifRange || *ifRange == validator)) {
        const std::string spec = range->substr(6);
        const auto dash = spec.find('-');
        // A suffix "-N" asks for the last N bytes, clamped at the start: on 1000 bytes "-300"
        // gives 700-999 and "-5000" gives 0-999.
        if (dash == 0) {
            first = std::max<int64_t>(0, size - std::atoll(spec.c_str() + 1));
        } else {
            // "N-" runs to the end; in "N-M" the end is clamped, so "900-5000" on 1000 bytes gives
            // 900-999. atoll stops at a comma, so only the first range of a list is read.
            first = std::atoll(spec.c_str());
            if (dash != std::string::npos && dash + 1 < spec.size()) {
                last = std::min(last, static_cast<int64_t>(std::atoll(spec.c_str() + dash + 1)));
            }
        }
        // Also taken for an empty file and for "-0", where first equals the size.
        if (first >= size || first > last) {
            reply.status = 416;
            if (!options_.unknownSize) {
                reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            }
            return reply;
        }
        // The cap trims only the end, and the Content-Range states the trimmed end: cap 1000 and
        // "bytes=0-" on 5000 bytes give "bytes 0-999/5000".
        if (options_.capBytes) {
            last = std::min(last, first + *options_.capBytes - 1);
        }
        reply.status = 206;
        reply.headers.emplace_back(
                "Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                                         + (options_.unknownSize ? "*" : std::to_string(size)));
    }
    reply.body = file.substr(static_cast<std::size_t>(first),
                             static_cast<std::size_t>(last - first + 1));
    reply.writeSize = kWriteBytes;
    const std::size_t total = reply.body.size();
    // Counted as they go: what was written before each piece, and the rest at the end.
    auto counted = std::make_shared<std::size_t>(0);
    // Called before each piece with the bytes already sent: it records the previous piece from
    // first + counted, then books the link for the next. With sent 0 it records nothing; counted
    // is shared with ended, which records the last piece.
    reply.beforeWrite = [this, path, first, total, counted](std::size_t sent) {
        written(path, first + static_cast<int64_t>(*counted), sent - *counted);
        *counted = sent;
        (void)waitForLink(std::min(kWriteBytes, total - sent));
    };
    // Gets the bytes actually written; subtracting counted records only what no beforeWrite has,
    // or nothing when no piece went out.
    reply.ended = [this, path, first, counted](std::size_t bytes) {
        written(path, first + static_cast<int64_t>(*counted), bytes - *counted);
    };
    return reply;
}

}  // namespace pelmar::test
