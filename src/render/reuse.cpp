#include "render/reuse.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/probe_cache.h"
#include "media/run_cmd.h"
#include "render/concat.h"
#include "render/files.h"
#include "render/output_sound.h"
#include "render/plan_layout.h"
#include "render/render_util.h"
#include "render/segment_cache.h"
#include "render/segments.h"

#include <QDir>
#include <QScopeGuard>

#include <filesystem>
#include <system_error>

namespace cw {

namespace {

// What shapes a clip's encoded piece besides the clip itself: its encode
// command without the input and output paths, and the ffmpeg that runs it.
// The thread count is left out: it shares the cores among outputs and does
// not change what the picture is.
QStringList encode_shape(const RenderContext& ctx, const PlanLayout& layout, std::size_t index) {
    RenderContext shape_ctx = ctx;
    shape_ctx.encoder_threads = 0;
    QStringList cmd = segment_encode_command(shape_ctx, layout, index, QString());
    cmd.removeLast();
    cmd[0] = program_identity(ctx.ffmpeg).value_or(ctx.ffmpeg);
    const qsizetype input = cmd.indexOf(QStringLiteral("-i"));
    if (input >= 0 && input + 1 < cmd.size())
        cmd[input + 1] = QStringLiteral("<clip>");
    return cmd;
}

// The piece's name in the output's working folder: a hard link, so that
// another program trimming the cache meanwhile cannot take it from under
// the join. Where a link cannot be made (another drive), the cache's own.
QString piece_for_join(const QString& piece, const QString& parts_dir, std::size_t index) {
    const QString link =
        join_path(parts_dir, QStringLiteral("piece_%1.mp4").arg(index + 1, 3, 10, QChar(u'0')));
    std::error_code ec;
    std::filesystem::create_hard_link(std::filesystem::path(piece.toStdU16String()),
                                      std::filesystem::path(link.toStdU16String()), ec);
    return ec ? piece : link;
}

}  // namespace

ReuseResult reuse_render(const RenderContext& run_ctx, const Plan& plan, const QString& outpath,
                         const QString& replace_audio) {
    RenderContext ctx = run_ctx;
    ReuseResult result;
    if (plan.empty()) {
        log_line(ctx, QStringLiteral("[错误] 复用拼接时片单为空。"));
        return result;
    }
    if (stop_requested(ctx)) {
        result.outcome = ReuseOutcome::stopped;
        return result;
    }
    const RenderOpening opening = open_render(ctx, plan, QStringLiteral("~reuse"));
    const auto remove_parts = qScopeGuard([&] { QDir(opening.parts_dir).removeRecursively(); });
    QString reason;
    const auto layout_opt = layout_for_plan(ctx, plan, opening.target, false, &reason);
    if (!layout_opt) {
        log_line(ctx, QStringLiteral("[错误] ") + reason);
        return result;
    }
    const PlanLayout& layout = *layout_opt;
    const double fps = layout.target.fps;
    log_line(ctx, QStringLiteral("[规格] %1x%2 @ %3fps")
                      .arg(layout.target.w)
                      .arg(layout.target.h)
                      .arg(shortest_double_text(fps)));

    const QString cache_dir =
        ctx.reuse_cache_dir.isEmpty() ? default_reuse_cache_dir() : ctx.reuse_cache_dir;
    const SegmentCache cache(cache_dir, ctx.reuse_cache_max_bytes, ctx.log);
    const auto stopped = [&] {
        result.outcome = ReuseOutcome::stopped;
        return result;
    };
    const auto failed = [&] {
        // An encode ended by a stop is no failure of the clip.
        if (stop_requested(ctx))
            return stopped();
        log_line(ctx, QStringLiteral("[错误] 重编码失败。"));
        return result;
    };

    QStringList pieces;
    std::int64_t encoded_frames = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (stop_requested(ctx))
            return stopped();
        const LayoutClip& clip = layout.clips[i];
        const bool is_cut = layout.last_is_cut && i + 1 == plan.size();
        const std::optional<QString> identity =
            is_cut || cache_dir.isEmpty() ? std::nullopt : clip_file_identity(clip.path);
        if (!identity) {
            // The cut differs from output to output: it is made from the
            // source for this output alone, as is a clip whose file cannot be
            // told apart from others.
            const QString seg = join_path(
                opening.parts_dir, QStringLiteral("part_%1.mp4").arg(i + 1, 3, 10, QChar(u'0')));
            const int rc = encode_segment(ctx, plan[i], layout, i, seg);
            if (rc != 0 || !file_exists(seg))
                return failed();
            pieces << seg;
            encoded_frames += clip.frames;
            continue;
        }
        const QString key = piece_key(*identity, encode_shape(ctx, layout, i));
        std::optional<QString> piece = cache.find(key);
        if (piece) {
            ++result.pieces_copied;
        } else {
            const QString temp = cache.temp_path(key);
            const int rc = encode_segment(ctx, plan[i], layout, i, temp);
            if (rc != 0 || !file_exists(temp) || !cache.commit(temp, key)) {
                remove_quietly(temp);
                return failed();
            }
            piece = cache.piece_path(key);
            encoded_frames += clip.frames;
        }
        pieces << piece_for_join(*piece, opening.parts_dir, i);
    }

    const bool replacing = !replace_audio.isEmpty() && file_exists(replace_audio);
    QString audio_input;
    if (replacing) {
        log_line(ctx, QStringLiteral("[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：%1")
                          .arg(replace_audio));
        audio_input = readable_audio_path(ctx, replace_audio);
    }
    const QString sound = join_path(opening.parts_dir, QStringLiteral("sound.m4a"));
    const OutputSound made =
        make_output_sound(ctx, layout, audio_input, samples_for_frames(layout.total_frames, fps),
                          opening.parts_dir, sound);
    if (made.stopped)
        return stopped();
    if (!made.ok) {
        log_line(ctx, QStringLiteral("[错误] ") + made.reason);
        return result;
    }

    const QString list_path = join_path(opening.parts_dir, QStringLiteral("list.txt"));
    write_concat_list(list_path, pieces);
    const int rc = run_cmd(concat_copy_command(ctx, list_path, sound, outpath), ctx.log);
    if (rc != 0 || !file_exists(outpath)) {
        remove_quietly(outpath);
        return failed();
    }
    result.encoded_sec = double(encoded_frames) / fps;
    log_line(ctx, QStringLiteral("[复用] 复制 %1 段，编码 %2s")
                      .arg(result.pieces_copied)
                      .arg(fixed_text(result.encoded_sec, 2)));
    if (replacing)
        log_line(ctx, QStringLiteral("[音频] 已写入选择的音频。"));
    cache.trim();
    result.outcome = ReuseOutcome::done;
    result.audio_replaced = replacing;
    return result;
}

}  // namespace cw
