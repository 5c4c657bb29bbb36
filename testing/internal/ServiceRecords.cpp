/*
 * Saves and loads the emulator's service records (counters, resources with their streams, and
 * upload slots) as one JSON file in the data folder. render builds the JSON of format kFormat,
 * keeping paths inside the folder relative. save writes that text to a ".new" file with fsync,
 * renames it over the records file, then syncs the folder. load gives empty records when no file
 * exists and the folder's "files" subfolder holds nothing. Otherwise it reads the file, and parse
 * checks nesting depth, JSON validity and each field's type, turning every failure into a
 * runtime_error that names the file.
 */
#include "testing/internal/ServiceRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "pelmar/platform/foundation/Json.h"

namespace pelmar::test::internal {

namespace {

// render writes this number, and recordsFrom refuses any other, whether it is missing, not an
// unsigned integer or a different value.
constexpr int kFormat = 1;

// Reverses mediaKindName over the three kinds; an unknown name throws, which fails the whole load.
MediaKind kindNamed(const std::string& name) {
    for (MediaKind kind : {MediaKind::Video, MediaKind::Audio, MediaKind::Image}) {
        if (mediaKindName(kind) == name) {
            return kind;
        }
    }
    throw std::runtime_error("unknown media kind \"" + name + "\"");
}

// The count under `key`: a non-negative integer. Another kind is refused, a floating-point one
// included (converting one out of range would be undefined).
uint64_t countAt(const Json& json, const char* key) {
    // A missing key fails in at(); the Json exception is turned into a runtime_error by parse.
    const Json& value = json.at(key);
    if (!value.is_number_unsigned()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a count");
    }
    return value.get<uint64_t>();
}

// The signed integer under `key`, refused unless it is one that int64_t holds.
int64_t integerAt(const Json& json, const char* key) {
    const Json& value = json.at(key);
    // Unsigned values up to INT64_MAX and any signed integer pass, floating-point ones never:
    // 9223372036854775808 is refused, -5 is accepted.
    const bool fits = value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t{INT64_MAX}
                                                 : value.is_number_integer();
    if (!fits) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a 64-bit integer");
    }
    return value.get<int64_t>();
}

// Files in the data folder are kept relative to it, so that the folder may move; files served
// in place keep their absolute path.
std::string keptPath(const std::filesystem::path& file, const std::filesystem::path& dataDir) {
    // An empty path (no file or cover) is written as an empty string.
    if (file.empty()) {
        return {};
    }
    // With dataDir /d, /d/files/a is kept as "files/a"; /srv/x gives "../srv/x" and is kept as
    // "/srv/x". An empty relative path, when none can be formed, also keeps the path as given.
    const std::filesystem::path relative = file.lexically_relative(dataDir);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    return (inside ? relative : file).string();
}

std::filesystem::path readPath(const Json& value, const std::filesystem::path& dataDir) {
    const std::filesystem::path kept = value.get<std::string>();
    // Relative paths are joined to the data folder given now, not the one the file was written
    // from.
    if (kept.empty() || kept.is_absolute()) {
        return kept;
    }
    return dataDir / kept;
}

Json streamJson(const RecordedStream& stream, const std::filesystem::path& dataDir) {
    return Json{{"token", stream.token},
                {"state", stream.state},
                {"file", keptPath(stream.file, dataDir)},
                {"owns_file", stream.ownsFile},
                {"size", stream.size},
                {"sha256", stream.sha256},
                {"confirmed_at", stream.confirmedAt}};
}

RecordedStream streamFrom(const Json& json, const std::filesystem::path& dataDir) {
    RecordedStream stream;
    // Every field is required and must have the right type; any failure throws and rejects the
    // whole records file.
    stream.token = json.at("token").get<std::string>();
    stream.state = json.at("state").get<std::string>();
    stream.file = readPath(json.at("file"), dataDir);
    stream.ownsFile = json.at("owns_file").get<bool>();
    stream.size = countAt(json, "size");
    stream.sha256 = json.at("sha256").get<std::string>();
    stream.confirmedAt = countAt(json, "confirmed_at");
    return stream;
}

Json resourceJson(const RecordedResource& resource, const std::filesystem::path& dataDir) {
    Json streams = Json::array();
    for (const auto& stream : resource.streams) {
        streams.push_back(streamJson(stream, dataDir));
    }
    return Json{{"kind", mediaKindName(resource.kind)},
                {"app", resource.app},
                {"token", resource.token},
                {"title", resource.title},
                {"description", resource.description},
                {"created", resource.created},
                {"serial", resource.serial},
                {"cover", keptPath(resource.cover, dataDir)},
                {"streams", std::move(streams)}};
}

RecordedResource resourceFrom(const Json& json, const std::filesystem::path& dataDir) {
    RecordedResource resource;
    resource.kind = kindNamed(json.at("kind").get<std::string>());
    resource.app = json.at("app").get<std::string>();
    resource.token = json.at("token").get<std::string>();
    resource.title = json.at("title").get<std::string>();
    resource.description = json.at("description").get<std::string>();
    resource.created = integerAt(json, "created");
    resource.serial = countAt(json, "serial");
    resource.cover = readPath(json.at("cover"), dataDir);
    // Streams are read in the order they were written.
    for (const Json& stream : json.at("streams")) {
        resource.streams.push_back(streamFrom(stream, dataDir));
    }
    return resource;
}

Json slotJson(const UploadTarget& slot) {
    return Json{{"id", slot.id},       {"app", slot.app},       {"kind", mediaKindName(slot.kind)},
                {"token", slot.token}, {"stream", slot.stream}, {"fields", slot.fields}};
}

UploadTarget slotFrom(const Json& json) {
    UploadTarget slot;
    slot.id = json.at("id").get<std::string>();
    slot.app = json.at("app").get<std::string>();
    slot.kind = kindNamed(json.at("kind").get<std::string>());
    slot.token = json.at("token").get<std::string>();
    slot.stream = json.at("stream").get<std::string>();
    // The fields are copied as JSON and must be an object.
    slot.fields = json.at("fields");
    if (!slot.fields.is_object()) {
        throw std::runtime_error("the fields of upload " + slot.id + " are not an object");
    }
    return slot;
}

ServiceRecords recordsFrom(const Json& json, const std::filesystem::path& dataDir) {
    // operator[] is used only after contains() and is_object() have been checked.
    if (!json.is_object() || !json.contains("format") || !json["format"].is_number_unsigned()
        || json["format"].get<uint64_t>() != kFormat) {
        throw std::runtime_error("not a records object of format " + std::to_string(kFormat));
    }
    ServiceRecords records;
    const Json& counters = json.at("counters");
    records.serials = countAt(counters, "serials");
    records.videos = countAt(counters, "videos");
    records.audios = countAt(counters, "audios");
    records.images = countAt(counters, "images");
    records.streams = countAt(counters, "streams");
    records.uploads = countAt(counters, "uploads");
    for (const Json& item : json.at("resources")) {
        RecordedResource resource = resourceFrom(item, dataDir);
        const std::string token = resource.token;
        // A token seen twice rejects the file.
        if (!records.resources.emplace(token, std::move(resource)).second) {
            throw std::runtime_error("resource " + token + " is recorded twice");
        }
    }
    for (const Json& item : json.at("slots")) {
        UploadTarget slot = slotFrom(item);
        const std::string id = slot.id;
        // Unlike resources, a repeated slot id is not refused: emplace keeps the first slot and
        // drops later ones.
        records.slots.emplace(id, std::move(slot));
    }
    return records;
}

}  // namespace

// The write runs to the end of the text, retrying on EINTR; a zero-byte write counts as failure.
// fsync runs before close, and close's result is always checked. On failure the file may be left
// partial; save removes it.
bool writeDurably(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The 0600 given to open applies only when the file is created and is narrowed by the umask,
    // so the mode is set again on the open file.
    bool ok = ::fchmod(fd, 0600) == 0;  // the owner's only, whatever the umask
    for (size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Returns 0 on success, or the errno of the failed open or fsync; syncing the folder makes a
// rename in it durable.
int syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int failure = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return failure;
}

namespace {

// True only for a directory with at least one entry; any error, including a missing folder, gives
// false.
bool holdsFiles(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error)
           && std::filesystem::directory_iterator(folder, error)
                      != std::filesystem::directory_iterator();
}

}  // namespace

RecordsFile::RecordsFile(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)), path_(dataDir_ / kFileName) {}

ServiceRecords RecordsFile::load() const {
    std::error_code error;
    // An error from exists() (such as a denied lookup) falls through to the refusal below with
    // that error's message.
    if (!std::filesystem::exists(path_, error) && !error) {
        // Stored files without records are refused, so that starting with empty records never
        // happens over them.
        if (holdsFiles(dataDir_ / "files")) {
            throw std::runtime_error("the data folder " + dataDir_.string()
                                     + " holds stored files but no " + kFileName
                                     + "; it is left as it is");
        }
        return {};
    }
    const auto refuse = [&](const std::string& why) {
        return std::runtime_error("cannot read the records " + path_.string() + ": " + why
                                  + "; the data folder is left as it is");
    };
    std::ifstream in(path_, std::ios::binary);
    if (error || !in) {
        throw refuse(error ? error.message() : "cannot open the file");
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() marks a read failure; reaching the end of the file is expected.
    if (in.bad()) {
        throw refuse("cannot read the file");
    }
    // The error from parse is reworded to name the file and to say the folder is left untouched.
    try {
        return parse(text, dataDir_);
    } catch (const std::runtime_error& failure) {
        throw refuse(failure.what());
    }
}

// The depth is checked before parsing so that a deeply nested text never reaches the recursive
// walk.
ServiceRecords RecordsFile::parse(std::string_view text, const std::filesystem::path& dataDir) {
    // The parsed value is copied and walked recursively below, so its depth is bounded first.
    if (!jsonNestsWithin(text)) {
        throw std::runtime_error("nested deeper than " + std::to_string(kMaxJsonNesting)
                                 + " levels");
    }
    // With exceptions off, invalid text yields a discarded value instead of throwing.
    const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        throw std::runtime_error("not valid JSON");
    }
    try {
        return recordsFrom(json, dataDir);
    } catch (const Json::exception& failure) {
        throw std::runtime_error(failure.what());
    }
}

std::string RecordsFile::render(const ServiceRecords& records,
                                const std::filesystem::path& dataDir) {
    Json resources = Json::array();
    // Resources and slots are written in the iteration order of their maps.
    for (const auto& [token, resource] : records.resources) {
        resources.push_back(resourceJson(resource, dataDir));
    }
    Json slots = Json::array();
    for (const auto& [id, slot] : records.slots) {
        slots.push_back(slotJson(slot));
    }
    const Json json{{"format", kFormat},
                    {"counters",
                     {{"serials", records.serials},
                      {"videos", records.videos},
                      {"audios", records.audios},
                      {"images", records.images},
                      {"streams", records.streams},
                      {"uploads", records.uploads}}},
                    {"resources", std::move(resources)},
                    {"slots", std::move(slots)}};
    // Indented by 2 and ended with a newline.
    return json.dump(2) + "\n";
}

bool RecordsFile::save(const ServiceRecords& records) const {
    // The new records reach the disk before they replace the old ones, and the replacement
    // before the change is answered, so a power cut leaves the old records or the new ones,
    // never an empty file. The rename is the commit: from then on a reader or the next start
    // finds the new records, so the change stands even when syncing the folder fails (undoing
    // it in memory alone would bring it back at the next start).
    const std::filesystem::path aside = path_.string() + ".new";
    std::error_code error;
    // On any failure the ".new" file is removed with error_code overloads, whose failures are
    // ignored, and the old records file is left untouched.
    if (!writeDurably(aside, render(records, dataDir_))) {
        std::filesystem::remove(aside, error);
        return false;
    }
    std::filesystem::rename(aside, path_, error);
    if (error) {
        std::filesystem::remove(aside, error);
        return false;
    }
    // A failed folder sync only writes a warning to stderr; save still returns true.
    if (const int reason = syncFolder(dataDir_); reason != 0) {
        std::cerr << "pelmar-service: the records " << path_.string()
                  << " were replaced but their folder could not be synced ("
                  << std::strerror(reason) << "); a power cut may bring back the previous ones\n";
    }
    return true;
}

}  // namespace pelmar::test::internal
