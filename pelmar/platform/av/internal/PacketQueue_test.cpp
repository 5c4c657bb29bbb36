/*
 * Checks PacketQueue against a ten-packet fixture: which packets dropBefore, skipToKey, pop and
 * reset leave, that bytes track the count, how from() moves, and that pop returns packets in push
 * order.
 */
#include "pelmar/platform/av/internal/PacketQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmar::av::internal {
namespace {

// Allocates a packet with a payload of `size` bytes, flagged as key or not.
libav::PacketPtr packet(int size, bool key) {
    libav::PacketPtr made(av_packet_alloc());
    EXPECT_EQ(av_new_packet(made.get(), size), 0);
    made->flags = key ? AV_PKT_FLAG_KEY : 0;
    return made;
}

// Ten packets of 0.1 s, a key packet every 0.5 s (0.0 and 0.5), 100 bytes each.
PacketQueue tenPackets() {
    PacketQueue queue;
    for (int i = 0; i < 10; ++i) {
        // i % 5 == 0 makes packets 0 and 5 key packets, and packet i covers i*0.1 to (i+1)*0.1.
        queue.push(packet(100, i % 5 == 0), i * 0.1, (i + 1) * 0.1);
    }
    return queue;
}

TEST(PacketQueueTest, DropsWhatATimeHasPassedAndSkipsToTheKeyPacketATimeNeeds) {
    const struct {
        const char* name;
        void (*act)(PacketQueue&);
        size_t left;
        // Held from here on afterwards.
        double from;
    } cases[] = {
            {"nothing passed", [](PacketQueue& q) { q.dropBefore(0.0); }, 10, 0.0},
            {"passed three", [](PacketQueue& q) { q.dropBefore(0.35); }, 7, 0.3},
            {"passed all", [](PacketQueue& q) { q.dropBefore(5.0); }, 0, 1.0},
            {"key at the time", [](PacketQueue& q) { EXPECT_TRUE(q.skipToKey(0.5)); }, 5, 0.5},
            {"key before the time", [](PacketQueue& q) { EXPECT_TRUE(q.skipToKey(0.79)); }, 5, 0.5},
            {"first key", [](PacketQueue& q) { EXPECT_TRUE(q.skipToKey(0.2)); }, 10, 0.0},
            {"no key at or before", [](PacketQueue& q) { EXPECT_FALSE(q.skipToKey(-1)); }, 10, 0.0},
            {"handed out", [](PacketQueue& q) { (void)q.pop(); }, 9, 0.0},
            {"reset for a new place", [](PacketQueue& q) { q.reset(2.5); }, 0, 2.5},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketQueue queue = tenPackets();
        // Each packet weighs its payload plus the AVPacket record, so the share is at least 100.
        const int64_t each = queue.bytes() / 10;
        EXPECT_GE(each, 100);
        c.act(queue);
        EXPECT_EQ(queue.size(), c.left);
        EXPECT_EQ(queue.bytes(), each * static_cast<int64_t>(c.left));
        EXPECT_EQ(queue.empty(), c.left == 0);
        // For example, in "key before the time" the key at 0.5 is the last one starting by 0.79,
        // so five packets go and from() becomes 0.5.
        EXPECT_NEAR(queue.from(), c.from, 1e-9);
    }
}

// A reading that begins at a time holds from there, or from the first packet it reads when that
// lies before it (the key packet a seek lands on); packets dropped since move it on.
TEST(PacketQueueTest, HoldsFromWhereItsReadingBeganOrItsFirstPacket) {
    PacketQueue queue;
    queue.reset(0.75);
    EXPECT_EQ(queue.from(), 0.75);
    queue.push(packet(10, true), 0.5, 0.6);
    queue.push(packet(10, false), 0.6, 0.7);
    // The first packet, starting at 0.5, lies before the reset's 0.75, so from() moves back to it.
    EXPECT_EQ(queue.from(), 0.5);
    // Drops the packet ending at 0.6, which moves from() to 0.6 and ends the queue's whole state.
    queue.dropBefore(0.65);
    queue.push(packet(10, false), 0.3, 0.4);
    EXPECT_EQ(queue.from(), 0.6) << "a packet read after a drop does not claim what was dropped";
}

TEST(PacketQueueTest, HandsPacketsOutInTheOrderTheyWereRead) {
    PacketQueue queue;
    std::vector<const AVPacket*> pushed;
    for (int i = 0; i < 3; ++i) {
        auto made = packet(10 + i, false);
        // Raw pointers are kept only to compare identity after the packets are moved in.
        pushed.push_back(made.get());
        queue.push(std::move(made), i, i + 1);
    }
    for (const AVPacket* expected : pushed) {
        auto next = queue.pop();
        EXPECT_EQ(next.get(), expected);
    }
    EXPECT_EQ(queue.pop(), nullptr);
    // Every pop subtracted its packet's weight, so the count returns to zero.
    EXPECT_EQ(queue.bytes(), 0);
}

}  // namespace
}  // namespace pelmar::av::internal
