#include "pelmar/platform/av/internal/ArrivedTime.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"
#include "pelmar/platform/libav/LibavHandles.h"

namespace pelmar::av::internal {

namespace {

int interrupted(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

// Containers the scan leaves alone: a playlist's media is elsewhere.
bool scanned(const AVInputFormat& format) {
    const std::string_view name = format.name;
    return name != "hls" && name != "dash";
}

bool counts(const AVStream& stream) {
    const AVMediaType type = stream.codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && stream.time_base.num > 0
           && stream.time_base.den > 0;
}

}  // namespace

ArrivedTime::ArrivedTime(std::shared_ptr<ByteCache> cache,
                         std::string location,
                         std::shared_ptr<TimeCoverage> coverage,
                         std::function<void()> advanced)
    : cache_(std::move(cache)),
      location_(std::move(location)),
      coverage_(std::move(coverage)),
      advanced_(std::move(advanced)) {
    // From now on only packets tell the time from the start, also while the head is read.
    coverage_->readsPackets();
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
    // Streams may also be announced while packets are read (an MPEG-TS program table).
    unsigned announced = 0;
    const auto announce = [&] {
        for (; announced < format->nb_streams; ++announced) {
            if (counts(*format->streams[announced])) {
                coverage_->expectStream(static_cast<int>(announced));
            }
        }
    };
    announce();
    while (!stop_ && av_read_frame(format.get(), packet.get()) >= 0) {
        announce();
        const AVStream& stream = *format->streams[packet->stream_index];
        // Decoding order: every frame not read yet is due after the newest decode time read.
        const int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (counts(stream) && at != AV_NOPTS_VALUE) {
            const double base = av_q2d(stream.time_base);
            const int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : at;
            const bool grew = coverage_->packet(
                    packet->stream_index, base * static_cast<double>(shown),
                    base * static_cast<double>(at + std::max<int64_t>(0, packet->duration)));
            if (grew && advanced_) {
                advanced_();
            }
        }
        av_packet_unref(packet.get());
    }
}

}  // namespace pelmar::av::internal
