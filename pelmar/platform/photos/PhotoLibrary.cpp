/*
 * Keeps the photo library as an immutable LibraryState snapshot behind a mutex: each change copies
 * the current state, edits the copy and swaps it in. commit then writes the state to a JSON
 * manifest in the library folder and notifies the observers on a serial change queue. open loads a
 * manifest back, resolving relative paths against its folder and probing every file.
 * performChanges runs caller code on the change queue with a thread-local PendingChanges for
 * change requests to fill, and applyLocked applies them all or none. Authorization is simulated: a
 * preset answer becomes the status on the first request or change.
 */
#include "pelmar/platform/photos/PhotoLibrary.h"

#include <chrono>
#include <fstream>
#include <future>

#include "pelmar/platform/dispatch/Queue.h"
#include "pelmar/platform/foundation/Json.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/photos/AssetChangeRequest.h"
#include "pelmar/platform/photos/internal/MediaProbe.h"
#include "pelmar/platform/photos/internal/PendingChanges.h"

namespace pelmar::photos {

namespace {

// Points at the pending changes only while performChanges runs the caller's block on the change
// queue thread; currentChanges returns null everywhere else.
thread_local PhotoLibrary::PendingChanges* tCurrentChanges = nullptr;

bool hasAccess(AuthorizationStatus status) {
    // Limited access counts as access, as Authorized does.
    return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Limited;
}

Error photosError(long code, std::string message) {
    return Error{std::string(kPhotosErrorDomain), code, std::move(message)};
}

// Seconds since the Unix epoch as a double, fractions included; asset creation and modification
// dates use this form.
double nowSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string identifierFor(int64_t number) {
    // For example 7 gives "asset-7"; open and the identifier counter both rely on this form.
    return "asset-" + std::to_string(number);
}

Json assetToJson(const Asset& a, const std::filesystem::path& folder) {
    const auto& p = a.properties();
    Json j;
    j["id"] = p.localIdentifier;
    // A file inside the folder is stored relative to it, as /lib/a.jpg under /lib becomes "a.jpg".
    // A path that leaves the folder, like /tmp/x.jpg giving "../tmp/x.jpg", or an empty result,
    // keeps the full path, which open reads back as absolute.
    auto relative = [&](const std::filesystem::path& file) {
        const auto rel = file.lexically_relative(folder);
        return (!rel.empty() && *rel.begin() != "..") ? rel.string() : file.string();
    };
    j["file"] = relative(p.file);
    j["mediaType"] = static_cast<int>(p.mediaType);
    j["subtypes"] = p.mediaSubtypes;
    j["width"] = p.pixelWidth;
    j["height"] = p.pixelHeight;
    j["duration"] = p.duration;
    if (p.creationDate) {
        j["created"] = *p.creationDate;
    }
    if (p.modificationDate) {
        j["modified"] = *p.modificationDate;
    }
    if (p.location) {
        j["location"] = {p.location->latitude, p.location->longitude};
    }
    j["favorite"] = p.isFavorite;
    if (p.pairedVideo) {
        j["paired"] = relative(*p.pairedVideo);
    }
    // Written only when true; open's default of false reads a missing key back the same.
    if (p.inCloud) {
        j["cloud"] = true;
    }
    j["revision"] = p.revision;
    return j;
}

}  // namespace

PhotoLibrary::PhotoLibrary()
    : state_(std::make_shared<LibraryState>()),
      changeQueue_(dispatch::Queue::serial("pelmar.photos.changes")) {}

PhotoLibrary& PhotoLibrary::shared() {
    // Allocated once and never deleted, so the shared library stays valid through program exit.
    static PhotoLibrary* library = new PhotoLibrary();
    return *library;
}

PhotoLibrary::PendingChanges* PhotoLibrary::currentChanges() {
    return tCurrentChanges;
}

AuthorizationStatus PhotoLibrary::authorizationStatus() {
    auto& self = shared();
    MutexLock lock(self.mutex_);
    return self.status_;
}

// Counts the request and settles a NotDetermined status to the preset answer, while a status
// already settled is kept. The handler gets the value read under the lock and is always called
// later on the global queue, never inline.
void PhotoLibrary::requestAuthorization(std::function<void(AuthorizationStatus)> handler) {
    auto& self = shared();
    AuthorizationStatus answer;
    {
        MutexLock lock(self.mutex_);
        ++self.requests_;
        if (self.status_ == AuthorizationStatus::NotDetermined) {
            self.status_ = self.answer_;
        }
        answer = self.status_;
    }
    dispatch::Queue::global()->async([handler = std::move(handler), answer] {
        if (handler) {
            handler(answer);
        }
    });
}

// Returns every setting to its start: no assets or observers, status NotDetermined with Authorized
// as the answer, incremental changes, identifiers from 1. Passing no folder makes folder() fall
// back to the sandbox.
void PhotoLibrary::reset(std::optional<std::filesystem::path> folder) {
    MutexLock lock(mutex_);
    state_ = std::make_shared<LibraryState>();
    folder_ = std::move(folder);
    status_ = AuthorizationStatus::NotDetermined;
    answer_ = AuthorizationStatus::Authorized;
    requests_ = 0;
    incremental_ = true;
    nextIdentifier_ = 1;
    observers_.clear();
}

std::filesystem::path PhotoLibrary::folder() const {
    {
        MutexLock lock(mutex_);
        if (folder_) {
            return *folder_;
        }
    }
    // Found without the lock held: the sandbox may log, and a log sink may call in here.
    return foundation::Sandbox::privateRoot() / "PhotoLibrary";
}

// Builds the new state aside and takes the lock only at the end, so any error leaves the current
// state and folder untouched. A folder without a manifest opens as an empty library.
std::optional<Error> PhotoLibrary::open(const std::filesystem::path& folder) {
    auto next = std::make_shared<LibraryState>();
    int64_t highest = 0;
    const auto manifest = folder / kManifestName;
    std::error_code ec;
    if (std::filesystem::exists(manifest, ec)) {
        // The size is checked before parsing, so an oversized manifest is never read.
        if (std::filesystem::file_size(manifest, ec) > kMaxManifestBytes) {
            return photosError(kPhotosErrorInvalidResource,
                               "manifest too large: " + manifest.string());
        }
        std::ifstream in(manifest);
        // Parsing without exceptions gives a discarded value for malformed JSON, caught by the
        // check below.
        const Json j = Json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (j.is_discarded() || !j.is_object()) {
            return photosError(kPhotosErrorInvalidResource,
                               "unreadable manifest: " + manifest.string());
        }
        auto resolve = [&](const std::string& name) {
            const std::filesystem::path path(name);
            return path.is_absolute() ? path : folder / path;
        };
        // One bad asset entry, or a file the probe rejects, fails the whole open.
        for (const Json& a : j.value("assets", Json::array())) {
            if (!a.is_object() || !a.contains("file") || !a["file"].is_string()) {
                return photosError(kPhotosErrorInvalidResource, "manifest asset without a file");
            }
            Asset::Properties p;
            p.file = resolve(a["file"].get<std::string>());
            p.localIdentifier = a.value("id", std::string());
            if (p.localIdentifier.empty()) {
                // Entries without an id take 100000 plus a running count, so the first becomes
                // "asset-100001".
                p.localIdentifier = identifierFor(++highest + 100000);
            }
            const auto probe = internal::probeMedia(p.file);
            if (probe.error) {
                return probe.error;
            }
            // A media type in the manifest wins over the probe's, but sizes and duration always
            // come from the file itself.
            p.mediaType = static_cast<AssetMediaType>(
                    a.value("mediaType", static_cast<int>(probe.facts.mediaType)));
            p.pixelWidth = probe.facts.pixelWidth;
            p.pixelHeight = probe.facts.pixelHeight;
            p.duration = probe.facts.duration;
            p.mediaSubtypes = a.value("subtypes", 0u);
            if (a.contains("created") && a["created"].is_number()) {
                p.creationDate = a["created"].get<double>();
            }
            if (a.contains("modified") && a["modified"].is_number()) {
                p.modificationDate = a["modified"].get<double>();
            }
            if (a.contains("location") && a["location"].is_array() && a["location"].size() == 2) {
                p.location =
                        Location{a["location"][0].get<double>(), a["location"][1].get<double>()};
            }
            p.isFavorite = a.value("favorite", false);
            if (a.contains("paired") && a["paired"].is_string()) {
                p.pairedVideo = resolve(a["paired"].get<std::string>());
            }
            p.inCloud = a.value("cloud", false);
            p.revision = a.value("revision", int64_t{0});
            next->assets.push_back(std::make_shared<Asset>(std::move(p)));
        }
        // Album entries are not validated; missing fields default to empty.
        for (const Json& al : j.value("albums", Json::array())) {
            AssetCollection::Properties p;
            p.localIdentifier = al.value("id", std::string());
            p.localizedTitle = al.value("title", std::string());
            p.type = AssetCollectionType::Album;
            p.subtype = AssetCollectionSubtype::AlbumRegular;
            p.members = al.value("assets", std::vector<std::string>());
            next->albums.push_back(std::make_shared<AssetCollection>(std::move(p)));
        }
    }
    MutexLock lock(mutex_);
    folder_ = folder;
    state_ = next;
    // Identifiers the library makes must not meet those the manifest holds.
    nextIdentifier_ = static_cast<int64_t>(next->assets.size() + next->albums.size()) + 1;
    auto taken = [&](const std::string& id) {
        for (const auto& a : next->assets) {
            if (a->localIdentifier() == id) {
                return true;
            }
        }
        for (const auto& a : next->albums) {
            if (a->localIdentifier() == id) {
                return true;
            }
        }
        return false;
    };
    while (taken(identifierFor(nextIdentifier_))
           || taken("album-" + std::to_string(nextIdentifier_))) {
        ++nextIdentifier_;
    }
    return std::nullopt;
}

// The caller holds mutex_; each call uses the counter's value and then advances it.
std::string PhotoLibrary::newIdentifierLocked() {
    return identifierFor(nextIdentifier_++);
}

// The identifier is used up even if no asset ever takes it.
std::string PhotoLibrary::reserveIdentifier() {
    MutexLock lock(mutex_);
    return newIdentifierLocked();
}

void PhotoLibrary::setAuthorizationStatus(AuthorizationStatus status) {
    MutexLock lock(mutex_);
    status_ = status;
}

void PhotoLibrary::setAuthorizationAnswer(AuthorizationStatus answer) {
    MutexLock lock(mutex_);
    answer_ = answer;
}

int PhotoLibrary::authorizationRequestCount() const {
    MutexLock lock(mutex_);
    return requests_;
}

void PhotoLibrary::setIncrementalChanges(bool incremental) {
    MutexLock lock(mutex_);
    incremental_ = incremental;
}

std::shared_ptr<const LibraryState> PhotoLibrary::state() const {
    MutexLock lock(mutex_);
    // Callers keep this snapshot, which stays consistent even after a later change swaps state_.
    return state_;
}

// Linear search of the current snapshot; null when no asset has the identifier.
AssetPtr PhotoLibrary::asset(const std::string& localIdentifier) const {
    const auto s = state();
    for (const auto& a : s->assets) {
        if (a->localIdentifier() == localIdentifier) {
            return a;
        }
    }
    return nullptr;
}

// The list holds weak pointers, so registering does not keep an observer alive.
void PhotoLibrary::registerChangeObserver(
        const std::shared_ptr<PhotoLibraryChangeObserver>& observer) {
    MutexLock lock(mutex_);
    observers_.push_back(observer);
}

void PhotoLibrary::unregisterChangeObserver(const PhotoLibraryChangeObserver* observer) {
    MutexLock lock(mutex_);
    // Also prunes observers that have already been destroyed.
    std::erase_if(observers_, [&](const auto& weak) {
        auto strong = weak.lock();
        return !strong || strong.get() == observer;
    });
}

// Writes to a ".new" file and renames it over the manifest, so the manifest is replaced whole. A
// failed write returns with the old manifest kept; errors from creating the folder or renaming are
// ignored.
void PhotoLibrary::saveManifest(const LibraryState& state, const std::filesystem::path& folder) {
    Json j;
    j["assets"] = Json::array();
    for (const auto& a : state.assets) {
        j["assets"].push_back(assetToJson(*a, folder));
    }
    j["albums"] = Json::array();
    for (const auto& al : state.albums) {
        j["albums"].push_back({{"id", al->localIdentifier()},
                               {"title", al->localizedTitle().value_or("")},
                               {"assets", al->members()}});
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto temporary = folder / (std::string(kManifestName) + ".new");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << j.dump(1);
        if (!out) {
            return;
        }
    }
    std::filesystem::rename(temporary, folder / kManifestName, ec);
}

// Publishes `next` (already the library's state) to the observers, in order, on the change queue.
void PhotoLibrary::commit(std::shared_ptr<const LibraryState> next) {
    std::vector<std::shared_ptr<PhotoLibraryChangeObserver>> observers;
    bool incremental;
    std::filesystem::path folder;
    {
        MutexLock lock(mutex_);
        // Only observers still alive are collected, under the lock; folder() is called after it is
        // released because folder() takes the lock itself.
        for (const auto& weak : observers_) {
            if (auto strong = weak.lock()) {
                observers.push_back(std::move(strong));
            }
        }
        incremental = incremental_;
    }
    folder = this->folder();
    saveManifest(*next, folder);
    PhotoLibraryChange change(next, incremental);
    // The queued notification captures only weak references, and the strong ones are dropped
    // before it is sent, so a queued change keeps no observer alive.
    std::vector<std::weak_ptr<PhotoLibraryChangeObserver>> weakObservers(observers.begin(),
                                                                         observers.end());
    observers.clear();
    auto notify = [weakObservers = std::move(weakObservers), change] {
        for (const auto& weak : weakObservers) {
            if (auto observer = weak.lock()) {
                observer->photoLibraryDidChange(change);
            }
        }
    };
    // On the change queue, as inside performChanges, observers are told at once, before that
    // block's completion runs.
    if (dispatch::Queue::current() == changeQueue_) {
        notify();
    } else {
        changeQueue_->async(std::move(notify));
    }
}

PhotoLibrary::AddResult PhotoLibrary::addAsset(const NewAsset& request) {
    // Probing happens before the lock; a rejected file returns an empty identifier with the
    // probe's error and changes nothing.
    const auto probe = internal::probeMedia(request.file);
    if (probe.error) {
        return {"", probe.error};
    }
    std::shared_ptr<const LibraryState> next;
    std::string id;
    // The folder is found before the lock, since folder() takes the lock.
    const auto folder = request.copyIntoLibrary ? this->folder() : std::filesystem::path();
    {
        MutexLock lock(mutex_);
        id = newIdentifierLocked();
        Asset::Properties p;
        p.localIdentifier = id;
        p.file = request.file;
        if (request.copyIntoLibrary) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            // The copy is named by identifier plus the original extension, like "asset-4.jpg". A
            // failed copy returns an error, but the identifier is already used.
            p.file = folder / (id + request.file.extension().string());
            if (!std::filesystem::copy_file(request.file, p.file,
                                            std::filesystem::copy_options::overwrite_existing,
                                            ec)) {
                return {"",
                        photosError(kPhotosErrorFileWrite,
                                    "cannot copy " + request.file.string() + ": " + ec.message())};
            }
        }
        // An Unknown media type in the request means the probe decides.
        p.mediaType = request.mediaType == AssetMediaType::Unknown ? probe.facts.mediaType
                                                                   : request.mediaType;
        p.mediaSubtypes = request.mediaSubtypes;
        p.pixelWidth = probe.facts.pixelWidth;
        p.pixelHeight = probe.facts.pixelHeight;
        p.duration = probe.facts.duration;
        p.creationDate = request.creationDate;
        p.location = request.location;
        p.isFavorite = request.isFavorite;
        p.pairedVideo = request.pairedVideo;
        p.inCloud = request.inCloud;
        // Copy-on-write: readers holding the old snapshot never see this edit.
        auto s = std::make_shared<LibraryState>(*state_);
        s->assets.push_back(std::make_shared<Asset>(std::move(p)));
        state_ = s;
        next = s;
    }
    commit(next);
    return {id, std::nullopt};
}

// The edit runs under the lock on a copy; if it returns false the copy is dropped, and there is no
// manifest write or notification.
bool PhotoLibrary::mutate(const std::function<bool(LibraryState&)>& edit) {
    std::shared_ptr<const LibraryState> next;
    {
        MutexLock lock(mutex_);
        auto s = std::make_shared<LibraryState>(*state_);
        if (!edit(*s)) {
            return false;
        }
        state_ = s;
        next = s;
    }
    commit(next);
    return true;
}

bool PhotoLibrary::removeAsset(const std::string& localIdentifier) {
    return mutate([&](LibraryState& s) {
        // Removes every asset with that identifier; false when none matched.
        return std::erase_if(
                       s.assets,
                       [&](const AssetPtr& a) { return a->localIdentifier() == localIdentifier; })
               > 0;
    });
}

bool PhotoLibrary::updateAsset(const std::string& localIdentifier,
                               const std::function<void(Asset::Properties&)>& edit) {
    const auto current = asset(localIdentifier);
    if (!current) {
        return false;
    }
    // The edit runs without the lock: it is the caller's code.
    Asset::Properties edited = current->properties();
    edit(edited);
    edited.localIdentifier = current->localIdentifier();
    edited.file = current->file();
    edited.revision = current->revision() + 1;
    return mutate([&](LibraryState& s) {
        for (auto& a : s.assets) {
            if (a->localIdentifier() == localIdentifier) {
                a = std::make_shared<Asset>(edited);
                return true;
            }
        }
        return false;
    });
}

std::string PhotoLibrary::addAlbum(std::string title, std::vector<std::string> members) {
    std::string id;
    {
        MutexLock lock(mutex_);
        // Albums draw from the asset counter, so a counter at 5 gives "album-5" and the next asset
        // becomes "asset-6".
        id = "album-" + std::to_string(nextIdentifier_++);
    }
    mutate([&](LibraryState& s) {
        s.albums.push_back(std::make_shared<AssetCollection>(AssetCollection::Properties{
                id, std::move(title), AssetCollectionType::Album,
                AssetCollectionSubtype::AlbumRegular, std::move(members)}));
        return true;
    });
    return id;
}

bool PhotoLibrary::setAlbumMembers(const std::string& albumIdentifier,
                                   std::vector<std::string> members) {
    return mutate([&](LibraryState& s) {
        for (auto& album : s.albums) {
            if (album->localIdentifier() == albumIdentifier) {
                // Collections are shared immutably between snapshots, so the album is replaced
                // with a new one rather than edited.
                album = std::make_shared<AssetCollection>(AssetCollection::Properties{
                        album->localIdentifier(), album->localizedTitle(),
                        album->assetCollectionType(), album->assetCollectionSubtype(),
                        std::move(members)});
                return true;
            }
        }
        return false;
    });
}

// Applies all recorded changes to a copy or none: any failure deletes the files copied so far and
// returns without touching state_. The caller holds the lock and must commit afterwards.
std::optional<Error> PhotoLibrary::applyLocked(PendingChanges& changes,
                                               const std::filesystem::path& folder) {
    auto s = std::make_shared<LibraryState>(*state_);
    std::vector<std::filesystem::path> copied;
    auto undoCopies = [&] {
        std::error_code ec;
        for (const auto& file : copied) {
            std::filesystem::remove(file, ec);
        }
    };
    for (const auto& request : changes.requests) {
        if (request->create_) {
            const auto probe = internal::probeMedia(*request->file_);
            // A created file must probe as the kind the request asked for; a movie given as a
            // picture is refused.
            if (probe.error || probe.facts.mediaType != request->kind_) {
                undoCopies();
                return probe.error ? *probe.error
                                   : photosError(kPhotosErrorInvalidResource,
                                                 std::string("not a ")
                                                         + (request->kind_ == AssetMediaType::Video
                                                                    ? "movie"
                                                                    : "picture")
                                                         + ": " + request->file_->string());
            }
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            Asset::Properties p;
            p.localIdentifier = request->localIdentifier_;
            p.file = folder / (p.localIdentifier + request->file_->extension().string());
            if (!std::filesystem::copy_file(*request->file_, p.file,
                                            std::filesystem::copy_options::overwrite_existing,
                                            ec)) {
                undoCopies();
                return photosError(kPhotosErrorFileWrite,
                                   "cannot copy " + request->file_->string() + ": " + ec.message());
            }
            copied.push_back(p.file);
            p.mediaType = probe.facts.mediaType;
            p.pixelWidth = probe.facts.pixelWidth;
            p.pixelHeight = probe.facts.pixelHeight;
            p.duration = probe.facts.duration;
            // Without a given date a new asset is dated now, and its modification date starts
            // equal to it.
            p.creationDate = request->creationDate_.value_or(nowSince1970());
            p.modificationDate = p.creationDate;
            // The stored location is itself optional, so an unset request gives no location.
            p.location = request->location_.value_or(std::nullopt);
            p.isFavorite = request->favorite_.value_or(false);
            s->assets.push_back(std::make_shared<Asset>(std::move(p)));
            continue;
        }
        bool found = false;
        for (auto& a : s->assets) {
            if (a->localIdentifier() != request->localIdentifier_) {
                continue;
            }
            Asset::Properties p = a->properties();
            // Only the fields the request set are overwritten; every edit stamps a new
            // modification date and bumps the revision.
            if (request->creationDate_) {
                p.creationDate = *request->creationDate_;
            }
            if (request->location_) {
                p.location = *request->location_;
            }
            if (request->favorite_) {
                p.isFavorite = *request->favorite_;
            }
            p.modificationDate = nowSince1970();
            ++p.revision;
            a = std::make_shared<Asset>(std::move(p));
            found = true;
        }
        if (!found) {
            undoCopies();
            return photosError(kPhotosErrorChangeNotSupported,
                               "no asset " + request->localIdentifier_);
        }
    }
    // Deletions run after every create and edit, so an asset created in the same block can also be
    // deleted.
    for (const auto& id : changes.deletions) {
        if (std::erase_if(s->assets, [&](const AssetPtr& a) { return a->localIdentifier() == id; })
            == 0) {
            undoCopies();
            return photosError(kPhotosErrorChangeNotSupported, "no asset " + id);
        }
    }
    state_ = s;
    return std::nullopt;
}

void PhotoLibrary::performChanges(
        std::function<void()> changes,
        std::function<void(bool success, std::optional<Error> error)> completion) {
    // Every block runs on the serial change queue, so change blocks never overlap and apply in the
    // order they were submitted.
    changeQueue_->async([this, changes = std::move(changes), completion = std::move(completion)] {
        auto finish = [&](std::optional<Error> error) {
            if (completion) {
                completion(!error.has_value(), std::move(error));
            }
        };
        {
            MutexLock lock(mutex_);
            // A first change asks the user, as the device does on a first save.
            if (status_ == AuthorizationStatus::NotDetermined) {
                ++requests_;
                status_ = answer_;
            }
            if (!hasAccess(status_)) {
                lock.unlock();
                finish(photosError(kPhotosErrorNotAuthorized,
                                   "access to the photo library is not granted"));
                return;
            }
        }
        PendingChanges pending;
        tCurrentChanges = &pending;
        try {
            if (changes) {
                changes();
            }
        } catch (...) {
            // The pointer is cleared before rethrowing, so later code on this thread records
            // nowhere.
            tCurrentChanges = nullptr;
            throw;
        }
        tCurrentChanges = nullptr;
        std::shared_ptr<const LibraryState> next;
        std::optional<Error> error;
        const auto folder = this->folder();
        {
            MutexLock lock(mutex_);
            error = applyLocked(pending, folder);
            next = state_;
        }
        // A block that recorded nothing, or failed, writes no manifest and notifies nobody.
        if (!error && (!pending.requests.empty() || !pending.deletions.empty())) {
            commit(next);
        }
        // The completion runs on the change queue, with success exactly when there is no error.
        finish(std::move(error));
    });
}

// Blocks until the completion runs, so it must not be called from a block on the change queue,
// whose queued work could not start until the caller returned.
std::optional<Error> PhotoLibrary::performChangesAndWait(std::function<void()> changes) {
    std::promise<std::optional<Error>> outcome;
    auto future = outcome.get_future();
    performChanges(std::move(changes), [&outcome](bool, std::optional<Error> error) {
        outcome.set_value(std::move(error));
    });
    return future.get();
}

std::optional<FetchResultChangeDetails> PhotoLibraryChange::changeDetails(
        const FetchResult<Asset>& fetchResult) const {
    // Results without a query have no details; otherwise the query is run again against the new
    // state and the two results are compared, passing the incremental flag through.
    if (!fetchResult.hasQuery()) {
        return std::nullopt;
    }
    return FetchResultChangeDetails::between(fetchResult, fetchResult.refetch(*after_),
                                             incremental_);
}

}  // namespace pelmar::photos
