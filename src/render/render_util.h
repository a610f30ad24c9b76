#pragma once

#include "render/render_context.h"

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

inline void log_line(const RenderContext& ctx, const QString& line) {
    if (ctx.log)
        ctx.log(line);
}

// Paths go to std::filesystem as UTF-16 so non-ASCII names survive on every
// platform.
inline std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

}  // namespace cw
