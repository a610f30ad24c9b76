#pragma once

#include "render/render_context.h"

#include <QString>
#include <QStringList>

namespace cw {

// The pass's command: constant frame rate `rate`, audio padded or cut to the
// picture's `picture_sec` (not cut when unknown, 0), index in front.
QStringList post_fix_command(const RenderContext& ctx, const QString& infile,
                             const QString& outfile, const QString& rate, double picture_sec);

// Constant frame rate, audio padded or cut to the video's length, index in
// front, with the run's encoder. Returns ffmpeg's exit code.
int post_fix_apad_cfr(const RenderContext& ctx, const QString& infile, const QString& outfile,
                      double fps_hint);

// The rate the pass writes: the hint when it lies in 15..60, else the measured
// rate when it lies in 1..60, else 30.0.
double choose_post_fix_rate(double measured_fps, double fps_hint);

// Runs the pass into "{stem}.fixed.mp4" and puts it in the output's place; the
// output stays as it was when the pass fails. False when the pass failed while
// a stop was requested: the output is then not to be used.
bool apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint);

}  // namespace cw
