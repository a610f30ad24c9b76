#include "render/segments.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/run_cmd.h"
#include "render/files.h"
#include "render/plan_layout.h"
#include "render/render_util.h"

#include <algorithm>
#include <cmath>

namespace cw {

QString build_normalize_vf(int tgt_w, int tgt_h, double tgt_fps) {
    // No rotation step: ffmpeg turns rotated input upright before the filter,
    // which is why the target is the first clip's display size.
    return QStringLiteral(
               "scale=%1:%2:force_original_aspect_ratio=decrease,"
               "pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black,fps=%3")
        .arg(tgt_w)
        .arg(tgt_h)
        .arg(shortest_double_text(tgt_fps));
}

RenderTarget render_target_from_meta(const MediaMeta& meta) {
    RenderTarget t;
    // The shown shape: a clip with non-square pixels makes an output of
    // square ones that shows it as its player would.
    const std::optional<DisplayShape> shape = display_shape(meta);
    if (shape && meta.w && *meta.w != 0)
        t.w = int(std::lround(shape->w));
    else if (meta.w && *meta.w != 0)
        t.w = *meta.w;
    if (shape && meta.h && *meta.h != 0)
        t.h = int(std::lround(shape->h));
    else if (meta.h && *meta.h != 0)
        t.h = *meta.h;
    if (meta.fps && *meta.fps != 0.0)
        t.fps = *meta.fps;
    // libx264 with yuv420p takes only even sizes.
    t.w = std::max(2, t.w - t.w % 2);
    t.h = std::max(2, t.h - t.h % 2);
    return t;
}

ColourStandard target_colour(const RenderTarget& target) {
    return standard_for_size(target.w, target.h);
}

QString clip_normalize_vf(const MediaMeta& meta, const RenderTarget& t) {
    // One scale fits the picture and converts its colours; the size is
    // worked out here from the probe, where ffmpeg's own fitting would go
    // by the stored shape and ignore the sample aspect ratio.
    const QString colour = colour_scale_options(source_colour(meta), target_colour(t));
    QString scale;
    if (const std::optional<DisplayShape> shape = display_shape(meta)) {
        const auto [fw, fh] = fit_size(*shape, t.w, t.h);
        scale = QStringLiteral("scale=%1:%2:%3").arg(fw).arg(fh).arg(colour);
    } else {
        scale = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease:%3")
                    .arg(t.w)
                    .arg(t.h)
                    .arg(colour);
    }
    // The format right after the scale, so that the scale itself writes it
    // with the ranges and matrices given, not a scale ffmpeg adds later.
    return scale + QStringLiteral(
                       ",format=yuv420p,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black,"
                       "setsar=1,fps=%3")
                       .arg(t.w)
                       .arg(t.h)
                       .arg(shortest_double_text(t.fps));
}

RenderOpening open_render(const RenderContext& ctx, const Plan& plan, const QString& parts_name) {
    RenderOpening o;
    if (!plan.empty())
        o.target = render_target_from_meta(probe_meta(ctx.ffprobe, plan.front().filepath));
    o.parts_dir = join_path(ctx.tmp_work, parts_name);
    make_folder(o.parts_dir);
    return o;
}

QString clip_picture_filter(const PlanLayout& layout, std::size_t index) {
    const LayoutClip& clip = layout.clips[index];
    const RenderTarget& t = layout.target;
    QString chain;
    if (clip.in_sec > 0.0)
        chain =
            QStringLiteral("trim=start=%1,setpts=PTS-STARTPTS,").arg(fixed_text(clip.in_sec, 6));
    chain += clip.normalize_vf.isEmpty()
                 ? build_normalize_vf(t.w, t.h, t.fps) + QStringLiteral(",setsar=1,format=yuv420p")
                 : clip.normalize_vf;
    // The frame count, not the clip, says where the clip ends: a picture
    // that runs short holds its last frame.
    return chain + QStringLiteral(
                       ",tpad=stop_mode=clone:stop=-1,trim=end_frame=%1,"
                       "setpts=PTS-STARTPTS")
                       .arg(clip.frames);
}

QStringList segment_encode_command(const RenderContext& ctx, const PlanLayout& layout,
                                   std::size_t index, const QString& segment_path) {
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx) << "-y"
        << "-hide_banner"
        << "-i" << layout.clips[index].path << "-an"
        << "-vf" << with_encoder_upload(ctx, clip_picture_filter(layout, index))
        << video_encode_args(ctx) << colour_tag_args(target_colour(layout.target))
        << "-metadata:s:v:0"
        << "rotate=0"
        << "-movflags"
        << "+faststart" << segment_path;
    return cmd;
}

int encode_segment(const RenderContext& ctx, const PlanEntry& entry, const PlanLayout& layout,
                   std::size_t index, const QString& segment_path) {
    const QString src_name = file_name_of(entry.filepath);
    const QString seg_name = file_name_of(segment_path);
    if (!entry.use_full && entry.cut_seconds && *entry.cut_seconds > 0.0) {
        log_line(ctx, QStringLiteral("[重编码-裁剪] %1 → %2（%3s）")
                          .arg(src_name, seg_name, fixed_text(*entry.cut_seconds, 2)));
    } else {
        log_line(ctx, QStringLiteral("[重编码] %1 → %2").arg(src_name, seg_name));
    }
    return run_encode_cmd(ctx, segment_encode_command(ctx, layout, index, segment_path));
}

std::optional<QStringList> encode_plan_segments(
    const RenderContext& ctx, const Plan& plan, const PlanLayout& layout, const QString& parts_dir,
    const QString& failure_line,
    const std::function<bool(const QString& segment, std::size_t index)>& after_each) {
    QStringList segments;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (stop_requested(ctx))
            return std::nullopt;
        const QString seg =
            join_path(parts_dir, QStringLiteral("part_%1.mp4").arg(i + 1, 3, 10, QChar(u'0')));
        const int rc = encode_segment(ctx, plan[i], layout, i, seg);
        if (rc != 0 || !file_exists(seg)) {
            // An encode ended by a stop is no failure of the clip.
            if (!stop_requested(ctx))
                log_line(ctx, failure_line);
            return std::nullopt;
        }
        segments << seg;
        if (after_each && !after_each(seg, i))
            return std::nullopt;
    }
    return segments;
}

}  // namespace cw
