#include "render/output_sound.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/ffmpeg_progress.h"
#include "media/loudness.h"
#include "media/run_cmd.h"
#include "media/staging.h"
#include "render/loudness_filters.h"
#include "render/render_util.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

// 48 kHz stereo float, the format every piece of the sound is brought to
// before the pieces are joined.
const QString kAudioFormat = QStringLiteral(
    "aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");

// One decoding thread per input: sound decodes in a fraction of real time.
const QStringList kDecoderThreads{QStringLiteral("-threads"), QStringLiteral("1")};

// What every sound command starts with: its own lines only when something
// is wrong, no progress (the picture's encodes report the progress).
QStringList command_head(const RenderContext& ctx) {
    return {ctx.ffmpeg, "-y", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "warning"};
}

const QStringList kAacArgs{"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2"};

QString numbered_labels(QChar prefix, std::size_t first, std::size_t n) {
    QString labels;
    for (std::size_t i = 0; i < n; ++i)
        labels += QStringLiteral("[%1%2]").arg(prefix).arg(first + i);
    return labels;
}

// The characters a clip adds to a sound command: its input and its chain.
qsizetype command_chars(const PlanLayout& layout, std::size_t i) {
    const LayoutClip& clip = layout.clips[i];
    return clip.path.size() + 32 +
           clip_sound_chain(clip, int(i), layout.target.fps, QStringLiteral("a999")).size();
}

// The inputs of the clips of `range` that have sound, read for their sound
// only (no picture is decoded), and the chains "[a0]", "[a1]", ... of the
// sound of each clip of the range.
void add_clip_sounds(QStringList& cmd, QStringList& chains, const PlanLayout& layout,
                     ClipRange range) {
    int input = 0;
    for (std::size_t k = 0; k < range.count; ++k) {
        const LayoutClip& clip = layout.clips[range.first + k];
        int from = -1;
        if (clip.has_audio) {
            cmd << kDecoderThreads << "-vn"
                << "-i" << clip.path;
            from = input++;
        }
        chains << clip_sound_chain(clip, from, layout.target.fps, QStringLiteral("a%1").arg(k));
    }
}

// Runs a sound command; the last line that reports an error (else the last
// line) says why it failed.
struct SoundRun {
    int rc = 0;
    QString why;
};
SoundRun run_sound_cmd(const RenderContext& ctx, const QStringList& cmd) {
    QString last;
    QString last_error;
    const LogFn keep = [&](const QString& line) {
        log_line(ctx, line);
        const QString text = line.trimmed();
        if (text.isEmpty() || is_command_failed_line(text))
            return;
        last = text;
        if (is_ffmpeg_error_line(text))
            last_error = text;
    };
    SoundRun r;
    r.rc = run_cmd(cmd, keep);
    r.why = last_error.isEmpty() ? last : last_error;
    return r;
}

QString ending(const QString& why) {
    return why.isEmpty() ? QStringLiteral("。") : QStringLiteral("：") + why;
}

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
        u16(kOutputChannels);
        u32(kOutputSampleRate);
        u32(kOutputSampleRate * kFrameBytes);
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
        const std::vector<float> silence(std::size_t(4096) * kOutputChannels, 0.0f);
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
    static constexpr int kFrameBytes = 4 * kOutputChannels;
    bool write(const char* data, qint64 size) { return file_.write(data, size) == size; }

    QFile file_;
    std::int64_t total_;
    std::int64_t written_ = 0;
};

// Reads the pieces one after another as one stream of sample frames.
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
    static constexpr int kFrameBytes = 4 * kOutputChannels;
    QStringList files_;
    qsizetype next_ = 0;
    QFile file_;
};

// Joins the clips' sound pieces into the track, mixing the overlaps of
// crossfades the way acrossfade does in the one-command graph.
std::optional<QString> join_sound_pieces(const PlanLayout& layout, SoundPieces& pieces,
                                         SoundTrackFile& track) {
    const double fps = layout.target.fps;
    const std::int64_t overlap =
        layout.transition_frames > 0 ? samples_for_frames(layout.transition_frames, fps) : 0;
    const std::size_t ch = kOutputChannels;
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

// The clips' sound joined into one WAV file at `wav_path` of exactly
// `total_samples`: pieces made a few clips per command, mixed here.
OutputSound make_joined_wav(const RenderContext& ctx, const PlanLayout& layout,
                            std::int64_t total_samples, const QString& work_dir,
                            const QString& wav_path) {
    QStringList files;
    const auto remove_pieces = qScopeGuard([&] {
        for (const QString& f : files)
            remove_quietly(f);
    });
    const auto ranges = sound_batches(layout);
    for (std::size_t b = 0; b < ranges.size(); ++b) {
        if (stop_requested(ctx))
            return {false, true, {}};
        const ClipRange range = ranges[b];
        const QString file =
            join_path(work_dir, QStringLiteral("sound_%1.f32").arg(b + 1, 3, 10, QChar(u'0')));
        files << file;
        const SoundRun run = run_sound_cmd(ctx, sound_piece_command(ctx, layout, range, file));
        if (stop_requested(ctx))
            return {false, true, {}};
        std::int64_t samples = 0;
        for (std::size_t k = 0; k < range.count; ++k)
            samples += samples_for_frames(layout.clips[range.first + k].frames, layout.target.fps);
        if (run.rc != 0 || QFileInfo(file).size() != samples * 4 * kOutputChannels) {
            const QString clips = range.count == 1 ? QStringLiteral("第 %1 段").arg(range.first + 1)
                                                   : QStringLiteral("第 %1–%2 段")
                                                         .arg(range.first + 1)
                                                         .arg(range.first + range.count);
            return {false, false,
                    QStringLiteral("%1的声音无法读取（退出码 %2）").arg(clips).arg(run.rc) +
                        ending(run.why)};
        }
    }
    SoundTrackFile track(wav_path, total_samples);
    if (!track.open())
        return {false, false, QStringLiteral("无法写入声音文件（%1）。").arg(track.error())};
    SoundPieces pieces(files);
    if (auto problem = join_sound_pieces(layout, pieces, track))
        return {false, false, *problem};
    return {true, false, {}};
}

// Below this the sound is silence, or too short to measure: nothing to
// bring anywhere.
constexpr double kSilentLufs = -70.0;
// Gains that could not bring the clips to the target (a boost held at its
// limit) are not made up for by the output as a whole.
constexpr double kHeldBackLu = 3.0;
// How close to the target the encoded sound is to come.
constexpr double kLevelToleranceLu = 0.5;
// What the AAC encoder adds to the peaks of limited sound: 0.1 to 0.3 dB
// measured here, more on dense music.
constexpr double kEncoderHeadroomDb = 0.5;
// Encodes again after the first at most, and the largest step of one.
constexpr int kMaxCorrections = 3;
constexpr double kMaxStepDb = 10.0;

// Staging copies of the chosen audio all use this index, so each call
// overwrites the previous copy.
constexpr int kChosenAudioStagingIdx = 888888;

}  // namespace

QString readable_audio_path(RenderContext& ctx, const QString& chosen) {
    if (!need_ascii(chosen))
        return chosen;
    QString path = chosen;
    try {
        path = ascii_copy(chosen, ctx.tmp_ascii, kChosenAudioStagingIdx);
    } catch (const std::exception&) {
        // The tool may still read the original path; try it as chosen.
        return chosen;
    }
    if (ctx.gain_db.contains(chosen))
        ctx.gain_db.insert(path, ctx.gain_db.value(chosen));
    return path;
}

QString replacing_audio_input(RenderContext& ctx, const QString& replace_audio) {
    if (replace_audio.isEmpty() || !QFileInfo::exists(replace_audio))
        return {};
    if (ctx.log)
        ctx.log(QStringLiteral("[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：%1")
                    .arg(replace_audio));
    return readable_audio_path(ctx, replace_audio);
}

std::vector<ClipRange> sound_batches(const PlanLayout& layout, std::size_t max_clips) {
    std::vector<ClipRange> out;
    ClipRange current;
    qsizetype chars = 0;
    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        const qsizetype c = command_chars(layout, i);
        if (current.count > 0 &&
            (current.count >= max_clips || chars + c > kBatchMaxCommandChars)) {
            out.push_back(current);
            current = ClipRange{i, 0};
            chars = 0;
        }
        ++current.count;
        chars += c;
    }
    if (current.count > 0)
        out.push_back(current);
    return out;
}

QString clip_sound_chain(const LayoutClip& clip, int input, double fps, const QString& label) {
    const qint64 samples = samples_for_frames(clip.frames, fps);
    if (input < 0) {
        return QStringLiteral(
                   "anullsrc=channel_layout=stereo:sample_rate=48000,%1,"
                   "atrim=end_sample=%2[%3]")
            .arg(kAudioFormat)
            .arg(samples)
            .arg(label);
    }
    // The sound is placed by its own times on the clip's clock, as a player
    // places it: silence where it starts late or has a gap, and the part
    // under the picture cut from there. Its start as a stream says too
    // little: a decoder drops the encoder's priming first (Opus, MP3), which
    // moves the first sound it gives later than the stream's start.
    const qint64 skip = std::llround((clip.picture_start_sec + clip.in_sec) * kOutputSampleRate);
    QString chain = QStringLiteral(
                        "[%1:a:0]aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:"
                        "sample_rates=48000:channel_layouts=stereo")
                        .arg(input);
    if (const QString gain = gain_filter(clip.gain_db); !gain.isEmpty())
        chain += u',' + gain;
    // Sound that ends before the picture is filled with silence.
    return chain + QStringLiteral(
                       ",atrim=start_sample=%1:end_sample=%2,apad=whole_len=%3,"
                       "asetpts=N/SR/TB[%4]")
                       .arg(skip)
                       .arg(skip + samples)
                       .arg(samples)
                       .arg(label);
}

QStringList sound_piece_command(const RenderContext& ctx, const PlanLayout& layout, ClipRange range,
                                const QString& out_path) {
    QStringList cmd = command_head(ctx);
    QStringList chains;
    add_clip_sounds(cmd, chains, layout, range);
    chains << numbered_labels(u'a', 0, range.count) +
                  QStringLiteral("concat=n=%1:v=0:a=1[aout]").arg(range.count);
    cmd << "-filter_complex" << chains.join(u';') << "-map"
        << "[aout]"
        << "-c:a"
        << "pcm_f32le"
        << "-f"
        << "f32le" << out_path;
    return cmd;
}

QStringList joined_sound_command(const RenderContext& ctx, const PlanLayout& layout,
                                 std::int64_t total_samples, const QString& out_path) {
    QStringList cmd = command_head(ctx);
    QStringList chains;
    const double fps = layout.target.fps;
    const std::size_t n = layout.clips.size();
    add_clip_sounds(cmd, chains, layout, ClipRange{0, n});
    QString last;
    if (n == 0) {
        chains << QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000,%1[joined]")
                      .arg(kAudioFormat);
        last = QStringLiteral("joined");
    } else if (layout.transition_frames > 0) {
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
        chains << numbered_labels(u'a', 0, n) +
                      QStringLiteral("concat=n=%1:v=0:a=1[joined]").arg(n);
        last = QStringLiteral("joined");
    }
    chains << QStringLiteral("[%1]apad=whole_len=%2,atrim=end_sample=%2[aout]")
                  .arg(last)
                  .arg(total_samples);
    cmd << "-filter_complex" << chains.join(u';') << "-map"
        << "[aout]" << kAacArgs << out_path;
    return cmd;
}

QStringList sound_encode_command(const RenderContext& ctx, const QString& source, double gain_db,
                                 bool limit, double ceiling_dbtp, std::int64_t total_samples,
                                 const QString& out_path) {
    QStringList filters{kAudioFormat};
    if (const QString gain = gain_filter(gain_db); !gain.isEmpty())
        filters << gain;
    if (limit)
        filters << true_peak_limiter_filter(ceiling_dbtp);
    QStringList cmd = command_head(ctx);
    cmd << kDecoderThreads << "-vn"
        << "-i" << source << "-filter_complex"
        << QStringLiteral("[0:a:0]%1,apad=whole_len=%2,atrim=end_sample=%2[aout]")
               .arg(filters.join(u','))
               .arg(total_samples)
        << "-map"
        << "[aout]" << kAacArgs << out_path;
    return cmd;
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

OutputSound make_output_sound(const RenderContext& ctx, const PlanLayout& layout,
                              const QString& replace_audio, std::int64_t total_samples,
                              const QString& work_dir, const QString& out_path) {
    if (stop_requested(ctx))
        return {false, true, {}};
    total_samples = std::max<std::int64_t>(1, total_samples);
    const bool replacing = !replace_audio.isEmpty();
    const bool measured = ctx.limit_true_peak && ctx.loudness_target_lufs.has_value();
    const QString wav = join_path(work_dir, QStringLiteral("sound.wav"));
    const auto remove_wav = qScopeGuard([&] { remove_quietly(wav); });

    // The clips' own sound of a plan one command can read, with nothing to
    // measure: one command from the clips to the encoded sound.
    if (!replacing && !ctx.limit_true_peak && sound_batches(layout).size() <= 1) {
        const SoundRun run =
            run_sound_cmd(ctx, joined_sound_command(ctx, layout, total_samples, out_path));
        if (stop_requested(ctx))
            return {false, true, {}};
        if (run.rc != 0 || !file_exists(out_path))
            return {false, false,
                    QStringLiteral("声音无法生成（退出码 %1）").arg(run.rc) + ending(run.why)};
        return {true, false, {}};
    }

    QString source = replace_audio;
    double gain = replacing ? loudness_gain_of(ctx, replace_audio) : 0.0;
    if (!replacing) {
        OutputSound joined = make_joined_wav(ctx, layout, total_samples, work_dir, wav);
        if (!joined.ok)
            return joined;
        source = wav;
    }

    // The sound as the gains leave it, before the limiter.
    std::optional<double> aim;
    double correction = 0.0;
    if (measured) {
        if (const auto unlimited = measure_loudness(ctx.ffmpeg, source);
            unlimited && unlimited->integrated_lufs + gain > kSilentLufs) {
            const double level = unlimited->integrated_lufs + gain;
            const double target = *ctx.loudness_target_lufs;
            aim = level < target - kHeldBackLu ? level : target;
            correction = *aim - level;
        }
    }
    double ceiling = kTruePeakCeilingDbtp - kEncoderHeadroomDb;
    // The last encode's correction and the loudness it gave, for the next
    // step: a limiter working hard gives back only part of a raise.
    std::optional<std::pair<double, double>> last;
    for (int attempt = 0;; ++attempt) {
        if (stop_requested(ctx))
            return {false, true, {}};
        const SoundRun run = run_sound_cmd(
            ctx, sound_encode_command(ctx, source, gain + correction, ctx.limit_true_peak, ceiling,
                                      total_samples, out_path));
        if (stop_requested(ctx))
            return {false, true, {}};
        if (run.rc != 0 || !file_exists(out_path))
            return {false, false,
                    QStringLiteral("声音无法编码（退出码 %1）").arg(run.rc) + ending(run.why)};
        if (!aim || attempt == kMaxCorrections)
            return {true, false, {}};
        // The limiter takes some loudness from sound it works hard on, and
        // the encoder adds to the peaks: what the file holds is measured.
        const auto after = measure_loudness(ctx.ffmpeg, out_path);
        if (!after)
            return {true, false, {}};
        const double level = after->integrated_lufs;
        const bool level_ok = std::abs(level - *aim) <= kLevelToleranceLu;
        const bool peak_ok = after->true_peak_dbtp <= kTruePeakCeilingDbtp;
        if (level_ok && peak_ok)
            return {true, false, {}};
        if (!peak_ok)
            ceiling -= after->true_peak_dbtp - kTruePeakCeilingDbtp + 0.1;
        if (!level_ok) {
            double slope = 1.0;
            if (last && std::abs(correction - last->first) > 0.01)
                slope = std::clamp((level - last->second) / (correction - last->first), 0.2, 1.0);
            last = std::pair(correction, level);
            correction += std::clamp((*aim - level) / slope, -kMaxStepDb, kMaxStepDb);
        }
    }
}

std::optional<QString> make_layout_sound(const RenderContext& ctx, const PlanLayout& layout,
                                         const QString& work_dir) {
    // Once the segments' pictures are made the output is finished, a stop
    // or not, as the join of the segments always was.
    RenderContext sound_ctx = ctx;
    sound_ctx.stop_evt.reset();
    const QString sound = join_path(work_dir, QStringLiteral("sound.m4a"));
    const OutputSound made = make_output_sound(
        sound_ctx, layout, {}, samples_for_frames(layout.total_frames, layout.target.fps), work_dir,
        sound);
    if (made.ok)
        return sound;
    if (!made.stopped)
        log_line(ctx, QStringLiteral("[错误] ") + made.reason);
    return std::nullopt;
}

}  // namespace cw
