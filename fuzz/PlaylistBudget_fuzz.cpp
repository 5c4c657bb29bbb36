// Playlists of arbitrary text, fetched as a demuxer would fetch them: the first as the movie's own
// playlist, each later one (the input split at NUL bytes) as the next further playlist named so
// far; once no playlist is left to fetch, the rest of the input is live reloads of the playlists
// taken, in turn. Nothing may crash, what a playlist names stays within the reading limit and the
// URL cap, an open admits no more requests, variants, levels, segments or segment bytes than its
// bounds allow, and a reload names no further playlist and keeps the records held within their
// bound.
#include "pelmar/platform/av/internal/PlaylistBudget.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using pelmar::av::internal::PlaylistBudget;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    PlaylistBudget budget;
    // The URLs still to be fetched, each with the level it was named at.
    std::deque<std::pair<std::string, int>> pending{{"https://host/dir/movie.m3u8", 0}};
    int admitted = 0;
    std::vector<std::string> taken;
    size_t variants = 0;
    size_t segmentBytes = 0;
    while (!pending.empty()) {
        const size_t end = std::min(input.find('\0'), input.size());
        const std::string_view text = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));

        const auto named =
                PlaylistBudget::read(text, PlaylistBudget::kMaxVariants, pending.front().first);
        if (named.count() > PlaylistBudget::kMaxVariants + 1) {
            std::abort();
        }
        for (const auto& url : named.playlists) {
            if (url.size() > PlaylistBudget::kMaxURLBytes) {
                std::abort();
            }
        }

        const auto [url, level] = pending.front();
        pending.pop_front();
        const bool wasExceeded = !budget.exceeded().empty();
        if (!budget.admit(url, url, text)) {
            if (budget.exceeded().empty()) {
                std::abort();
            }
            continue;
        }
        // Once past a bound, nothing is admitted again.
        if (wasExceeded) {
            std::abort();
        }
        ++admitted;
        taken.push_back(url);
        variants += named.count();
        segmentBytes += named.segmentBytes;
        if (admitted > PlaylistBudget::kMaxRequests || variants > PlaylistBudget::kMaxVariants
            || (!named.playlists.empty() && level + 1 > PlaylistBudget::kMaxDepth)
            || named.segments > PlaylistBudget::kMaxSegments
            || segmentBytes > PlaylistBudget::kMaxSegmentRecordBytes) {
            std::abort();
        }
        for (const auto& reference : named.playlists) {
            pending.emplace_back(PlaylistBudget::resolve(url, reference), level + 1);
        }
        if (input.empty()) {
            // Past the input, further playlists repeat the last text read: nesting goes on.
            input = text;
        }
    }
    budget.headerRead();
    budget.opened();
    for (size_t reload = 0; !input.empty() && !taken.empty(); ++reload) {
        const size_t end = std::min(input.find('\0'), input.size());
        const std::string_view text = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const std::string& url = taken[reload % taken.size()];
        const auto named = PlaylistBudget::read(text, PlaylistBudget::kMaxVariants, url);
        const bool wasExceeded = !budget.exceeded().empty();
        const bool admittedReload = budget.admit(url, url, text);
        if (admittedReload
            && (wasExceeded || !named.playlists.empty()
                || named.segments > PlaylistBudget::kMaxSegments)) {
            std::abort();
        }
        if (!admittedReload && budget.exceeded().empty()) {
            std::abort();
        }
        if (budget.recordBytes() > PlaylistBudget::kMaxSegmentRecordBytes) {
            std::abort();
        }
    }
    return 0;
}
