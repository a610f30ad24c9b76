#include "render/encode_args.h"

#include "media/run_cmd.h"
#include "render/render_util.h"

namespace cw {

EncoderSettings encoder_settings(const RenderContext& ctx) {
    EncoderSettings s;
    s.encoder = ctx.encoder;
    s.preset = ctx.preset;
    s.crf = ctx.crf;
    s.device = ctx.encoder_device;
    return s;
}

QStringList video_encode_args(const RenderContext& ctx) {
    QStringList args = video_codec_args(encoder_settings(ctx));
    if (ctx.encoder_threads > 0)
        args << QStringLiteral("-threads") << QString::number(ctx.encoder_threads);
    return args;
}

QStringList encoder_device_args(const RenderContext& ctx) {
    return encoder_device_args(encoder_settings(ctx));
}

QString with_encoder_upload(const RenderContext& ctx, const QString& filter) {
    const QString upload = encoder_upload_filter(encoder_settings(ctx));
    if (upload.isEmpty())
        return filter;
    return filter.isEmpty() ? upload : filter + u',' + upload;
}

void add_encoder_upload(const RenderContext& ctx, QString& graph, QString& label) {
    const QString upload = encoder_upload_filter(encoder_settings(ctx));
    if (upload.isEmpty())
        return;
    const QString uploaded = QStringLiteral("vupload");
    if (!graph.isEmpty())
        graph += u';';
    graph += QStringLiteral("[%1]%2[%3]").arg(label, upload, uploaded);
    label = uploaded;
}

QStringList output_encode_args(const RenderContext& ctx) {
    return video_encode_args(ctx) +
           QStringList{"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-movflags", "+faststart"};
}

void note_hardware_failure(const RenderContext& ctx, const QStringList& lines, bool crashed) {
    if (!is_hardware(ctx.encoder) || !ctx.hardware_failure || ctx.hardware_failure->fault ||
        stop_requested(ctx))
        return;
    ctx.hardware_failure->fault = hardware_fault(lines, ctx.encoder, crashed);
}

bool hardware_failed(const RenderContext& ctx) {
    return ctx.hardware_failure && ctx.hardware_failure->fault.has_value();
}

int run_encode_cmd(const RenderContext& ctx, const QStringList& cmd) {
    if (!is_hardware(ctx.encoder) || !ctx.hardware_failure)
        return run_cmd(cmd, ctx.log);
    // The last lines say why an encoder failed; a long encode's progress
    // lines before them do not matter.
    QStringList lines;
    const LogFn keep = [&](const QString& line) {
        if (ctx.log)
            ctx.log(line);
        if (!is_command_failed_line(line))
            lines << line;
        if (lines.size() > 400)
            lines.remove(0, 200);
    };
    const int rc = run_cmd(cmd, keep);
    if (rc != 0)
        note_hardware_failure(ctx, lines, rc == -1);
    return rc;
}

}  // namespace cw
