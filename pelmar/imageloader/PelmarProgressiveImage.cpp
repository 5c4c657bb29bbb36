/*
 * Collects the bytes of one download under lock_, counts scan markers as chunks arrive, and on
 * request decodes what has arrived into an intermediate picture, optionally blurred.
 * updateProgressiveImageWithData is the writer. currentImageBlurred is the reader: it decides
 * under lock_, through l_decodeDueRender, whether a render is due, then blurs outside it through
 * postProcessImage, blurRadius, blurBoxSize and boxBlurred. The remaining-time estimate combines
 * the data task's byte counts with the speed recorder's figure for the request's host. The blur
 * helpers are static and share no state with an instance.
 */
#include "pelmar/imageloader/PelmarProgressiveImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "pelmar/imageloader/PelmarDecodedImage.h"
#include "pelmar/platform/image/ImageDecoder.h"
#include "pelmar/platform/net/URLOrigin.h"

namespace pelmar {

// A null recorder falls back to the shared one, so l_estimatedRemainingTime can call
// speedRecorder_ without a check.
PelmarProgressiveImage::PelmarProgressiveImage(PelmarDataTask dataTask,
                                               std::shared_ptr<PelmarSpeedRecorder> speedRecorder)
    : dataTask_(std::move(dataTask)),
      speedRecorder_(speedRecorder ? std::move(speedRecorder)
                                   : PelmarSpeedRecorder::sharedRecorder()) {}

void PelmarProgressiveImage::updateProgressiveImageWithData(const std::string& data,
                                                            int64_t expectedNumberOfBytes,
                                                            bool isResume) {
    PelmarRemoteLock::Hold lock(lock_);
    // With isResume the chunk is the stored prefix, and its size is kept as the count of bytes
    // this download did not fetch.
    if (isResume) {
        startingBytes_ = data.size();
    }
    // Only the first chunk fixes the expected length and the reservation; later values are
    // ignored. Example: an announced 100 MB reserves kMaxReservedBytes, and -1 reserves nothing.
    if (!hasData_) {
        hasData_ = true;
        expectedNumberOfBytes_ = expectedNumberOfBytes;
        // A server may announce any length: reserve only what is plausible, then grow.
        mutableData_.reserve(static_cast<std::size_t>(
                std::clamp<int64_t>(expectedNumberOfBytes, 0, kMaxReservedBytes)));
    }
    mutableData_ += data;
    // Only the first scan matters: once the second starts, the first covers the picture.
    while (sosCount_ < 2 && scannedByte_ < mutableData_.size()) {
        // One byte back, so a marker split between two chunks is found.
        const std::size_t from = scannedByte_ == 0 ? 0 : scannedByte_ - 1;
        // scannedByte_ keeps where the last search stopped, so each call reads only the new bytes
        // plus one. Example: if a chunk ends on the marker's first byte, the next search starts
        // one byte back and finds the marker across the seam.
        const std::size_t found = mutableData_.find("\xFF\xDA", from);
        if (found == std::string::npos) {
            // No marker yet: the next call resumes from the end of what is held now.
            scannedByte_ = mutableData_.size();
        } else {
            // The search skips both marker bytes so the same marker is not counted twice; after
            // the second count the loop never runs again.
            scannedByte_ = found + 2;
            ++sosCount_;
        }
    }
}

std::string PelmarProgressiveImage::data() {
    PelmarRemoteLock::Hold lock(lock_);
    return mutableData_;
}

std::string PelmarProgressiveImage::takeData() {
    PelmarRemoteLock::Hold lock(lock_);
    // A moved-from string is valid but unspecified; clear() makes it surely empty for later
    // appends and reads.
    std::string taken = std::move(mutableData_);
    mutableData_.clear();
    return taken;
}

int64_t PelmarProgressiveImage::expectedNumberOfBytes() {
    PelmarRemoteLock::Hold lock(lock_);
    return expectedNumberOfBytes_;
}

uint64_t PelmarProgressiveImage::startingBytes() {
    PelmarRemoteLock::Hold lock(lock_);
    return startingBytes_;
}

double PelmarProgressiveImage::estimatedRemainingTime() {
    PelmarRemoteLock::Hold lock(lock_);
    // Kept apart from the locked wrapper so l_decodeDueRender, which already holds lock_, can
    // reuse it.
    return l_estimatedRemainingTime();
}

double PelmarProgressiveImage::l_estimatedRemainingTime() {
    constexpr double kUnknown = std::numeric_limits<float>::max();
    const int64_t expected = dataTask_->countOfBytesExpectedToReceive();
    const int64_t received = dataTask_->countOfBytesReceived();
    // A negative expected count means the data task does not know the length.
    if (expected < 0) {
        return kUnknown;
    }
    if (expected == received) {
        return 0;
    }
    // A missing host is looked up as an empty string. Example: 1000 bytes expected, 400 received,
    // 200 bytes per second gives 3 seconds.
    const float speed = speedRecorder_->weightedAdjustedBytesPerSecondForHost(
            net::urlHost(dataTask_->currentRequest().url).value_or(""));
    if (speed == -1.0f) {
        return kUnknown;
    }
    return static_cast<float>(expected - received) / speed;
}

std::vector<float> PelmarProgressiveImage::progressThresholds() {
    PelmarRemoteLock::Hold lock(lock_);
    return progressThresholds_;
}

void PelmarProgressiveImage::setProgressThresholds(std::vector<float> thresholds) {
    // currentThreshold_ is never reset, so a new list no longer than the thresholds already used
    // up stops further renders.
    if (thresholds.empty()) {
        return;
    }
    PelmarRemoteLock::Hold lock(lock_);
    progressThresholds_ = std::move(thresholds);
}

double PelmarProgressiveImage::estimatedRemainingTimeThreshold() {
    PelmarRemoteLock::Hold lock(lock_);
    return estimatedRemainingTimeThreshold_;
}

void PelmarProgressiveImage::setEstimatedRemainingTimeThreshold(double seconds) {
    PelmarRemoteLock::Hold lock(lock_);
    estimatedRemainingTimeThreshold_ = seconds;
}

uint64_t PelmarProgressiveImage::decodeCount() {
    PelmarRemoteLock::Hold lock(lock_);
    return decodeCount_;
}

int PelmarProgressiveImage::sosCount() {
    PelmarRemoteLock::Hold lock(lock_);
    return sosCount_;
}

PelmarImage PelmarProgressiveImage::currentImageBlurred(bool blurred,
                                                        PelmarSize maxProgressiveRenderSize,
                                                        double* renderedImageQuality) {
    // One render at a time, so renders come out in the order of their shares.
    PelmarRemoteLock::Hold rendering(renderLock_);
    PelmarImage image;
    float progress = 0;
    {
        PelmarRemoteLock::Hold lock(lock_);
        // progress is written only when a render is returned, so the quality reported always
        // matches the picture.
        image = l_decodeDueRender(maxProgressiveRenderSize, &progress);
    }
    if (!image) {
        return nullptr;
    }
    // The blur reads only the decoded picture: arriving bytes are appended meanwhile.
    if (blurred) {
        image = postProcessImage(image, progress);
    }
    if (renderedImageQuality != nullptr) {
        *renderedImageQuality = progress;
    }
    return image;
}

PelmarImage PelmarProgressiveImage::l_decodeDueRender(PelmarSize maxProgressiveRenderSize,
                                                      float* progressOut) {
    // Every threshold is used up: no more renders for this download.
    if (currentThreshold_ >= progressThresholds_.size()) {
        return nullptr;
    }
    // The estimate is taken under the lock already held.
    if (estimatedRemainingTimeThreshold_ > 0
        && l_estimatedRemainingTime() < estimatedRemainingTimeThreshold_) {
        return nullptr;
    }
    // Decoding waits for the second marker, so the first scan's bytes are all present.
    if (sosCount_ <= 1) {
        return nullptr;
    }
    if (size_.width <= 0 || size_.height <= 0) {
        // The header is read until it gives a size, then cached. A failed read leaves the size
        // zero and isProgressiveJPEG_ false, so the check below returns null and the header is
        // tried again next call.
        if (const auto header = image::ImageDecoder::readHeader(mutableData_)) {
            size_ = {static_cast<double>(header->width), static_cast<double>(header->height)};
            isProgressiveJPEG_ = header->format == image::ImageFormat::JPEG && header->progressive;
        }
    }
    // Too large a picture gives null without using up a threshold, so each later call checks
    // again.
    if (size_.width > maxProgressiveRenderSize.width
        || size_.height > maxProgressiveRenderSize.height) {
        return nullptr;
    }
    // Example: 400 of 1000 bytes gives 0.4. An unknown length gives 0, which never passes even a
    // threshold of 0 because the comparison below is strict.
    const float progress = expectedNumberOfBytes_ >= 1
                                   ? static_cast<float>(mutableData_.size())
                                             / static_cast<float>(expectedNumberOfBytes_)
                                   : 0.0f;
    if (progress >= 0.99f || !isProgressiveJPEG_ || size_.width <= 0 || size_.height <= 0) {
        return nullptr;
    }
    // The comparison is strict: a share exactly on the threshold renders nothing.
    if (progress <= progressThresholds_[currentThreshold_]) {
        return nullptr;
    }
    // Example: with thresholds {0, 0.35, 0.65} and progress 0.7 from index 0, the index reaches 3,
    // so one render uses up every threshold passed.
    while (currentThreshold_ < progressThresholds_.size()
           && progress > progressThresholds_[currentThreshold_]) {
        ++currentThreshold_;
    }
    ++decodeCount_;
    *progressOut = progress;
    // The whole buffer is decoded while lock_ is held, so no chunk is half appended.
    return PelmarDecodedImage::decodedImageWithData(mutableData_);
}

float PelmarProgressiveImage::blurRadius(double width, double scale, float progress) {
    // Example: 100 points wide at scale 2 with half received gives 2 * 0.5 * 4 = 4; once progress
    // reaches 1 the radius is 0.
    return static_cast<float>(scale * std::max(1.0f - progress, 0.0f) * (width / 25.0));
}

int PelmarProgressiveImage::blurBoxSize(float radius) {
    constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
    constexpr double kSqrtTwoPi = 2.5066282746310002;
    // Radii at or below 2 use 2. Example: radius 2 gives floor(4.26 / 2) = 2, and | 1 makes it 3;
    // radius 10 gives floor(9.65) = 9, already odd.
    const double r = radius - 2 < kEpsilon ? 2.0 : radius;
    const auto box = static_cast<int>(std::floor(((r * 3 * kSqrtTwoPi) / 4 + 0.5) / 2));
    return box | 1;
}

PelmarImage PelmarProgressiveImage::postProcessImage(const PelmarImage& image, float progress) {
    if (!image || image->pointWidth() < 1 || image->pointHeight() < 1) {
        return nullptr;
    }
    const float radius = blurRadius(image->pointWidth(), image->scale(), progress);
    // A near-zero radius, at a share near complete, returns the decoded picture unblurred.
    if (radius < std::numeric_limits<float>::epsilon()) {
        return image;
    }
    return boxBlurred(*image, blurBoxSize(radius));
}

namespace {

// One running-sum box pass over `count` BGRA pixels `step` bytes apart, edges extended: each
// output is the average of the `box` inputs centred on it, with out-of-range inputs taking the
// edge pixel. The four channels run together and the edge pixel is chosen by index, so each
// pixel costs a few additions whatever the box.
void boxPass(const uint8_t* in, uint8_t* out, int count, std::size_t step, int box) {
    const int half = box / 2;
    const uint32_t divisor = static_cast<uint32_t>(box);
    // Adding half the divisor rounds to nearest. Example: box 3, sum 10 gives (10 + 1) / 3 = 3.
    const uint32_t rounding = divisor / 2;
    const uint8_t* first = in;
    const uint8_t* last = in + static_cast<std::size_t>(count - 1) * step;
    const auto pixelAt = [&](int i) {
        return i <= 0 ? first : i >= count - 1 ? last : in + static_cast<std::size_t>(i) * step;
    };
    uint32_t b = 0, g = 0, r = 0, a = 0;
    // The window for output 0 spans -half..half, with negative positions read as the first pixel.
    // Example: box 3 sums first, first and pixel 1.
    for (int i = -half; i <= half; ++i) {
        const uint8_t* p = pixelAt(i);
        b += p[0];
        g += p[1];
        r += p[2];
        a += p[3];
    }
    uint8_t* o = out;
    for (int i = 0; i < count; ++i, o += step) {
        o[0] = static_cast<uint8_t>((b + rounding) / divisor);
        o[1] = static_cast<uint8_t>((g + rounding) / divisor);
        o[2] = static_cast<uint8_t>((r + rounding) / divisor);
        o[3] = static_cast<uint8_t>((a + rounding) / divisor);
        // i + half + 1 is past the start and i - half before the end, so one bound each.
        const int entering = i + half + 1;
        const int leaving = i - half;
        const uint8_t* in1 =
                entering >= count - 1 ? last : in + static_cast<std::size_t>(entering) * step;
        const uint8_t* out1 = leaving <= 0 ? first : in + static_cast<std::size_t>(leaving) * step;
        // The leaving pixel is always part of the running sum, so the unsigned totals never go
        // below zero.
        b = b + in1[0] - out1[0];
        g = g + in1[1] - out1[1];
        r = r + in1[2] - out1[2];
        a = a + in1[3] - out1[3];
    }
}

}  // namespace

PelmarImage PelmarProgressiveImage::boxBlurred(const image::Bitmap& image, int boxSize) {
    // Only BGRA8 is handled; other formats give null. A box of 1 has half 0 and copies each pixel.
    if (image.format() != image::PixelFormat::BGRA8 || boxSize < 1) {
        return nullptr;
    }
    const int width = image.width();
    const int height = image.height();
    auto layout = image.layout();
    // Both work bitmaps are marked opaque; the alpha written below agrees with that.
    layout.opaque = true;
    auto a = image::Bitmap::create(width, height, layout);
    auto b = image::Bitmap::create(width, height, layout);
    if (!a || !b) {
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        // Copied row by row, width * 4 bytes each, because the source rows are read through
        // image.row() rather than as one block.
        std::copy_n(image.row(y), static_cast<std::size_t>(width) * 4, a->row(y));
    }
    // Three box passes stand in for a Gaussian; each runs across the rows into `b`, then down
    // the columns back into `a`.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            boxPass(a->row(y), b->row(y), width, 4, boxSize);
        }
        for (int x = 0; x < width; ++x) {
            const std::size_t column = static_cast<std::size_t>(x) * 4;
            // Columns step by the bitmap's stride, reading b and writing a, so after every pass
            // the result is back in a.
            boxPass(b->data() + column, a->data() + column, height, a->stride(), boxSize);
        }
    }
    // Drawn into an opaque picture: premultiplied colour over black, alpha full.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = a->row(y);
        for (int x = 0; x < width; ++x) {
            // Alpha is forced to full only after all passes, so the blurred alpha values are
            // discarded.
            row[x * 4 + 3] = 255;
        }
    }
    return a;
}

}  // namespace pelmar
