/*
 * Implements the emulated service's operations on in-memory records guarded by one mutex. Each
 * change first copies records_ into `before`, then changes the records and hands its answer to
 * saved(), which writes the records file and puts `before` back when that fails. A new file is
 * moved into dataDir/files through a FileSwap, the folder is synced, the records are saved, and
 * only then is the swap kept. A removal deletes files only after the records without them are
 * written. Token counters live in the records; sessions, uploads_ and debugger reports live only
 * in memory.
 */
#include "testing/internal/ServiceState.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "testing/Sha256.h"
#include "testing/internal/DebuggerBody.h"
#include "testing/internal/TinyJpeg.h"

namespace pelmar::test::internal {

namespace {

// Anything that is neither Video nor Audio is treated as an image here and in the helpers below.
const char* resourceKey(MediaKind kind) {
    return kind == MediaKind::Video ? "video" : kind == MediaKind::Audio ? "audio" : "image";
}

// The key of the stream object in a create answer; seed() reads the new stream's token back
// through it.
const char* streamKey(MediaKind kind) {
    return kind == MediaKind::Video   ? "stream"
           : kind == MediaKind::Audio ? "audio_stream"
                                      : "image_stream";
}

const char* contentTypeOf(MediaKind kind) {
    return kind == MediaKind::Video   ? "video/mp4"
           : kind == MediaKind::Audio ? "audio/aac"
                                      : "image/jpeg";
}

// "videos", "audios" or "images"; used in the "key" paths, e.g. "videos/vid-3".
std::string collection(MediaKind kind) {
    return std::string(resourceKey(kind)) + "s";
}

// Wall-clock seconds since the epoch; stored as a resource's `created`.
int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
}

Answer notFound(const std::string& what) {
    return Answer::failure(404, "unknown " + what);
}

// Opens `path` for a download answer; the answer keeps the descriptor, so a later replacement or
// removal of the file does not disturb a download in progress.
Answer fileAnswer(const std::filesystem::path& path, const char* contentType) {
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Answer::failure(500, "cannot open the stored file");
    }
    auto file = std::make_shared<OpenFile>(fd);

    // The size comes from fstat on the open descriptor, so it matches the file actually being
    // served even if the path is replaced after the open.
    struct stat info {};

    if (fstat(fd, &info) != 0) {
        return Answer::failure(500, "cannot read the stored file");
    }
    Answer answer;
    answer.contentType = contentType;
    answer.file = std::move(file);
    answer.fileSize = static_cast<uint64_t>(info.st_size);
    return answer;
}

// Puts a new file in place of `destination`, keeping the file it replaces aside until the change
// is kept; a change not kept (the destructor) puts the old file back, or removes the new one.
class FileSwap {
public:
    // The old file waits next to the new one, e.g. "files/str-4.bin" is set aside as
    // "files/str-4.bin.old".
    explicit FileSwap(std::filesystem::path destination)
        : destination_(std::move(destination)), aside_(destination_.string() + ".old") {}

    // Rolls back only a successful place() that was never kept: the old file is renamed back over
    // the new one, or the new one is removed when there was no old one; errors are ignored.
    ~FileSwap() {
        std::error_code ignored;
        if (placed_ && !kept_) {
            if (hadOld_) {
                std::filesystem::rename(aside_, destination_, ignored);
            } else {
                std::filesystem::remove(destination_, ignored);
            }
        }
    }

    FileSwap(const FileSwap&) = delete;
    FileSwap& operator=(const FileSwap&) = delete;

    // Moves `source` to the destination; false (nothing changed) when it cannot.
    bool place(const std::filesystem::path& source) {
        std::error_code error;
        // When exists() itself fails, the destination counts as absent and rename() below
        // overwrites whatever is there.
        hadOld_ = std::filesystem::exists(destination_, error);
        if (hadOld_) {
            // The old file is moved aside rather than overwritten, so it can be restored by the
            // failure path below or by the destructor.
            std::filesystem::rename(destination_, aside_, error);
            if (error) {
                return false;
            }
        }
        // On failure the old file goes back and `source` stays where it was, left for the caller
        // to remove.
        std::filesystem::rename(source, destination_, error);
        if (error) {
            if (hadOld_) {
                std::filesystem::rename(aside_, destination_, error);
            }
            return false;
        }
        placed_ = true;
        return true;
    }

    // The change stands: the old file goes.
    void keep() {
        // Setting kept_ even without a placement makes the destructor do nothing from here on.
        kept_ = true;
        if (placed_ && hadOld_) {
            std::error_code ignored;
            std::filesystem::remove(aside_, ignored);
        }
    }

private:
    const std::filesystem::path destination_;
    const std::filesystem::path aside_;
    bool hadOld_ = false;
    bool placed_ = false;
    bool kept_ = false;
};

}  // namespace

// load() may throw; records_ can use recordsFile_ because members are built in declaration order
// and recordsFile_ comes first.
ServiceState::ServiceState(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)), recordsFile_(dataDir_), records_(recordsFile_.load()) {}

// On failure the counters roll back along with everything else, so a token that only appeared in
// the discarded answer can be issued again; the client never received it.
Answer ServiceState::saved(Answer done, ServiceRecords before) {
    if (!recordsFile_.save(records_)) {
        records_ = std::move(before);
        return Answer::failure(500,
                               "cannot write the service records " + recordsFile_.path().string());
    }
    return done;
}

void ServiceState::setStorageBase(std::string base) {
    MutexLock lock(mutex_);
    storageBase_ = std::move(base);
}

void ServiceState::setUploadFields(Json fields) {
    MutexLock lock(mutex_);
    uploadFields_ = std::move(fields);
}

std::string ServiceState::issueSession() {
    MutexLock lock(mutex_);
    // Numbered by how many sessions exist, e.g. the third is "sess-3"; not kept in the records, so
    // a restart counts from "sess-1" again.
    sessions_.push_back("sess-" + std::to_string(sessions_.size() + 1));
    return sessions_.back();
}

bool ServiceState::isSession(const std::string& token) const {
    MutexLock lock(mutex_);
    return std::find(sessions_.begin(), sessions_.end(), token) != sessions_.end();
}

std::vector<std::string> ServiceState::sessionTokens() const {
    MutexLock lock(mutex_);
    return sessions_;
}

ServiceState::Resource* ServiceState::find(MediaKind kind,
                                           const std::string& app,
                                           const std::string& token) {
    // The map is keyed by token alone; a token of another kind or app is treated as unknown, which
    // callers answer with 404.
    auto it = records_.resources.find(token);
    if (it == records_.resources.end() || it->second.kind != kind || it->second.app != app) {
        return nullptr;
    }
    return &it->second;
}

const ServiceState::Resource* ServiceState::find(MediaKind kind,
                                                 const std::string& app,
                                                 const std::string& token) const {
    // Reuses the non-const lookup; nothing is modified through the cast.
    return const_cast<ServiceState*>(this)->find(kind, app, token);
}

// Picks the stream confirmed last (highest confirmedAt), e.g. of confirmedAt 0, 5 and 3 the one
// with 5. With none confirmed it falls back to the first stream; the result is null only when
// there are no streams.
const ServiceState::Stream* ServiceState::defaultStream(const Resource& resource) {
    const Stream* best = nullptr;
    for (const auto& stream : resource.streams) {
        if (stream.confirmedAt != 0 && (!best || stream.confirmedAt > best->confirmedAt)) {
            best = &stream;
        }
    }
    if (!best && !resource.streams.empty()) {
        best = &resource.streams.front();
    }
    return best;
}

Json ServiceState::model(const Resource& resource) {
    const Stream* main = defaultStream(resource);
    Json streams = Json::array();
    for (const auto& stream : resource.streams) {
        streams.push_back({{"token", stream.token},
                           {"state_string", stream.state},
                           {"size", stream.size},
                           {"sha256", stream.sha256}});
    }
    // The resource's state is that of its default stream, "EMPTY" when it has none; duration is
    // always 0.
    Json json{{"token", resource.token},
              {"key", collection(resource.kind) + "/" + resource.token},
              {"title", resource.title},
              {"description", resource.description},
              {"state_string", main ? main->state : "EMPTY"},
              {"created", resource.created},
              {"duration", 0},
              {"streams", std::move(streams)}};
    // Only videos carry default_stream and original_stream; both name the same stream, with ""
    // when there is none, and an empty transcription.
    if (resource.kind == MediaKind::Video) {
        const std::string streamToken = main ? main->token : "";
        json["default_stream"] = {{"token", streamToken}};
        json["original_stream"] = {
                {"token", streamToken},
                {"audio_transcription", {{"words", Json::array()}, {"times", Json::array()}}}};
    }
    return json;
}

Json ServiceState::wrapped(const Resource& resource) {
    if (resource.kind == MediaKind::Video) {
        return model(resource);
    }
    // Videos are answered bare; audios and images sit under "audio" or "image".
    return Json{{resourceKey(resource.kind), model(resource)}};
}

Json ServiceState::issueUpload(Resource& resource, const std::string& stream) {
    UploadTarget target;
    // The id comes from the persisted counter, e.g. "up-7", so an id handed out before a restart
    // is never reused.
    target.id = "up-" + std::to_string(++records_.uploads);
    target.app = resource.app;
    target.kind = resource.kind;
    target.token = resource.token;
    target.stream = stream;
    // Configured fields are used verbatim for every slot. Otherwise the signature is the first 40
    // hex digits of SHA-256 over "id:key", e.g. "up-7:videos/vid-2/str-9".
    if (uploadFields_) {
        target.fields = *uploadFields_;
    } else {
        const std::string key = collection(resource.kind) + "/" + resource.token + "/" + stream;
        target.fields = Json{{"key", key},
                             {"policy", "pelmar-emulator"},
                             {"signature", Sha256::hexOf(target.id + ":" + key).substr(0, 40)}};
    }
    // storageBase_ stays empty until setStorageBase() is called, which leaves the URL relative.
    Json urlData{{"url", storageBase_ + "/upload/" + target.id}, {"fields", target.fields}};
    // The slot is stored in the records; the caller's saved() persists it, so uploadTarget() still
    // finds it after a restart.
    records_.slots[target.id] = std::move(target);
    return urlData;
}

Json ServiceState::createAnswer(Resource& resource, const std::string& stream) {
    Json answer;
    answer[resourceKey(resource.kind)] = model(resource);
    // The new stream is always reported as "EMPTY", since it has no file yet.
    answer[streamKey(resource.kind)] = {{"token", stream}, {"state_string", "EMPTY"}};
    answer["url_data"] = issueUpload(resource, stream);
    return answer;
}

Answer ServiceState::create(MediaKind kind, const std::string& app, const FieldList& params) {
    MutexLock lock(mutex_);
    ServiceRecords before = records_;
    Resource resource;
    resource.kind = kind;
    resource.app = app;
    // A per-kind counter with a per-kind prefix, e.g. the third video is "vid-3".
    uint64_t& count = kind == MediaKind::Video   ? records_.videos
                      : kind == MediaKind::Audio ? records_.audios
                                                 : records_.images;
    const char* prefix = kind == MediaKind::Video   ? "vid-"
                         : kind == MediaKind::Audio ? "aud-"
                                                    : "img-";
    resource.token = prefix + std::to_string(++count);
    resource.created = nowSeconds();
    // The serial counter is shared with confirmations; index() sorts by it, so it fixes creation
    // order.
    resource.serial = ++records_.serials;
    if (const std::string* title = findField(params, "title")) {
        resource.title = *title;
    }
    if (const std::string* description = findField(params, "description")) {
        resource.description = *description;
    }
    Stream stream;
    stream.token = "str-" + std::to_string(++records_.streams);
    resource.streams.push_back(stream);
    // createAnswer() is given the stored copy, so the upload slot names the resource actually
    // kept; `stream` was copied into the resource and its token is still readable.
    Resource& stored = records_.resources[resource.token] = std::move(resource);
    Answer answer = Answer::json(200, createAnswer(stored, stream.token));
    // When saving fails, the answer, including its upload URL, is dropped and the slot disappears
    // with the restored records.
    return saved(std::move(answer), std::move(before));
}

// Only videos can take more streams. A new stream becomes the default only once it is confirmed,
// unless none is confirmed yet and it is the first.
Answer ServiceState::createStream(const std::string& app, const std::string& token) {
    MutexLock lock(mutex_);
    Resource* resource = find(MediaKind::Video, app, token);
    if (!resource) {
        return notFound("video");
    }
    ServiceRecords before = records_;
    Stream stream;
    stream.token = "str-" + std::to_string(++records_.streams);
    resource->streams.push_back(stream);
    Answer answer = Answer::json(200, createAnswer(*resource, stream.token));
    return saved(std::move(answer), std::move(before));
}

Answer ServiceState::index(MediaKind kind, const std::string& app) const {
    MutexLock lock(mutex_);
    std::vector<const Resource*> found;
    for (const auto& [token, resource] : records_.resources) {
        if (resource.kind == kind && resource.app == app) {
            found.push_back(&resource);
        }
    }
    // Sorted by serial because the token-keyed map orders lexicographically ("vid-10" before
    // "vid-2").
    std::sort(found.begin(), found.end(),
              [](const Resource* a, const Resource* b) { return a->serial < b->serial; });
    Json list = Json::array();
    for (const Resource* resource : found) {
        list.push_back(model(*resource));
    }
    return Answer::json(200, list);
}

Answer ServiceState::get(MediaKind kind, const std::string& app, const std::string& token) const {
    MutexLock lock(mutex_);
    const Resource* resource = find(kind, app, token);
    if (!resource) {
        return notFound(resourceKey(kind));
    }
    return Answer::json(200, wrapped(*resource));
}

Answer ServiceState::update(MediaKind kind,
                            const std::string& app,
                            const std::string& token,
                            const std::string& stream,
                            const FieldList& params) {
    MutexLock lock(mutex_);
    Resource* resource = find(kind, app, token);
    if (!resource) {
        return notFound(resourceKey(kind));
    }
    // A non-empty stream only has to exist; the title and description below always apply to the
    // resource.
    if (!stream.empty()
        && std::none_of(resource->streams.begin(), resource->streams.end(),
                        [&](const Stream& s) { return s.token == stream; })) {
        return notFound("stream");
    }
    ServiceRecords before = records_;
    if (const std::string* title = findField(params, "title")) {
        resource->title = *title;
    }
    if (const std::string* description = findField(params, "description")) {
        resource->description = *description;
    }
    return saved(Answer::json(200, model(*resource)), std::move(before));
}

void ServiceState::removeFiles(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::error_code ignored;
        // Empty entries stand for streams that do not own a file or for a missing cover.
        if (!file.empty()) {
            std::filesystem::remove(file, ignored);
        }
    }
}

Answer ServiceState::remove(MediaKind kind,
                            const std::string& app,
                            const std::string& token,
                            const std::string& stream) {
    MutexLock lock(mutex_);
    Resource* resource = find(kind, app, token);
    if (!resource) {
        return notFound(resourceKey(kind));
    }
    // The files go only once the records without them are written.
    const auto ownedFile = [](const Stream& s) {
        // Files served in place (seeded ones, ownsFile false) are never deleted.
        return s.ownsFile ? s.file : std::filesystem::path();
    };
    std::vector<std::filesystem::path> files;
    ServiceRecords before = records_;
    if (stream.empty()) {
        for (const auto& s : resource->streams) {
            files.push_back(ownedFile(s));
        }
        files.push_back(resource->cover);
        // The erase invalidates `resource`; from here on only `token` and the collected paths are
        // used.
        records_.resources.erase(token);
        Answer answer = saved(Answer::json(200, Json{{"deleted", true}, {"token", token}}),
                              std::move(before));
        // A failed save leaves both the records and the files as they were. A file that cannot be
        // removed after a successful save stays on the disk unnoticed.
        if (answer.status == 200) {
            removeFiles(files);
        }
        return answer;
    }
    auto it = std::find_if(resource->streams.begin(), resource->streams.end(),
                           [&](const Stream& s) { return s.token == stream; });
    if (it == resource->streams.end()) {
        return notFound("stream");
    }
    files.push_back(ownedFile(*it));
    // The owned file was captured before the erase invalidates `it`.
    resource->streams.erase(it);
    Answer answer =
            saved(Answer::json(200, Json{{"deleted", true}, {"token", token}, {"stream", stream}}),
                  std::move(before));
    if (answer.status == 200) {
        removeFiles(files);
    }
    return answer;
}

Answer ServiceState::confirm(MediaKind kind,
                             const std::string& app,
                             const std::string& token,
                             const std::string& stream) {
    MutexLock lock(mutex_);
    Resource* resource = find(kind, app, token);
    if (!resource) {
        return notFound(resourceKey(kind));
    }
    // Audios and images have one stream, confirmed through the resource itself.
    auto it = stream.empty() ? resource->streams.begin()
                             : std::find_if(resource->streams.begin(), resource->streams.end(),
                                            [&](const Stream& s) { return s.token == stream; });
    if (it == resource->streams.end()) {
        return notFound("stream");
    }
    // Confirmation needs a stored file, from an upload or from seed().
    if (it->file.empty()) {
        return Answer::failure(409, "no file has been uploaded for stream " + it->token);
    }
    // Repeating a confirmation saves nothing and keeps confirmedAt, so the default stream does not
    // change.
    if (it->state == "READY") {
        return Answer::json(200, wrapped(*resource));  // nothing changes
    }
    ServiceRecords before = records_;
    it->state = "READY";
    // Taken from the shared serial counter, so a later confirmation always outranks an earlier one
    // in defaultStream().
    it->confirmedAt = ++records_.serials;
    return saved(Answer::json(200, wrapped(*resource)), std::move(before));
}

Answer ServiceState::recorderSubmit(const std::string& app,
                                    const std::string& token,
                                    const std::string& stream) const {
    MutexLock lock(mutex_);
    const Resource* resource = find(MediaKind::Video, app, token);
    if (!resource) {
        return notFound("video");
    }
    // Read-only: it only checks that the stream belongs to the video and returns the video's
    // model.
    if (std::none_of(resource->streams.begin(), resource->streams.end(),
                     [&](const Stream& s) { return s.token == stream; })) {
        return notFound("stream");
    }
    return Answer::json(200, model(*resource));
}

Answer ServiceState::attachCover(const std::string& app,
                                 const std::string& token,
                                 const std::string& stream,
                                 std::string jpeg) {
    MutexLock lock(mutex_);
    Resource* resource = find(MediaKind::Video, app, token);
    if (!resource) {
        return notFound("video");
    }
    // The stream is only checked to exist; the cover belongs to the video, and one file per video
    // token is replaced on each attach.
    if (std::none_of(resource->streams.begin(), resource->streams.end(),
                     [&](const Stream& s) { return s.token == stream; })) {
        return notFound("stream");
    }
    if (jpeg.empty()) {
        return Answer::failure(400, "empty cover");
    }
    // Written aside and renamed over the old one, so a download of the old cover goes on; the
    // old one comes back when the records cannot be written.
    const std::filesystem::path cover = dataDir_ / "files" / (token + ".cover.jpg");
    const std::filesystem::path aside = cover.string() + ".new";
    // The cover is on the disk under its name before the records name it.
    FileSwap swap(cover);
    // Order: the bytes are written durably aside, moved into place with the old cover set aside,
    // and the folder is synced. When the sync fails, the swap's destructor restores the old cover;
    // the removal here handles a leftover aside file when writing or placing failed.
    if (!writeDurably(aside, jpeg) || !swap.place(aside) || syncFolder(cover.parent_path()) != 0) {
        std::error_code ignored;
        std::filesystem::remove(aside, ignored);
        return Answer::failure(500, "cannot store the cover");
    }
    ServiceRecords before = records_;
    resource->cover = cover;
    Answer answer = saved(
            Answer::json(200,
                         Json{{"token", token}, {"stream", stream}, {"cover_size", jpeg.size()}}),
            std::move(before));
    if (answer.status == 200) {
        // keep() deletes the old cover. If the save failed, the swap's destructor puts the old
        // cover back or removes the new one, matching the restored records.
        swap.keep();
    }
    return answer;
}

Answer ServiceState::thumbnail(const std::string& app, const std::string& token) const {
    MutexLock lock(mutex_);
    const Resource* resource = find(MediaKind::Video, app, token);
    if (!resource) {
        return notFound("video");
    }
    // Without an attached cover, a built-in tiny JPEG is served from the body instead of a file.
    if (!resource->cover.empty()) {
        return fileAnswer(resource->cover, "image/jpeg");
    }
    Answer answer;
    answer.contentType = "image/jpeg";
    answer.body = std::string(tinyJpeg());
    return answer;
}

Answer ServiceState::download(MediaKind kind,
                              const std::string& app,
                              const std::string& token) const {
    MutexLock lock(mutex_);
    const Resource* resource = find(kind, app, token);
    if (!resource) {
        return notFound(resourceKey(kind));
    }
    // Only the default stream is served. A newer stream that is uploaded but unconfirmed does not
    // displace the confirmed one; with none confirmed, the first stream is rarely READY and the
    // answer is 404.
    const Stream* stream = defaultStream(*resource);
    if (!stream || stream->state != "READY" || stream->file.empty()) {
        return Answer::failure(404, "no confirmed file for " + token);
    }
    return fileAnswer(stream->file, contentTypeOf(kind));
}

std::optional<UploadTarget> ServiceState::uploadTarget(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = records_.slots.find(id);
    if (it == records_.slots.end()) {
        return std::nullopt;
    }
    // A copy, so the caller can use the slot without holding the lock.
    return it->second;
}

Answer ServiceState::storeUpload(const UploadTarget& target,
                                 StoredUpload record,
                                 const std::filesystem::path& incomingFile) {
    MutexLock lock(mutex_);
    Resource* resource = find(target.kind, target.app, target.token);
    Stream* stream = nullptr;
    if (resource) {
        for (auto& s : resource->streams) {
            if (s.token == target.stream) {
                stream = &s;
            }
        }
    }
    std::error_code error;
    // The slot can outlive its resource or stream after a remove(); the received file is then
    // deleted.
    if (!stream) {
        std::filesystem::remove(incomingFile, error);
        return Answer::failure(404, "the stream of this upload no longer exists");
    }
    // Named by stream token, e.g. "files/str-9.bin", so a second upload to the same stream
    // replaces the first through the swap.
    const std::filesystem::path destination = dataDir_ / "files" / (target.stream + ".bin");
    // The file's bytes were synced when it was received; its new name is on the disk before the
    // records name it.
    FileSwap swap(destination);
    if (!swap.place(incomingFile)) {
        std::filesystem::remove(incomingFile, error);
        return Answer::failure(500, "cannot store the uploaded file");
    }
    if (syncFolder(destination.parent_path()) != 0) {
        // The incoming file has already been moved; the swap's destructor puts back the previous
        // file, or removes the new one.
        return Answer::failure(500, "cannot store the uploaded file");
    }
    ServiceRecords before = records_;
    stream->file = destination;
    stream->ownsFile = true;
    stream->size = record.size;
    stream->sha256 = record.sha256;
    // A new file undoes any earlier confirmation: the stream is VERIFIED, not READY, and
    // confirmedAt goes back to 0 until confirm() runs again.
    stream->state = "VERIFIED";
    stream->confirmedAt = 0;
    record.storedFile = destination;
    Answer answer = saved(Answer::json(201, Json{{"upload", target.id},
                                                 {"size", record.size},
                                                 {"sha256", record.sha256}}),
                          std::move(before));
    // uploads_ records only uploads whose records were written, and only for this run.
    if (answer.status == 201) {
        swap.keep();
        uploads_.push_back(record);
    }
    return answer;
}

std::vector<StoredUpload> ServiceState::uploads() const {
    MutexLock lock(mutex_);
    return uploads_;
}

void ServiceState::addDebugReport(std::string appToken, std::string body, std::string error) {
    MutexLock lock(mutex_);
    debugReportBytes_ += body.size();
    debugReports_.push_back(
            DebugReport{std::move(appToken), std::move(body), std::nullopt, std::move(error)});
    // Oldest reports go first until both the count and the total body bytes are within their caps;
    // a single body larger than the byte cap would leave no report.
    while (debugReports_.size() > ServiceEmulator::kMaxDebugReports
           || debugReportBytes_ > ServiceEmulator::kMaxDebugReportsBytes) {
        debugReportBytes_ -= debugReports_.front().body.size();
        debugReports_.pop_front();
    }
}

std::vector<DebugReport> ServiceState::debugReports() const {
    std::vector<DebugReport> reports;
    {
        MutexLock lock(mutex_);
        // Copied under the lock and decoded after it is released, so decoding does not hold up
        // other operations; only accepted reports, those with an empty error, are decoded.
        reports.assign(debugReports_.begin(), debugReports_.end());
    }
    for (auto& report : reports) {
        if (report.error.empty()) {
            report.events = decodeDebuggerBody(report.body).events;
        }
    }
    return reports;
}

std::optional<Json> ServiceState::resourceJson(const std::string& token) const {
    MutexLock lock(mutex_);
    // Looked up by token alone, whatever its kind or app.
    auto it = records_.resources.find(token);
    if (it == records_.resources.end()) {
        return std::nullopt;
    }
    return model(it->second);
}

SeededResource ServiceState::seed(MediaKind kind,
                                  const std::string& app,
                                  const std::filesystem::path& file) {
    // create() has already saved the empty resource under its own lock, which is released before
    // the lock below is taken.
    const Answer created = create(kind, app, {});
    const Json answer = Json::parse(created.body);
    SeededResource seeded{answer[resourceKey(kind)]["token"].get<std::string>(),
                          answer[streamKey(kind)]["token"].get<std::string>()};
    MutexLock lock(mutex_);
    ServiceRecords before = records_;
    Resource& resource = records_.resources.at(seeded.token);
    Stream& stream = resource.streams.front();
    std::error_code error;
    // The file is recorded with an absolute path and served in place; ownsFile false means
    // remove() never deletes it, and its sha256 stays empty.
    stream.file = std::filesystem::absolute(file, error);
    stream.ownsFile = false;
    stream.size = std::filesystem::file_size(file, error);
    stream.state = "READY";
    stream.confirmedAt = ++records_.serials;
    // Only this second change is undone before throwing; the resource from create() stays
    // recorded.
    if (!recordsFile_.save(records_)) {
        records_ = std::move(before);
        throw std::runtime_error("cannot write the service records "
                                 + recordsFile_.path().string());
    }
    return seeded;
}

}  // namespace pelmar::test::internal
