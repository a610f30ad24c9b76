#include "render/single_pass.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/child_process.h"
#include "media/probes.h"
#include "media/process.h"
#include "media/run_cmd.h"
#include "media/staging.h"
#include "render/concat.h"
#include "render/render_util.h"
#include "render/xfade.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <optional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cw {

namespace {

// Staging index of the replacing audio, shared with the audio attach.
constexpr int kReplaceAudioStagingIdx = 888888;

// Raw frames are megabytes each; the default 64 KiB pipe would cost a poll,
// a read and a write per 64 KiB on both sides. Linux lets any process of the
// same user resize a child's pipe through /proc.
void widen_pipe([[maybe_unused]] qint64 pid, [[maybe_unused]] int child_fd) {
#ifdef Q_OS_LINUX
    const QByteArray path = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(child_fd).toLocal8Bit();
    const int fd = ::open(path.constData(), (child_fd == 0 ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
    if (fd >= 0) {
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        ::close(fd);
    }
#endif
}

// A decoder or the encoder. One encode can last as long as the whole output,
// so a plain stop already ends it.
class PipeChild : public ChildProcess {
  public:
    explicit PipeChild(StopEventPtr token) : ChildProcess(std::move(token), EndOn::Stop) {}

    // `frames_pipe`: raw frames flow through the child's input or output.
    bool start(const QStringList& cmd, bool stdin_open, bool merged, bool frames_pipe = true) {
        set_command(cmd.value(0), cmd.mid(1));
        set_stdin_open(stdin_open);
        set_merged_output(merged);
        if (!ChildProcess::start())
            return false;
        if (frames_pipe)
            widen_pipe(process_id(), stdin_open ? 0 : 1);
        return true;
    }
};

// Lines of a child's output into the log, as run_cmd hands them over.
struct ChildLog {
    const RenderContext& ctx;
    LineSplitter splitter;
    void feed(const QByteArray& bytes) {
        splitter.feed(bytes, [this](const QString& line) { log_line(ctx, line); });
    }
    void finish() {
        splitter.finish([this](const QString& line) { log_line(ctx, line); });
    }
};

QString fps_text(double fps) {
    return shortest_double_text(fps);
}

// 48 kHz stereo, the format every piece of the sound is brought to before the
// pieces are joined.
const QString kAudioFormat = QStringLiteral(
    "aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");

struct Failure {
    SinglePassOutcome outcome;
    QString reason;
};

Failure cannot_decode(std::size_t index, const SinglePassClip& clip) {
    return {SinglePassOutcome::failed,
            QStringLiteral("第 %1 段（%2）无法解码。").arg(index + 1).arg(file_name_of(clip.path))};
}

// Echoes and starts a decoder or an encoder (see PipeChild::start). A stopped
// run when a stop kept it from starting; throws when the program cannot be
// started.
std::optional<Failure> start_child(const RenderContext& ctx, PipeChild& child,
                                   const QStringList& cmd, bool stdin_open, bool merged,
                                   bool frames_pipe) {
    log_line(ctx, QStringLiteral("CMD> ") + format_command_echo(cmd));
    if (child.start(cmd, stdin_open, merged, frames_pipe))
        return std::nullopt;
    if (stop_requested(ctx))
        return Failure{SinglePassOutcome::stopped, {}};
    throw tool_start_error(cmd.value(0), child.error_string());
}

// Why a finished encoder did not make the output, if it did not.
std::optional<Failure> encoder_failure(const ChildProcess& encoder, const QString& out_path) {
    const auto rc = encoder.exit_code();
    if (rc && *rc == 0 && file_exists(out_path))
        return std::nullopt;
    return Failure{SinglePassOutcome::failed,
                   QStringLiteral("编码失败（退出码 %1）。")
                       .arg(rc ? QString::number(*rc) : QStringLiteral("-1"))};
}

// The share of the output's frames written, handed to the bar in steps of
// half a percent; the whole is always handed over, however close the last
// step was.
struct FrameProgress {
    const RenderContext& ctx;
    std::int64_t total;
    double reported = -1.0;
    void frames_written(std::int64_t frames) {
        const double fraction = double(frames) / double(std::max<std::int64_t>(1, total));
        const bool whole = fraction >= 1.0 && reported < 1.0;
        if (ctx.render_progress && (fraction - reported >= 0.005 || whole)) {
            reported = fraction;
            ctx.render_progress(fraction);
        }
    }
};

// ffmpeg's "-progress" blocks: "frame=N" lines, each block closed by
// "progress=continue", the last one by "progress=end".
struct ProgressReports {
    LineSplitter splitter;
    std::int64_t frames = 0;
    bool ended = false;
    void feed(const QByteArray& bytes) {
        splitter.feed(bytes, [this](const QString& line) { take(line); });
    }
    void finish() {
        splitter.finish([this](const QString& line) { take(line); });
    }
    void take(const QString& line) {
        if (line.startsWith(QLatin1String("frame=")))
            frames = line.mid(6).trimmed().toLongLong();
        else if (line == QLatin1String("progress=end"))
            ended = true;
    }
};

// Waits for a child whose reports come on standard output and whose log
// lines come on standard error, and takes the last of both.
void wait_for_reporting_child(ChildProcess& child, ProgressReports& reports, ChildLog& log) {
    reports.finish();
    child.wait_for_finished(-1);
    log.feed(child.read_stderr());
    log.finish();
}

// One decoding thread per clip. Frame threads would each hold frames of their
// own, for every clip open at once, and measured here they cost more CPU
// than they save: the encoder keeps both cores busy anyway.
const QStringList kDecoderThreads{QStringLiteral("-threads"), QStringLiteral("1")};

// A clip's picture normalised exactly like a segment, then its last frame
// held for as long as needed: the frame count, not the clip, says where the
// clip ends.
QString clip_video_filter(const RenderTarget& t) {
    return build_normalize_vf(t.w, t.h, t.fps) +
           QStringLiteral(",tpad=stop_mode=clone:stop=-1,format=yuv420p");
}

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

}  // namespace

std::int64_t cut_frame_count(double cut_sec, double fps) {
    // The cut is written with 3 decimals; ffmpeg keeps a frame when at least
    // half of it lies inside.
    const double cut = round_decimals(cut_sec, 3);
    return std::max<std::int64_t>(1, std::llround(std::floor(cut * fps + 0.5 + 1e-9)));
}

int transition_frame_count(double transition_sec, double fps,
                           const std::vector<std::int64_t>& clip_frames) {
    std::int64_t frames = std::llround(transition_sec * fps);
    for (std::int64_t n : clip_frames)
        frames = std::min(frames, n / 2);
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
        layout.transition_sec = xfade_transition_sec(xfade_sec, durations);
        layout.transition_frames =
            transition_frame_count(layout.transition_sec, layout.target.fps, frames);
    }
    layout.total_frames =
        sum - std::int64_t(layout.transition_frames) * std::int64_t(layout.clips.size() - 1);
}

namespace {

// The sound graph over clips whose sound is read from input `clip_input[i]`
// (ignored for a clip without sound).
QString sound_graph(const SinglePassLayout& layout, const std::vector<int>& clip_input) {
    const double fps = layout.target.fps;
    QStringList chains;
    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        const SinglePassClip& clip = layout.clips[i];
        const qint64 samples = samples_for_frames(clip.frames, fps);
        // Every clip's sound lasts exactly as long as its picture, so a clip
        // without sound (silence) or with short sound never shifts the ones
        // after it.
        if (clip.has_audio) {
            chains << QStringLiteral(
                          "[%1:a:0]%2,atrim=end_sample=%3,apad=whole_len=%3,"
                          "asetpts=N/SR/TB[a%4]")
                          .arg(clip_input[i])
                          .arg(kAudioFormat)
                          .arg(samples)
                          .arg(i);
        } else {
            chains << QStringLiteral(
                          "anullsrc=channel_layout=stereo:sample_rate=48000,%1,"
                          "atrim=end_sample=%2[a%3]")
                          .arg(kAudioFormat)
                          .arg(samples)
                          .arg(i);
        }
    }
    QString last;
    const std::size_t n = layout.clips.size();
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
    chains
        << QStringLiteral("[%1]apad=whole_len=%2,atrim=end_sample=%2[aout]").arg(last).arg(total);
    return chains.join(u';');
}

// The chosen audio, filled with silence or cut where the picture ends, read
// from input `input`.
QString replacing_sound_graph(const SinglePassLayout& layout, int input) {
    const qint64 total = samples_for_frames(layout.total_frames, layout.target.fps);
    return QStringLiteral("[%1:a:0]%2,apad=whole_len=%3,atrim=end_sample=%3[aout]")
        .arg(input)
        .arg(kAudioFormat)
        .arg(total);
}

}  // namespace

SinglePassSound single_pass_sound(const SinglePassLayout& layout, int first_input) {
    SinglePassSound sound;
    std::vector<int> clip_input;
    int input = first_input;
    for (const SinglePassClip& clip : layout.clips) {
        clip_input.push_back(clip.has_audio ? input : -1);
        if (clip.has_audio) {
            // Read for its sound only: no picture is decoded a second time.
            sound.inputs << "-vn"
                         << "-i" << clip.path;
            ++input;
        }
    }
    sound.graph = sound_graph(layout, clip_input);
    return sound;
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

QStringList single_pass_graph_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                      const QString& replace_audio, const QString& out_path) {
    const RenderTarget& t = layout.target;
    // Progress comes as "-progress" reports, often enough for short outputs
    // to move the bar; the status lines would only fill the log.
    QStringList cmd{ctx.ffmpeg,  "-y",     "-hide_banner",  "-nostdin", "-nostats",
                    "-progress", "pipe:1", "-stats_period", "0.05"};
    QStringList chains;
    const QString vf = clip_video_filter(t);
    const std::size_t n = layout.clips.size();
    std::vector<int> clip_input;
    for (std::size_t i = 0; i < n; ++i) {
        cmd << kDecoderThreads << "-i" << layout.clips[i].path;
        clip_input.push_back(int(i));
        chains << QStringLiteral("[%1:v:0]%2,trim=end_frame=%3,setpts=PTS-STARTPTS[v%1]")
                      .arg(i)
                      .arg(vf)
                      .arg(layout.clips[i].frames);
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
        chains << replacing_sound_graph(layout, int(n));
    } else {
        chains << sound_graph(layout, clip_input);
    }
    cmd << "-filter_complex" << chains.join(u';') << "-map"
        << "[vout]"
        << "-map"
        << "[aout]"
        << "-r" << fps_text(t.fps);
    cmd << output_encode_args(ctx) << "-f"
        << "mp4" << out_path;
    return cmd;
}

QStringList single_pass_decoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const SinglePassClip& clip, const QString& frames_to) {
    const RenderTarget& t = layout.target;
    const QString vf = clip_video_filter(t);
    QStringList cmd{ctx.ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "warning"};
    if (!frames_to.isEmpty()) {
        // The file is the encoder's input, which exists: -y keeps ffmpeg
        // from asking. The reports say how many frames went in.
        cmd << "-y"
            << "-progress"
            << "pipe:1"
            << "-stats_period"
            << "0.25";
    }
    cmd << kDecoderThreads << "-i" << clip.path << "-map"
        << "0:v:0"
        << "-vf" << vf << "-frames:v" << QString::number(clip.frames) << "-f"
        << "rawvideo"
        << "-pix_fmt"
        << "yuv420p" << (frames_to.isEmpty() ? QStringLiteral("pipe:1") : frames_to);
    return cmd;
}

QString encoder_input_path(qint64 encoder_pid, bool linux_proc) {
    if (!linux_proc || encoder_pid <= 0)
        return {};
    return QStringLiteral("/proc/%1/fd/0").arg(encoder_pid);
}

QStringList single_pass_encoder_command(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const QString& replace_audio, const QString& out_path) {
    const RenderTarget& t = layout.target;
    QStringList cmd{ctx.ffmpeg,     "-y",
                    "-hide_banner", "-nostdin",
                    "-f",           "rawvideo",
                    "-pix_fmt",     "yuv420p",
                    "-s",           QStringLiteral("%1x%2").arg(t.w).arg(t.h),
                    "-r",           fps_text(t.fps),
                    "-i",           "pipe:0"};
    QString graph;
    if (!replace_audio.isEmpty()) {
        cmd << "-i" << replace_audio;
        graph = replacing_sound_graph(layout, 1);
    } else {
        // The sound is made beside the picture; the clips' decoders for it
        // read one clip after another as the joined sound needs them.
        const SinglePassSound sound = single_pass_sound(layout, 1);
        cmd << sound.inputs;
        graph = sound.graph;
    }
    cmd << "-filter_complex" << graph << "-map"
        << "0:v:0"
        << "-map"
        << "[aout]";
    cmd << output_encode_args(ctx) << "-f"
        << "mp4" << out_path;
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

namespace {

// How long the first video stream of a file runs, for containers that give
// no stream duration (Matroska, WebM): the stream's duration tag, else the
// file's duration, less the time before the stream's first frame.
double video_span_sec(const QString& ffprobe, const QString& file) {
    const auto run = capture_run(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=start_time:stream_tags=DURATION:format=duration",
                                           "-of", "default=nw=1", file});
    if (!run || run->exit_code != 0)
        return -1.0;
    double start = 0.0, tagged = -1.0, format = -1.0;
    for (const QString& line : QString::fromUtf8(run->out).split(u'\n')) {
        const QString value = line.section(u'=', 1).trimmed();
        if (line.startsWith(QLatin1String("start_time="))) {
            start = std::max(0.0, parse_double(value).value_or(0.0));
        } else if (line.startsWith(QLatin1String("TAG:DURATION="))) {
            // "00:00:01.023000000"
            const QStringList hms = value.split(u':');
            if (hms.size() == 3)
                tagged = hms[0].toDouble() * 3600 + hms[1].toDouble() * 60 +
                         parse_double(hms[2]).value_or(-1.0);
        } else if (line.startsWith(QLatin1String("duration="))) {
            format = parse_double(value).value_or(-1.0);
        }
    }
    const double end = tagged > 0.0 ? tagged : format;
    return end > 0.0 ? end - start : -1.0;
}

// The layout of a plan from what the probes say, or why there is none.
std::optional<SinglePassLayout> layout_for_plan(const RenderContext& ctx, const Plan& plan,
                                                bool crossfade, QString* reason) {
    SinglePassLayout layout;
    layout.target = render_target_from_meta(probe_meta(ctx.ffprobe, plan[0].filepath));
    // yuv420p needs even sizes.
    layout.target.w = std::max(2, layout.target.w & ~1);
    layout.target.h = std::max(2, layout.target.h & ~1);
    const double fps = layout.target.fps;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlanEntry& e = plan[i];
        const MediaMeta meta = probe_meta(ctx.ffprobe, e.filepath);
        SinglePassClip clip;
        clip.path = e.filepath;
        clip.has_audio = meta.has_audio;
        clip.source_pixels = std::int64_t(meta.src_w.value_or(meta.w.value_or(0))) *
                             std::int64_t(meta.src_h.value_or(meta.h.value_or(0)));
        if (!e.use_full && e.cut_seconds && *e.cut_seconds > 0.0) {
            clip.frames = cut_frame_count(*e.cut_seconds, fps);
        } else {
            double seconds = probe_stream_durations(ctx.ffprobe, e.filepath).video_duration;
            if (seconds <= 0.0 && meta.w)
                seconds = video_span_sec(ctx.ffprobe, e.filepath);
            if (!(seconds > 0.0) || !meta.w) {
                *reason = QStringLiteral("第 %1 段（%2）无法读取。")
                              .arg(i + 1)
                              .arg(file_name_of(e.filepath));
                return std::nullopt;
            }
            clip.frames = std::max<std::int64_t>(1, std::llround(seconds * fps));
        }
        layout.clips.push_back(clip);
    }
    settle_layout(layout, crossfade, ctx.xfade_sec);
    return layout;
}

// Copies the decoded frames of every clip into the encoder, mixing the
// overlaps of crossfades. Nothing on success.
std::optional<Failure> feed_frames(const RenderContext& ctx, const SinglePassLayout& layout,
                                   PipeChild& encoder, ChildLog& encoder_log,
                                   FrameProgress& progress) {
    const std::size_t frame_size =
        std::size_t(layout.target.w) * std::size_t(layout.target.h) * 3 / 2;
    const int overlap = layout.transition_frames;
    std::vector<QByteArray> tail;  // the previous clip's last frames, to mix
    QByteArray frame(qsizetype(frame_size), Qt::Uninitialized);
    QByteArray mixed(qsizetype(frame_size), Qt::Uninitialized);
    std::int64_t written = 0;
    auto stopped = [&]() -> std::optional<Failure> {
        if (stop_requested(ctx))
            return Failure{SinglePassOutcome::stopped, {}};
        return std::nullopt;
    };
    auto write = [&](const QByteArray& bytes) -> bool {
        if (!encoder.write_stdin(bytes.constData(), bytes.size()))
            return false;
        encoder_log.feed(encoder.read_stdout(0, -1));
        progress.frames_written(++written);
        return true;
    };

    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        const SinglePassClip& clip = layout.clips[i];
        const bool last_clip = i + 1 == layout.clips.size();
        PipeChild decoder(ctx.stop_evt);
        ChildLog decoder_log{ctx, {}};
        if (auto f = start_child(ctx, decoder, single_pass_decoder_command(ctx, layout, clip),
                                 false, false, true))
            return f;
        std::vector<QByteArray> next_tail;
        for (std::int64_t j = 0; j < clip.frames; ++j) {
            qsizetype filled = 0;
            while (filled < qsizetype(frame_size)) {
                const QByteArray chunk = decoder.read_stdout(100, qint64(frame_size) - filled);
                decoder_log.feed(decoder.read_stderr());
                encoder_log.feed(encoder.read_stdout(0, -1));
                if (auto s = stopped())
                    return s;
                if (!chunk.isEmpty()) {
                    std::copy(chunk.begin(), chunk.end(), frame.begin() + filled);
                    filled += chunk.size();
                } else if (decoder.stdout_at_end()) {
                    decoder_log.feed(decoder.read_stderr());
                    decoder_log.finish();
                    return cannot_decode(i, clip);
                }
            }
            bool ok = true;
            if (i > 0 && j < overlap) {
                blend_frame(
                    reinterpret_cast<const unsigned char*>(tail[std::size_t(j)].constData()),
                    reinterpret_cast<const unsigned char*>(frame.constData()),
                    reinterpret_cast<unsigned char*>(mixed.data()), frame_size, int(j), overlap);
                ok = write(mixed);
            } else if (!last_clip && j >= clip.frames - overlap) {
                next_tail.push_back(frame);
                frame = QByteArray(qsizetype(frame_size), Qt::Uninitialized);
            } else {
                ok = write(frame);
            }
            if (!ok) {
                if (auto s = stopped())
                    return s;
                return Failure{SinglePassOutcome::failed, QStringLiteral("编码器提前退出。")};
            }
        }
        decoder.wait_for_finished(-1);
        decoder_log.feed(decoder.read_stderr());
        decoder_log.finish();
        if (auto s = stopped())
            return s;
        tail = std::move(next_tail);
    }
    return std::nullopt;
}

// Plain joins, where no frame needs mixing: each decoder writes its frames
// straight into the encoder's input (`frames_to`), one decoder after the
// other, and the program only watches their reports, the encoder and the
// stop request. Nothing on success.
std::optional<Failure> feed_frames_direct(const RenderContext& ctx, const SinglePassLayout& layout,
                                          PipeChild& encoder, ChildLog& encoder_log,
                                          const QString& frames_to, FrameProgress& progress) {
    std::int64_t done = 0;
    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        const SinglePassClip& clip = layout.clips[i];
        PipeChild decoder(ctx.stop_evt);
        ChildLog decoder_log{ctx, {}};
        if (auto f =
                start_child(ctx, decoder, single_pass_decoder_command(ctx, layout, clip, frames_to),
                            false, false, false))
            return f;
        ProgressReports reports;
        while (!decoder.stdout_at_end()) {
            reports.feed(decoder.read_stdout(100));
            decoder_log.feed(decoder.read_stderr());
            encoder_log.feed(encoder.read_stdout(0, -1));
            if (stop_requested(ctx))
                return Failure{SinglePassOutcome::stopped, {}};
            if (!encoder.running() && !decoder.stdout_at_end()) {
                decoder.end();
                return Failure{SinglePassOutcome::failed, QStringLiteral("编码器提前退出。")};
            }
            progress.frames_written(done + std::min(reports.frames, clip.frames));
        }
        wait_for_reporting_child(decoder, reports, decoder_log);
        if (stop_requested(ctx))
            return Failure{SinglePassOutcome::stopped, {}};
        // Fewer frames than planned would shift every clip after this one.
        const auto rc = decoder.exit_code();
        if (!rc || *rc != 0 || !reports.ended || reports.frames != clip.frames)
            return cannot_decode(i, clip);
        done += clip.frames;
    }
    return std::nullopt;
}

// One encoder fed by one decoder child per clip, one after another.
std::optional<Failure> render_with_children(const RenderContext& ctx,
                                            const SinglePassLayout& layout,
                                            const QString& audio_input, const QString& tmp_out,
                                            FrameProgress& progress) {
    PipeChild encoder(ctx.stop_evt);
    ChildLog encoder_log{ctx, {}};
    const std::size_t frame_size =
        std::size_t(layout.target.w) * std::size_t(layout.target.h) * 3 / 2;
    encoder.set_max_pending_stdin(qint64(frame_size) * 2);
    if (auto f = start_child(ctx, encoder,
                             single_pass_encoder_command(ctx, layout, audio_input, tmp_out), true,
                             true, true))
        return f;

#ifdef Q_OS_LINUX
    constexpr bool linux_proc = true;
#else
    constexpr bool linux_proc = false;
#endif
    // Crossfades mix frames in this program; plain joins need not copy them.
    const QString frames_to = layout.transition_frames > 0
                                  ? QString()
                                  : encoder_input_path(encoder.process_id(), linux_proc);
    // Whatever ends the feeding early, the encoder's owner ends it on the way
    // out.
    std::optional<Failure> failure =
        frames_to.isEmpty()
            ? feed_frames(ctx, layout, encoder, encoder_log, progress)
            : feed_frames_direct(ctx, layout, encoder, encoder_log, frames_to, progress);
    if (!failure) {
        if (!encoder.close_stdin() && stop_requested(ctx))
            failure = Failure{SinglePassOutcome::stopped, {}};
    }
    if (!failure) {
        while (!encoder.wait_for_finished(100))
            encoder_log.feed(encoder.read_stdout(0, -1));
        encoder_log.feed(encoder.read_stdout(0, -1));
        encoder_log.finish();
        if (stop_requested(ctx) && encoder.cancelled())
            failure = Failure{SinglePassOutcome::stopped, {}};
        else
            failure = encoder_failure(encoder, tmp_out);
    } else {
        encoder.end();
        encoder_log.feed(encoder.read_stdout(0, -1));
        encoder_log.finish();
    }
    return failure;
}

// The encoder alone, decoding every clip itself.
std::optional<Failure> render_in_encoder(const RenderContext& ctx, const SinglePassLayout& layout,
                                         const QString& audio_input, const QString& tmp_out,
                                         FrameProgress& progress) {
    PipeChild encoder(ctx.stop_evt);
    if (auto f =
            start_child(ctx, encoder, single_pass_graph_command(ctx, layout, audio_input, tmp_out),
                        false, false, false))
        return f;
    ChildLog encoder_log{ctx, {}};
    ProgressReports reports;
    while (!encoder.stdout_at_end()) {
        reports.feed(encoder.read_stdout(100));
        encoder_log.feed(encoder.read_stderr());
        if (stop_requested(ctx)) {
            encoder.end();
            encoder_log.feed(encoder.read_stderr());
            encoder_log.finish();
            return Failure{SinglePassOutcome::stopped, {}};
        }
        progress.frames_written(std::min(reports.frames, layout.total_frames));
    }
    wait_for_reporting_child(encoder, reports, encoder_log);
    if (stop_requested(ctx))
        return Failure{SinglePassOutcome::stopped, {}};
    if (auto f = encoder_failure(encoder, tmp_out))
        return f;
    if (!reports.ended || reports.frames != layout.total_frames)
        return Failure{SinglePassOutcome::failed, QStringLiteral("输出 %1 帧，应为 %2 帧。")
                                                      .arg(reports.frames)
                                                      .arg(layout.total_frames)};
    progress.frames_written(layout.total_frames);
    return std::nullopt;
}

SinglePassResult fail(const QString& reason) {
    return {SinglePassOutcome::failed, reason};
}

}  // namespace

SinglePassResult single_pass_render(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath, const QString& replace_audio,
                                    bool crossfade) {
    if (plan.empty())
        return fail(QStringLiteral("片单为空。"));
    if (stop_requested(ctx))
        return {SinglePassOutcome::stopped, {}};
    QString reason;
    const auto layout_opt = layout_for_plan(ctx, plan, crossfade, &reason);
    if (!layout_opt)
        return fail(reason);
    const SinglePassLayout& layout = *layout_opt;
    log_line(ctx, QStringLiteral("[单次编码] %1 段，统一为 %2x%3 @ %4fps")
                      .arg(layout.clips.size())
                      .arg(layout.target.w)
                      .arg(layout.target.h)
                      .arg(fps_text(layout.target.fps)));
    if (crossfade && layout.clips.size() >= 2)
        log_line(ctx, xfade_transition_line(ctx.xfade_sec, layout.transition_sec));

    // The run hands over a temporary name and publishes it when complete; a
    // pass that does not finish leaves nothing there.
    const QString& tmp_out = outpath;

    const bool replacing = !replace_audio.isEmpty() && file_exists(replace_audio);
    QString audio_input;
    if (replacing) {
        log_line(ctx, QStringLiteral("[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：%1")
                          .arg(replace_audio));
        audio_input = replace_audio;
        if (need_ascii(replace_audio)) {
            try {
                audio_input = ascii_copy(replace_audio, ctx.tmp_ascii, kReplaceAudioStagingIdx);
            } catch (const std::exception&) {
                // ffmpeg may still read the path as chosen.
            }
        }
    }

    FrameProgress progress{ctx, layout.total_frames};
    std::optional<Failure> failure;
    try {
        if (decode_in_encoder(layout, ctx.single_pass_graph_clips)) {
            failure = render_in_encoder(ctx, layout, audio_input, tmp_out, progress);
            // Whatever kept the encoder from finishing, the decoder children
            // may get past it, and if a clip cannot be read they say which.
            if (failure && failure->outcome == SinglePassOutcome::failed) {
                remove_quietly(tmp_out);
                failure = render_with_children(ctx, layout, audio_input, tmp_out, progress);
            }
        } else {
            failure = render_with_children(ctx, layout, audio_input, tmp_out, progress);
        }
    } catch (...) {
        remove_quietly(tmp_out);
        throw;
    }
    if (failure) {
        remove_quietly(tmp_out);
        return {failure->outcome, failure->reason};
    }
    SinglePassResult done{SinglePassOutcome::done, {}};
    done.audio_replaced = replacing;
    if (replacing)
        log_line(ctx, QStringLiteral("[音频] 已写入选择的音频。"));
    return done;
}

SinglePassOutput render_single_pass_or_fallback(const RenderContext& ctx, const Plan& plan,
                                                const QString& outpath,
                                                const QString& replace_audio, bool crossfade) {
    SinglePassResult r;
    try {
        r = single_pass_render(ctx, plan, outpath, replace_audio, crossfade);
    } catch (const std::exception& e) {
        r = fail(QString::fromUtf8(e.what()));
    }
    if (r.outcome == SinglePassOutcome::done)
        return {true, r.audio_replaced};
    if (r.outcome == SinglePassOutcome::stopped)
        return {false, false};
    log_line(ctx, QStringLiteral("[单次编码] 失败，改用分段重编码。") + r.reason);
    const bool ok = crossfade && plan.size() >= 2
                        ? transcode_then_xfade_with_plan(ctx, plan, outpath)
                        : transcode_then_concat_with_plan(ctx, plan, outpath);
    return {ok, false};
}

}  // namespace cw
