// The order in which the service emulator puts what it stores on the disk, seen through every
// fsync() of this program: a stored file's bytes, and then its name in its folder, before the
// records that name it.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "testing/ServiceEmulator.h"
#include "testing/internal/ServiceEmulatorFixture.h"

namespace {

// The paths of the descriptors fsync() was called on, in order, while recording.
class SyncRecorder {
public:
    static SyncRecorder& instance() {
        static SyncRecorder recorder;
        return recorder;
    }

    void start() {
        std::lock_guard lock(mutex_);
        paths_.clear();
        on_ = true;
    }

    std::vector<std::string> stop() {
        std::lock_guard lock(mutex_);
        on_ = false;
        return paths_;
    }

    void saw(int fd) {
        std::lock_guard lock(mutex_);
        if (!on_) {
            return;
        }
        char link[48];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        std::error_code error;
        paths_.push_back(std::filesystem::read_symlink(link, error).string());
    }

private:
    std::mutex mutex_;
    bool on_ = false;
    std::vector<std::string> paths_;
};

}  // namespace

// Takes the place of the C library's for this program (the emulator's threads call it).
extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const auto next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    SyncRecorder::instance().saw(fd);
    return next != nullptr ? next(fd) : -1;
}

namespace pelmar::test {
namespace {

using namespace internal;

// The position of the first entry of `paths` from `from` on that `matches`, or paths.size().
template <typename Match>
size_t firstFrom(const std::vector<std::string>& paths, size_t from, Match matches) {
    return static_cast<size_t>(
            std::find_if(paths.begin() + static_cast<std::ptrdiff_t>(std::min(from, paths.size())),
                         paths.end(), matches)
            - paths.begin());
}

// An upload's file and a cover are each synced, and then the folder they were renamed into, before
// the records that name them are written.
TEST_F(ServiceEmulatorIntegrationTest, StoredFilesReachTheDiskBeforeTheRecordsThatNameThem) {
    Reply reply = post(app(emulator.apiBase(), "/videos/videos-upload-url?create_stream=true"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json created = reply.json();
    const std::string token = created["video"]["token"];
    const std::string stream = created["stream"]["token"];
    const std::string files = (emulator.dataDir() / "files").string();
    const auto isRecords = [](const std::string& path) {
        return path.ends_with("/records.json.new");
    };
    const auto isFiles = [&](const std::string& path) { return path == files; };

    struct Case {
        const char* name;
        std::function<Reply()> store;
        std::function<bool(const std::string&)> isStoredFile;
    };

    const Case cases[] = {
            {"upload",
             [&] {
                 return upload(created["url_data"]["url"],
                               uploadBody(created["url_data"]["fields"], randomBytes(4096)));
             },
             [](const std::string& path) { return path.ends_with(".part"); }},
            {"cover",
             [&] {
                 return send(
                         {"POST",
                          withSession(app(emulator.apiBase(), "/videos/" + token + "/streams/"
                                                                      + stream + "/imageattach")),
                          "\xff\xd8 cover", "image/jpeg"});
             },
             [&](const std::string& path) { return path.ends_with(token + ".cover.jpg.new"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRecorder::instance().start();
        const Reply stored = c.store();
        const std::vector<std::string> synced = SyncRecorder::instance().stop();
        ASSERT_LT(stored.status, 300) << stored.body;
        const size_t file = firstFrom(synced, 0, c.isStoredFile);
        const size_t folder = firstFrom(synced, file, isFiles);
        const size_t records = firstFrom(synced, 0, isRecords);
        ASSERT_LT(records, synced.size()) << "the records were not written";
        EXPECT_LT(file, records) << "the file's bytes were not synced before the records";
        EXPECT_LT(folder, records) << "its name was not synced before the records";
    }
}

}  // namespace
}  // namespace pelmar::test
