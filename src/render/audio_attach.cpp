#include "render/audio_attach.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/colour.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "render/files.h"
#include "render/output_sound.h"
#include "render/plan_layout.h"
#include "render/render_util.h"

#include <QDir>
#include <QScopeGuard>

#include <cmath>

namespace cw {

bool attach_audio_to_output(const RenderContext& run_ctx, const QString& video_path,
                            const QString& audio_path) {
    if (audio_path.isEmpty())
        return true;
    if (!file_exists(audio_path)) {
        log_line(run_ctx, QStringLiteral("[警告] 已选择音频但文件不存在，跳过写入音频。"));
        return true;
    }
    log_line(run_ctx, QStringLiteral("[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：%1")
                          .arg(audio_path));

    // Writing the audio is not stopped part way; only the run ending now
    // ends it.
    RenderContext ctx = run_ctx;
    const QString audio = readable_audio_path(ctx, audio_path);
    RenderContext sound_ctx = ctx;
    sound_ctx.stop_evt.reset();
    const QString tmp_out = sibling_with_suffix(video_path, QStringLiteral(".with_audio.mp4"));
    const QString work_dir = join_path(ctx.tmp_work, QStringLiteral("~audio"));
    make_folder(work_dir);
    const auto remove_work = qScopeGuard([&] { QDir(work_dir).removeRecursively(); });

    // The new sound is made in one encode, exactly as long as the picture
    // (filled with silence or cut), and copied in beside the picture.
    const StreamDurations sd = probe_stream_durations(ctx.ffprobe, video_path);
    PlanLayout picture;
    if (sd.fps > 0.0)
        picture.target.fps = sd.fps;
    const std::int64_t samples = std::llround(std::max(sd.video_duration, 0.0) * kOutputSampleRate);
    const QString sound = join_path(work_dir, QStringLiteral("sound.m4a"));
    const OutputSound made = make_output_sound(sound_ctx, picture, audio, samples, work_dir, sound);
    if (ending_now(ctx))
        return false;
    if (!made.ok) {
        log_line(ctx, QStringLiteral("[警告] 写入音频失败，已保留原输出文件。"));
        return false;
    }

    const QStringList head{ctx.ffmpeg, "-y",   "-hide_banner", "-i",   video_path, "-i",
                           sound,      "-map", "0:v:0",        "-map", "1:a:0"};
    const QStringList reencode_head =
        QStringList{ctx.ffmpeg} + encoder_device_args(ctx) + head.mid(1);
    const QStringList tail{"-c:a", "copy", "-movflags", "+faststart", tmp_out};

    int rc = run_cmd(head + QStringList{"-c:v", "copy"} + tail, ctx.log);
    // An attach that was ended from outside is neither tried again nor
    // reported as kept: the run is ending and hands nothing over.
    if (ending_now(ctx)) {
        remove_quietly(tmp_out);
        return false;
    }
    if (rc != 0 || !file_exists(tmp_out)) {
        log_line(ctx, QStringLiteral("[音频] copy 写入失败，尝试重编码写入…"));
        QStringList reencode;
        const QString upload = with_encoder_upload(ctx, QString());
        if (!upload.isEmpty())
            reencode << "-vf" << upload;
        reencode << video_encode_args(ctx);
        // The finished picture already has the output's colours; its tags
        // go with it.
        const MediaMeta meta = probe_meta(ctx.ffprobe, video_path);
        if (meta.w && meta.h)
            reencode << colour_tag_args(standard_for_size(*meta.w, *meta.h));
        reencode << "-metadata:s:v:0"
                 << "rotate=0";
        rc = run_encode_cmd(ctx, reencode_head + reencode + tail);
    }
    if (ending_now(ctx)) {
        remove_quietly(tmp_out);
        return false;
    }
    if (rc == 0 && file_exists(tmp_out)) {
        replace_file(tmp_out, video_path);
        log_line(ctx, QStringLiteral("[音频] 已写入选择的音频。"));
        return true;
    }
    log_line(ctx, QStringLiteral("[警告] 写入音频失败，已保留原输出文件。"));
    if (file_exists(tmp_out))
        remove_quietly(tmp_out);
    return false;
}

}  // namespace cw
