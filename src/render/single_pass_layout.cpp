#include "render/single_pass_layout.h"

#include "base/text_forms.h"
#include "media/colour.h"
#include "render/picture_samples.h"
#include "render/render_util.h"
#include "render/segments.h"

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

// One decoding thread per clip. Frame threads would each hold frames of their
// own, for every clip open at once, and measured here they cost more CPU
// than they save: the encoder keeps both cores busy anyway.
const QStringList kDecoderThreads{QStringLiteral("-threads"), QStringLiteral("1")};

// "[v0][v1]..." for `n` pads named by `prefix`, the inputs of a concat.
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

// Clip `index`'s picture from input `input`, exactly as its segment holds it.
QString clip_picture_chain(const PlanLayout& layout, std::size_t index, int input,
                           const QString& label) {
    return QStringLiteral("[%1:v:0]%2[%3]")
        .arg(input)
        .arg(clip_picture_filter(layout, index), label);
}

// Seconds of the output's picture.
double picture_sec(const PlanLayout& layout) {
    return picture_sec_of(layout);
}

// The characters a clip adds to a child's command: its input and its chain.
qsizetype command_chars(const PlanLayout& layout, std::size_t i) {
    return layout.clips[i].path.size() + 24 +
           clip_picture_chain(layout, i, int(i), QStringLiteral("v99")).size();
}

// What every encode of an output's picture writes after the encoder's
// arguments: the output's colour tags, its sound copied, the index in front.
QStringList output_tail_args(const PlanLayout& layout) {
    return colour_tag_args(target_colour(layout.target)) +
           QStringList{"-c:a", "copy", "-movflags", "+faststart"};
}

}  // namespace

bool decode_in_encoder(const PlanLayout& layout, int clip_limit) {
    if (clip_limit <= 0 || layout.clips.size() > std::size_t(clip_limit))
        return false;
    std::int64_t pixels = 0;
    for (const LayoutClip& clip : layout.clips)
        pixels += clip.source_pixels;
    return pixels <= std::int64_t(clip_limit) * 1920 * 1080;
}

int single_pass_graph_clip_limit() {
    bool ok = false;
    const int n = qEnvironmentVariable("CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS").trimmed().toInt(&ok);
    return ok && n >= 0 && n <= 64 ? n : kSinglePassGraphClips;
}

std::vector<ClipRange> picture_batches(const PlanLayout& layout, std::int64_t pixel_budget,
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

QStringList single_pass_graph_command(const RenderContext& ctx, const PlanLayout& layout,
                                      const QString& sound, const QString& out_path) {
    const RenderTarget& t = layout.target;
    // Progress comes as "-progress" reports, often enough for short outputs
    // to move the bar; the status lines would only fill the log.
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx)
        << QStringList{"-y",        "-hide_banner", "-nostdin",      "-nostats",
                       "-progress", "pipe:1",       "-stats_period", "0.05"};
    QStringList chains;
    const std::size_t n = layout.clips.size();
    for (std::size_t i = 0; i < n; ++i) {
        cmd << kDecoderThreads << "-an"
            << "-i" << layout.clips[i].path;
        chains << clip_picture_chain(layout, i, int(i), QStringLiteral("v%1").arg(i));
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
    cmd << "-i" << sound;
    QString picture = QStringLiteral("vout");
    if (const QString split = picture_samples_split(ctx, picture, picture_sec(layout));
        !split.isEmpty())
        chains << split;
    QString graph = chains.join(u';');
    add_encoder_upload(ctx, graph, picture);
    cmd << "-filter_complex" << graph << "-map" << QStringLiteral("[%1]").arg(picture) << "-map"
        << QStringLiteral("%1:a:0").arg(n) << "-r" << shortest_double_text(t.fps);
    cmd << video_encode_args(ctx) << output_tail_args(layout) << "-f"
        << "mp4" << out_path;
    cmd << picture_samples_output(ctx, QStringLiteral("[fp]"), picture_sec(layout));
    return cmd;
}

QStringList single_pass_decoder_command(const RenderContext& ctx, const PlanLayout& layout,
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
        const LayoutClip& clip = layout.clips[range.first + k];
        cmd << kDecoderThreads << "-an"
            << "-i" << clip.path;
        chains << clip_picture_chain(layout, range.first + k, int(k), QStringLiteral("v%1").arg(k));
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

FramesRoute frames_route(Platform platform, bool crossfade) {
    if (crossfade || platform == Platform::Windows)
        return FramesRoute::EncoderInput;
    return FramesRoute::NamedPipe;
}

QStringList single_pass_encoder_command(const RenderContext& ctx, const PlanLayout& layout,
                                        const QString& frames_from, const QString& sound,
                                        const QString& out_path) {
    const RenderTarget& t = layout.target;
    QStringList cmd{ctx.ffmpeg};
    cmd << encoder_device_args(ctx)
        << QStringList{"-y",        "-hide_banner", "-nostdin",      "-nostats",
                       "-progress", "pipe:1",       "-stats_period", "0.5"};
    // Raw frames are megabytes each and the pipe already holds some: a
    // queue of two keeps the encoder's own store of them small (ffmpeg's
    // default of eight 1080p frames is 24 MiB). The raw frames carry no
    // tags; they are the output's colours already.
    cmd << "-f"
        << "rawvideo"
        << "-pix_fmt"
        << "yuv420p"
        << "-s" << QStringLiteral("%1x%2").arg(t.w).arg(t.h) << "-r" << shortest_double_text(t.fps)
        << "-thread_queue_size"
        << "2"
        << "-i" << frames_from << "-i" << sound << "-map"
        << "0:v:0"
        << "-map"
        << "1:a:0";
    const QString upload = with_encoder_upload(ctx, QString());
    if (!upload.isEmpty())
        cmd << "-vf" << upload;
    cmd << video_encode_args(ctx) << output_tail_args(layout) << "-f"
        << "mp4" << out_path;
    cmd << picture_samples_output(ctx, QStringLiteral("0:v:0"), picture_sec(layout));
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

}  // namespace cw
