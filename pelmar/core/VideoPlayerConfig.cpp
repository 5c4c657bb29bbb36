/*
 * Builds player options and writes them as JSON, using a default style wherever the style pointer
 * is null.
 */
#include "pelmar/core/VideoPlayerConfig.h"

#include <utility>

namespace pelmar {

VideoPlayerConfig::VideoPlayerConfig() : playerStyle(PlayerStyle::defaultStyle()) {}

VideoPlayerConfig::VideoPlayerConfig(bool shouldShowSubtitles_,
                                     bool isMuted_,
                                     std::shared_ptr<PlayerStyle> playerStyle_)
    : shouldShowSubtitles(shouldShowSubtitles_),
      isMuted(isMuted_),
      playerStyle(playerStyle_ ? std::move(playerStyle_) : PlayerStyle::defaultStyle()) {}

std::optional<std::string_view> VideoPlayerConfig::codingKey(std::string_view text) {
    // Returns the stored literal rather than `text`, so the view stays valid after the caller's
    // string is gone.
    for (std::string_view key : {"shouldShowSubtitles", "isMuted", "playerStyle"}) {
        if (key == text) {
            return key;
        }
    }
    return std::nullopt;
}

Json VideoPlayerConfig::encode() const {
    Json json = Json::object();
    json["shouldShowSubtitles"] = shouldShowSubtitles;
    json["isMuted"] = isMuted;
    // A style set to null after construction is encoded as a fresh default style.
    json["playerStyle"] = (playerStyle ? playerStyle : PlayerStyle::defaultStyle())->encode();
    return json;
}

}  // namespace pelmar
