/*
 * Turns a URL string into a location the libav demuxer can open and, on load, describes the
 * location's streams as tracks with a duration. The constructor sorts the string into a remote
 * http(s) URL, a local path (from a file URL or a bare path), or no location at all. readThrough()
 * hands over an item's byte cache, and only the next load() reads through it. load() opens the
 * input through that cache when there is one, or fetches for itself. It turns each failure into an
 * asset error, then builds a description for each audio, video or text stream, up to kMaxTracks.
 */
#include "pelmar/platform/av/URLAsset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string_view>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/LibavInput.h"
#include "pelmar/platform/av/internal/LivePlaylist.h"
#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::av {

using foundation::startsWithNoCase;

namespace {

// Converts a count in a stream's time base to a Time; a missing value or a non-positive base gives
// an invalid Time. Example: 135000 ticks at base 1/90000 gives make(135000, 90000), 1.5 seconds.
media::Time streamTime(int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) {
        return media::Time::invalid();
    }
    return media::Time::make(value * base.num, base.den);
}

// The upright-making transform of a stream's display matrix, in quarter turns; the translation
// keeps the turned picture in the positive quadrant, as players expect.
ui::AffineTransform preferredTransform(const AVStream& stream, double width, double height) {
    // Example for one quarter turn: the corners of a stored 320x240 picture land within 0..240
    // across and 0..320 down, which is what the rotated-movie test checks.
    switch (internal::LibavInput::quarterTurns(stream)) {
        case 1:
            return {0, 1, -1, 0, height, 0};
        case 2:
            return {-1, 0, 0, -1, width, height};
        case 3:
            return {0, -1, 1, 0, 0, width};
        default:
            return ui::AffineTransform::identity();
    }
}

// Why the local file at `location` cannot be read as media whatever its contents: missing, not
// readable, or a folder; none when it is a readable file.
std::optional<Error> localFileProblem(const std::string& location) {
    // The error_code overloads keep the filesystem calls from throwing; when the check itself
    // fails, exists() gives false and the file is reported as not found.
    std::error_code ec;
    if (!std::filesystem::exists(location, ec)) {
        return internal::LibavInput::errorFor(AVERROR(ENOENT), location);
    }
    // A path that exists but cannot be read, or that is a folder, is reported as EACCES (the
    // folder case is expected as kAssetErrorUnreadable).
    if (::access(location.c_str(), R_OK) != 0 || std::filesystem::is_directory(location, ec)) {
        return internal::LibavInput::errorFor(AVERROR(EACCES), location);
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<URLAsset> URLAsset::create(std::string url) {
    return std::make_shared<URLAsset>(Key{}, std::move(url));
}

URLAsset::URLAsset(Key, std::string url) : url_(std::move(url)) {
    // Schemes match case-insensitively, and only http and https count as remote.
    if (startsWithNoCase(url_, "http://") || startsWithNoCase(url_, "https://")) {
        remote_ = true;
        location_ = url_;
    } else if (startsWithNoCase(url_, "file://")) {
        // A file URL that yields no path leaves location_ empty, and load() then fails with
        // kAssetErrorBadURL.
        location_ = foundation::pathFromFileURL(url_).value_or("");
    } else if (url_.find("://") == std::string::npos) {
        // A string with no scheme is taken as a path; any other scheme (ftp, say) leaves location_
        // empty.
        location_ = url_;
    }
}

// Replaces any cache that was handed over earlier and not yet used by a load.
void URLAsset::readThrough(std::shared_ptr<internal::ByteCache> cache) {
    MutexLock lock(mutex_);
    cache_ = std::move(cache);
}

Asset::LoadResult URLAsset::load(const std::function<bool()>& cancelled) const {
    LoadResult result;
    // The message uses the redacted URL, so the query of the URL never appears in the error text.
    if (location_.empty()) {
        result.error = Error{
                std::string(kAssetErrorDomain), kAssetErrorBadURL,
                "cannot open \"" + foundation::redactedURL(url_) + "\": not a file or http(s) URL"};
        return result;
    }
    // The item's cache serves this one load; afterwards the asset holds nothing of it.
    std::shared_ptr<internal::ByteCache> cache;
    {
        MutexLock lock(mutex_);
        // The cache is taken out under the lock, so a later or concurrent load finds none and
        // opens the location on its own.
        cache = std::move(cache_);
        cache_.reset();
    }
    std::optional<internal::ByteCacheInput> input;
    if (cache) {
        // The cache-backed input also watches `cancelled`; its context stands in for libav's own
        // reading of the location.
        input.emplace(cache, &cancelled);
    }
    auto format = internal::LibavInput::open(location_, remote_, &cancelled, result.error,
                                             input ? input->context() : nullptr);
    // AVERROR_EXIT while this load is not cancelled means the fetch was abandoned by its item. The
    // first attempt's error is cleared before the plain open, so only the retry's outcome is
    // reported.
    if (!format && cache && cache->failure() == AVERROR_EXIT && !cancelled()) {
        // The item that fetched for this asset was dropped, not this load: fetch for itself.
        input.reset();
        result.error.reset();
        format = internal::LibavInput::open(location_, remote_, &cancelled, result.error);
    } else if (!format && cache && cache->failure() != 0) {
        // The fetch's own failure (a 404, a refused connection, an untrusted certificate)
        // explains the missing bytes.
        result.error = internal::LibavInput::fetchErrorFor(cache->failure(), cache->failureText(),
                                                           location_);
    }
    if (!format) {
        // Remote failures keep the error from the demuxer or from the fetch.
        if (!remote_) {
            // A missing or unreadable file is told apart from bad contents whatever the demuxer
            // reported. Looked at only after a failed open, so a readable movie costs no more
            // than the open itself.
            if (auto problem = localFileProblem(location_)) {
                result.error = std::move(problem);
            }
        }
        return result;
    }
    media::Time longest = media::Time::zero();
    // The container's origin is converted to ticks for each stream's base. Example: origin 1.5 s
    // at base 1/90000 gives llround(1.5 * 90000 / 1) = 135000 ticks.
    const double origin = internal::MovieDecoder::originSecondsOf(*format);
    const auto originTicks = [origin](const AVStream& stream) {
        const AVRational base = stream.time_base;
        return base.num > 0 ? std::llround(origin * base.den / base.num) : int64_t{0};
    };
    // Streams at index kMaxTracks and beyond are not described.
    const unsigned count = std::min(format->nb_streams, static_cast<unsigned>(kMaxTracks));
    for (unsigned i = 0; i < count; ++i) {
        const AVStream& stream = *format->streams[i];
        const AVCodecParameters& par = *stream.codecpar;
        AssetTrack::Description d;
        // Attached pictures (cover art) are video streams, but they fall through to the final else
        // and are skipped.
        if (par.codec_type == AVMEDIA_TYPE_VIDEO
            && (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            d.mediaType = TrackMediaType::Video;
            d.naturalSize = {static_cast<double>(par.width), static_cast<double>(par.height)};
            d.preferredTransform = preferredTransform(stream, par.width, par.height);
            // The average rate is used when it is known, otherwise r_frame_rate; a zero
            // denominator gives a nominal rate of 0.
            const AVRational rate =
                    stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
            d.nominalFrameRate = rate.den > 0 ? av_q2d(rate) : 0;
        } else if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
            d.mediaType = TrackMediaType::Audio;
            d.sampleRate = par.sample_rate;
            d.channels = par.ch_layout.nb_channels;
        } else if (par.codec_type == AVMEDIA_TYPE_SUBTITLE) {
            d.mediaType = TrackMediaType::Text;
        } else {
            // Skipped streams add no track and do not count toward `longest`.
            continue;
        }
        // The container's stream id when it is positive, otherwise the 1-based stream index.
        d.trackID = stream.id > 0 ? stream.id : static_cast<int>(i) + 1;
        d.codec = avcodec_get_name(par.codec_id);
        d.sourceURL = location_;
        d.streamIndex = static_cast<int>(i);
        // Counted from where the duration counts from, as the player's time is.
        media::Time start = streamTime(stream.start_time == AV_NOPTS_VALUE
                                               ? AV_NOPTS_VALUE
                                               : stream.start_time - originTicks(stream),
                                       stream.time_base);
        // A missing or negative start, for example a stream that begins before the origin, is
        // clamped to zero.
        if (!start.isNumeric() || start < media::Time::zero()) {
            start = media::Time::zero();
        }
        media::Time duration = streamTime(stream.duration, stream.time_base);
        // Falls back to the container's duration, which is counted in AV_TIME_BASE units
        // (microseconds).
        if (!duration.isNumeric() && format->duration != AV_NOPTS_VALUE) {
            duration = media::Time::make(format->duration, AV_TIME_BASE);
        }
        if (!duration.isNumeric()) {
            duration = media::Time::zero();
        }
        d.timeRange = TimeRange::make(start, duration);
        if (longest < d.timeRange.end()) {
            longest = d.timeRange.end();
        }
        result.contents.tracks.push_back(std::make_shared<const AssetTrack>(std::move(d)));
    }
    // The input opened but gave no usable stream; contents are cleared so a failed asset reports
    // no tracks.
    if (result.contents.tracks.empty()) {
        result.error =
                Error{std::string(kAssetErrorDomain), kAssetErrorUnparsable,
                      "no audio, video or text track in " + foundation::redactedURL(location_)};
        result.contents = {};
        return result;
    }
    // A live playlist has no end. Otherwise the container duration is used when it is positive,
    // and failing that the latest track end.
    result.contents.duration = internal::LivePlaylist::startOf(*format) ? media::Time::indefinite()
                               : format->duration != AV_NOPTS_VALUE && format->duration > 0
                                       ? media::Time::make(format->duration, AV_TIME_BASE)
                                       : longest;
    return result;
}

}  // namespace pelmar::av
