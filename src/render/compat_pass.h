#pragma once

#include "render/render_context.h"

#include <QString>

namespace cw {

// Constant frame rate, audio padded or cut to the video's length, index in
// front. Returns ffmpeg's exit code.
int post_fix_apad_cfr(const QString& ffmpeg_path, const QString& ffprobe_path,
                      const QString& infile, const QString& outfile, const QString& preset,
                      double fps_hint, int crf, const LogFn& log_cb);

// The rate the pass writes: the hint when it lies in 15..60, else the measured
// rate when it lies in 1..60, else 30.0.
double choose_post_fix_rate(double measured_fps, double fps_hint);

// Runs the pass into "{stem}.fixed.mp4" and puts it in the output's place; the
// output stays as it was when the pass fails. False when the pass failed while
// a stop was requested: the output is then not to be used.
bool apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint);

}  // namespace cw
