#include "render/audio_attach.h"

#include "base/text_forms.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "media/staging.h"
#include "render/files.h"
#include "render/loudness_filters.h"
#include "render/render_util.h"

namespace cw {

// Staging copies of the chosen audio all use this index, so each call
// overwrites the previous copy.
static constexpr int kAudioAttachStagingIdx = 888888;

bool attach_audio_to_output(const RenderContext& ctx, const QString& video_path,
                            const QString& audio_path) {
    if (audio_path.isEmpty())
        return true;
    if (!file_exists(audio_path)) {
        log_line(ctx, QStringLiteral("[警告] 已选择音频但文件不存在，跳过写入音频。"));
        return true;
    }
    log_line(ctx, QStringLiteral("[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：%1")
                      .arg(audio_path));

    QString audio = audio_path;
    if (need_ascii(audio_path)) {
        try {
            audio = ascii_copy(audio_path, ctx.tmp_ascii, kAudioAttachStagingIdx);
        } catch (const std::exception&) {
            // The tool may still read the original path; try it as chosen.
        }
    }

    const QString tmp_out = sibling_with_suffix(video_path, QStringLiteral(".with_audio.mp4"));
    // The audio's own gain and the output's limiter, when even loudness is on.
    QString sound = loudness_chain(ctx, gain_filter(loudness_gain_of(ctx, audio_path)));
    if (!sound.isEmpty())
        sound += u',';
    const QStringList head{ctx.ffmpeg, "-y", "-hide_banner", "-i", video_path, "-i", audio,
                           // apad fills a short track; -shortest cuts at the picture's end.
                           "-filter_complex", QStringLiteral("[1:a]%1apad[a]").arg(sound), "-map",
                           "0:v:0", "-map", "[a]"};
    const QStringList reencode_head =
        QStringList{ctx.ffmpeg} + encoder_device_args(ctx) + head.mid(1);
    QStringList tail{"-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart"};
    // "-shortest" lets the padded sound run a few frames past the picture; a
    // limit at the picture's length ends both together, as the pass does.
    const double picture_sec = probe_stream_durations(ctx.ffprobe, video_path).video_duration;
    if (picture_sec > 0.0)
        tail << "-t" << fixed_text(picture_sec, 3);
    tail << tmp_out;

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
        reencode << video_encode_args(ctx) << "-metadata:s:v:0"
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
