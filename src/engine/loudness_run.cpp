// Even loudness in a run: each clip and audio file is measured once, when an
// output first takes it, and keeps its gain for the rest of the run.

#include "base/paths.h"
#include "engine/loudness_gains.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "media/loudness.h"
#include "media/probe_cache.h"
#include "media/staging.h"

#include <QFileInfo>

#include <exception>

namespace cw {

namespace {

// The staging index of an audio file's measuring copy, shared with the probe
// of its length: both only read it right after it is made.
constexpr int kMeasureStagingIdx = 999999;

}  // namespace

void Planner::_measure_loudness(const Plan& plan, const std::optional<QString>& audio) {
    if (!opt_.loudness_lufs)
        return;
    const double target = *opt_.loudness_lufs;
    // `path` is what ffmpeg reads, `own` the user's file the log names.
    const auto measure = [&](const QString& path, const QString& own, const QString& key) {
        if (loudness_measured.contains(key) || stop_evt_->is_set())
            return;
        const auto measured = measure_loudness(lib_.ffmpeg, path);
        if (!measured && stop_evt_->is_set())
            return;  // measured again by the next output, if any
        loudness_measured.insert(key);
        if (!measured) {
            log_(QStringLiteral("[警告] 无法测量响度，保持原音量：%1").arg(own));
            return;
        }
        const LoudnessGain gain = loudness_gain(measured, target);
        if (gain.gain_db != 0.0)
            loudness_gains.insert(key, gain.gain_db);
        log_(loudness_line(file_name_of(own), *measured, gain));
    };
    for (const PlanEntry& e : plan) {
        // A clip without sound gets silence, which stays as it is.
        if (const auto meta = lib_.metas.constFind(e.filepath);
            meta != lib_.metas.cend() && !meta->has_audio) {
            loudness_measured.insert(e.filepath);
            continue;
        }
        measure(e.filepath, lib_.original_of(e.filepath), e.filepath);
    }
    const QString replacing = replacing_audio(opt_, audio);
    if (replacing.isEmpty() || loudness_measured.contains(replacing) ||
        !QFileInfo::exists(replacing))
        return;
    // Read through a copy with a plain name where the path needs one, as its
    // length is; the measure is kept for the file itself.
    QString path = replacing;
    if (need_ascii(replacing)) {
        try {
            path = ascii_copy(replacing, lib_.tmp_ascii, kMeasureStagingIdx);
        } catch (const std::exception&) {
            path = replacing;
        }
    }
    register_clip_path(replacing, replacing);
    register_clip_path(path, replacing);
    measure(path, replacing, replacing);
}

}  // namespace cw
