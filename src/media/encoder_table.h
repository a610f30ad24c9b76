#pragma once

// The H.264 encoders an output can be made with, and how each one is asked
// for the quality and speed the user chose. Pure: nothing here runs a
// program or looks at the machine.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

enum class VideoEncoder { X264, Nvenc, Qsv, Amf, Mf, Vaapi, VideoToolbox };

// The system a program runs on, as far as its graphics encoders go.
enum class HostOs { Windows, Linux, MacOs, Other };

constexpr HostOs host_os() {
#if defined(Q_OS_WIN)
    return HostOs::Windows;
#elif defined(Q_OS_LINUX)
    return HostOs::Linux;
#elif defined(Q_OS_MACOS)
    return HostOs::MacOs;
#else
    return HostOs::Other;
#endif
}

// "Windows", "Linux", "macOS", for messages.
QString host_os_name(HostOs os);

// The value of the encoder setting: "x264", "nvenc", "qsv", "amf", "mf",
// "vaapi", "videotoolbox".
QString encoder_setting_value(VideoEncoder encoder);
// The encoder a setting value names; nothing for "auto" and unknown values.
std::optional<VideoEncoder> encoder_from_setting(const QString& value);
// Every value the setting takes, "auto" first: the order the help lists.
QStringList encoder_setting_values();

// ffmpeg's name of the encoder: "libx264", "h264_nvenc", ...
QString encoder_codec(VideoEncoder encoder);
// How the log names it: "x264" for the CPU encoder, else ffmpeg's name.
QString encoder_label(VideoEncoder encoder);
bool is_hardware(VideoEncoder encoder);

// The graphics encoders worth trying on a system, in the order "auto" tries
// them. VAAPI reaches Intel and AMD chips on Linux through the render node.
std::vector<VideoEncoder> hardware_candidates(HostOs os);

// What an encode asks of the encoder: the user's x264 preset and CRF, and
// the render node for VAAPI.
struct EncoderSettings {
    VideoEncoder encoder = VideoEncoder::X264;
    QString preset = QStringLiteral("medium");
    int crf = 18;
    QString device;
};

// The encoder's own speed preset for an x264 preset, or empty where the
// encoder has none that ffmpeg exposes the same way on every driver.
QString encoder_preset(VideoEncoder encoder, const QString& x264_preset);

// "-c:v" and everything that sets up the picture's encoder, up to its pixel
// format. For x264 exactly "-c:v libx264 -preset P -crf N -pix_fmt yuv420p".
QStringList video_codec_args(const EncoderSettings& settings);

// Options that go before the inputs: VAAPI opens its render node there.
QStringList encoder_device_args(const EncoderSettings& settings);

// The last step of the picture's filters before the encoder: VAAPI takes
// frames in the graphics chip's memory. Empty for every other encoder.
QString encoder_upload_filter(const EncoderSettings& settings);

}  // namespace cw
