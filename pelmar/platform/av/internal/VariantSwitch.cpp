#include "pelmar/platform/av/internal/VariantSwitch.h"

#include <utility>

#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/av/internal/SegmentStore.h"

namespace pelmar::av::internal {

std::unique_ptr<VariantSwitch> VariantSwitch::beforeOpen(std::string location,
                                                         std::shared_ptr<ByteCache> cache,
                                                         const std::function<bool()>* stop) {
    if (!cache) {
        return nullptr;
    }
    auto variants = VariantChoice::variants(HeldPlaylists::heldBy(*cache).value_or(""));
    if (variants.size() < 2) {
        return nullptr;
    }
    std::unique_ptr<VariantSwitch> made(new VariantSwitch());
    const VariantWish& wish = cache->segments()->wish();
    // The open about to begin narrows the master with the same wish.
    made->current_ = VariantChoice::choose(variants, wish.wanted());
    made->switchedAt_ = wish.fetches();
    made->variants_ = std::move(variants);
    made->location_ = std::move(location);
    made->cache_ = std::move(cache);
    made->stop_ = stop;
    return made;
}

void VariantSwitch::opened(const MovieDemuxer& demuxer) {
    origin_ = demuxer.originSeconds();
    switchedAt_ = cache_->segments()->wish().fetches();
}

bool VariantSwitch::wanted() const {
    const VariantWish& wish = cache_->segments()->wish();
    if (wish.fetches() < switchedAt_ + kSegmentsBetweenMoves) {
        return false;
    }
    const size_t chosen = VariantChoice::choose(variants_, wish.wanted());
    return chosen != current_ && !undecodable_.contains(chosen);
}

std::optional<VariantSwitch::Move> VariantSwitch::open(double movieSeconds) {
    VariantWish& wish = cache_->segments()->wish();
    const size_t wantedVariant = VariantChoice::choose(variants_, wish.wanted());
    std::optional<Error> why;
    const double at = movieSeconds - origin_;
    auto demuxer = MovieDemuxer::open(location_, stop_, cache_, nullptr, &why, at);
    switchedAt_ = wish.fetches();
    if (!demuxer || demuxer->videoStream() < 0) {
        return std::nullopt;
    }
    auto facts = demuxer->videoFacts();
    if (!facts) {
        return std::nullopt;
    }
    if (facts->parameters->width <= 0 || facts->parameters->height <= 0) {
        // No decoder could be opened for it: it is not asked for again.
        undecodable_.insert(wantedVariant);
        return std::nullopt;
    }
    if (!demuxer->startedLater()) {
        // Opened whole: its times as the first variant's, the same moment of the movie at the
        // same time, and its reading moved to the time.
        demuxer->setTimeShift(origin_ - demuxer->originSeconds());
        if (!demuxer->seekAtOrAfter(movieSeconds)) {
            return std::nullopt;
        }
    }
    current_ = wantedVariant;
    openedAt_ = at;
    return Move{std::move(demuxer), std::move(*facts), tag()};
}

}  // namespace pelmar::av::internal
