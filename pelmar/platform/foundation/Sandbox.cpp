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
    // whose sticky bit keeps others from moving or replacing it. Someone else may have made that
    // name first: their folder fails the owner check, their symbolic link (even to a folder of
    // this user) the link check in checkRoot.
    return temporaryBase() / ("pelmar-" + std::to_string(geteuid()) + "-" + appIdentifier);
}

// What checking a root found: why others could reach what the user keeps there, and the line
// to log about a folder that was closed to others (logged by the caller, without the lock held).
struct RootCheck {
    std::optional<std::string> problem;
    std::optional<std::string> note;
};

// Checks `root`, after making it (mode 0700) when it is missing: no problem when it is a folder
// of this user that gives nobody else any access, or when it is no folder at all (then nothing
// can be written in it, and the caller's file operation says why). Called with the state's lock
// held, so that two callers do not both close the same folder and both log it.
RootCheck checkRoot(const std::filesystem::path& root) {
    std::error_code ec;
    if (!root.parent_path().empty()) {
        std::filesystem::create_directories(root.parent_path(), ec);
    }
    ::mkdir(root.c_str(), 0700);

    struct stat info {};

    // A symbolic link can be replaced by whoever owns it (even in a sticky folder): someone
    // else's link could pass the checks below and then be pointed at a folder of theirs.
    if (::lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid != geteuid()) {
        return {"is a symbolic link of another user (uid " + std::to_string(info.st_uid) + ")",
                std::nullopt};
    }
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return {};
    }
    if (info.st_uid != geteuid()) {
        return {"belongs to another user (uid " + std::to_string(info.st_uid) + ")", std::nullopt};
    }
    if ((info.st_mode & 077) == 0) {
        return {};
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    // Readable by others but writable by nobody else (what earlier versions of the SDK left under
    // a umask of 022): nobody else can have put anything in it, so the user's files stay where
    // they are and the folder is closed to others.
    if ((info.st_mode & 022) == 0 && ::chmod(root.c_str(), 0700) == 0) {
        return {std::nullopt, "pelmar: the sandbox folder " + root.string()
                                      + " was readable by other users (mode " + mode
                                      + "); it is now 0700."};
    }
    return {std::string("is open to other users (mode ") + mode + ")", std::nullopt};
}

// The root the folders live under: the configured one when it is the user's private folder;
// otherwise (logged once per root) a private folder made for this process, so that nothing of
// the user's is written where others can read it.
std::filesystem::path checkedRoot() {
    std::vector<std::string> lines;
    std::filesystem::path used;
    {
        State& s = state();
        MutexLock lock(s.mutex);
        const std::filesystem::path root =
                s.settings.root.empty() ? defaultRoot(s.settings.appIdentifier) : s.settings.root;
        RootCheck check = checkRoot(root);
        if (check.note) {
            lines.push_back(std::move(*check.note));
        }
        if (!check.problem) {
            used = root;
        } else {
            RootCheck refugeCheck;
            if (!s.refuge.empty()) {
                refugeCheck = checkRoot(s.refuge);
                if (refugeCheck.note) {
                    lines.push_back(std::move(*refugeCheck.note));
                }
            }
            if (s.refuge.empty() || refugeCheck.problem) {
                std::string pattern = (temporaryBase() / "pelmar-refuge-XXXXXX").string();
                s.refuge = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
            }
            // Without a private folder nothing may be written: under /dev/null no folder can be
            // made.
            used = s.refuge.empty() ? std::filesystem::path("/dev/null/pelmar") : s.refuge;
            if (s.refusedRoot != root) {
                s.refusedRoot = root;
                lines.push_back("pelmar: the sandbox folder " + root.string() + " "
                                + *check.problem + "; it is not used. Files go to the private folder "
                                + used.string()
                                + " for this run; give the app a folder of its user's own with "
                                  "mode 0700.");
            }
        }
    }
    // Logged outside the lock: a host's log sink may well ask for a folder.
    for (const std::string& line : lines) {
        Log::write(line);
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
