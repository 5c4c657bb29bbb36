/*
 * Reads the text of HLS playlists and DASH manifests to count what each names (further playlists,
 * representations, segments and an upper estimate of their record bytes), resolves relative URLs
 * by RFC 3986, and keeps one open's running totals against fixed bounds. admit() is the entry
 * point. It counts the request and calls read() with the variants still allowed. It then checks
 * variants, segments and record bytes, stores the record bytes under the fetched URL, and gives
 * each named playlist a level by resolving it against `base`. After headerRead() it hands the text
 * to admitReload(), which swaps the smallest held record for the new one. refuse() keeps the first
 * reason, and from then on every admit() fails.
 */
#include "pelmar/platform/av/internal/PlaylistBudget.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace pelmar::av::internal {

namespace {

// std::isspace takes the byte as unsigned char, so bytes above 0x7F are not passed to it as
// negative values.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

// The quoted URI attribute of an HLS tag's attribute list, if any.
std::optional<std::string_view> uriAttribute(std::string_view attributes) {
    constexpr std::string_view kKey = "URI=\"";
    for (size_t at = attributes.find(kKey); at != std::string_view::npos;
         at = attributes.find(kKey, at + 1)) {
        // "URI=\"" counts only at the start of the list or right after a comma, so a longer key
        // ending in URI is skipped; the search then resumes one byte further on.
        if (at == 0 || attributes[at - 1] == ',') {
            const std::string_view value = attributes.substr(at + kKey.size());
            // The value runs to the next quote, or to the end of the list when there is no closing
            // quote.
            return value.substr(0, value.find('"'));
        }
    }
    return std::nullopt;
}

// The length of the scheme `text` starts with ("https" of "https://h/"), or 0 for none.
size_t schemeLength(std::string_view text) {
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text.front())) == 0) {
        return 0;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return i;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

// `path` with its "." and ".." segments removed (RFC 3986, 5.2.4).
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    const bool absolute = path.starts_with('/');
    size_t at = absolute ? 1 : 0;
    bool endsInDirectory = false;
    // Using `<=` visits the empty segment after a trailing slash, so "/a/" keeps "a" and "" and
    // comes out as "/a/".
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string_view segment = path.substr(at, end - at);
        // This is reset for each segment, so only the last one decides. "/a/b/../c/." keeps a and
        // c and, since it ends in ".", gives "/a/c/".
        endsInDirectory = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." with nothing left to pop is dropped, so it never climbs above the root.
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        at = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        out += kept[i];
        if (i + 1 < kept.size()) {
            out += '/';
        }
    }
    if (endsInDirectory && !out.empty() && !out.ends_with('/')) {
        out += '/';
    }
    return out;
}

// `url` split into what comes before its path ("https://host:8"), its path, and the rest (query
// and fragment).
struct Parts {
    std::string_view origin;
    std::string_view path;
    std::string_view rest;
};

Parts split(std::string_view url) {
    const size_t scheme = schemeLength(url);
    size_t pathStart = scheme > 0 ? scheme + 1 : 0;
    if (url.substr(pathStart).starts_with("//")) {
        pathStart = std::min(url.find_first_of("/?#", pathStart + 2), url.size());
    }
    const size_t restStart = std::min(url.find_first_of("?#", pathStart), url.size());
    return {url.substr(0, pathStart), url.substr(pathStart, restStart - pathStart),
            url.substr(restStart)};
}

}  // namespace

namespace {

// What a demuxer's copy of `reference`, resolved against `base`, takes at most: resolving
// prefixes no more than the base, and the demuxer cuts it to a URL buffer's size.
size_t resolvedBytes(std::string_view base, std::string_view reference) {
    // This is both lengths added, capped at kMaxURLBytes, plus one. A 30-byte base and a 10-byte
    // reference give 41.
    return std::min(base.size() + reference.size(), PlaylistBudget::kMaxURLBytes) + 1;
}

// The key URI an HLS EXT-X-KEY tag's attributes name for the segments after it (none when its
// method is NONE).
std::optional<std::string_view> keyURI(std::string_view attributes) {
    // "METHOD=NONE" anywhere in the list means no key URI, so the later segments add no key bytes.
    if (attributes.find("METHOD=NONE") != std::string_view::npos) {
        return std::nullopt;
    }
    return uriAttribute(attributes);
}

}  // namespace

PlaylistBudget::Named PlaylistBudget::read(std::string_view text,
                                           size_t limit,
                                           std::string_view base) {
    Named named;
    // A UTF-8 byte order mark is skipped so that it does not hide a leading '<' or the first tag.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (trimmed(text).starts_with('<')) {
        // A DASH manifest: each representation becomes a stream reader of its own.
        constexpr std::string_view kTag = "<Representation";
        // Counting stops once more than `limit` are found, so it finds at most limit + 1.
        for (size_t at = text.find(kTag); at != std::string_view::npos && named.count() <= limit;
             at = text.find(kTag, at + kTag.size())) {
            const size_t after = at + kTag.size();
            // The tag must be followed by the end of the text, '>', '/' or whitespace, so
            // "<RepresentationIndex" is not counted.
            if (after == text.size() || text[after] == '>' || text[after] == '/'
                || std::isspace(static_cast<unsigned char>(text[after])) != 0) {
                ++named.representations;
            }
        }
        return named;
    }
    bool variant = false;
    bool segment = false;
    // What the key that applies to the next segments adds to its record.
    size_t keyBytes = 0;
    const auto addSegment = [&](std::string_view uri) {
        ++named.segments;
        // Each segment costs the fixed record, its resolved URL and the resolved URI of the key in
        // force.
        named.segmentBytes += kSegmentRecordBytes + resolvedBytes(base, uri) + keyBytes;
    };
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.starts_with("#EXTINF:") || line == "#EXTINF") {
            segment = true;
        } else if (line.starts_with("#EXT-X-KEY:")) {
            // 11 is the length of "#EXT-X-KEY:", which is also the length of "#EXT-X-MAP:".
            const auto uri = keyURI(line.substr(11));
            keyBytes = uri ? resolvedBytes(base, *uri) : 0;
        } else if (line.starts_with("#EXT-X-MAP:")) {
            // An EXT-X-MAP counts as a segment even past the limit; with no URI attribute, only
            // the base's length is charged.
            addSegment(uriAttribute(line.substr(11)).value_or(""));
        } else if (named.count() > limit) {
            // Past the limit only the segments are still counted.
        } else if (line.starts_with("#EXT-X-STREAM-INF:")) {
            variant = true;
        } else if (line.starts_with("#EXT-X-MEDIA:")) {
            if (const auto uri = uriAttribute(line.substr(13))) {
                named.playlists.emplace_back(uri->substr(0, kMaxURLBytes));
            }
        } else if (!line.empty() && !line.starts_with('#') && variant) {
            named.playlists.emplace_back(line.substr(0, kMaxURLBytes));
            variant = false;
            continue;
        }
        if (segment && !line.empty() && !line.starts_with('#')) {
            addSegment(line);
            segment = false;
        }
    }
    return named;
}

std::string PlaylistBudget::resolve(std::string_view base, std::string_view reference) {
    // An absolute reference ignores the base apart from having its dot segments removed.
    if (schemeLength(reference) > 0) {
        const Parts parts = split(reference);
        return std::string(parts.origin) + withoutDotSegments(parts.path) + std::string(parts.rest);
    }
    const Parts from = split(base);
    const Parts ref = split(reference);
    if (reference.starts_with("//")) {
        const size_t scheme = schemeLength(base);
        return std::string(base.substr(0, scheme > 0 ? scheme + 1 : 0)) + std::string(ref.origin)
               + withoutDotSegments(ref.path) + std::string(ref.rest);
    }
    // An empty reference, or one that is only a fragment, takes the base without the base's own
    // fragment.
    if (reference.empty() || reference.starts_with('#')) {
        return std::string(from.origin) + std::string(from.path)
               + std::string(from.rest.substr(0, from.rest.find('#'))) + std::string(reference);
    }
    if (reference.starts_with('?')) {
        return std::string(from.origin) + std::string(from.path) + std::string(reference);
    }
    std::string path;
    if (reference.starts_with('/')) {
        path = ref.path;
    } else {
        const size_t slash = from.path.rfind('/');
        path = (slash == std::string_view::npos ? std::string(from.origin.empty() ? "" : "/")
                                                : std::string(from.path.substr(0, slash + 1)))
               + std::string(ref.path);
    }
    return std::string(from.origin) + withoutDotSegments(path) + std::string(ref.rest);
}

bool PlaylistBudget::refuse(std::string why) {
    // Only the first bound passed is reported; it returns false so callers can return its result
    // directly.
    if (exceeded_.empty()) {
        exceeded_ = std::move(why);
    }
    return false;
}

bool PlaylistBudget::admit(const std::string& url, std::string_view base, std::string_view text) {
    if (!exceeded_.empty()) {
        return false;
    }
    // Requests are counted only until opened(); reloads after that are not limited.
    if (!opened_ && ++requests_ > kMaxRequests) {
        return refuse("more than " + std::to_string(kMaxRequests) + " playlist requests");
    }
    if (headerRead_) {
        return admitReload(url, read(text, kMaxVariants, base));
    }
    const auto known = levels_.find(url.substr(0, kMaxURLBytes));
    // A URL no earlier playlist named is taken at the deepest level so far; for the first playlist
    // that is 0.
    const int level = known != levels_.end() ? known->second : deepest_;
    // Read with only the variants still left, it stops just past them. With 60 counted and 10
    // named, it stops at 5, makes 65 and is refused.
    const Named named = read(text, kMaxVariants - variants_, base);
    variants_ += named.count();
    if (variants_ > kMaxVariants) {
        return refuse(tooManyVariants());
    }
    if (named.segments > kMaxSegments) {
        return refuse(tooManySegments());
    }
    // Written as a subtraction so that nothing overflows; each increase of recordBytes_ is checked
    // this way first, so it never exceeds the bound.
    if (named.segmentBytes > maxSegmentRecordBytes_ - recordBytes_) {
        return refuse(tooManySegmentBytes());
    }
    // A multiset, because the demuxer may hold several playlists fetched under one URL.
    records_[url.substr(0, kMaxURLBytes)].insert(named.segmentBytes);
    recordBytes_ += named.segmentBytes;
    if (named.playlists.empty()) {
        return true;
    }
    // Checked only when the playlist names others: level 0 may name level 1 and level 1 may name
    // level 2, but a level-2 playlist may not name any.
    if (level + 1 > kMaxDepth) {
        return refuse("playlists nest deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    for (const auto& reference : named.playlists) {
        int& levelOf = levels_[resolve(base, reference).substr(0, kMaxURLBytes)];
        // The key is the resolved URL cut to kMaxURLBytes. std::max keeps the deepest naming
        // playlist's level.
        levelOf = std::max(levelOf, level + 1);
    }
    deepest_ = std::max(deepest_, level + 1);
    return true;
}

bool PlaylistBudget::admitReload(const std::string& url, const Named& named) {
    if (!named.playlists.empty()) {
        return refuse("a live reload names further playlists");
    }
    // Only the count of representations matters here, since a reload naming playlists was already
    // refused above.
    if (named.representations > kMaxVariants) {
        return refuse(tooManyVariants());
    }
    if (named.segments > kMaxSegments) {
        return refuse(tooManySegments());
    }
    // The list it replaces is still held while this one is built.
    if (named.segmentBytes > maxSegmentRecordBytes_ - recordBytes_) {
        return refuse(tooManySegmentBytes());
    }
    const auto held = records_.find(url.substr(0, kMaxURLBytes));
    if (held == records_.end()) {
        // Not a playlist the demuxer holds: counted with the others from here on, from above.
        if (named.segmentBytes > 0) {
            records_[url.substr(0, kMaxURLBytes)].insert(named.segmentBytes);
            recordBytes_ += named.segmentBytes;
        }
        return true;
    }
    // Which of the playlists held under the URL this reloads is not known: replacing the
    // smallest never counts less than the demuxer holds.
    std::multiset<size_t>& lists = held->second;
    // Held {300, 500} with a total of 800 and a new 400: the total becomes 900 and the held set
    // becomes {400, 500}.
    recordBytes_ = recordBytes_ - *lists.begin() + named.segmentBytes;
    lists.erase(lists.begin());
    lists.insert(named.segmentBytes);
    return true;
}

std::string PlaylistBudget::tooManyVariants() {
    return "the playlists name more than " + std::to_string(kMaxVariants)
           + " variants, renditions and representations";
}

std::string PlaylistBudget::tooManySegments() {
    return "a playlist names more than " + std::to_string(kMaxSegments) + " segments";
}

std::string PlaylistBudget::tooManySegmentBytes() const {
    return "the playlists' segments would take more than " + std::to_string(maxSegmentRecordBytes_)
           + " bytes";
}

std::optional<std::string_view> PlaylistBudget::attribute(std::string_view attributes,
                                                          std::string_view name) {
    size_t at = 0;
    while (at < attributes.size()) {
        const size_t equals = attributes.find('=', at);
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = trimmed(attributes.substr(at, equals - at));
        std::string_view value = attributes.substr(equals + 1);
        size_t next = 0;
        // A quoted value runs to its closing quote, so commas inside it do not split it.
        // `AUDIO="a,b"` gives "a,b".
        if (value.starts_with('"')) {
            const size_t close = value.find('"', 1);
            next = close == std::string_view::npos ? value.size() : close + 1;
            value = value.substr(1, (close == std::string_view::npos ? value.size() : close) - 1);
        } else {
            next = std::min(value.find(','), value.size());
            value = trimmed(value.substr(0, next));
        }
        if (key == name) {
            return value;
        }
        // The next comma is looked for after the value, so one inside quotes is never taken as a
        // separator.
        const size_t comma = attributes.find(',', equals + 1 + next);
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        at = comma + 1;
    }
    return std::nullopt;
}

}  // namespace pelmar::av::internal
