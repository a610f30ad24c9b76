#include "media/frame_samples.h"

#include "base/text_forms.h"
#include "media/process.h"

namespace cw {

std::vector<double> sample_times(double duration_sec) {
    std::vector<double> times;
    if (!(duration_sec > 0.0))
        return times;
    for (int k = 0; k < kSampleFrames; ++k)
        times.push_back(duration_sec * (2 * k + 1) / (2.0 * kSampleFrames));
    return times;
}

QString sample_filter(double duration_sec) {
    const std::vector<double> times = sample_times(duration_sec);
    if (times.empty())
        return {};
    // A frame is taken when a sample time lies after the frame before it and
    // at or before the frame itself; a frame that holds two sample times (a
    // picture of fewer frames than samples) is taken once.
    QStringList terms;
    for (const double t : times) {
        const QString at = fixed_text(t, 4);
        terms << QStringLiteral("gte(t,%1)*lt(prev_t,%1)").arg(at);
    }
    // Register 0 counts the frames of the sample still to pass: a sample time
    // sets it, and each frame passed takes one off.
    return QStringLiteral(
               "select='if(%1,st(0,%3));if(gt(ld(0),0),st(0,ld(0)-1)+1,0)',"
               "scale=%2:%2:flags=area,format=gray")
        .arg(terms.join(u'+'))
        .arg(kSampleSide)
        .arg(kFramesPerSample);
}

QStringList sample_file_arguments(const QString& file, double duration_sec) {
    QStringList args{"-hide_banner", "-nostdin", "-loglevel", "error"};
    // Frames no other frame refers to are left undecoded, and so is the
    // deblocking: about half the decode, while the sample of a span becomes
    // the next decoded frame, a frame or two later, which a 32x32 grey
    // picture hardly shows.
    args << "-skip_loop_filter"
         << "all"
         << "-skip_frame"
         << "noref";
    args << "-i" << file << "-map"
         << "0:v:0"
         << "-vf" << sample_filter(duration_sec);
    // The raw muxer keeps no times, so ffmpeg would otherwise repeat frames
    // to fill the gaps between the selected ones.
    args << "-fps_mode"
         << "passthrough"
         << "-f"
         << "rawvideo"
         << "-pix_fmt"
         << "gray"
         << "pipe:1";
    return args;
}

std::optional<QByteArray> sample_frames_of_file(const QString& ffmpeg, const QString& file,
                                                double duration_sec) {
    if (!(duration_sec > 0.0))
        return std::nullopt;
    const auto run = capture_run(ffmpeg, sample_file_arguments(file, duration_sec));
    if (!run || !run->normal_exit || run->exit_code != 0)
        return std::nullopt;
    return run->out;
}

}  // namespace cw
