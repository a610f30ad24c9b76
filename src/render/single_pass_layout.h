#pragma once

// The single pass as arithmetic and command text: how many frames and
// samples each clip gives, which clips a child decodes together, and the
// ffmpeg commands. Nothing here runs a program or touches a file.

#include "base/paths.h"
#include "render/render_context.h"
#include "render/segments.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cw {

// One plan entry as the single pass handles it.
struct SinglePassClip {
    QString path;
    std::int64_t frames = 0;  // frames this clip contributes before any overlap
    bool has_audio = false;
    std::int64_t source_pixels = 0;  // the clip's stored frame size, which its decoder holds
    // Seconds the clip's sound starts after its picture (negative: before).
    double audio_offset_sec = 0.0;
    // The clip's fixed gain for even loudness.
    double gain_db = 0.0;
};

// Everything the commands and the frame loop are made from.
struct SinglePassLayout {
    RenderTarget target;
    std::vector<SinglePassClip> clips;
    // The last clip is cut to end the output on its target length.
    bool last_is_cut = false;
    int transition_frames = 0;  // frames shared by two neighbours; 0 without crossfades
    double transition_sec = 0.0;
    std::int64_t total_frames = 0;  // frames of the output's picture
};

inline constexpr int kSinglePassSampleRate = 48000;
inline constexpr int kSinglePassChannels = 2;

// Frames a cut of `cut_sec` seconds keeps at `fps`: what a normalised segment
// encoded with "-t" holds (the cut is written with 3 decimals; a frame stays
// when at least half of it lies inside the cut).
std::int64_t cut_frame_count(double cut_sec, double fps);

// Frames of the overlap for a transition of `transition_sec`, never more than
// half of a clip so that no frame belongs to two transitions. A last clip cut
// to end on the target only has to hold its one transition.
int transition_frame_count(double transition_sec, double fps,
                           const std::vector<std::int64_t>& clip_frames, bool last_is_cut);

// Audio samples (at 48 kHz) that last as long as `frames` pictures at `fps`.
std::int64_t samples_for_frames(std::int64_t frames, double fps);

// Fills in transition and total frame counts from the clips' frame counts.
// With crossfades the transition follows the crossfade renderer's rule.
void settle_layout(SinglePassLayout& layout, bool crossfade, double xfade_sec);

// Whether the encoder can decode the clips itself: at most `clip_limit`
// clips (RenderContext::single_pass_graph_clips) of no more than that many
// 1080p frames' worth of pixels, since each one keeps a decoder open for the
// length of the encode.
bool decode_in_encoder(const SinglePassLayout& layout, int clip_limit);

// The limit set by CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS (0 to 64), else the
// default. 0 always decodes in children.
int single_pass_graph_clip_limit();

// Consecutive clips [first, first + count) that one child handles.
struct ClipRange {
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const ClipRange&) const = default;
};

// How the clips of a long plan are shared out among children, one child
// after another: a child keeps every clip it decodes open until it ends, so a
// picture child takes clips while their stored frames add up to no more
// than `pixel_budget` (always at least one clip), a sound child up to
// `max_clips`; and no child's command grows past a length every system
// accepts (Windows allows 32,767 characters).
inline constexpr std::int64_t kDecoderPixelBudget = std::int64_t(1920) * 1080;
inline constexpr std::size_t kBatchMaxClips = 32;
inline constexpr qsizetype kBatchMaxCommandChars = 16000;
std::vector<ClipRange> picture_batches(const SinglePassLayout& layout,
                                       std::int64_t pixel_budget = kDecoderPixelBudget,
                                       std::size_t max_clips = kBatchMaxClips);
std::vector<ClipRange> sound_batches(const SinglePassLayout& layout,
                                     std::size_t max_clips = kBatchMaxClips);

// The one command that decodes every clip, normalises it exactly like a
// segment, cuts it to its frame count, joins (or crossfades) the clips and
// encodes them with the clips' own sound, or with `replace_audio` when it is
// not empty. Its progress reports go to standard output.
QStringList single_pass_graph_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                      const QString& replace_audio, const QString& out_path);

// A picture child: the clips of `range` normalised exactly like segments and
// joined, exactly their frame counts of raw yuv420p frames (a clip's last
// frame is repeated when it runs short). They go to standard output, or, when
// `frames_to` names a file, into that file with ffmpeg's progress reports on
// standard output.
QStringList single_pass_decoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        ClipRange range, const QString& frames_to = QString());

// A sound child: the sound of each clip of `range`, lasting exactly as long
// as its picture (silence for a clip without sound, its start against the
// picture kept), one after another as raw 48 kHz stereo 32-bit float samples
// into `out_path`.
QStringList single_pass_sound_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                      ClipRange range, const QString& out_path);

// How raw frames reach the encoder of a long plan. With crossfades this
// program mixes the overlapping frames, so they pass through it into the
// encoder's standard input. Plain joins need no copy: on POSIX systems each
// picture child writes into a named pipe the encoder reads. Windows pipes
// cannot be handed from one child to the next by name that way, so there the
// frames pass through this program too.
enum class FramesRoute { EncoderInput, NamedPipe };
FramesRoute frames_route(Platform platform, bool crossfade);

// The encoder of a long plan: raw frames from `frames_from` ("pipe:0" or a
// named pipe), and the sound from `sound`, which is filled with silence or
// cut where the picture ends: the chosen audio that replaces the clips'
// sound, or the clips' own sound already made to the picture's length. Its
// progress reports go to standard output.
QStringList single_pass_encoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const QString& frames_from, const QString& sound,
                                        const QString& out_path);

// Frame `index` (0-based) of a transition of `count` frames, mixed the way
// xfade's "fade" does: the outgoing picture weighs 1 - index / count.
void blend_frame(const unsigned char* outgoing, const unsigned char* incoming, unsigned char* out,
                 std::size_t size, int index, int count);

// Sample frame `index` (0-based) of a sound transition of `count` sample
// frames, mixed as acrossfade's triangular curves do: the outgoing sound
// weighs (count - 1 - index) / count, the incoming one index / count.
// `samples` interleaved values of one or more whole sample frames, starting
// at `index`.
void blend_sound(const float* outgoing, const float* incoming, float* out, std::size_t samples,
                 int channels, std::int64_t index, std::int64_t count);

}  // namespace cw
