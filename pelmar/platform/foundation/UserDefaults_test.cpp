/*
 * Exercises the process-wide UserDefaults::standard() through a fresh TempSandbox per test, so
 * each test starts on an empty defaults file while the single instance carries over between tests
 * and reloads whenever the root changes. Results on disk are checked by reading and parsing
 * defaults.json directly, and logged lines through Log::Capture. The last test installs a log sink
 * that reads settings from another thread, showing that lines are logged only after the lock is
 * released.
 */
#include "pelmar/platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pelmar/platform/foundation/Log.h"
#include "pelmar/platform/foundation/LogSink.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "testing/TempSandbox.h"

namespace pelmar::foundation {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string, since nothing can be read from a stream that never opened.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the expected path by hand rather than through filePath(), so that filePath() is checked
// against it and not against itself.
fs::path defaultsFile(const test::TempSandbox& sandbox) {
    return sandbox.root() / "Library" / "Preferences" / "defaults.json";
}

class UserDefaultsTest : public ::testing::Test {
protected:
    test::TempSandbox sandbox_;
    UserDefaults& defaults_ = UserDefaults::standard();
};

TEST_F(UserDefaultsTest, PersistsValuesAndReloadsThemWhenTheRootComesBack) {
    defaults_.set("AppGroup", "group.demo");
    defaults_.set("count", 5);
    defaults_.set("gone", true);
    defaults_.remove("gone");
    EXPECT_EQ(defaults_.filePath(), defaultsFile(sandbox_));
    EXPECT_EQ(Json::parse(readFile(defaultsFile(sandbox_))),
              Json({{"AppGroup", "group.demo"}, {"count", 5}}));
    {
        // This sandbox becomes the root while it lives: the singleton loads its empty file, and
        // the write below lands there, not in sandbox_.
        test::TempSandbox other;
        EXPECT_EQ(defaults_.object("AppGroup"), std::nullopt);
        defaults_.set("AppGroup", "group.other");
    }
    // Back on sandbox_'s root, file_ no longer matches, so refreshLocked reloads defaults.json
    // from disk; "group.other" stayed in the other root.
    EXPECT_EQ(defaults_.string("AppGroup"), "group.demo");
    EXPECT_EQ(defaults_.object("count"), Json(5));
    EXPECT_EQ(defaults_.object("gone"), std::nullopt);
}

TEST_F(UserDefaultsTest, StringOnlyForStringValues) {
    defaults_.set("text", "a b");
    defaults_.set("number", 1);
    defaults_.set("list", Json::array({"x"}));
    EXPECT_EQ(defaults_.string("text"), "a b");
    EXPECT_EQ(defaults_.string("number"), std::nullopt);
    EXPECT_EQ(defaults_.string("list"), std::nullopt);
    EXPECT_EQ(defaults_.string("missing"), std::nullopt);
    EXPECT_EQ(defaults_.object("list"), Json::array({"x"}));
}

TEST_F(UserDefaultsTest, SettingNullRemovesTheKey) {
    defaults_.set("key", "value");
    // A null Json makes set() forward to remove() instead of storing it.
    defaults_.set("key", nullptr);
    EXPECT_EQ(defaults_.object("key"), std::nullopt);
}

TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsKeptAside) {
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
            {"truncatedJson", "{\"AppGroup\": \"gro"},
            {"notAnObject", "[1, 2]"},
            {"bareString", "\"text\""},
            {"empty", ""},
            {"binary", "\xFF\xFE\x00\x01"},
    };

    // Each case uses its own sandbox and writes the file before the first call, so refreshLocked
    // meets it when it first loads that root.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempSandbox sandbox;
        fs::create_directories(defaultsFile(sandbox).parent_path());
        std::ofstream(defaultsFile(sandbox), std::ios::binary) << c.content;
        Log::Capture log;
        UserDefaults& defaults = UserDefaults::standard();
        // Any text that does not parse to a JSON object, the empty file included, reads as no
        // values.
        EXPECT_EQ(defaults.object("AppGroup"), std::nullopt);
        EXPECT_TRUE(log.contains("UserDefaults: ignoring unreadable"));

        fs::path aside = defaultsFile(sandbox);
        aside += ".corrupt";
        EXPECT_EQ(readFile(aside), c.content);
        defaults.set("AppGroup", "group.new");
        // The original path is now free, so the new values are written there instead of being
        // blocked by the bad file.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(Json::parse(readFile(defaultsFile(sandbox))), Json({{"AppGroup", "group.new"}}));
    }
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheValueAndSynchronizeRetries) {
    // A file where the Preferences folder belongs makes every write fail.
    const fs::path blocker = sandbox_.root() / "Library" / "Preferences";
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "in the way";
    Log::Capture log;
    // set() does not report the failed write; the value still goes into memory.
    defaults_.set("AppGroup", "group.demo");
    EXPECT_FALSE(defaults_.synchronize());
    // The logged line is "UserDefaults: " plus FileManager's error description, which is expected
    // to begin with "cannot write".
    EXPECT_TRUE(log.contains("UserDefaults: cannot write"));
    EXPECT_EQ(defaults_.string("AppGroup"), "group.demo");

    fs::remove(blocker);
    // With the blocker gone, create_directories succeeds and the values held in memory are
    // written.
    EXPECT_TRUE(defaults_.synchronize());
    EXPECT_EQ(Json::parse(readFile(defaultsFile(sandbox_))), Json({{"AppGroup", "group.demo"}}));
}

TEST_F(UserDefaultsTest, ValuesBeyondTheFileCapStayInMemoryAndOnDiskStaysReadable) {
    defaults_.set("small", "kept");
    Log::Capture log;
    // This string alone is kMaxFileSize characters, so with its quotes, key and indentation the
    // text passes the cap and writeLocked refuses before touching the file.
    defaults_.set("huge", std::string(UserDefaults::kMaxFileSize, 'x'));
    EXPECT_FALSE(defaults_.synchronize());
    EXPECT_TRUE(log.contains("UserDefaults: values exceed"));
    EXPECT_TRUE(defaults_.object("huge").has_value());
    // The file from the earlier set() remains, holding only "small".
    EXPECT_EQ(Json::parse(readFile(defaultsFile(sandbox_))), Json({{"small", "kept"}}));
}

TEST_F(UserDefaultsTest, InvalidUtf8ValueDoesNotBreakTheFile) {
    // Two bytes, one of them not valid UTF-8; the replace handler in dump() substitutes it instead
    // of failing, so later writes still succeed.
    defaults_.set("bad", std::string("a\xFF", 2));
    defaults_.set("good", "ok");
    EXPECT_TRUE(defaults_.synchronize());
    EXPECT_EQ(Json::parse(readFile(defaultsFile(sandbox_)))["good"], "ok");
}

// A host's log sink that reads a setting while a line is logged (here from another thread, so
// that a lock still held shows as a wait rather than a hang) is answered: when the sandbox
// closes an open root, and when a corrupt file is put aside.
TEST_F(UserDefaultsTest, ASinkReadingSettingsWhileLinesAreLoggedIsAnswered) {
    const fs::path open = sandbox_.root() / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    const fs::path corrupt = sandbox_.root() / "corrupt";
    fs::create_directories(corrupt / "Library" / "Preferences");
    // Not a JSON object, so the first load of this root puts the file aside and logs a line.
    std::ofstream(corrupt / "Library" / "Preferences" / "defaults.json") << "[1, 2]";
    ASSERT_EQ(::chmod(corrupt.c_str(), 0700), 0);

    for (const fs::path& root : {open, corrupt}) {
        SCOPED_TRACE(root.filename().string());
        Sandbox::setRoot(root);
        std::atomic<int> lines{0};
        std::atomic<int> answered{0};
        std::mutex futuresMutex;
        std::vector<std::future<std::optional<Json>>> futures;  // joined after the call returned
        LogSink::set(LogSink::callback([&](LogChannel, std::string_view) {
            ++lines;
            auto read = std::async(std::launch::async,
                                   [] { return UserDefaults::standard().object("count"); });
            if (read.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
                ++answered;
            }
            std::lock_guard lock(futuresMutex);
            // Futures are kept rather than dropped, because destroying a std::async future blocks
            // until its task ends, which would make the sink wait on the lock after all.
            futures.push_back(std::move(read));
        }));
        defaults_.set("count", 1);
        // The capturing sink is replaced before the checks, so later logging starts no more reads
        // that use this iteration's locals.
        LogSink::set(LogSink::standardStreams());
        EXPECT_EQ(lines.load(), 1);
        EXPECT_EQ(answered.load(), lines.load()) << "the sink waited on the settings' lock";
        // The logged line did not stop the value from being stored and read back.
        EXPECT_EQ(defaults_.object("count"), Json(1));
    }
}

}  // namespace
}  // namespace pelmar::foundation
