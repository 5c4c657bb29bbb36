#include "testing/internal/DataDir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pelmar::test::internal {

namespace {

std::optional<TempDir> temporaryFolderUnless(const std::filesystem::path& given) {
    if (!given.empty()) {
        return std::nullopt;
    }
    return std::optional<TempDir>(std::in_place, "pelmar-service");
}

// Makes `folder` and the folders above it that are missing, each readable by its owner only
// (0700, whatever the umask); a folder that exists is left as it is. Failures show when the
// folder is opened.
void makePrivateFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error)) {
        return;
    }
    makePrivateFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);
    }
}

}  // namespace

DataDir::FolderLock::FolderLock(const std::filesystem::path& folder) {
    makePrivateFolders(std::filesystem::absolute(folder));
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the data folder " + folder.string() + ": "
                                 + std::strerror(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd_);
        if (why == EWOULDBLOCK) {
            throw std::runtime_error("the data folder " + folder.string()
                                     + " is in use by another service; it is left as it is");
        }
        throw std::runtime_error("cannot lock the data folder " + folder.string() + ": "
                                 + std::strerror(why));
    }
}

DataDir::FolderLock::~FolderLock() {
    ::close(fd_);
}

DataDir::DataDir(const std::filesystem::path& given)
    : made_(temporaryFolderUnless(given)),
      path_(made_ ? made_->path() : std::filesystem::absolute(given)),
      lock_(path_),
      state_(path_) {
    // What the service keeps is its own: the folders it lays out are 0700 whatever the umask
    // (and whatever an earlier run left), the files it writes 0600.
    for (const char* part : {"incoming", "files"}) {
        const std::filesystem::path folder = path() / part;
        std::error_code error;
        std::filesystem::create_directory(folder, error);
        if (!error) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
        }
        if (error) {
            throw std::runtime_error("cannot create the data folder " + path().string() + ": "
                                     + error.message());
        }
    }
}

std::filesystem::path DataDir::incomingFile(const std::string& uploadId) {
    return path() / "incoming" / (uploadId + "-" + std::to_string(++incomingFiles_) + ".part");
}

}  // namespace pelmar::test::internal
