/*
 * Exercises Sandbox from outside: each test takes a TempSandbox, which points the root at a fresh
 * folder and puts the settings back afterwards. The tests then vary the root, the environment, the
 * umask, folder modes and owners. Log::Capture counts the lines logged about refused or closed
 * roots. Some cases need the superuser to give folders away or to drop to a user with no passwd
 * entry; others race threads against the shared lock to show that a folder is closed and logged
 * once.
 */
#include "pelmar/platform/foundation/Sandbox.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/LogSink.h"
#include "testing/TempSandbox.h"

namespace pelmar::foundation {
namespace {

namespace fs = std::filesystem;

TEST(SandboxTest, FoldersLiveUnderTheRootAndAreCreated) {
    test::TempSandbox sandbox;
    ASSERT_EQ(Sandbox::root(), sandbox.root());

    const struct {
        const char* name;
        fs::path path;
        fs::path expected;
    } cases[] = {
            {"documents", Sandbox::documentsDirectory(), sandbox.root() / "Documents"},
            {"temporary", Sandbox::temporaryDirectory(), sandbox.root() / "tmp"},
            {"caches", Sandbox::cachesDirectory(), sandbox.root() / "Library" / "Caches"},
            {"preferences", Sandbox::preferencesDirectory(),
             sandbox.root() / "Library" / "Preferences"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path, c.expected);
        EXPECT_TRUE(fs::is_directory(c.path));
    }
}

// A plain file named Caches stops create_directories, yet the getter still returns the path.
TEST(SandboxTest, FolderGetterReturnsPathEvenWhenItCannotCreateIt) {
    test::TempSandbox sandbox;
    fs::create_directories(sandbox.root() / "Library");
    std::ofstream(sandbox.root() / "Library" / "Caches") << "a file in the way";
    EXPECT_EQ(Sandbox::cachesDirectory(), sandbox.root() / "Library" / "Caches");
}

TEST(SandboxTest, AppGroupContainerOnlyForRegisteredGroupsAndCreatesNothing) {
    test::TempSandbox sandbox;
    EXPECT_EQ(Sandbox::containerForAppGroup("group.unknown"), std::nullopt);
    ASSERT_TRUE(Sandbox::registerAppGroup("group.demo"));
    EXPECT_EQ(Sandbox::containerForAppGroup("group.demo"),
              sandbox.root() / "AppGroups" / "group.demo");
    // Asking for a container made nothing under the root; only the root itself may be created.
    EXPECT_FALSE(fs::exists(sandbox.root() / "AppGroups"));
    EXPECT_EQ(Sandbox::containerForAppGroup("group.unknown"), std::nullopt);
}

TEST(SandboxTest, RefusesNamesThatAreNotASingleFolder) {
    test::TempSandbox sandbox;
    // The explicit length keeps the NUL byte; the literal alone would stop at it and give the
    // valid name "a".
    const std::string names[] = {"", ".", "..", "a/b", "../x", std::string("a\0b", 3)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Sandbox::registerAppGroup(name));
        EXPECT_EQ(Sandbox::containerForAppGroup(name), std::nullopt);
        EXPECT_FALSE(Sandbox::setAppIdentifier(name));
    }
    // Refused identifiers leave the default-free root as TempSandbox set it.
    EXPECT_EQ(Sandbox::root(), sandbox.root());
}

// Saves and puts back an environment variable.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv, which may overwrite the memory getenv
    // pointed to. name_ keeps only the pointer, so callers pass literals that outlive the object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SandboxTest, DefaultRootFollowsXdgDataHomeHomeAndAppIdentifier) {
    test::TempSandbox sandbox;  // puts the settings back afterwards
    // An empty path drops the TempSandbox root, so the default root is computed from the
    // environment.
    Sandbox::setRoot({});
    ScopedEnv home("HOME", "/home/tester");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(Sandbox::root(), fs::path("/data/xdg/pelmar/pelmar-app"));
        ASSERT_TRUE(Sandbox::setAppIdentifier("demo"));
        EXPECT_EQ(Sandbox::root(), fs::path("/data/xdg/pelmar/demo"));
    }
    {
        // A relative XDG_DATA_HOME is skipped, so the root falls back to HOME while keeping the
        // "demo" identifier.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(Sandbox::root(), fs::path("/home/tester/.local/share/pelmar/demo"));
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(Sandbox::root(), fs::path("/home/tester/.local/share/pelmar/demo"));
}

TEST(SandboxTest, TempSandboxPutsBackSettingsAndRemovesItsFolder) {
    test::TempSandbox outer;
    ASSERT_TRUE(Sandbox::registerAppGroup("group.outer"));
    fs::path innerRoot;
    {
        test::TempSandbox inner;
        innerRoot = inner.root();
        EXPECT_NE(innerRoot, outer.root());
        EXPECT_EQ(Sandbox::containerForAppGroup("group.outer"), std::nullopt);
        // Making Documents puts content in the inner root, so its removal afterwards is a real
        // check.
        Sandbox::documentsDirectory();
    }
    EXPECT_FALSE(fs::exists(innerRoot));
    EXPECT_EQ(Sandbox::root(), outer.root());
    EXPECT_TRUE(Sandbox::containerForAppGroup("group.outer").has_value());
}

// Sets the process's umask for its lifetime.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor restores.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};

    // 0 on a failed stat can never match the 0700 the tests expect.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SandboxTest, AMissingRootIsMadePrivateWhateverTheUmask) {
    test::TempSandbox sandbox;
    // With this mask a plain mkdir at 0777 gives 0755; the sandbox asks for 0700, and 0700 & ~022
    // stays 0700.
    ScopedUmask wide(022);
    const fs::path root = sandbox.root() / "fresh" / "root";
    Sandbox::setRoot(root);
    EXPECT_EQ(Sandbox::documentsDirectory(), root / "Documents");
    EXPECT_EQ(Sandbox::cachesDirectory(), root / "Library" / "Caches");
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(Sandbox::privateRoot(), root);
}

// Mode 0755 has neither group nor other write bits (022), so the root is kept and narrowed to 0700
// with one note instead of being refused.
TEST(SandboxTest, AnOwnRootOthersCouldOnlyReadIsClosedToThemAndKeptWithWhatItHolds) {
    test::TempSandbox sandbox;
    const fs::path root = sandbox.root() / "left-open";
    fs::create_directories(root / "Documents");
    { std::ofstream(root / "Documents" / "clip.mp4") << "recorded"; }
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    Sandbox::setRoot(root);
    Log::Capture log;
    EXPECT_EQ(Sandbox::documentsDirectory(), root / "Documents");
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_TRUE(fs::exists(root / "Documents" / "clip.mp4"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(root.string() + " was readable by other users (mode 0755)"),
              std::string::npos)
            << log.lines()[0];
}

// 0770 carries the group write bit and 0757 the other write bit, so both are refused. Ownership is
// checked before mode, so the third case reports the owner.
TEST(SandboxTest, ARootOpenToOthersOrOfAnotherUserIsRefusedWithAClearError) {
    test::TempSandbox sandbox;

    const struct {
        const char* name;
        const char* folder;
        mode_t mode;
        std::optional<uid_t> owner;
        const char* why;
    } cases[] = {
            {"group writable", "group", 0770, std::nullopt, "is open to other users (mode 0770)"},
            {"writable by all", "all", 0757, std::nullopt, "is open to other users (mode 0757)"},
            {"another user's", "theirs", 0700, uid_t{65534}, "belongs to another user (uid 65534)"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner && ::geteuid() != 0) {
            continue;  // only the superuser can give a folder away
        }
        const fs::path root = sandbox.root() / c.folder;
        fs::create_directory(root);
        ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(::chown(root.c_str(), *c.owner, *c.owner), 0);
        }
        Sandbox::setRoot(root);
        Log::Capture log;
        const fs::path documents = Sandbox::documentsDirectory();
        const fs::path refuge = Sandbox::privateRoot();
        EXPECT_NE(refuge, root);
        EXPECT_EQ(documents, refuge / "Documents");
        EXPECT_EQ(modeOf(refuge), 0700u);
        // Everything went to the private folder that replaced the refused root.
        EXPECT_TRUE(fs::is_empty(root)) << "nothing is written into the refused folder";
        ASSERT_EQ(log.lines().size(), 1u) << "the refusal is logged once";
        EXPECT_NE(log.lines()[0].find(root.string() + " " + c.why), std::string::npos)
                << log.lines()[0];
        fs::remove_all(refuge);  // made again, private, when next needed
    }
}

// The own link passes because lstat shows it belongs to this user and stat follows it to a 0700
// folder. The other user's link to the same folder is refused before it is followed.
TEST(SandboxTest, ARootThatIsAnotherUsersSymbolicLinkIsRefusedAnOwnOneIsFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a symbolic link away";
    }
    test::TempSandbox sandbox;
    const fs::path target = sandbox.root() / "mine";
    fs::create_directory(target);
    ASSERT_EQ(::chmod(target.c_str(), 0700), 0);

    const fs::path own = sandbox.root() / "own-link";
    fs::create_directory_symlink(target, own);
    Sandbox::setRoot(own);
    EXPECT_EQ(Sandbox::privateRoot(), own);

    // Someone else's link to the user's private folder passes a check that follows it, and its
    // maker can then swap it for a link to a folder of theirs.
    const fs::path theirs = sandbox.root() / "their-link";
    fs::create_directory_symlink(target, theirs);
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
    Sandbox::setRoot(theirs);
    Log::Capture log;
    const fs::path refuge = Sandbox::privateRoot();
    EXPECT_NE(refuge, theirs);
    EXPECT_EQ(Sandbox::documentsDirectory(), refuge / "Documents");
    // Nothing reached the target through the refused link.
    EXPECT_TRUE(fs::is_empty(target));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(theirs.string()
                                  + " is a symbolic link of another user (uid 65534)"),
              std::string::npos)
            << log.lines()[0];
    fs::remove_all(refuge);
}

// A host's log sink that asks for a folder (here from another thread, so that a lock still held
// shows as a wait rather than a hang) while the SDK logs about its sandbox folder.
TEST(SandboxTest, SandboxLinesAreLoggedWithoutItsLockHeld) {
    test::TempSandbox sandbox;
    const fs::path root = sandbox.root() / "open";
    fs::create_directory(root);
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    Sandbox::setRoot(root);
    const fs::path refuge = Sandbox::privateRoot();
    ASSERT_NE(refuge, root);
    // The root stays refused. The next call finds the private folder open, closes it and logs that
    // note; the refusal is not logged again because the same root was already recorded, so exactly
    // one line is expected.
    ASSERT_EQ(::chmod(refuge.c_str(), 0755), 0);  // closed again, with a line, at the next use

    std::atomic<int> lines{0};
    std::atomic<int> answered{0};
    std::mutex futuresMutex;
    std::vector<std::future<fs::path>> futures;  // joined here, once the SDK's call has returned
    LogSink::set(LogSink::callback([&](LogChannel, std::string_view) {
        ++lines;
        // Run on another thread: if the sandbox still held its lock while logging, this call would
        // block and the wait would time out instead of deadlocking the test.
        auto folder = std::async(std::launch::async, [] { return Sandbox::privateRoot(); });
        if (folder.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            ++answered;
        }
        std::lock_guard lock(futuresMutex);
        // Kept until the end because a future from std::async waits for its thread when destroyed.
        futures.push_back(std::move(folder));
    }));
    EXPECT_EQ(Sandbox::privateRoot(), refuge);
    LogSink::set(LogSink::standardStreams());
    EXPECT_EQ(lines.load(), 1);
    EXPECT_EQ(answered.load(), lines.load()) << "the sink waited on the sandbox's lock";
    EXPECT_EQ(modeOf(refuge), 0700u);
    fs::remove_all(refuge);
}

TEST(SandboxTest, AnOpenRootIsClosedAndLoggedOnceWhenManyAskAtOnce) {
    test::TempSandbox sandbox;

    struct QuietSink {
        QuietSink() { LogSink::set(LogSink::quiet()); }

        ~QuietSink() { LogSink::set(LogSink::standardStreams()); }
    } quiet;  // the Capture still sees every line

    // Fifty fresh roots give the four threads many chances to overlap.
    for (int round = 0; round < 50; ++round) {
        const fs::path root = sandbox.root() / ("round" + std::to_string(round));
        fs::create_directory(root);
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        Sandbox::setRoot(root);
        Log::Capture log;
        std::atomic<bool> go{false};
        std::vector<std::thread> askers;
        for (int i = 0; i < 4; ++i) {
            askers.emplace_back([&] {
                // Each thread spins until all are started, so their calls to privateRoot start
                // together.
                while (!go) {
                }
                Sandbox::privateRoot();
            });
        }
        go = true;
        for (auto& asker : askers) {
            asker.join();
        }
        // The first thread under the lock narrows the root to 0700; the others then find it
        // private and log nothing.
        ASSERT_EQ(log.lines().size(), 1u) << "round " << round;
        EXPECT_EQ(modeOf(root), 0700u);
    }
}

TEST(SandboxDeathTest, WithoutHomeOrUserEntryTheRootIsAPrivateFolderOfTheUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs the superuser to become a user without an entry";
    }
    constexpr uid_t kUnlisted = 4242421;
    ASSERT_EQ(::getpwuid(kUnlisted), nullptr);
    test::TempSandbox sandbox;  // puts the settings back afterwards
    const fs::path expected =
            fs::temp_directory_path() / ("pelmar-" + std::to_string(kUnlisted) + "-pelmar-app");
    // Cleared so the folder checked afterwards is one the child made.
    fs::remove_all(expected);
    // The threadsafe style runs the statement in a freshly started process, so the parent keeps
    // its identity.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                Sandbox::setRoot({});
                Sandbox::setAppIdentifier("pelmar-app");
                ::unsetenv("HOME");
                ::unsetenv("XDG_DATA_HOME");
                if (::setgid(kUnlisted) != 0 || ::setuid(kUnlisted) != 0) {
                    // Group before user: after giving up the superuser's id, setgid would be
                    // refused.
                    std::_Exit(2);
                }
                std::_Exit(Sandbox::documentsDirectory() == expected / "Documents" ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");

    struct stat info {};

    // The parent checks that the folder under the temporary directory belongs to the unlisted user
    // and is 0700.
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUnlisted);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fs::remove_all(expected);
}

}  // namespace
}  // namespace pelmar::foundation
