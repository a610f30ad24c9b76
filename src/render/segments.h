#pragma once

#include "media/probes.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

namespace cw {

QString build_normalize_vf(int tgt_w, int tgt_h, double tgt_fps);

// Size and rate every segment of a normalised render is made to: the first
// clip's display size and nominal rate, 1920x1080 and 30.0 where unknown.
struct RenderTarget {
    int w = 1920;
    int h = 1080;
    double fps = 30.0;
};
RenderTarget render_target_from_meta(const MediaMeta& meta);

// Where every renderer that normalises the clips of a plan starts: the target
// of the plan's first clip, the normalisation filter for it, and the folder
// `parts_name` inside the working folder for its intermediate files (made).
struct RenderOpening {
    RenderTarget target;
    QString vf;
    QString parts_dir;
};
RenderOpening open_render(const RenderContext& ctx, const Plan& plan, const QString& parts_name);

// The ffmpeg command that encodes one plan entry into a normalised segment.
QStringList segment_encode_command(const RenderContext& ctx, const PlanEntry& entry,
                                   const QString& vf, const QString& segment_path);

// Logs the "[重编码]"/"[重编码-裁剪]" line and runs the segment encode.
// Returns the exit code.
int encode_segment(const RenderContext& ctx, const PlanEntry& entry, const QString& vf,
                   const QString& segment_path);

// Gives a segment without sound a silent stereo track (video copied) by way
// of "{stem}.with_audio.mp4".
enum class SilentTrackResult { added, encode_failed, rename_failed };
SilentTrackResult add_silent_track(const RenderContext& ctx, const QString& segment_path);

}  // namespace cw
