/*
 * Recognises JPEG, PNG and GIF data by their leading bytes and decodes the picture into a
 * premultiplied BGRA bitmap, or returns an error with a code and a message. JPEG goes through
 * TurboJPEG, which can scale down by one of its offered factors, and PNG through libpng, which can
 * be reduced row by row by a whole-number box factor. GIF goes through giflib, and only its first
 * frame is drawn onto the logical screen. `decode` keeps a fixed order: sniff, read the header,
 * check the size against the pixel cap, reserve the decode budget, decode, then apply or record
 * the EXIF orientation. No pixel memory is taken before the cap and the budget have both passed.
 * libpng errors return through setjmp in three small functions that own no C++ objects.
 */
#include "pelmar/platform/image/ImageDecoder.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "pelmar/platform/image/BitmapRedraw.h"
#include "pelmar/platform/image/DecodeBudget.h"
#include "pelmar/platform/image/ExifReader.h"
#include "pelmar/platform/image/GifAnimation.h"

namespace pelmar::image {
namespace {

// Every decode error carries the image-decode domain, so callers can tell these codes apart from
// those of other domains.
Error decodeError(ImageDecodeErrorCode code, std::string message) {
    return Error{std::string(kImageDecodeErrorDomain), code, std::move(message)};
}

bool startsWith(std::string_view data, std::string_view prefix) {
    return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

// A bitmap over uninitialised pixels (every decoder writes each byte).
std::shared_ptr<Bitmap> newBitmap(int width, int height, bool opaque) {
    // Null for any side below 1 or above the per-side limit; callers turn that into a too-large
    // error.
    if (width < 1 || height < 1 || width > Bitmap::kMaxDimension
        || height > Bitmap::kMaxDimension) {
        return nullptr;
    }
    // Rows are packed at 4 bytes per pixel, so the stride is exactly width * 4 and the buffer has
    // no padding.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::shared_ptr<uint8_t[]> pixels(new uint8_t[stride * static_cast<std::size_t>(height)]);
    Bitmap::Layout layout{.format = PixelFormat::BGRA8, .premultiplied = true, .opaque = opaque};
    // The raw pointer is read before `pixels` is moved into the call, since the order in which
    // arguments are evaluated is unspecified.
    uint8_t* raw = pixels.get();
    return Bitmap::wrap(width, height, stride, layout, raw, std::move(pixels));
}

bool withinCap(int64_t width, int64_t height, int64_t maxPixels) {
    // The tighter of the caller's cap and the bitmap limit applies, and a `maxPixels` of zero or
    // below rejects every size. The 64-bit product cannot overflow for sides within the per-side
    // limit.
    const int64_t cap = std::min<int64_t>(maxPixels, Bitmap::kMaxPixels);
    return width >= 1 && height >= 1 && width <= Bitmap::kMaxDimension
           && height <= Bitmap::kMaxDimension && width * height <= cap;
}

// ---- JPEG ----

struct TurboHandle {
    // The handle may be null when TurboJPEG cannot start a decompressor, which `jpegHeader` checks
    // before any use.
    tjhandle handle = tjInitDecompress();

    ~TurboHandle() {
        if (handle != nullptr) {
            tjDestroy(handle);
        }
    }
};

// What a JPEG's markers before its first scan tell of its scans.
struct JpegScans {
    bool progressive = false;
    // The first scan holds fewer components than the frame (the rest come in later scans).
    bool partialFirstScan = false;
};

// Walks the marker segments from just after the two SOI bytes until the first scan, end of image,
// or a byte that is not a marker. It reads only the frame header's component count and the scan
// header's component count.
JpegScans jpegScans(std::string_view data) {
    JpegScans scans;
    std::size_t pos = 2;
    int frameComponents = 0;
    while (pos + 4 <= data.size()) {
        if (static_cast<uint8_t>(data[pos]) != 0xFF) {
            return scans;
        }
        const auto marker = static_cast<uint8_t>(data[pos + 1]);
        // A run of 0xFF bytes is fill before a marker, so the walk steps one byte at a time until
        // it reaches the marker code.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD9) {
            return scans;
        }
        // SOF2, SOF6, SOF10 and SOF14 are the progressive frame types; nothing further is needed
        // once one is seen.
        if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) {
            scans.progressive = true;
            return scans;
        }
        // TEM and the RST markers stand alone, with no length field, so only their two marker
        // bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        // SOF markers span C0–CF except DHT (C4), JPG (C8) and DAC (CC). In a frame header, byte 9
        // from the marker is Nf, after the length, precision, height and width fields.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                           && marker != 0xCC;
        // A frame header cut short leaves the count at 0, so a later scan can never be counted as
        // partial.
        if (frame && pos + 9 < data.size()) {
            frameComponents = static_cast<uint8_t>(data[pos + 9]);
        }
        if (marker == 0xDA) {
            // Byte 4 of a SOS segment is Ns, the number of components in this scan. For example, a
            // 3-component frame whose first scan carries only Y gives 1 < 3.
            scans.partialFirstScan =
                    pos + 4 < data.size() && static_cast<uint8_t>(data[pos + 4]) < frameComponents;
            return scans;
        }
        // The big-endian segment length counts its own two bytes but not the marker. A length of 0
        // still moves `pos` forward by 2, so the loop always advances.
        const std::size_t length =
                (static_cast<std::size_t>(static_cast<uint8_t>(data[pos + 2])) << 8)
                | static_cast<uint8_t>(data[pos + 3]);
        pos += 2 + length;
    }
    return scans;
}

// Whether libjpeg keeps the whole image's coefficients while it decodes: a progressive JPEG, or
// one whose first scan holds fewer components than its frame.
bool jpegHoldsWholeImageCoefficients(std::string_view data) {
    const JpegScans scans = jpegScans(data);
    return scans.progressive || scans.partialFirstScan;
}

// Pixels' worth (4 bytes each) of the coefficients libjpeg keeps for a whole image: 64 two-byte
// coefficients per 8x8 block of each component, over the image padded to whole MCUs; chroma
// blocks as the subsampling has them, and every component at full size when it is not known.
int64_t jpegCoefficientPixels(int width, int height, int subsampling, int colorspace) {
    const bool known = subsampling >= 0 && subsampling < TJ_NUMSAMP;
    const int64_t mcuWidth = known ? tjMCUWidth[subsampling] : 8;
    const int64_t mcuHeight = known ? tjMCUHeight[subsampling] : 8;
    // Each side is rounded up to whole MCUs. For example, 100x100 at 4:2:0 (16x16 MCUs) pads to
    // 112x112, an area of 12544.
    const int64_t area = (width + mcuWidth - 1) / mcuWidth * mcuWidth
                         * ((height + mcuHeight - 1) / mcuHeight * mcuHeight);
    int64_t blocks = area / 64;  // the first component, never subsampled
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        blocks *= 4;
    } else if (subsampling != TJSAMP_GRAY && colorspace != TJCS_GRAY) {
        // Two chroma components contribute one block per MCU each. In the 4:2:0 example that is
        // 196 luma blocks plus 2 * 49 chroma blocks, 294 in all.
        blocks += 2 * (area / (mcuWidth * mcuHeight));
    }
    const int64_t bytes = blocks * 64 * 2;
    // 294 blocks * 128 bytes = 37632 bytes, rounded up to whole 4-byte pixels: 9408.
    return (bytes + 3) / 4;
}

std::optional<ImageHeader> jpegHeader(std::string_view data, TurboHandle& turbo) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (turbo.handle == nullptr
        || tjDecompressHeader3(turbo.handle, reinterpret_cast<const unsigned char*>(data.data()),
                               static_cast<unsigned long>(data.size()), &width, &height,
                               &subsampling, &colorspace)
                   != 0
        || width < 1 || height < 1) {
        return std::nullopt;
    }
    ImageHeader header;
    header.format = ImageFormat::JPEG;
    header.width = width;
    header.height = height;
    header.exifOrientation = ExifReader::orientationFromJPEG(data);
    // `decode` uses only the scan walk's `progressive` flag here; the partial-first-scan case is
    // checked again when the budget is sized.
    header.progressive = jpegScans(data).progressive;
    return header;
}

// Returns 1/1 when no minimum is asked for; otherwise the offered factor whose scaled longer side
// is smallest while still at least `minimumDimension`.
tjscalingfactor jpegScale(int width, int height, int minimumDimension) {
    tjscalingfactor best{1, 1};
    if (minimumDimension <= 0) {
        return best;
    }
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    const int longer = std::max(width, height);
    int bestSide = longer;
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const auto f = factors[i];
        // Factors above 1 would enlarge the picture and are never chosen.
        if (f.num > f.denom) {
            continue;
        }
        const int side = TJSCALED(longer, f);
        // For example, a longer side of 4000 with a minimum of 600: 1/4 gives 1000 and is kept,
        // 1/8 gives 500 and is refused. Ties keep the first factor found.
        if (side >= minimumDimension && side < bestSide) {
            best = f;
            bestSide = side;
        }
    }
    return best;
}

ImageDecoder::Result decodeJPEG(std::string_view data,
                                const ImageHeader& header,
                                const ImageDecodeOptions& options,
                                TurboHandle& turbo) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    tjDecompressHeader3(turbo.handle, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                        &colorspace);
    // The bitmap's size comes from the same scale TurboJPEG will pick, because `tjDecompress2`
    // chooses its scaling from the target width and height passed to it.
    const auto scale = jpegScale(header.width, header.height, options.minimumDimension);
    const int w = TJSCALED(header.width, scale);
    const int h = TJSCALED(header.height, scale);
    auto bitmap = newBitmap(w, h, true);
    if (!bitmap) {
        return {nullptr, decodeError(kImageDecodeErrorTooLarge, "JPEG too large")};
    }
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // CMYK sources are decoded as CMYK into the same 4-byte pixels and converted in place below.
    // Every other colourspace comes out as BGRA directly. TJFLAG_LIMITSCANS makes TurboJPEG refuse
    // progressive images with an excessive number of scans.
    const int rc = tjDecompress2(turbo.handle, reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<unsigned long>(data.size()), bitmap->data(), w,
                                 static_cast<int>(bitmap->stride()), h,
                                 cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_LIMITSCANS);
    // A warning (for example, a truncated stream) still leaves a usable picture, so only real
    // errors fail the decode.
    if (rc != 0 && tjGetErrorCode(turbo.handle) != TJERR_WARNING) {
        return {nullptr, decodeError(kImageDecodeErrorCorrupt, tjGetErrorStr2(turbo.handle))};
    }
    if (cmyk) {
        // CMYK JPEGs store inverted inks (the Adobe convention): channel * K / 255 is the colour.
        for (int y = 0; y < h; ++y) {
            uint8_t* p = bitmap->row(y);
            for (int x = 0; x < w; ++x, p += 4) {
                // The complement of yellow is blue and the complement of cyan is red, so Y goes to
                // byte 0 and C to byte 2. For example, all four stored at 255 give white, and any
                // channel with K at 0 gives black.
                const unsigned c = p[0], m = p[1], yl = p[2], k = p[3];
                p[0] = static_cast<uint8_t>(yl * k / 255);
                p[1] = static_cast<uint8_t>(m * k / 255);
                p[2] = static_cast<uint8_t>(c * k / 255);
                p[3] = 255;
            }
        }
    }
    return {bitmap, std::nullopt};
}

// ---- PNG ----

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view data;
    std::size_t pos = 0;

    // `info` may be null when creating the info struct failed after the read struct was created;
    // both are freed here either way.
    ~PngReader() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

// Returning from a libpng error callback is not allowed, so it jumps back to the setjmp of
// whichever read function is running, which then returns false.
[[noreturn]] void pngError(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a read.
void pngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // `pos` never exceeds the data size, so the subtraction cannot wrap. A read past the end
    // raises a libpng error, which longjmps out instead of returning.
    if (length > reader->data.size() - reader->pos) {
        png_error(png, "truncated");
    }
    std::memcpy(out, reader->data.data() + reader->pos, length);
    reader->pos += length;
}

void pngSetTransforms(PngReader& reader, bool hasAlpha);

// Each setjmp lives in a function with no C++ objects of its own, so a longjmp skips nothing.
bool pngReadInfo(PngReader& reader) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    png_read_info(reader.png, reader.info);
    return true;
}

bool pngReadRows(PngReader& reader, png_bytep* rows, bool hasAlpha) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    // The transforms must be set before `png_read_update_info`, which computes the row size the
    // check below relies on.
    pngSetTransforms(reader, hasAlpha);
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    // After the transforms, every row must be exactly 4 bytes per pixel. Otherwise libpng would
    // write past the bitmap rows it has been given.
    if (png_get_rowbytes(reader.png, reader.info)
        != png_get_image_width(reader.png, reader.info) * 4) {
        return false;
    }
    // With interlace handling on, this reads every pass into the same rows, so each row is
    // complete when it returns.
    png_read_image(reader.png, rows);
    return true;
}

// Sums of premultiplied pixels over a band of `factor` source rows, reduced to one row of boxes
// of factor x factor pixels (smaller at the right and bottom edges).
struct PngReduction {
    int width = 0;   // source
    int height = 0;  // source
    int factor = 1;
    bool hasAlpha = false;
    Bitmap* target = nullptr;
    std::vector<uint32_t> sums;  // 4 per target pixel
    int rowsInBand = 0;
    int targetRow = 0;

    // Expects rows in source order; every `factor` rows fill one target row of sums, which are
    // then written out.
    void add(uint8_t* row) {
        if (hasAlpha) {
            // Alpha rows are premultiplied before summing, so the averages are taken on
            // premultiplied colour like the target bitmap holds.
            BitmapRedraw::premultiply(row, static_cast<std::size_t>(width));
        }
        // Box by box, each box's columns in a run (no division per pixel).
        const uint8_t* p = row;
        uint32_t* sum = sums.data();
        // `p` runs continuously across the whole source row, and `sum` advances by one target
        // pixel per box.
        for (int x0 = 0; x0 < width; x0 += factor, sum += 4) {
            const int end = std::min(width, x0 + factor);
            uint32_t b = sum[0];
            uint32_t g = sum[1];
            uint32_t r = sum[2];
            uint32_t a = sum[3];
            for (int x = x0; x < end; ++x, p += 4) {
                b += p[0];
                g += p[1];
                r += p[2];
                a += p[3];
            }
            sum[0] = b;
            sum[1] = g;
            sum[2] = r;
            sum[3] = a;
        }
        // A band shorter than `factor` at the bottom stays pending until the caller's final
        // `flush`.
        if (++rowsInBand == factor) {
            flush();
        }
    }

    void flush() {
        if (rowsInBand == 0) {
            return;
        }
        uint8_t* out = target->row(targetRow);
        for (int tx = 0; tx < target->width(); ++tx) {
            // Edge boxes are narrower. For example, width 10 at factor 4 gives a target width of
            // 3, and the last box has 2 columns.
            const int columns = std::min(factor, width - tx * factor);
            const uint32_t count = static_cast<uint32_t>(columns * rowsInBand);
            uint32_t* sum = &sums[static_cast<std::size_t>(tx) * 4];
            for (int c = 0; c < 4; ++c) {
                // Rounds to nearest by adding half the count. Clearing each sum readies it for the
                // next band.
                out[tx * 4 + c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
                sum[c] = 0;
            }
        }
        rowsInBand = 0;
        ++targetRow;
    }
};

void pngSetTransforms(PngReader& reader, bool hasAlpha) {
    // Expands palettes, low-bit grey and tRNS to 8-bit channels, with tRNS becoming an alpha
    // channel. It also drops 16-bit precision to 8, widens grey to RGB and orders the channels
    // BGR.
    png_set_expand(reader.png);
    png_set_strip_16(reader.png);
    png_set_gray_to_rgb(reader.png);
    png_set_bgr(reader.png);
    if (!hasAlpha) {
        // Images without alpha get an opaque fourth byte, so every pixel is 4 bytes either way.
        png_set_filler(reader.png, 0xFF, PNG_FILLER_AFTER);
    }
}

// Reads the rows one at a time into `row` (width x 4 bytes) and folds each into `reduction`.
bool pngReadRowsReduced(PngReader& reader, png_bytep row, PngReduction* reduction) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    pngSetTransforms(reader, reduction->hasAlpha);
    png_read_update_info(reader.png, reader.info);
    if (png_get_rowbytes(reader.png, reader.info)
        != png_get_image_width(reader.png, reader.info) * 4) {
        return false;
    }
    // Interlace handling is not enabled here, since `pngFactor` gives 1 for interlaced images and
    // they never come this way.
    for (int y = 0; y < reduction->height; ++y) {
        png_read_row(reader.png, row, nullptr);
        reduction->add(row);
    }
    return true;
}

bool pngOpen(PngReader& reader, std::string_view data) {
    reader.data = data;
    // Passing error and warning callbacks stops libpng from printing or aborting; its errors
    // longjmp to the active setjmp instead.
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (reader.png == nullptr) {
        return false;
    }
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) {
        return false;
    }
    // The pixel cap is ours (checked on the header); libpng's own limits only bound chunks.
    png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Caps the memory libpng may allocate for any single chunk.
    png_set_chunk_malloc_max(reader.png, ImageDecoder::kMaxChunkBytes);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzed inputs would almost never carry valid checksums; reach the code behind them.
    png_set_crc_action(reader.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    png_set_read_fn(reader.png, &reader, pngRead);
    // Reads through the IHDR and any chunks before the image data. On failure the reader's
    // destructor frees both structs.
    return pngReadInfo(reader);
}

ImageHeader pngHeader(const PngReader& reader) {
    ImageHeader header;
    header.format = ImageFormat::PNG;
    // libpng's widths are unsigned 32-bit values, and clamping before the cast keeps an oversized
    // value positive, so `withinCap` rejects it.
    header.width = static_cast<int>(
            std::min<png_uint_32>(png_get_image_width(reader.png, reader.info), INT32_MAX));
    header.height = static_cast<int>(
            std::min<png_uint_32>(png_get_image_height(reader.png, reader.info), INT32_MAX));
    const auto colorType = png_get_color_type(reader.png, reader.info);
    // A tRNS chunk counts as alpha because the expand transform turns it into an alpha channel.
    header.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0
                      || png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) != 0;
    header.interlaced = png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE;
#ifdef PNG_eXIf_SUPPORTED
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(reader.png, reader.info, &exifLength, &exif) != 0 && exif != nullptr) {
        header.exifOrientation = ExifReader::orientationFromTIFF(
                std::string_view(reinterpret_cast<const char*>(exif), exifLength));
    }
#endif
    return header;
}

// The whole-number reduction of a PNG whose longer side stays at least `minimumDimension`; 1 for
// interlaced images, whose rows only come whole after the last pass.
int pngFactor(const ImageHeader& header, int minimumDimension) {
    // 1 means the full-size path, which also covers the case where no minimum was asked for.
    if (minimumDimension <= 0 || header.interlaced) {
        return 1;
    }
    // For example, 4000x3000 with a minimum of 500 gives factor 8 and a 500x375 result. Floor
    // division keeps the rounded-up longer side at or above the minimum.
    const int longer = std::max(header.width, header.height);
    // Bounded so that the 32-bit sums of a box never overflow.
    return std::clamp(longer / minimumDimension, 1, 1024);
}

// Decodes row by row into a picture `factor` times smaller per side: the full-size pixels are
// never held, only one source row and one row of sums.
ImageDecoder::Result decodePNGReduced(PngReader& reader, const ImageHeader& header, int factor) {
    // Target sides round up, so the last box in each direction may cover fewer source pixels.
    const int width = (header.width + factor - 1) / factor;
    const int height = (header.height + factor - 1) / factor;
    auto bitmap = newBitmap(width, height, !header.hasAlpha);
    if (!bitmap) {
        return {nullptr, decodeError(kImageDecodeErrorTooLarge, "PNG too large")};
    }
    // The vector of sums is zero-filled on construction, which `add` relies on since it only
    // accumulates.
    PngReduction reduction{.width = header.width,
                           .height = header.height,
                           .factor = factor,
                           .hasAlpha = header.hasAlpha,
                           .target = bitmap.get(),
                           .sums = std::vector<uint32_t>(static_cast<std::size_t>(width) * 4)};
    std::vector<uint8_t> row(static_cast<std::size_t>(header.width) * 4);
    if (!pngReadRowsReduced(reader, row.data(), &reduction)) {
        return {nullptr, decodeError(kImageDecodeErrorCorrupt, "unreadable PNG pixels")};
    }
    // Writes out the last band when the height is not a multiple of `factor`. When the band is
    // already empty it does nothing.
    reduction.flush();
    return {bitmap, std::nullopt};
}

ImageDecoder::Result decodePNG(PngReader& reader, const ImageHeader& header) {
    auto bitmap = newBitmap(header.width, header.height, !header.hasAlpha);
    if (!bitmap) {
        return {nullptr, decodeError(kImageDecodeErrorTooLarge, "PNG too large")};
    }
    // libpng writes each row straight into the bitmap, so no copy of the pixels is made.
    std::vector<png_bytep> rows(static_cast<std::size_t>(header.height));
    for (int y = 0; y < header.height; ++y) {
        rows[static_cast<std::size_t>(y)] = bitmap->row(y);
    }
    if (!pngReadRows(reader, rows.data(), header.hasAlpha)) {
        return {nullptr, decodeError(kImageDecodeErrorCorrupt, "unreadable PNG pixels")};
    }
    // libpng yields straight alpha, and the bitmap is declared premultiplied, so alpha images are
    // converted after reading.
    if (header.hasAlpha) {
        for (int y = 0; y < header.height; ++y) {
            BitmapRedraw::premultiply(bitmap->row(y), static_cast<std::size_t>(header.width));
        }
    }
    return {bitmap, std::nullopt};
}

// ---- GIF ----

struct GifSource {
    std::string_view data;
    std::size_t pos = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    // Negative requests are treated as zero, and requests past the end copy only what is left; the
    // return value is the count copied.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)),
                                   source->data.size() - source->pos);
    std::memcpy(out, source->data.data() + source->pos, n);
    source->pos += n;
    return static_cast<int>(n);
}

struct GifHandle {
    GifFileType* gif = nullptr;

    ~GifHandle() {
        if (gif != nullptr) {
            int error = 0;
            // The error code from closing is ignored; the handle is released either way.
            DGifCloseFile(gif, &error);
        }
    }
};

std::optional<ImageHeader> gifHeader(std::string_view data) {
    if (data.size() < 10) {
        return std::nullopt;
    }
    ImageHeader header;
    header.format = ImageFormat::GIF;
    // The logical screen size is stored little-endian in bytes 6–9, right after the six-byte
    // signature.
    header.width = static_cast<uint8_t>(data[6]) | (static_cast<uint8_t>(data[7]) << 8);
    header.height = static_cast<uint8_t>(data[8]) | (static_cast<uint8_t>(data[9]) << 8);
    // Whether frame 0 leaves anything transparent is known only once it has been read.
    header.hasAlpha = true;
    if (header.width == 0 || header.height == 0) {
        return std::nullopt;
    }
    return header;
}

ImageDecoder::Result decodeGIF(std::string_view data,
                               const ImageHeader& header,
                               const ImageDecodeOptions& options) {
    // `source` and `handle` outlive every giflib call below, since giflib reads through `source`
    // via `gifRead`.
    GifSource source{data, 0};
    GifHandle handle;
    int error = 0;
    handle.gif = DGifOpen(&source, gifRead, &error);
    if (handle.gif == nullptr) {
        return {nullptr, decodeError(kImageDecodeErrorNotAnImage, "unreadable GIF header")};
    }
    GifFileType* gif = handle.gif;
    const auto corrupt = [] {
        return ImageDecoder::Result{nullptr,
                                    decodeError(kImageDecodeErrorCorrupt, "unreadable GIF frame")};
    };
    int transparent = -1;
    // Skips extensions until the first image descriptor. Any later graphics control extension
    // before it overrides the transparent index of an earlier one.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            return corrupt();
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) != GIF_OK) {
                return corrupt();
            }
            // In a graphics control block, byte 0 is the block size, bit 0 of byte 1 says a
            // transparent index is present, and byte 4 is that index.
            if (code == GRAPHICS_EXT_FUNC_CODE && extension != nullptr && extension[0] >= 4) {
                transparent = (extension[1] & 0x01) != 0 ? extension[4] : -1;
            }
            // The remaining sub-blocks of every extension must be consumed before the next record
            // can be read.
            while (extension != nullptr) {
                if (DGifGetExtensionNext(gif, &extension) != GIF_OK) {
                    return corrupt();
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            return corrupt();  // the stream ended before its first frame
        }
        if (DGifGetImageDesc(gif) != GIF_OK) {
            return corrupt();
        }
        break;
    }
    const GifImageDesc& frame = gif->Image;
    // The frame has its own size, separate from the screen checked in `decode`, and its line
    // buffer is sized from it.
    if (!withinCap(frame.Width, frame.Height, options.maxPixels)) {
        return {nullptr, decodeError(kImageDecodeErrorTooLarge, "GIF frame too large")};
    }
    // A local colour table takes precedence over the global one; a frame with neither cannot be
    // drawn.
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr || colors->Colors == nullptr || colors->ColorCount <= 0) {
        return corrupt();
    }
    // The screen is allocated only for a frame whose picture data are all there, so that a
    // few bytes claiming a large screen take no more memory than they hold.
    if (!GifAnimation::hasCompleteFrame(data, options.maxPixels)) {
        return corrupt();
    }
    const int canvasWidth = header.width;
    const int canvasHeight = header.height;
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width >= canvasWidth
                        && frame.Height >= canvasHeight;
    // The bitmap is opaque only when the frame covers the whole screen and has no transparent
    // index, in which case every pixel is written below.
    const bool opaque = covers && transparent < 0;
    auto bitmap = newBitmap(canvasWidth, canvasHeight, opaque);
    if (!bitmap) {
        return {nullptr, decodeError(kImageDecodeErrorTooLarge, "GIF too large")};
    }
    // The pixels start uninitialised, so the screen is cleared to transparent black wherever the
    // frame might not reach.
    if (!opaque) {
        std::memset(bitmap->data(), 0, bitmap->byteCount());
    }
    // BGRA of every index: the transparent one is 0 (like the cleared screen), indexes past the
    // colour table are opaque black.
    uint32_t palette[256];
    // Colours are stored fully opaque or fully transparent, so they are already premultiplied as
    // the bitmap expects.
    for (int i = 0; i < 256; ++i) {
        uint8_t bgra[4] = {0, 0, 0, 255};
        if (i == transparent) {
            bgra[3] = 0;
        } else if (i < colors->ColorCount) {
            bgra[0] = colors->Colors[i].Blue;
            bgra[1] = colors->Colors[i].Green;
            bgra[2] = colors->Colors[i].Red;
        }
        std::memcpy(&palette[i], bgra, 4);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames send rows in four passes.
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    // The passes take rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3, 5…, and together they
    // cover every row once.
    const int passes = frame.Interlace ? 4 : 1;
    const int xStart = frame.Left;
    const int xEnd = std::min(canvasWidth, frame.Left + frame.Width);
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kPassStart[pass] : 0;
        const int step = frame.Interlace ? kPassStep[pass] : 1;
        for (int row = start; row < frame.Height; row += step) {
            // Every frame row is read, even one below the screen, because giflib's lines must be
            // taken in order.
            if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) {
                return corrupt();
            }
            const int y = frame.Top + row;
            // Rows and columns of a frame that extend past the screen are clipped; `xEnd` stops at
            // the screen's right edge.
            if (y >= canvasHeight || xStart >= xEnd) {
                continue;
            }
            uint8_t* out = bitmap->row(y) + static_cast<std::size_t>(xStart) * 4;
            for (int x = xStart; x < xEnd; ++x, out += 4) {
                // `x - xStart` indexes the frame line from its left edge, and each index maps to a
                // 4-byte palette entry.
                std::memcpy(out, &palette[line[static_cast<std::size_t>(x - xStart)]], 4);
            }
        }
    }
    return {bitmap, std::nullopt};
}

}  // namespace

// Only the leading signature decides the format; anything shorter than a signature is Unknown.
ImageFormat ImageDecoder::sniff(std::string_view data) {
    if (startsWith(data, "\xFF\xD8\xFF")) {
        return ImageFormat::JPEG;
    }
    if (startsWith(data, "\x89PNG\r\n\x1A\n")) {
        return ImageFormat::PNG;
    }
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) {
        return ImageFormat::GIF;
    }
    return ImageFormat::Unknown;
}

// Reads only what the format's header gives, with no pixel cap, budget or pixel decoding. A GIF's
// header always reports alpha.
std::optional<ImageHeader> ImageDecoder::readHeader(std::string_view data) {
    switch (sniff(data)) {
        case ImageFormat::JPEG: {
            TurboHandle turbo;
            return jpegHeader(data, turbo);
        }
        case ImageFormat::PNG: {
            PngReader reader;
            if (!pngOpen(reader, data)) {
                return std::nullopt;
            }
            return pngHeader(reader);
        }
        case ImageFormat::GIF:
            return gifHeader(data);
        case ImageFormat::Unknown:
            break;
    }
    return std::nullopt;
}

ImageDecoder::Result ImageDecoder::decode(std::string_view data,
                                          const ImageDecodeOptions& options) {
    const auto notAnImage = [] {
        return Result{nullptr, decodeError(kImageDecodeErrorNotAnImage, "not an image")};
    };
    const auto tooLarge = [](const ImageHeader& header) {
        return Result{nullptr,
                      decodeError(kImageDecodeErrorTooLarge,
                                  "image of " + std::to_string(header.width) + "x"
                                          + std::to_string(header.height) + " pixels too large")};
    };
    // Taken once the header's size is known to be within the cap, before any pixel memory.
    // `working` counts, in pixels of 4 bytes, what the decoder holds beside the picture's own
    // pixels while it decodes.
    std::optional<DecodeBudget::Reservation> reservation;
    const auto reserve = [&](const ImageHeader& read, int64_t working = 0) {
        // Orientations 2–8 need a second bitmap of the same size while the first is still held, so
        // their reservation counts the pixels twice.
        const int stored = read.exifOrientation;
        const bool turns = options.applyOrientation && stored >= 2 && stored <= 8;
        // Uses the caller's budget when one is given, otherwise the process-wide one.
        DecodeBudget& budget = options.budget ? *options.budget : DecodeBudget::process();
        // The reservation is kept in the optional outside the lambda, so it lives until `decode`
        // returns.
        reservation = budget.reserve(int64_t{read.width} * read.height * (turns ? 2 : 1) + working);
        return reservation.has_value();
    };
    const auto busy = [](const ImageHeader& header) {
        return Result{nullptr,
                      decodeError(kImageDecodeErrorBusy,
                                  "no room to decode an image of " + std::to_string(header.width)
                                          + "x" + std::to_string(header.height)
                                          + " pixels: other decodes hold the pixel budget")};
    };
    Result result;
    ImageHeader header;
    switch (sniff(data)) {
        case ImageFormat::JPEG: {
            TurboHandle turbo;
            auto read = jpegHeader(data, turbo);
            if (!read) {
                return notAnImage();
            }
            header = *read;
            if (!withinCap(header.width, header.height, options.maxPixels)) {
                return tooLarge(header);
            }
            int64_t coefficients = 0;
            // Only images for which libjpeg keeps every coefficient add that working memory. The
            // header is read again here for the subsampling and colourspace that `jpegHeader` does
            // not keep.
            if (jpegHoldsWholeImageCoefficients(data)) {
                int width = 0, height = 0, subsampling = 0, colorspace = 0;
                tjDecompressHeader3(turbo.handle,
                                    reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<unsigned long>(data.size()), &width, &height,
                                    &subsampling, &colorspace);
                coefficients =
                        jpegCoefficientPixels(header.width, header.height, subsampling, colorspace);
            }
            if (!reserve(header, coefficients)) {
                return busy(header);
            }
            result = decodeJPEG(data, header, options, turbo);
            break;
        }
        case ImageFormat::PNG: {
            PngReader reader;
            if (!pngOpen(reader, data)) {
                return notAnImage();
            }
            header = pngHeader(reader);
            if (!withinCap(header.width, header.height, options.maxPixels)) {
                return tooLarge(header);
            }
            if (!reserve(header)) {
                return busy(header);
            }
            // Reduction happens only when it shrinks the PNG; the full-size path is used
            // otherwise.
            const int factor = pngFactor(header, options.minimumDimension);
            result = factor > 1 ? decodePNGReduced(reader, header, factor)
                                : decodePNG(reader, header);
            break;
        }
        case ImageFormat::GIF: {
            auto read = gifHeader(data);
            if (!read) {
                return notAnImage();
            }
            header = *read;
            if (!withinCap(header.width, header.height, options.maxPixels)) {
                return tooLarge(header);
            }
            if (!reserve(header)) {
                return busy(header);
            }
            result = decodeGIF(data, header, options);
            break;
        }
        case ImageFormat::Unknown:
            return notAnImage();
    }
    // Failed decodes return their own error unchanged, and no orientation is applied to them.
    if (!result.bitmap) {
        return result;
    }
    const int stored = header.exifOrientation;
    // Values outside 1–8 are treated as the upright orientation.
    const auto orientation =
            stored >= 1 && stored <= 8 ? static_cast<Orientation>(stored) : Orientation::Up;
    if (orientation == Orientation::Up) {
        return result;
    }
    // Without redrawing, the bitmap keeps its stored pixels and carries the orientation for the
    // caller to apply.
    if (!options.applyOrientation) {
        result.bitmap->setOrientation(orientation);
        return result;
    }
    // A swapping orientation gives a result whose width and height are exchanged.
    const bool swap = BitmapRedraw::swapsSides(orientation);
    const Bitmap& source = *result.bitmap;
    auto turned = newBitmap(swap ? source.height() : source.width(),
                            swap ? source.width() : source.height(), source.opaque());
    if (!turned) {
        return {nullptr, decodeError(kImageDecodeErrorTooLarge, "image too large")};
    }
    // Redrawing must finish before the move below, because `source` refers to the bitmap that the
    // move releases.
    BitmapRedraw::orient(source, *turned, orientation);
    result.bitmap = std::move(turned);
    return result;
}

}  // namespace pelmar::image
