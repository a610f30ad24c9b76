#pragma once

// Integrated loudness and true peak of a file's sound, by the EBU R128
// measure, as ffmpeg's ebur128 filter reports them in the summary it prints
// when it ends.

#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

struct LoudnessMeasure {
    double integrated_lufs = 0.0;
    // Minus infinity for sound that is all zeros.
    double true_peak_dbtp = 0.0;
    bool operator==(const LoudnessMeasure&) const = default;
};

// The measure from the filter's output: the values of the last "Summary:"
// block ("I: -23.0 LUFS" under "Integrated loudness:", "Peak: -3.0 dBFS"
// under "True peak:"). Empty when there is no complete summary.
std::optional<LoudnessMeasure> parse_ebur128_summary(const QString& output);

// The arguments after the ffmpeg path that measure the first sound stream
// of `file` without decoding its picture, the per-frame lines left out.
QStringList ebur128_arguments(const QString& file);

// Measures the first sound stream of `file`, once: a clip or audio file
// registered with the probe cache (register_clip_path) keeps its measure
// there, keyed by the ffmpeg that made it. Empty when the file has no sound
// ffmpeg can read, or the measure was stopped.
std::optional<LoudnessMeasure> measure_loudness(const QString& ffmpeg, const QString& file);

}  // namespace cw
