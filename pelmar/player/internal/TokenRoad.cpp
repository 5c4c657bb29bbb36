/*
 * Turns a video token into a playable TokenSource. buildTokenSource first has the service client
 * add session data to the caller's parameters. It then builds the URL from the video URL, those
 * entries and a fresh seed, and fetches the video's original stream description. When the
 * description holds a transcription, writeSubtitleFile writes it as WebVTT into the temporary
 * folder, and a SubtitleFile holds the file until its last holder lets it go. The video is then
 * wrapped in a composition, which gets the subtitle text only if the player config asks for it.
 * Each path through the nested callbacks ends in a single call to callback.
 */
#include "pelmar/player/internal/TokenRoad.h"

#include <fstream>
#include <system_error>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarConnect.h"
#include "pelmar/core/PelmarVideos.h"
#include "pelmar/platform/av/URLAsset.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/player/internal/PlayerText.h"
#include "pelmar/player/internal/SubtitledComposition.h"

namespace pelmar::player::internal {

namespace {

// The non-empty "words" and "times" arrays of a stream description's transcription, if any.
std::optional<std::pair<Json, Json>> transcriptionOf(const std::optional<Json>& stream) {
    // A missing description, or one that is not an object, means there are no subtitles and the
    // video plays plain.
    if (!stream || !stream->is_object()) {
        return std::nullopt;
    }
    const auto it = stream->find("audio_transcription");
    if (it == stream->end() || !it->is_object()) {
        return std::nullopt;
    }
    const auto words = it->find("words");
    const auto times = it->find("times");
    // Both arrays must be present and non-empty. For example, words ["hello"] with times [] gives
    // nullopt.
    if (words == it->end() || times == it->end() || !words->is_array() || !times->is_array()
        || words->empty() || times->empty()) {
        return std::nullopt;
    }
    return std::make_pair(*words, *times);
}

}  // namespace

SubtitleFile::~SubtitleFile() {
    std::error_code ignored;
    // Uses the error_code overload so the destructor never throws; a file that is already gone is
    // ignored.
    std::filesystem::remove(path_, ignored);
}

std::filesystem::path writeSubtitleFile(const std::filesystem::path& folder,
                                        const std::optional<Json>& words,
                                        const std::optional<Json>& times) {
    const auto path = folder / (uniqueName() + ".vtt");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Creates or truncates the final path as an empty file first, so the returned path names a
    // file even if the write below fails.
    std::ofstream{path};
    // One line for the whole file: the transcript is what the user said, and a line per cue
    // holding the text so far would grow with the square of its length.
    size_t cues = 0;
    // Absent words or times become null Json, which renders as just the header. The callback only
    // counts cues for the log line and never sees the words reach the log.
    const std::string text = renderVTT(words.value_or(Json()), times.value_or(Json()),
                                       [&cues](const std::string&) { ++cues; });
    foundation::Log::write("vtt: " + std::to_string(cues) + " cues, output file: " + path.string());
    // Written beside and moved over, so that a reader never sees half a file.
    const auto partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // On a failed flush the partial file is dropped and the empty file made above stays under
        // the returned path.
        if (!out.flush()) {
            std::filesystem::remove(partial, ignored);
            return path;
        }
    }
    // A failed rename is ignored too; the path then still names the empty file.
    std::filesystem::rename(partial, path, ignored);
    return path;
}

void buildTokenSource(const std::shared_ptr<Pelmar>& application,
                      const std::string& token,
                      const std::optional<Json>& params,
                      std::function<void(TokenSource)> callback) {
    // A null facade or missing service objects yield an empty source at once, on the caller's
    // thread.
    auto connect = application ? application->connect() : nullptr;
    auto videos = application ? application->videos() : nullptr;
    if (!connect || !videos) {
        callback({});
        return;
    }
    // Held weakly so pending requests do not keep the facade alive. If it has gone by the time the
    // description arrives, the subtitles are written but not shown.
    const std::weak_ptr<Pelmar> weakApplication = application;
    connect->addSessionData(
            params.value_or(Json::object()), "",
            [weakApplication, videos, token, callback](std::optional<Json> entries) {
                const std::string videoUrl = videos->getVideoUrl(token);
                // An empty video URL ends the build with an empty source. Returning an empty Task
                // means no description is requested.
                if (videoUrl.empty()) {
                    callback({});
                    return PelmarConnect::Task();
                }
                TokenSource source;
                // A seed is drawn for every build, so two builds of the same token give different
                // URLs.
                source.url = tokenRoadURL(videoUrl, entries.value_or(Json::object()), drawSeed());
                return videos->getOriginalStreamDescriptionForVideo(
                        token, std::nullopt,
                        [weakApplication, source, callback](std::optional<Json> stream, auto,
                                                            std::optional<Error> error) mutable {
                            // A failed request counts the same as no transcription: the source
                            // carries only the URL, with null composition and subtitles.
                            const auto transcription =
                                    error ? std::nullopt : transcriptionOf(stream);
                            if (!transcription) {
                                callback(std::move(source));
                                return;
                            }
                            // A file of the item's own, gone with it.
                            source.subtitles = std::make_shared<const SubtitleFile>(
                                    writeSubtitleFile(foundation::Sandbox::temporaryDirectory(),
                                                      transcription->first, transcription->second));
                            const auto facade = weakApplication.lock();
                            const bool show =
                                    facade && facade->getVideoPlayerConfig()->shouldShowSubtitles;
                            // The text asset exists only when subtitles are shown. Otherwise the
                            // composition gets a null text pointer and carries no text track.
                            const auto video = av::URLAsset::create(source.url);
                            const auto text =
                                    show ? av::URLAsset::create(source.subtitles->path().string())
                                         : nullptr;
                            source.composition = subtitledComposition(*video, text.get());
                            callback(std::move(source));
                        });
            });
}

}  // namespace pelmar::player::internal
