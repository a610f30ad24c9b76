#include "media/encoder_table.h"

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

struct Row {
    VideoEncoder encoder;
    const char* setting;
    const char* codec;
};

const Row kRows[] = {
    {VideoEncoder::X264, "x264", "libx264"},
    {VideoEncoder::Nvenc, "nvenc", "h264_nvenc"},
    {VideoEncoder::Qsv, "qsv", "h264_qsv"},
    {VideoEncoder::Amf, "amf", "h264_amf"},
    {VideoEncoder::Mf, "mf", "h264_mf"},
    {VideoEncoder::Vaapi, "vaapi", "h264_vaapi"},
    {VideoEncoder::VideoToolbox, "videotoolbox", "h264_videotoolbox"},
};

const Row& row_of(VideoEncoder encoder) {
    for (const Row& r : kRows)
        if (r.encoder == encoder)
            return r;
    return kRows[0];
}

const QStringList kX264Presets{
    QStringLiteral("ultrafast"), QStringLiteral("superfast"), QStringLiteral("veryfast"),
    QStringLiteral("faster"),    QStringLiteral("fast"),      QStringLiteral("medium"),
    QStringLiteral("slow"),      QStringLiteral("slower"),    QStringLiteral("veryslow")};

// The encoder's preset for each x264 preset, fastest first.
QString preset_from(const QString& x264_preset, const QStringList& nine) {
    const qsizetype at = kX264Presets.indexOf(x264_preset);
    return nine.value(at < 0 ? kX264Presets.indexOf(QStringLiteral("medium")) : at);
}

// A 0..100 quality (higher is better) for encoders that take one: CRF's
// range 51..0 spread over it, and never 0, which such encoders read as
// "choose yourself".
int percent_quality(int crf) {
    return std::clamp(int(std::lround(double(51 - crf) * 100.0 / 51.0)), 1, 100);
}

// A quantiser for encoders that read 0 as "choose yourself".
QString nonzero(int crf) {
    return QString::number(std::max(1, crf));
}

}  // namespace

QString host_os_name(HostOs os) {
    switch (os) {
        case HostOs::Windows:
            return QStringLiteral("Windows");
        case HostOs::Linux:
            return QStringLiteral("Linux");
        case HostOs::MacOs:
            return QStringLiteral("macOS");
        case HostOs::Other:
            break;
    }
    return QStringLiteral("本系统");
}

QString encoder_setting_value(VideoEncoder encoder) {
    return QString::fromLatin1(row_of(encoder).setting);
}

std::optional<VideoEncoder> encoder_from_setting(const QString& value) {
    for (const Row& r : kRows)
        if (value == QLatin1String(r.setting))
            return r.encoder;
    return std::nullopt;
}

QStringList encoder_setting_values() {
    QStringList values{QStringLiteral("auto")};
    for (const Row& r : kRows)
        values << QString::fromLatin1(r.setting);
    return values;
}

QString encoder_codec(VideoEncoder encoder) {
    return QString::fromLatin1(row_of(encoder).codec);
}

QString encoder_label(VideoEncoder encoder) {
    return encoder == VideoEncoder::X264 ? QStringLiteral("x264") : encoder_codec(encoder);
}

bool is_hardware(VideoEncoder encoder) {
    return encoder != VideoEncoder::X264;
}

std::vector<VideoEncoder> hardware_candidates(HostOs os) {
    switch (os) {
        case HostOs::Windows:
            return {VideoEncoder::Nvenc, VideoEncoder::Qsv, VideoEncoder::Amf, VideoEncoder::Mf};
        case HostOs::Linux:
            return {VideoEncoder::Nvenc, VideoEncoder::Qsv, VideoEncoder::Vaapi};
        case HostOs::MacOs:
            return {VideoEncoder::VideoToolbox};
        case HostOs::Other:
            break;
    }
    return {};
}

QString encoder_preset(VideoEncoder encoder, const QString& x264_preset) {
    switch (encoder) {
        case VideoEncoder::X264:
            return x264_preset;
        case VideoEncoder::Nvenc:
            // NVENC's seven presets from p1 (fastest) to p7 (best).
            return preset_from(x264_preset, {"p1", "p1", "p2", "p3", "p3", "p4", "p5", "p6", "p7"});
        case VideoEncoder::Qsv:
            // Quick Sync has x264's names from veryfast to veryslow.
            return preset_from(x264_preset, {"veryfast", "veryfast", "veryfast", "faster", "fast",
                                             "medium", "slow", "slower", "veryslow"});
        case VideoEncoder::Amf:
            return preset_from(x264_preset, {"speed", "speed", "speed", "speed", "balanced",
                                             "balanced", "quality", "quality", "quality"});
        case VideoEncoder::Mf:
        case VideoEncoder::Vaapi:
        case VideoEncoder::VideoToolbox:
            // Their speed settings mean different things on different
            // drivers; the driver's own default is the honest choice.
            break;
    }
    return {};
}

QStringList video_codec_args(const EncoderSettings& s) {
    const QString codec = encoder_codec(s.encoder);
    const QString preset = encoder_preset(s.encoder, s.preset);
    const QString crf = QString::number(s.crf);
    switch (s.encoder) {
        case VideoEncoder::X264:
            return {"-c:v", codec, "-preset", preset, "-crf", crf, "-pix_fmt", "yuv420p"};
        case VideoEncoder::Nvenc:
            // Constant quality: variable bit rate without a target, held at
            // the quality level.
            return {"-c:v", codec,          "-preset", preset, "-rc",      "vbr",
                    "-cq",  nonzero(s.crf), "-b:v",    "0",    "-pix_fmt", "yuv420p"};
        case VideoEncoder::Qsv:
            // Intelligent constant quality; Quick Sync reads NV12 only.
            return {"-c:v",         codec,      "-preset", preset, "-global_quality",
                    nonzero(s.crf), "-pix_fmt", "nv12"};
        case VideoEncoder::Amf:
            return {"-c:v", codec,   "-quality", preset,  "-rc", "cqp",      "-qp_i",
                    crf,    "-qp_p", crf,        "-qp_b", crf,   "-pix_fmt", "yuv420p"};
        case VideoEncoder::Mf:
            // Without -hw_encoding Media Foundation may quietly pick its own
            // software encoder, which is exactly what must not happen.
            return {
                "-c:v",          codec,     "-hw_encoding", "1",
                "-rate_control", "quality", "-quality",     QString::number(percent_quality(s.crf)),
                "-pix_fmt",      "nv12"};
        case VideoEncoder::Vaapi:
            // The frames arrive in the chip's memory (encoder_upload_filter).
            return {"-c:v", codec, "-rc_mode", "CQP", "-qp", nonzero(s.crf)};
        case VideoEncoder::VideoToolbox:
            return {"-c:v",     codec,    "-q:v", QString::number(percent_quality(s.crf)),
                    "-pix_fmt", "yuv420p"};
    }
    return {};
}

QStringList encoder_device_args(const EncoderSettings& s) {
    if (s.encoder == VideoEncoder::Vaapi)
        return {QStringLiteral("-vaapi_device"), s.device};
    return {};
}

QString encoder_upload_filter(const EncoderSettings& s) {
    if (s.encoder == VideoEncoder::Vaapi)
        return QStringLiteral("format=nv12,hwupload");
    return {};
}

}  // namespace cw
