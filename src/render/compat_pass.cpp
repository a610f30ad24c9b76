#include "render/compat_pass.h"

#include "base/text_forms.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "render/files.h"
#include "render/loudness_filters.h"
#include "render/picture_samples.h"
#include "render/render_util.h"

namespace cw {

double choose_post_fix_rate(double measured_fps, double fps_hint) {
    // The renderer knows the rate it aimed at. The measured average of a
    // stream-copy join is not trustworthy: the small timestamp gaps at the
    // joins make 30 fps segments read as about 29.84, and writing that rate
    // would drop frames and give a non-standard file.
    if (fps_hint >= 15.0 && fps_hint <= 60.0)
        return fps_hint;
    if (measured_fps >= 1.0 && measured_fps <= 60.0)
        return measured_fps;
    return 30.0;
}

QStringList post_fix_command(const RenderContext& ctx, const QString& infile,
                             const QString& outfile, const QString& rate, double picture_sec) {
    // The user's quality setting holds for this last encode too, otherwise
    // every output would end at the encoder's default quality.
    // The last encode of the sound: clips joined by stream copy get their
    // gains here, and every output its limiter.
    QString sound = loudness_chain(ctx, gain_schedule_filter(ctx.gain_schedule));
    if (!sound.isEmpty())
        sound += u',';
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx) << "-y"
        << "-fflags"
        << "+genpts"
        << "-i" << infile << "-filter_complex" << QStringLiteral("[0:a]%1apad[a]").arg(sound)
        << "-map"
        << "0:v:0"
        << "-map"
        << "[a]";
    const QString upload = with_encoder_upload(ctx, QString());
    if (!upload.isEmpty())
        cmd << "-vf" << upload;
    cmd << video_encode_args(ctx) << "-metadata:s:v:0"
        << "rotate=0"
        << "-r" << rate << "-vsync"
        << "cfr"
        << "-c:a"
        << "aac"
        << "-b:a"
        << "192k"
        << "-movflags"
        << "+faststart"
        << "-shortest";
    // "-shortest" alone does not cut sound that is longer than the picture
    // in the same file: this ffmpeg sees the picture end only when it has read
    // the whole file, by which time all the sound (and some padding) is
    // written. A limit at the measured picture length makes the cut exact.
    if (picture_sec > 0.0)
        cmd << "-t" << fixed_text(picture_sec, 3);
    cmd << outfile;
    // The same decoded pictures give the output's fingerprint samples.
    cmd << picture_samples_output(ctx, QStringLiteral("0:v:0"), picture_sec);
    return cmd;
}

int post_fix_apad_cfr(const RenderContext& ctx, const QString& infile, const QString& outfile,
                      double fps_hint) {
    const StreamDurations sd = probe_stream_durations(ctx.ffprobe, infile);
    const QString rate = shortest_double_text(choose_post_fix_rate(sd.fps, fps_hint));
    log_line(ctx,
             QStringLiteral("[兼容修复] video=%1s audio=%2s fps=%3")
                 .arg(fixed_text(sd.video_duration, 3), fixed_text(sd.audio_duration, 3), rate));
    return run_encode_cmd(ctx, post_fix_command(ctx, infile, outfile, rate, sd.video_duration));
}

bool apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint) {
    const QString fixed = sibling_with_suffix(outpath, QStringLiteral(".fixed.mp4"));
    const int rc = post_fix_apad_cfr(ctx, outpath, fixed, fps_hint);
    if (rc == 0 && file_exists(fixed)) {
        replace_file(fixed, outpath);
        log_line(ctx, QStringLiteral("[兼容修复] 已应用 CFR+音频补齐。"));
        return true;
    }
    if (file_exists(fixed))
        remove_quietly(fixed);
    // A pass that fails while a stop is requested was most likely ended by
    // it; the unfixed join is then not passed off as a finished output, and
    // nothing is reported as skipped.
    if (stop_requested(ctx))
        return false;
    log_line(ctx, QStringLiteral("[兼容修复] 跳过（ffmpeg 失败或无输出）。"));
    return true;
}

}  // namespace cw
