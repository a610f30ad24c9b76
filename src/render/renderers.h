#pragma once

#include "media/probes.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

// Compatibility pass: constant frame rate, audio padded or cut to the video's
// length, index in front. Returns ffmpeg's exit code.
int post_fix_apad_cfr(const QString& ffmpeg_path, const QString& ffprobe_path,
                      const QString& infile, const QString& outfile, const QString& preset,
                      double fps_hint, int crf, const LogFn& log_cb);

// The rate the pass writes: the hint when it lies in 15..60, else the measured
// rate when it lies in 1..60, else 30.0.
double choose_post_fix_rate(double measured, double hint);

// Runs the pass into "{stem}.fixed.mp4" and puts it in the output's place.
void apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint);

// "output_001.mp4" -> "output_001.fixed.mp4"; works for any second suffix.
QString sibling_with_suffix(const QString& path, const QString& suffix);

// Concat list: "file '{path}'" per line, UTF-8, LF, "\" written as "/",
// a single quote written as '\''.
void write_concat_list(const QString& list_path, const QStringList& paths);

QString build_normalize_vf(int tgt_w, int tgt_h, double tgt_fps);

// True when clips with these probe results can be joined by stream copy:
// same display size, frame rate, video codec and audio presence.
bool clips_agree_for_stream_copy(const std::vector<MediaMeta>& metas);

bool fast_concat(const RenderContext& ctx, const QStringList& files, const QString& outpath);
bool transcode_then_concat_with_plan(const RenderContext& ctx, const Plan& plan,
                                     const QString& outpath);
bool transcode_then_xfade_with_plan(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath);

// Replaces the output's sound with `audio_path`; true when written or when
// there was nothing to do.
bool attach_audio_to_output(const RenderContext& ctx, const QString& video_path,
                            const QString& audio_path);

// Puts `from` in place of `to` with one rename that overwrites the target, so
// the output name never points at nothing; falls back to a copy.
void replace_file(const QString& from, const QString& to);

}  // namespace cw
