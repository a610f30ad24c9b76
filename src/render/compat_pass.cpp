#include "render/compat_pass.h"

#include "base/text_forms.h"
#include "media/colour.h"
#include "media/run_cmd.h"
#include "render/files.h"
#include "render/picture_samples.h"
#include "render/render_util.h"

#include <cmath>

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

QString pass_picture_filter(const MediaMeta& meta) {
    const std::optional<DisplayShape> shape = display_shape(meta);
    if (!shape)
        return {};
    const int w = std::max(2, 2 * int(std::lround(shape->w / 2.0)));
    const int h = std::max(2, 2 * int(std::lround(shape->h / 2.0)));
    const ColourStandard standard = standard_for_size(w, h);
    const bool square = !meta.sample_aspect;
    if (square && colour_matches(meta, standard))
        return {};
    // Stream copy joins clips as they are: their colours and pixel shape are
    // made the output's here, where the picture is encoded anyway.
    return QStringLiteral("scale=%1:%2:%3,format=yuv420p,setsar=1")
        .arg(w)
        .arg(h)
        .arg(colour_scale_options(source_colour(meta), standard));
}

QStringList post_fix_command(const RenderContext& ctx, const QString& infile,
                             const QString& outfile, const QString& rate, double picture_sec,
                             const MediaMeta& picture, PassSound sound) {
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx) << "-y"
        << "-fflags"
        << "+genpts"
        << "-i" << infile;
    if (sound == PassSound::Fill)
        cmd << "-filter_complex"
            << "[0:a]apad[a]"
            << "-map"
            << "0:v:0"
            << "-map"
            << "[a]";
    else
        cmd << "-map"
            << "0:v:0"
            << "-map"
            << "0:a:0";
    const QString vf = with_encoder_upload(ctx, pass_picture_filter(picture));
    if (!vf.isEmpty())
        cmd << "-vf" << vf;
    // The user's quality setting holds for this last encode too, otherwise
    // every output would end at the encoder's default quality.
    cmd << video_encode_args(ctx);
    if (const std::optional<DisplayShape> shape = display_shape(picture))
        cmd << colour_tag_args(
            standard_for_size(int(std::lround(shape->w)), int(std::lround(shape->h))));
    cmd << "-metadata:s:v:0"
        << "rotate=0"
        << "-r" << rate << "-vsync"
        << "cfr";
    if (sound == PassSound::Fill)
        cmd << "-c:a"
            << "aac"
            << "-b:a"
            << "192k";
    else
        cmd << "-c:a"
            << "copy";
    cmd << "-movflags"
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
                      double fps_hint, PassSound sound) {
    const MediaMeta meta = probe_meta(ctx.ffprobe, infile);
    const StreamDurations& sd = meta.streams;
    const QString rate = shortest_double_text(choose_post_fix_rate(sd.fps, fps_hint));
    log_line(ctx,
             QStringLiteral("[兼容修复] video=%1s audio=%2s fps=%3")
                 .arg(fixed_text(sd.video_duration, 3), fixed_text(sd.audio_duration, 3), rate));
    return run_encode_cmd(
        ctx, post_fix_command(ctx, infile, outfile, rate, sd.video_duration, meta, sound));
}

bool apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint,
                             PassSound sound) {
    const QString fixed = sibling_with_suffix(outpath, QStringLiteral(".fixed.mp4"));
    const int rc = post_fix_apad_cfr(ctx, outpath, fixed, fps_hint, sound);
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
