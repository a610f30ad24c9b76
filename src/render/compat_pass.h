#pragma once

#include "media/probes.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

namespace cw {

// What the pass does with its input's sound: fill it with silence or cut it
// to the picture's length and encode it again, or, for sound the renderers
// already made exactly as long as the picture (the output's sound), copy it.
enum class PassSound { Fill, Copy };

// The filter that brings a picture of `meta` to the output's colours and
// square pixels; empty when it already is so.
QString pass_picture_filter(const MediaMeta& meta);

// The pass's command: constant frame rate `rate`, audio padded or cut to the
// picture's `picture_sec` (not cut when unknown, 0), or copied; `picture`
// is the input's probe, whose colours and pixel shape the pass brings to the
// output's; index in front.
QStringList post_fix_command(const RenderContext& ctx, const QString& infile,
                             const QString& outfile, const QString& rate, double picture_sec,
                             const MediaMeta& picture = {}, PassSound sound = PassSound::Fill);

// Constant frame rate, audio padded or cut to the video's length (or
// copied), colours and pixel shape of the output, index in front, with the
// run's encoder. Returns ffmpeg's exit code.
int post_fix_apad_cfr(const RenderContext& ctx, const QString& infile, const QString& outfile,
                      double fps_hint, PassSound sound = PassSound::Fill);

// The rate the pass writes: the hint when it lies in 15..60, else the measured
// rate when it lies in 1..60, else 30.0.
double choose_post_fix_rate(double measured_fps, double fps_hint);

// Runs the pass into "{stem}.fixed.mp4" and puts it in the output's place; the
// output stays as it was when the pass fails. False when the pass failed while
// a stop was requested: the output is then not to be used.
bool apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint,
                             PassSound sound = PassSound::Fill);

}  // namespace cw
