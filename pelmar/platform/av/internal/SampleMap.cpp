#include "pelmar/platform/av/internal/SampleMap.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/MovieDecoder.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

namespace {

// A box header's size and type at `offset`, read from the bytes already held; false when they
// have not arrived (it asks for nothing and moves no read position). A size of 0 (to the end of
// the file) comes back as -1.
bool boxAt(ByteCache& cache, int64_t offset, int64_t& size, std::string& type) {
    const std::function<bool()> never = [] { return true; };
    uint8_t head[16];
    if (cache.read(offset, head, 8, &never, true) != 8) {
        return false;
    }
    size = 0;
    for (int i = 0; i < 4; ++i) {
        size = (size << 8) | head[i];
    }
    type.assign(reinterpret_cast<const char*>(head + 4), 4);
    if (size == 1) {
        if (cache.read(offset + 8, head + 8, 8, &never, true) != 8) {
            return false;
        }
        size = 0;
        for (int i = 8; i < 16; ++i) {
            size = (size << 8) | head[i];
        }
        return size >= 16;
    }
    if (size == 0) {
        size = -1;
        return true;
    }
    return size >= 8;
}

// Whether the MPEG-4 movie in `cache` is fragmented: its movie box announces fragments (an
// "mvex" box) or a fragment comes first. Looks at the top-level boxes up to the movie box.
bool fragmented(ByteCache& cache) {
    constexpr int kMaxBoxes = 64;
    int64_t offset = 0;
    for (int box = 0; box < kMaxBoxes; ++box) {
        int64_t size = 0;
        std::string type;
        if (!boxAt(cache, offset, size, type)) {
            return false;
        }
        if (type == "moof") {
            return true;
        }
        if (type == "moov") {
            const int64_t end = size < 0 ? std::numeric_limits<int64_t>::max() : offset + size;
            for (int64_t child = offset + 8; child < end;) {
                int64_t childSize = 0;
                std::string childType;
                if (!boxAt(cache, child, childSize, childType)) {
                    return false;
                }
                if (childType == "mvex") {
                    return true;
                }
                if (childSize < 0) {
                    return false;
                }
                child += childSize;
            }
            return false;
        }
        if (size < 0) {
            return false;
        }
        offset += size;
    }
    return false;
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
    if (fragmented(*input.cache())) {
        // Each fragment indexes its own samples as it comes: its packets tell its time.
        return nullptr;
    }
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
    return map;
}

}  // namespace pelmar::av::internal
