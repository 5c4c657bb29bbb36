#include "pelmar/platform/foundation/Sandbox.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/sync/Mutex.h"

namespace pelmar::foundation {

namespace {

constexpr std::string_view kDefaultAppIdentifier = "pelmar-app";

struct State {
    Mutex mutex;
    Sandbox::Settings settings PELMAR_GUARDED_BY(mutex);
    // The last root refused, so that its error is logged once, and the private folder used in
    // place of refused roots for the rest of the process.
    std::filesystem::path refusedRoot PELMAR_GUARDED_BY(mutex);
    std::filesystem::path refuge PELMAR_GUARDED_BY(mutex);
};

State& state() {
    static State* instance = [] {
        auto* s = new State;  // never destroyed: usable from static destructors of other units
        MutexLock lock(s->mutex);
        s->settings.appIdentifier = std::string(kDefaultAppIdentifier);
        return s;
    }();
    return *instance;
}

bool isSingleFolderName(std::string_view name) {
    return !name.empty() && name != "." && name != ".."
           && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::filesystem::path> homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::nullopt;
}

std::filesystem::path temporaryBase() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec || base.empty() ? std::filesystem::path("/tmp") : base;
}

std::filesystem::path defaultRoot(const std::string& appIdentifier) {
    // Relative XDG_DATA_HOME values are invalid by the XDG rules and are ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "pelmar" / appIdentifier;
    }
    if (auto home = homeDirectory()) {
        return *home / ".local" / "share" / "pelmar" / appIdentifier;
    }
    // No home: a folder of this user's own (by user id) directly in the temporary directory,
    // whose sticky bit keeps others from moving or replacing it; one made by someone else
    // fails the owner check below.
    return temporaryBase() / ("pelmar-" + std::to_string(geteuid()) + "-" + appIdentifier);
}

// Why others could reach what the user keeps in `root`, after making it (mode 0700) when it is
// missing; none when it is a folder of this user that gives nobody else any access, or when it
// is no folder at all (then nothing can be written in it, and the caller's file operation says
// why).
std::optional<std::string> rootProblem(const std::filesystem::path& root) {
    std::error_code ec;
    if (!root.parent_path().empty()) {
        std::filesystem::create_directories(root.parent_path(), ec);
    }
    ::mkdir(root.c_str(), 0700);

    struct stat info {};

    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    if (info.st_uid != geteuid()) {
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & 077) == 0) {
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    // Readable by others but writable by nobody else (what earlier versions of the SDK left under
    // a umask of 022): nobody else can have put anything in it, so the user's files stay where
    // they are and the folder is closed to others.
    if ((info.st_mode & 022) == 0 && ::chmod(root.c_str(), 0700) == 0) {
        Log::write("pelmar: the sandbox folder " + root.string()
                   + " was readable by other users (mode " + mode + "); it is now 0700.");
        return std::nullopt;
    }
    return std::string("is open to other users (mode ") + mode + ")";
}

// The root the folders live under: the configured one when it is the user's private folder;
// otherwise (logged once per root) a private folder made for this process, so that nothing of
// the user's is written where others can read it.
std::filesystem::path checkedRoot() {
    const std::filesystem::path root = Sandbox::root();
    const auto problem = rootProblem(root);
    if (!problem) {
        return root;
    }
    std::filesystem::path refuge;
    bool firstRefusal = false;
    {
        State& s = state();
        MutexLock lock(s.mutex);
        if (s.refuge.empty() || rootProblem(s.refuge)) {
            std::string pattern = (temporaryBase() / "pelmar-refuge-XXXXXX").string();
            s.refuge = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        }
        firstRefusal = s.refusedRoot != root;
        s.refusedRoot = root;
        refuge = s.refuge;
    }
    // Without a private folder nothing may be written: under /dev/null no folder can be made.
    const std::filesystem::path used = refuge.empty() ? "/dev/null/pelmar" : refuge;
    // Logged outside the lock: a host's log sink may well ask for a folder.
    if (firstRefusal) {
        Log::write("pelmar: the sandbox folder " + root.string() + " " + *problem
                   + "; it is not used. Files go to the private folder " + used.string()
                   + " for this run; give the app a folder of its user's own with mode 0700.");
    }
    return used;
}

std::filesystem::path createdFolder(std::filesystem::path folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

}  // namespace

void Sandbox::setRoot(const std::filesystem::path& root) {
    std::filesystem::path absolute = root;
    if (!root.empty()) {
        std::error_code ec;
        absolute = std::filesystem::absolute(root, ec);
        if (ec) {
            absolute = root;
        }
    }
    State& s = state();
    MutexLock lock(s.mutex);
    s.settings.root = absolute.lexically_normal();
}

std::filesystem::path Sandbox::root() {
    State& s = state();
    MutexLock lock(s.mutex);
    if (!s.settings.root.empty()) {
        return s.settings.root;
    }
    return defaultRoot(s.settings.appIdentifier);
}

bool Sandbox::setAppIdentifier(std::string_view appIdentifier) {
    if (!isSingleFolderName(appIdentifier)) {
        return false;
    }
    State& s = state();
    MutexLock lock(s.mutex);
    s.settings.appIdentifier = std::string(appIdentifier);
    return true;
}

std::string Sandbox::appIdentifier() {
    State& s = state();
    MutexLock lock(s.mutex);
    return s.settings.appIdentifier;
}

std::filesystem::path Sandbox::privateRoot() {
    return checkedRoot();
}

std::filesystem::path Sandbox::documentsDirectory() {
    return createdFolder(privateRoot() / "Documents");
}

std::filesystem::path Sandbox::temporaryDirectory() {
    return createdFolder(privateRoot() / "tmp");
}

std::filesystem::path Sandbox::cachesDirectory() {
    return createdFolder(privateRoot() / "Library" / "Caches");
}

std::filesystem::path Sandbox::preferencesDirectory() {
    return createdFolder(privateRoot() / "Library" / "Preferences");
}

bool Sandbox::registerAppGroup(std::string_view group) {
    if (!isSingleFolderName(group)) {
        return false;
    }
    State& s = state();
    MutexLock lock(s.mutex);
    s.settings.appGroups.emplace(group);
    return true;
}

std::optional<std::filesystem::path> Sandbox::containerForAppGroup(std::string_view group) {
    {
        State& s = state();
        MutexLock lock(s.mutex);
        if (s.settings.appGroups.find(group) == s.settings.appGroups.end()) {
            return std::nullopt;
        }
    }
    return privateRoot() / "AppGroups" / std::string(group);
}

Sandbox::Settings Sandbox::settings() {
    State& s = state();
    MutexLock lock(s.mutex);
    return s.settings;
}

void Sandbox::restore(Settings settings) {
    State& s = state();
    MutexLock lock(s.mutex);
    s.settings = std::move(settings);
}

}  // namespace pelmar::foundation
