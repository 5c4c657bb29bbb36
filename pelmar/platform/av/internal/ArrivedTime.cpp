#include "pelmar/platform/av/internal/ArrivedTime.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

namespace {

int interrupted(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

// Containers the scan leaves alone: an MPEG-4 movie's index says where every sample lies, and a
// playlist's media is elsewhere.
bool scanned(const AVInputFormat& format) {
    const std::string_view name = format.name;
    return name.find("mp4") == std::string_view::npos && name != "hls" && name != "dash";
}

// Where the packets read so far of one stream end, and where its first began, in seconds.
struct Reach {
    double first = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
};

}  // namespace

ArrivedTime::ArrivedTime(std::shared_ptr<ByteCache> cache, std::string location)
    : cache_(std::move(cache)), location_(std::move(location)) {
    thread_ = std::thread([this] { run(); });
}

ArrivedTime::~ArrivedTime() {
    stop_ = true;
    thread_.join();
}

void ArrivedTime::run() {
    const std::function<bool()> stop = [this] { return stop_.load(); };
    ByteCacheInput input(cache_, &stop, true);
    // The movie's own bytes only: what a playlist names is not opened.
    AVFormatContext* raw = input.confinedFormat();
    if (raw == nullptr) {
        return;
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = &stop_;
    // avformat_open_input frees the context itself when it fails.
    if (avformat_open_input(&raw, location_.c_str(), nullptr, nullptr) < 0) {
        return;
    }
    libav::InputFormatPtr format(raw);
    if (!scanned(*format->iformat)) {
        return;
    }
    libav::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return;
    }
    std::map<int, Reach> reaches;
    while (!stop_ && av_read_frame(format.get(), packet.get()) >= 0) {
        const AVStream& stream = *format->streams[packet->stream_index];
        const AVMediaType type = stream.codecpar->codec_type;
        // Decoding order: every frame not read yet is due after the newest decode time read.
        const int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && at != AV_NOPTS_VALUE
            && stream.time_base.num > 0 && stream.time_base.den > 0) {
            const double base = av_q2d(stream.time_base);
            const int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : at;
            Reach& reach = reaches[packet->stream_index];
            reach.first = std::min(reach.first, base * static_cast<double>(shown));
            reach.end = std::max(
                    reach.end,
                    base * static_cast<double>(at + std::max<int64_t>(0, packet->duration)));
            double origin = std::numeric_limits<double>::infinity();
            double arrived = std::numeric_limits<double>::infinity();
            for (const auto& [index, each] : reaches) {
                origin = std::min(origin, each.first);
                arrived = std::min(arrived, each.end);
            }
            seconds_ = std::max(seconds_.load(), arrived - origin);
        }
        av_packet_unref(packet.get());
    }
}

}  // namespace pelmar::av::internal
