// One output, from its plan to its published file and manifest line.

#include "engine/output_maker.h"

#include "base/paths.h"
#include "dedupe/signature.h"
#include "engine/encoder_choice.h"
#include "engine/planner.h"
#include "engine/run_error.h"
#include "engine/source_library.h"
#include "media/frame_samples.h"
#include "media/probes.h"
#include "render/encode_args.h"
#include "render/final_output.h"
#include "render/renderers.h"
#include "render/reuse.h"
#include "render/segment_cache.h"
#include "render/single_pass_layout.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cw {

namespace {

// Moves the finished output to its name. When another program took the name
// while the output was made, the next free one is used, and `out_path` (and so
// "[完成]") names the file actually written.
bool publish_output(PendingOutput& pending, QString& out_path,
                    const std::function<QString()>& next_free_path, const LogFn& log,
                    const std::function<void(const QString&)>& renamed) {
    QString error;
    PendingOutput::Result r = pending.publish(out_path, &error);
    for (int tries = 0; next_free_path && r == PendingOutput::Result::name_taken && tries < 1000;
         ++tries) {
        out_path = next_free_path();
        renamed(out_path);
        r = pending.publish(out_path, &error);
    }
    if (r == PendingOutput::Result::published)
        return true;
    log(QStringLiteral("[错误] 无法保存输出文件：%1（%2）")
            .arg(out_path,
                 r == PendingOutput::Result::name_taken ? QStringLiteral("文件已存在") : error));
    return false;
}

}  // namespace

OutputMaker::OutputMaker(const SourceLibrary& library, const Options& opt, const QString& out_dir,
                         StopEventPtr stop_evt, const QHash<QString, double>& loudness_gains)
    : lib_(library),
      opt_(opt),
      out_dir_(out_dir),
      stop_evt_(std::move(stop_evt)),
      loudness_gains_(loudness_gains) {}

QString OutputMaker::setup_encoder(const LogFn& log) {
    const QString setting = opt_.encoder.isEmpty() ? QStringLiteral("x264") : opt_.encoder;
    const HostOs os = host_os();
    std::vector<EncoderProof> proofs;
    if (const auto wanted = encoders_to_survey(setting, os); !wanted.empty())
        proofs = survey_encoders(lib_.ffmpeg, wanted, false, setting == QLatin1String("auto"),
                                 ProofSetup{}, log)
                     .proofs;
    const EncoderChoice choice = choose_encoder(setting, os, proofs);
    for (const QString& line : choice.lines)
        log(line);
    if (choice.refusal)
        throw RunError(choice.refusal->toStdString());
    std::lock_guard lock(encoder_mutex_);
    run_encoder_ = choice.encoder;
    run_encoder_device_ = choice.device;
    hardware_failures_ = 0;
    return encoder_label(run_encoder_);
}

RenderContext OutputMaker::render_context(const RenderJob& job) const {
    RenderContext ctx = cpu_render_context(job);
    std::lock_guard lock(encoder_mutex_);
    ctx.encoder = run_encoder_;
    ctx.encoder_device = run_encoder_device_;
    if (is_hardware(run_encoder_))
        ctx.hardware_failure = std::make_shared<HardwareEncodeFailure>();
    return ctx;
}

RenderContext OutputMaker::cpu_render_context(const RenderJob& job) const {
    RenderContext ctx;
    ctx.ffmpeg = lib_.ffmpeg;
    ctx.ffprobe = lib_.ffprobe;
    ctx.tmp_work = job.tmp_work;
    ctx.tmp_ascii = job.tmp_ascii;
    ctx.log = EncodeProgress::wrap(job.encode_progress, job.log);
    ctx.stop_evt = stop_evt_;
    // Empty text counts as unset; x264's own default speed stands in.
    ctx.preset = opt_.preset.isEmpty() ? QStringLiteral("medium") : opt_.preset;
    ctx.crf = opt_.crf;
    ctx.xfade_sec = opt_.xfade_sec;
    ctx.single_pass_graph_clips = single_pass_graph_clip_limit();
    ctx.gain_db = loudness_gains_;
    ctx.limit_true_peak = opt_.loudness_lufs.has_value();
    ctx.loudness_target_lufs = opt_.loudness_lufs;
    ctx.picture_samples_path = picture_samples_path(job);
    ctx.encoder_threads = job.encoder_threads;
    return ctx;
}

template <typename Render>
auto OutputMaker::_with_cpu_fallback(const RenderJob& job, Render render) {
    const RenderContext ctx = render_context(job);
    auto result = render(ctx);
    if (!hardware_failed(ctx) || stop_evt_->is_set())
        return result;
    // Never a quiet change of encoder: the log says which output went to the
    // CPU and why, a session limit by that name.
    job.log(QStringLiteral("[提示] 硬件编码失败（%1），本条改用 CPU 编码。")
                .arg(fault_text(*ctx.hardware_failure->fault)));
    {
        std::lock_guard lock(encoder_mutex_);
        if (++hardware_failures_ >= kHardwareFailuresPerRun && is_hardware(run_encoder_)) {
            job.log(QStringLiteral(
                        "[提示] 硬件编码本次运行已失败 %1 次，余下的输出都用 CPU 编码（x264）。")
                        .arg(hardware_failures_));
            run_encoder_ = VideoEncoder::X264;
            run_encoder_device_.clear();
        }
    }
    return render(cpu_render_context(job));
}

// Clips that differ in size, rate, codec or sound cannot be joined by stream
// copy without broken timing, so the fast path checks what the scan measured
// and falls back to the normalised concat when they differ.
bool OutputMaker::_fast_concat(const QStringList& files, const QString& out_path,
                               const RenderJob& job) {
    std::vector<MediaMeta> clip_metas;
    clip_metas.reserve(size_t(files.size()));
    for (const QString& f : files) {
        const auto it = lib_.metas.constFind(f);
        clip_metas.push_back(it != lib_.metas.cend() ? *it : probe_meta(lib_.ffprobe, f));
    }
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return fast_concat_checked(ctx, files, clip_metas, out_path);
    });
}

bool OutputMaker::_transcode_then_concat_with_plan(const Plan& plan, const QString& out_path,
                                                   const RenderJob& job) {
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return transcode_then_concat_with_plan(ctx, plan, out_path);
    });
}

bool OutputMaker::_transcode_then_xfade_with_plan(const Plan& plan, const QString& out_path,
                                                  const RenderJob& job) {
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return transcode_then_xfade_with_plan(ctx, plan, out_path);
    });
}

SinglePassOutput OutputMaker::_single_pass_with_plan(const Plan& plan, const QString& out_path,
                                                     const std::optional<QString>& audio,
                                                     std::function<void(double)> progress,
                                                     const RenderJob& job) {
    const QString replacing = replacing_audio(opt_, audio);
    return _with_cpu_fallback(job, [&](const RenderContext& run_ctx) {
        RenderContext ctx = run_ctx;
        ctx.render_progress = progress;
        return render_single_pass_or_fallback(ctx, plan, out_path, replacing, opt_.enable_xfade);
    });
}

SinglePassOutput OutputMaker::_reuse_with_plan(const Plan& plan, const QString& out_path,
                                               const std::optional<QString>& audio,
                                               const RenderJob& job) {
    const QString replacing = replacing_audio(opt_, audio);
    return _with_cpu_fallback(job, [&](const RenderContext& run_ctx) {
        RenderContext ctx = run_ctx;
        ctx.reuse_cache_max_bytes = reuse_cache_bytes(opt_.reuse_cache_max_gb);
        const ReuseResult r = reuse_render(ctx, plan, out_path, replacing, opt_.enable_xfade);
        return SinglePassOutput{r.outcome == ReuseOutcome::done, r.audio_replaced};
    });
}

bool OutputMaker::_attach_audio_to_output(const QString& video_path,
                                          const std::optional<QString>& audio_path,
                                          const RenderJob& job) {
    const QString replacing = replacing_audio(opt_, audio_path);
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return attach_audio_to_output(ctx, video_path, replacing);
    });
}

OutputResult OutputMaker::make(const PlannedOutput& out, const RenderJob& job,
                               const OutputSteps& steps, QString* published) {
    const Plan& plan = out.accepted.plan;
    const QString& strategy = out.strategy;
    const auto progress = [&](double f) {
        if (steps.progress)
            steps.progress(f);
    };
    const auto status = [&](const QString& s) {
        if (steps.status)
            steps.status(s);
    };
    QString out_path = out.out_path;
    if (published)
        *published = out_path;
    progress(0.2);
    status(QStringLiteral("正在合成视频…"));
    // Segments, their join and the compatibility pass each write about the
    // output's length; the fast path has no segments to encode. The single
    // pass reports its own progress.
    const double passes = strategy == QLatin1String("fast_concat") && !out.target_sec ? 2.0 : 3.0;
    const double planned = planned_seconds(plan, lib_.durations);
    if (strategy == QLatin1String("single_pass"))
        job.encode_progress->end();
    else
        job.encode_progress->begin(20.0, 78.0, passes * planned);

    // Everything is made under a temporary name and published only when
    // finished, so no half-made file ever carries the output's name.
    PendingOutput pending(out_path);
    bool ok = false;
    bool audio_written = false;
    if (strategy == QLatin1String("single_pass")) {
        const SinglePassOutput r = _single_pass_with_plan(
            plan, pending.path(), out.audio_path, [&](double f) { progress(0.2 + 0.58 * f); }, job);
        ok = r.ok;
        audio_written = r.audio_written;
    } else if (strategy == QLatin1String("reuse")) {
        const SinglePassOutput r = _reuse_with_plan(plan, pending.path(), out.audio_path, job);
        ok = r.ok;
        audio_written = r.audio_written;
    } else if (strategy == QLatin1String("fast_concat") && !out.target_sec) {
        QStringList files;
        for (const PlanEntry& e : plan)
            files << e.filepath;
        ok = _fast_concat(files, pending.path(), job);
    } else if (opt_.enable_xfade && plan.size() >= 2) {
        ok = _transcode_then_xfade_with_plan(plan, pending.path(), job);
    } else {
        ok = _transcode_then_concat_with_plan(plan, pending.path(), job);
    }

    if (ok) {
        progress(0.78);
        status(QStringLiteral("正在收尾…"));
        job.encode_progress->begin(78.0, 92.0, planned);
        const QString replacing = replacing_audio(opt_, out.audio_path);
        if (out.audio_path && !audio_written && !replacing.isEmpty()) {
            // An output whose sound was to be replaced and was not is not the
            // video asked for: its manifest line would name an audio it does
            // not hold, so it is failed rather than handed over.
            bool attached = false;
            if (!QFileInfo::exists(replacing)) {
                job.log(QStringLiteral("[错误] 音频文件不存在，本条不保存：%1").arg(replacing));
            } else {
                try {
                    attached = _attach_audio_to_output(pending.path(), out.audio_path, job);
                } catch (const std::exception& e) {
                    job.log(QStringLiteral("[警告] 写入音频异常：") + QString::fromUtf8(e.what()));
                }
                if (!attached && !stop_evt_->is_set())
                    job.log(QStringLiteral("[错误] 音频替换失败，本条不保存：%1").arg(out_path));
            }
            ok = attached;
        }
        job.encode_progress->end();
        const double planned_length = lib_.planned_length_sec(plan, opt_);
        // The check's probe measures the finished file, whose length the
        // manifest keeps: the planned one differs by the encoders' rounding.
        double file_sec = -1.0;
        // Ending at once (a second Ctrl-C, SIGTERM, closing the window) may
        // have cut the last step short: nothing is handed over.
        if (!ok || stop_evt_->ending_now()) {
            ok = false;
        } else if (const auto problem =
                       output_problem(lib_.ffprobe, pending.path(), planned_length, &file_sec)) {
            job.log(QStringLiteral("[错误] 输出检查未通过（%1）：%2").arg(*problem, out_path));
            ok = false;
        } else {
            ManifestEntry entry = _manifest_entry(out_path, out, steps.manifest_extra);
            if (file_sec > 0.0)
                entry.length_sec = file_sec;
            const std::vector<ClipSpan> spans = spans_of(entry);
            const std::optional<OutputLook> look = _look_of_output(pending.path(), spans, job);
            if (look && look->over_limit) {
                const QString limit = similarity_text(*opt_.max_similarity);
                if (steps.another_plan && steps.another_plan()) {
                    job.log(QStringLiteral("[相似度] 超过上限 %1，换片单重做。").arg(limit));
                    job.encode_progress->end();
                    return OutputResult::too_similar;
                }
                job.log(
                    QStringLiteral("[相似度] 超过上限 %1，保留本条并在清单中标记。").arg(limit));
            }
            if (look)
                put_distinctness(entry.extra, look->fingerprint, look->nearest, look->over_limit);
            // The line is kept aside before the output gets its name: a kill
            // or a failed append after that leaves it for the next run to
            // put into the manifest, so no output is ever there unrecorded
            // (and so made again). No room for it: no room to publish.
            const QString pending_line = new_manifest_pending_path(out_dir_);
            if (const auto error = write_manifest_pending(pending_line, entry)) {
                job.log(QStringLiteral("[错误] 无法写入输出清单的暂存记录：%1（%2）")
                            .arg(pending_line, *error));
                ok = false;
            } else {
                if (steps.publishing)
                    steps.publishing();
                ok = publish_output(pending, out_path, steps.next_free_path, job.log,
                                    [&](const QString& path) {
                                        entry.file = _manifest_file(path);
                                        write_manifest_pending(pending_line, entry);
                                    });
                if (published)
                    *published = out_path;
                if (ok) {
                    if (const auto error = append_manifest(out_dir_, entry)) {
                        job.log(QStringLiteral("[警告] 输出清单无法写入：%1（%2）。本条已生成，"
                                               "未记入清单；下次运行会先补记。")
                                    .arg(manifest_path(out_dir_), *error));
                        if (steps.not_recorded)
                            steps.not_recorded();
                    } else {
                        QFile::remove(pending_line);
                    }
                    if (look)
                        _remember_output(file_name_of(out_path), look->fingerprint, spans);
                    if (steps.manifest_entry)
                        *steps.manifest_entry = std::move(entry);
                } else {
                    QFile::remove(pending_line);
                    if (steps.not_published)
                        steps.not_published();
                }
            }
        }
    }
    job.encode_progress->end();
    if (ok) {
        progress(0.92);
        job.log(QStringLiteral("[完成] 输出：") + out_path);
        return OutputResult::made;
    }
    return stop_evt_->is_set() ? OutputResult::stopped : OutputResult::failed;
}

QString OutputMaker::_manifest_file(const QString& out_path) const {
    // Relative to the manifest's folder: an output of a batch folder is
    // "{batch}/{name}".
    return QDir(QDir::fromNativeSeparators(out_dir_))
        .relativeFilePath(QDir::fromNativeSeparators(out_path));
}

ManifestEntry OutputMaker::_manifest_entry(const QString& out_path, const PlannedOutput& out,
                                           const nlohmann::ordered_json& extra) const {
    const AcceptedPlan& accepted = out.accepted;
    ManifestEntry e;
    e.file = _manifest_file(out_path);
    const QDateTime now = QDateTime::currentDateTime();
    e.made = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    const QStringList uids =
        accepted.uids.isEmpty() ? lib_.uids_from_plan(accepted.plan) : accepted.uids;
    for (std::size_t i = 0; i < accepted.plan.size(); ++i) {
        const PlanEntry& p = accepted.plan[i];
        ManifestClip clip;
        clip.path = lib_.original_of(p.filepath);
        clip.uid = uids.value(qsizetype(i));
        if (!p.use_full && p.cut_seconds)
            clip.out_sec = *p.cut_seconds;
        else if (const double d = lib_.durations.value(p.filepath, 0.0); d > 0.0)
            clip.out_sec = d;
        e.clips.push_back(std::move(clip));
    }
    if (const QString replacing = replacing_audio(opt_, out.audio_path); !replacing.isEmpty())
        e.audio = replacing;
    e.length_sec = lib_.planned_length_sec(accepted.plan, opt_);
    e.strategy = out.strategy;
    e.signature =
        accepted.sig.isEmpty() ? composition_signature(uids, accepted.plan) : accepted.sig;
    e.folders = lib_.group_keys;
    // The place in the rotation, which goes on across runs into the folder.
    e.index = out.rotation_index;
    e.settings = options_json(opt_);
    e.extra = extra;
    return e;
}

QString OutputMaker::picture_samples_path(const RenderJob& job) {
    return join_path(job.tmp_work, QStringLiteral("picture_samples.gray"));
}

std::optional<OutputMaker::OutputLook> OutputMaker::_look_of_output(
    const QString& file, const std::vector<ClipSpan>& spans, const RenderJob& job) {
    const QString samples_path = picture_samples_path(job);
    QByteArray raw;
    if (QFile samples(samples_path); samples.open(QIODevice::ReadOnly))
        raw = samples.readAll();
    // Samples this output's encode left must not pass for the next one's.
    QFile::remove(samples_path);
    Fingerprint fp = fingerprint_of_samples(raw);
    if (fp.samples() != std::size_t(kSampleFrames)) {
        // The last encode wrote no samples (a join that needed no
        // compatibility pass, a picture of fewer frames than samples): the
        // finished file is decoded for them.
        const double seconds = probe_stream_durations(lib_.ffprobe, file).video_duration;
        const auto decoded = sample_frames_of_file(lib_.ffmpeg, file, seconds);
        fp = decoded ? fingerprint_of_samples(*decoded) : Fingerprint{};
    }
    if (fp.empty()) {
        job.log(QStringLiteral("[警告] 无法计算画面指纹，本条不比较相似度。"));
        return std::nullopt;
    }
    OutputLook look;
    {
        std::lock_guard lock(distinct_mutex_);
        if (!earlier_outputs_) {
            earlier_outputs_.emplace();
            // A line without a fingerprint (an output made before they were
            // kept) is still compared by the clips it shows.
            for (const ManifestEntry& e : read_manifest(out_dir_).entries) {
                std::optional<Fingerprint> earlier = fingerprint_of(e);
                std::vector<ClipSpan> earlier_spans = spans_of(e);
                if (earlier || !earlier_spans.empty())
                    earlier_outputs_->push_back(EarlierOutput{
                        e.file, earlier.value_or(Fingerprint{}), std::move(earlier_spans)});
            }
        }
        look.nearest = nearest_output(fp, spans, *earlier_outputs_);
    }
    look.fingerprint = std::move(fp);
    look.over_limit =
        opt_.max_similarity && look.nearest && look.nearest->similarity > *opt_.max_similarity;
    job.log(nearest_line(look.nearest));
    return look;
}

void OutputMaker::_remember_output(const QString& name, const Fingerprint& fingerprint,
                                   const std::vector<ClipSpan>& spans) {
    std::lock_guard lock(distinct_mutex_);
    if (earlier_outputs_)
        earlier_outputs_->push_back(EarlierOutput{name, fingerprint, spans});
}

}  // namespace cw
