/*
 * Turns web URLs, file URLs, local paths and service video tokens into player items, and builds
 * PelmarPlayer queues over them. Every player is built by make(), which creates the shared_ptr
 * first and only then registers item-failure logging, because the observers need weak pointers to
 * the player or item. A player with a facade also gets end observers on its last item and, in most
 * factories, status observers that feed PlayerEvents. Each observer captures the player weakly and
 * its token is kept in one of the player's vectors, so observing lasts as long as the player. The
 * URL roads call back before returning; the token roads go through buildTokenSource.
 */
#include "pelmar/player/PelmarPlayer.h"

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarVideos.h"
#include "pelmar/platform/av/PlayerViewController.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Console.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/net/URLOrigin.h"
#include "pelmar/platform/ui/View.h"
#include "pelmar/platform/ui/ViewController.h"
#include "pelmar/player/internal/PlayerEvents.h"
#include "pelmar/player/internal/PlayerText.h"
#include "pelmar/player/internal/TokenRoad.h"

namespace pelmar {

namespace {

bool isWebURL(const std::string& text) {
    return foundation::startsWithNoCase(text, "http://")
           || foundation::startsWithNoCase(text, "https://");
}

// The item of a web URL (null when it does not parse), of a "file://" URL as it stands, or of a
// local path (made a file URL).
std::shared_ptr<av::PlayerItem> itemForURLOrPath(const std::string& text) {
    // Only web URLs are checked with urlOrigin; file URLs and paths always give an item, and a bad
    // one only fails later in the player.
    if (isWebURL(text)) {
        if (!net::urlOrigin(text)) {
            return nullptr;
        }
        return av::PlayerItem::create(av::URLAsset::create(text));
    }
    if (foundation::startsWithNoCase(text, "file://")) {
        return av::PlayerItem::create(av::URLAsset::create(text));
    }
    // For example, "/tmp/a.mp4" becomes a file URL through fileURLFromPath before the asset is
    // made.
    return av::PlayerItem::create(av::URLAsset::create(foundation::fileURLFromPath(text)));
}

// A composition wins over the URL; the item keeps the subtitles alive as long as it lives, so they
// outlast the source struct.
std::shared_ptr<av::PlayerItem> itemForSource(const player::internal::TokenSource& source) {
    if (source.composition) {
        auto item = av::PlayerItem::create(source.composition);
        item->keepWhileAlive(source.subtitles);
        return item;
    }
    // An empty URL or one whose origin does not parse gives a null item, which the callers report
    // as a null item or a null player.
    if (source.url.empty() || !net::urlOrigin(source.url)) {
        return nullptr;
    }
    return av::PlayerItem::create(av::URLAsset::create(source.url));
}

}  // namespace

// m_pelmar is declared before events_, so it is already set when the lambda copies it into a
// weak_ptr. The lambda resolves the delegate on each call and yields null when there is no facade
// or it is gone.
PelmarPlayer::PelmarPlayer(Key, std::shared_ptr<Pelmar> application, Items items)
    : av::QueuePlayer(std::move(items)),
      m_pelmar(std::move(application)),
      events_(std::make_unique<player::internal::PlayerEvents>(
              [weak = std::weak_ptr<Pelmar>(m_pelmar)] {
                  auto facade = weak.lock();
                  return facade ? facade->playerDelegate() : nullptr;
              })) {}

PelmarPlayer::~PelmarPlayer() = default;

std::string PelmarPlayer::beforeEvent() const {
    return events_->beforeEvent();
}

// The constructor needs the private Key, so only the class can build a player, and it always
// builds one through here. Failure observing must come after make_shared, since it needs the
// finished object.
std::shared_ptr<PelmarPlayer> PelmarPlayer::make(std::shared_ptr<Pelmar> application, Items items) {
    auto player = std::make_shared<PelmarPlayer>(Key{}, std::move(application), std::move(items));
    player->observeFailures();
    return player;
}

std::shared_ptr<PelmarPlayer> PelmarPlayer::create() {
    return make(nullptr, Items{});
}

// A URL that gives no item still yields a player, with an empty queue and no facade, so it has
// neither events nor end observers.
std::shared_ptr<PelmarPlayer> PelmarPlayer::create(const std::string& url) {
    Items items;
    if (auto item = itemForURLOrPath(url)) {
        items.push_back(std::move(item));
    }
    return make(nullptr, std::move(items));
}

std::shared_ptr<PelmarPlayer> PelmarPlayer::create(std::shared_ptr<Pelmar> application,
                                                   const std::string& videoToken) {
    // With no facade or no videos service, the URL stays empty and no item is queued; observeEnd
    // then registers nothing.
    auto videos = application ? application->videos() : nullptr;
    const std::string url = videos ? videos->getVideoUrl(videoToken) : std::string();
    Items items;
    // The whole text, seed included, must parse as a web URL before it becomes an item.
    const std::string seeded = url + "?seed=" + std::to_string(player::internal::drawSeed());
    if (!url.empty() && net::urlOrigin(seeded)) {
        items.push_back(av::PlayerItem::create(av::URLAsset::create(seeded)));
    }
    auto player = make(std::move(application), std::move(items));
    // Only this factory records the token.
    player->videoToken_ = videoToken;
    // Only the end is observed here, with no observeState, so no ready or time-control events are
    // told.
    player->observeEnd();
    return player;
}

std::shared_ptr<PelmarPlayer> PelmarPlayer::create(std::shared_ptr<Pelmar> application,
                                                   std::shared_ptr<av::PlayerItem> playerItem) {
    Items items;
    if (playerItem) {
        items.push_back(std::move(playerItem));
    }
    return create(std::move(application), std::move(items));
}

std::shared_ptr<PelmarPlayer> PelmarPlayer::create(std::shared_ptr<Pelmar> application,
                                                   Items playerItems) {
    auto player = make(std::move(application), std::move(playerItems));
    // Without a facade there is no delegate to tell, so no observers are registered.
    if (player->m_pelmar) {
        player->observeEnd();
        player->observeState();
    }
    return player;
}

void PelmarPlayer::observeEnd() {
    const auto queued = items();
    if (queued.empty()) {
        // Nothing of this player can end; listening to every item's end would react to the
        // ends of other players.
        return;
    }
    // shared_from_this yields the base's pointer type; the cast recovers PelmarPlayer so the
    // observer can call contentDidFinishPlaying.
    const std::weak_ptr<PelmarPlayer> weak =
            std::static_pointer_cast<PelmarPlayer>(shared_from_this());
    const auto finished = [weak](const foundation::Notification& notification) {
        if (auto self = weak.lock()) {
            self->contentDidFinishPlaying(notification);
        }
    };
    // The last item's one ending, played to its end or failed: either way nothing is left to
    // play.
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Only the last queued item is watched. With three items, the ends of the first two are never
    // heard. Items added to the queue later are not covered.
    endObservers_.push_back(center.addObserver(
            std::string(av::kPlayerItemDidPlayToEndTimeNotification), queued.back(), finished));
    endObservers_.push_back(
            center.addObserver(std::string(av::kPlayerItemFailedToPlayToEndTimeNotification),
                               queued.back(), finished));
}

// Only items queued at construction are watched; items added afterwards get no failure log.
void PelmarPlayer::observeFailures() {
    for (const auto& item : items()) {
        // The observation lives inside the item's own status property, so capturing the item
        // strongly would make it keep itself alive.
        const std::weak_ptr<av::PlayerItem> weakItem = item;
        // Told the status at once too, for an item that failed before this player took it.
        failureObservers_.push_back(
                std::make_shared<foundation::Observable<av::PlayerItem::Status>::Token>(
                        item->status.observe(
                                [weakItem](const auto& change) {
                                    // Logged only when the new value is Failed; other statuses,
                                    // and changes with no new value, are ignored.
                                    auto failed = weakItem.lock();
                                    if (failed && change.newValue
                                        && *change.newValue == av::PlayerItem::Status::Failed) {
                                        logFailure(*failed);
                                    }
                                },
                                {.initial = true})));
    }
}

// An item with no error object still logs, with "unknown error" in place of the description.
void PelmarPlayer::logFailure(const av::PlayerItem& item) {
    const auto error = item.error();
    foundation::Log::write("PelmarPlayer: cannot play the item: "
                           + (error ? error->description() : std::string("unknown error")));
}

void PelmarPlayer::observeState() {
    const std::weak_ptr<PelmarPlayer> weak =
            std::static_pointer_cast<PelmarPlayer>(shared_from_this());
    // Each notice reads the player's property as it is now, before and after each change, and
    // once now: an item may have made the player ready while it was being built.
    const foundation::Observable<av::Player::Status>::Options prior{.prior = true, .initial = true};
    stateObservers_.push_back(
            std::make_shared<foundation::Observable<av::Player::Status>::Token>(status.observe(
                    [weak](const auto&) {
                        auto self = weak.lock();
                        // Every notice, prior or not, reads the current status, and only
                        // ReadyToPlay is forwarded. Repeats are left for PlayerEvents to drop.
                        if (self && self->status.get() == av::Player::Status::ReadyToPlay) {
                            self->events_->readyToPlay();
                        }
                    },
                    prior)));
    stateObservers_.push_back(
            std::make_shared<foundation::Observable<av::Player::TimeControlStatus>::Token>(
                    timeControlStatus.observe(
                            [weak](const auto&) {
                                // The status goes out as its raw integer, together with the
                                // player's current time in seconds.
                                if (auto self = weak.lock()) {
                                    self->events_->timeControlStatus(
                                            static_cast<int>(self->timeControlStatus.get()),
                                            self->currentTime().seconds());
                                }
                            },
                            {.prior = true})));
}

// The event is told on the posting thread. The dismissal is deferred, so it happens even when the
// end arrives off the main thread.
void PelmarPlayer::contentDidFinishPlaying(const foundation::Notification&) {
    events_->ended();
    const std::weak_ptr<Pelmar> weak = m_pelmar;
    // Screens are dismissed on the main queue, whatever thread posted the end.
    dispatch::Queue::main()->async([weak] {
        auto facade = weak.lock();
        // Nothing is dismissed when the facade is gone or has no parent controller.
        if (auto top = facade ? facade->getParentViewController() : nullptr) {
            top->dismiss(true);
        }
    });
}

void PelmarPlayer::playWithAds(
        const std::string& adTagURL,
        const std::shared_ptr<ui::View>& playerContainer,
        const std::shared_ptr<ui::ViewController>& /*rootViewController*/,
        const std::shared_ptr<av::PlayerViewController>& playerViewController) {
    // The container and controller as their descriptions; the root controller is not printed.
    const std::string controller =
            playerViewController
                    ? "PlayerViewController " + playerViewController->view()->describe()
                    : std::string("nil");
    // The tag's query may carry the host's ad credentials: shown as every logged URL is.
    foundation::Console::print("PELMAR_IMA: requestAds(adTagURLString: \""
                               + foundation::redactedURL(adTagURL) + "\", playerContainer: "
                               + (playerContainer ? playerContainer->describe() : "nil")
                               + ", playerViewController: " + controller);
    // Both are held weakly, so keeping them does not extend the lifetime of the container or the
    // controller.
    playerContainer_ = playerContainer;
    playerViewController_ = playerViewController;
}

std::optional<std::filesystem::path> PelmarPlayer::renderVTTWithWords(
        const std::optional<Json>& words, const std::optional<Json>& times) {
    // Writes into the sandbox's Documents directory; the words and times are passed through
    // unchanged.
    return player::internal::writeSubtitleFile(foundation::Sandbox::documentsDirectory(), words,
                                               times);
}

void PelmarPlayer::createPlayerItemWithAdditionalParams(std::shared_ptr<Pelmar> application,
                                                        const std::string& videoToken,
                                                        const std::optional<std::string>& videoUrl,
                                                        const std::optional<Json>& params,
                                                        ItemCallback callback) {
    // A non-empty URL wins: the token and params are ignored, and the callback runs before this
    // returns.
    if (videoUrl && !videoUrl->empty()) {
        callback(itemForURLOrPath(*videoUrl));
        return;
    }
    // Otherwise the token, the facade and the params go to buildTokenSource, and the item it
    // yields is reached through itemForSource.
    player::internal::buildTokenSource(
            application, videoToken, params,
            [callback](player::internal::TokenSource source) { callback(itemForSource(source)); });
}

void PelmarPlayer::createPlayerWithAdditionalParams(std::shared_ptr<Pelmar> application,
                                                    const std::string& videoToken,
                                                    const std::optional<std::string>& videoUrl,
                                                    const std::optional<Json>& params,
                                                    PlayerCallback callback) {
    createPlayerItemWithAdditionalParams(
            application, videoToken, videoUrl, params,
            [application, callback](std::shared_ptr<av::PlayerItem> item) {
                // Without an item the caller still hears back, with no player.
                callback(item ? create(application, std::move(item)) : nullptr);
            });
}

void PelmarPlayer::createQueuePlayerWithAdditionalParams(
        std::shared_ptr<Pelmar> application,
        const std::vector<std::string>& videoTokens,
        const std::vector<std::string>& videoUrls,
        const std::optional<Json>& /*params*/,
        PlayerCallback callback) {
    // Unlike create(application, token), token URLs here get no seed and no params; a token whose
    // URL is empty or does not parse is dropped.
    Items items;
    auto videos = application ? application->videos() : nullptr;
    for (const auto& token : videoTokens) {
        const std::string url = videos ? videos->getVideoUrl(token) : std::string();
        if (!url.empty() && net::urlOrigin(url)) {
            items.push_back(av::PlayerItem::create(av::URLAsset::create(url)));
        }
    }
    for (const auto& url : videoUrls) {
        if (auto item = itemForURLOrPath(url)) {
            items.push_back(std::move(item));
        }
    }
    // The callback always gets a player, whose queue may be empty; a null application skips the
    // observers.
    callback(create(std::move(application), std::move(items)));
}

void PelmarPlayer::createPlayerForMultipleVideos(std::shared_ptr<Pelmar> application,
                                                 const std::vector<std::string>& videoTokens,
                                                 const std::optional<Json>& params,
                                                 QueuePlayerCallback callback) {
    // State shared across the asynchronous steps: each step's callback holds the Run through a
    // shared_ptr, so it lives until the last callback finishes.
    struct Run {
        std::shared_ptr<Pelmar> application;
        std::vector<std::string> tokens;
        std::optional<Json> params;
        QueuePlayerCallback callback;
        Items items;
        size_t index = 0;

        static void next(const std::shared_ptr<Run>& run) {
            // Once every token has been tried, the collected items become the queue. Zero tokens
            // give an empty queue at once.
            if (run->index >= run->tokens.size()) {
                // A plain QueuePlayer, not a PelmarPlayer: no events, no end dismissal and no
                // failure logging.
                run->callback(std::make_shared<av::QueuePlayer>(run->items));
                return;
            }
            const std::string token = run->tokens[run->index];
            // The URL is always nullopt here, so each token takes the token road; the next token
            // is requested only after this one answers.
            createPlayerItemWithAdditionalParams(run->application, token, std::nullopt, run->params,
                                                 [run](std::shared_ptr<av::PlayerItem> item) {
                                                     // A token that gives no item is skipped, and the
                                                     // index still advances, so the queue keeps the order
                                                     // of the tokens that worked.
                                                     if (item) {
                                                         run->items.push_back(std::move(item));
                                                     }
                                                     ++run->index;
                                                     next(run);
                                                 });
        }
    };

    auto run = std::make_shared<Run>(
            Run{std::move(application), videoTokens, params, std::move(callback), {}, 0});
    Run::next(run);
}

void PelmarPlayer::createPlayerWithClientAuthToken(std::shared_ptr<Pelmar> application,
                                                   const std::string& videoToken,
                                                   const std::string& authToken,
                                                   PlayerCallback callback) {
    // The auth token goes as the single params entry "client_auth", using the token road since no
    // URL is given.
    createPlayerWithAdditionalParams(std::move(application), videoToken, std::nullopt,
                                     Json{{"client_auth", authToken}}, std::move(callback));
}

void PelmarPlayer::createPlayerWithServerAuthToken(std::shared_ptr<Pelmar> application,
                                                   const std::string& videoToken,
                                                   const std::string& authToken,
                                                   PlayerCallback callback) {
    // Same road as the client variant, with the key "server_auth".
    createPlayerWithAdditionalParams(std::move(application), videoToken, std::nullopt,
                                     Json{{"server_auth", authToken}}, std::move(callback));
}

}  // namespace pelmar
