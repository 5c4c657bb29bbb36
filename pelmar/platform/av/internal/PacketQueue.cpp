#include "pelmar/platform/av/internal/PacketQueue.h"

#include <algorithm>
#include <utility>

namespace pelmar::av::internal {

namespace {

// A packet's share of memory: its payload and the record around it.
int64_t weight(const AVPacket& packet) {
    return static_cast<int64_t>(packet.size) + static_cast<int64_t>(sizeof(AVPacket));
}

}  // namespace

void PacketQueue::push(libav::PacketPtr packet, double start, double end) {
    bytes_ += weight(*packet);
    if (whole_) {
        from_ = std::min(from_, start);
    }
    entries_.push_back(Entry{std::move(packet), start, end});
}

libav::PacketPtr PacketQueue::pop() {
    if (entries_.empty()) {
        return nullptr;
    }
    libav::PacketPtr packet = std::move(entries_.front().packet);
    entries_.pop_front();
    bytes_ -= weight(*packet);
    whole_ = false;
    return packet;
}

void PacketQueue::dropFront() {
    from_ = std::max(from_, entries_.front().end);
    (void)pop();
}

void PacketQueue::dropBefore(double seconds) {
    while (!entries_.empty() && entries_.front().end <= seconds) {
        dropFront();
    }
}

bool PacketQueue::skipToKey(double seconds) {
    // Times closer than this are one time: the player's nanoseconds against a stream's ticks.
    constexpr double kSameTime = 1e-4;
    std::size_t key = entries_.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if ((entry.packet->flags & AV_PKT_FLAG_KEY) != 0 && entry.start <= seconds + kSameTime) {
            key = i;
        }
    }
    if (key == entries_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key; ++i) {
        dropFront();
    }
    // Decoding from the key packet reaches every time after its start.
    from_ = std::max(from_, entries_.front().start);
    return true;
}

void PacketQueue::reset(double from) {
    entries_.clear();
    bytes_ = 0;
    from_ = from;
    whole_ = true;
}

}  // namespace pelmar::av::internal
