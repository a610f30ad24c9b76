#pragma once

// The filter texts of even loudness: a clip's fixed gain, the true-peak
// limiter on an output's sound, and the gains of clips joined by stream
// copy, applied over their spans of the joined sound.

#include "render/render_context.h"

#include <QString>

#include <vector>

namespace cw {

// The output's true-peak ceiling.
inline constexpr double kTruePeakCeilingDbtp = -1.0;

// The gain of `path` (a clip or audio file as the tools get it) in `ctx`;
// 0 for a file without one.
double loudness_gain_of(const RenderContext& ctx, const QString& path);

// "volume=16.00dB"; empty for no change.
QString gain_filter(double gain_db);

// The limiter that keeps the sound's true peak at the ceiling. It looks at
// the sound four times oversampled, where peaks between samples show as
// they will after conversion, and works with a fixed ceiling (no make-up
// gain, its look-ahead delay compensated); the AAC encoder can add a few
// tenths of a dB, which the limit leaves room for. The sound leaves it as
// 48 kHz.
QString true_peak_limiter_filter();

// A volume filter whose gain follows the spans, evaluated for every block
// of samples; empty when every gain is 0. Spans in order of their starts.
QString gain_schedule_filter(const std::vector<GainSpan>& spans);

// The filters of `ctx` for one sound: `gain` first, then the limiter when the
// output's peaks are to be held; joined with commas, or empty.
QString loudness_chain(const RenderContext& ctx, const QString& gain);

}  // namespace cw
