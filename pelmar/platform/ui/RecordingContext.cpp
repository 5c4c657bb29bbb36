/*
 * Records drawing calls as text instead of painting them. Each drawing method formats its
 * arguments into one line and appends it through add(), so the list keeps the calls in the order
 * they were made. The helpers in the unnamed namespaces format numbers, rectangles, colours, enum
 * names and bitmap sizes, so every line uses the same spacing and order. measureText is the only
 * method that returns a value. It records nothing and estimates a size from the font size and
 * character count alone. operations(prefix) filters the stored lines by a plain string prefix.
 */
#include "pelmar/platform/ui/RecordingContext.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>

namespace pelmar::ui {

namespace {

// Numbers as the shortest text that reads back the same (0.5, 10, 0.333333).
std::string numbers(std::initializer_list<double> values) {
    // The stream keeps its default formatting of six significant digits, so 10.0 prints as 10 and
    // 1.0/3 as 0.333333.
    std::ostringstream out;
    bool first = true;
    for (double v : values) {
        // The separator goes before every value but the first, so {1, 0} gives "1 0" with no
        // trailing space, and an empty list gives an empty string.
        out << (first ? "" : " ") << v;
        first = false;
    }
    return out.str();
}

std::string rect(Rect r) {
    // The order is x y width height, so Rect{4, 2, 60, 20} becomes "4 2 60 20".
    return numbers({r.x, r.y, r.width, r.height});
}

std::string color(Color c) {
    // The order is red green blue alpha, each as a plain number.
    return numbers({c.red, c.green, c.blue, c.alpha});
}

}  // namespace

std::vector<std::string> RecordingContext::operations(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : operations_) {
        // Only the first prefix.size() characters are compared, with no word boundary, so "fill"
        // matches "fillRect", "fillColor" and "fillPath" alike. An empty prefix matches every
        // line, and a line shorter than the prefix never matches.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

void RecordingContext::saveState() {
    add("save");
}

void RecordingContext::restoreState() {
    add("restore");
}

void RecordingContext::translate(double dx, double dy) {
    add("translate " + numbers({dx, dy}));
}

void RecordingContext::concat(const AffineTransform& t) {
    add("concat " + numbers({t.a, t.b, t.c, t.d, t.tx, t.ty}));
}

void RecordingContext::setAlpha(double alpha) {
    add("alpha " + numbers({alpha}));
}

void RecordingContext::clipToRect(Rect r, double cornerRadius) {
    // The radius is always written, even when it is 0, as in "clip 0 0 10 20 r=0".
    add("clip " + rect(r) + " r=" + numbers({cornerRadius}));
}

void RecordingContext::setFillColor(Color c) {
    add("fillColor " + color(c));
}

void RecordingContext::setStrokeColor(Color c) {
    add("strokeColor " + color(c));
}

void RecordingContext::setLineWidth(double width) {
    add("lineWidth " + numbers({width}));
}

void RecordingContext::setLineCap(LineCap cap) {
    // Any cap other than Round or Square is written as "butt".
    add(std::string("lineCap ")
        + (cap == LineCap::Round    ? "round"
           : cap == LineCap::Square ? "square"
                                    : "butt"));
}

void RecordingContext::setInterpolationQuality(InterpolationQuality quality) {
    // Only Medium gets its own name; every other quality is recorded as "default".
    add(std::string("interpolation ")
        + (quality == InterpolationQuality::Medium ? "medium" : "default"));
}

void RecordingContext::fillRect(Rect r, double cornerRadius) {
    add("fillRect " + rect(r) + " r=" + numbers({cornerRadius}));
}

void RecordingContext::strokeRect(Rect r, double cornerRadius) {
    add("strokeRect " + rect(r) + " r=" + numbers({cornerRadius}));
}

void RecordingContext::moveTo(Point p) {
    add("moveTo " + numbers({p.x, p.y}));
}

void RecordingContext::lineTo(Point p) {
    add("lineTo " + numbers({p.x, p.y}));
}

void RecordingContext::arc(Point centre, double radius, double startAngle, double endAngle) {
    add("arc " + numbers({centre.x, centre.y, radius, startAngle, endAngle}));
}

void RecordingContext::closePath() {
    add("closePath");
}

void RecordingContext::fillPath() {
    add("fillPath");
}

void RecordingContext::strokePath() {
    add("strokePath");
}

void RecordingContext::addRect(Rect r, double cornerRadius) {
    add("addRect " + rect(r) + " r=" + numbers({cornerRadius}));
}

void RecordingContext::clipToPath() {
    add("clipToPath");
}

namespace {

// A value outside the listed weights leaves the switch and is recorded as "regular".
std::string_view weightName(FontWeight weight) {
    switch (weight) {
        case FontWeight::UltraLight:
            return "ultralight";
        case FontWeight::Thin:
            return "thin";
        case FontWeight::Light:
            return "light";
        case FontWeight::Regular:
            return "regular";
        case FontWeight::Medium:
            return "medium";
        case FontWeight::Semibold:
            return "semibold";
        case FontWeight::Bold:
            return "bold";
        case FontWeight::Heavy:
            return "heavy";
        case FontWeight::Black:
            return "black";
    }
    return "regular";
}

// A value outside the listed alignments is recorded as "natural".
std::string_view alignmentName(TextAlignment alignment) {
    switch (alignment) {
        case TextAlignment::Natural:
            return "natural";
        case TextAlignment::Left:
            return "left";
        case TextAlignment::Center:
            return "center";
        case TextAlignment::Right:
            return "right";
        case TextAlignment::Justified:
            return "justified";
    }
    return "natural";
}

std::string bitmapSize(const image::Bitmap& bitmap) {
    // Joins the bitmap's width and height with an "x", as in "64x48".
    return std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height());
}

}  // namespace

void RecordingContext::drawText(const std::string& text, Rect r, const TextStyle& style) {
    // The text goes between quotes as given. An empty font family is recorded as "system". The run
    // count is appended only when the style has runs.
    add("text \"" + text + "\" in " + rect(r) + " "
        + (style.font.family.empty() ? std::string("system") : style.font.family) + " "
        + numbers({style.font.size}) + " " + std::string(weightName(style.font.weight)) + " color "
        + color(style.color) + " " + std::string(alignmentName(style.alignment)) + " lines "
        + std::to_string(style.numberOfLines)
        + (style.runs.empty() ? std::string() : " runs " + std::to_string(style.runs.size())));
}

Size RecordingContext::measureText(const std::string& text, const TextStyle& style, double width) {
    if (text.empty()) {
        // Empty text measures as a zero size, whatever the style.
        return {};
    }
    // For example, size 17 and ten characters give an advance of 10.2 and a natural width of 102.
    // At width 60 with numberOfLines 0, lines = ceil(102 / 60) = 2, so the height is 2 × 1.2 × 17
    // = 40.8 and the width is 60.
    const double advance = 0.6 * style.font.size;
    const double natural = advance * static_cast<double>(text.size());
    double lines = 1;
    // A width of 0 or less means unconstrained, so there is no wrapping. numberOfLines 1 never
    // wraps. A positive count caps the number of lines, while 0 or a negative count leaves it
    // unlimited.
    if (width > 0 && natural > width && style.numberOfLines != 1) {
        lines = std::ceil(natural / width);
        if (style.numberOfLines > 0) {
            lines = std::min(lines, static_cast<double>(style.numberOfLines));
        }
    }
    // The reported width never exceeds a positive width limit; the natural width is used when
    // there is no limit.
    return {width > 0 ? std::min(natural, width) : natural, lines * 1.2 * style.font.size};
}

void RecordingContext::drawBitmap(const image::Bitmap& bitmap, Rect r) {
    add("bitmap " + bitmapSize(bitmap) + " in " + rect(r));
}

void RecordingContext::drawTintedBitmap(const image::Bitmap& bitmap, Rect r, Color c) {
    add("tinted " + bitmapSize(bitmap) + " in " + rect(r) + " color " + color(c));
}

void RecordingContext::drawLinearGradient(const LinearGradient& g) {
    // Each stop is appended as location:colour, as in "0:1 0 0 1"; a gradient with no stops ends
    // at "stops".
    std::string line = "gradient " + numbers({g.start.x, g.start.y, g.end.x, g.end.y}) + " stops";
    for (const auto& stop : g.stops) {
        line += " " + numbers({stop.location}) + ":" + color(stop.color);
    }
    add(line);
}

void RecordingContext::beginMask() {
    add("beginMask");
}

void RecordingContext::endMask() {
    add("endMask");
}

void RecordingContext::setShadow(Color c, Size offset, double blurRadius) {
    // The offset is written as its width then its height.
    add("shadow " + color(c) + " offset " + numbers({offset.width, offset.height}) + " blur "
        + numbers({blurRadius}));
}

}  // namespace pelmar::ui
