#pragma once

// The filter texts of even loudness: a clip's fixed gain and the true-peak
// limiter on an output's sound.

#include "render/render_context.h"

#include <QString>

namespace cw {

// The output's true-peak ceiling.
inline constexpr double kTruePeakCeilingDbtp = -1.0;

// The gain of `path` (a clip or audio file as the tools get it) in `ctx`;
// 0 for a file without one.
double loudness_gain_of(const RenderContext& ctx, const QString& path);

// "volume=16.00dB"; empty for no change.
QString gain_filter(double gain_db);

// The limiter that keeps the sound's true peak at `limit_dbtp`. It looks at
// the sound four times oversampled, where peaks between samples show as
// they will after conversion, and works with a fixed ceiling (no make-up
// gain, its look-ahead delay compensated). The sound leaves it as 48 kHz.
QString true_peak_limiter_filter(double limit_dbtp);

}  // namespace cw
