#include "engine/folder_assembler.h"
#include "media/probes.h"
#include "render/renderers.h"

namespace cw {

RenderContext FolderAssembler::render_context() const {
    RenderContext ctx;
    ctx.ffmpeg = ffmpeg;
    ctx.ffprobe = ffprobe;
    ctx.tmp_work = tmp_work;
    ctx.tmp_ascii = tmp_ascii;
    ctx.log = EncodeProgress::wrap(encode_progress, log);
    ctx.stop_evt = stop_evt;
    // Empty text counts as unset; x264's own default speed stands in.
    ctx.preset = opt.preset.isEmpty() ? QStringLiteral("medium") : opt.preset;
    ctx.crf = opt.crf;
    ctx.xfade_sec = opt.xfade_sec;
    ctx.single_pass_graph_clips = single_pass_graph_clip_limit();
    return ctx;
}

// Clips that differ in size, rate, codec or sound cannot be joined by stream
// copy without broken timing, so the fast path checks what construction
// measured and falls back to the normalised concat when they differ.
bool FolderAssembler::_fast_concat(const QStringList& files, const QString& out_path) {
    std::vector<MediaMeta> clip_metas;
    clip_metas.reserve(size_t(files.size()));
    for (const QString& f : files) {
        const auto it = metas.constFind(f);
        clip_metas.push_back(it != metas.cend() ? *it : probe_meta(ffprobe, f));
    }
    return fast_concat_checked(render_context(), files, clip_metas, out_path);
}

bool FolderAssembler::_transcode_then_concat_with_plan(const Plan& plan, const QString& out_path) {
    return transcode_then_concat_with_plan(render_context(), plan, out_path);
}

bool FolderAssembler::_transcode_then_xfade_with_plan(const Plan& plan, const QString& out_path) {
    return transcode_then_xfade_with_plan(render_context(), plan, out_path);
}

SinglePassOutput FolderAssembler::_single_pass_with_plan(const Plan& plan, const QString& out_path,
                                                         const std::optional<QString>& audio,
                                                         std::function<void(double)> progress) {
    RenderContext ctx = render_context();
    ctx.render_progress = std::move(progress);
    return render_single_pass_or_fallback(ctx, plan, out_path, _replacing_audio(audio),
                                          opt.enable_xfade);
}

bool FolderAssembler::_attach_audio_to_output(const QString& video_path,
                                              const std::optional<QString>& audio_path) {
    return attach_audio_to_output(render_context(), video_path, _replacing_audio(audio_path));
}

QString FolderAssembler::_replacing_audio(const std::optional<QString>& audio_path) const {
    if (!audio_path)
        return {};
    return !audio_path->isEmpty() ? *audio_path : opt.audio_path.value_or(QString());
}

bool FolderAssembler::apply_post_fix_in_place(const QString& outpath, double fps_hint) {
    return cw::apply_post_fix_in_place(render_context(), outpath, fps_hint);
}

}  // namespace cw
