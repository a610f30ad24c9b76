#pragma once

// What the renderer tests share: a render context on a fresh output folder,
// and clip plans made with the real ffmpeg.

#include "base/plan.h"
#include "render/render_context.h"
#include "support/fixtures.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace cwtest {

// A context like a run's, with the fastest preset, writing into its own
// output folder (its working folders made); log lines and progress are kept.
struct RenderRig {
    QString out_dir;
    LogCapture log;
    cw::RenderContext ctx;
    std::vector<double> progress;

    explicit RenderRig(const QString& dir_name = QStringLiteral("out"), int crf = 30) {
        out_dir = new_temp_dir(QStringLiteral("render")) + "/" + dir_name;
        ctx.ffmpeg = QStringLiteral("ffmpeg");
        ctx.ffprobe = QStringLiteral("ffprobe");
        ctx.tmp_work = out_dir + "/~merge_work";
        ctx.tmp_ascii = out_dir + "/~ascii_tmp";
        QDir().mkpath(ctx.tmp_work);
        QDir().mkpath(ctx.tmp_ascii);
        ctx.log = log.fn();
        ctx.stop_evt = std::make_shared<cw::StopEvent>();
        ctx.preset = QStringLiteral("ultrafast");
        ctx.crf = crf;
        ctx.render_progress = [this](double f) { progress.push_back(f); };
    }
    RenderRig(const RenderRig&) = delete;
    RenderRig& operator=(const RenderRig&) = delete;

    QString out(const QString& name = QStringLiteral("output_001.mp4")) const {
        return out_dir + "/" + name;
    }
    // Every file in the output folder, hidden ones included.
    QStringList files() const { return QDir(out_dir).entryList(QDir::Files | QDir::Hidden); }
    // Lines of ours, without the tool's own output: our tags are Chinese;
    // ffmpeg's own "[libx264 @ ...]" lines are not.
    QStringList tagged() const {
        QStringList l;
        for (const QString& line : log.lines())
            if (line.size() > 1 && line[0] == u'[' && line[1].unicode() > 0x7f)
                l << line;
        return l;
    }
};

// Three whole clips in `src`: a.mp4 with sound (`first_seconds` long),
// mute.mp4 without, c.mp4 with sound; 160x120 at 30 fps.
inline cw::Plan sound_mute_sound_plan(const QString& src, double first_seconds = 1.0) {
    return {{copy_clip(src + "/a.mp4", {.seconds = first_seconds}), true, std::nullopt},
            {copy_clip(src + "/mute.mp4", {.audio = false}), true, std::nullopt},
            {copy_clip(src + "/c.mp4", {}), true, std::nullopt}};
}

}  // namespace cwtest
