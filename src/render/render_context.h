#pragma once

#include "base/callbacks.h"
#include "base/plan.h"
#include "base/stop_event.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace cw {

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
    double xfade_sec = 0.3;
    // How far a render that reports its own progress has got, 0 to 1.
    std::function<void(double)> render_progress;
};

}  // namespace cw
