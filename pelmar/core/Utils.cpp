/*
 * Small helpers for UI presentation and sandbox files: presenting a controller above whatever is
 * on screen, finding the documents, temporary and app-group folders, and moving, copying, sizing
 * and removing files. The screen-recording folder is built inside the group's shared caches
 * folder, so both are none when the group has no container. Failures come back as an empty
 * optional or -1 and are logged to the console.
 */
#include "pelmar/core/Utils.h"

#include <cinttypes>
#include <cstdio>
#include <random>

#include "pelmar/platform/dispatch/Clock.h"
#include "pelmar/platform/foundation/Console.h"
#include "pelmar/platform/foundation/FileManager.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/foundation/URL.h"
#include "pelmar/platform/ui/Application.h"
#include "pelmar/platform/ui/ViewController.h"
#include "pelmar/platform/ui/Window.h"

namespace pelmar {
namespace {

constexpr std::string_view kSharedCachesFolder = "Library/Caches";
constexpr std::string_view kScreenRecordingFolder = "com.pelmar.screen-recording";
constexpr std::string_view kFileURLScheme = "file://";

// Each thread seeds its own generator once from std::random_device, so calls on different threads
// share no generator state.
uint32_t randomNameNumber() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> distribution(0, 4294967294u);
    return distribution(generator);
}

}  // namespace

void Utils::showPresentViewController(const std::shared_ptr<ui::ViewController>& controller) {
    auto window = ui::Application::shared().keyWindow();
    // Without a key window or a root controller, nothing is presented and the caller is not told.
    if (!window || !window->rootViewController()) {
        return;
    }
    auto top = window->rootViewController();
    // Walks down the presented chain to the controller that nothing is presented over; a
    // controller that reports itself as presented stops the walk instead of looping forever.
    while (auto presented = top->presentedViewController()) {
        if (presented == top) {
            break;
        }
        top = std::move(presented);
    }
    top->present(controller, /*animated=*/true, nullptr);
}

std::filesystem::path Utils::getDocumentsDirectory() {
    return foundation::Sandbox::documentsDirectory();
}

std::optional<std::filesystem::path> Utils::getWritableSharedDirectory(std::string_view appGroup) {
    auto container = foundation::Sandbox::containerForAppGroup(appGroup);
    if (!container) {
        return std::nullopt;
    }
    return *container / kSharedCachesFolder;
}

std::optional<std::filesystem::path> Utils::getSharedScreenRecordingDirectory(
        std::string_view appGroup) {
    auto shared = getWritableSharedDirectory(appGroup);
    if (!shared) {
        return std::nullopt;
    }
    auto folder = *shared / kScreenRecordingFolder;
    (void)foundation::FileManager::createDirectory(folder, /*intermediates=*/true);
    return folder;
}

std::optional<std::filesystem::path> Utils::moveFile(const std::filesystem::path& file,
                                                     const std::filesystem::path& folder) {
    const auto destination = folder / file.filename();
    if (auto error = foundation::FileManager::moveItem(file, destination)) {
        foundation::Console::print("Unexpected error: " + error->description() + ".");
        return std::nullopt;
    }
    return destination;
}

std::optional<std::string> Utils::copyFileToTemporaryDirectory(const std::string& sourcePath) {
    const auto seconds = static_cast<int64_t>(dispatch::absoluteTime());
    char name[64];
    // The name is "<seconds>_<random>.mp4": for example, 5000 seconds and 42 give "5000_42.mp4".
    // It is at most 20 + 1 + 10 + 4 = 35 characters, well within the buffer.
    std::snprintf(name, sizeof name, "%" PRId64 "_%" PRIu32 ".mp4", seconds, randomNameNumber());
    const std::string destination = (foundation::Sandbox::temporaryDirectory() / name).string();
    if (auto error = foundation::FileManager::copyItem(sourcePath, destination)) {
        // Only the source path is redacted in the log; the temporary destination is printed as is.
        foundation::Console::print("Failed to copy file " + foundation::redactedURL(sourcePath)
                                   + " to temporary file " + destination + ": "
                                   + error->description());
        return std::nullopt;
    }
    foundation::Console::print("Copied file " + foundation::redactedURL(sourcePath)
                               + " to temporary file " + destination);
    return destination;
}

void Utils::removeFile(const std::filesystem::path& file) {
    (void)foundation::FileManager::removeItem(file);
}

int64_t Utils::fileSize(const std::filesystem::path& file) {
    auto size = foundation::FileManager::fileSize(file);
    // Returns -1 when the size cannot be read, so callers can tell that case apart from an empty
    // file's 0.
    return size ? static_cast<int64_t>(*size) : -1;
}

std::optional<std::string> Utils::localPath(std::string_view pathOrFileURL) {
    if (!pathOrFileURL.starts_with(kFileURLScheme)) {
        return std::string(pathOrFileURL);
    }
    return foundation::pathFromFileURL(pathOrFileURL);
}

}  // namespace pelmar
