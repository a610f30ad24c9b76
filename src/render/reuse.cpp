#include "render/reuse.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/colour.h"
#include "media/probe_cache.h"
#include "media/run_cmd.h"
#include "render/concat.h"
#include "render/files.h"
#include "render/output_sound.h"
#include "render/picture_samples.h"
#include "render/plan_layout.h"
#include "render/render_util.h"
#include "render/segment_cache.h"
#include "render/segments.h"
#include "render/xfade.h"

#include <QDir>
#include <QScopeGuard>

#include <array>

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

// The parts a whole clip is cut into for crossfades, at key frames: its
// first transition's frames, the frames between its transitions and its
// last transition's frames.
enum class Part { head, middle, tail };
constexpr Part kParts[] = {Part::head, Part::middle, Part::tail};

QString part_name(Part p) {
    switch (p) {
        case Part::head:
            return QStringLiteral("head");
        case Part::middle:
            return QStringLiteral("middle");
        case Part::tail:
            return QStringLiteral("tail");
    }
    return {};
}

// The work of one output.
class ReuseJob {
  public:
    ReuseJob(const RenderContext& ctx, const PlanLayout& layout, const SegmentCache* cache,
             const QString& parts_dir, ReuseResult& result)
        : ctx_(ctx), layout_(layout), cache_(cache), parts_dir_(parts_dir), result_(result) {}

    // Pieces of the plain join, in order; nothing when an encode failed or
    // a stop came.
    std::optional<QStringList> plain_pieces(const Plan& plan) {
        QStringList pieces;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (stop_requested(ctx_))
                return std::nullopt;
            const LayoutClip& clip = layout_.clips[i];
            const std::optional<QString> base = piece_key_of(i);
            if (!base) {
                // A clip whose file cannot be told apart from others is made
                // from its source for this output alone.
                const QString seg = work_file(QStringLiteral("part"), i);
                if (encode_segment(ctx_, plan[i], layout_, i, seg) != 0 || !file_exists(seg))
                    return std::nullopt;
                pieces << seg;
                encoded_frames_ += clip.frames;
                continue;
            }
            const PieceTurn turn(*base);
            std::optional<QString> piece = cache_->find(*base);
            if (piece) {
                ++result_.pieces_copied;
            } else {
                const QString temp = cache_->temp_path(*base);
                const int rc = encode_segment(ctx_, plan[i], layout_, i, temp);
                if (rc != 0 || !file_exists(temp) || !cache_->commit(temp, *base)) {
                    remove_quietly(temp);
                    return std::nullopt;
                }
                piece = cache_->piece_path(*base);
                encoded_frames_ += clip.frames;
            }
            pieces << for_join(*piece, QStringLiteral("piece"), i);
        }
        return pieces;
    }

    // Pieces of the crossfaded join: each whole clip's parts from the cache
    // between its transitions, and each transition (with the cut that ends
    // the output, if any) encoded from the two sources.
    std::optional<QStringList> crossfaded_pieces(const Plan& plan) {
        const std::size_t n = plan.size();
        QStringList pieces;
        for (std::size_t i = 0; i < n; ++i) {
            if (stop_requested(ctx_))
                return std::nullopt;
            const bool cut = layout_.last_is_cut && i + 1 == n;
            if (i > 0) {
                const QString join = work_file(QStringLiteral("transition"), i);
                log_line(ctx_, QStringLiteral("[转场] %1 → %2")
                                   .arg(file_name_of(plan[i - 1].filepath),
                                        file_name_of(plan[i].filepath)));
                const std::int64_t frames =
                    cut ? layout_.clips[i].frames : std::int64_t(layout_.transition_frames);
                if (run_encode_cmd(ctx_, transition_command(i - 1, frames, join)) != 0 ||
                    !file_exists(join))
                    return std::nullopt;
                pieces << join;
                encoded_frames_ += frames;
            }
            if (cut)
                break;
            std::vector<Part> wanted;
            if (i == 0)
                wanted.push_back(Part::head);
            if (layout_.clips[i].frames > 2 * std::int64_t(layout_.transition_frames))
                wanted.push_back(Part::middle);
            if (i + 1 == n)
                wanted.push_back(Part::tail);
            const auto parts = clip_parts(plan, i);
            if (!parts)
                return std::nullopt;
            for (Part p : wanted)
                pieces << for_join((*parts)[std::size_t(p)], part_name(p), i);
        }
        return pieces;
    }

    std::int64_t encoded_frames() const { return encoded_frames_; }

  private:
    // The cache key of clip `i`, when it has one. A cut that ends an output
    // is kept too: outputs of one target length often end on the same cut
    // of a clip. With crossfades it is made together with its transition,
    // which depends on the clip before it, and is not kept.
    std::optional<QString> piece_key_of(std::size_t i) const {
        const bool cut = layout_.last_is_cut && i + 1 == layout_.clips.size();
        if ((cut && layout_.transition_frames > 0) || !cache_)
            return std::nullopt;
        const std::optional<QString> identity = clip_file_identity(layout_.clips[i].path);
        if (!identity)
            return std::nullopt;
        QStringList shape = encode_shape(ctx_, layout_, i);
        if (layout_.transition_frames > 0)
            shape << QStringLiteral("transition frames %1").arg(layout_.transition_frames);
        return piece_key(*identity, shape);
    }

    QString work_file(const QString& what, std::size_t i) const {
        return join_path(parts_dir_,
                         QStringLiteral("%1_%2.mp4").arg(what).arg(i + 1, 3, 10, QChar(u'0')));
    }

    // A cached piece's name in the output's working folder: a hard link,
    // so that another program trimming the cache meanwhile cannot take it
    // from under the join. Where a link cannot be made (another drive), the
    // cache's own.
    QString for_join(const QString& piece, const QString& what, std::size_t i) const {
        const QString link = work_file(what, i);
        std::error_code ec;
        std::filesystem::create_hard_link(fs_path(piece), fs_path(link), ec);
        return ec ? piece : link;
    }

    // The head, middle and tail of whole clip `i` (a clip without a middle
    // gets an empty name there), from the cache or made into it by one
    // encode split at the key frames where its transitions start and end.
    std::optional<std::array<QString, 3>> clip_parts(const Plan& plan, std::size_t i) {
        const LayoutClip& clip = layout_.clips[i];
        const std::int64_t t = layout_.transition_frames;
        const bool has_middle = clip.frames > 2 * t;
        const std::optional<QString> base = piece_key_of(i);
        std::optional<PieceTurn> turn;
        if (base)
            turn.emplace(*base);
        std::array<QString, 3> keys;
        std::array<QString, 3> found;
        bool all = bool(base);
        for (Part p : kParts) {
            if (!base || (p == Part::middle && !has_middle))
                continue;
            keys[std::size_t(p)] = piece_key(*base, {part_name(p)});
            const auto piece = cache_->find(keys[std::size_t(p)]);
            found[std::size_t(p)] = piece.value_or(QString());
            all = all && piece;
        }
        if (all) {
            ++result_.pieces_copied;
            return found;
        }
        // One encode; without a key (a file that cannot be told apart) its
        // parts stay in the working folder.
        const QString stem = base ? cache_->temp_path(*base) : work_file(QStringLiteral("clip"), i);
        // The split writes "{stem}-0.mp4", "-1", ...; a "%" of the folder's
        // own is written twice in the pattern to stand for itself.
        const QString pattern = QString(stem.chopped(4)).replace(u'%', QStringLiteral("%%")) +
                                QStringLiteral("-%d.mp4");
        log_line(ctx_, QStringLiteral("[重编码] %1 → %2")
                           .arg(file_name_of(plan[i].filepath), file_name_of(stem)));
        const int rc = run_encode_cmd(ctx_, split_command(i, has_middle, pattern));
        std::array<QString, 3> made;
        int n = 0;
        for (Part p : kParts) {
            if (p == Part::middle && !has_middle)
                continue;
            made[std::size_t(p)] = stem.chopped(4) + QStringLiteral("-%1.mp4").arg(n++);
        }
        const auto remove_made = [&] {
            for (const QString& f : made)
                if (!f.isEmpty())
                    remove_quietly(f);
        };
        for (const QString& f : made)
            if (!f.isEmpty() && (rc != 0 || !file_exists(f))) {
                remove_made();
                return std::nullopt;
            }
        encoded_frames_ += clip.frames;
        if (!base)
            return made;
        for (Part p : kParts) {
            const std::size_t k = std::size_t(p);
            if (made[k].isEmpty())
                continue;
            if (!cache_->commit(made[k], keys[k])) {
                remove_made();
                return std::nullopt;
            }
            made[k] = cache_->piece_path(keys[k]);
        }
        return made;
    }

    // Clip `i`'s whole normalised picture in one encode, with key frames
    // where its transitions start and end, written as two or three files
    // split there.
    QStringList split_command(std::size_t i, bool has_middle, const QString& pattern) const {
        const std::int64_t t = layout_.transition_frames;
        const std::int64_t frames = layout_.clips[i].frames;
        const QString splits =
            has_middle ? QStringLiteral("%1,%2").arg(t).arg(frames - t) : QString::number(t);
        const QString keys = has_middle
                                 ? QStringLiteral("expr:eq(n,%1)+eq(n,%2)").arg(t).arg(frames - t)
                                 : QStringLiteral("expr:eq(n,%1)").arg(t);
        QStringList cmd{ctx_.ffmpeg};
        cmd << encoder_device_args(ctx_) << "-y"
            << "-hide_banner"
            << "-i" << layout_.clips[i].path << "-an"
            << "-vf" << with_encoder_upload(ctx_, clip_picture_filter(layout_, i))
            << video_encode_args(ctx_) << colour_tag_args(target_colour(layout_.target))
            << "-metadata:s:v:0"
            << "rotate=0"
            << "-force_key_frames"
            << keys
            // B-frames start the picture's decode times below zero; shifted
            // up, the first part would start late and hold a gap at its
            // join. Each part keeps them as a whole piece does.
            << "-avoid_negative_ts"
            << "disabled"
            << "-f"
            << "segment"
            << "-segment_frames" << splits << "-reset_timestamps"
            << "1"
            << "-segment_format"
            << "mp4"
            << "-segment_format_options"
            << "movflags=+faststart" << pattern;
        return cmd;
    }

    // The transition from clip `from` into the next one, `frames` long: the
    // transition alone, or, when the next clip is the cut that ends the
    // output, the transition and the rest of the cut.
    QStringList transition_command(std::size_t from, std::int64_t frames,
                                   const QString& out) const {
        const std::int64_t t = layout_.transition_frames;
        const std::int64_t out_start = layout_.clips[from].frames - t;
        QString graph = QStringLiteral(
                            "[0:v]%1,trim=start_frame=%2,setpts=PTS-STARTPTS[out];"
                            "[1:v]%3,trim=end_frame=%4,setpts=PTS-STARTPTS[in];"
                            "[out][in]xfade=transition=fade:duration=%5:offset=0[v]")
                            .arg(clip_picture_filter(layout_, from))
                            .arg(out_start)
                            .arg(clip_picture_filter(layout_, from + 1))
                            .arg(frames)
                            .arg(QString::number(double(t) / layout_.target.fps, 'f', 6));
        QString label = QStringLiteral("v");
        add_encoder_upload(ctx_, graph, label);
        QStringList cmd{ctx_.ffmpeg};
        cmd << encoder_device_args(ctx_) << "-y"
            << "-hide_banner"
            << "-i" << layout_.clips[from].path << "-i" << layout_.clips[from + 1].path
            << "-filter_complex" << graph << "-map" << QStringLiteral("[%1]").arg(label) << "-an"
            << "-frames:v" << QString::number(frames) << video_encode_args(ctx_)
            << colour_tag_args(target_colour(layout_.target)) << "-metadata:s:v:0"
            << "rotate=0"
            << "-movflags"
            << "+faststart" << out;
        return cmd;
    }

    const RenderContext& ctx_;
    const PlanLayout& layout_;
    const SegmentCache* cache_;
    QString parts_dir_;
    ReuseResult& result_;
    std::int64_t encoded_frames_ = 0;
};

}  // namespace

ReuseResult reuse_render(const RenderContext& run_ctx, const Plan& plan, const QString& outpath,
                         const QString& replace_audio, bool crossfade) {
    RenderContext ctx = run_ctx;
    ReuseResult result;
    const auto stopped = [&] {
        result.outcome = ReuseOutcome::stopped;
        return result;
    };
    if (plan.empty()) {
        log_line(ctx, QStringLiteral("[错误] 复用拼接时片单为空。"));
        return result;
    }
    if (stop_requested(ctx))
        return stopped();
    const RenderOpening opening = open_render(ctx, plan, QStringLiteral("~reuse"));
    const auto remove_parts = qScopeGuard([&] { QDir(opening.parts_dir).removeRecursively(); });
    QString reason;
    const auto layout_opt =
        layout_for_plan(ctx, plan, opening.target, crossfade && plan.size() >= 2, &reason);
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
    const bool crossfaded = layout.transition_frames > 0;
    if (crossfade && plan.size() >= 2)
        log_line(ctx, xfade_transition_line(ctx.xfade_sec, layout.transition_sec));

    const QString cache_dir =
        ctx.reuse_cache_dir.isEmpty() ? default_reuse_cache_dir() : ctx.reuse_cache_dir;
    std::optional<SegmentCache> cache;
    if (!cache_dir.isEmpty())
        cache.emplace(cache_dir, ctx.reuse_cache_max_bytes, ctx.log);
    ReuseJob job(ctx, layout, cache ? &*cache : nullptr, opening.parts_dir, result);
    const std::optional<QStringList> pieces =
        crossfaded ? job.crossfaded_pieces(plan) : job.plain_pieces(plan);
    if (!pieces) {
        // An encode ended by a stop is no failure of the clip.
        if (stop_requested(ctx))
            return stopped();
        log_line(ctx, QStringLiteral("[错误] 重编码失败。"));
        return result;
    }

    const QString audio_input = replacing_audio_input(ctx, replace_audio);
    const bool replacing = !audio_input.isEmpty();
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
    write_concat_list(list_path, *pieces);
    // The join decodes the joined picture once more for the output's sample
    // frames, so its fingerprint costs no program of its own.
    const int rc =
        run_cmd(concat_copy_command(ctx, list_path, sound, outpath) +
                    picture_samples_output(ctx, QStringLiteral("0:v:0"), picture_sec_of(layout)),
                ctx.log);
    if (rc != 0 || !file_exists(outpath)) {
        remove_quietly(outpath);
        log_line(ctx, QStringLiteral("[错误] 复用拼接失败。"));
        return result;
    }
    result.encoded_sec = double(job.encoded_frames()) / fps;
    log_line(ctx, QStringLiteral("[复用] 复制 %1 段，编码 %2s")
                      .arg(result.pieces_copied)
                      .arg(fixed_text(result.encoded_sec, 2)));
    if (replacing)
        log_line(ctx, QStringLiteral("[音频] 已写入选择的音频。"));
    if (cache)
        cache->trim();
    result.outcome = ReuseOutcome::done;
    result.audio_replaced = replacing;
    return result;
}

}  // namespace cw
