#include "testing/internal/DataDir.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

DataDir::FolderLock::FolderLock(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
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
    for (const char* part : {"incoming", "files"}) {
        std::error_code error;
        std::filesystem::create_directories(path() / part, error);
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
