#pragma once

// Colour and pixel shape: what a clip's samples mean, what an output's are
// to mean, and the scale options that take one to the other. Every clip of an
// output is converted from its own colours, so one tagged otherwise than the
// first clip keeps its colours, and every output has square pixels, so a clip
// with a sample aspect ratio keeps its shape.

#include "media/probes.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace cw {

// How outputs are written: BT.709 for HD and larger, BT.601 below; always
// limited range, and always tagged so.
enum class ColourStandard { Bt601, Bt709 };

// What an untagged picture of this size is taken for, as players take it,
// and what an output of this size is written as: BT.709 from 1280 pixels
// wide or more than 576 high.
ColourStandard standard_for_size(int w, int h);

// How a clip's samples are to be read.
struct SourceColour {
    // The matrix as scale's "in_color_matrix" names it ("bt709", "bt601",
    // "bt2020", "smpte240m", "fcc"); empty for RGB pictures, which have none.
    QString matrix;
    bool full_range = false;
    bool operator==(const SourceColour&) const = default;
};

// From the clip's tags; where they say nothing, a full-range pixel format
// ("yuvj420p") means full range and the size gives the matrix.
SourceColour source_colour(const MediaMeta& meta);

// The scale options that read `from` and write `to`, rounding accurately:
// "in_color_matrix=bt709:out_color_matrix=bt601:in_range=tv:out_range=tv:
// flags=bicubic+accurate_rnd".
QString colour_scale_options(const SourceColour& from, ColourStandard to);

// The encoder's tags for `standard`: matrix, primaries, transfer and range.
QStringList colour_tag_args(ColourStandard standard);

// Whether a picture of `meta` already is what `standard` writes (limited
// range, its matrix tagged), so it needs no conversion.
bool colour_matches(const MediaMeta& meta, ColourStandard standard);

// A picture's shape as it is shown, in square pixels: its upright display
// size with the sample aspect ratio applied (352x240 at 10:11 is 320x240).
// Nothing when the size is unknown.
struct DisplayShape {
    double w = 0.0;
    double h = 0.0;
};
std::optional<DisplayShape> display_shape(const MediaMeta& meta);

// The size a picture of `shape` is scaled to so that it fills as much of
// `w` x `h` as it can without changing its shape: even sides, at least 2.
std::pair<int, int> fit_size(DisplayShape shape, int w, int h);

}  // namespace cw
