/*
 * Draws into a premultiplied BGRA bitmap through cairo, with Pango setting text. Handles owns the
 * cairo surface, context and the one reused Pango layout; State keeps colours, alpha,
 * interpolation and open groups for each save level. Fill and stroke colours are held here and
 * become cairo's source only at paint time (setSource), scaled by the level's alpha.
 * beginMask/endMask and setShadow open cairo groups on the current level; restoreState closes them
 * through closeGroups before cairo_restore, compositing the mask or the shadow, so each must sit
 * between a saveState and its restoreState. Text goes through prepareLayout, and bitmaps through
 * paintBitmap, which converts layouts cairo cannot read.
 */
#include "pelmar/platform/ui/CairoContext.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "pelmar/platform/image/BitmapRedraw.h"
#include "pelmar/platform/ui/internal/AlphaBlur.h"

namespace pelmar::ui {

// Created by create() in the order surface, cr, layout; the destructor releases them in reverse,
// and its null checks let a half-built set be released when create() gives up early.
struct CairoContext::Handles {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // One layout, reused for every text: Pango caches fonts and shaping per layout context.
    PangoLayout* layout = nullptr;

    ~Handles() {
        if (layout != nullptr) {
            g_object_unref(layout);
        }
        if (cr != nullptr) {
            cairo_destroy(cr);
        }
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }
};

namespace {

// A cairo pattern reference that is released once.
struct Pattern {
    // One owned reference; null means none.
    cairo_pattern_t* pattern = nullptr;

    Pattern() = default;

    // Adopts the caller's reference without adding one, as for the result of cairo_pop_group.
    explicit Pattern(cairo_pattern_t* p) : pattern(p) {}

    // Adds a reference so that each copy releases its own; with no move constructor declared, a
    // move also copies this way.
    Pattern(const Pattern& other) : pattern(other.pattern) {
        if (pattern != nullptr) {
            cairo_pattern_reference(pattern);
        }
    }

    // Copy-and-swap: `other` is already a counted copy, and the old pattern leaves with it and is
    // released at return.
    Pattern& operator=(Pattern other) {
        std::swap(pattern, other.pattern);
        return *this;
    }

    ~Pattern() {
        if (pattern != nullptr) {
            cairo_pattern_destroy(pattern);
        }
    }
};

// Whether a source pixel, at the current transformation, covers at least half a device pixel
// across both ways (with room for a picture size rounded to whole pixels). Bilinear sampling then
// reaches every source pixel, and at exactly half it averages each 2x2 block as a box would.
bool shrinksAtMostByHalf(cairo_t* cr) {
    // 0.49 rather than 0.5 leaves slack for rounding: a 100-pixel picture drawn 49 device pixels
    // wide gives 0.49 and passes, 48 wide gives 0.48 and fails.
    constexpr double kLeast = 0.49;
    double xx = 1, xy = 0, yx = 0, yy = 1;
    // The user-space unit vectors (1,0) and (0,1) mapped to device space; their lengths are the
    // device pixels one source unit covers each way, rotation included.
    cairo_user_to_device_distance(cr, &xx, &xy);
    cairo_user_to_device_distance(cr, &yx, &yy);
    return std::hypot(xx, xy) >= kLeast && std::hypot(yx, yy) >= kLeast;
}

}  // namespace

// Colours and alpha are ours, not cairo's: its source is set from them at each paint.
struct CairoContext::State {
    // A cairo group opened at a level of the state, closed when that level is restored.
    struct Group {
        // BuildingMask: beginMask's group, collecting the mask. MaskApplied: after endMask, the
        // mask sits in maskPattern and a fresh group collects the content. Shadow: setShadow's
        // group, collecting the content that casts it.
        enum class Kind { BuildingMask, MaskApplied, Shadow };

        Kind kind = Kind::BuildingMask;
        // MaskApplied: the mask that what the group holds is shown through.
        Pattern maskPattern;
        // Shadow: its colour, and its offset and blur in device pixels.
        Color color;
        double dx = 0;
        double dy = 0;
        double sigma = 0;
    };

    // Everything that a saveState copies and the matching restoreState brings back.
    struct Values {
        Color fill = Color::black();
        Color stroke = Color::black();
        // The product of every setAlpha call since the level was saved; setSource, text runs,
        // gradients and bitmaps multiply their own alpha by it.
        double alpha = 1;
        // Read only by paintBitmap.
        InterpolationQuality interpolation = InterpolationQuality::Default;
        // Oldest first.
        std::vector<Group> groups;
    };

    Values current;
    // One entry per saveState not yet restored; empty means the base level.
    std::vector<Values> saved;
};

// Refuses (null) any target that cairo cannot draw into in place: it must be premultiplied BGRA8
// with exactly cairo's ARGB32 stride for its width. Null also comes back when cairo fails to make
// the surface or context.
std::unique_ptr<CairoContext> CairoContext::create(std::shared_ptr<image::Bitmap> target) {
    if (!target || target->format() != image::PixelFormat::BGRA8 || !target->premultiplied()
        || target->stride()
                   != static_cast<std::size_t>(
                           cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, target->width()))) {
        return nullptr;
    }
    // The context is built before the checks below, so an early return frees it and its Handles
    // release whatever was made.
    std::unique_ptr<CairoContext> context(new CairoContext());
    context->handles_ = std::make_unique<Handles>();
    // The surface draws straight into the target's pixels; target_ keeps that bitmap held by the
    // context.
    context->handles_->surface = cairo_image_surface_create_for_data(
            target->data(), CAIRO_FORMAT_ARGB32, target->width(), target->height(),
            static_cast<int>(target->stride()));
    if (cairo_surface_status(context->handles_->surface) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    context->handles_->cr = cairo_create(context->handles_->surface);
    if (cairo_status(context->handles_->cr) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    // User space is in points and device space in pixels: at scale 2 a 10-point rectangle covers
    // 20 pixels.
    cairo_scale(context->handles_->cr, target->scale(), target->scale());
    // The layout is made from cr, so it shares cr's font map and is refreshed from cr by
    // pango_cairo_update_layout before each use.
    context->handles_->layout = pango_cairo_create_layout(context->handles_->cr);
    // Text takes the same room at every scale: glyph advances are neither hinted nor rounded to
    // whole pixels, so a label sized to its text by measureText() holds it in any bitmap.
    PangoContext* fonts = pango_layout_get_context(context->handles_->layout);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(fonts, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(fonts, FALSE);
    // Needed so the layout picks up the font options just set on its context.
    pango_layout_context_changed(context->handles_->layout);
    context->state_ = std::make_unique<State>();
    context->target_ = std::move(target);
    return context;
}

CairoContext::~CairoContext() = default;

// Writes any pending cairo drawing into the bitmap memory; needed before the pixels are read
// elsewhere.
void CairoContext::flush() {
    cairo_surface_flush(handles_->surface);
}

void CairoContext::saveState() {
    cairo_save(handles_->cr);
    // The saved copy keeps this level's open groups; they stay open in cairo and are closed when
    // that level is itself restored.
    state_->saved.push_back(state_->current);
    // Groups belong to the level they were opened on; the new level starts without any.
    state_->current.groups.clear();
}

void CairoContext::restoreState() {
    // An unmatched restore does nothing, leaving the base level as it is.
    if (state_->saved.empty()) {
        return;
    }
    // The groups were pushed after this level's cairo_save, so they must be popped before
    // cairo_restore to keep cairo's own stack balanced.
    closeGroups();
    cairo_restore(handles_->cr);
    state_->current = state_->saved.back();
    state_->saved.pop_back();
}

namespace {

// In device pixels: the widest blur a shadow gets.
constexpr double kMaxShadowSigma = 256;

// Paints `content` (a popped group) over its shadow: its alpha blurred by `sigma`, moved by
// (dx, dy) device pixels, in `color`.
void paintShadow(
        cairo_t* cr, cairo_pattern_t* content, Color color, double dx, double dy, double sigma) {
    // The group holds at most what the clip let through; its shadow spreads about 3 sigma.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The clip bounds are in user space; the four corners are mapped to device pixels and boxed,
    // since a rotation would turn the box.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    double left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    for (auto [x, y] :
         {std::pair{x1, y1}, std::pair{x2, y1}, std::pair{x1, y2}, std::pair{x2, y2}}) {
        cairo_user_to_device(cr, &x, &y);
        left = first ? x : std::min(left, x);
        right = first ? x : std::max(right, x);
        top = first ? y : std::min(top, y);
        bottom = first ? y : std::max(bottom, y);
        first = false;
    }
    // The pad covers the blur's reach. With sigma 2 the pad is 7: a device clip box from 0 to 100
    // gives x0 = -7 and width 114.
    const double pad = std::ceil(3 * sigma) + 1;
    const int x0 = static_cast<int>(std::floor(left - pad));
    const int y0 = static_cast<int>(std::floor(top - pad));
    const int width = static_cast<int>(std::ceil(right + pad)) - x0;
    const int height = static_cast<int>(std::ceil(bottom + pad)) - y0;
    if (width > 0 && height > 0) {
        // An A8 surface keeps only alpha, which is all the shadow needs.
        cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        if (cairo_surface_status(alpha) == CAIRO_STATUS_SUCCESS) {
            cairo_t* a = cairo_create(alpha);
            cairo_matrix_t matrix;
            cairo_get_matrix(cr, &matrix);
            // Translating by the box origin then applying cr's matrix places the group's content
            // at the same device pixels it had on cr, shifted into the box.
            cairo_translate(a, -x0, -y0);
            cairo_transform(a, &matrix);
            cairo_set_source(a, content);
            cairo_paint(a);
            cairo_destroy(a);
            // Flushed before the raw bytes are blurred, and marked dirty after, so cairo sees the
            // change.
            cairo_surface_flush(alpha);
            internal::blurAlpha(cairo_image_surface_get_data(alpha), width, height,
                                static_cast<std::size_t>(cairo_image_surface_get_stride(alpha)),
                                sigma);
            cairo_surface_mark_dirty(alpha);
            cairo_save(cr);
            // Identity matrix so the mask offset is in device pixels: the box origin plus the
            // shadow's (dx, dy).
            cairo_identity_matrix(cr);
            cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
            cairo_mask_surface(cr, alpha, x0 + dx, y0 + dy);
            cairo_restore(cr);
        }
        // Released whether or not its creation succeeded.
        cairo_surface_destroy(alpha);
    }
    // The content is painted over its shadow, and is painted even when the box is empty or the
    // alpha surface failed.
    cairo_set_source(cr, content);
    cairo_paint(cr);
}

}  // namespace

// Closes every group opened on the current level, newest first, matching cairo's nesting of pushed
// groups.
void CairoContext::closeGroups() {
    cairo_t* cr = handles_->cr;
    auto& groups = state_->current.groups;
    while (!groups.empty()) {
        // Copied out before pop_back destroys the entry.
        const State::Group group = std::move(groups.back());
        groups.pop_back();
        // cairo_pop_group returns what the group collected and ends it; Pattern adopts that
        // reference.
        Pattern content(cairo_pop_group(cr));
        switch (group.kind) {
            case State::Group::Kind::BuildingMask:
                // A mask never ended by endMask is dropped: what it collected is discarded.
                break;
            case State::Group::Kind::MaskApplied:
                // The content becomes the source and shows only where the mask has alpha.
                cairo_set_source(cr, content.pattern);
                cairo_mask(cr, group.maskPattern.pattern);
                break;
            case State::Group::Kind::Shadow:
                paintShadow(cr, content.pattern, group.color, group.dx, group.dy, group.sigma);
                break;
        }
    }
}

void CairoContext::translate(double dx, double dy) {
    cairo_translate(handles_->cr, dx, dy);
}

void CairoContext::concat(const AffineTransform& t) {
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(handles_->cr, &matrix);
}

void CairoContext::setAlpha(double alpha) {
    // Multiplies rather than replaces, with NaN taken as 0 and the factor clamped to [0, 1]: 0.5
    // then 0.5 gives 0.25 until the level is restored.
    state_->current.alpha *= std::clamp(std::isnan(alpha) ? 0.0 : alpha, 0.0, 1.0);
}

void CairoContext::roundedRect(Rect r, double radius) {
    cairo_t* cr = handles_->cr;
    // A radius past half the shorter side is cut to it: a 40 x 10 rectangle with radius 8 gets 5,
    // so its ends are full half circles.
    radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    constexpr double kQuarter = std::numbers::pi / 2;
    // Starts a separate sub-path so the first arc is not joined by a line to an earlier current
    // point.
    cairo_new_sub_path(cr);
    // Corners in turn: top right, bottom right, bottom left, top left, each a quarter turn; with y
    // pointing down the angles grow clockwise on screen.
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -kQuarter, 0);
    cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, kQuarter);
    cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, kQuarter, 2 * kQuarter);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cr);
}

void CairoContext::clipToRect(Rect r, double cornerRadius) {
    roundedRect(r, cornerRadius);
    cairo_clip(handles_->cr);
}

void CairoContext::setFillColor(Color color) {
    state_->current.fill = color;
}

void CairoContext::setStrokeColor(Color color) {
    state_->current.stroke = color;
}

void CairoContext::setLineWidth(double width) {
    // A negative width becomes 0.
    cairo_set_line_width(handles_->cr, std::max(0.0, width));
}

void CairoContext::setLineCap(LineCap cap) {
    // Any cap other than Round or Square draws as butt.
    cairo_set_line_cap(handles_->cr, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                     : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_BUTT);
}

void CairoContext::setInterpolationQuality(InterpolationQuality quality) {
    state_->current.interpolation = quality;
}

void CairoContext::setSource(Color c) {
    // All fills, strokes and text set their colour through here, so the level's alpha always
    // scales the colour's own.
    cairo_set_source_rgba(handles_->cr, c.red, c.green, c.blue, c.alpha * state_->current.alpha);
}

void CairoContext::fillRect(Rect r, double cornerRadius) {
    // An empty or negative rectangle adds no path and paints nothing.
    if (r.width <= 0 || r.height <= 0) {
        return;
    }
    roundedRect(r, cornerRadius);
    setSource(state_->current.fill);
    cairo_fill(handles_->cr);
}

void CairoContext::strokeRect(Rect r, double cornerRadius) {
    if (r.width <= 0 || r.height <= 0) {
        return;
    }
    roundedRect(r, cornerRadius);
    setSource(state_->current.stroke);
    cairo_stroke(handles_->cr);
}

void CairoContext::moveTo(Point p) {
    cairo_move_to(handles_->cr, p.x, p.y);
}

void CairoContext::lineTo(Point p) {
    cairo_line_to(handles_->cr, p.x, p.y);
}

void CairoContext::arc(Point centre, double radius, double startAngle, double endAngle) {
    cairo_arc(handles_->cr, centre.x, centre.y, radius, startAngle, endAngle);
}

// Only appends to the current path; fillPath, strokePath or clipToPath then use and clear it.
void CairoContext::addRect(Rect r, double cornerRadius) {
    if (r.width <= 0 || r.height <= 0) {
        return;
    }
    roundedRect(r, cornerRadius);
}

void CairoContext::closePath() {
    cairo_close_path(handles_->cr);
}

void CairoContext::fillPath() {
    setSource(state_->current.fill);
    cairo_fill(handles_->cr);
}

void CairoContext::strokePath() {
    setSource(state_->current.stroke);
    cairo_stroke(handles_->cr);
}

void CairoContext::clipToPath() {
    cairo_clip(handles_->cr);
}

namespace {

PangoWeight pangoWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::UltraLight:
            return PANGO_WEIGHT_ULTRALIGHT;
        case FontWeight::Thin:
            return PANGO_WEIGHT_THIN;
        case FontWeight::Light:
            return PANGO_WEIGHT_LIGHT;
        case FontWeight::Regular:
            return PANGO_WEIGHT_NORMAL;
        case FontWeight::Medium:
            return PANGO_WEIGHT_MEDIUM;
        case FontWeight::Semibold:
            return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::Bold:
            return PANGO_WEIGHT_BOLD;
        case FontWeight::Heavy:
            return PANGO_WEIGHT_HEAVY;
        case FontWeight::Black:
            // Black takes Pango's heaviest named weight.
            return PANGO_WEIGHT_ULTRAHEAVY;
    }
    // Reached only for a value outside the enumerators.
    return PANGO_WEIGHT_NORMAL;
}

PangoEllipsizeMode ellipsis(LineBreakMode mode) {
    switch (mode) {
        case LineBreakMode::ByTruncatingHead:
            return PANGO_ELLIPSIZE_START;
        case LineBreakMode::ByTruncatingMiddle:
            return PANGO_ELLIPSIZE_MIDDLE;
        case LineBreakMode::ByTruncatingTail:
            return PANGO_ELLIPSIZE_END;
        case LineBreakMode::ByWordWrapping:
        // These modes never ellipsize: they wrap or clip instead.
        case LineBreakMode::ByCharWrapping:
        case LineBreakMode::ByClipping:
            return PANGO_ELLIPSIZE_NONE;
    }
    return PANGO_ELLIPSIZE_NONE;
}

// A Pango description of `font` (the caller frees it).
PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* description = pango_font_description_new();
    // An empty family is the fontconfig default sans-serif face.
    pango_font_description_set_family(description,
                                      font.family.empty() ? "sans-serif" : font.family.c_str());
    pango_font_description_set_weight(description, pangoWeight(font.weight));
    // Pango sizes are in units of 1/PANGO_SCALE; an absolute size is in user units, so the font is
    // `size` points at any bitmap scale. A negative size becomes 0.
    pango_font_description_set_absolute_size(description, std::max(0.0, font.size) * PANGO_SCALE);
    return description;
}

// Sets `layout` up for `text` in `style`, `width` points wide (0: unbounded), its runs painted
// under `alpha`. Returns whether Pango aligns the lines itself (it needs a width for that).
bool prepareLayout(PangoLayout* layout,
                   const std::string& text,
                   const TextStyle& style,
                   double width,
                   double alpha) {
    PangoFontDescription* description = describe(style.font);
    // The layout keeps its own copy of the description, so it is freed right after.
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    // The length is in bytes, as are the attribute indices below.
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoAttrList* attributes = pango_attr_list_new();
    std::size_t start = 0;
    // Runs cover the text one after another, each as long in bytes as its own text, and are cut at
    // the text's end: runs "ab" and "cde" give byte ranges [0,2) and [2,5).
    for (const auto& run : style.runs) {
        const auto end = std::min(text.size(), start + run.text.size());
        const auto range = [&](PangoAttribute* attribute) {
            attribute->start_index = static_cast<guint>(start);
            attribute->end_index = static_cast<guint>(end);
            pango_attr_list_insert(attributes, attribute);
        };
        PangoFontDescription* runFont = describe(run.font);
        range(pango_attr_font_desc_new(runFont));
        pango_font_description_free(runFont);
        const auto channel = [](double c) {
            // Maps 0 to 1 onto Pango's 16-bit channels: 0.5 gives lround(32767.5) = 32768.
            return static_cast<guint16>(std::lround(std::clamp(c, 0.0, 1.0) * 65535));
        };
        range(pango_attr_foreground_new(channel(run.color.red), channel(run.color.green),
                                        channel(run.color.blue)));
        // Each run's alpha includes the level's alpha, so drawn text follows setAlpha.
        range(pango_attr_foreground_alpha_new(channel(run.color.alpha * alpha)));
        start = end;
    }
    // The layout takes its own reference to the list.
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    // Text with no line limit wraps as far as it needs and is never cut; clipped text keeps its
    // own lines and is never wrapped.
    const PangoEllipsizeMode cut =
            style.numberOfLines == 0 ? PANGO_ELLIPSIZE_NONE : ellipsis(style.lineBreak);
    const bool singleLine = style.numberOfLines == 1;
    // A width is given only when wrapping or ellipsizing can use it: with numberOfLines 1 and
    // ByWordWrapping there is no cut, so the line keeps its natural width; with 2 lines and
    // ByTruncatingTail the text wraps and the second line ends in an ellipsis.
    const bool bounded = width > 0 && style.lineBreak != LineBreakMode::ByClipping
                         && (!singleLine || cut != PANGO_ELLIPSIZE_NONE);
    pango_layout_set_single_paragraph_mode(layout, singleLine);
    pango_layout_set_width(layout, bounded ? static_cast<int>(width * PANGO_SCALE) : -1);
    pango_layout_set_wrap(layout, style.lineBreak == LineBreakMode::ByCharWrapping
                                          ? PANGO_WRAP_CHAR
                                          : PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, cut);
    // A negative height is a line count at which ellipsizing stops.
    pango_layout_set_height(layout, style.numberOfLines > 0 ? -style.numberOfLines : -1);
    pango_layout_set_justify(layout, style.alignment == TextAlignment::Justified);
    pango_layout_set_alignment(layout, style.alignment == TextAlignment::Center ? PANGO_ALIGN_CENTER
                                       : style.alignment == TextAlignment::Right
                                               ? PANGO_ALIGN_RIGHT
                                               : PANGO_ALIGN_LEFT);
    // Unbounded layouts have no width to align within, so drawText places them itself.
    return bounded;
}

// The height of the first `lines` lines of `layout` in points (all of them for 0).
double heightOfLines(PangoLayout* layout, int lines) {
    // The bottom of the last counted line's logical box, from the top of the layout: three
    // 18-point lines with `lines` = 2 give 36.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    double bottom = 0;
    int line = 0;
    do {
        if (lines > 0 && line == lines) {
            break;
        }
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
        ++line;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return bottom;
}

// Shows each line of `layout` on its own from `y` down, placed by the alignment within `rect` (a
// line wider than `rect` shows its start); the caller clips to `rect`.
void showLinesOneByOne(
        cairo_t* cr, PangoLayout* layout, Rect rect, double y, const TextStyle& style) {
    // Clipped text is laid out without a width, so Pango's alignment cannot place it; each line is
    // placed here instead, with spare room clamped at 0 so an overlong line starts at rect.x.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    int line = 0;
    do {
        if (style.numberOfLines > 0 && line == style.numberOfLines) {
            break;
        }
        PangoLayoutLine* run = pango_layout_iter_get_line_readonly(iter);
        PangoRectangle logical;
        pango_layout_line_get_extents(run, nullptr, &logical);
        const double spare =
                std::max(0.0, rect.width - static_cast<double>(logical.width) / PANGO_SCALE);
        // Removes the line's own horizontal offset inside the layout.
        double x = rect.x - static_cast<double>(logical.x) / PANGO_SCALE;
        if (style.alignment == TextAlignment::Center) {
            x += spare / 2;
        } else if (style.alignment == TextAlignment::Right) {
            x += spare;
        }
        // The iterator's baseline is measured from the layout's top, and a line is shown with its
        // baseline at the current point.
        const double baseline =
                y + static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
        cairo_move_to(cr, x, baseline);
        pango_cairo_show_layout_line(cr, run);
        ++line;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
}

}  // namespace

Size CairoContext::measureText(const std::string& text, const TextStyle& style, double width) {
    if (text.empty()) {
        return {};
    }
    // Brings the layout up to date with cr's transform and font options before measuring.
    pango_cairo_update_layout(handles_->cr, handles_->layout);
    prepareLayout(handles_->layout, text, style, width, 1.0);
    PangoRectangle logical;
    pango_layout_get_extents(handles_->layout, nullptr, &logical);
    // The width spans every line Pango laid out; the height counts only the first numberOfLines
    // lines.
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            heightOfLines(handles_->layout, style.numberOfLines)};
}

// A 1 x 1 bitmap at scale 1 only provides a context to measure in; empty text, or a context that
// cannot be made, gives a zero size.
Size measureLaidOutText(const std::string& text, const TextStyle& style, double width) {
    if (text.empty()) {
        return {};
    }
    auto context = CairoContext::create(image::Bitmap::create(
            1, 1, {.format = image::PixelFormat::BGRA8, .premultiplied = true, .scale = 1}));
    return context ? context->measureText(text, style, width) : Size{};
}

void CairoContext::drawText(const std::string& text, Rect rect, const TextStyle& style) {
    if (text.empty()) {
        return;
    }
    cairo_t* cr = handles_->cr;
    PangoLayout* layout = handles_->layout;
    pango_cairo_update_layout(cr, layout);
    // Alpha is passed through to the runs; the returned flag tells whether Pango already aligned
    // the lines.
    const bool aligned = prepareLayout(layout, text, style, rect.width, state_->current.alpha);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    // Lines beyond numberOfLines that Pango keeps (when it does not ellipsize) are clipped off.
    const int lineCount = pango_layout_get_line_count(layout);
    const bool tooManyLines = style.numberOfLines > 0 && lineCount > style.numberOfLines;
    const double height = heightOfLines(layout, style.numberOfLines);
    double x = rect.x;
    // Pango left alignment to us: the spare room is split here and can be negative, so centred
    // text wider than the rectangle overhangs both sides equally.
    if (!aligned) {
        const double spare = rect.width - textWidth;
        if (style.alignment == TextAlignment::Center) {
            x += spare / 2;
        } else if (style.alignment == TextAlignment::Right) {
            x += spare;
        }
    }
    // Centring uses only the counted lines: a 44-point rectangle holding an 18-point line starts
    // the text 13 points down.
    const double y = style.centredVertically ? rect.y + (rect.height - height) / 2 : rect.y;
    // Clipped text is cut to the rectangle and shown line by line, each line placed by
    // showLinesOneByOne.
    if (style.lineBreak == LineBreakMode::ByClipping) {
        cairo_save(cr);
        cairo_rectangle(cr, rect.x, rect.y, std::max(0.0, rect.width), std::max(0.0, rect.height));
        cairo_clip(cr);
        setSource(style.color);
        showLinesOneByOne(cr, layout, rect, y, style);
        // Clears the path and the current point left by move_to, so later path calls start afresh.
        cairo_new_path(cr);
        cairo_restore(cr);
        return;
    }
    cairo_save(cr);
    if (tooManyLines) {
        // Lines past the limit are cut off below the counted height.
        cairo_rectangle(cr, rect.x, y, std::max(0.0, rect.width), height);
        cairo_clip(cr);
    }
    setSource(style.color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
    cairo_restore(cr);
}

void CairoContext::paintBitmap(const image::Bitmap& stored, Rect r, const Color* tint) {
    if (r.width <= 0 || r.height <= 0) {
        return;
    }
    // A picture kept as stored (its EXIF orientation not yet applied) is turned upright here.
    std::shared_ptr<image::Bitmap> turned;
    // A redraw that fails paints nothing.
    if (stored.orientation() != image::Orientation::Up) {
        turned = image::BitmapRedraw::redraw(stored, stored.orientation());
        if (!turned) {
            return;
        }
    }
    const image::Bitmap& bitmap = turned ? *turned : stored;
    const int w = bitmap.width();
    const int h = bitmap.height();
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    // cairo reads premultiplied BGRA: such a bitmap is read in place, other layouts are
    // converted into a scratch copy.
    const bool direct = bitmap.format() == image::PixelFormat::BGRA8
                        && (bitmap.premultiplied() || bitmap.opaque())
                        && bitmap.stride() == static_cast<std::size_t>(stride);
    std::vector<uint8_t> pixels;
    if (!direct) {
        // The scratch copy takes cairo's stride, the same one the surface below is made with.
        pixels.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) {
            uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < w; ++x, out += 4) {
                const uint8_t* p = bitmap.pixel(x, y);
                uint8_t b = 0, g = 0, red = 0, a = 255;
                switch (bitmap.format()) {
                    case image::PixelFormat::BGRA8:
                        b = p[0], g = p[1], red = p[2], a = p[3];
                        break;
                    case image::PixelFormat::RGBA8:
                        red = p[0], g = p[1], b = p[2], a = p[3];
                        break;
                    case image::PixelFormat::Gray8:
                        red = g = b = p[0];
                        break;
                }
                // Opaque pictures get full alpha; straight alpha is premultiplied, red 200 at
                // alpha 128 becoming 100.
                if (bitmap.opaque()) {
                    a = 255;
                } else if (!bitmap.premultiplied()) {
                    red = static_cast<uint8_t>(red * a / 255);
                    g = static_cast<uint8_t>(g * a / 255);
                    b = static_cast<uint8_t>(b * a / 255);
                }
                out[0] = b;
                out[1] = g;
                out[2] = red;
                out[3] = a;
            }
        }
    }
    // An opaque bitmap is read as RGB24 so that its alpha bytes (often 0 in camera frames) do
    // not matter.
    const bool opaqueDirect = direct && bitmap.opaque();
    // The surface wraps the pixels without copying; `pixels` and the bitmap outlive it, as it is
    // destroyed last.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
            direct ? const_cast<uint8_t*>(bitmap.pixel(0, 0)) : pixels.data(),
            opaqueDirect ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h, stride);
    cairo_t* cr = handles_->cr;
    cairo_save(cr);
    // The clip keeps the padded edges from spilling outside r.
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    cairo_translate(cr, r.x, r.y);
    // Maps the w x h pixels onto r: a 200 x 100 bitmap drawn into 50 x 25 points scales by 0.25
    // each way.
    cairo_scale(cr, r.width / w, r.height / h);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    // Padding keeps the edges solid up to the rectangle instead of fading them out.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Pictures two pixels or less in a direction are drawn with nearest sampling so they stay
    // crisp when stretched; other cases keep cairo's default filter unless Medium quality allows
    // bilinear.
    if (w <= 2 || h <= 2) {
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    } else if (state_->current.interpolation == InterpolationQuality::Medium
               && shrinksAtMostByHalf(cr)) {
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    }
    // With a tint the bitmap acts only as a mask: its alpha shows the tint colour, which setSource
    // scales by the level's alpha.
    if (tint != nullptr) {
        setSource(*tint);
        cairo_mask(cr, pattern);
    } else {
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, state_->current.alpha);
    }
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

void CairoContext::drawBitmap(const image::Bitmap& bitmap, Rect r) {
    paintBitmap(bitmap, r, nullptr);
}

void CairoContext::drawTintedBitmap(const image::Bitmap& bitmap, Rect r, Color color) {
    paintBitmap(bitmap, r, &color);
}

void CairoContext::drawLinearGradient(const LinearGradient& g) {
    // No stops paints nothing.
    if (g.stops.empty()) {
        return;
    }
    Pattern pattern(cairo_pattern_create_linear(g.start.x, g.start.y, g.end.x, g.end.y));
    const auto add = [&](double location, Color c) {
        cairo_pattern_add_color_stop_rgba(pattern.pattern, location, c.red, c.green, c.blue,
                                          c.alpha * state_->current.alpha);
    };
    // Without extension the gradient ends in transparent stops just outside its first and last.
    constexpr double kEdge = 1e-6;
    const GradientStop& first = g.stops.front();
    const GradientStop& last = g.stops.back();
    // With stops at 0.2 and 0.8 and no extension, clear stops go at 0.2 - 1e-6 and 0.8 + 1e-6,
    // giving hard transparent edges; stops already at an end need none, since EXTEND_NONE is clear
    // outside 0 to 1.
    if (!g.extendBeforeStart && first.location > kEdge) {
        add(first.location - kEdge, Color::clear());
    }
    for (const auto& stop : g.stops) {
        add(std::clamp(stop.location, 0.0, 1.0), stop.color);
    }
    if (!g.extendAfterEnd && last.location < 1 - kEdge) {
        add(last.location + kEdge, Color::clear());
    }
    // Both ends extended: pad. Neither: none, with the clear stops above ending the colour.
    cairo_pattern_set_extend(pattern.pattern, g.extendBeforeStart && g.extendAfterEnd
                                                      ? CAIRO_EXTEND_PAD
                                                      : CAIRO_EXTEND_NONE);
    cairo_t* cr = handles_->cr;
    cairo_save(cr);
    // One end extended: pad both, then clip away the half plane past the end that is not extended.
    if (g.extendBeforeStart != g.extendAfterEnd) {
        // One side extended: pad, then cut the other side off along the axis.
        cairo_pattern_set_extend(pattern.pattern, CAIRO_EXTEND_PAD);
        const double dx = g.end.x - g.start.x;
        const double dy = g.end.y - g.start.y;
        const Point edge = g.extendBeforeStart ? g.end : g.start;
        // A half plane beyond `edge`, as a large polygon perpendicular to the axis.
        const double length = std::hypot(dx, dy);
        // A zero-length axis has no direction, so no clip is made.
        if (length > 0) {
            constexpr double kFar = 1e5;
            const double ux = dx / length, uy = dy / length;
            const double sign = g.extendBeforeStart ? -1 : 1;
            // Two points on the line through `edge` perpendicular to the axis, then two more kFar
            // along the axis toward the kept side: with extendBeforeStart it reaches back toward
            // start, else forward toward end.
            cairo_move_to(cr, edge.x - uy * kFar, edge.y + ux * kFar);
            cairo_line_to(cr, edge.x + uy * kFar, edge.y - ux * kFar);
            cairo_line_to(cr, edge.x + uy * kFar + sign * ux * kFar,
                          edge.y - ux * kFar + sign * uy * kFar);
            cairo_line_to(cr, edge.x - uy * kFar + sign * ux * kFar,
                          edge.y + ux * kFar + sign * uy * kFar);
            cairo_close_path(cr);
            cairo_clip(cr);
        }
    }
    cairo_set_source(cr, pattern.pattern);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Drawing until endMask goes into this group and becomes the mask.
void CairoContext::beginMask() {
    cairo_push_group(handles_->cr);
    State::Group group;
    group.kind = State::Group::Kind::BuildingMask;
    state_->current.groups.push_back(std::move(group));
}

void CairoContext::endMask() {
    auto& groups = state_->current.groups;
    // Does nothing unless the newest group on this level is a mask still being built.
    if (groups.empty() || groups.back().kind != State::Group::Kind::BuildingMask) {
        return;
    }
    groups.back().maskPattern = Pattern(cairo_pop_group(handles_->cr));
    groups.back().kind = State::Group::Kind::MaskApplied;
    // A new group collects the content that restoreState will show through the mask.
    cairo_push_group(handles_->cr);
}

void CairoContext::setShadow(Color color, Size offset, double blurRadius) {
    // Only after a saveState, since the shadow is painted when that level is restored.
    if (state_->saved.empty()) {
        return;
    }
    cairo_t* cr = handles_->cr;
    State::Group shadow;
    shadow.kind = State::Group::Kind::Shadow;
    shadow.color = color;
    shadow.dx = offset.width;
    shadow.dy = offset.height;
    // The offset is turned into device pixels: offset (0, 1) at scale 2 becomes (0, 2).
    cairo_user_to_device_distance(cr, &shadow.dx, &shadow.dy);
    // A non-finite offset casts the shadow with no offset.
    if (!std::isfinite(shadow.dx) || !std::isfinite(shadow.dy)) {
        shadow.dx = shadow.dy = 0;
    }
    // NaN and negative radii blur nothing.
    double rx = std::max(0.0, blurRadius);
    double ry = 0;
    cairo_user_to_device_distance(cr, &rx, &ry);
    // A wider blur would only thin the shadow out of sight, while its pixel plane grows with it
    // (and past the range of int).
    shadow.sigma = std::min(std::hypot(rx, ry) / 2, kMaxShadowSigma);
    // Drawing from here on this level is collected; restoreState paints it over its shadow.
    cairo_push_group(cr);
    state_->current.groups.push_back(std::move(shadow));
}

}  // namespace pelmar::ui
