#include "render/xfade.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "render/compat_pass.h"
#include "render/files.h"
#include "render/render_util.h"
#include "render/segments.h"

#include <QDir>

#include <algorithm>

namespace cw {

double xfade_segment_duration_sec(double video_sec, double audio_sec, const PlanEntry& entry) {
    if (video_sec > 0.0)
        return video_sec;
    if (audio_sec > 0.0)
        return audio_sec;
    if (entry.cut_seconds && *entry.cut_seconds != 0.0)
        return *entry.cut_seconds;
    return 1.0;
}

double xfade_base_sec(double xfade_sec) {
    return std::max(xfade_sec == 0.0 ? 0.3 : xfade_sec, 0.05);
}

double xfade_transition_sec(double xfade_sec, const std::vector<double>& segment_durations_sec,
                            bool last_is_cut) {
    const double base = xfade_base_sec(xfade_sec);
    // No transition may eat more than a third of any segment. A last segment
    // cut to end the output on its target is left out: its cut already holds
    // the transition into it, and shrinking every transition for its sake
    // would make the output longer than the target.
    const std::size_t counted =
        segment_durations_sec.size() - (last_is_cut && !segment_durations_sec.empty() ? 1 : 0);
    double trans = base;
    for (std::size_t i = 0; i < counted; ++i)
        trans = std::min(trans, std::max(0.05, segment_durations_sec[i] / 3.0));
    return trans;
}

bool ends_with_cut(const Plan& plan) {
    return !plan.empty() && !plan.back().use_full && plan.back().cut_seconds &&
           *plan.back().cut_seconds > 0.0;
}

QString xfade_transition_line(double xfade_sec, double transition_sec) {
    if (transition_sec < xfade_base_sec(xfade_sec))
        return QStringLiteral("[转场] 片段较短，转场时长自动收缩为 %1s")
            .arg(fixed_text(transition_sec, 2));
    return QStringLiteral("[转场] 片段间淡化 %1s").arg(fixed_text(transition_sec, 2));
}

XfadeGraph build_xfade_graph(const std::vector<double>& segment_durations_sec,
                             double transition_sec) {
    XfadeGraph g;
    g.video_label = QStringLiteral("0:v");
    g.audio_label = QStringLiteral("0:a");
    if (segment_durations_sec.empty())
        return g;
    const QString trans = fixed_text(transition_sec, 3);
    QStringList chains;
    // xfade needs the offset on its first input's timeline, which is the
    // composed output so far; acrossfade overlaps by its length and needs none.
    double composed = segment_durations_sec[0];
    for (size_t k = 1; k < segment_durations_sec.size(); ++k) {
        const double offset = std::max(0.0, composed - transition_sec);
        chains << QStringLiteral("[%1][%2:v]xfade=transition=fade:duration=%3:offset=%4[vxf%2]")
                      .arg(g.video_label)
                      .arg(k)
                      .arg(trans, fixed_text(offset, 3));
        chains << QStringLiteral("[%1][%2:a]acrossfade=d=%3:c1=tri:c2=tri[axf%2]")
                      .arg(g.audio_label)
                      .arg(k)
                      .arg(trans);
        g.video_label = QStringLiteral("vxf%1").arg(k);
        g.audio_label = QStringLiteral("axf%1").arg(k);
        composed += segment_durations_sec[k] - transition_sec;
    }
    g.filter = chains.join(u';');
    return g;
}

QStringList xfade_join_command(const RenderContext& ctx, const QStringList& segments,
                               const XfadeGraph& graph, const QString& outpath) {
    QString filter = graph.filter;
    QString video = graph.video_label;
    add_encoder_upload(ctx, filter, video);
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx) << "-y"
        << "-hide_banner";
    for (const QString& seg : segments)
        cmd << "-i" << seg;
    cmd << "-filter_complex" << filter << "-map" << QStringLiteral("[%1]").arg(video) << "-map"
        << QStringLiteral("[%1]").arg(graph.audio_label) << output_encode_args(ctx) << outpath;
    return cmd;
}

bool transcode_then_xfade_with_plan(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath) {
    if (plan.empty()) {
        log_line(ctx, QStringLiteral("[错误] 转场拼接时片单为空。"));
        return false;
    }
    const auto [tgt, vf, parts_dir] = open_render(ctx, plan, QStringLiteral("~xfade_parts"));
    log_line(ctx, QStringLiteral("[规格] %1x%2 @ %3fps（片段转场）")
                      .arg(tgt.w)
                      .arg(tgt.h)
                      .arg(shortest_double_text(tgt.fps)));

    std::vector<double> durations;
    const auto encoded = encode_plan_segments(
        ctx, plan, vf, parts_dir, QStringLiteral("[错误] 转场前重编码失败。"),
        [&](const QString& seg, std::size_t i) {
            StreamDurations sd = probe_stream_durations(ctx.ffprobe, seg);
            if (sd.audio_duration <= 0.0) {
                // acrossfade needs sound on both sides of every join.
                log_line(ctx, QStringLiteral("[转场] %1 无音频轨，自动补静音轨后再参与淡化转场")
                                  .arg(file_name_of(seg)));
                switch (add_silent_track(ctx, seg)) {
                    case SilentTrackResult::added:
                        break;
                    case SilentTrackResult::encode_failed:
                        log_line(ctx,
                                 QStringLiteral("[错误] 自动补静音轨失败，无法继续做片段转场。"));
                        return false;
                    case SilentTrackResult::rename_failed:
                        log_line(ctx, QStringLiteral("[错误] 静音轨文件替换失败。"));
                        return false;
                }
                sd = probe_stream_durations(ctx.ffprobe, seg);
            }
            durations.push_back(
                xfade_segment_duration_sec(sd.video_duration, sd.audio_duration, plan[i]));
            return true;
        });
    if (!encoded)
        return false;
    const QStringList& segments = *encoded;

    const double trans = xfade_transition_sec(ctx.xfade_sec, durations, ends_with_cut(plan));
    log_line(ctx, xfade_transition_line(ctx.xfade_sec, trans));
    const XfadeGraph graph = build_xfade_graph(durations, trans);

    log_line(ctx, QStringLiteral("[拼接] 合并统一规格片段…（淡化转场）"));
    const int rc = run_encode_cmd(ctx, xfade_join_command(ctx, segments, graph, outpath));
    for (const QString& seg : segments)
        remove_quietly(seg);
    QDir().rmdir(parts_dir);

    const bool ok = rc == 0 && file_exists(outpath);
    return ok && apply_post_fix_in_place(ctx, outpath, tgt.fps);
}

}  // namespace cw
