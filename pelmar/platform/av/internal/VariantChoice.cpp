/*
 * Parses an HLS master playlist into its variants, picks one by measured bandwidth, view size and
 * decodability, and rewrites the master to keep only that variant and at most one audio rendition.
 * It also cuts a finished media playlist so that it starts at the segment holding a given time.
 * variants() and narrow() both walk the text through eachLine and pair each "#EXT-X-STREAM-INF"
 * tag with the next URI line in the same way, so the index choose() returns also counts narrow()'s
 * variant blocks. keptRendition() counts every "#EXT-X-MEDIA" line in the order narrow() does, so
 * its index picks the matching line. No state is held between calls.
 */
#include "pelmar/platform/av/internal/VariantChoice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <utility>

#include "pelmar/platform/av/internal/PlaylistBudget.h"

namespace pelmar::av::internal {

namespace {

constexpr std::string_view kVariantTag = "#EXT-X-STREAM-INF:";
constexpr std::string_view kRenditionTag = "#EXT-X-MEDIA:";
constexpr std::string_view kIFrameTag = "#EXT-X-I-FRAME-STREAM-INF:";

std::string_view trimmed(std::string_view text) {
    // The cast to unsigned char keeps std::isspace defined for bytes above 0x7F; "\r" counts as
    // space, so CRLF lines lose it.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `each` with every line of `text`, trimmed, in order.
void eachLine(std::string_view text, const std::function<void(std::string_view)>& each) {
    // Drops a UTF-8 byte order mark so that the first line's tag still matches at its start.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    size_t at = 0;
    while (at < text.size()) {
        // find returns npos when there is no newline, so a last line without one still ends at the
        // text's end; a final newline adds no empty line, because the loop then stops at size.
        const size_t end = std::min(text.find('\n', at), text.size());
        each(trimmed(text.substr(at, end - at)));
        at = end + 1;
    }
}

// Blank lines and every '#' line (tags and comments) are not URIs.
bool isUri(std::string_view line) {
    return !line.empty() && !line.starts_with('#');
}

// Returns 0 for empty text, trailing characters, overflow, zero or negative values: "1280" gives
// 1280, while "12a" and "-5" both give 0.
int64_t number(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

VariantChoice::Variant variantOf(std::string_view attributes) {
    VariantChoice::Variant variant;
    // A missing or bad BANDWIDTH leaves 0, so such a variant is the lowest.
    variant.bandwidth = number(PlaylistBudget::attribute(attributes, "BANDWIDTH").value_or(""));
    const std::string_view resolution =
            PlaylistBudget::attribute(attributes, "RESOLUTION").value_or("");
    // "1280x720" splits at 4 into 1280 and 720. A bad side, or one above 1,000,000, leaves both
    // sides 0, so the int casts and the later products cannot overflow.
    const size_t x = resolution.find_first_of("xX");
    if (x != std::string_view::npos) {
        const int64_t width = number(resolution.substr(0, x));
        const int64_t height = number(resolution.substr(x + 1));
        if (width > 0 && height > 0 && width <= 1'000'000 && height <= 1'000'000) {
            variant.width = static_cast<int>(width);
            variant.height = static_cast<int>(height);
        }
    }
    // Compared later with GROUP-ID, which is read through the same attribute function, so both
    // values have the same form.
    variant.audioGroup = PlaylistBudget::attribute(attributes, "AUDIO").value_or("");
    return variant;
}

// Orders variants by picture size, then by bandwidth.
bool smaller(const VariantChoice::Variant& a, const VariantChoice::Variant& b) {
    // Widened before multiplying: 1280 * 720 = 921600.
    const int64_t pixelsA = int64_t{a.width} * a.height;
    const int64_t pixelsB = int64_t{b.width} * b.height;
    // Equal pixels and equal bandwidth give false, so callers that replace a pick only on a
    // strictly smaller or larger variant keep the first one listed.
    return pixelsA != pixelsB ? pixelsA < pixelsB : a.bandwidth < b.bandwidth;
}

// Which "#EXT-X-MEDIA" line of `master` (counted from 0) to keep for `group`: its DEFAULT=YES
// audio rendition, else its first; -1 for none.
int keptRendition(std::string_view master, const std::string& group) {
    int index = -1;
    int first = -1;
    int preferred = -1;
    eachLine(master, [&](std::string_view line) {
        if (!line.starts_with(kRenditionTag)) {
            return;
        }
        // Counts every rendition line, not only this group's audio, to match narrow()'s
        // renditionIndex.
        ++index;
        const std::string_view attributes = line.substr(kRenditionTag.size());
        // An empty group matches nothing, so -1 is returned and narrow() drops every rendition.
        if (group.empty() || PlaylistBudget::attribute(attributes, "TYPE") != "AUDIO"
            || PlaylistBudget::attribute(attributes, "GROUP-ID") != group) {
            return;
        }
        first = first < 0 ? index : first;
        if (preferred < 0 && PlaylistBudget::attribute(attributes, "DEFAULT") == "YES") {
            preferred = index;
        }
    });
    return preferred >= 0 ? preferred : first;
}

}  // namespace

// A tag waits in `pending` for its URI line. A second tag before that URI replaces it, and a URI
// with no tag before it is ignored, so a media playlist yields no variants.
std::vector<VariantChoice::Variant> VariantChoice::variants(std::string_view master) {
    std::vector<Variant> found;
    std::optional<Variant> pending;
    eachLine(master, [&](std::string_view line) {
        if (line.starts_with(kVariantTag)) {
            pending = variantOf(line.substr(kVariantTag.size()));
        } else if (pending && isUri(line)) {
            pending->uri = line;
            found.push_back(std::move(*pending));
            pending.reset();
        }
    });
    return found;
}

std::optional<size_t> VariantChoice::choose(const std::vector<Variant>& variants,
                                            const Wanted& wanted) {
    // With nothing measured, the budget is 8,000,000: a 7,500,000 variant fits and 8,500,000 does
    // not.
    const int64_t budget = wanted.bitsPerSecond > 0 ? wanted.bitsPerSecond : kDefaultBitsPerSecond;
    std::optional<size_t> lowest;
    std::optional<size_t> largest;
    std::optional<size_t> covering;
    for (size_t i = 0; i < variants.size(); ++i) {
        const Variant& v = variants[i];
        if (std::find(wanted.undecodable.begin(), wanted.undecodable.end(), v.uri)
            != wanted.undecodable.end()) {
            continue;
        }
        // Tracked before the budget test, so it is the fallback when nothing fits; the strict <
        // keeps the first of equal bandwidths.
        if (!lowest || v.bandwidth < variants[*lowest].bandwidth) {
            lowest = i;
        }
        if (v.bandwidth > budget) {
            continue;
        }
        if (!largest || smaller(variants[*largest], v)) {
            largest = i;
        }
        // Needs both view sides. For a 320x180 view with 320x180, 640x360 and 1280x720 all within
        // budget, all three cover it and smaller() keeps 320x180.
        const bool covers = wanted.viewWidth > 0 && wanted.viewHeight > 0
                            && v.width >= wanted.viewWidth && v.height >= wanted.viewHeight;
        if (covers && (!covering || smaller(v, variants[*covering]))) {
            covering = i;
        }
    }
    return covering ? covering : largest ? largest : lowest;
}

std::optional<std::string> VariantChoice::narrow(std::string_view master, const Wanted& wanted) {
    const std::vector<Variant> listed = variants(master);
    // Under two variants there is nothing to narrow, and the caller keeps the master as it is.
    if (listed.size() < 2) {
        return std::nullopt;
    }
    auto everyVariant = wanted;
    everyVariant.undecodable.clear();
    // If every variant is undecodable, the pick is retried with none excluded. With two or more
    // listed, that retry always yields an index, so the dereference holds.
    const size_t chosen = choose(listed, wanted).value_or(*choose(listed, everyVariant));
    const int rendition = keptRendition(master, listed[chosen].audioGroup);
    std::string out;
    size_t variant = 0;
    int renditionIndex = -1;
    // The lines from a variant's tag on, held until its URI says which variant it is (a later
    // tag replaces a tag that had none, as variants() reads them).
    std::optional<std::string> pending;
    eachLine(master, [&](std::string_view line) {
        if (line.starts_with(kVariantTag)) {
            // A new tag drops any block whose URI never came, as variants() does.
            pending = std::string(line) + '\n';
            return;
        }
        if (pending) {
            pending->append(line).push_back('\n');
            if (isUri(line)) {
                if (variant++ == chosen) {
                    out += *pending;
                }
                pending.reset();
            }
            return;
        }
        // Outside variant blocks, only the rendition whose index equals `rendition` is kept (none
        // when it is -1), I-frame playlists are dropped, and every other line stays. The ternary
        // increments only on rendition lines.
        const bool keep = line.starts_with(kRenditionTag) ? ++renditionIndex == rendition
                                                          : !line.starts_with(kIFrameTag);
        if (keep) {
            out.append(line).push_back('\n');
        }
    });
    return out;
}

std::optional<std::string> VariantChoice::fromSegmentHolding(std::string_view media,
                                                             double seconds) {
    constexpr std::string_view kDuration = "#EXTINF:";
    constexpr std::string_view kSequence = "#EXT-X-MEDIA-SEQUENCE:";
    constexpr std::string_view kByteRange = "#EXT-X-BYTERANGE:";
    // Tags that belong to the one segment they precede, left out with it.
    constexpr std::string_view kSegmentTags[] = {
            kDuration,    kByteRange,       "#EXT-X-DISCONTINUITY", "#EXT-X-PROGRAM-DATE-TIME:",
            "#EXT-X-GAP", "#EXT-X-BITRATE:"};
    // `!(seconds > 0)` also rejects NaN. A media playlist without "#EXT-X-ENDLIST", or any master,
    // is refused.
    if (!(seconds > 0) || media.find("#EXT-X-ENDLIST") == std::string_view::npos
        || media.find(kVariantTag) != std::string_view::npos) {
        return std::nullopt;
    }
    // The segments' durations, in order, and where the one holding `seconds` starts.
    std::vector<double> durations;
    bool whole = true;
    eachLine(media, [&](std::string_view line) {
        if (line.starts_with(kDuration)) {
            std::string_view value = line.substr(kDuration.size());
            // "#EXTINF:4.004,title" leaves "4.004".
            value = trimmed(value.substr(0, value.find(',')));
            double duration = 0;
            const auto [end, error] =
                    std::from_chars(value.data(), value.data() + value.size(), duration);
            whole = whole && error == std::errc() && end == value.data() + value.size()
                    && std::isfinite(duration) && duration >= 0;
            durations.push_back(duration);
        } else if (line.starts_with(kByteRange) && line.find('@') == std::string_view::npos) {
            whole = false;
        }
    });
    size_t first = 0;
    double start = 0;
    // For durations 1,1,1,1 and seconds 2.5, the loop stops with first 2 and start 2. Seconds
    // below 1 leave first at 0, and 4 or more make first equal to 4; both are refused below.
    while (first < durations.size() && start + durations[first] <= seconds) {
        start += durations[first];
        ++first;
    }
    if (!whole || first == 0 || first >= durations.size()) {
        return std::nullopt;
    }
    int64_t sequence = 0;
    bool sequenceGiven = false;
    std::string out;
    size_t segment = 0;
    eachLine(media, [&](std::string_view line) {
        if (line.starts_with(kSequence)) {
            // Only the first sequence tag sets the number and the placeholder; any later one is
            // dropped.
            if (!std::exchange(sequenceGiven, true)) {
                sequence = number(line.substr(kSequence.size()));
                out += "\x01\n";  // where the sequence number goes, once it is known
            }
            return;
        }
        // Read before a URI line increments `segment`, so segment first-1's URI is still left out.
        const bool leftOut = segment < first;
        if (isUri(line)) {
            ++segment;
        } else if (!leftOut
                   || !std::any_of(std::begin(kSegmentTags), std::end(kSegmentTags),
                                   [&](std::string_view tag) { return line.starts_with(tag); })) {
            out.append(line).push_back('\n');
            return;
        }
        if (!leftOut) {
            out.append(line).push_back('\n');
        }
    });
    const std::string numbered =
            std::string(kSequence) + std::to_string(sequence + static_cast<int64_t>(first));
    if (sequenceGiven) {
        out.replace(out.find('\x01'), 1, numbered);
    } else {
        // The sequence number is 0 where none is given; it follows the playlist's first line.
        out.insert(std::min(out.find('\n') + 1, out.size()), numbered + '\n');
    }
    return out;
}

}  // namespace pelmar::av::internal
