#include "render/single_pass_layout.h"

#include "base/text_forms.h"
#include "render/loudness_filters.h"
#include "render/picture_samples.h"
#include "render/render_util.h"
#include "render/xfade.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cw {

namespace {

QString fps_text(double fps) {
    return shortest_double_text(fps);
}

// 48 kHz stereo, the format every piece of the sound is brought to before the
// pieces are joined.
const QString kAudioFormat = QStringLiteral(
    "aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");

// One decoding thread per clip. Frame threads would each hold frames of their
// own, for every clip open at once, and measured here they cost more CPU
// than they save: the encoder keeps both cores busy anyway.
const QStringList kDecoderThreads{QStringLiteral("-threads"), QStringLiteral("1")};

// "[a0][a1]..." for `n` pads named by `prefix`, the inputs of a concat.
QString numbered_labels(QChar prefix, std::size_t n) {
    QString labels;
    for (std::size_t i = 0; i < n; ++i)
        labels += QStringLiteral("[%1%2]").arg(prefix).arg(i);
    return labels;
}

// Seconds of `frames` pictures, precise enough to land on the frame.
QString frames_sec_text(std::int64_t frames, double fps) {
    return QString::number(double(frames) / fps, 'f', 6);
}

// A clip's picture from input `input`, normalised exactly like a segment and
// given square pixels (a rotated or odd-aspect clip is scaled to a sample
// aspect that concat and xfade would refuse to join), then its last frame
// held for as long as needed: the frame count, not the clip, says where the
// clip ends.
QString clip_picture_chain(const RenderTarget& t, int input, std::int64_t frames,
                           const QString& label) {
    return QStringLiteral(
               "[%1:v:0]%2,setsar=1,tpad=stop_mode=clone:stop=-1,format=yuv420p,"
               "trim=end_frame=%3,setpts=PTS-STARTPTS[%4]")
        .arg(input)
        .arg(build_normalize_vf(t.w, t.h, t.fps))
        .arg(frames)
        .arg(label);
}

// A clip's sound, from input `input` (below 0: the clip has none, so
// silence), lasting exactly as long as its picture, so that a clip without
// sound or with short sound never shifts the ones after it. Sound that starts
// after the picture is preceded by silence, sound that starts before it
// loses what comes before the first picture.
QString clip_sound_chain(const SinglePassClip& clip, int input, double fps, const QString& label) {
    const qint64 samples = samples_for_frames(clip.frames, fps);
    if (input < 0) {
        return QStringLiteral(
                   "anullsrc=channel_layout=stereo:sample_rate=48000,%1,"
                   "atrim=end_sample=%2[%3]")
            .arg(kAudioFormat)
            .arg(samples)
            .arg(label);
    }
    const qint64 offset = std::llround(clip.audio_offset_sec * kSinglePassSampleRate);
    QString place;
    if (offset > 0)
        place =
            QStringLiteral("adelay=delays=%1S:all=1,atrim=end_sample=%2").arg(offset).arg(samples);
    else if (offset < 0)
        place = QStringLiteral("atrim=start_sample=%1:end_sample=%2")
                    .arg(-offset)
                    .arg(samples - offset);
    else
        place = QStringLiteral("atrim=end_sample=%1").arg(samples);
    QString format = kAudioFormat;
    if (const QString gain = gain_filter(clip.gain_db); !gain.isEmpty())
        format += u',' + gain;
    return QStringLiteral("[%1:a:0]%2,%3,apad=whole_len=%4,asetpts=N/SR/TB[%5]")
        .arg(input)
        .arg(format, place)
        .arg(samples)
        .arg(label);
}

// Filters, or nothing, followed by a comma.
QString then(const QString& filters) {
    return filters.isEmpty() ? filters : filters + u',';
}

// The joined sound of clips whose sound is read from input `clip_input[i]`
// (below 0 for a clip without sound), crossfaded where the picture is, and
// made exactly as long as the picture after `output_filters` (the limiter),
// labelled "[aout]".
QString joined_sound_graph(const SinglePassLayout& layout, const std::vector<int>& clip_input,
                           const QString& output_filters) {
    const double fps = layout.target.fps;
    QStringList chains;
    const std::size_t n = layout.clips.size();
    for (std::size_t i = 0; i < n; ++i)
        chains << clip_sound_chain(layout.clips[i], clip_input[i], fps,
                                   QStringLiteral("a%1").arg(i));
    QString last;
    if (layout.transition_frames > 0) {
        const qint64 overlap = samples_for_frames(layout.transition_frames, fps);
        last = QStringLiteral("a0");
        for (std::size_t i = 1; i < n; ++i) {
            const QString label = QStringLiteral("x%1").arg(i);
            chains << QStringLiteral("[%1][a%2]acrossfade=ns=%3:c1=tri:c2=tri[%4]")
                          .arg(last)
                          .arg(i)
                          .arg(overlap)
                          .arg(label);
            last = label;
        }
    } else {
        chains << numbered_labels(u'a', n) + QStringLiteral("concat=n=%1:v=0:a=1[joined]").arg(n);
        last = QStringLiteral("joined");
    }
    const qint64 total = samples_for_frames(layout.total_frames, fps);
    chains << QStringLiteral("[%1]%3apad=whole_len=%2,atrim=end_sample=%2[aout]")
                  .arg(last)
                  .arg(total)
                  .arg(then(output_filters));
    return chains.join(u';');
}

// The sound read from input `input` through `filters` (its gain and the
// limiter), filled with silence or cut where the picture ends, labelled
// "[aout]".
QString fitted_sound_graph(const SinglePassLayout& layout, int input, const QString& filters) {
    const qint64 total = samples_for_frames(layout.total_frames, layout.target.fps);
    return QStringLiteral("[%1:a:0]%2,%4apad=whole_len=%3,atrim=end_sample=%3[aout]")
        .arg(input)
        .arg(kAudioFormat)
        .arg(total)
        .arg(then(filters));
}

// Seconds of the output's picture.
double picture_sec_of(const SinglePassLayout& layout) {
    return double(layout.total_frames) / layout.target.fps;
}

// The characters a clip adds to a child's command: its input and its chain.
qsizetype command_chars(const SinglePassLayout& layout, std::size_t i) {
    const SinglePassClip& clip = layout.clips[i];
    return clip.path.size() + 24 +
           std::max(
               clip_picture_chain(layout.target, int(i), clip.frames, QStringLiteral("v99")).size(),
               clip_sound_chain(clip, int(i), layout.target.fps, QStringLiteral("a99")).size());
}

}  // namespace

std::int64_t cut_frame_count(double cut_sec, double fps) {
    // The cut is written with 3 decimals; ffmpeg keeps a frame when at least
    // half of it lies inside.
    const double cut = round_decimals(cut_sec, 3);
    return std::max<std::int64_t>(1, std::llround(std::floor(cut * fps + 0.5 + 1e-9)));
}

int transition_frame_count(double transition_sec, double fps,
                           const std::vector<std::int64_t>& clip_frames, bool last_is_cut) {
    std::int64_t frames = std::llround(transition_sec * fps);
    for (std::size_t i = 0; i < clip_frames.size(); ++i) {
        const bool cut_end = last_is_cut && i + 1 == clip_frames.size();
        frames = std::min(frames, cut_end ? clip_frames[i] : clip_frames[i] / 2);
    }
    return int(std::max<std::int64_t>(0, frames));
}

std::int64_t samples_for_frames(std::int64_t frames, double fps) {
    return std::llround(double(frames) * kSinglePassSampleRate / fps);
}

void settle_layout(SinglePassLayout& layout, bool crossfade, double xfade_sec) {
    std::vector<std::int64_t> frames;
    std::vector<double> durations;
    std::int64_t sum = 0;
    for (const SinglePassClip& c : layout.clips) {
        frames.push_back(c.frames);
        durations.push_back(double(c.frames) / layout.target.fps);
        sum += c.frames;
    }
    layout.transition_frames = 0;
    layout.transition_sec = 0.0;
    if (crossfade && layout.clips.size() >= 2) {
        layout.transition_sec = xfade_transition_sec(xfade_sec, durations, layout.last_is_cut);
        layout.transition_frames = transition_frame_count(layout.transition_sec, layout.target.fps,
                                                          frames, layout.last_is_cut);
    }
    layout.total_frames =
        sum - std::int64_t(layout.transition_frames) * std::int64_t(layout.clips.size() - 1);
}

bool decode_in_encoder(const SinglePassLayout& layout, int clip_limit) {
    if (clip_limit <= 0 || layout.clips.size() > std::size_t(clip_limit))
        return false;
    std::int64_t pixels = 0;
    for (const SinglePassClip& clip : layout.clips)
        pixels += clip.source_pixels;
    return pixels <= std::int64_t(clip_limit) * 1920 * 1080;
}

int single_pass_graph_clip_limit() {
    bool ok = false;
    const int n = qEnvironmentVariable("CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS").trimmed().toInt(&ok);
    return ok && n >= 0 && n <= 64 ? n : kSinglePassGraphClips;
}

std::vector<ClipRange> picture_batches(const SinglePassLayout& layout, std::int64_t pixel_budget,
                                       std::size_t max_clips) {
    std::vector<ClipRange> out;
    ClipRange current;
    std::int64_t pixels = 0;
    qsizetype chars = 0;
    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        const std::int64_t p = layout.clips[i].source_pixels;
        const qsizetype c = command_chars(layout, i);
        const bool fits = current.count < max_clips && pixels + p <= pixel_budget &&
                          chars + c <= kBatchMaxCommandChars;
        // An empty batch always takes the clip, however large.
        if (current.count > 0 && !fits) {
            out.push_back(current);
            current = ClipRange{i, 0};
            pixels = 0;
            chars = 0;
        }
        ++current.count;
        pixels += p;
        chars += c;
    }
    if (current.count > 0)
        out.push_back(current);
    return out;
}

std::vector<ClipRange> sound_batches(const SinglePassLayout& layout, std::size_t max_clips) {
    // Sound decoders hold little; only their number and the command's length
    // count.
    return picture_batches(layout, std::numeric_limits<std::int64_t>::max() / 2, max_clips);
}

QStringList single_pass_graph_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                      const QString& replace_audio, const QString& out_path) {
    const RenderTarget& t = layout.target;
    // Progress comes as "-progress" reports, often enough for short outputs
    // to move the bar; the status lines would only fill the log.
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx)
        << QStringList{"-y",        "-hide_banner", "-nostdin",      "-nostats",
                       "-progress", "pipe:1",       "-stats_period", "0.05"};
    QStringList chains;
    const std::size_t n = layout.clips.size();
    std::vector<int> clip_input;
    for (std::size_t i = 0; i < n; ++i) {
        cmd << kDecoderThreads << "-i" << layout.clips[i].path;
        clip_input.push_back(layout.clips[i].has_audio ? int(i) : -1);
        chains << clip_picture_chain(t, int(i), layout.clips[i].frames,
                                     QStringLiteral("v%1").arg(i));
    }
    const int overlap = layout.transition_frames;
    if (overlap > 0) {
        // Each transition starts where the picture so far, less the overlap,
        // ends; xfade's "fade" mixes it as the copying path does.
        QString last = QStringLiteral("v0");
        std::int64_t composed = layout.clips[0].frames;
        for (std::size_t i = 1; i < n; ++i) {
            const QString label =
                i + 1 == n ? QStringLiteral("vout") : QStringLiteral("vx%1").arg(i);
            chains << QStringLiteral("[%1][v%2]xfade=transition=fade:duration=%3:offset=%4[%5]")
                          .arg(last)
                          .arg(i)
                          .arg(frames_sec_text(overlap, t.fps))
                          .arg(frames_sec_text(composed - overlap, t.fps))
                          .arg(label);
            composed += layout.clips[i].frames - overlap;
            last = label;
        }
    } else {
        chains << numbered_labels(u'v', n) + QStringLiteral("concat=n=%1:v=1:a=0[vout]").arg(n);
    }
    if (!replace_audio.isEmpty()) {
        cmd << "-i" << replace_audio;
        chains << fitted_sound_graph(
            layout, int(n), loudness_chain(ctx, gain_filter(loudness_gain_of(ctx, replace_audio))));
    } else {
        chains << joined_sound_graph(layout, clip_input, loudness_chain(ctx, {}));
    }
    QString picture = QStringLiteral("vout");
    if (const QString split = picture_samples_split(ctx, picture, picture_sec_of(layout));
        !split.isEmpty())
        chains << split;
    QString graph = chains.join(u';');
    add_encoder_upload(ctx, graph, picture);
    cmd << "-filter_complex" << graph << "-map" << QStringLiteral("[%1]").arg(picture) << "-map"
        << "[aout]"
        << "-r" << fps_text(t.fps);
    cmd << output_encode_args(ctx) << "-f"
        << "mp4" << out_path;
    cmd << picture_samples_output(ctx, QStringLiteral("[fp]"), picture_sec_of(layout));
    return cmd;
}

QStringList single_pass_decoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        ClipRange range, const QString& frames_to) {
    // One filter thread: the encoder keeps the cores busy, and every thread
    // of a filter graph holds frames of its own.
    QStringList cmd{ctx.ffmpeg,
                    "-hide_banner",
                    "-nostdin",
                    "-nostats",
                    "-loglevel",
                    "warning",
                    "-filter_complex_threads",
                    "1"};
    if (!frames_to.isEmpty()) {
        // The file is the encoder's input, which exists: -y keeps ffmpeg
        // from asking. The reports say how many frames went in.
        cmd << "-y"
            << "-progress"
            << "pipe:1"
            << "-stats_period"
            << "0.25";
    }
    QStringList chains;
    for (std::size_t k = 0; k < range.count; ++k) {
        const SinglePassClip& clip = layout.clips[range.first + k];
        cmd << kDecoderThreads << "-i" << clip.path;
        chains << clip_picture_chain(layout.target, int(k), clip.frames,
                                     QStringLiteral("v%1").arg(k));
    }
    chains << numbered_labels(u'v', range.count) +
                  QStringLiteral("concat=n=%1:v=1:a=0[vout]").arg(range.count);
    cmd << "-filter_complex" << chains.join(u';') << "-map"
        << "[vout]"
        << "-f"
        << "rawvideo"
        << "-pix_fmt"
        << "yuv420p" << (frames_to.isEmpty() ? QStringLiteral("pipe:1") : frames_to);
    return cmd;
}

QStringList single_pass_sound_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                      ClipRange range, const QString& out_path) {
    QStringList cmd{ctx.ffmpeg, "-y",        "-hide_banner", "-nostdin",
                    "-nostats", "-loglevel", "warning"};
    QStringList chains;
    int input = 0;
    for (std::size_t k = 0; k < range.count; ++k) {
        const SinglePassClip& clip = layout.clips[range.first + k];
        int from = -1;
        if (clip.has_audio) {
            // Read for its sound only: no picture is decoded.
            cmd << kDecoderThreads << "-vn"
                << "-i" << clip.path;
            from = input++;
        }
        chains << clip_sound_chain(clip, from, layout.target.fps, QStringLiteral("a%1").arg(k));
    }
    chains << numbered_labels(u'a', range.count) +
                  QStringLiteral("concat=n=%1:v=0:a=1[aout]").arg(range.count);
    cmd << "-filter_complex" << chains.join(u';') << "-map"
        << "[aout]"
        << "-c:a"
        << "pcm_f32le"
        << "-f"
        << "f32le" << out_path;
    return cmd;
}

FramesRoute frames_route(Platform platform, bool crossfade) {
    if (crossfade || platform == Platform::Windows)
        return FramesRoute::EncoderInput;
    return FramesRoute::NamedPipe;
}

QStringList single_pass_encoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const QString& frames_from, const QString& sound,
                                        const QString& out_path) {
    const RenderTarget& t = layout.target;
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx)
        << QStringList{"-y",        "-hide_banner", "-nostdin",      "-nostats",
                       "-progress", "pipe:1",       "-stats_period", "0.5"};
    // Raw frames are megabytes each and the pipe already holds some: a
    // queue of two keeps the encoder's own store of them small (ffmpeg's
    // default of eight 1080p frames is 24 MiB).
    cmd << "-f"
        << "rawvideo"
        << "-pix_fmt"
        << "yuv420p"
        << "-s" << QStringLiteral("%1x%2").arg(t.w).arg(t.h) << "-r" << fps_text(t.fps)
        << "-thread_queue_size"
        << "2"
        << "-i" << frames_from << "-i" << sound;
    // `sound` is the replacing audio with its gain, or the clips' own sound,
    // whose gains are in it already; either goes through the limiter.
    cmd << "-filter_complex"
        << fitted_sound_graph(layout, 1,
                              loudness_chain(ctx, gain_filter(loudness_gain_of(ctx, sound))))
        << "-map"
        << "0:v:0"
        << "-map"
        << "[aout]";
    const QString upload = with_encoder_upload(ctx, QString());
    if (!upload.isEmpty())
        cmd << "-vf" << upload;
    cmd << output_encode_args(ctx) << "-f"
        << "mp4" << out_path;
    cmd << picture_samples_output(ctx, QStringLiteral("0:v:0"), picture_sec_of(layout));
    return cmd;
}

void blend_frame(const unsigned char* outgoing, const unsigned char* incoming, unsigned char* out,
                 std::size_t size, int index, int count) {
    const unsigned wa = unsigned(count - index);
    const unsigned wb = unsigned(index);
    const unsigned c = unsigned(count);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = (unsigned char)((outgoing[i] * wa + incoming[i] * wb + c / 2) / c);
}

void blend_sound(const float* outgoing, const float* incoming, float* out, std::size_t samples,
                 int channels, std::int64_t index, std::int64_t count) {
    const std::size_t ch = std::size_t(std::max(1, channels));
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int64_t at = index + std::int64_t(i / ch);
        const double gain_out = std::clamp(double(count - 1 - at) / double(count), 0.0, 1.0);
        const double gain_in = std::clamp(double(at) / double(count), 0.0, 1.0);
        out[i] = float(outgoing[i] * gain_out + incoming[i] * gain_in);
    }
}

}  // namespace cw
