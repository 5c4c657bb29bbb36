#include "pelmar/platform/av/internal/SampleMap.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <functional>
#include <string_view>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

namespace {

// Whether [begin, end) lies wholly in one of `stretches`.
bool arrived(const std::map<int64_t, int64_t>& stretches, int64_t begin, int64_t end) {
    auto it = stretches.upper_bound(begin);
    if (it == stretches.begin()) {
        return false;
    }
    --it;
    return it->first <= begin && end <= it->second;
}

// Only the MPEG-4 family's demuxer indexes every sample with its place in the file.
bool indexesSamples(const AVInputFormat& format) {
    return std::string_view(format.name).find("mp4") != std::string_view::npos;
}

// Bytes enough to tell an MPEG-4 movie (its first box names it).
constexpr unsigned kProbeBytes = 4096;

}  // namespace

std::unique_ptr<SampleMap> SampleMap::read(std::shared_ptr<ByteCache> cache,
                                           const std::string& location,
                                           bool& failedForNow) {
    failedForNow = false;
    if (!cache) {
        return nullptr;
    }
    // A read of bytes that have not arrived gives up at once rather than waiting for them.
    const std::function<bool()> never = [] { return true; };
    ByteCacheInput input(std::move(cache), &never);
    // The movie's own bytes and nothing else: a playlist or a reference movie names other files,
    // which are not this item's bytes (opening them here would fetch them apart from the
    // playback, on the caller's thread).
    AVFormatContext* raw = input.confinedFormat();
    if (raw == nullptr) {
        failedForNow = true;
        return nullptr;
    }
    const AVInputFormat* kind = nullptr;
    if (av_probe_input_buffer2(input.context(), &kind, location.c_str(), nullptr, 0, kProbeBytes)
        < 0) {
        avformat_free_context(raw);
        // The head has not arrived yet, or it is of no known kind.
        failedForNow = true;
        return nullptr;
    }
    if (kind == nullptr || !indexesSamples(*kind)) {
        avformat_free_context(raw);
        return nullptr;
    }
    // avformat_open_input frees the context itself when it fails.
    if (avformat_open_input(&raw, location.c_str(), kind, nullptr) < 0) {
        failedForNow = true;
        return nullptr;
    }
    libav::InputFormatPtr format(raw);
    const double origin = MovieDecoder::originSecondsOf(*format);
    auto map = std::unique_ptr<SampleMap>(new SampleMap());
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const AVCodecParameters& par = *stream->codecpar;
        if (par.codec_type != AVMEDIA_TYPE_VIDEO && par.codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        const AVRational base = stream->time_base;
        const int entries = avformat_index_get_entries_count(stream);
        if (base.num <= 0 || base.den <= 0) {
            continue;
        }
        for (int e = 0; e < entries; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
            if (entry == nullptr || entry->size <= 0 || entry->pos < 0) {
                // An index of key frames only (or of no sizes) cannot tell the samples apart.
                return nullptr;
            }
            if (map->samples_.size() >= kMaxSamples) {
                return nullptr;
            }
            map->samples_.push_back({av_q2d(base) * static_cast<double>(entry->timestamp) - origin,
                                     entry->pos, entry->pos + entry->size});
        }
    }
    if (map->samples_.empty()) {
        // An index cut short by bytes that have not arrived reads as one of no samples.
        failedForNow = true;
        return nullptr;
    }
    std::stable_sort(map->samples_.begin(), map->samples_.end(),
                     [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    return map;
}

std::vector<std::pair<double, double>> SampleMap::loadedTimes(
        const std::map<int64_t, int64_t>& stretches, double duration) const {
    std::vector<std::pair<double, double>> times;
    bool open = false;
    double from = 0;
    for (size_t i = 0; i < samples_.size(); ++i) {
        const Sample& sample = samples_[i];
        if (arrived(stretches, sample.begin, sample.end)) {
            if (!open) {
                // The first samples count from the movie's start.
                from = i == 0 ? 0.0 : sample.seconds;
                open = true;
            }
            continue;
        }
        if (open && sample.seconds > from) {
            times.emplace_back(from, std::min(sample.seconds, duration));
        }
        open = false;
    }
    if (open && duration > from) {
        times.emplace_back(from, duration);
    }
    return times;
}

}  // namespace pelmar::av::internal
