#include "render/picture_samples.h"

#include "media/frame_samples.h"

namespace cw {

QStringList picture_samples_output(const RenderContext& ctx, const QString& map,
                                   double picture_sec) {
    if (ctx.picture_samples_path.isEmpty() || !(picture_sec > 0.0))
        return {};
    QStringList args{"-map", map, "-an"};
    // A graph's label already went through the sample filter.
    if (!map.startsWith(u'['))
        args << "-vf" << sample_filter(picture_sec);
    // Only the selected frames: the raw muxer keeps no times, and would get
    // repeated frames in the gaps otherwise.
    args << "-fps_mode"
         << "passthrough"
         << "-f"
         << "rawvideo"
         << "-pix_fmt"
         << "gray" << ctx.picture_samples_path;
    return args;
}

QString picture_samples_split(const RenderContext& ctx, QString& label, double picture_sec) {
    if (ctx.picture_samples_path.isEmpty() || !(picture_sec > 0.0))
        return {};
    const QString whole = label;
    label = whole + QStringLiteral("_enc");
    return QStringLiteral("[%1]split[%2][fp0];[fp0]%3[fp]")
        .arg(whole, label, sample_filter(picture_sec));
}

}  // namespace cw
