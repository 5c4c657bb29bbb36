#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Sandbox: the app's folders (Documents, temporary, caches, app-group containers) under one root
// directory that the host app (or a test) chooses.
// Ownership: static; the settings live for the whole process.
// Threads: thread-safe; lines are logged without any lock of the Sandbox held, so a log sink may
//     ask for a folder.
// Privacy: the folders live under privateRoot(): the root when it is a folder of this user's own
//     that gives nobody else any access (a missing root is made with mode 0700, whatever the
//     umask). An own root that others may read but not write (what a umask of 022 made) is
//     closed to them (mode 0700, logged once). A root that belongs to another user, that others
//     may write to, or that is a symbolic link owned by another user (its owner could point it
//     elsewhere once checked; a link of the user's own is followed) is refused: the refusal is
//     logged once, naming the folder and why, and the folders go under a private temporary folder
//     made for the process instead (under /dev/null, where nothing can be made, when none can be
//     made), so nothing of the user's lands where others can read it.
// Errors: folder getters create their folder when missing and return the path even when that failed
//     (the caller's next file operation reports the error).

namespace pelmar::foundation {

class Sandbox {
public:
    Sandbox() = delete;

    // An empty path goes back to the default root: $XDG_DATA_HOME/pelmar/<app-id> (when
    // XDG_DATA_HOME is an absolute path), else $HOME/.local/share/pelmar/<app-id> (the home from
    // the user database when HOME is unset), else <temporary directory>/pelmar-<uid>-<app-id>,
    // where the app id defaults to "pelmar-app". A relative path is made absolute.
    static void setRoot(const std::filesystem::path& root);
    // The root as set (or the default); creates nothing.
    static std::filesystem::path root();
    // root(), made when missing, when it passes the checks above; else the private folder used in
    // its place.
    static std::filesystem::path privateRoot();

    // Refuses (returns false) a name that cannot be a single folder name: empty, ".", "..", or
    // holding "/" or a NUL byte.
    static bool setAppIdentifier(std::string_view appIdentifier);
    static std::string appIdentifier();

    static std::filesystem::path documentsDirectory();    // privateRoot()/Documents
    static std::filesystem::path temporaryDirectory();    // privateRoot()/tmp
    static std::filesystem::path cachesDirectory();       // privateRoot()/Library/Caches
    static std::filesystem::path preferencesDirectory();  // privateRoot()/Library/Preferences

    // Makes `group` known; refuses names that are not a single folder name (as setAppIdentifier).
    static bool registerAppGroup(std::string_view group);

    // privateRoot()/AppGroups/<group> for a registered group, std::nullopt otherwise. Creates
    // nothing but the root.
    static std::optional<std::filesystem::path> containerForAppGroup(std::string_view group);

    // The whole setting, so a test helper can put back what it found.
    struct Settings {
        std::filesystem::path root;  // empty: the default root
        std::string appIdentifier;
        std::set<std::string, std::less<>> appGroups;
    };

    static Settings settings();
    static void restore(Settings settings);
};

}  // namespace pelmar::foundation
