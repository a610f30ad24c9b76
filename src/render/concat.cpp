#include "render/concat.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "render/compat_pass.h"
#include "render/files.h"
#include "render/loudness_filters.h"
#include "render/render_util.h"
#include "render/segments.h"

#include <QDir>

namespace cw {

static QStringList concat_copy_command(const RenderContext& ctx, const QString& list_path,
                                       const QString& outpath) {
    // "-safe 0" lets the list name any path.
    return {ctx.ffmpeg, "-y",      "-hide_banner", "-f",   "concat",    "-safe",      "0",
            "-i",       list_path, "-c",           "copy", "-movflags", "+faststart", outpath};
}

bool clips_agree_for_stream_copy(const std::vector<MediaMeta>& metas) {
    for (const MediaMeta& m : metas) {
        const MediaMeta& first = metas.front();
        if (m.w != first.w || m.h != first.h || m.src_w != first.src_w || m.src_h != first.src_h ||
            m.fps != first.fps || m.vcodec != first.vcodec || m.has_audio != first.has_audio ||
            m.acodec != first.acodec || m.sample_rate != first.sample_rate ||
            m.channels != first.channels)
            return false;
    }
    return true;
}

std::vector<GainSpan> joined_gain_spans(const RenderContext& ctx, const QStringList& files) {
    std::vector<GainSpan> spans;
    if (ctx.gain_db.isEmpty())
        return spans;
    // The concat demuxer places each file where the one before ends by its
    // length as a file.
    double start = 0.0;
    for (const QString& f : files) {
        spans.push_back(GainSpan{start, loudness_gain_of(ctx, f)});
        start += probe_meta(ctx.ffprobe, f).duration.value_or(0.0);
    }
    return spans;
}

bool fast_concat(const RenderContext& ctx, const QStringList& files, const QString& outpath) {
    if (files.isEmpty()) {
        log_line(ctx, QStringLiteral("[错误] 快速拼接时文件列表为空。"));
        return false;
    }
    const QString list_path = join_path(ctx.tmp_work, QStringLiteral("concat_list.txt"));
    write_concat_list(list_path, files);
    const int rc = run_cmd(concat_copy_command(ctx, list_path, outpath), ctx.log);
    remove_quietly(list_path);
    const bool ok = rc == 0 && file_exists(outpath);
    if (ok) {
        const MediaMeta first = probe_meta(ctx.ffprobe, files.front());
        const double hint = (first.fps && *first.fps != 0.0) ? *first.fps : 30.0;
        // Stream copy cannot change a clip's level; the pass that encodes the
        // joined sound anyway gives each clip's span its gain.
        RenderContext pass = ctx;
        pass.gain_schedule = joined_gain_spans(ctx, files);
        return apply_post_fix_in_place(pass, outpath, hint);
    }
    return ok;
}

bool fast_concat_checked(const RenderContext& ctx, const QStringList& files,
                         const std::vector<MediaMeta>& metas, const QString& outpath) {
    if (files.isEmpty() || metas.size() != size_t(files.size()) ||
        clips_agree_for_stream_copy(metas))
        return fast_concat(ctx, files, outpath);
    // Stream copy of clips that differ gives broken timing (picture and sound
    // of different lengths), so they are normalised instead.
    log_line(ctx, QStringLiteral(
                      "[提示] 素材规格不一致，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"));
    Plan plan;
    for (const QString& f : files)
        plan.push_back(PlanEntry{f, true, std::nullopt});
    return transcode_then_concat_with_plan(ctx, plan, outpath);
}

// Segments are joined by stream copy, which keeps only the streams of the
// first segment and leaves holes where a segment lacks sound; a silent track
// on the soundless segments keeps the sound of the others in place.
static bool fill_missing_audio(const RenderContext& ctx, const QStringList& segments) {
    std::vector<bool> has_audio;
    bool any_audio = false;
    for (const QString& seg : segments) {
        has_audio.push_back(probe_meta(ctx.ffprobe, seg).has_audio);
        any_audio = any_audio || has_audio.back();
    }
    if (!any_audio)
        return true;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (has_audio[size_t(i)])
            continue;
        log_line(ctx, QStringLiteral("[拼接] %1 无音频轨，自动补静音轨后再拼接")
                          .arg(file_name_of(segments[i])));
        switch (add_silent_track(ctx, segments[i])) {
            case SilentTrackResult::added:
                break;
            case SilentTrackResult::encode_failed:
                log_line(ctx, QStringLiteral("[错误] 自动补静音轨失败，无法继续拼接。"));
                return false;
            case SilentTrackResult::rename_failed:
                log_line(ctx, QStringLiteral("[错误] 静音轨文件替换失败。"));
                return false;
        }
    }
    return true;
}

bool transcode_then_concat_with_plan(const RenderContext& ctx, const Plan& plan,
                                     const QString& outpath) {
    if (plan.empty()) {
        log_line(ctx, QStringLiteral("[错误] 兼容拼接时片单为空。"));
        return false;
    }
    const auto [tgt, vf, parts_dir] = open_render(ctx, plan, QStringLiteral("~transcoded"));
    log_line(ctx, QStringLiteral("[规格] %1x%2 @ %3fps")
                      .arg(tgt.w)
                      .arg(tgt.h)
                      .arg(shortest_double_text(tgt.fps)));

    const auto encoded =
        encode_plan_segments(ctx, plan, vf, parts_dir, QStringLiteral("[错误] 重编码失败。"));
    if (!encoded)
        return false;
    const QStringList& segments = *encoded;
    if (!fill_missing_audio(ctx, segments))
        return false;

    const QString list_path = join_path(parts_dir, QStringLiteral("list.txt"));
    write_concat_list(list_path, segments);
    log_line(ctx, QStringLiteral("[拼接] 合并统一规格片段…（精确时长）"));
    const int rc = run_cmd(concat_copy_command(ctx, list_path, outpath), ctx.log);
    for (const QString& seg : segments)
        remove_quietly(seg);
    if (QFile::remove(list_path))
        QDir().rmdir(parts_dir);

    const bool ok = rc == 0 && file_exists(outpath);
    return ok && apply_post_fix_in_place(ctx, outpath, tgt.fps);
}

}  // namespace cw
