/*
 * Runs each render step of FolderAssembler with the run's current encoder and repeats it on the
 * CPU when hardware encoding fails. The step methods work out their inputs first, then hand a
 * lambda to _with_cpu_fallback, which builds the context, calls the lambda and decides whether to
 * call it again. The encoder choice, its device and the failure count belong to the whole run, so
 * they are used under encoder_mutex_, and enough failures move the later outputs to x264.
 */
#include "engine/folder_assembler.h"
#include "media/probes.h"
#include "render/encode_args.h"
#include "render/renderers.h"

namespace cw {

RenderJob FolderAssembler::_run_job() const {
    return RenderJob{tmp_work, tmp_ascii, log, encode_progress, 0};
}

// Takes the CPU context and lays the run's encoder over it. Encoder and device are read under one
// lock, because _with_cpu_fallback changes both and a mixed pair would name a device for the wrong
// encoder.
RenderContext FolderAssembler::render_context(const RenderJob& job) const {
    RenderContext ctx = cpu_render_context(job);
    std::lock_guard lock(encoder_mutex_);
    ctx.encoder = run_encoder;
    ctx.encoder_device = run_encoder_device;
    // A new record for each context, so one job's failure is not taken for another's. With a
    // software encoder the pointer is not set here.
    if (is_hardware(run_encoder))
        ctx.hardware_failure = std::make_shared<HardwareEncodeFailure>();
    return ctx;
}

// Sets no encoder, so RenderContext's own default applies; the second attempt in
// _with_cpu_fallback relies on that.
RenderContext FolderAssembler::cpu_render_context(const RenderJob& job) const {
    RenderContext ctx;
    ctx.ffmpeg = ffmpeg;
    ctx.ffprobe = ffprobe;
    ctx.tmp_work = job.tmp_work;
    ctx.tmp_ascii = job.tmp_ascii;
    ctx.log = EncodeProgress::wrap(job.encode_progress, job.log);
    ctx.stop_evt = stop_evt;
    // Empty text counts as unset; x264's own default speed stands in.
    ctx.preset = opt.preset.isEmpty() ? QStringLiteral("medium") : opt.preset;
    ctx.crf = opt.crf;
    ctx.xfade_sec = opt.xfade_sec;
    ctx.single_pass_graph_clips = single_pass_graph_clip_limit();
    ctx.gain_db = loudness_gains;
    ctx.limit_true_peak = opt.loudness_lufs.has_value();
    ctx.loudness_target_lufs = opt.loudness_lufs;
    ctx.picture_samples_path = _picture_samples_path(job);
    ctx.encoder_threads = job.encoder_threads;
    return ctx;
}

// `render` may be called twice with different contexts, so it must not use up what it captures.
// The caller gets the second result only when the first attempt hit a hardware failure and no stop
// was requested; other failures are returned as they are.
template <typename Render>
auto FolderAssembler::_with_cpu_fallback(const RenderJob& job, Render render) {
    const RenderContext ctx = render_context(job);
    auto result = render(ctx);
    if (!hardware_failed(ctx) || stop_evt->is_set())
        return result;
    // Never a quiet change of encoder: the log says which output went to the
    // CPU and why, a session limit by that name.
    job.log(QStringLiteral("[提示] 硬件编码失败（%1），本条改用 CPU 编码。")
                .arg(fault_text(*ctx.hardware_failure->fault)));
    {
        // The lock ends with this block, before the second render, so other jobs can read the
        // encoder during that long encode.
        std::lock_guard lock(encoder_mutex_);
        // Jobs that built their context before the switch can still fail afterwards. They raise
        // the count, but the is_hardware test keeps the switch and its message to one time: with a
        // limit of 3, the third failure switches and a fourth is only counted.
        if (++hardware_failures >= kHardwareFailuresPerRun && is_hardware(run_encoder)) {
            job.log(QStringLiteral(
                        "[提示] 硬件编码本次运行已失败 %1 次，余下的输出都用 CPU 编码（x264）。")
                        .arg(hardware_failures));
            run_encoder = VideoEncoder::X264;
            run_encoder_device.clear();
        }
    }
    return render(cpu_render_context(job));
}

// Clips that differ in size, rate, codec or sound cannot be joined by stream
// copy without broken timing, so the fast path checks what construction
// measured and falls back to the normalised concat when they differ.
bool FolderAssembler::_fast_concat(const QStringList& files, const QString& out_path,
                                   const RenderJob& job) {
    // Filled in the order of `files`, so the same index means the same clip in both lists. It is
    // built outside the lambda, so a second attempt does not probe again.
    std::vector<MediaMeta> clip_metas;
    clip_metas.reserve(size_t(files.size()));
    for (const QString& f : files) {
        const auto it = metas.constFind(f);
        clip_metas.push_back(it != metas.cend() ? *it : probe_meta(ffprobe, f));
    }
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return fast_concat_checked(ctx, files, clip_metas, out_path);
    });
}

bool FolderAssembler::_transcode_then_concat_with_plan(const Plan& plan, const QString& out_path,
                                                       const RenderJob& job) {
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return transcode_then_concat_with_plan(ctx, plan, out_path);
    });
}

bool FolderAssembler::_transcode_then_xfade_with_plan(const Plan& plan, const QString& out_path,
                                                      const RenderJob& job) {
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return transcode_then_xfade_with_plan(ctx, plan, out_path);
    });
}

SinglePassOutput FolderAssembler::_single_pass_with_plan(const Plan& plan, const QString& out_path,
                                                         const std::optional<QString>& audio,
                                                         std::function<void(double)> progress,
                                                         const RenderJob& job) {
    const QString replacing = _replacing_audio(audio);
    return _with_cpu_fallback(job, [&](const RenderContext& run_ctx) {
        // The context passed in is const, so the callback goes into a copy. The copy shares the
        // hardware_failure pointer, so a fault recorded through it is still seen by
        // _with_cpu_fallback.
        RenderContext ctx = run_ctx;
        // Copied, not moved: a second attempt needs the callback too.
        ctx.render_progress = progress;
        return render_single_pass_or_fallback(ctx, plan, out_path, replacing, opt.enable_xfade);
    });
}

bool FolderAssembler::_attach_audio_to_output(const QString& video_path,
                                              const std::optional<QString>& audio_path,
                                              const RenderJob& job) {
    const QString replacing = _replacing_audio(audio_path);
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        return attach_audio_to_output(ctx, video_path, replacing);
    });
}

// No value gives an empty string, an empty path gives the audio from the options (or an empty
// string if there is none), and any other path is used as it is.
QString FolderAssembler::_replacing_audio(const std::optional<QString>& audio_path) const {
    if (!audio_path)
        return {};
    return !audio_path->isEmpty() ? *audio_path : opt.audio_path.value_or(QString());
}

bool FolderAssembler::apply_post_fix_in_place(const QString& outpath, double fps_hint,
                                              const RenderJob& job) {
    return _with_cpu_fallback(job, [&](const RenderContext& ctx) {
        // The cw:: is needed: inside the class the plain name finds this member, which hides the
        // free function.
        return cw::apply_post_fix_in_place(ctx, outpath, fps_hint);
    });
}

}  // namespace cw
