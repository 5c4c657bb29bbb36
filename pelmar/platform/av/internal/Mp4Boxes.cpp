/*
 * Reads MPEG-4 box headers from bytes held in memory, and for each track adds up what a fragment
 * header's track fragments tell: where decode time starts, how long the samples last, and where
 * the first sync sample falls. boxIn checks one header against a limit. children walks a parent's
 * payload by stepping to each child's end. runs uses children twice, over the moof's track
 * fragments and then over their parts, and reads tfhd, tfdt and trun fields at offsets chosen by
 * each box's flag bits. Headers are read straight from data, so a limit must not pass data's size.
 */
#include "pelmar/platform/av/internal/Mp4Boxes.h"

#include <optional>

namespace pelmar::av::internal {

namespace {

// sample_is_non_sync_sample of a sample's flags.
constexpr uint32_t kNonSyncSample = 0x10000;

}  // namespace

// The bytes are folded most significant first: 00 00 01 10 gives 272.
uint64_t Mp4Boxes::bigEndian(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Fails when even an 8-byte header would cross limit, so children stops at the first box that does
// not fit.
bool Mp4Boxes::boxIn(const std::vector<uint8_t>& data, int64_t at, int64_t limit, Box& box) {
    if (at < 0 || at + 8 > limit) {
        return false;
    }
    const uint8_t* head = data.data() + at;
    uint64_t size = bigEndian(head, 4);
    int64_t header = 8;
    // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
    if (size == 1) {
        if (at + 16 > limit) {
            return false;
        }
        size = bigEndian(head + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = static_cast<uint64_t>(limit - at);
    }
    // A size smaller than its own header would never move the walk forward. A size past limit
    // would leave the parent.
    if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(limit - at)) {
        return false;
    }
    box.begin = at;
    box.payload = at + header;
    box.end = at + static_cast<int64_t>(size);
    // The type is a view into data, valid only while data stays unchanged.
    box.type = std::string_view(reinterpret_cast<const char*>(head + 4), 4);
    return true;
}

std::map<uint32_t, Mp4Boxes::Run> Mp4Boxes::runs(const std::vector<uint8_t>& data,
                                                 const Box& moof,
                                                 const std::map<uint32_t, uint32_t>& defaults) {
    std::map<uint32_t, Run> found;
    children(data, moof, [&](const Box& traf) {
        if (traf.type != "traf") {
            return;
        }
        uint32_t id = 0;
        bool named = false;
        uint32_t defaultDuration = 0;
        // The sample flags the track fragment gives its samples, when it does.
        std::optional<uint32_t> defaultFlags;
        Run run;
        children(data, traf, [&](const Box& part) {
            const uint8_t* at = data.data() + part.payload;
            const int64_t length = part.end - part.payload;
            // A part is read only when it holds the full flags word and the track id, so a traf
            // with no usable tfhd is skipped.
            if (part.type == "tfhd" && length >= 8) {
                const auto flags = static_cast<uint32_t>(bigEndian(at + 1, 3));
                id = static_cast<uint32_t>(bigEndian(at + 4, 4));
                named = true;
                const auto it = defaults.find(id);
                defaultDuration = it != defaults.end() ? it->second : 0;
                // Default duration follows base-data-offset (0x1, 8 bytes) and
                // sample-description-index (0x2, 4 bytes). The tfhd default, when given, overrides
                // the trex one.
                const int64_t field = 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0);
                if ((flags & 0x8) && field + 4 <= length) {
                    defaultDuration = static_cast<uint32_t>(bigEndian(at + field, 4));
                }
                // Default flags follow default duration (0x8) and default size (0x10).
                const int64_t flagsField =
                        field + ((flags & 0x8) ? 4 : 0) + ((flags & 0x10) ? 4 : 0);
                if ((flags & 0x20) && flagsField + 4 <= length) {
                    defaultFlags = static_cast<uint32_t>(bigEndian(at + flagsField, 4));
                }
            } else if (part.type == "tfdt" && length >= 8) {
                // Version 1 stores a 64-bit decode time and needs 12 bytes of payload.
                const bool wide = at[0] == 1;
                if (length >= (wide ? 12 : 8)) {
                    run.decodeTime = bigEndian(at + 4, wide ? 8 : 4);
                    run.hasDecodeTime = true;
                }
            } else if (part.type == "trun" && length >= 8) {
                const auto flags = static_cast<uint32_t>(bigEndian(at + 1, 3));
                const uint64_t count = bigEndian(at + 4, 4);
                // First-sample flags come after the count and the optional data offset (0x1).
                const int64_t firstFlagsAt = 8 + ((flags & 0x1) ? 4 : 0);
                const std::optional<uint32_t> firstFlags =
                        (flags & 0x4) && firstFlagsAt + 4 <= length ? std::optional<uint32_t>(
                                static_cast<uint32_t>(bigEndian(at + firstFlagsAt, 4)))
                                                                    : std::nullopt;
                // A sample without flags of its own nor defaults counts as a sync sample.
                const auto sync = [](std::optional<uint32_t> sampleFlags) {
                    return !sampleFlags || (*sampleFlags & kNonSyncSample) == 0;
                };
                // Each sample record holds 4 bytes per field present: duration 0x100, size 0x200,
                // flags 0x400 and composition offset 0x800.
                const int64_t stride = 4
                                       * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0)
                                          + ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
                if (stride == 0) {
                    // Every sample lasts the default and has the default flags, the first one
                    // those of the run when it gives them.
                    if (count > 0 && !run.hasKey) {
                        // With no per-sample fields, only the first sample's flags can differ. If
                        // it is not a sync sample, the second one is, provided the defaults mark
                        // it as sync.
                        if (sync(firstFlags ? firstFlags : defaultFlags)) {
                            run.hasKey = true;
                            run.firstKey = run.total;
                        } else if (count > 1 && sync(defaultFlags)) {
                            run.hasKey = true;
                            run.firstKey = run.total + defaultDuration;
                        }
                    }
                    run.total += count * defaultDuration;
                    return;
                }
                // A sample's flags sit after its duration and size, when those are present.
                const int64_t flagsAt = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0);
                int64_t field = firstFlagsAt + ((flags & 0x4) ? 4 : 0);
                // A trun cut short is read only up to its last whole record, so total counts just
                // those samples.
                for (uint64_t i = 0; i < count && field + stride <= length; ++i, field += stride) {
                    if (!run.hasKey) {
                        std::optional<uint32_t> sampleFlags = defaultFlags;
                        if (i == 0 && firstFlags) {
                            sampleFlags = firstFlags;
                        } else if (flags & 0x400) {
                            sampleFlags = static_cast<uint32_t>(bigEndian(at + field + flagsAt, 4));
                        }
                        if (sync(sampleFlags)) {
                            run.hasKey = true;
                            run.firstKey = run.total;
                        }
                    }
                    // Example: flags 0x000100, count 1, duration 1000, and no flags anywhere gives
                    // hasKey with firstKey 0 and total 1000.
                    run.total += (flags & 0x100) ? bigEndian(at + field, 4) : defaultDuration;
                }
            }
        });
        if (!named) {
            return;
        }
        // A later part of the same track adds to total and keeps the first part's decode time. If
        // the first part had no key, the key is placed after everything before it. Example: totals
        // 1000 then firstKey 0 gives firstKey 1000.
        const auto [it, added] = found.try_emplace(id, run);
        if (!added) {
            if (!it->second.hasKey && run.hasKey) {
                it->second.hasKey = true;
                it->second.firstKey = it->second.total + run.firstKey;
            }
            it->second.total += run.total;
        }
    });
    return found;
}

}  // namespace pelmar::av::internal
