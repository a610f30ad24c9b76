/*
 * Joins a plan's clips into one output with a fade between neighbours. Each clip is first encoded
 * to a segment of the common size and rate, the sound is made on its own, and one ffmpeg run then
 * chains xfade filters over the pictures and copies the sound in. The helpers that work out
 * lengths, the filter graph and the join command only compute; transcode_then_xfade_with_plan
 * calls them in order, runs the commands and clears up the temporary files. Segments, sound and
 * graph all rest on the same PlanLayout, so their frame counts and overlap agree.
 */
#include "render/xfade.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/colour.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "render/compat_pass.h"
#include "render/files.h"
#include "render/output_sound.h"
#include "render/plan_layout.h"
#include "render/render_util.h"
#include "render/segments.h"

#include <QDir>

#include <algorithm>

namespace cw {

double xfade_base_sec(double xfade_sec) {
    // Only an exact 0 picks the default; a negative request ends up at the 0.05 floor, just like
    // 0.02 does.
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
    // With a base of 0.3 and segments of 0.6 and 3 seconds the result is 0.2. A segment of 0.09
    // seconds would give 0.03, so the floor makes it 0.05, more than its third. With nothing to
    // count the base comes back unchanged.
    double trans = base;
    for (std::size_t i = 0; i < counted; ++i)
        trans = std::min(trans, std::max(0.05, segment_durations_sec[i] / 3.0));
    return trans;
}

bool ends_with_cut(const Plan& plan) {
    // A cut length on a clip that is used in full does not count, nor does one of zero.
    return !plan.empty() && !plan.back().use_full && plan.back().cut_seconds &&
           *plan.back().cut_seconds > 0.0;
}

QString xfade_transition_line(double xfade_sec, double transition_sec) {
    // Compared with the request after its default and floor, not with the raw value: for a request
    // of 0 a transition of 0.2 is still reported as shrunk from 0.3.
    if (transition_sec < xfade_base_sec(xfade_sec))
        return QStringLiteral("[转场] 片段较短，转场时长自动收缩为 %1s")
            .arg(fixed_text(transition_sec, 2));
    return QStringLiteral("[转场] 片段间淡化 %1s").arg(fixed_text(transition_sec, 2));
}

XfadeGraph build_xfade_graph(const PlanLayout& layout) {
    XfadeGraph g;
    // The picture of the first input is the left side of the first xfade; from then on the label
    // names the latest result.
    g.video_label = QStringLiteral("0:v");
    if (layout.clips.empty())
        return g;
    const double fps = layout.target.fps;
    const int overlap = layout.transition_frames;
    // Times that land on the frame: xfade starts at "offset" seconds of the
    // picture composed so far and mixes "duration" seconds of frames.
    const auto seconds = [fps](std::int64_t frames) {
        return QString::number(double(frames) / fps, 'f', 6);
    };
    QStringList chains;
    // Length in frames of the picture joined so far. Clips of 90, 60 and 75 frames with an overlap
    // of 9 at 30 fps give offsets of 81/30 = 2.7 and 132/30 = 4.4 seconds, and 207 frames in the
    // end.
    std::int64_t composed = layout.clips[0].frames;
    for (std::size_t k = 1; k < layout.clips.size(); ++k) {
        // The marker %2 is filled twice, as the number of the incoming input and in the name of
        // the result, so each label is unique. The max keeps the offset from going negative when
        // the picture so far is shorter than the overlap.
        chains << QStringLiteral("[%1][%2:v]xfade=transition=fade:duration=%3:offset=%4[vxf%2]")
                      .arg(g.video_label)
                      .arg(k)
                      .arg(seconds(overlap),
                           seconds(std::max<std::int64_t>(0, composed - overlap)));
        g.video_label = QStringLiteral("vxf%1").arg(k);
        composed += layout.clips[k].frames - overlap;
    }
    g.filter = chains.join(u';');
    return g;
}

QStringList xfade_join_command(const RenderContext& ctx, const PlanLayout& layout,
                               const QStringList& segments, const XfadeGraph& graph,
                               const QString& sound, const QString& outpath) {
    // The graph is const, while add_encoder_upload is handed both the filter and the label; the
    // -map below has to use the label as it stands after that call.
    QString filter = graph.filter;
    QString video = graph.video_label;
    add_encoder_upload(ctx, filter, video);
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx) << "-y"
        << "-hide_banner";
    for (const QString& seg : segments)
        cmd << "-i" << seg;
    // The sound is the input after the last segment, so its index equals the number of segments:
    // with three segments they are 0 to 2 and the sound is 3:a:0. The segments must be in layout
    // order, because the graph addresses them by clip index.
    cmd << "-i" << sound << "-filter_complex" << filter << "-map"
        << QStringLiteral("[%1]").arg(video) << "-map"
        << QStringLiteral("%1:a:0").arg(segments.size()) << video_encode_args(ctx)
        << colour_tag_args(target_colour(layout.target)) << "-c:a"
        << "copy"
        << "-movflags"
        << "+faststart" << outpath;
    return cmd;
}

bool transcode_then_xfade_with_plan(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath) {
    if (plan.empty()) {
        log_line(ctx, QStringLiteral("[错误] 转场拼接时片单为空。"));
        return false;
    }
    const auto [tgt, parts_dir] = open_render(ctx, plan, QStringLiteral("~xfade_parts"));
    log_line(ctx, QStringLiteral("[规格] %1x%2 @ %3fps（片段转场）")
                      .arg(tgt.w)
                      .arg(tgt.h)
                      .arg(shortest_double_text(tgt.fps)));
    const PlanLayout layout = layout_for_segments(ctx, plan, tgt, true);

    const auto encoded = encode_plan_segments(
        ctx, plan, layout, parts_dir, QStringLiteral("[错误] 转场前重编码失败。"),
        [&](const QString& seg, std::size_t i) {
            // Silence goes under a clip without sound, so that every join
            // crossfades sound on both sides.
            if (!layout.clips[i].has_audio)
                log_line(ctx, QStringLiteral("[转场] %1 无音频轨，自动补静音轨后再参与淡化转场")
                                  .arg(file_name_of(seg)));
            return true;
        });
    if (!encoded)
        return false;
    const QStringList& segments = *encoded;

    log_line(ctx, xfade_transition_line(ctx.xfade_sec, layout.transition_sec));
    const std::optional<QString> made = make_layout_sound(ctx, layout, parts_dir);
    if (!made)
        return false;
    const QString& sound = *made;
    const XfadeGraph graph = build_xfade_graph(layout);

    log_line(ctx, QStringLiteral("[拼接] 合并统一规格片段…（淡化转场）"));
    const int rc =
        run_encode_cmd(ctx, xfade_join_command(ctx, layout, segments, graph, sound, outpath));
    // Cleared away whether or not the join succeeded; its exit code is kept in rc for the check
    // below.
    for (const QString& seg : segments)
        remove_quietly(seg);
    remove_quietly(sound);
    // Removes the folder only if it is empty, so any other file left in it stays.
    QDir().rmdir(parts_dir);

    // An exit code of 0 is not enough, the output must also exist. The post fix runs only then,
    // and its result becomes the result of the whole pass.
    const bool ok = rc == 0 && file_exists(outpath);
    return ok && apply_post_fix_in_place(ctx, outpath, tgt.fps, PassSound::Copy);
}

}  // namespace cw
