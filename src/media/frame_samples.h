#pragma once

// The pictures an output's fingerprint is made from: a fixed number of
// frames at evenly spaced places of its picture, grey and shrunk to a small
// square. The same selection serves the last encode of an output, which
// writes them beside the video from the frames it encodes anyway, and a
// finished file, which ffmpeg decodes once for them.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

inline constexpr int kSampleFrames = 16;
// Frames taken one after another at each sample time: where two outputs show
// the same moving picture a frame apart (another join, another encoder's
// timing), one of a sample's frames still meets the other's.
inline constexpr int kFramesPerSample = 3;
inline constexpr int kSampleSide = 32;
inline constexpr int kSampleBytes = kSampleSide * kSampleSide;

// Where the samples of a picture lasting `duration_sec` lie: the middles of
// kSampleFrames equal spans, so neither the first frame (often black) nor
// the last is taken.
std::vector<double> sample_times(double duration_sec);

// The filter that passes the first kFramesPerSample frames at or after each
// sample time, scaled to kSampleSide square and made grey; empty when the
// duration is not positive.
QString sample_filter(double duration_sec);

// The arguments after the ffmpeg path that write the samples of `file`, whose
// picture lasts `duration_sec`, as raw grey frames to standard output.
QStringList sample_file_arguments(const QString& file, double duration_sec);

// The raw grey frames of `file`: one ffmpeg run that decodes its picture.
// Empty when ffmpeg fails or was stopped; fewer than kSampleFrames frames
// for a picture with fewer frames than that.
std::optional<QByteArray> sample_frames_of_file(const QString& ffmpeg, const QString& file,
                                                double duration_sec);

}  // namespace cw
