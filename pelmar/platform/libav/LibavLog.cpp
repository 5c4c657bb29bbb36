#include "pelmar/platform/libav/LibavLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cctype>
#include <cstdarg>
#include <string>
#include <string_view>

#include "pelmar/platform/foundation/LogSink.h"
#include "pelmar/platform/foundation/TextEscape.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::libav {
namespace {

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where a URL written in a log line ends: at a blank, a quote or an angle bracket.
bool endsURL(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\'' || c == '"' || c == '<'
           || c == '>' || c == '`';
}

// `line` with every URL in it ("<scheme>://...", as FFmpeg's "Opening '<url>' for reading") in
// the form foundation::redactedURL shows.
std::string withURLsRedacted(std::string_view line) {
    std::string out;
    size_t copied = 0;
    for (size_t mark = line.find("://"); mark != std::string_view::npos;
         mark = line.find("://", mark + 3)) {
        size_t start = mark;
        while (start > copied && isSchemeChar(line[start - 1])) {
            --start;
        }
        if (start == mark) {
            continue;
        }
        size_t end = mark + 3;
        while (end < line.size() && !endsURL(line[end])) {
            ++end;
        }
        out += line.substr(copied, start - copied);
        out += foundation::redactedURL(line.substr(start, end - start));
        copied = end;
        mark = end - 3;  // the search goes on after the URL
    }
    out += line.substr(copied);
    return out;
}

// Gathers FFmpeg's pieces of text into lines for the sink: each line whole up to
// kMaxLogLineBytes, a longer one cut there with the rest of it dropped up to its newline.
class LineGatherer {
public:
    // Takes a piece of text. A `cut` piece lost its end (and with it any newline): its last line
    // ends here, and when that line `continues` in the next piece, the rest of it is dropped.
    void take(std::string_view piece, bool cut, bool continues) {
        for (size_t newline = piece.find('\n'); newline != std::string_view::npos;
             newline = piece.find('\n')) {
            append(piece.substr(0, newline));
            endLine();
            piece.remove_prefix(newline + 1);
        }
        append(piece);
        if (cut) {
            endLine();
            dropping_ = continues;
        }
    }

private:
    void append(std::string_view text) {
        if (dropping_) {
            return;
        }
        const size_t room = kMaxLogLineBytes - pending_.size();
        pending_ += text.substr(0, room);
        if (text.size() > room) {
            write();
            dropping_ = true;  // the rest of this line
        }
    }

    void endLine() {
        if (!dropping_) {
            write();
        }
        dropping_ = false;
    }

    void write() {
        if (!pending_.empty()) {
            // FFmpeg quotes what servers send (playlist lines, segment URIs).
            foundation::LogSink::write(foundation::LogChannel::Library,
                                       foundation::escapeControls(withURLsRedacted(pending_)));
        }
        pending_.clear();
    }

    std::string pending_;
    bool dropping_ = false;
};

void forward(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_INFO || !foundation::LogSink::libraryLogging()) {
        return;
    }
    // FFmpeg may hand over a line in pieces; each thread gathers its own until the newline.
    thread_local LineGatherer lines;
    thread_local int printPrefix = 1;
    // One byte more than a line may hold, for the terminating NUL.
    thread_local std::string buffer(kMaxLogLineBytes + 1, '\0');
    va_list copy;
    va_copy(copy, arguments);
    const int length = av_log_format_line2(object, level, format, copy, buffer.data(),
                                           static_cast<int>(buffer.size()), &printPrefix);
    va_end(copy);
    if (length < 0) {
        return;
    }
    const size_t full = static_cast<size_t>(length);
    const bool cut = full > kMaxLogLineBytes;
    // FFmpeg sets printPrefix when the whole text ended its line.
    lines.take(std::string_view(buffer.data(), cut ? kMaxLogLineBytes : full), cut,
               printPrefix == 0);
}

// Who has FFmpeg's log. Made on first use, so it works from static initialisation.
class LogOwner {
public:
    static LogOwner& instance() {
        static LogOwner owner;
        return owner;
    }

    void route() {
        MutexLock lock(mutex_);
        if (routed_ || handedBack_) {
            return;
        }
        routed_ = true;
        levelBefore_ = av_log_get_level();
        av_log_set_level(kLevel);
        av_log_set_callback(forward);
    }

    void handBack() {
        MutexLock lock(mutex_);
        if (handedBack_) {
            return;
        }
        handedBack_ = true;
        if (!routed_) {
            return;
        }
        av_log_set_callback(av_log_default_callback);
        if (av_log_get_level() == kLevel) {
            av_log_set_level(levelBefore_);
        }
    }

private:
    // FFmpeg's lines above it are never forwarded.
    static constexpr int kLevel = AV_LOG_INFO;

    LogOwner() = default;

    Mutex mutex_;
    bool routed_ PELMAR_GUARDED_BY(mutex_) = false;
    bool handedBack_ PELMAR_GUARDED_BY(mutex_) = false;
    int levelBefore_ PELMAR_GUARDED_BY(mutex_) = AV_LOG_INFO;
};

}  // namespace

bool routeLogging() {
    LogOwner::instance().route();
    return true;
}

void handBackLogging() {
    LogOwner::instance().handBack();
}

}  // namespace pelmar::libav
