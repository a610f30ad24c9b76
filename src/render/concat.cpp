#include "render/concat.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "render/compat_pass.h"
#include "render/files.h"
#include "render/output_sound.h"
#include "render/plan_layout.h"
#include "render/render_util.h"
#include "render/segments.h"

#include <QDir>
#include <QScopeGuard>

namespace cw {

// "-safe 0" lets the list name any path.
QStringList concat_copy_command(const RenderContext& ctx, const QString& list_path,
                                const QString& sound, const QString& outpath) {
    return {ctx.ffmpeg, "-y",      "-hide_banner", "-f",        "concat",     "-safe", "0",
            "-i",       list_path, "-i",           sound,       "-map",       "0:v:0", "-map",
            "1:a:0",    "-c",      "copy",         "-movflags", "+faststart", outpath};
}

bool clips_agree_for_stream_copy(const std::vector<MediaMeta>& metas) {
    for (const MediaMeta& m : metas) {
        const MediaMeta& first = metas.front();
        // A picture copied as it is must be read as the others are: the
        // output gets one set of colour tags and one pixel shape.
        if (m.w != first.w || m.h != first.h || m.src_w != first.src_w || m.src_h != first.src_h ||
            m.fps != first.fps || m.vcodec != first.vcodec || m.pix_fmt != first.pix_fmt ||
            m.color_range != first.color_range || m.color_space != first.color_space ||
            m.color_primaries != first.color_primaries ||
            m.color_transfer != first.color_transfer || m.sample_aspect != first.sample_aspect ||
            m.has_audio != first.has_audio || m.acodec != first.acodec ||
            m.sample_rate != first.sample_rate || m.channels != first.channels)
            return false;
    }
    return true;
}

bool fast_concat(const RenderContext& ctx, const QStringList& files, const QString& outpath) {
    if (files.isEmpty()) {
        log_line(ctx, QStringLiteral("[错误] 快速拼接时文件列表为空。"));
        return false;
    }
    const MediaMeta first = probe_meta(ctx.ffprobe, files.front());
    const double hint = (first.fps && *first.fps != 0.0) ? *first.fps : 30.0;
    const QString parts_dir = join_path(ctx.tmp_work, QStringLiteral("~fast_concat"));
    make_folder(parts_dir);
    const auto remove_parts = qScopeGuard([&] { QDir(parts_dir).removeRecursively(); });

    Plan plan;
    for (const QString& f : files)
        plan.push_back(PlanEntry{f, true, std::nullopt});
    RenderTarget target = render_target_from_meta(first);
    target.fps = hint;
    const PlanLayout layout = layout_for_segments(ctx, plan, target, false);

    // Each clip's picture alone, copied: the concat demuxer puts the next
    // file where the one before ends, and a clip whose sound runs on past its
    // picture would leave a gap that the constant-rate pass fills with
    // repeated frames. A join by stream copy is not stopped part way: it
    // takes a moment, and makes the output whole.
    QStringList pictures;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString picture =
            join_path(parts_dir, QStringLiteral("picture_%1.mp4").arg(i + 1, 3, 10, QChar(u'0')));
        const int rc =
            run_cmd({ctx.ffmpeg, "-y", "-hide_banner", "-nostats", "-loglevel", "warning", "-i",
                     files[i], "-map", "0:v:0", "-c", "copy", "-movflags", "+faststart", picture},
                    ctx.log);
        if (rc != 0 || !file_exists(picture))
            return false;
        pictures << picture;
    }
    const std::optional<QString> made = make_layout_sound(ctx, layout, parts_dir);
    if (!made)
        return false;
    const QString& sound = *made;

    const QString list_path = join_path(ctx.tmp_work, QStringLiteral("concat_list.txt"));
    write_concat_list(list_path, pictures);
    const int rc = run_cmd(concat_copy_command(ctx, list_path, sound, outpath), ctx.log);
    remove_quietly(list_path);
    const bool ok = rc == 0 && file_exists(outpath);
    // The pass encodes the picture anyway: it also brings the copied clips'
    // colours and pixel shape to the output's.
    return ok && apply_post_fix_in_place(ctx, outpath, hint, PassSound::Copy);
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

bool transcode_then_concat_with_plan(const RenderContext& ctx, const Plan& plan,
                                     const QString& outpath) {
    if (plan.empty()) {
        log_line(ctx, QStringLiteral("[错误] 兼容拼接时片单为空。"));
        return false;
    }
    const auto [tgt, parts_dir] = open_render(ctx, plan, QStringLiteral("~transcoded"));
    log_line(ctx, QStringLiteral("[规格] %1x%2 @ %3fps")
                      .arg(tgt.w)
                      .arg(tgt.h)
                      .arg(shortest_double_text(tgt.fps)));
    const PlanLayout layout = layout_for_segments(ctx, plan, tgt, false);

    const auto encoded =
        encode_plan_segments(ctx, plan, layout, parts_dir, QStringLiteral("[错误] 重编码失败。"));
    if (!encoded)
        return false;
    const QStringList& segments = *encoded;
    // A clip without sound gets silence under its picture, so the sound of
    // the others stays where it belongs.
    bool any_audio = false;
    for (const LayoutClip& c : layout.clips)
        any_audio = any_audio || c.has_audio;
    for (std::size_t i = 0; any_audio && i < layout.clips.size(); ++i)
        if (!layout.clips[i].has_audio)
            log_line(ctx, QStringLiteral("[拼接] %1 无音频轨，自动补静音轨后再拼接")
                              .arg(file_name_of(segments[qsizetype(i)])));
    const std::optional<QString> made = make_layout_sound(ctx, layout, parts_dir);
    if (!made)
        return false;
    const QString& sound = *made;

    const QString list_path = join_path(parts_dir, QStringLiteral("list.txt"));
    write_concat_list(list_path, segments);
    log_line(ctx, QStringLiteral("[拼接] 合并统一规格片段…（精确时长）"));
    const int rc = run_cmd(concat_copy_command(ctx, list_path, sound, outpath), ctx.log);
    for (const QString& seg : segments)
        remove_quietly(seg);
    remove_quietly(sound);
    if (QFile::remove(list_path))
        QDir().rmdir(parts_dir);

    const bool ok = rc == 0 && file_exists(outpath);
    return ok && apply_post_fix_in_place(ctx, outpath, tgt.fps, PassSound::Copy);
}

}  // namespace cw
