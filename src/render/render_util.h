#pragma once

#include "base/paths.h"
#include "render/encode_args.h"
#include "render/render_context.h"

#include <QStringList>

#include <functional>
#include <optional>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <filesystem>

namespace cw {

// Small helpers the renderers share; not part of the render interface.

inline bool file_exists(const QString& path) {
    return QFileInfo::exists(path);
}

// Deletes a working file; a failure does not matter to the caller.
inline void remove_quietly(const QString& path) {
    QFile::remove(path);
}

inline bool stop_requested(const RenderContext& ctx) {
    return ctx.stop_evt && ctx.stop_evt->is_set();
}

// The run is being ended now (a second Ctrl-C, SIGTERM, the window closing):
// a command that failed was most likely ended, not broken.
inline bool ending_now(const RenderContext& ctx) {
    return ctx.stop_evt && ctx.stop_evt->ending_now();
}

inline void log_line(const RenderContext& ctx, const QString& line) {
    if (ctx.log)
        ctx.log(line);
}

struct PlanLayout;

// Encodes the picture of every plan entry (clip i of `layout`) into
// `parts_dir`/part_NNN.mp4, testing the stop flag before each encode. `after_each` runs right after
// its segment is made, so its log lines stay next to that segment's; it returns false to give up.
// Nothing when stopped or when an encode failed (after `failure_line`).
std::optional<QStringList> encode_plan_segments(
    const RenderContext& ctx, const Plan& plan, const PlanLayout& layout, const QString& parts_dir,
    const QString& failure_line,
    const std::function<bool(const QString& segment, std::size_t index)>& after_each = {});

}  // namespace cw
