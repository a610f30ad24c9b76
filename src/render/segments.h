#pragma once

#include "base/plan.h"
#include "media/colour.h"
#include "media/probes.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <cstddef>

namespace cw {

struct PlanLayout;

// The normalisation of a picture nothing is known of: fitted inside the
// target keeping its stored shape, padded, at the target's rate.
QString build_normalize_vf(int tgt_w, int tgt_h, double tgt_fps);

// Size and rate every segment of a normalised render is made to: the first
// clip's display size in square pixels and its nominal rate, 1920x1080 and
// 30.0 where unknown.
struct RenderTarget {
    int w = 1920;
    int h = 1080;
    double fps = 30.0;
};
RenderTarget render_target_from_meta(const MediaMeta& meta);

// How the target's pictures are written: by its size.
ColourStandard target_colour(const RenderTarget& target);

// The filter that brings a clip of `meta` to `target`: its colours converted
// from its own to the output's, its shape kept in square pixels (a sample
// aspect ratio applied before it is fitted), fitted, padded with black, at
// the target's rate, yuv420p with square pixels.
QString clip_normalize_vf(const MediaMeta& meta, const RenderTarget& target);

// Where every renderer that normalises the clips of a plan starts: the target
// of the plan's first clip, and the folder `parts_name` inside the working
// folder for its intermediate files (made).
struct RenderOpening {
    RenderTarget target;
    QString parts_dir;
};
RenderOpening open_render(const RenderContext& ctx, const Plan& plan, const QString& parts_name);

// The picture of clip `index` of `layout`: normalised, its last frame held
// where it runs short, and cut to exactly its frames.
QString clip_picture_filter(const PlanLayout& layout, std::size_t index);

// The ffmpeg command that encodes the picture of clip `index` of `layout`
// into a segment of exactly its frames, without sound: the output's sound is
// made in one piece apart from the segments.
QStringList segment_encode_command(const RenderContext& ctx, const PlanLayout& layout,
                                   std::size_t index, const QString& segment_path);

// Logs the "[重编码]"/"[重编码-裁剪]" line and runs the segment encode of
// `entry`, clip `index` of `layout`. Returns the exit code.
int encode_segment(const RenderContext& ctx, const PlanEntry& entry, const PlanLayout& layout,
                   std::size_t index, const QString& segment_path);

}  // namespace cw
