#pragma once

#include "base/plan.h"
#include "render/render_context.h"
#include "render/segments.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace cw {

// The single pass encodes every frame of an output once. A plan of a few
// clips is one ffmpeg command: the encoder decodes, normalises and joins the
// clips itself, which costs no more than a hand-written command would. A
// longer plan would hold one open decoder per clip, so there each clip is
// decoded and normalised by a child of its own, one after another, and its
// raw frames go into the input of one encoder: memory then stays the same
// however many clips the plan has. Either way the sound is made in the
// encoder's own command as one exact-length track.

// One plan entry as the single pass handles it.
struct SinglePassClip {
    QString path;
    std::int64_t frames = 0;  // frames this clip contributes before any overlap
    bool has_audio = false;
    std::int64_t source_pixels = 0;  // the clip's stored frame size, which its decoder holds
};

// Everything the commands and the frame loop are made from.
struct SinglePassLayout {
    RenderTarget target;
    std::vector<SinglePassClip> clips;
    int transition_frames = 0;  // frames shared by two neighbours; 0 without crossfades
    double transition_sec = 0.0;
    std::int64_t total_frames = 0;  // frames of the output's picture
};

inline constexpr int kSinglePassSampleRate = 48000;

// Frames a cut of `cut_sec` seconds keeps at `fps`: what a normalised segment
// encoded with "-t" holds (the cut is written with 3 decimals; a frame stays
// when at least half of it lies inside the cut).
std::int64_t cut_frame_count(double cut_sec, double fps);

// Frames of the overlap for a transition of `transition_sec`, never more than
// half of the shortest clip so that no frame belongs to two transitions.
int transition_frame_count(double transition_sec, double fps,
                           const std::vector<std::int64_t>& clip_frames);

// Audio samples (at 48 kHz) that last as long as `frames` pictures at `fps`.
std::int64_t samples_for_frames(std::int64_t frames, double fps);

// Fills in transition and total frame counts from the clips' frame counts.
// With crossfades the transition follows the crossfade renderer's rule.
void settle_layout(SinglePassLayout& layout, bool crossfade, double xfade_sec);

// The output's own sound as encoder inputs and filter chains: each clip's
// sound resampled and cut or padded to its picture's length, silence for a
// clip without sound, crossfaded where the picture is, and the whole made
// exactly as long as the picture, labelled "[aout]". The clips are read as
// inputs `first_input`, `first_input` + 1, ... of the command.
struct SinglePassSound {
    QStringList inputs;
    QString graph;
};
SinglePassSound single_pass_sound(const SinglePassLayout& layout, int first_input);

// Whether the encoder can decode the clips itself: at most `clip_limit`
// clips (RenderContext::single_pass_graph_clips) of no more than that many
// 1080p frames' worth of pixels, since each one keeps a decoder open for the
// length of the encode.
bool decode_in_encoder(const SinglePassLayout& layout, int clip_limit);

// The limit set by CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS (0 to 64), else the
// default. 0 always decodes in children.
int single_pass_graph_clip_limit();

// The one command that decodes every clip, normalises it exactly like a
// segment, cuts it to its frame count, joins (or crossfades) the clips and
// encodes them with the sound of single_pass_sound or `replace_audio`. Its
// progress reports go to standard output.
QStringList single_pass_graph_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                      const QString& replace_audio, const QString& out_path);

// The decoder of one clip: normalised exactly like a segment, exactly
// `clip.frames` raw yuv420p frames (the last frame is repeated when the clip
// runs short). They go to its standard output, or, when `frames_to` names a
// file, into that file with ffmpeg's progress reports on standard output.
QStringList single_pass_decoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const SinglePassClip& clip,
                                        const QString& frames_to = QString());

// Where a decoder can write its frames straight into the running encoder's
// input, so that they never pass through this program; empty where the
// system offers no such path. Linux reaches the encoder's end of the pipe
// through /proc.
QString encoder_input_path(qint64 encoder_pid, bool linux_proc);

// The encoder: raw frames on its standard input; the sound from
// `replace_audio`, padded or cut to the picture's length, or when that is
// empty the clips' own sound (single_pass_sound), made in the same command.
QStringList single_pass_encoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const QString& replace_audio, const QString& out_path);

// Frame `index` (0-based) of a transition of `count` frames, mixed the way
// xfade's "fade" does: the outgoing picture weighs 1 - index / count.
void blend_frame(const unsigned char* outgoing, const unsigned char* incoming, unsigned char* out,
                 std::size_t size, int index, int count);

enum class SinglePassOutcome { done, failed, stopped };

struct SinglePassResult {
    SinglePassOutcome outcome = SinglePassOutcome::failed;
    QString reason;               // why it failed, for the log
    bool audio_replaced = false;  // the replacing audio went into the output
};

// Renders the plan in one pass into `outpath`, the temporary name of an output
// in the making; nothing is left there when the pass does not finish. When an
// encoder that decodes the clips itself fails, the decoder children try once
// more before the pass counts as failed: they get past what only the one
// command trips on, and they name a clip that cannot be decoded.
// `replace_audio` (may be empty) is the audio that replaces the clips' sound.
SinglePassResult single_pass_render(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath, const QString& replace_audio,
                                    bool crossfade);

struct SinglePassOutput {
    bool ok = false;
    bool audio_written = false;  // the replacing audio is already in the output
};

// The single pass, and when it fails (not when stopped) the normalised concat
// or the crossfade renderer instead, after saying why.
SinglePassOutput render_single_pass_or_fallback(const RenderContext& ctx, const Plan& plan,
                                                const QString& outpath,
                                                const QString& replace_audio, bool crossfade);

}  // namespace cw
