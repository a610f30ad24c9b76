#pragma once

// The output's whole sound, made in one piece, the same way for every
// strategy: each clip's sound is put under its picture as the layout places
// it (cut or filled with silence to exactly its picture's length, its start
// against the picture kept, its gain applied over its own span, crossfaded
// where the picture is), or the chosen audio replaces it; the whole is
// encoded once, as AAC exactly as long as the picture, and muxed with the
// picture by stream copy. So the sound never drifts at a join, however the
// picture was made, and a clip or a whole library without sound gets silence.

#include "render/plan_layout.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cw {

struct OutputSound {
    bool ok = false;
    bool stopped = false;  // a stop came between its commands
    QString reason;        // why it failed, for the log
};

// Makes `out_path` (an .m4a file) of exactly `total_samples` samples: the
// sound of `layout`'s clips, or `replace_audio` when it is not empty (filled
// with silence or cut where the picture ends). Intermediate files go into
// `work_dir` and are removed. With even loudness on, the encoded file is
// measured, and encoded again with a corrected gain or a lower limit while
// its loudness is more than half a unit from the target or its true peak
// above the ceiling (three times at most). Sound the clips' gains left well
// below the target (a boost held at its limit) is only kept where they put
// it.
OutputSound make_output_sound(const RenderContext& ctx, const PlanLayout& layout,
                              const QString& replace_audio, std::int64_t total_samples,
                              const QString& work_dir, const QString& out_path);

// The clips' own sound of `layout`, as long as its picture, into
// "sound.m4a" in `work_dir`, for a renderer that joins pictures made before:
// its path, or nothing after a failure (with its "[错误]" line). A stop
// does not end it.
std::optional<QString> make_layout_sound(const RenderContext& ctx, const PlanLayout& layout,
                                         const QString& work_dir);

// The chosen audio as ffmpeg is to read it: a staging copy in
// ctx.tmp_ascii where its name needs one ("src_888888.mp3", the same for
// every call), which keeps the file's gain in `ctx`; the path as chosen when
// it needs none or the copy fails.
QString readable_audio_path(RenderContext& ctx, const QString& chosen);

// The audio that replaces the clips' sound, as the output's sound is to
// read it (readable_audio_path), after the "[音频]" line that says so; empty
// when `replace_audio` is empty or not there, and the clips' sound stays.
QString replacing_audio_input(RenderContext& ctx, const QString& replace_audio);

// Clips [first, first + count) of a layout whose sound one command reads.
struct ClipRange {
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const ClipRange&) const = default;
};

// How the clips' sound is shared out among commands: up to `max_clips` clips
// each, and no command grows past a length every system accepts (Windows
// allows 32,767 characters).
inline constexpr std::size_t kBatchMaxClips = 32;
inline constexpr qsizetype kBatchMaxCommandChars = 16000;
std::vector<ClipRange> sound_batches(const PlanLayout& layout,
                                     std::size_t max_clips = kBatchMaxClips);

// The sound of clip `clip` of a layout read from input `input` (below 0: the
// clip has none, so silence), lasting exactly as long as its picture, as
// 48 kHz stereo float labelled `label`.
QString clip_sound_chain(const LayoutClip& clip, int input, double fps, const QString& label);

// A sound piece command: the sound of each clip of `range`, one after
// another, as raw 48 kHz stereo 32-bit float samples into `out_path`.
QStringList sound_piece_command(const RenderContext& ctx, const PlanLayout& layout, ClipRange range,
                                const QString& out_path);

// The one command that makes the whole sound of a layout whose clips one
// command can read, crossfades included, straight into `out_path`.
QStringList joined_sound_command(const RenderContext& ctx, const PlanLayout& layout,
                                 std::int64_t total_samples, const QString& out_path);

// The command that encodes `source` (the joined clips' sound, or the chosen
// audio) into the output's sound: `gain_db` (the audio's own gain and any
// correction), then the true-peak limiter at `ceiling_dbtp` when `limit`,
// then filled with silence or cut to `total_samples`.
QStringList sound_encode_command(const RenderContext& ctx, const QString& source, double gain_db,
                                 bool limit, double ceiling_dbtp, std::int64_t total_samples,
                                 const QString& out_path);

// Sample frame `index` (0-based) of a sound transition of `count` sample
// frames, mixed as acrossfade's triangular curves do: the outgoing sound
// weighs (count - 1 - index) / count, the incoming one index / count.
// `samples` interleaved values of one or more whole sample frames, starting
// at `index`.
void blend_sound(const float* outgoing, const float* incoming, float* out, std::size_t samples,
                 int channels, std::int64_t index, std::int64_t count);

}  // namespace cw
