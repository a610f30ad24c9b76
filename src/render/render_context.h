#pragma once

#include "base/callbacks.h"
#include "base/plan.h"
#include "base/stop_event.h"
#include "media/encoder_table.h"
#include "media/encoders.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cw {

// Clips the single pass decodes inside its encoder at most (see
// RenderContext::single_pass_graph_clips).
inline constexpr int kSinglePassGraphClips = 6;

// The first failed encode of a hardware encoder while one output was made,
// shared by every copy of that output's context, so the run can say so and
// make the output again with x264.
struct HardwareEncodeFailure {
    std::optional<EncoderFault> fault;
};

// What the renderers need from a run: tool paths, working folders, the log,
// the stop flag and the encoder settings.
struct RenderContext {
    QString ffmpeg;
    QString ffprobe;
    QString tmp_work;   // renderers' intermediate files
    QString tmp_ascii;  // staging copies (audio attach)
    LogFn log;
    StopEventPtr stop_evt;
    QString preset = QStringLiteral("medium");
    int crf = 18;
    // Threads of each picture encode; 0 leaves them to the encoder. Outputs
    // rendered side by side share the cores out this way.
    int encoder_threads = 0;
    // The H.264 encoder of every encode of pictures, and VAAPI's render node.
    VideoEncoder encoder = VideoEncoder::X264;
    QString encoder_device;
    // Set with a hardware encoder: where its failures are recorded.
    std::shared_ptr<HardwareEncodeFailure> hardware_failure;
    double xfade_sec = 0.3;
    // The single pass decodes a plan of at most this many clips inside its
    // encoder, one decoder per clip open at once; longer plans get one
    // decoder child after another. 0 always uses the children.
    int single_pass_graph_clips = kSinglePassGraphClips;
    // How far a render that reports its own progress has got, 0 to 1.
    std::function<void(double)> render_progress;
    // Even loudness: the fixed gain in dB of each clip and audio file, by
    // the path the tools get (none: left as it is), whether the output's
    // sound goes through the true-peak limiter, and the loudness the output
    // is to have, in LUFS, which its encoded sound is measured against.
    QHash<QString, double> gain_db;
    bool limit_true_peak = false;
    std::optional<double> loudness_target_lufs;
    // Where the last encode of the output's picture writes the frames its
    // fingerprint is made from (empty: it writes none).
    QString picture_samples_path;
    // The reuse strategy's cache of normalised clips (empty: the default
    // folder beside the probe cache) and the bytes it may hold.
    QString reuse_cache_dir;
    std::int64_t reuse_cache_max_bytes = std::int64_t(20) * 1000 * 1000 * 1000;
};

}  // namespace cw
