/*
 * Measures a fragmented MPEG-4 movie straight from its top-level boxes, before a demuxer opens it.
 * read() walks the leading boxes to the movie box and takes track ids, timescales, the trex
 * default durations and any mehd duration from it. It then takes the first fragment's decode times
 * and reads the file's tail for an mfro/mfra index. When needed, it also reads the headers of the
 * last indexed fragments to find where each track ends. seconds() and tell() turn that state into
 * seconds, or into durations on the AVFormatContext and its streams.
 */
#include "pelmar/platform/av/internal/FragmentedMovieSpan.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "pelmar/platform/av/internal/Mp4Boxes.h"

namespace pelmar::av::internal {

namespace {

using Box = Mp4Boxes::Box;

// Reads [offset, offset + size) of `io` into `out`; false when not all of it could be read.
bool readAt(AVIOContext* io, int64_t offset, int64_t size, std::vector<uint8_t>& out) {
    // Lengths above kMaxBoxBytes are refused before the resize, so a corrupt box length cannot
    // allocate without bound; a short read also counts as failure.
    if (size < 0 || size > FragmentedMovieSpan::kMaxBoxBytes
        || avio_seek(io, offset, SEEK_SET) < 0) {
        return false;
    }
    out.resize(static_cast<size_t>(size));
    return size == 0 || avio_read(io, out.data(), static_cast<int>(size)) == static_cast<int>(size);
}

// The type and the bounds of the top-level box at `offset` of a file of `size` bytes; false when
// its header cannot be read or does not fit.
bool topBoxAt(AVIOContext* io, int64_t offset, int64_t size, Box& box) {
    std::vector<uint8_t> head;
    // Up to 16 bytes is enough for a 64-bit size; with 10 bytes left in the file the head is 10
    // bytes, which serves a 32-bit size but fails on size 1.
    if (offset + 8 > size || !readAt(io, offset, std::min<int64_t>(16, size - offset), head)) {
        return false;
    }
    uint64_t length = Mp4Boxes::bigEndian(head.data(), 4);
    int64_t header = 8;
    // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
    // file.
    if (length == 1) {
        if (head.size() < 16) {
            return false;
        }
        length = Mp4Boxes::bigEndian(head.data() + 8, 8);
        header = 16;
    } else if (length == 0) {
        length = static_cast<uint64_t>(size - offset);
    }
    // Rejecting a length shorter than its header or past the file keeps box.end within [payload,
    // size].
    if (length < static_cast<uint64_t>(header) || length > static_cast<uint64_t>(size - offset)) {
        return false;
    }
    box.begin = offset;
    box.payload = offset + header;
    box.end = offset + static_cast<int64_t>(length);
    // The type is only compared while `head` lives: keep it in a static table of known names.
    static constexpr std::string_view kKnown[] = {"ftyp", "styp", "moov", "moof",
                                                  "mdat", "sidx", "free", "skip"};
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    // An unknown type stays default-constructed, so it equals none of the names compared later.
    box.type = {};
    for (const std::string_view known : kKnown) {
        if (type == known) {
            box.type = known;
        }
    }
    return true;
}

// The last entry (the latest time) of each track the fragment index "mfra" in `data` names:
// track -> (time, where its "moof" begins).
std::map<uint32_t, std::pair<uint64_t, int64_t>> lastIndexed(const std::vector<uint8_t>& data,
                                                             int64_t size) {
    std::map<uint32_t, std::pair<uint64_t, int64_t>> last;
    Box mfra;
    if (!Mp4Boxes::boxIn(data, 0, static_cast<int64_t>(data.size()), mfra) || mfra.type != "mfra") {
        return last;
    }
    Mp4Boxes::children(data, mfra, [&](const Box& tfra) {
        const int64_t length = tfra.end - tfra.payload;
        // tfra payload: version and flags (4), track id (4), field widths (4), entry count (4),
        // then the entries.
        if (tfra.type != "tfra" || length < 16) {
            return;
        }
        const uint8_t* in = data.data() + tfra.payload;
        const bool wide = in[0] == 1;
        const auto id = static_cast<uint32_t>(Mp4Boxes::bigEndian(in + 4, 4));
        const auto sizes = static_cast<uint32_t>(Mp4Boxes::bigEndian(in + 8, 4));
        const uint64_t count = Mp4Boxes::bigEndian(in + 12, 4);
        // Each entry holds time and moof offset (4 bytes each, 8 in version 1) plus the traf, trun
        // and sample numbers, each 1 + its 2-bit width; version 0 with widths 0 gives 8 + 1 + 1 +
        // 1 = 11 bytes.
        const int64_t entry =
                (wide ? 16 : 8) + ((sizes >> 4) & 3) + 1 + ((sizes >> 2) & 3) + 1 + (sizes & 3) + 1;
        int64_t field = 16;
        // Stops at the count or at the payload's end, whichever comes first, so an inflated count
        // never reads past the box.
        for (uint64_t i = 0; i < count && field + entry <= length; ++i, field += entry) {
            const uint64_t time = Mp4Boxes::bigEndian(in + field, wide ? 8 : 4);
            const uint64_t offset = Mp4Boxes::bigEndian(in + field + (wide ? 8 : 4), wide ? 8 : 4);
            if (offset >= static_cast<uint64_t>(size)) {
                continue;
            }
            const auto it = last.find(id);
            // `>=` lets a later entry with an equal time replace an earlier one.
            if (it == last.end() || time >= it->second.first) {
                last[id] = {time, static_cast<int64_t>(offset)};
            }
        }
    });
    return last;
}

}  // namespace

std::optional<FragmentedMovieSpan> FragmentedMovieSpan::read(AVIOContext* io) {
    // Boxes at the file's end are read, so the input must seek.
    if (io == nullptr || (io->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
        return std::nullopt;
    }
    const int64_t position = avio_tell(io);
    const int64_t size = avio_size(io);
    // The position is kept so it can be restored; the size must be known and hold at least the
    // 16-byte mfro.
    if (position < 0 || size < 16) {
        return std::nullopt;
    }
    // A lambda, so that every early return still reaches the seek back below.
    const auto found = [&]() -> std::optional<FragmentedMovieSpan> {
        FragmentedMovieSpan span;
        // The head: the movie box first (after its file type), with the fragments' defaults.
        Box box;
        int64_t offset = 0;
        std::vector<uint8_t> movie;
        // Ends once the movie box has been read, or after kMaxLeadingBoxes boxes.
        for (int count = 0; count < kMaxLeadingBoxes && movie.empty(); ++count) {
            if (!topBoxAt(io, offset, size, box)) {
                return std::nullopt;
            }
            if (count == 0 && box.type != "ftyp" && box.type != "styp") {
                return std::nullopt;
            }
            // A fragment, media data or segment index before the movie box means the movie box is
            // not first.
            if (box.type == "moof" || box.type == "mdat" || box.type == "sidx") {
                return std::nullopt;
            }
            // The whole movie box, header included, so Mp4Boxes can parse it from offset 0.
            if (box.type == "moov" && !readAt(io, box.begin, box.end - box.begin, movie)) {
                return std::nullopt;
            }
            offset = box.end;
        }
        Box moov;
        if (movie.empty() || !Mp4Boxes::boxIn(movie, 0, static_cast<int64_t>(movie.size()), moov)) {
            return std::nullopt;
        }
        bool fragmented = false;
        std::map<uint32_t, uint32_t> defaults;
        Mp4Boxes::children(movie, moov, [&](const Box& part) {
            const uint8_t* at = movie.data() + part.payload;
            const int64_t length = part.end - part.payload;
            if (part.type == "mvhd" && length >= 24) {
                // mvhd keeps its timescale at payload byte 12 in version 0 and byte 20 in version
                // 1, after wider creation and modification times.
                span.movieTimescale_ =
                        static_cast<uint32_t>(Mp4Boxes::bigEndian(at + (at[0] == 1 ? 20 : 12), 4));
            } else if (part.type == "mvex") {
                fragmented = true;
                Mp4Boxes::children(movie, part, [&](const Box& inner) {
                    const uint8_t* in = movie.data() + inner.payload;
                    const int64_t innerLength = inner.end - inner.payload;
                    if (inner.type == "trex" && innerLength >= 16) {
                        // trex: track id at payload byte 4 and default sample duration at byte 12,
                        // kept per track for runs() when a fragment gives none.
                        defaults[static_cast<uint32_t>(Mp4Boxes::bigEndian(in + 4, 4))] =
                                static_cast<uint32_t>(Mp4Boxes::bigEndian(in + 12, 4));
                    } else if (inner.type == "mehd" && innerLength >= 8) {
                        const bool wide = in[0] == 1;
                        if (innerLength >= (wide ? 12 : 8)) {
                            span.fragmentDuration_ = Mp4Boxes::bigEndian(in + 4, wide ? 8 : 4);
                        }
                    }
                });
            } else if (part.type == "trak") {
                uint32_t id = 0;
                uint32_t timescale = 0;
                Mp4Boxes::children(movie, part, [&](const Box& inner) {
                    const uint8_t* in = movie.data() + inner.payload;
                    const int64_t innerLength = inner.end - inner.payload;
                    if (inner.type == "tkhd" && innerLength >= 24) {
                        // tkhd's track id sits at byte 12 (version 0) or 20 (version 1); mdhd's
                        // timescale sits at the same offsets.
                        id = static_cast<uint32_t>(
                                Mp4Boxes::bigEndian(in + (in[0] == 1 ? 20 : 12), 4));
                    } else if (inner.type == "mdia") {
                        Mp4Boxes::children(movie, inner, [&](const Box& media) {
                            const uint8_t* m = movie.data() + media.payload;
                            if (media.type == "mdhd" && media.end - media.payload >= 24) {
                                timescale = static_cast<uint32_t>(
                                        Mp4Boxes::bigEndian(m + (m[0] == 1 ? 20 : 12), 4));
                            }
                        });
                    }
                });
                // Tracks without an id or timescale are left out, since seconds() and tell()
                // divide by the timescale.
                if (id != 0 && timescale != 0) {
                    span.tracks_[id].timescale = timescale;
                }
            }
        });
        if (!fragmented || span.tracks_.empty()) {
            return std::nullopt;
        }
        // Where the first fragment's tracks start, when it follows the movie box (a movie box
        // with samples of its own starts at 0). A complete segment index tells the demuxer where
        // every fragment is: it reads no fragment's header ahead then.
        for (int count = 0; count < kMaxLeadingBoxes && topBoxAt(io, offset, size, box); ++count) {
            if (box.type == "sidx") {
                return std::nullopt;
            }
            if (box.type == "moof") {
                std::vector<uint8_t> first;
                Box moof;
                if (!readAt(io, box.begin, box.end - box.begin, first)
                    || !Mp4Boxes::boxIn(first, 0, static_cast<int64_t>(first.size()), moof)) {
                    return std::nullopt;
                }
                // Only tracks named in the movie box take the first fragment's decode time; the
                // rest keep first = 0.
                for (const auto& [id, run] : Mp4Boxes::runs(first, moof, defaults)) {
                    const auto track = span.tracks_.find(id);
                    if (track != span.tracks_.end() && run.hasDecodeTime) {
                        track->second.first = run.decodeTime;
                    }
                }
                break;
            }
            // Media data before any fragment means the movie box has samples of its own, so every
            // track keeps first = 0.
            if (box.type == "mdat") {
                break;
            }
            offset = box.end;
        }
        // The index at the end: its last box ("mfro") gives its size.
        const int64_t tailFrom = std::max<int64_t>(0, size - kTailBytes);
        std::vector<uint8_t> tail;
        // The tail is the last kTailBytes, or the whole file when it is smaller.
        if (!readAt(io, tailFrom, size - tailFrom, tail)) {
            return std::nullopt;
        }
        // mfro is the last 16 bytes: size, type, version and flags, then the index's size; the
        // tail holds at least 16 bytes because size >= 16.
        const uint8_t* mfro = tail.data() + tail.size() - 16;
        const uint64_t indexSize = Mp4Boxes::bigEndian(mfro + 12, 4);
        const bool wholeDuration = span.fragmentDuration_ > 0 && span.movieTimescale_ > 0;
        if (std::string_view(reinterpret_cast<const char*>(mfro + 4), 4) != "mfro"
            || Mp4Boxes::bigEndian(mfro, 4) != 16 || indexSize < 16
            || static_cast<int64_t>(indexSize) > std::min(size, kMaxBoxBytes)) {
            // Without the index, only the movie box's fragment duration tells how long it lasts.
            return wholeDuration ? std::optional<FragmentedMovieSpan>(span) : std::nullopt;
        }
        // Example: size 1,000,000 gives tailFrom 983,616; an index of 500 bytes starts at 999,500,
        // inside the tail, so it is sliced from it rather than read again.
        const int64_t indexFrom = size - static_cast<int64_t>(indexSize);
        std::vector<uint8_t> index;
        if (indexFrom >= tailFrom) {
            index.assign(tail.begin() + (indexFrom - tailFrom), tail.end());
        } else if (!readAt(io, indexFrom, static_cast<int64_t>(indexSize), index)) {
            return std::nullopt;
        }
        const auto last = lastIndexed(index, size);
        if (last.empty()) {
            return wholeDuration ? std::optional<FragmentedMovieSpan>(span) : std::nullopt;
        }
        // Set once the index names a fragment, even when mehd supplies the duration and no last
        // fragment is read.
        span.indexed_ = true;
        if (wholeDuration) {
            return span;
        }
        // Each track ends where its last fragment does: read each last fragment's header once.
        std::set<int64_t> lastFragments;
        for (const auto& [id, entry] : last) {
            lastFragments.insert(entry.second);
        }
        bool ended = false;
        for (const int64_t at : lastFragments) {
            std::vector<uint8_t> fragment;
            Box moof;
            // Each indexed offset must begin a moof box that fits in the file, or the whole read
            // gives nothing.
            if (!topBoxAt(io, at, size, box) || box.type != "moof"
                || !readAt(io, box.begin, box.end - box.begin, fragment)
                || !Mp4Boxes::boxIn(fragment, 0, static_cast<int64_t>(fragment.size()), moof)) {
                return std::nullopt;
            }
            for (const auto& [id, run] : Mp4Boxes::runs(fragment, moof, defaults)) {
                const auto track = span.tracks_.find(id);
                const auto indexed = last.find(id);
                // A run without its own decode time counts only in the fragment the index names as
                // that track's last, where the index's time gives its start.
                if (track == span.tracks_.end()
                    || (!run.hasDecodeTime
                        && (indexed == last.end() || indexed->second.second != at))) {
                    continue;
                }
                // Without a decode time of its own the fragment starts where the index says.
                const uint64_t start = run.hasDecodeTime ? run.decodeTime : indexed->second.first;
                // Keeps the furthest end: a run starting at 90000 with total 45000, in timescale
                // 90000, ends at 1.5 s.
                track->second.end = std::max(track->second.end, start + run.total);
                ended = true;
            }
        }
        // No run reached a known track, so no length is known.
        if (!ended) {
            return std::nullopt;
        }
        return span;
    }();
    // Runs whatever `found` holds; if the input cannot return to where it was, nothing is
    // returned.
    if (avio_seek(io, position, SEEK_SET) < 0) {
        return std::nullopt;
    }
    return found;
}

double FragmentedMovieSpan::seconds() const {
    // The mehd duration takes precedence over the per-track spans.
    if (fragmentDuration_ > 0 && movieTimescale_ > 0) {
        return static_cast<double>(fragmentDuration_) / movieTimescale_;
    }
    double from = std::numeric_limits<double>::infinity();
    double to = 0;
    for (const auto& [id, track] : tracks_) {
        // Tracks with an unknown end are skipped: one track at 0–900000 in 90000 and another at
        // 0–882000 in 44100 give 20 − 0 = 20 s.
        if (track.end > track.first) {
            from = std::min(from, static_cast<double>(track.first) / track.timescale);
            to = std::max(to, static_cast<double>(track.end) / track.timescale);
        }
    }
    return to > from ? to - from : 0;
}

void FragmentedMovieSpan::tell(AVFormatContext& format) const {
    const bool whole = fragmentDuration_ > 0 && movieTimescale_ > 0;
    // Timescales above INT32_MAX are clamped to fit AVRational's int.
    const AVRational movieBase{1, static_cast<int>(std::min<uint32_t>(movieTimescale_, INT32_MAX))};
    int64_t earliest = std::numeric_limits<int64_t>::max();
    int64_t latest = std::numeric_limits<int64_t>::min();
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream& stream = *format.streams[i];
        // Streams are matched by stream id to the track ids read from tkhd.
        const auto track = tracks_.find(static_cast<uint32_t>(stream.id));
        // Time bases that are not positive are skipped, since rescaling divides by them.
        if (track == tracks_.end() || stream.time_base.num <= 0 || stream.time_base.den <= 0) {
            continue;
        }
        const Track& t = track->second;
        const AVRational base{1, static_cast<int>(std::min<uint32_t>(t.timescale, INT32_MAX))};
        if (whole) {
            stream.duration = av_rescale_q(static_cast<int64_t>(fragmentDuration_), movieBase,
                                           stream.time_base);
        } else if (t.end > t.first) {
            stream.duration =
                    av_rescale_q(static_cast<int64_t>(t.end - t.first), base, stream.time_base);
        } else {
            // A stream with no known span keeps its duration and adds nothing to the overall span.
            continue;
        }
        // Starts in AV_TIME_BASE units, 0 when unknown; earliest and latest gather the span over
        // every measured stream.
        const int64_t start = stream.start_time != AV_NOPTS_VALUE
                                      ? av_rescale_q(stream.start_time, stream.time_base,
                                                     AVRational{1, AV_TIME_BASE})
                                      : 0;
        earliest = std::min(earliest, start);
        latest = std::max(latest, start
                                          + av_rescale_q(stream.duration, stream.time_base,
                                                         AVRational{1, AV_TIME_BASE}));
    }
    if (whole) {
        format.duration = av_rescale_q(static_cast<int64_t>(fragmentDuration_), movieBase,
                                       AVRational{1, AV_TIME_BASE});
    } else if (latest > earliest) {
        // An earlier format start time widens the span: streams from 0.2 s to 10 s with a format
        // start of 0 give 10 s.
        const int64_t from = format.start_time != AV_NOPTS_VALUE
                                     ? std::min(format.start_time, earliest)
                                     : earliest;
        format.duration = latest - from;
    }
}

}  // namespace pelmar::av::internal
