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

QString fps_text(double fps) {
    return shortest_double_text(fps);
}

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

Failure cannot_decode(const SinglePassLayout& layout, std::size_t index) {
    return {SinglePassOutcome::failed, QStringLiteral("第 %1 段（%2）无法解码。")
                                           .arg(index + 1)
                                           .arg(file_name_of(layout.clips[index].path))};
}

// The clip of `range` that holds frame `frame` (counted from the range's
// start), for naming the clip a child could not decode.
std::size_t clip_at_frame(const SinglePassLayout& layout, ClipRange range, std::int64_t frame) {
    std::int64_t start = 0;
    for (std::size_t k = 0; k < range.count; ++k) {
        start += layout.clips[range.first + k].frames;
        if (frame < start)
            return range.first + k;
    }
    return range.first + range.count - 1;
}

std::int64_t range_frames(const SinglePassLayout& layout, ClipRange range) {
    std::int64_t frames = 0;
    for (std::size_t k = 0; k < range.count; ++k)
        frames += layout.clips[range.first + k].frames;
    return frames;
}

std::size_t frame_bytes(const SinglePassLayout& layout) {
    return std::size_t(layout.target.w) * std::size_t(layout.target.h) * 3 / 2;
}

// ---- the sound of a long plan ------------------------------------------

// A WAV file of 48 kHz stereo 32-bit float samples, written front to back;
// every write is checked, so a full disk is a failure, not a short track.
class SoundTrackFile {
  public:
    SoundTrackFile(const QString& path, std::int64_t sample_frames)
        : file_(path), total_(sample_frames) {}

    bool open() {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const std::uint32_t data =
            std::uint32_t(std::min<std::int64_t>(total_ * kFrameBytes, 0xFFFFFFF0LL));
        QByteArray h;
        const auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h.append(char((v >> (8 * i)) & 0xFF));
        };
        const auto u16 = [&](std::uint16_t v) {
            h.append(char(v & 0xFF));
            h.append(char(v >> 8));
        };
        h.append("RIFF");
        u32(36 + data);
        h.append("WAVEfmt ");
        u32(16);
        u16(3);  // IEEE float
        u16(kSinglePassChannels);
        u32(kSinglePassSampleRate);
        u32(kSinglePassSampleRate * kFrameBytes);
        u16(kFrameBytes);
        u16(32);
        h.append("data");
        u32(data);
        return write(h.constData(), h.size());
    }
    // Appends `frames` sample frames (never past the track's length).
    bool append(const float* samples, std::int64_t frames) {
        frames = std::min(frames, total_ - written_);
        if (frames <= 0)
            return true;
        written_ += frames;
        return write(reinterpret_cast<const char*>(samples), frames * kFrameBytes);
    }
    // Fills what is missing with silence and closes the file.
    bool finish() {
        const std::vector<float> silence(std::size_t(4096) * kSinglePassChannels, 0.0f);
        while (written_ < total_)
            if (!append(silence.data(), std::min<std::int64_t>(4096, total_ - written_)))
                return false;
        if (!file_.flush())
            return false;
        file_.close();
        return file_.error() == QFileDevice::NoError;
    }
    QString error() const { return file_.errorString(); }

  private:
    static constexpr int kFrameBytes = 4 * kSinglePassChannels;
    bool write(const char* data, qint64 size) { return file_.write(data, size) == size; }

    QFile file_;
    std::int64_t total_;
    std::int64_t written_ = 0;
};

// Reads the sound children's files one after another as one stream of
// sample frames.
class SoundPieces {
  public:
    explicit SoundPieces(QStringList files) : files_(std::move(files)) {}

    // Exactly `frames` sample frames into `out`; false when the files end
    // first or cannot be read.
    bool read(float* out, std::int64_t frames) {
        qint64 want = frames * kFrameBytes;
        char* to = reinterpret_cast<char*>(out);
        while (want > 0) {
            if (!file_.isOpen()) {
                if (next_ >= files_.size())
                    return false;
                file_.setFileName(files_[next_++]);
                if (!file_.open(QIODevice::ReadOnly))
                    return false;
            }
            const qint64 got = file_.read(to, want);
            if (got < 0)
                return false;
            if (got == 0) {
                file_.close();
                continue;
            }
            to += got;
            want -= got;
        }
        return true;
    }

  private:
    static constexpr int kFrameBytes = 4 * kSinglePassChannels;
    QStringList files_;
    qsizetype next_ = 0;
    QFile file_;
};

// Joins the clips' sound pieces into the track, mixing the overlaps of
// crossfades the way acrossfade does in the one-command graph.
std::optional<QString> join_sound_pieces(const SinglePassLayout& layout, SoundPieces& pieces,
                                         SoundTrackFile& track) {
    const double fps = layout.target.fps;
    const std::int64_t overlap =
        layout.transition_frames > 0 ? samples_for_frames(layout.transition_frames, fps) : 0;
    const std::size_t ch = kSinglePassChannels;
    constexpr std::int64_t kChunk = 8192;
    std::vector<float> buffer(std::size_t(kChunk) * ch);
    std::vector<float> tail(std::size_t(overlap) * ch, 0.0f);  // the previous clip's end
    std::vector<float> head(std::size_t(overlap) * ch);
    const QString short_read = QStringLiteral("声音片段不完整。");
    const QString write_failed = QStringLiteral("无法写入声音文件（%1）。");
    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        const std::int64_t samples = samples_for_frames(layout.clips[i].frames, fps);
        const bool first = i == 0;
        const bool last = i + 1 == layout.clips.size();
        const std::int64_t in = first ? 0 : std::min(overlap, samples);
        const std::int64_t out = last ? 0 : std::min(overlap, samples - in);
        if (in > 0) {
            if (!pieces.read(head.data(), in))
                return short_read;
            // The tail is right-aligned: a clip shorter than the overlap left
            // silence in front of its sound.
            const float* from = tail.data() + std::size_t(overlap - in) * ch;
            blend_sound(from, head.data(), head.data(), std::size_t(in) * ch, int(ch), 0, in);
            if (!track.append(head.data(), in))
                return write_failed.arg(track.error());
        }
        for (std::int64_t left = samples - in - out; left > 0;) {
            const std::int64_t n = std::min(left, kChunk);
            if (!pieces.read(buffer.data(), n))
                return short_read;
            if (!track.append(buffer.data(), n))
                return write_failed.arg(track.error());
            left -= n;
        }
        if (out > 0) {
            std::fill(tail.begin(), tail.end(), 0.0f);
            if (!pieces.read(tail.data() + std::size_t(overlap - out) * ch, out))
                return short_read;
        }
    }
    if (!track.finish())
        return write_failed.arg(track.error());
    return std::nullopt;
}

// Makes the clips' own sound as one track at `wav_path`, exactly as long as
// the picture: sound children, a few clips each, write the pieces, which
// are then joined.
std::optional<Failure> make_sound_track(const RenderContext& ctx, const SinglePassLayout& layout,
                                        const QString& parts_dir, const QString& wav_path) {
    QStringList files;
    const auto remove_pieces = qScopeGuard([&] {
        for (const QString& f : files)
            remove_quietly(f);
    });
    const auto ranges = sound_batches(layout);
    for (std::size_t b = 0; b < ranges.size(); ++b) {
        const ClipRange range = ranges[b];
        const QString file =
            join_path(parts_dir, QStringLiteral("sound_%1.f32").arg(b + 1, 3, 10, QChar(u'0')));
        files << file;
        ReportingChild child(ctx);
        if (auto f = start_child(ctx, child.child,
                                 single_pass_sound_command(ctx, layout, range, file), {}))
            return f;
        child.finish();
        if (stop_requested(ctx))
            return kStopped;
        std::int64_t samples = 0;
        for (std::size_t k = 0; k < range.count; ++k)
            samples += samples_for_frames(layout.clips[range.first + k].frames, layout.target.fps);
        const auto rc = child.child.exit_code();
        if (!rc || *rc != 0 || QFileInfo(file).size() != samples * 4 * kSinglePassChannels) {
            const QString clips = range.count == 1 ? QStringLiteral("第 %1 段").arg(range.first + 1)
                                                   : QStringLiteral("第 %1–%2 段")
                                                         .arg(range.first + 1)
                                                         .arg(range.first + range.count);
            return Failure{
                SinglePassOutcome::failed,
                QStringLiteral("%1的声音无法读取（%2）").arg(clips, how_it_ended(child.child)) +
                    child.log.ending()};
        }
    }
    SoundTrackFile track(wav_path, samples_for_frames(layout.total_frames, layout.target.fps));
    if (!track.open())
        return Failure{SinglePassOutcome::failed,
                       QStringLiteral("无法写入声音文件（%1）。").arg(track.error())};
    SoundPieces pieces(files);
    if (auto problem = join_sound_pieces(layout, pieces, track))
        return Failure{SinglePassOutcome::failed, *problem};
    return std::nullopt;
}

// ---- the picture of a long plan -----------------------------------------

// Copies the decoded frames of every clip into the encoder's input, mixing
// the overlaps of crossfades. Nothing on success.
std::optional<Failure> feed_frames(const RenderContext& ctx, const SinglePassLayout& layout,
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
            const SinglePassClip& clip = layout.clips[i];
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
std::optional<Failure> feed_through_pipe(const RenderContext& ctx, const SinglePassLayout& layout,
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

// One encoder fed by picture children, one after another, with the sound
// made beforehand (or the replacing audio).
std::optional<Failure> render_with_children(const RenderContext& ctx,
                                            const SinglePassLayout& layout,
                                            const QString& replace_audio, const QString& parts_dir,
                                            const QString& tmp_out, FrameProgress& progress) {
    QString sound = replace_audio;
    const QString wav = join_path(parts_dir, QStringLiteral("sound.wav"));
    const auto remove_wav = qScopeGuard([&] { remove_quietly(wav); });
    if (sound.isEmpty()) {
        if (auto f = make_sound_track(ctx, layout, parts_dir, wav))
            return f;
        sound = wav;
    }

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

std::optional<Failure> render_in_encoder(const RenderContext& ctx, const SinglePassLayout& layout,
                                         const QString& replace_audio, const QString& tmp_out,
                                         FrameProgress& progress) {
    ReportingChild encoder(ctx);
    if (auto f = start_child(ctx, encoder.child,
                             single_pass_graph_command(ctx, layout, replace_audio, tmp_out), {}))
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

// How long a whole clip's picture lasts: what its packets say, else what its
// stream says.
double picture_seconds(const QString& ffprobe, const QString& file) {
    if (const auto span = probe_picture_span(ffprobe, file); span && span->seconds() > 0.0)
        return span->seconds();
    return probe_stream_durations(ffprobe, file).video_duration;
}

// The layout of a plan from what the probes say, or why there is none.
std::optional<SinglePassLayout> layout_for_plan(const RenderContext& ctx, const Plan& plan,
                                                const RenderTarget& target, bool crossfade,
                                                QString* reason) {
    SinglePassLayout layout;
    layout.target = target;
    layout.last_is_cut = ends_with_cut(plan);
    const double fps = layout.target.fps;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlanEntry& e = plan[i];
        const MediaMeta meta = probe_meta(ctx.ffprobe, e.filepath);
        SinglePassClip clip;
        clip.path = e.filepath;
        clip.has_audio = meta.has_audio;
        clip.audio_offset_sec = audio_offset_sec(meta);
        clip.gain_db = loudness_gain_of(ctx, e.filepath);
        clip.source_pixels = std::int64_t(meta.src_w.value_or(meta.w.value_or(0))) *
                             std::int64_t(meta.src_h.value_or(meta.h.value_or(0)));
        if (!e.use_full && e.cut_seconds && *e.cut_seconds > 0.0) {
            clip.frames = cut_frame_count(*e.cut_seconds, fps);
        } else {
            const double seconds = meta.w ? picture_seconds(ctx.ffprobe, e.filepath) : -1.0;
            if (!(seconds > 0.0)) {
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
        if (ctx.gain_db.contains(replace_audio))
            ctx.gain_db.insert(audio_input, ctx.gain_db.value(replace_audio));
    }

    FrameProgress progress{ctx, layout.total_frames};
    std::optional<Failure> failure;
    try {
        if (decode_in_encoder(layout, ctx.single_pass_graph_clips)) {
            failure = render_in_encoder(ctx, layout, audio_input, tmp_out, progress);
            // Whatever kept the encoder from finishing, the decoder children
            // may get past it, and if a clip cannot be read they say which.
            // A failed hardware encoder fails the children's encoder too;
            // the output is made again on the CPU instead.
            if (failure && failure->outcome == SinglePassOutcome::failed && !hardware_failed(ctx)) {
                log_line(ctx,
                         QStringLiteral("[单次编码] 一条命令未能完成（%1），改为逐段解码重试。")
                             .arg(failure->reason));
                remove_quietly(tmp_out);
                failure = render_with_children(ctx, layout, audio_input, opening.parts_dir, tmp_out,
                                               progress);
            }
        } else {
            failure = render_with_children(ctx, layout, audio_input, opening.parts_dir, tmp_out,
                                           progress);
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
