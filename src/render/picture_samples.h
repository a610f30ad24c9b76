#pragma once

#include "render/render_context.h"

#include <QString>
#include <QStringList>

namespace cw {

// A second output for the last encode of an output's picture: the stream
// `map` (an input stream such as "0:v:0", or a filter graph's label in
// brackets that already carries sample_filter) written as raw grey sample
// frames to ctx.picture_samples_path, so the fingerprint costs no decode of
// its own. Nothing when the context asks for no samples or the picture's
// length is unknown.
QStringList picture_samples_output(const RenderContext& ctx, const QString& map,
                                   double picture_sec);

// For a filter graph whose picture leaves as `[label]`: the chain that splits
// it into `[label]` and the samples' `[fp]`; empty when no samples are asked.
QString picture_samples_split(const RenderContext& ctx, QString& label, double picture_sec);

}  // namespace cw
