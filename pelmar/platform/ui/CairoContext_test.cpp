#include "pelmar/platform/ui/CairoContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pelmar/platform/image/Bitmap.h"

namespace pelmar::ui {
namespace {

// The grey of column x of the stripes: black, white, white, white, again and again.
int stripeGrey(int x) {
    return x % 4 == 0 ? 0 : 255;
}

// A 16x4 opaque picture of those stripes.
std::shared_ptr<image::Bitmap> stripes() {
    auto bitmap =
            image::Bitmap::create(16, 4, {.format = image::PixelFormat::BGRA8, .opaque = true});
    for (int y = 0; y < bitmap->height(); ++y) {
        uint8_t* row = bitmap->data() + static_cast<size_t>(y) * bitmap->stride();
        for (int x = 0; x < bitmap->width(); ++x) {
            const auto v = static_cast<uint8_t>(stripeGrey(x));
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
            row[x * 4 + 3] = 255;
        }
    }
    return bitmap;
}

// The grey of each device pixel once the stripes are drawn `across` points wide into a canvas
// that wide and one high.
std::vector<int> drawnRow(int across, InterpolationQuality quality) {
    auto canvas = image::Bitmap::create(
            across, 1, {.format = image::PixelFormat::BGRA8, .premultiplied = true});
    auto context = CairoContext::create(canvas);
    context->setInterpolationQuality(quality);
    context->drawBitmap(*stripes(), {0, 0, static_cast<double>(across), 1});
    context->flush();
    std::vector<int> row;
    for (int x = 0; x < across; ++x) {
        row.push_back(canvas->pixel(x, 0)[1]);
    }
    return row;
}

TEST(CairoContextTest, MediumInterpolationAveragesWhatAShrunkPictureCoversAsTheDefaultDoes) {
    struct Case {
        const char* name;
        InterpolationQuality quality;
        int columnsPerPixel;
    };

    for (const Case& c : {Case{"default, half size", InterpolationQuality::Default, 2},
                          Case{"medium, half size", InterpolationQuality::Medium, 2},
                          Case{"default, quarter size", InterpolationQuality::Default, 4},
                          // Bilinear alone would read 2 of each 4 columns and give white.
                          Case{"medium, quarter size", InterpolationQuality::Medium, 4}}) {
        SCOPED_TRACE(c.name);
        const auto row = drawnRow(16 / c.columnsPerPixel, c.quality);
        for (int x = 0; x < static_cast<int>(row.size()); ++x) {
            // The mean of the columns the pixel covers, as a box filter gives.
            int sum = 0;
            for (int column = x * c.columnsPerPixel; column < (x + 1) * c.columnsPerPixel;
                 ++column) {
                sum += stripeGrey(column);
            }
            EXPECT_NEAR(row[static_cast<size_t>(x)], sum / c.columnsPerPixel, 2) << "pixel " << x;
        }
    }
}

}  // namespace
}  // namespace pelmar::ui
