/*
 * Applies the rules a remote open keeps for each further URL and playlist, reaching its state
 * through the demuxer's opaque pointer. admitUrl gates every fetch: http(s) only, no plain http
 * once the movie's URL is https, and nothing once the playlist budget is exceeded. sniff
 * classifies leading bytes, and admitPlaylist runs a playlist past the budget, then hands it to
 * the live tracker.
 */
#include "pelmar/platform/av/internal/OpenState.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cctype>

#include "pelmar/platform/av/Asset.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::av::internal {

using foundation::startsWithNoCase;

OpenState* OpenState::of(const AVFormatContext* format) {
    return format != nullptr ? static_cast<OpenState*>(format->opaque) : nullptr;
}

void OpenState::putBackMovieInput(AVFormatContext* format) {
    if (narrowedMaster == nullptr) {
        return;
    }
    // The input is swapped back only while the demuxer still reads the narrowed master; the
    // destructor passes null and only closes it.
    if (format != nullptr && format->pb == narrowedMaster) {
        format->pb = movieInput;
    }
    HeldPlaylists::close(narrowedMaster);
    narrowedMaster = nullptr;
}

void OpenState::refuseStepTo(std::string_view url) {
    // Only the first refusal is kept; later ones leave the message as it is.
    if (refusal.empty()) {
        refusal = "a step from https to http was refused ("
                  + foundation::redactedURL(withoutCrypto(url)) + ")";
    }
}

bool OpenState::isHttp(std::string_view url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

bool OpenState::isHttps(std::string_view url) {
    return startsWithNoCase(url, "https://");
}

std::string_view OpenState::withoutCrypto(std::string_view url) {
    return startsWithNoCase(url, "crypto+") ? url.substr(7) : url;
}

OpenState::Contents OpenState::sniff(std::string_view text) {
    // This is checked before the byte order mark and whitespace are stripped, so it must be the
    // very first bytes.
    if (text.starts_with("ffconcat")) {
        return Contents::FileList;
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    // For example "\n  #EXTM3U" is a playlist; "<" also catches an XML manifest.
    return text.starts_with("#EXTM3U") || text.starts_with("<") ? Contents::Playlist
                                                                : Contents::Media;
}

OpenState::Contents OpenState::sniff(AVIOContext* io) {
    unsigned char head[32] = {};
    const int got = avio_read(io, head, sizeof(head));
    avio_seek(io, 0, SEEK_SET);
    // A failed or empty read gives an empty view, which sniffs as Media.
    return sniff(std::string_view(reinterpret_cast<const char*>(head), got > 0 ? got : 0));
}

bool OpenState::admitPlaylist(AVFormatContext* format,
                              std::string_view text,
                              const std::string& url,
                              const std::string& base) {
    OpenState* state = OpenState::of(format);
    // An empty base falls back to the URL itself.
    if (state == nullptr || !state->playlists.admit(url, base.empty() ? url : base, text)) {
        return false;
    }
    state->hearPlaylist(url, text);
    return true;
}

void OpenState::hearPlaylist(const std::string& url, std::string_view text) {
    if (!live) {
        return;
    }
    const auto start = live->heard(url, text);
    // Every admitted playlist is heard, but only the first one that LivePlaylist::read accepts
    // sets liveStart.
    if (!mediaListHeard && LivePlaylist::read(text)) {
        mediaListHeard = true;
        liveStart = start;
    }
}

Error OpenState::refused(const std::string& location, const std::string& why) {
    return Error{std::string(kAssetErrorDomain), kAssetErrorUnreadable,
                 "cannot read " + foundation::redactedURL(location) + ": " + why};
}

int OpenState::admitUrl(AVFormatContext* format, std::string_view url) {
    const std::string_view target = withoutCrypto(url);
    OpenState* state = OpenState::of(format);
    if (!isHttp(target)) {
        return AVERROR(EPERM);
    }
    // The downgrade is refused even without a state; it only goes unrecorded then.
    if (!isHttps(target) && format->url != nullptr && isHttps(withoutCrypto(format->url))) {
        if (state != nullptr) {
            state->refuseStepTo(target);
        }
        return AVERROR(EPERM);
    }
    // Past a bound the open is failing: nothing more is fetched for it.
    if (state != nullptr && !state->playlists.exceeded().empty()) {
        return kPastPlaylistBound;
    }
    return 0;
}

}  // namespace pelmar::av::internal
