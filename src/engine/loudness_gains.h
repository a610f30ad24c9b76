#pragma once

// Even loudness: the one fixed gain that brings a clip or an audio file to
// the run's target, from its measured integrated loudness. A fixed gain keeps
// the sound's own dynamics; only the output's true-peak limiter touches the
// peaks a gain pushes too high.

#include "media/loudness.h"

#include <QString>

#include <optional>

namespace cw {

// A clip quieter than the target is raised by at most this much, so that
// room tone or a near-silent clip is not made as loud as speech.
inline constexpr double kMaxLoudnessBoostDb = 20.0;
// What the measure gives for sound with nothing above its absolute gate:
// silence, or sound too short to measure (under 0.4 s).
inline constexpr double kSilenceLufs = -70.0;

struct LoudnessGain {
    double gain_db = 0.0;  // rounded to 0.01 dB
    bool silent = false;   // left as it is: nothing to measure
    bool capped = false;   // the boost was held at the maximum
    bool operator==(const LoudnessGain&) const = default;
};

// The gain for sound measured at `measure` (absent: no sound, or none that
// could be read, which is left as it is).
LoudnessGain loudness_gain(const std::optional<LoudnessMeasure>& measure, double target_lufs,
                           double max_boost_db = kMaxLoudnessBoostDb);

// The log line for a clip or audio file named `name`: "[响度] a.mp4：-30.0 LUFS，
// 真峰值 -12.0 dBTP，增益 +16.0 dB".
QString loudness_line(const QString& name, const LoudnessMeasure& measure,
                      const LoudnessGain& gain);

// "-14 LUFS", "-23.5 LUFS": the target as the start line names it.
QString loudness_target_text(double target_lufs);

}  // namespace cw
