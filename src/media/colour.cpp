#include "media/colour.h"

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

bool is_rgb_format(const QString& pix_fmt) {
    static const char* const prefixes[] = {"rgb",  "bgr",  "gbr",   "argb",  "abgr",
                                           "0rgb", "0bgr", "x2rgb", "x2bgr", "pal8"};
    for (const char* p : prefixes)
        if (pix_fmt.startsWith(QLatin1String(p)))
            return true;
    return false;
}

// ffprobe's "color_space" as scale's matrix name; empty for one scale does
// not know (the size decides then).
QString matrix_of_tag(const QString& tag) {
    if (tag == QLatin1String("bt709"))
        return QStringLiteral("bt709");
    if (tag == QLatin1String("smpte170m") || tag == QLatin1String("bt470bg"))
        return QStringLiteral("bt601");
    if (tag == QLatin1String("bt2020nc") || tag == QLatin1String("bt2020c"))
        return QStringLiteral("bt2020");
    if (tag == QLatin1String("smpte240m"))
        return QStringLiteral("smpte240m");
    if (tag == QLatin1String("fcc"))
        return QStringLiteral("fcc");
    return {};
}

QString matrix_of(ColourStandard s) {
    return s == ColourStandard::Bt709 ? QStringLiteral("bt709") : QStringLiteral("bt601");
}

// The tag ffprobe reads back for the matrix an output is written with.
QString space_tag_of(ColourStandard s) {
    return s == ColourStandard::Bt709 ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
}

}  // namespace

ColourStandard standard_for_size(int w, int h) {
    return (w >= 1280 || h > 576) ? ColourStandard::Bt709 : ColourStandard::Bt601;
}

SourceColour source_colour(const MediaMeta& meta) {
    SourceColour c;
    const QString fmt = meta.pix_fmt.value_or(QString());
    if (meta.color_range)
        c.full_range = *meta.color_range == QLatin1String("pc");
    else
        c.full_range = fmt.startsWith(QLatin1String("yuvj"));
    if (is_rgb_format(fmt) || meta.color_space == QStringLiteral("gbr"))
        return c;
    c.matrix = matrix_of_tag(meta.color_space.value_or(QString()));
    if (c.matrix.isEmpty()) {
        // Players judge an untagged picture by its stored size.
        const int w = meta.src_w.value_or(meta.w.value_or(0));
        const int h = meta.src_h.value_or(meta.h.value_or(0));
        c.matrix = matrix_of(standard_for_size(w, h));
    }
    return c;
}

QString colour_scale_options(const SourceColour& from, ColourStandard to) {
    QString opts;
    if (!from.matrix.isEmpty())
        opts += QStringLiteral("in_color_matrix=%1:").arg(from.matrix);
    // Without accurate rounding a conversion between matrices is off by up to
    // 8 in RGB (measured on colour patches); with it by 3 at most, for a
    // fifth more of the scale's own time.
    opts +=
        QStringLiteral("out_color_matrix=%1:in_range=%2:out_range=tv:flags=bicubic+accurate_rnd")
            .arg(matrix_of(to), from.full_range ? QStringLiteral("pc") : QStringLiteral("tv"));
    return opts;
}

QStringList colour_tag_args(ColourStandard standard) {
    const QString tag = space_tag_of(standard);
    return {"-colorspace", tag, "-color_primaries", tag, "-color_trc", tag, "-color_range", "tv"};
}

bool colour_matches(const MediaMeta& meta, ColourStandard standard) {
    const SourceColour c = source_colour(meta);
    return !c.full_range && c.matrix == matrix_of(standard) &&
           meta.pix_fmt == QStringLiteral("yuv420p");
}

std::optional<DisplayShape> display_shape(const MediaMeta& meta) {
    const int sw = meta.src_w.value_or(0);
    const int sh = meta.src_h.value_or(0);
    if (sw <= 0 || sh <= 0) {
        if (meta.w.value_or(0) > 0 && meta.h.value_or(0) > 0)
            return DisplayShape{double(*meta.w), double(*meta.h)};
        return std::nullopt;
    }
    const double sar =
        meta.sample_aspect ? double(meta.sample_aspect->first) / meta.sample_aspect->second : 1.0;
    // A sample aspect ratio stretches the stored width; turned upright, that
    // is the shown height.
    if (meta.rotation == 90 || meta.rotation == 270)
        return DisplayShape{double(sh), sw * sar};
    return DisplayShape{sw * sar, double(sh)};
}

std::pair<int, int> fit_size(DisplayShape shape, int w, int h) {
    const auto even = [](double v) { return std::max(2, 2 * int(std::lround(v / 2.0))); };
    if (!(shape.w > 0.0) || !(shape.h > 0.0))
        return {w, h};
    // Within a rounding of the box's own shape the picture fills it.
    if (shape.w * h >= shape.h * w)
        return {w, std::min(h, even(w * shape.h / shape.w))};
    return {std::min(w, even(h * shape.w / shape.h)), h};
}

}  // namespace cw
