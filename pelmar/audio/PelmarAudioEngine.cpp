/*
 * Plays audio URLs through one shared player. sharedInstance() builds the engine once and connects
 * the player-item notifications to its handlers. A request for a new URL reads the asset's
 * duration on a global queue and returns to the main queue. If no newer request has been made by
 * then, it prepares the item, seeks to the start time, plays, makes the URL current and calls the
 * completion. The request counter and weak references let superseded or outliving callbacks fall
 * away. Item events are filtered to the player's current item and reposted under the engine's own
 * names.
 */
#include "pelmar/audio/PelmarAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "pelmar/audio/SpringboardData.h"
#include "pelmar/audio/internal/SharedInstance.h"
#include "pelmar/platform/av/AudioSession.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Console.h"
#include "pelmar/platform/media/Time.h"
#include "pelmar/platform/mediaplayer/NowPlayingInfoCenter.h"

namespace pelmar {

namespace {

// Seek targets are built with a timescale of 100, that is, in units of a hundredth of a second.
constexpr int32_t kSeekTimescale = 100;

// A function-local static, so it is built on first use; sharedInstance() and resetShared() share
// it.
audio::internal::SharedInstance<PelmarAudioEngine>& sharedEngine() {
    static audio::internal::SharedInstance<PelmarAudioEngine> slot;
    return slot;
}

}  // namespace

// The comparison is exact: 0.5 or -1.0000001 gives none.
std::optional<SkipDirection> skipDirectionFromRawValue(double raw) {
    if (raw == -1.0) {
        return SkipDirection::backward;
    }
    if (raw == 1.0) {
        return SkipDirection::forward;
    }
    return std::nullopt;
}

std::shared_ptr<PelmarAudioEngine> PelmarAudioEngine::sharedInstance() {
    // The constructor is private, so make_shared cannot be used. setupNotifications runs only once
    // the shared_ptr exists, because weak_from_this() is empty before that.
    return sharedEngine().get([] {
        std::shared_ptr<PelmarAudioEngine> engine(new PelmarAudioEngine());
        engine->setupNotifications();
        return engine;
    });
}

void PelmarAudioEngine::resetShared() {
    // take() empties the slot. Pausing stops the sound even if some caller still holds the old
    // engine.
    if (auto instance = sharedEngine().take()) {
        instance->player_->pause();
    }
}

PelmarAudioEngine::PelmarAudioEngine() : player_(std::make_shared<av::Player>()) {}

PelmarAudioEngine::~PelmarAudioEngine() = default;

bool PelmarAudioEngine::isPlaying() const {
    // Any nonzero rate counts as playing, a negative one included.
    return player_->rate() != 0;
}

bool PelmarAudioEngine::isCurrentItemReady() const {
    const auto item = player_->currentItem();
    // With no current item yet, this reads as not ready.
    return item && item->status.get() == av::PlayerItem::Status::ReadyToPlay;
}

void PelmarAudioEngine::setIsPlaying(bool playing) {
    if (!playing) {
        player_->pause();
        return;
    }
    player_->play();
    if (currentPlayingItem_) {
        SpringboardData::updateLockScreenCurrentTime(currentTimeInSeconds());
    }
}

double PelmarAudioEngine::durationInSeconds() const {
    // Only a stored NaN falls back to the item, and only when the item's duration is numeric. For
    // example, NaN with an item duration of 600 gives 600. A stored finite value is returned as it
    // is, and none gives 0.
    if (playerDuration_ && std::isnan(*playerDuration_)) {
        const auto item = player_->currentItem();
        if (item && item->duration().isNumeric()) {
            return item->duration().seconds();
        }
    }
    return playerDuration_.value_or(0.0);
}

double PelmarAudioEngine::currentTimeInSeconds() const {
    return player_->currentTime().seconds();
}

void PelmarAudioEngine::playPauseMediaFile(const std::string& audioUrl,
                                           const Json& /*springboardInfo*/,
                                           double startTime,
                                           Completion completion) {
    // Taken before anything changes, so even a later completion reports the position at the moment
    // of the request.
    const double requestTime = currentTimeInSeconds();
    if (currentPlayingItem_ && *currentPlayingItem_ == audioUrl) {
        setIsPlaying(!isPlaying());
        if (completion) {
            completion(std::nullopt, requestTime);
        }
        return;
    }
    // Each new-URL request takes the next number. If A takes 1 and B then takes 2, request_ is
    // already 2 when A's duration arrives, so A is dropped and its completion never runs.
    const uint64_t request = ++request_;
    std::weak_ptr<PelmarAudioEngine> weak = weak_from_this();
    // Reading the duration may block on the network, so it happens off the main thread; the
    // result is stored on the main thread, where the engine lives.
    dispatch::Queue::global()->async([weak, audioUrl, startTime, requestTime, request,
                                      completion = std::move(completion)] {
        auto asset = av::URLAsset::create(audioUrl);
        const double seconds = asset->duration().seconds();
        dispatch::Queue::main()->async([weak, asset, seconds, audioUrl, startTime, requestTime,
                                        request, completion] {
            auto self = weak.lock();
            // The engine is gone or a newer request exists: nothing is stored, played or called
            // back.
            if (!self || request != self->request_) {
                return;
            }
            // Stored before prepareAndPlay, so the load-progress observer's durationInSeconds()
            // already sees this item's duration.
            self->playerDuration_ = seconds;
            self->prepareAndPlay(
                    asset, startTime, request, [weak, audioUrl, requestTime, completion] {
                        auto engine = weak.lock();
                        if (!engine) {
                            return;
                        }
                        // The URL becomes current only after the seek and play. Asking for the
                        // same URL while it is still being prepared therefore counts as a new
                        // request, not a toggle. `previous` is none for the first item.
                        auto previous = std::exchange(engine->currentPlayingItem_, audioUrl);
                        if (completion) {
                            completion(std::move(previous), requestTime);
                        }
                    });
        });
    });
}

void PelmarAudioEngine::prepareAndPlay(const std::shared_ptr<av::URLAsset>& asset,
                                       double startTime,
                                       uint64_t request,
                                       std::function<void()> completion) {
    try {
        // Failures here are printed and otherwise ignored; the item is still prepared and played.
        av::AudioSession::shared().setCategory(av::AudioSessionCategory::playback);
        mediaplayer::NowPlayingInfoCenter::defaultCenter().beginReceivingRemoteControlEvents();
    } catch (const std::exception& e) {
        foundation::Console::print(e.what());
    }
    // The old observer is dropped before the items are swapped, so the old item's ranges post no
    // more progress.
    player_->pause();
    timeRangesObservation_.reset();
    auto item = av::PlayerItem::create(asset);
    player_->replaceCurrentItem(item);
    std::weak_ptr<PelmarAudioEngine> weak = weak_from_this();
    // A local item loads whole once it is ready; an HTTP item's range grows as its bytes arrive.
    timeRangesObservation_ = item->loadedTimeRanges.observe(
            [weak](const auto& change) {
                auto self = weak.lock();
                if (!self || change.isPrior || !change.newValue || change.newValue->empty()) {
                    return;
                }
                // Only the first range counts, and `loaded` is where it ends. A range starting at
                // 0 and lasting 30 s of a 120 s item gives 25. The clamp keeps the share within
                // 0..100.
                const av::TimeRange& first = change.newValue->front();
                const double duration = self->durationInSeconds();
                const double loaded = first.start.seconds() + first.duration.seconds();
                // Without a usable duration there is no share to tell.
                if (!std::isfinite(duration) || duration <= 0 || !std::isfinite(loaded)) {
                    return;
                }
                foundation::NotificationCenter::defaultCenter().post(
                        kMediaLoadProgress,
                        std::make_shared<double>(std::clamp(loaded * 100 / duration, 0.0, 100.0)));
            },
            {.initial = true});
    // Play waits for the seek to end. The request is checked again because a newer one may have
    // come during the seek; in that case neither play nor the completion happens.
    seekPlayerToTime(startTime, [weak, request, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self || request != self->request_) {
            return;
        }
        self->player_->play();
        if (completion) {
            completion();
        }
    });
}

void PelmarAudioEngine::skipDirection(SkipDirection direction, double timeInterval, double offset) {
    // For example, an offset of 42 and an interval of 15 gives 57 forward and 27 backward.
    const double target =
            direction == SkipDirection::forward ? offset + timeInterval : offset - timeInterval;
    std::weak_ptr<PelmarAudioEngine> weak = weak_from_this();
    // The finished flag is ignored; the lock screen gets whatever time the player reports
    // afterwards.
    player_->seek(media::Time::makeWithSeconds(target, kSeekTimescale), [weak](bool) {
        if (auto self = weak.lock()) {
            SpringboardData::updateLockScreenCurrentTime(self->currentTimeInSeconds());
        }
    });
}

void PelmarAudioEngine::seekPlayerToTime(double value, std::function<void()> completion) {
    // The completion always goes to the main queue, where the engine's state is used, whether or
    // not the seek finished.
    player_->seek(media::Time::makeWithSeconds(value, kSeekTimescale),
                  [completion = std::move(completion)](bool) {
                      if (completion) {
                          dispatch::Queue::main()->async(completion);
                      }
                  });
}

bool PelmarAudioEngine::isCurrentItem(const foundation::Notification& notification) const {
    // A pointer comparison. A notification with no PlayerItem object gives null and never matches.
    auto item = notification.objectAs<av::PlayerItem>();
    return item && item == player_->currentItem();
}

void PelmarAudioEngine::playingStalled(const foundation::Notification& notification) {
    if (!isCurrentItem(notification)) {
        return;
    }
    foundation::NotificationCenter::defaultCenter().post(kPlayerStalled, player_->currentItem());
}

void PelmarAudioEngine::playerDidReachEnd(const foundation::Notification& notification) {
    if (!isCurrentItem(notification)) {
        return;
    }
    // Rewinds before posting, so listeners that react see a time of 0.
    player_->seek(media::Time::zero());
    foundation::NotificationCenter::defaultCenter().post(kPlayerDidReachEnd);
}

void PelmarAudioEngine::playerItemTimeJumpedNotification(
        const foundation::Notification& notification) {
    if (!isCurrentItem(notification)) {
        return;
    }
    foundation::NotificationCenter::defaultCenter().post(
            kPlayerTimeDidChange, std::make_shared<double>(currentTimeInSeconds()));
}

void PelmarAudioEngine::setupNotifications() {
    std::weak_ptr<PelmarAudioEngine> weak = weak_from_this();
    // Wraps a member function in a callback holding only a weak reference, so the observers do not
    // keep the engine alive and do nothing once it is gone.
    auto handler = [weak](void (PelmarAudioEngine::*method)(const foundation::Notification&)) {
        return [weak, method](const foundation::Notification& n) {
            if (auto self = weak.lock()) {
                ((*self).*method)(n);
            }
        };
    };
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The tokens are stored in tokens_, alongside the engine.
    tokens_.push_back(center.addObserver(std::string(av::kPlayerItemDidPlayToEndTimeNotification),
                                         handler(&PelmarAudioEngine::playerDidReachEnd)));
    tokens_.push_back(center.addObserver(std::string(av::kPlayerItemPlaybackStalledNotification),
                                         handler(&PelmarAudioEngine::playingStalled)));
    tokens_.push_back(
            center.addObserver(std::string(av::kPlayerItemTimeJumpedNotification),
                               handler(&PelmarAudioEngine::playerItemTimeJumpedNotification)));
}

}  // namespace pelmar
