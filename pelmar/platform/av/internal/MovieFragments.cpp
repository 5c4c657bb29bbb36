#include "pelmar/platform/av/internal/MovieFragments.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/Mp4Boxes.h"
#include "pelmar/platform/av/internal/TimeCoverage.h"

namespace pelmar::av::internal {

namespace {

// Top-level boxes looked at for the movie box before giving up.
constexpr int kMaxLeadingBoxes = 64;

using Box = Mp4Boxes::Box;

uint64_t bigEndian(const uint8_t* at, int bytes) {
    return Mp4Boxes::bigEndian(at, bytes);
}

bool boxIn(const std::vector<uint8_t>& data, int64_t at, int64_t limit, Box& box) {
    return Mp4Boxes::boxIn(data, at, limit, box);
}

template <class Each>
void children(const std::vector<uint8_t>& data, const Box& parent, Each&& each) {
    Mp4Boxes::children(data, parent, std::forward<Each>(each));
}

// Reads [offset, offset + size) if the cache holds all of it, without asking for it.
bool readHeld(ByteCache& cache, int64_t offset, uint8_t* out, int64_t size) {
    const std::function<bool()> never = [] { return true; };
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<int64_t>(size, 1 << 20));
        const int n = cache.read(offset, out, chunk, &never, true);
        if (n <= 0) {
            return false;
        }
        offset += n;
        out += n;
        size -= n;
    }
    return true;
}

// A top-level box header in the file at `offset`; false when its bytes are not held. A size of
// 0 (to the end of the file) comes back as an end of -1 while the size is unknown.
bool boxAt(ByteCache& cache, int64_t offset, Box& box, std::string& type) {
    uint8_t head[16];
    if (!readHeld(cache, offset, head, 8)) {
        return false;
    }
    uint64_t size = bigEndian(head, 4);
    int64_t header = 8;
    if (size == 1) {
        if (!readHeld(cache, offset + 8, head + 8, 8)) {
            return false;
        }
        size = bigEndian(head + 8, 8);
        header = 16;
    }
    type.assign(reinterpret_cast<const char*>(head + 4), 4);
    box.begin = offset;
    box.payload = offset + header;
    if (size == 0) {
        const int64_t total = cache.knownSize();
        box.end = total > offset ? total : -1;
        return true;
    }
    if (size < static_cast<uint64_t>(header) || size > (uint64_t{1} << 62)) {
        box.end = -1;
        return true;
    }
    box.end = offset + static_cast<int64_t>(size);
    return true;
}

// Whether [from, to) lies in one stretch.
bool held(const std::map<int64_t, int64_t>& stretches, int64_t from, int64_t to) {
    auto it = stretches.upper_bound(from);
    return it != stretches.begin() && std::prev(it)->first <= from && to <= std::prev(it)->second;
}

}  // namespace

std::unique_ptr<MovieFragments> MovieFragments::open(std::shared_ptr<ByteCache> cache,
                                                     std::shared_ptr<TimeCoverage> coverage) {
    if (!cache || !coverage) {
        return nullptr;
    }
    std::unique_ptr<MovieFragments> fragments(
            new MovieFragments(std::move(cache), std::move(coverage)));
    int64_t offset = 0;
    for (int count = 0; count < kMaxLeadingBoxes; ++count) {
        Box box;
        std::string type;
        if (!boxAt(*fragments->cache_, offset, box, type) || box.end < 0) {
            return nullptr;
        }
        if (count == 0 && type != "ftyp" && type != "styp" && type != "moov") {
            // Not an MPEG-4 file.
            return nullptr;
        }
        if (type == "moov") {
            if (!fragments->readMovie(offset, box.end - offset)) {
                return nullptr;
            }
            fragments->next_ = box.end;
            return fragments;
        }
        offset = box.end;
    }
    return nullptr;
}

bool MovieFragments::readMovie(int64_t offset, int64_t size) {
    if (size > kMaxMoofBytes) {
        return false;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!readHeld(*cache_, offset, data.data(), size)) {
        return false;
    }
    Box moov;
    if (!boxIn(data, 0, size, moov)) {
        return false;
    }
    bool fragmented = false;
    std::map<uint32_t, uint32_t> defaults;
    std::vector<uint32_t> counted;
    children(data, moov, [&](const Box& box) {
        if (box.type == "mvex") {
            fragmented = true;
            children(data, box, [&](const Box& trex) {
                if (trex.type == "trex" && trex.end - trex.payload >= 16) {
                    const uint8_t* at = data.data() + trex.payload;
                    defaults[static_cast<uint32_t>(bigEndian(at + 4, 4))] =
                            static_cast<uint32_t>(bigEndian(at + 12, 4));
                }
            });
            return;
        }
        if (box.type != "trak") {
            return;
        }
        uint32_t id = 0;
        Track track;
        bool media = false;
        children(data, box, [&](const Box& part) {
            const uint8_t* at = data.data() + part.payload;
            const int64_t length = part.end - part.payload;
            if (part.type == "tkhd" && length >= 24) {
                id = static_cast<uint32_t>(bigEndian(at + (at[0] == 1 ? 20 : 12), 4));
            } else if (part.type == "mdia") {
                children(data, part, [&](const Box& inner) {
                    const uint8_t* in = data.data() + inner.payload;
                    const int64_t innerLength = inner.end - inner.payload;
                    if (inner.type == "mdhd" && innerLength >= 24) {
                        track.timescale =
                                static_cast<uint32_t>(bigEndian(in + (in[0] == 1 ? 20 : 12), 4));
                    } else if (inner.type == "hdlr" && innerLength >= 12) {
                        const std::string_view handler(reinterpret_cast<const char*>(in + 8), 4);
                        media = handler == "vide" || handler == "soun";
                    }
                });
            }
        });
        if (media && id != 0 && track.timescale > 0) {
            tracks_[id] = track;
            counted.push_back(id);
        }
    });
    if (!fragmented || tracks_.empty()) {
        return false;
    }
    for (auto& [id, track] : tracks_) {
        track.defaultDuration = defaults[id];
        joined_[id];
    }
    coverage_->readsPackets();
    for (uint32_t id : counted) {
        coverage_->expectStream(static_cast<int>(id));
    }
    // A stretch of bytes apart from the start is no share of the time: it may be a fragment's
    // header alone. Only the fragments held whole count.
    coverage_->heldApart({});
    return true;
}

void MovieFragments::advance(const std::map<int64_t, int64_t>& stretches) {
    walk();
    readPassedIndexes(stretches);
    readIndex();
    readIndexed(stretches);
    tell(stretches);
}

void MovieFragments::name(int64_t offset) {
    ++work_;
    if (indexed_.size() < kMaxNamedFragments) {
        indexed_.insert(offset);
    }
}

void MovieFragments::readPassedIndexes(const std::map<int64_t, int64_t>& stretches) {
    for (auto it = passedIndexes_.begin(); it != passedIndexes_.end();) {
        if (held(stretches, it->first, it->second) && readSegmentIndex(it->first, it->second)) {
            it = passedIndexes_.erase(it);
        } else {
            ++it;
        }
    }
}

void MovieFragments::walk() {
    while (next_ >= 0) {
        Box box;
        std::string type;
        if (!boxAt(*cache_, next_, box, type)) {
            return;
        }
        if (box.end < 0) {
            next_ = -1;
            return;
        }
        if (lastMoof_ >= 0) {
            // The box after a "moof" ends its fragment: its media, or elsewhere than right after.
            fragments_[lastMoof_].end = type == "mdat" ? box.end : box.begin;
            ended(lastMoof_);
            lastMoof_ = -1;
        }
        ++work_;
        if (type == "sidx" && !readSegmentIndex(box.begin, box.end)) {
            // Read once all of it has arrived.
            passedIndexes_[box.begin] = box.end;
        }
        if (type == "moof") {
            const int64_t size = box.end - box.begin;
            if (size > kMaxMoofBytes) {
                next_ = -1;
                return;
            }
            std::vector<uint8_t> data(static_cast<size_t>(size));
            if (!readHeld(*cache_, box.begin, data.data(), size)) {
                return;
            }
            Fragment& fragment = fragments_[box.begin];
            if (!readFragment(data, true, fragment.times)) {
                next_ = -1;
                return;
            }
            if (fragment.held && origin_) {
                // Found through an index before: read in order, it may tell more tracks.
                join(fragment);
            }
            walked_.push_back(box.begin);
            lastMoof_ = box.begin;
        }
        next_ = box.end;
    }
}

void MovieFragments::readIndex() {
    const int64_t size = cache_->knownSize();
    if (indexRead_ || size < 16) {
        return;
    }
    // The last box of the file, "mfro", gives the size of the index box it ends.
    uint8_t tail[16];
    if (!readHeld(*cache_, size - 16, tail, 16)) {
        return;
    }
    indexRead_ = true;
    const uint64_t indexSize = bigEndian(tail + 12, 4);
    if (std::string_view(reinterpret_cast<const char*>(tail + 4), 4) != "mfro" || indexSize < 16
        || static_cast<int64_t>(indexSize) > std::min(size, kMaxMoofBytes)) {
        return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(indexSize));
    const int64_t at = size - static_cast<int64_t>(indexSize);
    if (!readHeld(*cache_, at, data.data(), static_cast<int64_t>(indexSize))) {
        // Not held yet: looked at again once it is.
        indexRead_ = false;
        return;
    }
    Box mfra;
    if (!boxIn(data, 0, static_cast<int64_t>(indexSize), mfra) || mfra.type != "mfra") {
        return;
    }
    children(data, mfra, [&](const Box& tfra) {
        const int64_t length = tfra.end - tfra.payload;
        if (tfra.type != "tfra" || length < 16) {
            return;
        }
        const uint8_t* in = data.data() + tfra.payload;
        const bool wide = in[0] == 1;
        const auto sizes = static_cast<uint32_t>(bigEndian(in + 8, 4));
        const uint64_t count = bigEndian(in + 12, 4);
        const int64_t entry =
                (wide ? 16 : 8) + ((sizes >> 4) & 3) + 1 + ((sizes >> 2) & 3) + 1 + (sizes & 3) + 1;
        int64_t field = 16;
        for (uint64_t i = 0; i < count && field + entry <= length; ++i, field += entry) {
            const uint64_t offset = bigEndian(in + field + (wide ? 8 : 4), wide ? 8 : 4);
            if (offset < static_cast<uint64_t>(size)) {
                name(static_cast<int64_t>(offset));
            }
        }
    });
}

bool MovieFragments::readSegmentIndex(int64_t begin, int64_t end) {
    const int64_t size = end - begin;
    if (size > kMaxMoofBytes) {
        return true;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!readHeld(*cache_, begin, data.data(), size)) {
        return false;
    }
    Box sidx;
    if (!boxIn(data, 0, size, sidx)) {
        return true;
    }
    // Its references follow one another from the first byte after it, plus the first offset;
    // a reference to media is a fragment, one to another index is left alone.
    const uint8_t* in = data.data() + sidx.payload;
    const int64_t length = sidx.end - sidx.payload;
    const bool wide = length > 0 && in[0] == 1;
    const int64_t fields = 12 + (wide ? 16 : 8);
    if (length < fields + 4) {
        return true;
    }
    const uint64_t first = bigEndian(in + 12 + (wide ? 8 : 4), wide ? 8 : 4);
    if (first > (uint64_t{1} << 62)) {
        return true;
    }
    int64_t at = end + static_cast<int64_t>(first);
    const uint64_t count = bigEndian(in + fields + 2, 2);
    const int64_t total = cache_->knownSize();
    for (uint64_t i = 0; i < count && fields + 4 + 12 * static_cast<int64_t>(i + 1) <= length;
         ++i) {
        const uint64_t reference = bigEndian(in + fields + 4 + 12 * i, 4);
        if ((reference >> 31) == 0 && at >= 0 && (total < 0 || at < total)) {
            name(at);
        }
        at += static_cast<int64_t>(reference & 0x7fffffff);
    }
    return true;
}

void MovieFragments::readIndexed(const std::map<int64_t, int64_t>& stretches) {
    // A fragment stays named until its "moof" and the box header after it have arrived; only
    // the ones whose first bytes are held are looked at.
    const auto read = [&](int64_t offset) {
        ++work_;
        const auto found = fragments_.find(offset);
        if (found != fragments_.end() && found->second.end >= 0) {
            return true;
        }
        Box box;
        std::string type;
        if (!boxAt(*cache_, offset, box, type)) {
            return false;
        }
        if (type != "moof" || box.end < 0 || box.end - box.begin > kMaxMoofBytes) {
            return true;
        }
        // The header after it first: a few bytes, where the "moof" may be large.
        Box after;
        std::string afterType;
        if (!boxAt(*cache_, box.end, after, afterType)) {
            return false;
        }
        std::vector<uint8_t> data(static_cast<size_t>(box.end - box.begin));
        if (!readHeld(*cache_, box.begin, data.data(), box.end - box.begin)) {
            return false;
        }
        Fragment& fragment = fragments_[offset];
        if (fragment.times.empty() && !readFragment(data, false, fragment.times)) {
            fragments_.erase(offset);
            return true;
        }
        if (fragment.end < 0) {
            fragment.end = afterType == "mdat" ? after.end : box.end;
            ended(offset);
        }
        return true;
    };
    for (const auto& [from, to] : stretches) {
        for (auto it = indexed_.lower_bound(from); it != indexed_.end() && *it < to;) {
            it = read(*it) ? indexed_.erase(it) : std::next(it);
        }
    }
}

void MovieFragments::tell(const std::map<int64_t, int64_t>& stretches) {
    // Only the fragments not yet held whose heads lie in a stretch are looked at; in a movie whose
    // fragments do not overlap, a stretch holds at most one of them still arriving.
    bool grew = false;
    for (const auto& [from, to] : stretches) {
        for (auto it = unheld_.lower_bound(from); it != unheld_.end() && *it < to;) {
            ++tellWork_;
            const auto found = fragments_.find(*it);
            if (found == fragments_.end()) {
                it = unheld_.erase(it);
                continue;
            }
            Fragment& fragment = found->second;
            if (fragment.end > to) {
                ++it;
                continue;
            }
            fragment.held = true;
            grew = true;
            if (origin_) {
                join(fragment);
            } else {
                heldEarly_.push_back(*it);
            }
            it = unheld_.erase(it);
        }
    }
    // The fragments from the start, in the walk's order, as packets.
    for (; toldFromStart_ < walked_.size(); ++toldFromStart_) {
        const Fragment& fragment = fragments_[walked_[toldFromStart_]];
        if (!fragment.held) {
            break;
        }
        for (const auto& [id, times] : fragment.times) {
            ++tellWork_;
            coverage_->packet(static_cast<int>(id), times.first, times.second);
        }
    }
    // The times are told from where the first fragment's tracks begin, as the time from the
    // start is: a movie cut from a longer one starts at a later decode time.
    if (!origin_ && !walked_.empty()) {
        const auto& first = fragments_[walked_.front()].times;
        for (const auto& [id, times] : first) {
            origin_ = std::min(origin_.value_or(times.first), times.first);
        }
        if (origin_) {
            grew = true;
            for (int64_t offset : heldEarly_) {
                join(fragments_[offset]);
            }
            heldEarly_.clear();
            heldEarly_.shrink_to_fit();
        }
    }
    // Told when a fragment is held whole (or the origin is found), as what the held fragments
    // cover, once it changed.
    if (!grew || !changed_) {
        return;
    }
    changed_ = false;
    const auto& told = tracks_.size() == 1 ? joined_.begin()->second : common_;
    tellWork_ += static_cast<int64_t>(told.size());
    coverage_->heldApart(std::vector<std::pair<double, double>>(told.begin(), told.end()));
}

void MovieFragments::ended(int64_t offset) {
    const auto found = fragments_.find(offset);
    if (found != fragments_.end() && found->second.end >= 0 && !found->second.held) {
        unheld_.insert(offset);
    }
}

void MovieFragments::join(const Fragment& fragment) {
    for (const auto& [id, times] : fragment.times) {
        ++tellWork_;
        const double from = times.first - *origin_;
        // Decode times that wrap past the largest number end before they start: such a fragment
        // holds its start alone.
        join(id, from, std::max(from, times.second - *origin_));
    }
}

void MovieFragments::join(uint32_t id, double from, double to) {
    const auto track = joined_.find(id);
    if (track == joined_.end()) {
        return;
    }
    // Stretches touch when one begins no later than a millisecond after the one before ends;
    // the joined stretch takes in every stretch it touches, however far the new one reaches.
    constexpr double kTouch = 1e-3;
    auto& spans = track->second;
    auto it = spans.upper_bound(from);
    if (it != spans.begin() && from <= std::prev(it)->second + kTouch) {
        --it;
    }
    double begin = from;
    double end = to;
    while (it != spans.end() && it->first <= end + kTouch) {
        ++tellWork_;
        if (it->first <= from && to <= it->second) {
            // Held already.
            return;
        }
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = spans.erase(it);
    }
    spans.emplace_hint(it, begin, end);
    changed_ = true;
    if (tracks_.size() > 1) {
        joinCommon(id, begin, end);
    }
}

void MovieFragments::joinCommon(uint32_t id, double from, double to) {
    // What every track holds lies within one stretch of each track: the stretches of it within
    // [from, to] came from the ones of track `id` now joined there.
    for (auto it = common_.lower_bound(from); it != common_.end() && it->first <= to;) {
        ++tellWork_;
        it = common_.erase(it);
    }
    std::vector<std::pair<double, double>> common{{from, to}};
    for (const auto& [other, spans] : joined_) {
        if (other == id) {
            continue;
        }
        auto it = spans.upper_bound(from);
        if (it != spans.begin()) {
            --it;
        }
        std::vector<std::pair<double, double>> both;
        for (size_t a = 0; a < common.size() && it != spans.end() && it->first < to;) {
            ++tellWork_;
            const double begin = std::max(common[a].first, it->first);
            const double end = std::min(common[a].second, it->second);
            if (end > begin) {
                both.emplace_back(begin, end);
            }
            if (common[a].second < it->second) {
                ++a;
            } else {
                ++it;
            }
        }
        common = std::move(both);
    }
    for (const auto& [begin, end] : common) {
        common_.emplace(begin, end);
    }
}

bool MovieFragments::readFragment(const std::vector<uint8_t>& data,
                                  bool inOrder,
                                  std::map<uint32_t, std::pair<double, double>>& times) {
    Box moof;
    if (!boxIn(data, 0, static_cast<int64_t>(data.size()), moof) || moof.type != "moof") {
        return false;
    }
    std::map<uint32_t, uint32_t> defaults;
    for (const auto& [id, track] : tracks_) {
        defaults[id] = track.defaultDuration;
    }
    for (const auto& [id, run] : Mp4Boxes::runs(data, moof, defaults)) {
        const auto known = tracks_.find(id);
        if (known == tracks_.end() || (!run.hasDecodeTime && !inOrder)) {
            continue;
        }
        Track& track = known->second;
        const uint64_t start = run.hasDecodeTime ? run.decodeTime : track.decodeTime;
        if (inOrder) {
            track.decodeTime = start + run.total;
        }
        const double scale = track.timescale;
        times[id] = {static_cast<double>(start) / scale,
                     static_cast<double>(start + run.total) / scale};
    }
    return true;
}

}  // namespace pelmar::av::internal
