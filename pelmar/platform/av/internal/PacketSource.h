#pragma once

#include <memory>

struct AVPacket;

namespace pelmar::av::internal {

struct VideoFacts;

// PacketSource: where a decoder takes the packets of its stream from, in the order they were
// read: a demuxer it owns (MovieDemuxer) or a player's read stage (ReadAhead).
// Threads: thread-compatible (one decoder reads it).
class PacketSource {
public:
    virtual ~PacketSource() = default;

    // Makes the next packet the key packet at or before `seconds` of the movie (its own
    // timestamps' seconds), or the first packet when none is found.
    virtual void seek(double seconds) = 0;

    // The next packet into `packet` (packets of other streams may come too; the decoder passes
    // over them): 0, AVERROR_EOF at the end,
    // AVERROR_EXIT when the read was told to stop, or another AVERROR when it failed.
    virtual int read(AVPacket* packet) = 0;

    // After a read: the facts of the video stream the packet read belongs to when they are not
    // those of the packets before it (a read stage moved to another variant of other codec
    // parameters or time base), else null.
    virtual std::shared_ptr<const VideoFacts> newFacts() { return nullptr; }
};

}  // namespace pelmar::av::internal
