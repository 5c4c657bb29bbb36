/*
 * Picks one variant of a master playlist held in a ByteCache, opens a MovieDemuxer on it, and
 * later opens another variant to move to at a movie time. beforeOpen reads the variants; openFirst
 * retries picks until one has decodable video or none is left; opened records the origin and fetch
 * count that open and wanted work from. Every pick reads the VariantWish of the cache's segment
 * store, pinned during each open so the pick and the open use the same Wanted.
 */
#include "pelmar/platform/av/internal/VariantSwitch.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <utility>

#include "pelmar/platform/av/Asset.h"
#include "pelmar/platform/av/internal/ByteCache.h"
#include "pelmar/platform/av/internal/HeldPlaylist.h"
#include "pelmar/platform/av/internal/SegmentStore.h"
#include "pelmar/platform/foundation/URL.h"

namespace pelmar::av::internal {

namespace {

// Whether a decoder can be opened for the video `facts` tell of, its picture's size known.
bool decodable(const VideoFacts& facts) {
    // Needs a positive width and height, a decoder for the codec id, and a context that accepts
    // the parameters and opens; CodecContextPtr frees the context on return.
    const AVCodecParameters& parameters = *facts.parameters;
    if (parameters.width <= 0 || parameters.height <= 0) {
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr) {
        return false;
    }
    libav::CodecContextPtr context(avcodec_alloc_context3(codec));
    return context && avcodec_parameters_to_context(context.get(), &parameters) >= 0
           && avcodec_open2(context.get(), codec, nullptr) >= 0;
}

}  // namespace

std::unique_ptr<VariantSwitch> VariantSwitch::beforeOpen(std::string location,
                                                         std::shared_ptr<ByteCache> cache,
                                                         const std::function<bool()>* stop) {
    // Without a cache, or without a held playlist that yields variants, no switch is made.
    if (!cache) {
        return nullptr;
    }
    auto variants = VariantChoice::variants(HeldPlaylists::heldBy(*cache).value_or(""));
    if (variants.empty()) {
        return nullptr;
    }
    std::unique_ptr<VariantSwitch> made(new VariantSwitch());
    made->variants_ = std::move(variants);
    made->location_ = std::move(location);
    made->cache_ = std::move(cache);
    made->stop_ = stop;
    return made;
}

std::unique_ptr<MovieDemuxer> VariantSwitch::openFirst(std::optional<Error>& why) {
    VariantWish& wish = cache_->segments()->wish();
    // Each round notes one more variant undecodable, or ends.
    while (true) {
        std::optional<size_t> chosen;
        std::unique_ptr<MovieDemuxer> demuxer;
        {
            // The open narrows the master for this pick.
            const VariantWish::Pin pin(wish);
            chosen = VariantChoice::choose(variants_, pin.wanted());
            if (!chosen) {
                why = Error{std::string(kAssetErrorDomain), kAssetErrorUnparsable,
                            "cannot decode the video of any variant of "
                                    + foundation::redactedURL(location_)};
                return nullptr;
            }
            demuxer = MovieDemuxer::open(location_, stop_, cache_, nullptr, &why);
        }
        // A failed open ends the loop with why as the open set it.
        if (!demuxer) {
            return nullptr;
        }
        const auto facts = demuxer->videoFacts();
        // A demuxer with no video stream is kept without a decode check.
        if (demuxer->videoStream() < 0 || (facts && decodable(*facts))) {
            current_ = *chosen;
            return demuxer;
        }
        // The next round's choose skips this URI; once every URI is noted, choose gives none and
        // the error above ends the loop.
        wish.noteUndecodable(variants_[*chosen].uri);
    }
}

void VariantSwitch::opened(const MovieDemuxer& demuxer) {
    // The time base later variants are shifted to, and the fetch count wanted waits from.
    origin_ = demuxer.originSeconds();
    switchedAt_ = cache_->segments()->wish().fetches();
}

bool VariantSwitch::wanted() const {
    const VariantWish& wish = cache_->segments()->wish();
    // Worked: with switchedAt_ at 10, no move is wanted before fetches reaches 10 +
    // kSegmentsBetweenMoves.
    if (wish.fetches() < switchedAt_ + kSegmentsBetweenMoves) {
        return false;
    }
    // Unpinned, so it reflects view size and throughput learnt since the last open.
    const auto chosen = VariantChoice::choose(variants_, wish.wanted());
    return chosen && *chosen != current_;
}

std::optional<VariantSwitch::Move> VariantSwitch::open(double movieSeconds) {
    VariantWish& wish = cache_->segments()->wish();
    std::optional<size_t> wantedVariant;
    std::unique_ptr<MovieDemuxer> demuxer;
    // Time from the first variant's start: movie time 12 with origin_ 2 gives 10.
    const double at = movieSeconds - origin_;
    {
        // The open narrows the master for this pick.
        const VariantWish::Pin pin(wish);
        wantedVariant = VariantChoice::choose(variants_, pin.wanted());
        if (!wantedVariant) {
            return std::nullopt;
        }
        std::optional<Error> why;
        demuxer = MovieDemuxer::open(location_, stop_, cache_, nullptr, &why, at);
    }
    // Set before the checks, so a failed move also waits the full interval before wanted turns
    // true again.
    switchedAt_ = wish.fetches();
    if (!demuxer || demuxer->videoStream() < 0) {
        return std::nullopt;
    }
    auto facts = demuxer->videoFacts();
    if (!facts) {
        return std::nullopt;
    }
    if (!decodable(*facts)) {
        // No later pick falls on it.
        wish.noteUndecodable(variants_[*wantedVariant].uri);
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
    current_ = *wantedVariant;
    openedAt_ = at;
    return Move{std::move(demuxer), std::move(*facts), tag()};
}

}  // namespace pelmar::av::internal
