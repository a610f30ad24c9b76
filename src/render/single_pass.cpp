#include "render/single_pass.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/child_process.h"
#include "media/ffmpeg_progress.h"
#include "media/named_pipe.h"
#include "media/probes.h"
#include "media/run_cmd.h"
#include "media/staging.h"
#include "render/concat.h"
#include "render/loudness_filters.h"
#include "render/render_util.h"
#include "render/xfade.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cw {

namespace {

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

// Which of a child's standard pipes carry raw frames.
struct FramePipes {
    bool into_stdin = false;  // frames are written into its input
    bool out_stdout = false;  // frames come out of its output
};

// A child of the single pass. One encode can last as long as the whole
// output, so a plain stop already ends it.
class PipeChild : public ChildProcess {
  public:
    explicit PipeChild(StopEventPtr token) : ChildProcess(std::move(token), EndOn::Stop) {}

    bool start(const QStringList& cmd, FramePipes frames) {
        set_command(cmd.value(0), cmd.mid(1));
        set_stdin_open(frames.into_stdin);
        if (!ChildProcess::start())
            return false;
        if (frames.into_stdin)
            widen_pipe(process_id(), 0);
        if (frames.out_stdout)
            widen_pipe(process_id(), 1);
        return true;
    }
};

// Lines of a child's output into the log, as run_cmd hands them over; the
// last line that reports an error (else the last line) is kept to say why
// the child failed.
struct ChildLog {
    const RenderContext& ctx;
    LineSplitter splitter;
    QString last;
    QString last_error;
    // The first lines, where an encoder says why it would not start, and
    // the latest ones, where it says why it stopped.
    QStringList head;
    QStringList tail;

    void feed(const QByteArray& bytes) {
        splitter.feed(bytes, [this](const QString& line) { take(line); });
    }
    void finish() {
        splitter.finish([this](const QString& line) { take(line); });
    }
    void take(const QString& line) {
        log_line(ctx, line);
        if (head.size() < 200) {
            head << line;
        } else {
            tail << line;
            if (tail.size() > 200)
                tail.removeFirst();
        }
        const QString text = line.trimmed();
        if (text.isEmpty())
            return;
        last = text;
        if (is_ffmpeg_error_line(text))
            last_error = text;
    }
    // "：{why}" or "。" when the child said nothing.
    QString ending() const {
        const QString& why = last_error.isEmpty() ? last : last_error;
        return why.isEmpty() ? QStringLiteral("。") : QStringLiteral("：") + why;
    }
    QStringList lines() const { return head + tail; }
};

struct Failure {
    SinglePassOutcome outcome;
    QString reason;
};

const Failure kStopped{SinglePassOutcome::stopped, {}};

// "退出码 N", or how a child that did not exit by itself ended.
QString how_it_ended(const ChildProcess& child) {
    if (const auto rc = child.exit_code())
        return QStringLiteral("退出码 %1").arg(*rc);
    return QStringLiteral("异常结束");
}

// Echoes and starts a child. A stopped run when a stop kept it from
// starting; throws when the program cannot be started.
std::optional<Failure> start_child(const RenderContext& ctx, PipeChild& child,
                                   const QStringList& cmd, FramePipes frames) {
    log_line(ctx, QStringLiteral("CMD> ") + format_command_echo(cmd));
    if (child.start(cmd, frames))
        return std::nullopt;
    if (stop_requested(ctx))
        return kStopped;
    throw tool_start_error(cmd.value(0), child.error_string());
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

// A child whose log lines come on standard error, and on standard output
// either its progress reports or raw frames that the caller reads itself.
struct ReportingChild {
    PipeChild child;
    ProgressReports reports;
    ChildLog log;
    bool frames_on_stdout = false;

    explicit ReportingChild(const RenderContext& ctx, bool frames = false)
        : child(ctx.stop_evt), log{ctx, {}, {}, {}, {}, {}}, frames_on_stdout(frames) {}

    // Takes whatever the child has written, so it never waits on a full pipe.
    void service(int wait_ms = 0) {
        child.poll();
        if (!frames_on_stdout)
            reports.feed(child.read_stdout(wait_ms));
        log.feed(child.read_stderr());
    }
    // Waits for the child to end, taking its last words.
    void finish() {
        while (!child.wait_for_finished(100))
            service();
        const QByteArray rest = child.read_stdout(0);
        if (!frames_on_stdout) {
            reports.feed(rest);
            reports.finish();
        }
        log.feed(child.read_stderr());
        log.finish();
    }
    // Ends the child now (the run stops or something else failed).
    void end() {
        child.end();
        finish();
    }
};

// Why an encoder that has ended did not make the output with `frames`
// frames, if it did not.
std::optional<Failure> encoder_failure(const ReportingChild& encoder, const QString& out_path,
                                       std::int64_t frames) {
    const auto rc = encoder.child.exit_code();
    if (!rc || *rc != 0)
        note_hardware_failure(encoder.log.ctx, encoder.log.lines(), !rc);
    if (!rc || *rc != 0 || !file_exists(out_path))
        return Failure{SinglePassOutcome::failed,
                       QStringLiteral("编码失败（%1）").arg(how_it_ended(encoder.child)) +
                           encoder.log.ending()};
    if (!encoder.reports.ended() || encoder.reports.frames() != frames)
        return Failure{
            SinglePassOutcome::failed,
            QStringLiteral("输出 %1 帧，应为 %2 帧。").arg(encoder.reports.frames()).arg(frames)};
    return std::nullopt;
}

// The encoder has ended while it was still being fed: its own failure, never
// a clip's.
Failure encoder_gone(ReportingChild& encoder) {
    encoder.finish();
    note_hardware_failure(encoder.log.ctx, encoder.log.lines(), !encoder.child.exit_code());
    return Failure{SinglePassOutcome::failed,
                   QStringLiteral("编码器提前退出（%1）").arg(how_it_ended(encoder.child)) +
                       encoder.log.ending()};
}

// A picture or sound child failed. An encoder that is ending at the same
// moment (a full disk closes its input, and the child writing into it fails
// with it) is the cause; else the clip is.
Failure child_failure(ReportingChild& encoder, const Failure& clip_failure) {
    if (encoder.child.wait_for_finished(1000))
        return encoder_gone(encoder);
    return clip_failure;
}

Failure cannot_decode(const PlanLayout& layout, std::size_t index) {
    return {SinglePassOutcome::failed, QStringLiteral("第 %1 段（%2）无法解码。")
                                           .arg(index + 1)
                                           .arg(file_name_of(layout.clips[index].path))};
}

// The clip of `range` that holds frame `frame` (counted from the range's
// start), for naming the clip a child could not decode.
std::size_t clip_at_frame(const PlanLayout& layout, ClipRange range, std::int64_t frame) {
    std::int64_t start = 0;
    for (std::size_t k = 0; k < range.count; ++k) {
        start += layout.clips[range.first + k].frames;
        if (frame < start)
            return range.first + k;
    }
    return range.first + range.count - 1;
}

std::int64_t range_frames(const PlanLayout& layout, ClipRange range) {
    std::int64_t frames = 0;
    for (std::size_t k = 0; k < range.count; ++k)
        frames += layout.clips[range.first + k].frames;
    return frames;
}

std::size_t frame_bytes(const PlanLayout& layout) {
    return std::size_t(layout.target.w) * std::size_t(layout.target.h) * 3 / 2;
}

// ---- the picture of a long plan -----------------------------------------

// Copies the decoded frames of every clip into the encoder's input, mixing
// the overlaps of crossfades. Nothing on success.
std::optional<Failure> feed_frames(const RenderContext& ctx, const PlanLayout& layout,
                                   ReportingChild& encoder, FrameProgress& progress) {
    const std::size_t frame_size = frame_bytes(layout);
    const int overlap = layout.transition_frames;
    std::vector<QByteArray> tail;  // the previous clip's last frames, to mix
    QByteArray frame(qsizetype(frame_size), Qt::Uninitialized);
    QByteArray mixed(qsizetype(frame_size), Qt::Uninitialized);
    std::int64_t written = 0;
    const auto write = [&](const QByteArray& bytes) -> std::optional<Failure> {
        if (!encoder.child.write_stdin(bytes.constData(), bytes.size())) {
            if (stop_requested(ctx))
                return kStopped;
            return encoder_gone(encoder);
        }
        encoder.service();
        progress.frames_written(++written);
        return std::nullopt;
    };

    for (const ClipRange range : picture_batches(layout)) {
        ReportingChild decoder(ctx, true);
        if (auto f =
                start_child(ctx, decoder.child, single_pass_decoder_command(ctx, layout, range),
                            {.out_stdout = true}))
            return f;
        for (std::size_t i = range.first; i < range.first + range.count; ++i) {
            const LayoutClip& clip = layout.clips[i];
            const bool last_clip = i + 1 == layout.clips.size();
            std::vector<QByteArray> next_tail;
            for (std::int64_t j = 0; j < clip.frames; ++j) {
                qsizetype filled = 0;
                while (filled < qsizetype(frame_size)) {
                    const QByteArray chunk =
                        decoder.child.read_stdout(100, qint64(frame_size) - filled);
                    decoder.log.feed(decoder.child.read_stderr());
                    encoder.service();
                    if (stop_requested(ctx))
                        return kStopped;
                    if (!chunk.isEmpty()) {
                        std::memcpy(frame.data() + filled, chunk.constData(),
                                    std::size_t(chunk.size()));
                        filled += chunk.size();
                    } else if (decoder.child.stdout_at_end()) {
                        decoder.finish();
                        return child_failure(encoder, cannot_decode(layout, i));
                    } else if (!encoder.child.running()) {
                        decoder.end();
                        return encoder_gone(encoder);
                    }
                }
                std::optional<Failure> f;
                if (i > 0 && j < overlap) {
                    blend_frame(
                        reinterpret_cast<const unsigned char*>(tail[std::size_t(j)].constData()),
                        reinterpret_cast<const unsigned char*>(frame.constData()),
                        reinterpret_cast<unsigned char*>(mixed.data()), frame_size, int(j),
                        overlap);
                    f = write(mixed);
                } else if (!last_clip && j >= clip.frames - overlap) {
                    next_tail.push_back(frame);
                    frame = QByteArray(qsizetype(frame_size), Qt::Uninitialized);
                } else {
                    f = write(frame);
                }
                if (f) {
                    decoder.end();
                    return f;
                }
            }
            tail = std::move(next_tail);
        }
        decoder.finish();
        if (stop_requested(ctx))
            return kStopped;
    }
    return std::nullopt;
}

// Plain joins on systems with named pipes: each picture child writes its
// frames straight into the pipe the encoder reads, one child after the
// other, and this program only watches their reports, the encoder and the
// stop request. Nothing on success.
std::optional<Failure> feed_through_pipe(const RenderContext& ctx, const PlanLayout& layout,
                                         ReportingChild& encoder, NamedPipe& pipe,
                                         FrameProgress& progress) {
    // The encoder opens its input first; only then can the pipe be held open
    // for the children that come and go.
    while (!pipe.hold_open()) {
        encoder.service(10);
        if (stop_requested(ctx))
            return kStopped;
        if (!encoder.child.running())
            return encoder_gone(encoder);
    }
    std::int64_t done = 0;
    for (const ClipRange range : picture_batches(layout)) {
        const std::int64_t frames = range_frames(layout, range);
        ReportingChild decoder(ctx);
        if (auto f = start_child(ctx, decoder.child,
                                 single_pass_decoder_command(ctx, layout, range, pipe.path()), {}))
            return f;
        while (!decoder.child.stdout_at_end()) {
            decoder.service(100);
            encoder.service();
            if (stop_requested(ctx))
                return kStopped;
            if (!encoder.child.running() && !decoder.child.stdout_at_end()) {
                decoder.end();
                return encoder_gone(encoder);
            }
            progress.frames_written(done + std::min(decoder.reports.frames(), frames));
        }
        decoder.finish();
        if (stop_requested(ctx))
            return kStopped;
        // Fewer frames than planned would shift every clip after these.
        const auto rc = decoder.child.exit_code();
        if (!rc || *rc != 0 || !decoder.reports.ended() || decoder.reports.frames() != frames)
            return child_failure(
                encoder,
                cannot_decode(layout, clip_at_frame(layout, range, decoder.reports.frames())));
        done += frames;
    }
    return std::nullopt;
}

// One encoder fed by picture children, one after another, with the
// output's sound made beforehand.
std::optional<Failure> render_with_children(const RenderContext& ctx, const PlanLayout& layout,
                                            const QString& sound, const QString& parts_dir,
                                            const QString& tmp_out, FrameProgress& progress) {
    std::optional<NamedPipe> pipe;
    if (frames_route(host_platform(), layout.transition_frames > 0) == FramesRoute::NamedPipe) {
        pipe.emplace(join_path(parts_dir, QStringLiteral("frames.fifo")));
        // A folder that cannot hold a pipe (some network shares) still has
        // the encoder's own input.
        if (!pipe->created())
            pipe.reset();
    }
    ReportingChild encoder(ctx);
    encoder.child.set_max_pending_stdin(qint64(frame_bytes(layout)) * 2);
    if (auto f = start_child(
            ctx, encoder.child,
            single_pass_encoder_command(ctx, layout, pipe ? pipe->path() : QStringLiteral("pipe:0"),
                                        sound, tmp_out),
            {.into_stdin = !pipe}))
        return f;

    std::optional<Failure> failure = pipe ? feed_through_pipe(ctx, layout, encoder, *pipe, progress)
                                          : feed_frames(ctx, layout, encoder, progress);
    if (failure) {
        // Whatever ended the feeding early, the encoder goes too.
        encoder.end();
        return failure;
    }
    if (pipe)
        pipe->close();
    else if (!encoder.child.close_stdin() && stop_requested(ctx))
        return kStopped;
    encoder.finish();
    if (stop_requested(ctx) && encoder.child.cancelled())
        return kStopped;
    return encoder_failure(encoder, tmp_out, layout.total_frames);
}

// ---- a short plan: the encoder decodes the clips itself -------------------

std::optional<Failure> render_in_encoder(const RenderContext& ctx, const PlanLayout& layout,
                                         const QString& sound, const QString& tmp_out,
                                         FrameProgress& progress) {
    ReportingChild encoder(ctx);
    if (auto f = start_child(ctx, encoder.child,
                             single_pass_graph_command(ctx, layout, sound, tmp_out), {}))
        return f;
    while (!encoder.child.stdout_at_end()) {
        encoder.service(100);
        if (stop_requested(ctx)) {
            encoder.end();
            return kStopped;
        }
        progress.frames_written(std::min(encoder.reports.frames(), layout.total_frames));
    }
    encoder.finish();
    if (stop_requested(ctx))
        return kStopped;
    if (auto f = encoder_failure(encoder, tmp_out, layout.total_frames))
        return f;
    progress.frames_written(layout.total_frames);
    return std::nullopt;
}

// ---- the plan ------------------------------------------------------------

SinglePassResult fail(const QString& reason) {
    return {SinglePassOutcome::failed, reason};
}

}  // namespace

SinglePassResult single_pass_render(const RenderContext& run_ctx, const Plan& plan,
                                    const QString& outpath, const QString& replace_audio,
                                    bool crossfade) {
    // The replacing audio is read through its staging copy, which keeps the
    // gain of the file itself.
    RenderContext ctx = run_ctx;
    if (plan.empty())
        return fail(QStringLiteral("片单为空。"));
    if (stop_requested(ctx))
        return {SinglePassOutcome::stopped, {}};
    const RenderOpening opening = open_render(ctx, plan, QStringLiteral("~single_pass"));
    const auto remove_parts = qScopeGuard([&] { QDir(opening.parts_dir).removeRecursively(); });
    QString reason;
    const auto layout_opt = layout_for_plan(ctx, plan, opening.target, crossfade, &reason);
    if (!layout_opt)
        return fail(reason);
    const PlanLayout& layout = *layout_opt;
    log_line(ctx, QStringLiteral("[单次编码] %1 段，统一为 %2x%3 @ %4fps")
                      .arg(layout.clips.size())
                      .arg(layout.target.w)
                      .arg(layout.target.h)
                      .arg(shortest_double_text(layout.target.fps)));
    if (crossfade && layout.clips.size() >= 2)
        log_line(ctx, xfade_transition_line(ctx.xfade_sec, layout.transition_sec));

    // The run hands over a temporary name and publishes it when complete; a
    // pass that does not finish leaves nothing there.
    const QString& tmp_out = outpath;

    const QString audio_input = replacing_audio_input(ctx, replace_audio);
    const bool replacing = !audio_input.isEmpty();
    // The sound first, in one piece; the picture's encoder copies it in.
    const QString sound = join_path(opening.parts_dir, QStringLiteral("sound.m4a"));
    const OutputSound made = make_output_sound(
        ctx, layout, audio_input, samples_for_frames(layout.total_frames, layout.target.fps),
        opening.parts_dir, sound);
    if (made.stopped)
        return {SinglePassOutcome::stopped, {}};
    if (!made.ok)
        return fail(made.reason);

    FrameProgress progress{ctx, layout.total_frames};
    std::optional<Failure> failure;
    try {
        if (decode_in_encoder(layout, ctx.single_pass_graph_clips)) {
            failure = render_in_encoder(ctx, layout, sound, tmp_out, progress);
            // Whatever kept the encoder from finishing, the decoder children
            // may get past it, and if a clip cannot be read they say which.
            // A failed hardware encoder fails the children's encoder too;
            // the output is made again on the CPU instead.
            if (failure && failure->outcome == SinglePassOutcome::failed && !hardware_failed(ctx)) {
                log_line(ctx,
                         QStringLiteral("[单次编码] 一条命令未能完成（%1），改为逐段解码重试。")
                             .arg(failure->reason));
                remove_quietly(tmp_out);
                failure =
                    render_with_children(ctx, layout, sound, opening.parts_dir, tmp_out, progress);
            }
        } else {
            failure =
                render_with_children(ctx, layout, sound, opening.parts_dir, tmp_out, progress);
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
    // A failed hardware encoder is the run's to deal with: it makes the
    // output again with x264 rather than with segments on the same encoder.
    if (r.outcome == SinglePassOutcome::stopped || hardware_failed(ctx))
        return {false, false};
    log_line(ctx, QStringLiteral("[单次编码] 失败，改用分段重编码。") + r.reason);
    const bool ok = crossfade && plan.size() >= 2
                        ? transcode_then_xfade_with_plan(ctx, plan, outpath)
                        : transcode_then_concat_with_plan(ctx, plan, outpath);
    return {ok, false};
}

}  // namespace cw
