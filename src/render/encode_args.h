#pragma once

// Every encode of pictures asks for its encoder through these helpers, so
// the encoder the run chose (and the user's quality and speed) reaches the
// segments, the crossfade join, the compatibility pass, the audio re-encode
// and the single pass alike; with x264 they give exactly the arguments the
// program has always written.

#include "render/render_context.h"

#include <QString>
#include <QStringList>

namespace cw {

// The run's encoder with its preset, CRF and device.
EncoderSettings encoder_settings(const RenderContext& ctx);

// "-c:v ..." up to the pixel format (video_codec_args).
QStringList video_encode_args(const RenderContext& ctx);

// What goes right after the program's name, before any other option: the
// render node of VAAPI; nothing for other encoders.
QStringList encoder_device_args(const RenderContext& ctx);

// A simple filter chain ("-vf") with the encoder's upload step at its end.
QString with_encoder_upload(const RenderContext& ctx, const QString& filter);

// A "-filter_complex" graph whose picture leaves at `label` (without
// brackets), with the encoder's upload step added after it; `label` becomes
// the one to map.
void add_encoder_upload(const RenderContext& ctx, QString& graph, QString& label);

// How a finished output is encoded, whichever way its picture was made:
// H.264 at the run's preset and quality, AAC sound at 48 kHz, and the index
// at the front so a player can start before the whole file is read.
QStringList output_encode_args(const RenderContext& ctx);

// Runs an encode of pictures like run_cmd. When the run's encoder is a
// hardware one and the command fails for the encoder's sake, the failure is
// recorded in the context (the first of the output's), so the run can make
// the output again on the CPU. A command ended by a stop records nothing.
int run_encode_cmd(const RenderContext& ctx, const QStringList& cmd);

// Records a failed hardware encode from its output lines (see
// hardware_fault); `crashed` when it did not exit by itself.
void note_hardware_failure(const RenderContext& ctx, const QStringList& lines, bool crashed);

// A hardware encode of this output has failed.
bool hardware_failed(const RenderContext& ctx);

}  // namespace cw
