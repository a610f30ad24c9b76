#pragma once

// The single pass as arithmetic and command text: which clips a child decodes
// together, and the ffmpeg commands. Nothing here runs a program or touches a
// file.

#include "base/paths.h"
#include "render/output_sound.h"
#include "render/plan_layout.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cw {

// Whether the encoder can decode the clips itself: at most `clip_limit`
// clips (RenderContext::single_pass_graph_clips) of no more than that many
// 1080p frames' worth of pixels, since each one keeps a decoder open for the
// length of the encode.
bool decode_in_encoder(const PlanLayout& layout, int clip_limit);

// The limit set by CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS (0 to 64), else the
// default. 0 always decodes in children.
int single_pass_graph_clip_limit();

// How the clips of a long plan are shared out among picture children, one
// child after another: a child keeps every clip it decodes open until it
// ends, so it takes clips while their stored frames add up to no more than
// `pixel_budget` (always at least one clip) and at most `max_clips`; and no
// child's command grows past a length every system accepts.
inline constexpr std::int64_t kDecoderPixelBudget = std::int64_t(1920) * 1080;
std::vector<ClipRange> picture_batches(const PlanLayout& layout,
                                       std::int64_t pixel_budget = kDecoderPixelBudget,
                                       std::size_t max_clips = kBatchMaxClips);

// The one command that decodes every clip, normalises it exactly like a
// segment, cuts it to its frame count, joins (or crossfades) the clips and
// encodes them, with the output's sound `sound` (made beforehand) copied in.
// Its progress reports go to standard output.
QStringList single_pass_graph_command(const RenderContext& ctx, const PlanLayout& layout,
                                      const QString& sound, const QString& out_path);

// A picture child: the clips of `range` normalised exactly like segments and
// joined, exactly their frame counts of raw yuv420p frames (a clip's last
// frame is repeated when it runs short). They go to standard output, or, when
// `frames_to` names a file, into that file with ffmpeg's progress reports on
// standard output.
QStringList single_pass_decoder_command(const RenderContext& ctx, const PlanLayout& layout,
                                        ClipRange range, const QString& frames_to = QString());

// How raw frames reach the encoder of a long plan. With crossfades this
// program mixes the overlapping frames, so they pass through it into the
// encoder's standard input. Plain joins need no copy: on POSIX systems each
// picture child writes into a named pipe the encoder reads. Windows pipes
// cannot be handed from one child to the next by name that way, so there the
// frames pass through this program too.
enum class FramesRoute { EncoderInput, NamedPipe };
FramesRoute frames_route(Platform platform, bool crossfade);

// The encoder of a long plan: raw frames from `frames_from` ("pipe:0" or a
// named pipe), and the output's sound `sound` (made beforehand) copied in.
// Its progress reports go to standard output.
QStringList single_pass_encoder_command(const RenderContext& ctx, const PlanLayout& layout,
                                        const QString& frames_from, const QString& sound,
                                        const QString& out_path);

// Frame `index` (0-based) of a transition of `count` frames, mixed the way
// xfade's "fade" does: the outgoing picture weighs 1 - index / count.
void blend_frame(const unsigned char* outgoing, const unsigned char* incoming, unsigned char* out,
                 std::size_t size, int index, int count);

}  // namespace cw
