#include "pelmar/platform/av/internal/PacketQueue.h"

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
    entries_.push_back(Entry{std::move(packet), start, end});
}

libav::PacketPtr PacketQueue::pop() {
    if (entries_.empty()) {
        return nullptr;
    }
    libav::PacketPtr packet = std::move(entries_.front().packet);
    entries_.pop_front();
    bytes_ -= weight(*packet);
    return packet;
}

void PacketQueue::dropBefore(double seconds) {
    while (!entries_.empty() && entries_.front().end <= seconds) {
        (void)pop();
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
        (void)pop();
    }
    return true;
}

void PacketQueue::clear() {
    entries_.clear();
    bytes_ = 0;
}

}  // namespace pelmar::av::internal
