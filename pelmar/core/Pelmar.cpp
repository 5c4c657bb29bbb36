/*
 * Implements the Pelmar facade, which holds the settings for recording, playback, scanning and
 * file selection and sends media files to upload. The token constructor makes the connection, one
 * upload handler and the video, audio and image engines, all three sharing that handler. The
 * constructor without a token leaves these null, and each method shown here that uses one checks
 * for null first. Settings live in a private Options block and tokens and delegates in members,
 * each read and written under mutex_. Getters hand back copies or shared pointers that stay usable
 * after the lock is released. Uploads are routed by file extension, and a refused path is reported
 * on the main queue.
 */
#include "pelmar/core/Pelmar.h"

#include <cctype>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pelmar/core/PelmarAudios.h"
#include "pelmar/core/PelmarCacheManager.h"
#include "pelmar/core/PelmarConnect.h"
#include "pelmar/core/PelmarConstants.h"
#include "pelmar/core/PelmarEnums.h"
#include "pelmar/core/PelmarImages.h"
#include "pelmar/core/PelmarUploadingHandler.h"
#include "pelmar/core/PelmarVideos.h"
#include "pelmar/core/Utils.h"
#include "pelmar/core/internal/UploadRequests.h"
#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/FileManager.h"
#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/foundation/UserDefaults.h"
#include "pelmar/platform/ui/Application.h"
#include "pelmar/platform/ui/Device.h"
#include "pelmar/platform/ui/ViewController.h"
#include "pelmar/platform/ui/Window.h"

namespace pelmar {

using core::internal::uploadError;

// Settings of one facade, read and written only under mutex_. The dictionary setters put a new
// config object in place. Single-field setters such as setBlurMode change the current object, so
// callers who fetched it earlier also see the change. Defaults are 600 for the maximum recording
// duration and 44100 for the audio sample rate, and each dictionary starts as an empty JSON
// object.
struct Pelmar::Options {
    std::shared_ptr<QRCodeReaderConfig> qrCodeReaderConfig = std::make_shared<QRCodeReaderConfig>();
    std::shared_ptr<VideoPlayerConfig> videoPlayerConfig = std::make_shared<VideoPlayerConfig>();
    std::shared_ptr<VideoRecorderConfig> videoRecorderConfig =
            std::make_shared<VideoRecorderConfig>();
    std::shared_ptr<FileSelectorConfig> fileSelectorConfig = std::make_shared<FileSelectorConfig>();

    Json recorderCacheConfig = Json::object();
    Json recorderInterfaceConfig = Json::object();
    Json uploadingConfig = Json::object();
    Json extraArgsForRecorder = Json::object();
    Json themeArgsForRecorder = Json::object();
    Json extraArgsForPlayer = Json::object();
    Json themeArgsForPlayer = Json::object();
    Json playerCacheConfig = Json::object();

    int64_t maxRecordingDuration = 600;
    int64_t videoWidth = 0;
    int64_t videoHeight = 0;
    int64_t videoBitrate = 0;
    int64_t audioSampleRate = 44100;
    int64_t audioBitrate = 0;
    std::string adsURL;
};

namespace {

constexpr std::string_view kReportSource = "pelmar.mobile.sdk";
constexpr std::string_view kRearCameraText = "REAR_CAMERA";
// UserDefaults key for the screen recorder's app group: startScreenRecorder writes it and the
// token constructor reads it.
constexpr std::string_view kAppGroupDefaultsKey = "AppGroup";

// The media kind a path goes to, by its lower-cased extension; none for any other.
std::optional<Media_Type> routeOf(const std::string& path) {
    // A path that Utils::localPath cannot turn into a local path has no route.
    const auto local = Utils::localPath(path);
    if (!local) {
        return std::nullopt;
    }
    // Worked case: "Clip.MOV" gives ".MOV", lowered to ".mov", so Video. "notes.txt" and a name
    // without an extension give none, as does ".m4a", which no list below holds.
    std::string extension = std::filesystem::path(*local).extension().string();
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == ".mp4" || extension == ".mov" || extension == ".avi") {
        return Media_Type::Video;
    }
    if (extension == ".mp3" || extension == ".wav" || extension == ".aac") {
        return Media_Type::Audio;
    }
    if (extension == ".png" || extension == ".jpg" || extension == ".bmp" || extension == ".jpeg") {
        return Media_Type::Image;
    }
    return std::nullopt;
}

// Lenient reading of one option key: the value counts only when the dictionary is a non-empty
// object holding the key with the wanted JSON type.
const Json* optionValue(const std::optional<Json>& dict, std::string_view key) {
    // An absent dictionary, a non-object or an empty object gives nullptr. This only finds the
    // key; each reader below checks the JSON type itself.
    if (!dict || !dict->is_object() || dict->empty()) {
        return nullptr;
    }
    auto it = dict->find(std::string(key));
    return it == dict->end() ? nullptr : &*it;
}

bool readBool(const std::optional<Json>& dict, std::string_view key, bool fallback) {
    const Json* value = optionValue(dict, key);
    // A key holding 1 or the string "true" is not a Boolean, so the fallback is returned.
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// Integers only: JSON floats, Booleans and numbers beyond 64 bits fall back.
std::optional<int64_t> readOptionalInt(const std::optional<Json>& dict, std::string_view key) {
    const Json* value = optionValue(dict, key);
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    // An unsigned value above INT64_MAX, such as 9223372036854775808, gives none rather than a
    // converted number.
    if (value->is_number_unsigned()
        && value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    return value->get<int64_t>();
}

int64_t readInt(const std::optional<Json>& dict, std::string_view key, int64_t fallback) {
    return readOptionalInt(dict, key).value_or(fallback);
}

std::optional<Json> readObject(const std::optional<Json>& dict, std::string_view key) {
    const Json* value = optionValue(dict, key);
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    // Returns a copy of the nested object, so the result does not depend on the caller's
    // dictionary afterwards.
    return *value;
}

// The controller style falls back to DEFAULT. Each of the six other entries is none when absent or
// not an integer.
std::shared_ptr<PlayerStyle> makePlayerStyle(const std::optional<Json>& dict) {
    return std::make_shared<PlayerStyle>(
            readInt(dict, CONTROLLERS_STYLE,
                    static_cast<int64_t>(PlayerStyle::Pelmar_Player_Controller_Style::DEFAULT)),
            readOptionalInt(dict, CONTROLLERS_TEXT_COLOR_STYLE),
            readOptionalInt(dict, CONTROLLERS_UNPLAYED_COLOR_STYLE),
            readOptionalInt(dict, CONTROLLERS_PLAYED_COLOR_STYLE),
            readOptionalInt(dict, CONTROLLERS_TINT_COLOR_STYLE),
            readOptionalInt(dict, "muteOffImageDrawable"),
            readOptionalInt(dict, "muteOnImageDrawable"));
}

// The identifiers for the media words or `Media_Type_Int` values of a "media_type" list, always in
// the order movie, video, audio, image. A value that is not a usable list gives the defaults.
std::vector<std::string> mediaTypesFromList(const Json& list) {
    // The first element chooses the form, all strings or all integers. One element of a different
    // type, or a first element of any other type, returns the defaults.
    if (!list.is_array() || list.empty()) {
        return FileSelectorConfig::defaultMediaTypes();
    }
    bool video = false;
    bool audio = false;
    bool image = false;
    if (list.front().is_string()) {
        for (const Json& element : list) {
            if (!element.is_string()) {
                return FileSelectorConfig::defaultMediaTypes();
            }
            const auto& word = element.get_ref<const std::string&>();
            // Repeats are harmless, since each flag only turns on. A list whose words name no kind
            // leaves all three false and gives an empty vector, not the defaults.
            video = video || word == rawValue(Media_Type::Video);
            audio = audio || word == rawValue(Media_Type::Audio);
            image = image || word == rawValue(Media_Type::Image);
        }
    } else if (list.front().is_number_integer()) {
        for (const Json& element : list) {
            if (!element.is_number_integer()) {
                return FileSelectorConfig::defaultMediaTypes();
            }
            // An integer that is no Media_Type_Int value matches none of the three kinds.
            const auto kind = fromRaw<Media_Type_Int>(element.get<int64_t>());
            video = video || kind == Media_Type_Int::Video;
            audio = audio || kind == Media_Type_Int::Audio;
            image = image || kind == Media_Type_Int::Image;
        }
    } else {
        return FileSelectorConfig::defaultMediaTypes();
    }
    // Output order is fixed by these checks, not by the list: a list naming image then video gives
    // movie, video, image.
    std::vector<std::string> types;
    if (video) {
        types.emplace_back(kUTTypeMovie);
        types.emplace_back(kUTTypeVideo);
    }
    if (audio) {
        types.emplace_back(kUTTypeAudio);
    }
    if (image) {
        types.emplace_back(kUTTypeImage);
    }
    return types;
}

}  // namespace

Pelmar::Pelmar(std::string token)
    : config_(std::make_unique<PelmarConfig>(token)),
      token_(std::move(token)),
      options_(std::make_unique<Options>()),
      connect_(PelmarConnect::create(*this)),
      uploadingHandler_(PelmarUploadingHandler::create(*this)),
      cacheManager_(std::make_shared<PelmarCacheManager>()),
      videos_(PelmarVideos::create(*this, uploadingHandler_)),
      audios_(std::make_shared<PelmarAudios>(uploadingHandler_)),
      images_(std::make_shared<PelmarImages>(uploadingHandler_)) {
    // Recordings the broadcast extension finished while the app was not running are taken in
    // now (on this thread; their uploads start on the main queue).
    if (auto appGroup = foundation::UserDefaults::standard().string(kAppGroupDefaultsKey)) {
        // The group saved by startScreenRecorder, on this run or an earlier one, is passed to the
        // video engine.
        videos_->setAppGroup(*appGroup);
    }
}

// Without a token, only config and options exist. Connection, upload handler, cache manager and
// the three engines stay null, so uploads report kUploadErrorNoService and error reports are
// dropped.
Pelmar::Pelmar()
    : config_(std::make_unique<PelmarConfig>("")), options_(std::make_unique<Options>()) {}

Pelmar::~Pelmar() {
    // Each engine is told to detach before the facade goes; the null checks cover the token-less
    // constructor.
    if (videos_) {
        videos_->detachApplication();
    }
    if (uploadingHandler_) {
        uploadingHandler_->detachApplication();
    }
    if (connect_) {
        // Requests still in flight may outlive the facade; they must stop reading it.
        connect_->detachApplication();
    }
}

void Pelmar::log(std::string_view item) const {
    // The flag is read with load(), so another thread can switch debug logging while this runs.
    if (enableDebugLogs.load()) {
        foundation::Log::write(item);
    }
}

// Always written to the log, unlike log(), and also sent as an error report. The wall-clock time
// is cast to whole seconds, dropping any fraction.
void Pelmar::logError(std::string_view item) {
    foundation::Log::write(item);
    const auto seconds = static_cast<int64_t>(dispatch::clock().wallNow());
    sendErrorReport(errorReportBody(item, seconds));
}

// Builds a form body: one event object in a JSON array, dumped without indentation, then
// percent-encoded so only unreserved characters stay literal. For example, message "x" at time 10
// gives "events=" followed by the encoded array holding colno 0, lineno 0, message "x", the source
// name and time 10.
std::string Pelmar::errorReportBody(std::string_view item, int64_t unixSeconds) {
    Json event = Json::object();
    event["message"] = std::string(item);
    event["source"] = kReportSource;
    event["lineno"] = 0;
    event["colno"] = 0;
    event["time"] = unixSeconds;
    // Invalid UTF-8 in the message is replaced rather than failing the report.
    const std::string text =
            Json::array({event}).dump(-1, ' ', false, Json::error_handler_t::replace);
    return "events=" + foundation::percentEncode(text, foundation::kUnreservedChars);
}

// Fire and forget: the reply handler ignores every result. A facade without a connection sends
// nothing.
void Pelmar::sendErrorReport(std::string body) {
    if (connect_) {
        connect_->postRawDataWithPath(
                "/debugger", std::move(body), std::nullopt,
                [](std::optional<std::string>, PelmarConnect::Response, std::optional<Error>) {});
    }
}

void Pelmar::setToken(std::string token) {
    // Each token read and write takes mutex_, so a setter and a getter on different threads never
    // see a partly written string.
    MutexLock lock(mutex_);
    token_ = std::move(token);
}

std::string Pelmar::getAppToken() const {
    MutexLock lock(mutex_);
    return token_;
}

void Pelmar::setClientAuthToken(std::string token) {
    MutexLock lock(mutex_);
    clientAuthToken_ = std::move(token);
}

void Pelmar::setServerAuthToken(std::string token) {
    MutexLock lock(mutex_);
    serverAuthToken_ = std::move(token);
}

std::string Pelmar::getClientAuthToken() const {
    // An unset token reads as the empty string here; clientAuthToken() keeps the difference
    // between unset and empty.
    return clientAuthToken().value_or("");
}

std::string Pelmar::getServerAuthToken() const {
    return serverAuthToken().value_or("");
}

std::optional<std::string> Pelmar::clientAuthToken() const {
    MutexLock lock(mutex_);
    return clientAuthToken_;
}

std::optional<std::string> Pelmar::serverAuthToken() const {
    MutexLock lock(mutex_);
    return serverAuthToken_;
}

// Generates a locked setter and getter for each delegate. The getter returns a copy of the shared
// pointer, so the caller keeps the delegate alive after the lock is released, even if it is
// replaced meanwhile.
#define PELMAR_DELEGATE_ACCESSORS(Type, setter, getter, member) \
    void Pelmar::setter(std::shared_ptr<Type> delegate) {       \
        MutexLock lock(mutex_);                                 \
        member = std::move(delegate);                           \
    }                                                           \
                                                                \
    std::shared_ptr<Type> Pelmar::getter() const {              \
        MutexLock lock(mutex_);                                 \
        return member;                                          \
    }

PELMAR_DELEGATE_ACCESSORS(PelmarQRScannerDelegate,
                          setQrScannerDelegate,
                          qrScannerDelegate,
                          qrScannerDelegate_)
PELMAR_DELEGATE_ACCESSORS(PelmarUploadingDelegate,
                          setUploadingDelegate,
                          uploadingDelegate,
                          uploadingDelegate_)
PELMAR_DELEGATE_ACCESSORS(PelmarSensorDelegate, setSensorDelegate, sensorDelegate, sensorDelegate_)
PELMAR_DELEGATE_ACCESSORS(PelmarFileSelectorDelegate,
                          setFileSelectorDelegate,
                          fileSelectorDelegate,
                          fileSelectorDelegate_)
PELMAR_DELEGATE_ACCESSORS(PelmarRecorderDelegate,
                          setRecorderDelegate,
                          recorderDelegate,
                          recorderDelegate_)
PELMAR_DELEGATE_ACCESSORS(PelmarPlayerDelegate, setPlayerDelegate, playerDelegate, playerDelegate_)
PELMAR_DELEGATE_ACCESSORS(PelmarScreenRecorderDelegate,
                          setScreenRecorderDelegate,
                          screenRecorderDelegate,
                          screenRecorderDelegate_)

#undef PELMAR_DELEGATE_ACCESSORS

void Pelmar::setHardwarePermissionDelegate(
        std::shared_ptr<PelmarHardwarePermissionDelegate> delegate) {
    {
        // Held in its own scope so mutex_ is released before runHardwarePermissionChecks runs.
        MutexLock lock(mutex_);
        hardwarePermissionDelegate_ = std::move(delegate);
    }
    runHardwarePermissionChecks();
}

std::shared_ptr<PelmarHardwarePermissionDelegate> Pelmar::hardwarePermissionDelegate() const {
    MutexLock lock(mutex_);
    return hardwarePermissionDelegate_;
}

void Pelmar::setQrScannerConfig(const std::optional<Json>& dict) {
    // A missing dictionary or a non-Boolean value leaves closing after a successful scan on
    // (true). The new object replaces the old one, and holders of the old one keep its value.
    auto config = std::make_shared<QRCodeReaderConfig>(
            readBool(dict, CLOSE_AFTER_SUCCESS_FUL_SCAN, true));
    MutexLock lock(mutex_);
    options_->qrCodeReaderConfig = std::move(config);
}

std::shared_ptr<QRCodeReaderConfig> Pelmar::getQrScannerConfig() const {
    MutexLock lock(mutex_);
    return options_->qrCodeReaderConfig;
}

void Pelmar::setVideoRecorderConfig(const std::optional<Json>& dict) {
    // Every key is read anew, so one call replaces all earlier recorder settings, including those
    // made by single setters such as setBlurMode. Video quality defaults to 1 and the rest to
    // false or 0.
    auto config = std::make_shared<VideoRecorderConfig>(
            readBool(dict, IS_LIFE_STREAMING, false), readBool(dict, BLUR_MODE, false),
            readBool(dict, SHOULD_SEND_IMMEDIATELY, false),
            readBool(dict, SHOULD_DISABLE_CAMERA_SWITCH, false),
            readBool(dict, SHOULD_ENABLE_COVER_SHOT, false),
            readBool(dict, SHOULD_AUTO_START_RECORDING, false),
            readBool(dict, SHOULD_SHOW_FACE_OUTLINE, false), readInt(dict, FACING, 0),
            readInt(dict, STERT_DELAY, 0), readInt(dict, VIDEO_QUALITY, 1),
            readInt(dict, MAX_DURATION, 0));
    MutexLock lock(mutex_);
    options_->videoRecorderConfig = std::move(config);
}

std::shared_ptr<VideoRecorderConfig> Pelmar::getVideoRecorderConfig() const {
    MutexLock lock(mutex_);
    return options_->videoRecorderConfig;
}

void Pelmar::setVideoPlayerConfig(const std::optional<Json>& dict) {
    // Without an object under VIDEO_PLAYER_STYLE, the new config gets the default style, not the
    // style stored now.
    std::shared_ptr<PlayerStyle> style = PlayerStyle::defaultStyle();
    const bool subtitles = readBool(dict, SHOULD_SHOW_SUBTITLES, false);
    const bool muted = readBool(dict, IS_MUTED, false);
    // The style goes into the new options only: an object fetched earlier keeps its style.
    if (auto styleDict = readObject(dict, VIDEO_PLAYER_STYLE)) {
        style = makePlayerStyle(styleDict);
    }
    auto config = std::make_shared<VideoPlayerConfig>(subtitles, muted, std::move(style));
    MutexLock lock(mutex_);
    options_->videoPlayerConfig = std::move(config);
}

std::shared_ptr<VideoPlayerConfig> Pelmar::getVideoPlayerConfig() const {
    MutexLock lock(mutex_);
    return options_->videoPlayerConfig;
}

// Stores one style and returns a separate copy, so changes to the returned object do not reach the
// stored one. The current player config is changed in place, so holders of getVideoPlayerConfig()
// see the new style.
std::shared_ptr<PlayerStyle> Pelmar::setVideoPlayerStyle(const std::optional<Json>& dict) {
    auto stored = makePlayerStyle(dict);
    auto returned = std::make_shared<PlayerStyle>(*stored);
    MutexLock lock(mutex_);
    options_->videoPlayerConfig->playerStyle = std::move(stored);
    return returned;
}

std::shared_ptr<PlayerStyle> Pelmar::getVideoPlayerStyle() const {
    MutexLock lock(mutex_);
    return options_->videoPlayerConfig->playerStyle;
}

void Pelmar::setFileSelectorConfig(const std::optional<Json>& dict) {
    // No dictionary stores an empty list. A dictionary that is empty, not an object or lacks
    // MEDIA_TYPE stores the defaults. Otherwise mediaTypesFromList decides.
    std::vector<std::string> types;
    if (dict) {
        const Json* list = optionValue(dict, MEDIA_TYPE);
        types = list != nullptr ? mediaTypesFromList(*list)
                                : FileSelectorConfig::defaultMediaTypes();
    }
    auto config = std::make_shared<FileSelectorConfig>(std::move(types));
    MutexLock lock(mutex_);
    options_->fileSelectorConfig = std::move(config);
}

std::shared_ptr<FileSelectorConfig> Pelmar::getFileSelectorConfig() const {
    MutexLock lock(mutex_);
    return options_->fileSelectorConfig;
}

void Pelmar::setLiveStreamingEnabled(bool enabled) {
    // These single setters change the current recorder config in place, so a later
    // setVideoRecorderConfig call replaces what they set.
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->isLiveStreaming = enabled;
}

void Pelmar::setAutostartRecordingAfter(int64_t seconds) {
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->startDelay = seconds;
}

void Pelmar::setStartDelay(int64_t seconds) {
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->startDelay = seconds;
}

void Pelmar::setCoverSelectorEnabled(bool enabled) {
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->shouldEnableCoverShot = enabled;
}

void Pelmar::setCameraSwitchEnabled(bool enabled) {
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->shouldDisableCameraSwitch = enabled;
}

void Pelmar::setSendImmediately(bool enabled) {
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->shouldSendImmediately = enabled;
}

void Pelmar::setQuality(int64_t quality) {
    // Any value that is no RecordingQuality, such as -1, is stored as 1.
    const int64_t stored = fromRaw<RecordingQuality>(quality).has_value() ? quality : 1;
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->videoQuality = stored;
}

void Pelmar::setCamera(std::string_view camera) {
    MutexLock lock(mutex_);
    // Only the exact text "REAR_CAMERA" gives facing 0; any other text, lower case included, gives
    // 1.
    options_->videoRecorderConfig->facing = camera == kRearCameraText ? 0 : 1;
}

void Pelmar::setBlurMode(bool enabled) {
    MutexLock lock(mutex_);
    options_->videoRecorderConfig->blurMode = enabled;
}

// Generates a locked setter and getter for each raw dictionary; the getter returns a copy of the
// JSON taken under the lock.
#define PELMAR_DICTIONARY_ACCESSORS(setter, getter) \
    void Pelmar::setter(Json dict) {                \
        MutexLock lock(mutex_);                     \
        options_->getter = std::move(dict);         \
    }                                               \
                                                    \
    Json Pelmar::getter() const {                   \
        MutexLock lock(mutex_);                     \
        return options_->getter;                    \
    }

PELMAR_DICTIONARY_ACCESSORS(setRecorderCacheConfig, recorderCacheConfig)
PELMAR_DICTIONARY_ACCESSORS(setRecorderInterfaceConfig, recorderInterfaceConfig)
PELMAR_DICTIONARY_ACCESSORS(setUploadingConfig, uploadingConfig)
PELMAR_DICTIONARY_ACCESSORS(setExtraArgsForRecorder, extraArgsForRecorder)
PELMAR_DICTIONARY_ACCESSORS(setThemeArgsForRecorder, themeArgsForRecorder)
PELMAR_DICTIONARY_ACCESSORS(setExtraArgsForPlayer, extraArgsForPlayer)
PELMAR_DICTIONARY_ACCESSORS(setThemeArgsForPlayer, themeArgsForPlayer)
PELMAR_DICTIONARY_ACCESSORS(setPlayerCacheConfig, playerCacheConfig)

#undef PELMAR_DICTIONARY_ACCESSORS

void Pelmar::setMaxRecordingDuration(int64_t seconds) {
    // These plain values are stored as given, with no range check.
    MutexLock lock(mutex_);
    options_->maxRecordingDuration = seconds;
}

void Pelmar::setVideoWidth(int64_t width) {
    MutexLock lock(mutex_);
    options_->videoWidth = width;
}

void Pelmar::setVideoHeight(int64_t height) {
    MutexLock lock(mutex_);
    options_->videoHeight = height;
}

void Pelmar::setVideoBitrate(int64_t bitrate) {
    MutexLock lock(mutex_);
    options_->videoBitrate = bitrate;
}

void Pelmar::setAudioSampleRate(int64_t rate) {
    MutexLock lock(mutex_);
    options_->audioSampleRate = rate;
}

void Pelmar::setAudioBitrate(int64_t bitrate) {
    MutexLock lock(mutex_);
    options_->audioBitrate = bitrate;
}

void Pelmar::setAdsURL(std::string url) {
    MutexLock lock(mutex_);
    options_->adsURL = std::move(url);
}

std::string Pelmar::adsURL() const {
    MutexLock lock(mutex_);
    return options_->adsURL;
}

std::shared_ptr<ui::ViewController> Pelmar::getParentViewController() const {
    // Walks from the key window's root controller along presentedViewController to the one on top.
    // A controller that presents itself ends the walk, which would otherwise never stop. No key
    // window gives null.
    auto window = ui::Application::shared().keyWindow();
    if (!window) {
        return nullptr;
    }
    std::shared_ptr<ui::ViewController> top = window->rootViewController();
    while (top) {
        auto presented = top->presentedViewController();
        if (!presented || presented == top) {
            break;
        }
        top = std::move(presented);
    }
    return top;
}

void Pelmar::uploadFromPath(const std::string& path,
                            std::optional<Json> data,
                            AnswerCallback callback,
                            ProgressCallback progress,
                            AnswerCallback confirmCallback) {
    const auto route = routeOf(path);
    // The error names the first thing missing, checked in this order: engine, usable path, media
    // kind. progress is never called on this path.
    if (!route || !videos_) {
        Error error =
                !videos_ ? uploadError(kUploadErrorNoService,
                                       "this facade has no upload engine (made "
                                       "without an application token)")
                : !Utils::localPath(path)
                        ? uploadError(kUploadErrorUnusablePath,
                                      "no file path in \"" + foundation::redactedURL(path) + "\"")
                        : uploadError(kUploadErrorUnknownMediaKind,
                                      "no media kind for the extension of \""
                                              + foundation::redactedURL(path) + "\"");
        // Told as the upload engine tells a refused file: the closures end on a later turn.
        dispatch::Queue::main()->async([weak = weak_from_this(), path, error = std::move(error),
                                        callback = std::move(callback),
                                        confirmCallback = std::move(confirmCallback)] {
            if (callback) {
                callback(std::nullopt, nullptr, error);
            }
            // The delegate is reached only if the facade still exists when the closure runs; the
            // two callbacks run either way.
            if (auto self = weak.lock()) {
                if (auto delegate = self->uploadingDelegate()) {
                    // The file path, as the upload engine tells a refused file.
                    delegate->failedToUpload(Utils::localPath(path).value_or(path));
                }
            }
            if (confirmCallback) {
                confirmCallback(std::nullopt, nullptr, error);
            }
        });
        return;
    }
    // Each kind goes to its own engine with the caller's data and all three callbacks.
    switch (*route) {
        case Media_Type::Video:
            videos_->create(path, std::move(data), std::move(callback), std::move(progress),
                            std::move(confirmCallback));
            break;
        case Media_Type::Audio:
            audios_->create(path, std::move(data), std::move(callback), std::move(progress),
                            std::move(confirmCallback));
            break;
        case Media_Type::Image:
            images_->create(path, std::move(data), std::move(callback), std::move(progress),
                            std::move(confirmCallback));
            break;
    }
}

// Uploads one path at a time: the next starts only after the current one's confirm callback, on
// the main queue. A path that fails routing still ends with a confirm call, so the chain goes on.
// Worked case: {a.mp4, b.txt, c.png} uploads a, reports b as an unknown media kind, then uploads
// c.
void Pelmar::uploadFromPaths(std::vector<std::string> paths,
                             std::optional<Json> data,
                             AnswerCallback callback,
                             ProgressCallback progress,
                             AnswerCallback confirmCallback) {
    // An empty list ends the chain without any callback.
    if (paths.empty()) {
        return;
    }
    const std::string first = paths.front();
    std::vector<std::string> rest(paths.begin() + 1, paths.end());
    std::weak_ptr<Pelmar> weak = weak_from_this();
    // Holds only a weak facade pointer, so if the facade is gone when a step ends, the rest of the
    // list is dropped.
    auto next = [weak, rest, data, callback, progress, confirmCallback] {
        if (auto self = weak.lock()) {
            self->uploadFromPaths(rest, data, callback, progress, confirmCallback);
        }
    };
    uploadFromPath(
            first, data,
            [callback](std::optional<Json> json,
                       std::shared_ptr<const net::HTTPURLResponse> response,
                       std::optional<Error> error) {
                // Every callback is sent on to the main queue, so the caller's callbacks run there
                // whatever thread reports them.
                dispatch::Queue::main()->async([callback, json, response, error] {
                    if (callback) {
                        callback(json, response, error);
                    }
                });
            },
            [progress](int64_t sent, int64_t expected) {
                dispatch::Queue::main()->async([progress, sent, expected] {
                    if (progress) {
                        progress(sent, expected);
                    }
                });
            },
            [confirmCallback, next](std::optional<Json> json,
                                    std::shared_ptr<const net::HTTPURLResponse> response,
                                    std::optional<Error> error) {
                dispatch::Queue::main()->async([confirmCallback, next, json, response, error] {
                    if (confirmCallback) {
                        confirmCallback(json, response, error);
                    }
                    next();
                });
            });
}

// Uploads paths[index], then on its confirm callback moves to index + 1, whatever the outcome. The
// shorter of the two lists bounds the walk. Only the Image word selects Image, and any other type
// string goes as Video. The answer and progress are discarded.
void Pelmar::uploadFilesFromPath(size_t index,
                                 std::vector<std::string> mediaTypes,
                                 std::vector<std::string> paths) {
    if (index >= mediaTypes.size() || index >= paths.size()) {
        return;
    }
    if (!uploadingHandler_) {
        // A facade made without an application token has no upload engine.
        log("uploadFromFileSelector: no upload engine; nothing uploaded");
        return;
    }
    const Media_Type type = mediaTypes[index] == rawValue(Media_Type::Image) ? Media_Type::Image
                                                                             : Media_Type::Video;
    const std::string path = paths[index];
    std::weak_ptr<Pelmar> weak = weak_from_this();
    uploadingHandler_->upload(
            type, path, uploadingConfig(), [](std::optional<Json>, auto, std::optional<Error>) {},
            [](int64_t, int64_t) {},
            [weak, index, mediaTypes = std::move(mediaTypes), paths = std::move(paths)](
                    std::optional<Json>, auto, std::optional<Error>) {
                if (auto self = weak.lock()) {
                    self->uploadFilesFromPath(index + 1, mediaTypes, paths);
                }
            });
}

// Gives a documents path that no running upload is reading. Worked case: with video.mp4 and
// video-1.mp4 both being read, the loop gives video-2.mp4. Only uploads are checked, not whether a
// file already exists.
std::filesystem::path Pelmar::documentsFileNotInUpload(std::string_view stem,
                                                       std::string_view extension) const {
    const auto documents = foundation::Sandbox::documentsDirectory();
    auto path = documents / (std::string(stem) + std::string(extension));
    if (!uploadingHandler_) {
        return path;
    }
    for (int n = 1; uploadingHandler_->isReading(path.string()); ++n) {
        path = documents / (std::string(stem) + "-" + std::to_string(n) + std::string(extension));
    }
    return path;
}

std::pair<std::filesystem::path, std::optional<Error>> Pelmar::copyToDocumentsMovie(
        const std::string& path) const {
    const auto destination = documentsFileNotInUpload("video", ".mp4");
    std::error_code ec;
    // Showing the copy itself again: removing it first would lose the only file.
    if (std::filesystem::equivalent(path, destination, ec)) {
        return {destination, std::nullopt};
    }
    (void)foundation::FileManager::removeItem(destination);
    return {destination, foundation::FileManager::copyItem(path, destination)};
}

void Pelmar::cancelUpload(const std::optional<std::string>& path, bool deleteFile) {
    // The delegate hears the cancel first, with an empty path when none is given. The handler then
    // gets the optional as it is.
    if (auto delegate = uploadingDelegate()) {
        delegate->cancelUpload(path.value_or(""), deleteFile);
    }
    if (uploadingHandler_) {
        uploadingHandler_->cancelUpload(path, deleteFile);
    }
}

void Pelmar::startScreenRecorder(const std::string& appGroup,
                                 const std::optional<std::string>& preferredExtension) {
    auto& defaults = foundation::UserDefaults::standard();
    // The group is saved before the version check, so a later facade's constructor finds it even
    // on systems too old for the broadcast picker.
    defaults.set(kAppGroupDefaultsKey, appGroup);
    defaults.synchronize();
    if (!ui::Device::current().isSystemVersionAtLeast(
                PelmarVideos::kBroadcastPickerSystemVersion)) {
        return;  // older systems only remember the group
    }
    if (videos_) {
        videos_->startScreenRecorder(appGroup, preferredExtension);
    }
}

}  // namespace pelmar
