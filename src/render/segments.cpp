#include "render/segments.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/run_cmd.h"
#include "render/files.h"
#include "render/loudness_filters.h"
#include "render/render_util.h"

#include <algorithm>
#include <system_error>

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
    if (meta.w && *meta.w != 0)
        t.w = *meta.w;
    if (meta.h && *meta.h != 0)
        t.h = *meta.h;
    if (meta.fps && *meta.fps != 0.0)
        t.fps = *meta.fps;
    // libx264 with yuv420p takes only even sizes.
    t.w = std::max(2, t.w - t.w % 2);
    t.h = std::max(2, t.h - t.h % 2);
    return t;
}

RenderOpening open_render(const RenderContext& ctx, const Plan& plan, const QString& parts_name) {
    RenderOpening o;
    if (!plan.empty())
        o.target = render_target_from_meta(probe_meta(ctx.ffprobe, plan.front().filepath));
    o.vf = build_normalize_vf(o.target.w, o.target.h, o.target.fps);
    o.parts_dir = join_path(ctx.tmp_work, parts_name);
    make_folder(o.parts_dir);
    return o;
}

static std::optional<double> cut_of(const PlanEntry& entry) {
    if (!entry.use_full && entry.cut_seconds && *entry.cut_seconds > 0.0)
        return entry.cut_seconds;
    return std::nullopt;
}

QStringList segment_encode_command(const RenderContext& ctx, const PlanEntry& entry,
                                   const QString& vf, const QString& segment_path) {
    // No stream maps: a source without sound gives a segment without sound.
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx) << "-y"
        << "-hide_banner"
        << "-i" << entry.filepath << "-vf" << with_encoder_upload(ctx, vf)
        << video_encode_args(ctx);
    // The clip's own gain; the output's limiter comes in its last encode.
    if (const QString gain = gain_filter(loudness_gain_of(ctx, entry.filepath)); !gain.isEmpty())
        cmd << "-af" << gain;
    cmd << "-metadata:s:v:0"
        << "rotate=0"
        << "-c:a"
        << "aac"
        << "-b:a"
        << "192k"
        << "-ar"
        << "48000"
        // Every segment in stereo, like the silent track, so a join never
        // mixes mono and stereo.
        << "-ac"
        << "2"
        << "-movflags"
        << "+faststart";
    if (const auto cut = cut_of(entry))
        cmd << "-t" << fixed_text(*cut, 3);
    cmd << segment_path;
    return cmd;
}

int encode_segment(const RenderContext& ctx, const PlanEntry& entry, const QString& vf,
                   const QString& segment_path) {
    const QString src_name = file_name_of(entry.filepath);
    const QString seg_name = file_name_of(segment_path);
    if (const auto cut = cut_of(entry)) {
        log_line(ctx, QStringLiteral("[重编码-裁剪] %1 → %2（%3s）")
                          .arg(src_name, seg_name, fixed_text(*cut, 2)));
    } else {
        log_line(ctx, QStringLiteral("[重编码] %1 → %2").arg(src_name, seg_name));
    }
    return run_encode_cmd(ctx, segment_encode_command(ctx, entry, vf, segment_path));
}

SilentTrackResult add_silent_track(const RenderContext& ctx, const QString& segment_path) {
    const QString with_audio = sibling_with_suffix(segment_path, QStringLiteral(".with_audio.mp4"));
    // Endless stereo silence; -shortest ends it with the copied picture.
    const QStringList cmd{
        ctx.ffmpeg,  "-y",         "-hide_banner",
        "-i",        segment_path, "-f",
        "lavfi",     "-i",         "anullsrc=channel_layout=stereo:sample_rate=48000",
        "-map",      "0:v:0",      "-map",
        "1:a:0",     "-c:v",       "copy",
        "-c:a",      "aac",        "-b:a",
        "192k",      "-ar",        "48000",
        "-shortest", "-movflags",  "+faststart",
        with_audio};
    const int rc = run_cmd(cmd, ctx.log);
    if (rc != 0 || !file_exists(with_audio))
        return SilentTrackResult::encode_failed;
    std::error_code ec;
    std::filesystem::rename(fs_path(with_audio), fs_path(segment_path), ec);
    return ec ? SilentTrackResult::rename_failed : SilentTrackResult::added;
}

std::optional<QStringList> encode_plan_segments(
    const RenderContext& ctx, const Plan& plan, const QString& vf, const QString& parts_dir,
    const QString& failure_line,
    const std::function<bool(const QString& segment, std::size_t index)>& after_each) {
    QStringList segments;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (stop_requested(ctx))
            return std::nullopt;
        const QString seg =
            join_path(parts_dir, QStringLiteral("part_%1.mp4").arg(i + 1, 3, 10, QChar(u'0')));
        const int rc = encode_segment(ctx, plan[i], vf, seg);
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
